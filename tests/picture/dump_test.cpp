// Hexadecimal dumps, and a PPM file spelled out byte for byte. The sizes,
// refusals and full disks PPM shares with BMP are in writers_test.cpp.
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
    EXPECT_EQ(write_image(PPM, dir / "two.ppm", &picture, as_palette(palette), &bytes), 17u);
    // Colour i is red i, green 255 - i, blue i ^ 0x5A.
    const std::string spelled("P6\n2 1\n255\n"
                              "\x03\xfc\x59"
                              "\xfa\x05\xa0",
                              17);
    EXPECT_EQ(bytes, spelled);
    // So the builder the other PPM cases compare with is checked too.
    EXPECT_EQ(expected_ppm(picture, palette), spelled);
}
