// BMP export: one file spelled out byte for byte, the fields as a BMP reader
// sees them, and real pictures. The sizes, the refusals and full disks it
// shares with PPM are in writers_test.cpp.
#include "picture_fixtures.h"

#include "support/byteorder.h"

using namespace pictest;
using testkit::TempDir;

namespace {

uint32_t field32(const std::string &bytes, size_t offset)
{
    return le32_get(reinterpret_cast<const uint8_t *>(bytes.data()) + offset);
}

uint16_t field16(const std::string &bytes, size_t offset)
{
    return le16_get(reinterpret_cast<const uint8_t *>(bytes.data()) + offset);
}

} // namespace

// The 1 x 1 file spelled out byte for byte, so the writer and the builder
// the other cases compare with are both checked against the format.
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
    EXPECT_EQ(write_image(BMP, dir / "one.bmp", &picture, as_palette(palette), &bytes), 1082u);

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
    const std::string spelled = headers + table + std::string("\x07\x00\x00\x00", 4);
    EXPECT_EQ(bytes, spelled);
    EXPECT_EQ(expected_bmp(picture, palette), spelled);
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
    ASSERT_EQ(write_image(BMP, dir / "back.bmp", picture.get(), as_palette(palette), &bytes),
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
    StreamPtr         archive = open_file(path, "rb");
    for (const CorpusPicture &entry : pictures) {
        SCOPED_TRACE(entry.name);
        PicturePtr picture(pic_read_sized(archive.get(), entry.offset));
        ASSERT_TRUE(picture);
        std::string    converted;
        const uint32_t result =
            write_image(BMP, dir / "pic.bmp", picture.get(), as_palette(palette), &converted);
        EXPECT_EQ(converted, expected_bmp(*picture, palette));
        EXPECT_EQ(result, converted.size());
    }
}
