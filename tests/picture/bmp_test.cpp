// BMP export: the exact file for small pictures, the fields as a BMP reader
// sees them, the size limits, and writes that fail part-way.
#include "picture_fixtures.h"
#include "tool/tool_fixtures.h"

#include "support/byteorder.h"

using namespace pictest;
using testkit::TempDir;

namespace {

// The file as the format lays it out, built independently of the writer (the
// same builder the extraction tests compare converted entries with).
std::string expected_bmp(const Picture &picture, const std::string &palette)
{
    return toolkit::bmp_bytes(picture.width, picture.height, pixels_of(picture), palette);
}

// Writes the picture to a new file and returns the result and the bytes.
uint32_t write_bmp(const std::string &path, const Picture *picture, const Palette *palette,
                   std::string *bytes)
{
    StreamPtr        out = open_file(path, "wb");
    const uint32_t result = pic_write_bmp(out.get(), picture, palette);
    EXPECT_EQ(std::fclose(out.release()), 0);
    *bytes = testkit::read_file(path);
    return result;
}

uint32_t field32(const std::string &bytes, size_t offset)
{
    return le32_get(reinterpret_cast<const uint8_t *>(bytes.data()) + offset);
}

uint16_t field16(const std::string &bytes, size_t offset)
{
    return le16_get(reinterpret_cast<const uint8_t *>(bytes.data()) + offset);
}

} // namespace

// The 1 x 1 file spelled out byte for byte, so the builder above is itself
// checked against the format.
TEST(Bmp, OnePixelFileSpelledOut)
{
    TempDir     dir;
    std::string palette(PAL_SIZE, '\0');
    palette[3 * 7] = '\x10';     // red
    palette[3 * 7 + 1] = '\x20'; // green
    palette[3 * 7 + 2] = '\x30'; // blue
    uint8_t     pixel = 7;
    Picture     picture{1, 1, &pixel};
    std::string bytes;
    EXPECT_EQ(write_bmp(dir / "one.bmp", &picture, as_palette(palette), &bytes), 1082u);

    const std::string headers("BM\x3a\x04\x00\x00"
                              "\x00\x00\x00\x00"
                              "\x36\x04\x00\x00"
                              "\x28\x00\x00\x00"
                              "\x01\x00\x00\x00"
                              "\x01\x00\x00\x00"
                              "\x01\x00"
                              "\x08\x00"
                              "\x00\x00\x00\x00"
                              "\x04\x00\x00\x00"
                              "\x9d\x04\x00\x00"
                              "\x9d\x04\x00\x00"
                              "\x00\x01\x00\x00"
                              "\x00\x00\x00\x00",
                              54);
    std::string       table(1024, '\0');
    table.replace(4 * 7, 4, std::string("\x30\x20\x10\x00", 4));
    EXPECT_EQ(bytes, headers + table + std::string("\x07\x00\x00\x00", 4));
}

TEST(Bmp, SmallPicturesExactBytes)
{
    struct Case {
        const char *what;
        uint16_t    width, height;
    };
    const Case cases[] = {
        {"no filler", 4, 3},
        {"5 wide: 3 zero bytes a row", 5, 3},
        {"6 wide: 2 zero bytes a row", 6, 2},
        {"7 wide: 1 zero byte a row", 7, 4},
        {"1030 wide: rows longer than the colour table", 1030, 3},
        {"1024 wide: a row exactly the table's size", 1024, 2},
    };
    TempDir           dir;
    const std::string palette = test_palette();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PicturePtr     picture = make_picture(c.width, c.height);
        std::string    bytes;
        const uint32_t result =
            write_bmp(dir / "small.bmp", picture.get(), as_palette(palette), &bytes);
        const std::string expected = expected_bmp(*picture, palette);
        EXPECT_EQ(result, expected.size());
        EXPECT_EQ(bytes, expected);
    }
}

// The file read back as a BMP reader reads it.
TEST(Bmp, ReadsBackAsBmp)
{
    TempDir     dir;
    std::string palette = test_palette();
    palette[3] = '\xff'; // colour 1: pure red
    palette[4] = '\0';
    palette[5] = '\0';
    PicturePtr  picture = make_picture(5, 3);
    std::string bytes;
    ASSERT_EQ(write_bmp(dir / "back.bmp", picture.get(), as_palette(palette), &bytes),
              1078u + 8 * 3);
    ASSERT_EQ(bytes.size(), 1078u + 8 * 3);

    EXPECT_EQ(bytes.substr(0, 2), "BM");
    EXPECT_EQ(field32(bytes, 2), bytes.size());
    EXPECT_EQ(field32(bytes, 6), 0u);
    EXPECT_EQ(field32(bytes, 10), 1078u);
    EXPECT_EQ(field32(bytes, 14), 40u);
    EXPECT_EQ(field32(bytes, 18), 5u);
    EXPECT_EQ(field32(bytes, 22), 3u);
    EXPECT_EQ(field16(bytes, 26), 1u);
    EXPECT_EQ(field16(bytes, 28), 8u);
    EXPECT_EQ(field32(bytes, 30), 0u);
    EXPECT_EQ(field32(bytes, 34), 24u);
    EXPECT_EQ(field32(bytes, 38), 1181u);
    EXPECT_EQ(field32(bytes, 42), 1181u);
    EXPECT_EQ(field32(bytes, 46), 256u);
    EXPECT_EQ(field32(bytes, 50), 0u);

    EXPECT_EQ(bytes.substr(58, 4), std::string("\0\0\xff\0", 4));
    for (uint32_t i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        const std::string entry = bytes.substr(54 + 4 * i, 4);
        EXPECT_EQ(entry[0], palette[3 * i + 2]);
        EXPECT_EQ(entry[1], palette[3 * i + 1]);
        EXPECT_EQ(entry[2], palette[3 * i]);
        EXPECT_EQ(entry[3], '\0');
    }

    // Stored row 0 is the picture's bottom row.
    for (uint32_t stored = 0; stored < 3; ++stored) {
        SCOPED_TRACE(stored);
        const uint32_t y = 2 - stored;
        const size_t   row = 1078 + 8 * stored;
        for (uint32_t x = 0; x < 5; ++x)
            EXPECT_EQ(static_cast<uint8_t>(bytes[row + x]), pattern(x, y));
        EXPECT_EQ(bytes.substr(row + 5, 3), std::string(3, '\0'));
    }
}

