// Hexadecimal dumps and PPM files of pictures.
#include "picture_fixtures.h"

using namespace pictest;
using testkit::TempDir;

namespace {

std::string dump(const std::string &path, const Picture *picture)
{
    StreamPtr out = open_file(path, "wb");
    pic_dump_text(out.get(), picture);
    EXPECT_EQ(std::fclose(out.release()), 0);
    return testkit::read_file(path);
}

uint32_t write_ppm(const std::string &path, const Picture *picture, const Palette *palette,
                   std::string *bytes)
{
    StreamPtr        out = open_file(path, "wb");
    const uint32_t result = pic_write_ppm(out.get(), picture, palette);
    EXPECT_EQ(std::fclose(out.release()), 0);
    *bytes = testkit::read_file(path);
    return result;
}

} // namespace

TEST(Dump, TextOfSmallPictures)
{
    uint8_t four[] = {0, 1, 10, 255};
    struct Case {
        const char *what;
        Picture     picture;
        std::string text;
    };
    const Case cases[] = {
        {"2 x 2", {2, 2, four}, "Size = (2 * 2), 4 bytes.\n00 01 \n0a ff \n"},
        {"4 x 1", {4, 1, four}, "Size = (4 * 1), 4 bytes.\n00 01 0a ff \n"},
        {"width 0, height 3", {0, 3, nullptr}, "Size = (0 * 3), 0 bytes.\n\n\n\n"},
        {"height 0", {5, 0, nullptr}, "Size = (5 * 0), 0 bytes.\n"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(dump(dir / "dump.txt", &c.picture), c.text);
    }
}

// Counters reach the last row and column of the largest sides.
TEST(Dump, TextCoversFullSides)
{
    TempDir    dir;
    PicturePtr wide = make_picture(65535, 1);
    std::memset(wide->pixels, 0xab, 65535);
    wide->pixels[65534] = 0x0c;
    std::string expected = "Size = (65535 * 1), 65535 bytes.\n";
    for (int i = 0; i < 65534; ++i)
        expected += "ab ";
    expected += "0c \n";
    EXPECT_EQ(dump(dir / "wide.txt", wide.get()), expected);

    PicturePtr tall = make_picture(1, 65535);
    std::memset(tall->pixels, 0x7f, 65535);
    std::string lines = "Size = (1 * 65535), 65535 bytes.\n";
    for (int i = 0; i < 65535; ++i)
        lines += "7f \n";
    EXPECT_EQ(dump(dir / "tall.txt", tall.get()), lines);
}

TEST(Dump, TextWithNothingPrintsNothing)
{
    TempDir dir;
    EXPECT_EQ(dump(dir / "none.txt", nullptr), "");
    Picture picture{1, 1, nullptr};
    pic_dump_text(nullptr, &picture); // must simply return
}

TEST(Dump, PpmOfTwoPixels)
{
    TempDir           dir;
    const std::string palette = test_palette();
    uint8_t           pixels[] = {3, 250};
    Picture           picture{2, 1, pixels};
    std::string       bytes;
    EXPECT_EQ(write_ppm(dir / "two.ppm", &picture, as_palette(palette), &bytes), 17u);
    // Colour i is red i, green 255 - i, blue i ^ 0x5A.
    EXPECT_EQ(bytes, std::string("P6\n2 1\n255\n"
                                 "\x03\xfc\x59"
                                 "\xfa\x05\xa0",
                                 17));
}

TEST(Dump, PpmOfScreen)
{
    TempDir           dir;
    const std::string palette = test_palette();
    PicturePtr        picture = make_picture(320, 200);
    std::string       bytes;
    EXPECT_EQ(write_ppm(dir / "screen.ppm", picture.get(), as_palette(palette), &bytes), 192015u);
    ASSERT_EQ(bytes.size(), 192015u);
    EXPECT_EQ(bytes.substr(0, 15), "P6\n320 200\n255\n");
    std::string samples;
    for (uint32_t y = 0; y < 200; ++y)
        for (uint32_t x = 0; x < 320; ++x)
            samples += palette.substr(3 * pattern(x, y), 3);
    EXPECT_TRUE(bytes.substr(15) == samples);
}

TEST(Dump, PpmWithNothingToWriteWritesNothing)
{
    TempDir           dir;
    const std::string palette = test_palette();
    uint8_t           pixel = 0;
    Picture           one{1, 1, &pixel};
    Picture           no_width{0, 2, nullptr};
    Picture           no_height{2, 0, nullptr};
    // 12.9 billion bytes of samples: the count could not hold the result, so
    // nothing is written (and no pixel is touched, hence no buffer here).
    Picture largest{65535, 65535, nullptr};
    struct Case {
        const char    *what;
        const Picture *picture;
        const Palette *palette;
    };
    const Case cases[] = {
        {"width 0", &no_width, as_palette(palette)},
        {"height 0", &no_height, as_palette(palette)},
        {"no palette", &one, nullptr},
        {"too big for the count", &largest, as_palette(palette)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        EXPECT_EQ(write_ppm(dir / "none.ppm", c.picture, c.palette, &bytes), 0u);
        EXPECT_EQ(bytes, "");
    }
    EXPECT_EQ(pic_write_ppm(nullptr, &one, as_palette(palette)), 0u);
}

TEST(Dump, PpmWriteFailingPartWayKeepsWhatWasWritten)
{
    if (!testkit::CAN_LIMIT_FILE_SIZE)
        GTEST_SKIP() << "no file size limit here";
    TempDir           dir;
    const std::string path = dir / "full.ppm";
    const std::string palette = test_palette();
    PicturePtr        picture = make_picture(4, 3);
    std::string       expected = "P6\n4 3\n255\n";
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            expected += palette.substr(3 * pattern(x, y), 3);
    for (long long limit : {0LL, 5LL, 11LL, 13LL, 14LL, 46LL}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(write_with_limit(path, limit, true,
                                   [&](std::FILE *s) {
                                       return pic_write_ppm(s, picture.get(), as_palette(palette));
                                   }),
                  "0");
        EXPECT_EQ(testkit::read_file(path), expected.substr(0, static_cast<size_t>(limit)));
    }
}
