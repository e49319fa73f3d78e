// What the BMP and PPM writers share: the exact file for each size that
// matters to its format, nothing written when there is nothing to write, and
// exactly what fit when the disk fills up part-way.
#include "picture_fixtures.h"

using namespace pictest;
using testkit::TempDir;

// The result, the file's length and its bytes agree with the format, from
// one pixel up to the largest sides: BMP rows padded to 4 bytes, a row longer
// than or exactly as long as the colour table, a row stride of 65536 and
// 65535 rows; PPM samples three to a pixel.
TEST(ImageWriters, ExactFiles)
{
    struct Case {
        const char        *what;
        const ImageWriter &writer;
        uint16_t           width, height;
        uint32_t           size;
    };
    const Case cases[] = {
        {"no filler", BMP, 4, 3, 1078 + 4 * 3},
        {"5 wide: 3 zero bytes a row", BMP, 5, 3, 1078 + 8 * 3},
        {"6 wide: 2 zero bytes a row", BMP, 6, 2, 1078 + 8 * 2},
        {"7 wide: 1 zero byte a row", BMP, 7, 4, 1078 + 8 * 4},
        {"1030 wide: rows longer than the colour table", BMP, 1030, 3, 1078 + 1032 * 3},
        {"1024 wide: a row exactly the table's size", BMP, 1024, 2, 1078 + 1024 * 2},
        {"one pixel", BMP, 1, 1, 1082},
        {"characters", BMP, 128, 128, 17462},
        {"screen", BMP, 320, 200, 65078},
        {"widest", BMP, 65535, 1, 1078 + 65536},
        {"tallest", BMP, 1, 65535, 1078 + 4 * 65535},
        {"both wide and tall", BMP, 65535, 3, 1078 + 65536 * 3},
        {"screen", PPM, 320, 200, 15 + 3 * 64000},
    };
    TempDir           dir;
    const std::string palette = test_palette();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.writer.format) + ", " + c.what);
        PicturePtr     picture = make_picture(c.width, c.height);
        std::string    bytes;
        const uint32_t result =
            write_image(c.writer, dir / "image", picture.get(), as_palette(palette), &bytes);
        const std::string expected = c.writer.expected(*picture, palette);
        EXPECT_EQ(expected.size(), c.size);
        EXPECT_EQ(result, c.size);
        EXPECT_TRUE(bytes == expected); // not printed: up to 196 KiB
    }
}

TEST(ImageWriters, NothingToWriteFromWritesNothing)
{
    TempDir           dir;
    const std::string palette = test_palette();
    PicturePtr        good = make_picture(4, 4);
    Picture           no_width{0, 4, nullptr};
    Picture           no_height{4, 0, nullptr};
    // 12.9 billion bytes of samples: the count could not hold the result, so
    // nothing is written (and no pixel is touched, hence no buffer here). As
    // a BMP the same picture takes less than 4 GiB.
    Picture largest{65535, 65535, nullptr};
    struct Case {
        const char        *what;
        const ImageWriter &writer;
        const Picture     *picture;
        const Palette     *palette;
    };
    const Case cases[] = {
        {"width 0", BMP, &no_width, as_palette(palette)},
        {"height 0", BMP, &no_height, as_palette(palette)},
        {"no palette", BMP, good.get(), nullptr},
        {"width 0", PPM, &no_width, as_palette(palette)},
        {"height 0", PPM, &no_height, as_palette(palette)},
        {"no palette", PPM, good.get(), nullptr},
        {"too big for the count", PPM, &largest, as_palette(palette)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.writer.format) + ", " + c.what);
        std::string bytes;
        EXPECT_EQ(write_image(c.writer, dir / "none", c.picture, c.palette, &bytes), 0u);
        EXPECT_EQ(bytes, "");
    }
    for (const ImageWriter *writer : {&BMP, &PPM}) {
        SCOPED_TRACE(writer->format);
        EXPECT_EQ(writer->write(nullptr, good.get(), as_palette(palette)), 0u);
    }
}

// On a full disk the call gives 0 and leaves exactly what fit: for a BMP the
// headers, the table and the rows before the failing write; for a PPM the
// header and the samples before it. Nothing is rewound.
TEST(ImageWriters, WriteFailingPartWayKeepsWhatWasWritten)
{
    if (!testkit::CAN_LIMIT_FILE_SIZE)
        GTEST_SKIP() << "no file size limit here";
    struct Case {
        const char        *what;
        const ImageWriter &writer;
        uint16_t           width, height;
        long long          limit;
        bool               unbuffered;
    };
    // 321 wide: a BMP row stride of 324; 4 x 3: a PPM of 11 + 36 bytes.
    const Case cases[] = {
        {"nothing fits", BMP, 321, 200, 0, true},
        {"inside the signature", BMP, 321, 200, 1, true},
        {"after the signature", BMP, 321, 200, 2, true},
        {"inside the headers", BMP, 321, 200, 30, true},
        {"after the headers", BMP, 321, 200, 54, true},
        {"inside the table", BMP, 321, 200, 600, true},
        {"after the table", BMP, 321, 200, 1078, true},
        {"inside the third row", BMP, 321, 200, 1078 + 2 * 324 + 100, true},
        {"inside the last row", BMP, 321, 200, 1078 + 324 * 200 - 1, true},
        {"buffered, inside the rows", BMP, 321, 200, 20000, false},
        {"nothing fits", PPM, 4, 3, 0, true},
        {"inside the header", PPM, 4, 3, 5, true},
        {"after the header", PPM, 4, 3, 11, true},
        {"inside the first pixel", PPM, 4, 3, 13, true},
        {"after the first pixel", PPM, 4, 3, 14, true},
        {"inside the last pixel", PPM, 4, 3, 46, true},
    };
    TempDir           dir;
    const std::string path = dir / "full";
    const std::string palette = test_palette();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.writer.format) + ", " + c.what);
        PicturePtr        picture = make_picture(c.width, c.height);
        const std::string expected = c.writer.expected(*picture, palette);
        ASSERT_LT(c.limit, static_cast<long long>(expected.size()));
        const std::string result = write_with_limit(path, c.limit, c.unbuffered, [&](std::FILE *s) {
            return c.writer.write(s, picture.get(), as_palette(palette));
        });
        EXPECT_EQ(result, "0");
        EXPECT_EQ(testkit::read_file(path), expected.substr(0, static_cast<size_t>(c.limit)));
    }
}
