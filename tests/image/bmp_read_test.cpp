// The BMP reader: files built byte by byte here in each layout it reads, the
// project's own BMP writer read back, and files it refuses.
#include "image_fixtures.h"
#include "picture/picture_fixtures.h"

using namespace imgtest;
using testkit::le16;
using testkit::le32;

namespace {

// The parts of a BMP file; bmp_file lays them out with the file header.
struct Bmp {
    // Sets the length the info header really gets as well as the value in its size field; above
    // 40, bmp_file puts the masks inside the header.
    uint32_t    header_size = 40;
    // A negative height marks rows stored from the top; bmp_file writes it as its 32-bit two's
    // complement and doesn't reorder pixels to match.
    int32_t     width = 1, height = 1;
    uint16_t    planes = 1, bits = 8;
    uint32_t    compression = 0;
    // 0 stands for the full count at depths of 8 bits or less: 256 entries at 8 bits, 2 at 1 bit.
    // The table must then really hold that many.
    uint32_t    colours_used = 0;
    std::string masks;  // red, green, blue (and alpha): in a long header, or after a short one
    std::string table;  // blue, green, red, 0 for each colour
    std::string gap;    // bytes between the table and the pixels
    std::string pixels; // the rows as stored
    int32_t     offset_change = 0; // added to the true pixel offset
};

// Lays the parts out in file order and computes the sizes and the pixel offset from their real
// lengths, so a test changes one field and the rest stays consistent. Nothing is validated, which
// lets the refusal cases build broken files.
std::string bmp_file(const Bmp &b)
{
    // These fields come to exactly 40 bytes, so masks appended to a longer header start at byte 40
    // of it.
    std::string info = le32(b.header_size) + le32(static_cast<uint32_t>(b.width)) +
                       le32(static_cast<uint32_t>(b.height)) + le16(b.planes) + le16(b.bits) +
                       le32(b.compression) + le32(static_cast<uint32_t>(b.pixels.size())) +
                       le32(2835) + le32(2835) + le32(b.colours_used) + le32(0);
    std::string after_header;
    if (b.header_size > 40) {
        info += b.masks;
    } else {
        after_header = b.masks;
    }
    // Fills a longer header with zeros, so fields a test doesn't set read as 0; a size below 40
    // cuts the fields off instead.
    info.resize(b.header_size, '\0');
    // The 14 is the file header's length. A negative offset_change wraps when cast and so
    // subtracts: with a 40-byte header and 4 colours the true offset is 14 + 40 + 16 = 70, and -4
    // gives 66, inside the table.
    const uint32_t offset = static_cast<uint32_t>(14 + info.size() + after_header.size() +
                                                  b.table.size() + b.gap.size()) +
                            static_cast<uint32_t>(b.offset_change);
    const std::string body = info + after_header + b.table + b.gap + b.pixels;
    return "BM" + le32(static_cast<uint32_t>(14 + body.size())) + le32(0) + le32(offset) + body;
}

// Rows given from the top, each padded with zeros to whole 32-bit words and
// stored bottom-up (or in the given order when top_down).
std::string stored_rows(const std::vector<std::string> &rows, bool top_down = false)
{
    std::string out;
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string row = rows[top_down ? i : rows.size() - 1 - i];
        // Rounds up to a multiple of 4: 5 bytes become 8, 9 become 12, and 8 stay 8.
        row.resize((row.size() + 3) / 4 * 4, '\0');
        out += row;
    }
    return out;
}

// A colour table of count entries: entry i is red i*5, green 255-i, blue i^0x33.
std::string table_of(uint32_t count)
{
    std::string table;
    for (uint32_t i = 0; i < count; ++i)
        table += std::string{char(i ^ 0x33), char(255 - i), char(i * 5), 0};
    return table;
}

// The colours of table_of as the reader should hand them out: red, green, blue, three bytes each
// without the filler. Both formulas must change together; entry 1 is 32 FE 05 00 in the file and
// 05 FE 32 here.
std::string palette_of(uint32_t count)
{
    std::string palette;
    for (uint32_t i = 0; i < count; ++i)
        palette += std::string{char(i * 5), char(255 - i), char(i ^ 0x33)};
    return palette;
}

std::string masks(uint32_t red, uint32_t green, uint32_t blue)
{
    return le32(red) + le32(green) + le32(blue);
}

// Read as a little-endian word, a pixel has blue in its first byte, green in the second and red in
// the third. That is the order of plain 32-bit pixels, so both layouts share one expected result.
const std::string USUAL_MASKS = masks(0x00FF0000, 0x0000FF00, 0x000000FF);

} // namespace