// The result, the file's length and its size field agree, up to the largest
// sides, where the row stride and the row count reach 65536 and 65535.
TEST(Bmp, SizesAgree)
{
    struct Case {
        const char *what;
        uint16_t    width, height;
        uint32_t    size;
    };
    const Case cases[] = {
        {"screen", 320, 200, 65078},
        {"characters", 128, 128, 17462},
        {"one pixel", 1, 1, 1082},
        {"widest", 65535, 1, 1078 + 65536},
        {"tallest", 1, 65535, 1078 + 4 * 65535},
        {"both wide and tall", 65535, 3, 1078 + 65536 * 3},
    };
    TempDir           dir;
    const std::string palette = test_palette();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PicturePtr  picture = make_picture(c.width, c.height);
        std::string bytes;
        EXPECT_EQ(write_bmp(dir / "size.bmp", picture.get(), as_palette(palette), &bytes), c.size);
        ASSERT_EQ(bytes.size(), c.size);
        EXPECT_EQ(field32(bytes, 2), c.size);
        EXPECT_EQ(field32(bytes, 34), c.size - 1078);
        // The first stored row is the bottom one, the last the top one.
        EXPECT_EQ(static_cast<uint8_t>(bytes[1078]), pattern(0, c.height - 1u));
        const uint32_t stride = (c.size - 1078) / c.height;
        EXPECT_EQ(static_cast<uint8_t>(bytes[c.size - stride + c.width - 1]),
                  pattern(c.width - 1u, 0));
    }
}

TEST(Bmp, NothingToWriteFromWritesNothing)
{
    TempDir           dir;
    const std::string palette = test_palette();
    PicturePtr        good = make_picture(4, 4);
    Picture           no_width{0, 4, nullptr};
    Picture           no_height{4, 0, nullptr};
    struct Case {
        const char    *what;
        const Picture *picture;
        const Palette *palette;
    };
    const Case cases[] = {
        {"width 0", &no_width, as_palette(palette)},
        {"height 0", &no_height, as_palette(palette)},
        {"no palette", good.get(), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        EXPECT_EQ(write_bmp(dir / "none.bmp", c.picture, c.palette, &bytes), 0u);
        EXPECT_EQ(bytes, "");
    }
    EXPECT_EQ(pic_write_bmp(nullptr, good.get(), as_palette(palette)), 0u);
}

// On a full disk the call gives 0 and leaves exactly what fit: the headers,
// the table and the rows before the failing write. Nothing is rewound.
TEST(Bmp, WriteFailingPartWayKeepsWhatWasWritten)
{
    if (!testkit::CAN_LIMIT_FILE_SIZE)
        GTEST_SKIP() << "no file size limit here";
    TempDir           dir;
    const std::string path = dir / "full.bmp";
    const std::string palette = test_palette();
    PicturePtr        picture = make_picture(321, 200); // stride 324
    const std::string expected = expected_bmp(*picture, palette);
    struct Case {
        const char *what;
        long long   limit;
        bool        unbuffered;
    };
    const Case cases[] = {
        {"nothing fits", 0, true},
        {"inside the signature", 1, true},
        {"after the signature", 2, true},
        {"inside the headers", 30, true},
        {"after the headers", 54, true},
        {"inside the table", 600, true},
        {"after the table", 1078, true},
        {"inside the third row", 1078 + 2 * 324 + 100, true},
        {"inside the last row", static_cast<long long>(expected.size()) - 1, true},
        {"buffered, inside the rows", 20000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string result = write_with_limit(path, c.limit, c.unbuffered, [&](std::FILE *s) {
            return pic_write_bmp(s, picture.get(), as_palette(palette));
        });
        EXPECT_EQ(result, "0");
        EXPECT_EQ(testkit::read_file(path), expected.substr(0, static_cast<size_t>(c.limit)));
    }
}

// Real pictures through a real palette-sized table convert with the sizes the
// format gives them.
TEST(Bmp, CorpusPicturesConvert)
{
    const std::string path = testkit::corpus_dir() + "/gfx.wad";
    if (!testkit::exists(path))
        GTEST_SKIP() << "no corpus archive " << path;
    const std::vector<CorpusPicture> pictures = corpus_pictures(testkit::read_file(path));
    EXPECT_FALSE(pictures.empty());

    TempDir           dir;
    const std::string palette = test_palette();
    StreamPtr           archive = open_file(path, "rb");
    for (const CorpusPicture &entry : pictures) {
        SCOPED_TRACE(entry.name);
        PicturePtr picture(pic_read_sized(archive.get(), entry.offset));
        ASSERT_TRUE(picture);
        std::string    converted;
        const uint32_t result =
            write_bmp(dir / "pic.bmp", picture.get(), as_palette(palette), &converted);
        EXPECT_EQ(converted, expected_bmp(*picture, palette));
        EXPECT_EQ(result, converted.size());
    }
}