// Reads each layout and compares size, pixels, palette and alpha with values written out by hand.
// Several cases are copies of an earlier one with a few fields changed, so editing eight, rgb32 or
// alpha also alters those built from it.
TEST(BmpRead, EveryLayoutRead)
{
    struct Case {
        const char *what;
        Bmp         bmp;
        uint32_t    width, height;
        bool        indexed;
        std::string pixels; // as the reader hands them out, from the top
        uint16_t    palette_size;
        bool        has_alpha;
    };
    // Leaves colours_used at 0 with a full table, so the reader has to work out 256 from the
    // depth.
    Bmp eight;
    eight.width = 5, eight.height = 3, eight.table = table_of(256);
    eight.pixels =
        stored_rows({"\x01\x02\x03\x04\x05", "\x10\x20\x30\x40\x50", "\xff\xfe\xfd\xfc\xfb"});
    // Both the sign of the height and the stored order change, so the expected pixels equal those
    // of the bottom-up file.
    Bmp eight_top = eight;
    eight_top.height = -3;
    eight_top.pixels =
        stored_rows({"\x01\x02\x03\x04\x05", "\x10\x20\x30\x40\x50", "\xff\xfe\xfd\xfc\xfb"}, true);
    Bmp v4 = eight;
    v4.header_size = 108, v4.colours_used = 3, v4.table = table_of(3);
    // Indices stay within 0 to 2, as the table has 3 entries. The explicit length keeps the row
    // whole, since a plain literal would end at its leading zero byte.
    v4.pixels = stored_rows(
        {std::string("\x00\x01\x02\x01\x00", 5), std::string(5, '\2'), std::string(5, '\0')});
    Bmp gap = eight;
    gap.gap = "some bytes before the pixels";
    Bmp four;
    four.width = 5, four.height = 2, four.bits = 4, four.colours_used = 16,
    four.table = table_of(16);
    // The high half of a byte is the left pixel: 01 23 40 gives 0 1 2 3 4, and the last low half
    // is filler because the width is odd.
    four.pixels = stored_rows({"\x01\x23\x40", "\xfe\xdc\xb0"});
    Bmp one;
    one.width = 13, one.height = 2, one.bits = 1, one.table = table_of(2);
    // The highest bit is the leftmost pixel: A5 is 10100101 and 18 starts 00011, together 13
    // pixels; the 3 low bits left over are ignored.
    one.pixels = stored_rows({"\xa5\x18", "\x0f\xf8"});
    Bmp rgb24;
    rgb24.width = 3, rgb24.height = 2, rgb24.bits = 24;
    rgb24.pixels = stored_rows(
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09", "\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12"});
    // Stored blue, green, red comes out as red, green, blue and an alpha of 255, so 01 02 03
    // becomes 03 02 01 FF.
    const std::string rgb24_out = "\x03\x02\x01\xff\x06\x05\x04\xff\x09\x08\x07\xff"
                                  "\x0c\x0b\x0a\xff\x0f\x0e\x0d\xff\x12\x11\x10\xff";
    Bmp               rgb32;
    rgb32.width = 2, rgb32.height = 1, rgb32.bits = 32;
    // The fourth bytes differ, 00 and 80, so a reader that took them for alpha here would fail;
    // the alpha case below expects just those values.
    rgb32.pixels = std::string("\x01\x02\x03\x00\x04\x05\x06\x80", 8);
    const std::string rgb32_out("\x03\x02\x01\xff\x06\x05\x04\xff", 8);
    Bmp               fields = rgb32;
    fields.compression = 3, fields.masks = USUAL_MASKS;
    Bmp alpha = rgb32;
    alpha.header_size = 124, alpha.compression = 3, alpha.masks = USUAL_MASKS + le32(0xFF000000);
    alpha.height = -1;
    Bmp v5_no_alpha = alpha;
    // A zero alpha mask means no alpha: the fourth bytes are ignored again and the pixels come out
    // opaque.
    v5_no_alpha.masks = USUAL_MASKS + le32(0);

    const Case cases[] = {
        {"8 bits, 5 wide: 3 filler bytes a row", eight, 5, 3, true,
         "\x01\x02\x03\x04\x05\x10\x20\x30\x40\x50\xff\xfe\xfd\xfc\xfb", 256, false},
        {"8 bits, top-down", eight_top, 5, 3, true,
         "\x01\x02\x03\x04\x05\x10\x20\x30\x40\x50\xff\xfe\xfd\xfc\xfb", 256, false},
        {"8 bits, 108-byte header, 3 colours", v4, 5, 3, true,
         std::string("\x00\x01\x02\x01\x00\x02\x02\x02\x02\x02\x00\x00\x00\x00\x00", 15), 3, false},
        {"pixels past a gap", gap, 5, 3, true,
         "\x01\x02\x03\x04\x05\x10\x20\x30\x40\x50\xff\xfe\xfd\xfc\xfb", 256, false},
        {"4 bits, 5 wide", four, 5, 2, true,
         std::string("\x00\x01\x02\x03\x04\x0f\x0e\x0d\x0c\x0b", 10), 16, false},
        {"1 bit, 13 wide", one, 13, 2, true,
         std::string("\1\0\1\0\0\1\0\1\0\0\0\1\1"
                     "\0\0\0\0\1\1\1\1\1\1\1\1\1",
                     26),
         2, false},
        {"24 bits, 3 wide: 3 filler bytes a row", rgb24, 3, 2, false, rgb24_out, 0, false},
        {"32 bits: the fourth byte unused", rgb32, 2, 1, false, rgb32_out, 0, false},
        {"32 bits, bit fields after a short header", fields, 2, 1, false, rgb32_out, 0, false},
        {"32 bits, 124-byte header with an alpha mask", alpha, 2, 1, false,
         std::string("\x03\x02\x01\x00\x06\x05\x04\x80", 8), 0, true},
        {"32 bits, 124-byte header without an alpha mask", v5_no_alpha, 2, 1, false, rgb32_out, 0,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OwnedImage   image;
        ImageProblem problem{};
        // A failed read ends the whole test here, because the checks below use the pixels.
        ASSERT_EQ(read_image(bmp_file(c.bmp), &image, &problem), 1) << image_problem_text(problem);
        const Image &got = image.image;
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(got.indexed, c.indexed);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(got.pixels), c.pixels.size()),
                  c.pixels);
        EXPECT_EQ(got.palette_size, c.palette_size);
        // The palette is compared over all 768 bytes, so unused entries must be zero: with 3
        // colours, 9 bytes are set and 759 are 0. True-colour images expect zeros throughout.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(got.palette), 768),
                  palette_of(c.palette_size) + std::string(768 - 3 * c.palette_size, '\0'));
        EXPECT_EQ(got.has_alpha, c.has_alpha);
    }
}

// Ties the writer to the reader: the byte count it returns must match the stream's length, and the
// palette and pixels must survive the round trip. A width of 7 makes the rows need filler, which
// must not show up among the 35 pixels.
TEST(BmpRead, OwnWriterReadBack)
{
    const std::string palette = pictest::test_palette();
    PicturePtr        picture = pictest::make_picture(7, 5);
    uint64_t          result = 0;
    const std::string bmp = written_by(
        [&](std::FILE *stream) {
            return uint64_t{pic_write_bmp(stream, picture.get(), bytes_of(palette))};
        },
        &result);
    ASSERT_EQ(result, bmp.size());
    OwnedImage   image;
    ImageProblem problem{};
    ASSERT_EQ(read_image(bmp, &image, &problem), 1) << image_problem_text(problem);
    EXPECT_TRUE(image.image.indexed);
    EXPECT_EQ(image.image.palette_size, 256);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.image.palette), 768), palette);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.image.pixels), 35),
              pictest::pixels_of(*picture));
}

TEST(BmpRead, RefusedWithTheirCause)
{
    // A valid 2 x 2 image using each of its 4 colours once. It has to stay readable, or the cases
    // below could be refused for a cause other than the one they test.
    Bmp good;
    good.width = 2, good.height = 2, good.table = table_of(4), good.colours_used = 4;
    good.pixels = stored_rows({std::string("\x00\x01", 2), "\x02\x03"});
    // Changes a copy, so no case affects the next. It takes a plain function pointer, which only
    // lambdas without captures convert to.
    auto changed = [&](void (*change)(Bmp &)) {
        Bmp b = good;
        change(b);
        return bmp_file(b);
    };
    struct Case {
        const char *what;
        std::string bytes;
        ImageCause  cause;
    };
    // The size cases mark out the limits. 65536 x 2 has few pixels, so it is the side that is too
    // long; 8193 x 8192 exceeds the pixel limit, while 8192 x 8192 passes it and fails only
    // because the rows are absent.
    const Case cases[] = {
        {"RLE8", changed([](Bmp &b) { b.compression = 1; }), BMP_COMPRESSED},
        {"RLE4", changed([](Bmp &b) { b.bits = 4, b.compression = 2; }), BMP_COMPRESSED},
        {"JPEG inside", changed([](Bmp &b) { b.bits = 24, b.compression = 4; }), BMP_COMPRESSED},
        {"a 12-byte header", changed([](Bmp &b) { b.header_size = 12; }), BMP_BAD_HEADER},
        {"a 64-byte header", changed([](Bmp &b) { b.header_size = 64; }), BMP_BAD_HEADER},
        {"width 0", changed([](Bmp &b) { b.width = 0; }), BMP_BAD_HEADER},
        {"negative width", changed([](Bmp &b) { b.width = -2; }), BMP_BAD_HEADER},
        {"height 0", changed([](Bmp &b) { b.height = 0; }), BMP_BAD_HEADER},
        {"height -2^31", changed([](Bmp &b) { b.height = INT32_MIN; }), BMP_BAD_HEADER},
        {"2 planes", changed([](Bmp &b) { b.planes = 2; }), BMP_BAD_HEADER},
        {"16 bits", changed([](Bmp &b) { b.bits = 16; }), BMP_BAD_DEPTH},
        {"2 bits", changed([](Bmp &b) { b.bits = 2; }), BMP_BAD_DEPTH},
        {"5-6-5 bit fields", changed([](Bmp &b) {
             // The masks are well formed and sit where they should, after the short header, but
             // aren't the usual 8 bits per channel.
             b.bits = 32, b.compression = 3, b.masks = masks(0xF800, 0x07E0, 0x1F);
         }),
         BMP_BAD_MASKS},
        {"bit fields at 24 bits",
         changed([](Bmp &b) { b.bits = 24, b.compression = 3, b.masks = USUAL_MASKS; }),
         BMP_BAD_MASKS},
        {"17 colours at 4 bits", changed([](Bmp &b) { b.bits = 4, b.colours_used = 17; }),
         BMP_BAD_PALETTE},
        {"2^32 - 1 colours", changed([](Bmp &b) { b.colours_used = 0xFFFFFFFF; }), BMP_BAD_PALETTE},
        {"pixels inside the colour table", changed([](Bmp &b) { b.offset_change = -4; }),
         BMP_BAD_OFFSET},
        {"index 4 of 4 colours", changed([](Bmp &b) {
             // Valid indices are 0 to 3, so 4 is the first one past the end. It is in the top row,
             // which is stored last, so the rows before it read without trouble.
             b.pixels = stored_rows({std::string("\x00\x04", 2), std::string(2, '\0')});
         }),
         IMAGE_INDEX_PAST_PALETTE},
        {"65536 wide", changed([](Bmp &b) { b.width = 65536; }), IMAGE_TOO_LARGE},
        {"8193 x 8192, top-down", changed([](Bmp &b) { b.width = 8193, b.height = -8192; }),
         IMAGE_TOO_LARGE},
        {"rows missing, known before allocating",
         changed([](Bmp &b) { b.width = 8192, b.height = 8192; }), IMAGE_TRUNCATED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OwnedImage   image;
        ImageProblem problem{};
        EXPECT_EQ(read_image(c.bytes, &image, &problem), 0);
        EXPECT_EQ(problem.cause, c.cause) << image_problem_text(problem);
        // A refused file must leave no pixels behind, even when the fault shows only in the pixel
        // data, as with the index past the palette.
        EXPECT_EQ(image.image.pixels, nullptr);
    }
}

// Cuts a file of 14 + 124 + 20 + 8 = 166 bytes at each length from 0 to 165, so the end falls once
// in every header field, the table and the rows.
TEST(BmpRead, CutAtEveryLength)
{
    Bmp b;
    b.header_size = 124, b.width = 3, b.height = 2, b.table = table_of(5), b.colours_used = 5;
    b.pixels = stored_rows({std::string("\x00\x01\x02", 3), std::string("\x03\x04\x00", 3)});
    const std::string file = bmp_file(b);
    OwnedImage        whole;
    ImageProblem      problem{};
    // The whole file must read first; otherwise the failures below would prove nothing about the
    // cuts.
    ASSERT_EQ(read_image(file, &whole, &problem), 1) << image_problem_text(problem);
    for (size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE(testing::Message() << "cut to " << length << " bytes");
        OwnedImage image;
        EXPECT_EQ(read_image(file.substr(0, length), &image, &problem), 0);
        // With fewer than 2 bytes the "BM" mark is incomplete and the format can't be told. From 2
        // on the cause is truncation, even at 165, where only the last row's filler byte is gone.
        // problem isn't reset between cuts, so each failed read has to set it.
        EXPECT_EQ(problem.cause, length < 2 ? IMAGE_UNKNOWN_FORMAT : IMAGE_TRUNCATED)
            << image_problem_text(problem);
    }
}
