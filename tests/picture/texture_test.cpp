// Textures, the bare font and the WAD3 layouts, from entries built byte by
// byte: headers checked against the entry's size, levels and palettes read
// back, and hostile sizes refused without a buffer taken for them.
#include "picture/texture.h"
#include "picture_fixtures.h"

#include <string>
#include <vector>

using testkit::le16;
using testkit::le32;

namespace {

// A 16 x 8 texture: levels of 128, 32, 8 and 2 bytes back to back after the
// header, so level 3 ends at byte 210.
constexpr uint32_t W = 16, H = 8;
// The header takes 40 bytes: 16 of name and six 32-bit values. The levels follow at 40, 40 + 128 =
// 168, 168 + 32 = 200 and 200 + 8 = 208, and the last 2 bytes end at 210.
constexpr uint32_t SOUND_OFFSETS[4] = {40, 168, 200, 208};
constexpr uint32_t TEXTURE_END = 210;

std::string name_field(const std::string &name)
{
    std::string field = name;
    field.resize(16, '\0');
    return field;
}

// Lays out the 40 header bytes with no checks, so the tests can give sides and offsets that no
// sound texture has. A field of another length than 16 would shift the values behind it;
// name_field gives the right one.
std::string miptex_header(uint32_t width, uint32_t height, const uint32_t offsets[4],
                          const std::string &field = name_field("brick"))
{
    return field + le32(width) + le32(height) + le32(offsets[0]) + le32(offsets[1]) +
           le32(offsets[2]) + le32(offsets[3]);
}

// Pixels of a level that differ between levels as well as within one.
std::string level_pixels(int level, uint32_t width, uint32_t height)
{
    // Each level adds 64, cut to a byte: the first pixel is 1, 65, 129 and 193 on levels 0 to 3,
    // so a read from the wrong level shows from its first pixel.
    std::string pixels;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels += static_cast<char>(pictest::pattern(x, y) + 64 * level);
    return pixels;
}

// Appends 16 x 8, 8 x 4, 4 x 2 and 2 x 1 pixels in this order and without gaps, which is what
// SOUND_OFFSETS describes and what makes the result TEXTURE_END bytes long.
std::string sound_texture()
{
    std::string bytes = miptex_header(W, H, SOUND_OFFSETS);
    for (int level = 0; level < 4; ++level)
        bytes += level_pixels(level, W >> level, H >> level);
    return bytes;
}

// A WAD3 palette block: the count, its colours (3 bytes each) and the padding.
std::string colour_block(uint16_t count, const std::string &colours)
{
    // With 256 colours this is 2 + 768 + 2 = 772 bytes. The count is written as given and not
    // compared with the length of colours.
    return le16(count) + colours + std::string(2, '\0');
}

// A stream holding junk, then the entry at position 7, then more junk unless
// the entry is to end the stream.
constexpr uint64_t AT = 7;
// The junk behind the entry lets a reader that goes past the entry find bytes there, so a refusal
// must come from the size it was given. With entry_ends_stream the stream stops first, and a read
// that wants more fails.
StreamPtr          stream_with(const std::string &entry, bool entry_ends_stream = false)
{
    StreamPtr         stream(testkit::temp_stream());
    const std::string bytes =
        std::string(AT, '\x55') + entry + (entry_ends_stream ? "" : std::string(9, '\x66'));
    std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
    std::rewind(stream.get());
    return stream;
}

const uint8_t *as_bytes(const std::string &bytes)
{
    return reinterpret_cast<const uint8_t *>(bytes.data());
}

} // namespace

TEST(TextureHeader, CheckedAgainstTheEntrySize)
{
    using P = PictureProblem;
    constexpr uint32_t E = TEXTURE_END;
    // The largest entry size, 4294967295. Level 0 of 65528 x 65528 has 4293918784 pixels: at
    // offset 40 it fits, at 1 << 20 it ends at 4294967360, 65 bytes too far.
    constexpr uint32_t MAX = 0xFFFFFFFFu;
    // Levels of 128, 32, 8 and 2 bytes: each "one byte out" row starts its
    // level one byte too late to end at E.
    struct Case {
        const char *what;
        uint32_t    width, height;
        uint32_t    offsets[4];
        uint32_t    entry_size;
        P           expected;
    };
    // A level fits when its offset plus its pixels is at most entry_size. The levels out of order
    // run 40 to 48, 48 to 50, 50 to 82 and 82 to 210. Level 1 at E - 31 = 179 ends at 211, one too
    // far. MAX - 15 plus 32 would wrap to 16 in 32 bits and seem to fit, so the sum has to be
    // taken wider.
    const Case cases[] = {
        {"level 3 ends exactly at the end", W, H, {40, 168, 200, 208}, E, P::none},
        {"bytes to spare, levels in any order", W, H, {82, 50, 40, 48}, 300, P::none},
        {"zero width", 0, H, {40, 40, 40, 40}, 300, P::zero_size},
        {"zero height", W, 0, {40, 40, 40, 40}, 300, P::zero_size},
        {"width above 65535", 65536, 8, {40, 40, 40, 40}, 300, P::too_large},
        {"height above 65535", 8, 65536, {40, 40, 40, 40}, 300, P::too_large},
        {"width 4 leaves level 3 none", 4, H, {40, 40, 40, 40}, 300, P::below_8},
        {"height 7 leaves level 3 none", W, 7, {40, 40, 40, 40}, 300, P::below_8},
        {"level 0 one byte out", W, H, {E - 127, 168, 200, 208}, E, P::level_0_outside},
        {"level 1 one byte out", W, H, {40, E - 31, 200, 208}, E, P::level_1_outside},
        {"level 2 one byte out", W, H, {40, 168, E - 7, 208}, E, P::level_2_outside},
        {"level 3 one byte out", W, H, {40, 168, 200, E - 1}, E, P::level_3_outside},
        {"an offset that wraps in 32 bits", W, H, {40, MAX - 15, 200, 208}, E, P::level_1_outside},
        {"the largest texture, largest entry", 65528, 65528, {40, 40, 40, 40}, MAX, P::none},
        {"a level ending past 4 GiB", 65528, 65528, {1 << 20, 40, 40, 40}, MAX, P::level_0_outside},
        {"entry shorter than the header", W, H, {40, 168, 200, 208}, 39, P::header_cut_short},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string header = miptex_header(c.width, c.height, c.offsets);
        MiptexHeader      parsed;
        // The parser gets just the 40 header bytes however large entry_size is, so it has to work
        // from the header and that number without looking at any pixels.
        EXPECT_EQ(tex_parse_header(as_bytes(header), c.entry_size, &parsed), c.expected);

        StreamPtr    stream = stream_with(header + std::string(300, '\0'));
        MiptexHeader read;
        EXPECT_EQ(tex_read_header(stream.get(), AT, c.entry_size, &read), c.expected);
        // The fields are filled in even when the sides or offsets are refused. After a header cut
        // short the test expects nothing of them, and read was not initialised, so they are not
        // looked at.
        if (c.expected != PictureProblem::header_cut_short) {
            EXPECT_EQ(read.width, c.width);
            EXPECT_EQ(read.height, c.height);
            for (int level = 0; level < 4; ++level)
                EXPECT_EQ(read.offsets[level], c.offsets[level]);
        }
    }
}

TEST(TextureHeader, KeepsTheWholeNameFieldAndFailsOnAShortStream)
{
    // The bytes behind the first zero are part of the field and have to survive: 15 characters
    // counted with their zero, then one more that fills the field without a zero at the end.
    const std::string field = std::string("wall\0old name!!", 15) + '\x7f';
    const std::string header = miptex_header(W, H, SOUND_OFFSETS, field);
    StreamPtr         stream = stream_with(header, true);
    MiptexHeader      read;
    ASSERT_EQ(tex_read_header(stream.get(), AT, TEXTURE_END, &read), PictureProblem::none);
    EXPECT_EQ(std::string(read.name, 16), field);

    // The entry claims 210 bytes but the stream ends 1 byte into the header.
    StreamPtr short_stream = stream_with(header.substr(0, 39), true);
    // The answer is cannot_read, not header_cut_short: the claimed 210 bytes have room for a
    // header, and it is the stream that falls short.
    EXPECT_EQ(tex_read_header(short_stream.get(), AT, TEXTURE_END, &read),
              PictureProblem::cannot_read);
    EXPECT_EQ(tex_read_header(nullptr, AT, TEXTURE_END, &read), PictureProblem::cannot_read);
}

TEST(TextureLevel, EachLevelReadsBack)
{
    StreamPtr    stream = stream_with(sound_texture());
    MiptexHeader header;
    ASSERT_EQ(tex_read_header(stream.get(), AT, TEXTURE_END, &header), PictureProblem::none);
    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE(level);
        // Starts as a failure, so the none expected below has to be written by the call.
        PictureProblem problem = PictureProblem::cannot_read;
        PicturePtr picture(tex_read_level(stream.get(), AT, TEXTURE_END, header, level, &problem));
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(problem, PictureProblem::none);
        EXPECT_EQ(picture->width, W >> level);
        EXPECT_EQ(picture->height, H >> level);
        EXPECT_EQ(pictest::pixels_of(*picture), level_pixels(level, W >> level, H >> level));
    }
}

TEST(TextureLevel, RefusesWhatTheStreamDoesNotHold)
{
    // The entry ends the stream one byte short of level 3's end.
    const std::string texture = sound_texture();
    StreamPtr         stream = stream_with(texture.substr(0, TEXTURE_END - 1), true);
    MiptexHeader      header;
    // The check compares the offsets with the claimed 210 bytes and not with the stream, so the
    // missing byte does not show yet.
    ASSERT_EQ(tex_read_header(stream.get(), AT, TEXTURE_END, &header), PictureProblem::none);
    PictureProblem problem = PictureProblem::none;
    PicturePtr     level0(tex_read_level(stream.get(), AT, TEXTURE_END, header, 0, &problem));
    EXPECT_NE(level0, nullptr);
    EXPECT_EQ(tex_read_level(stream.get(), AT, TEXTURE_END, header, 3, &problem), nullptr);
    EXPECT_EQ(problem, PictureProblem::cannot_read);

    // A 4 GiB entry claiming the largest texture in a stream of a few bytes:
    // refused before a buffer of its size is asked for.
    const uint32_t    offsets[4] = {40, 40, 40, 40};
    const std::string huge = miptex_header(65528, 65528, offsets);
    StreamPtr         small = stream_with(huge);
    // The claim is consistent with itself: 40 + 4293918784 lies within the entry size. The
    // shortage shows once the pixels are asked for.
    ASSERT_EQ(tex_read_header(small.get(), AT, 0xFFFFFFFFu, &header), PictureProblem::none);
    EXPECT_EQ(tex_read_level(small.get(), AT, 0xFFFFFFFFu, header, 0, &problem), nullptr);
    EXPECT_EQ(problem, PictureProblem::cannot_read);

    // A header that was never checked is checked again.
    header.width = 0;
    // The zero width has to be found before the stream is tried, for this stream would otherwise
    // give cannot_read as above.
    EXPECT_EQ(tex_read_level(small.get(), AT, 0xFFFFFFFFu, header, 0, &problem), nullptr);
    EXPECT_EQ(problem, PictureProblem::zero_size);
}

// A bare font carries no mark of its own: an entry counts as one when it has exactly
// BARE_FONT_SIZE bytes and does not start with a sound texture header. The refused rows break one
// of the two conditions at a time.
TEST(BareFont, TellsTheFontFromATexture)
{
    // Font pixels whose first 40 bytes give a width of 0.
    std::string font(BARE_FONT_SIZE, '\0');
    for (size_t i = 40; i < font.size(); ++i)
        font[i] = static_cast<char>(i * 7 + 3);
    // A sound texture of exactly the font's size: 64 x 64 levels fill 5440
    // bytes, and the rest is padding.
    const uint32_t offsets[4] = {40, 40 + 4096, 40 + 4096 + 1024, 40 + 4096 + 1024 + 256};
    // The four levels end at 5480 of 16384 bytes, so this header passes the checks, and going by
    // the size alone would mislead.
    std::string    texture = miptex_header(64, 64, offsets);
    texture.resize(BARE_FONT_SIZE, '\x01');

    struct Case {
        const char *what;
        std::string entry;
        bool        font;
    };
    const Case cases[] = {
        {"16384 bytes, no texture header", font, true},
        {"16384 bytes with a sound texture header", texture, false},
        {"one byte short", font.substr(0, BARE_FONT_SIZE - 1), false},
        {"one byte more", font + '\0', false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t size = static_cast<uint32_t>(c.entry.size());
        EXPECT_EQ(tex_bytes_are_bare_font(as_bytes(c.entry), size), c.font);
        StreamPtr stream = stream_with(c.entry);
        EXPECT_EQ(tex_is_bare_font(stream.get(), AT, size), c.font);
    }

    StreamPtr      stream = stream_with(font, true);
    PictureProblem problem = PictureProblem::cannot_read;
    PicturePtr     picture(tex_read_bare_font(stream.get(), AT, BARE_FONT_SIZE, &problem));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(problem, PictureProblem::none);
    EXPECT_EQ(picture->width, 128);
    EXPECT_EQ(picture->height, 128);
    EXPECT_EQ(pictest::pixels_of(*picture), font);

    // The stream ends a byte early.
    StreamPtr cut = stream_with(font.substr(0, BARE_FONT_SIZE - 1), true);
    EXPECT_EQ(tex_read_bare_font(cut.get(), AT, BARE_FONT_SIZE, &problem), nullptr);
    EXPECT_EQ(problem, PictureProblem::cannot_read);
}

TEST(Wad3Palette, CountAndColoursChecked)
{
    const std::string colours = pictest::test_palette();
    const std::string texture = sound_texture();
    // Sides of 3 x 2 and their 6 pixels make 14 bytes, so the palette count is expected at byte
    // 14; behind the texture it is at 210.
    const std::string picture_head = le32(3) + le32(2) + std::string("\x01\x02\x03\x04\x05\x06");
    struct Case {
        const char    *what;
        std::string    after; // what follows the pixels
        PictureProblem expected;
    };
    // The count is judged before the room for the colours: a count of 0 with nothing behind it
    // gives not_256_colours rather than palette_outside. The block needs 2 + 768 = 770 bytes, and
    // the 2 of padding may be absent. With 767 colour bytes the entry is one short, though the
    // junk behind it in the stream could supply that byte.
    const Case cases[] = {
        {"256 colours and padding", colour_block(256, colours), PictureProblem::none},
        {"256 colours, no padding", le16(256) + colours, PictureProblem::none},
        {"255 colours", colour_block(255, colours.substr(0, 765)), PictureProblem::not_256_colours},
        {"0 colours", le16(0), PictureProblem::not_256_colours},
        {"the last colour cut short", le16(256) + colours.substr(0, 767),
         PictureProblem::palette_outside},
        {"the count cut short", std::string(1, '\0'), PictureProblem::palette_outside},
        {"no count at all", "", PictureProblem::palette_outside},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            SCOPED_TRACE("texture");
            const std::string entry = texture + c.after;
            const uint32_t    size = static_cast<uint32_t>(entry.size());
            StreamPtr         stream = stream_with(entry);
            MiptexHeader      header;
            ASSERT_EQ(tex_read_header(stream.get(), AT, size, &header), PictureProblem::none);
            std::string palette(PAL_SIZE, '\0');
            EXPECT_EQ(tex_read_wad3_palette(stream.get(), AT, size, header,
                                            reinterpret_cast<Palette *>(&palette[0])),
                      c.expected);
            if (c.expected == PictureProblem::none) {
                EXPECT_EQ(palette, colours);
            }
        }
        {
            SCOPED_TRACE("picture");
            const std::string entry = picture_head + c.after;
            const uint32_t    size = static_cast<uint32_t>(entry.size());
            StreamPtr         stream = stream_with(entry);
            // The check and the reader have to give the same verdict on the same entry, and the
            // reader hands out a picture exactly when the verdict is none.
            EXPECT_EQ(pic_check_wad3_sized(stream.get(), AT, size), c.expected);
            std::string    palette(PAL_SIZE, '\0');
            PictureProblem problem = PictureProblem::cannot_read;
            PicturePtr     picture(pic_read_wad3_sized(
                    stream.get(), AT, size, reinterpret_cast<Palette *>(&palette[0]), &problem));
            EXPECT_EQ(problem, c.expected);
            EXPECT_EQ(picture != nullptr, c.expected == PictureProblem::none);
            if (picture) {
                EXPECT_EQ(picture->width, 3);
                EXPECT_EQ(picture->height, 2);
                EXPECT_EQ(pictest::pixels_of(*picture), "\x01\x02\x03\x04\x05\x06");
                EXPECT_EQ(palette, colours);
            }
        }
    }
}

TEST(SizedCheck, PixelsAgainstTheEntrySize)
{
    using P = PictureProblem;
    const std::string six(6, '\x09');
    const std::string palette = colour_block(256, pictest::test_palette());
    const std::string head = le32(3) + le32(2);

    struct Case {
        const char *what;
        std::string entry;
        uint32_t    entry_size; // 0: the entry's own length
        // The verdicts of pic_check_sized and pic_check_wad3_sized. They part where the pixels fit
        // but the palette that WAD3 wants behind them cannot be had.
        P           sized, wad3;
    };
    // The last row's pixels would end at 8 + 4294836225 = 4294836233, and 770 more bytes still fit
    // in the entry. pic_check_sized needs nothing beyond the header and accepts; the WAD3 check
    // has to fetch the colour count from behind the pixels, where the stream has nothing.
    const Case cases[] = {
        {"pixels end exactly at the end", head + six, 0, P::none, P::palette_outside},
        {"pixels one byte past the end", head + six.substr(1), 0, P::pixels_outside,
         P::pixels_outside},
        {"with a palette after them", head + six + palette, 0, P::none, P::none},
        {"header cut short", le32(3) + std::string(3, '\0'), 0, P::header_cut_short,
         P::header_cut_short},
        {"zero width", le32(0) + le32(2) + six, 0, P::zero_size, P::zero_size},
        {"zero height", le32(3) + le32(0) + six, 0, P::zero_size, P::zero_size},
        {"width above 65535", le32(65536) + le32(1) + six, 0, P::too_large, P::too_large},
        {"the largest picture in a 4 GiB entry the stream lacks", le32(65535) + le32(65535),
         0xFFFFFFFFu, P::none, P::cannot_read},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t size = c.entry_size ? c.entry_size : static_cast<uint32_t>(c.entry.size());
        StreamPtr      stream = stream_with(c.entry);
        EXPECT_EQ(pic_check_sized(stream.get(), AT, size), c.sized);
        EXPECT_EQ(pic_check_wad3_sized(stream.get(), AT, size), c.wad3);
    }
}

TEST(PictureProblemText, EveryProblemHasWords)
{
    EXPECT_STREQ(pic_problem_text(PictureProblem::level_2_outside),
                 "level 2 lies outside the entry");
    EXPECT_STREQ(pic_problem_text(PictureProblem::not_256_colours),
                 "palette does not have 256 colours");
    // Walks the enumerators by value up to cannot_write, so it relies on that one being the last;
    // a problem added behind it would not be reached.
    for (int p = 0; p <= static_cast<int>(PictureProblem::cannot_write); ++p)
        EXPECT_STRNE(pic_problem_text(static_cast<PictureProblem>(p)), "unknown problem") << p;
}

namespace {

// Everything written to a stream so far.
std::string written(std::FILE *stream)
{
    // Writing and reading on one stream need a flush or reposition between them. The position is
    // left at the end of the data, which suits the readers below since they are given a position
    // to start from.
    std::fflush(stream);
    std::rewind(stream);
    std::string bytes;
    char        buffer[4096];
    size_t      n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, n);
    return bytes;
}

// The pixels are taken by value so they can be brought to the right length below. A bare literal
// passed for them ends at its first zero byte, so pixels with zeros need a string built with a
// length.
PicturePtr picture_of(uint16_t width, uint16_t height, std::string pixels)
{
    EXPECT_EQ(pixels.size(), size_t{width} * height) << "a fixture of the wrong size";
    // A failed EXPECT does not stop the function; the resize keeps the copy within bounds and the
    // picture consistent with its sides.
    pixels.resize(size_t{width} * height);
    PicturePtr picture(pic_new());
    picture->width = width;
    picture->height = height;
    picture->pixels = static_cast<uint8_t *>(mem_alloc(static_cast<uint32_t>(pixels.size())));
    std::memcpy(picture->pixels, pixels.data(), pixels.size());
    return picture;
}

// Blue everywhere but for a few colours the mip tests aim at: white twice
// (1 and 7), black, two reds and a full-bright red.
std::string mip_palette()
{
    std::string palette;
    for (int i = 0; i < 256; ++i)
        palette += std::string("\0\0\xff", 3);
    auto set = [&](int index, uint8_t r, uint8_t g, uint8_t b) {
        palette[3 * index] = static_cast<char>(r);
        palette[3 * index + 1] = static_cast<char>(g);
        palette[3 * index + 2] = static_cast<char>(b);
    };
    set(0, 0, 0, 0);
    set(1, 255, 255, 255);
    set(5, 90, 0, 0);
    set(6, 200, 0, 0);
    set(7, 255, 255, 255);
    set(240, 100, 0, 0);
    return palette;
}

} // namespace

TEST(TextureBuild, WritesWhatTheReadersRead)
{
    // The field has letters behind its first zero, and they must reach the file: the writer takes
    // 16 bytes, not a string that ends at a zero.
    const std::string field = std::string("wall\0old", 8) + std::string(8, '\0');
    PicturePtr        levels[4];
    for (int level = 0; level < 4; ++level)
        levels[level] =
            picture_of(static_cast<uint16_t>(W >> level), static_cast<uint16_t>(H >> level),
                       level_pixels(level, W >> level, H >> level));
    const Picture *const given[4] = {levels[0].get(), levels[1].get(), levels[2].get(),
                                     levels[3].get()};
    const std::string    colours = pictest::test_palette();
    const Palette       *palette = pictest::as_palette(colours);

    // The palette is passed in both rounds, so own_palette alone decides whether it goes into the
    // entry: 210 bytes without it and 210 + 772 = 982 with it.
    for (const bool own_palette : {false, true}) {
        SCOPED_TRACE(own_palette ? "with its own palette" : "without a palette");
        std::string expected = miptex_header(W, H, SOUND_OFFSETS, field);
        for (int level = 0; level < 4; ++level)
            expected += level_pixels(level, W >> level, H >> level);
        if (own_palette)
            expected += le16(256) + colours + std::string(2, '\0');

        uint32_t size = 0;
        EXPECT_EQ(tex_miptex_size(W, H, own_palette, &size), PictureProblem::none);
        EXPECT_EQ(size, expected.size());
        StreamPtr      stream(testkit::temp_stream());
        PictureProblem problem = PictureProblem::cannot_read;
        EXPECT_EQ(
            tex_write_miptex(stream.get(), field.data(), given, palette, own_palette, &problem),
            expected.size());
        EXPECT_EQ(problem, PictureProblem::none);
        ASSERT_EQ(written(stream.get()), expected);

        MiptexHeader header;
        ASSERT_EQ(tex_read_header(stream.get(), 0, size, &header), PictureProblem::none);
        EXPECT_EQ(std::string(header.name, 16), field);
        for (int level = 0; level < 4; ++level) {
            PicturePtr back(tex_read_level(stream.get(), 0, size, header, level, &problem));
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(pictest::pixels_of(*back), pictest::pixels_of(*levels[level]));
        }
        std::string back(PAL_SIZE, '\0');
        EXPECT_EQ(tex_read_wad3_palette(stream.get(), 0, size, header,
                                        reinterpret_cast<Palette *>(&back[0])),
                  own_palette ? PictureProblem::none : PictureProblem::palette_outside);
        if (own_palette) {
            EXPECT_EQ(back, colours);
        }
    }
}

TEST(TextureBuild, Wad3PictureRoundTrip)
{
    const std::string colours = pictest::test_palette();
    PicturePtr        picture = picture_of(3, 2, "\x01\x02\x03\x04\x05\x06");
    const std::string expected =
        le32(3) + le32(2) + "\x01\x02\x03\x04\x05\x06" + le16(256) + colours + std::string(2, '\0');
    // The 14 bytes of sides and pixels and a palette block of 772 make 786. A picture with a side
    // of 0 has no such size and gives 0.
    EXPECT_EQ(pic_wad3_sized_size(3, 2), expected.size());
    EXPECT_EQ(pic_wad3_sized_size(0, 2), 0u);

    StreamPtr stream(testkit::temp_stream());
    EXPECT_EQ(pic_write_wad3_sized(stream.get(), picture.get(), pictest::as_palette(colours)),
              expected.size());
    ASSERT_EQ(written(stream.get()), expected);
    std::string    back(PAL_SIZE, '\0');
    PictureProblem problem = PictureProblem::cannot_read;
    PicturePtr     read(pic_read_wad3_sized(stream.get(), 0, static_cast<uint32_t>(expected.size()),
                                            reinterpret_cast<Palette *>(&back[0]), &problem));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(pictest::pixels_of(*read), pictest::pixels_of(*picture));
    EXPECT_EQ(back, colours);

    EXPECT_EQ(pic_write_wad3_sized(stream.get(), picture.get(), nullptr), 0u);
}

// Each row is refused for the reason in expected, and the stream has to stay empty: the writer
// must finish its checks before its first byte goes out.
TEST(TextureBuild, RefusedSidesAndLevelsWriteNothing)
{
    const std::string colours = mip_palette();
    const Palette    *palette = pictest::as_palette(colours);
    // A width of 12 would leave 1 pixel across on level 3, so a rule of at least 8 per side would
    // let it pass; the writer wants multiples of 8. The picture in wrong is 8 x 8, while level 1
    // of a 16 x 8 texture has to be 8 x 4.
    PicturePtr        wide = picture_of(12, 8, std::string(96, '\0'));
    PicturePtr        tall = picture_of(16, 12, std::string(192, '\0'));
    PicturePtr        sound = picture_of(16, 8, std::string(128, '\0'));
    PicturePtr        wrong = picture_of(8, 8, std::string(64, '\0'));
    const std::string field(16, '\0');
    struct Case {
        const char    *what;
        // A null level below the first is left to the writer to make, which takes a palette; level
        // 0 has to be given.
        const Picture *levels[4];
        const Palette *palette;
        bool           own_palette;
        PictureProblem expected;
    };
    const Case cases[] = {
        {"width 12",
         {wide.get(), nullptr, nullptr, nullptr},
         palette,
         false,
         PictureProblem::not_multiple_of_8},
        {"height 12",
         {tall.get(), nullptr, nullptr, nullptr},
         palette,
         false,
         PictureProblem::not_multiple_of_8},
        {"level 1 of the wrong size",
         {sound.get(), wrong.get(), nullptr, nullptr},
         palette,
         false,
         PictureProblem::wrong_level_size},
        {"levels to make and no palette",
         {sound.get(), nullptr, nullptr, nullptr},
         nullptr,
         false,
         PictureProblem::cannot_write},
        {"its own palette and none given",
         {sound.get(), nullptr, nullptr, nullptr},
         nullptr,
         true,
         PictureProblem::cannot_write},
        {"no level 0",
         {nullptr, nullptr, nullptr, nullptr},
         palette,
         false,
         PictureProblem::cannot_write},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StreamPtr      stream(testkit::temp_stream());
        PictureProblem problem = PictureProblem::none;
        EXPECT_EQ(tex_write_miptex(stream.get(), field.data(), c.levels, c.palette, c.own_palette,
                                   &problem),
                  0u);
        EXPECT_EQ(problem, c.expected);
        EXPECT_EQ(written(stream.get()), "");
    }

    // Starts at 1, so the 0 expected after the refusal must have been stored by the call. Levels 0
    // and 1 of 65528 x 65528 already add up to 4293918784 + 1073479696, past what 32 bits hold.
    uint32_t size = 1;
    EXPECT_EQ(tex_miptex_size(65528, 65528, false, &size), PictureProblem::entry_too_large);
    EXPECT_EQ(size, 0u);
    // 56000 x 56000: 3136000000 + 784000000 + 196000000 + 49000000 + 40 bytes.
    EXPECT_EQ(tex_miptex_size(56000, 56000, true, &size), PictureProblem::none);
    EXPECT_EQ(size, 4165000040u + 772);
    EXPECT_EQ(tex_miptex_size(0, 8, false, &size), PictureProblem::zero_size);
    EXPECT_EQ(tex_miptex_size(65536, 8, false, &size), PictureProblem::too_large);
}

TEST(TextureMips, NearestColourOfEachBlock)
{
    const std::string colours = mip_palette();
    // Four 2 x 2 blocks, each worked out against mip_palette:
    //   white (7) x 4: mean white; 1 is as near and lower, so 1
    //   red 200 (6) x 2, black x 2: mean (100, 0, 0), which full-bright 240
    //     matches exactly, but no source pixel glows: the nearest ordinary
    //     colour is 5 (90, 0, 0)
    //   full-bright 240 x 4: 240 itself
    //   240 x 2, 5 x 2: mean (95, 0, 0), 5 and 240 both 5 away: the lower, 5
    const std::string above("\x07\x07\x06\x00"
                            "\x07\x07\x00\x06"
                            "\xf0\xf0\xf0\x05"
                            "\xf0\xf0\x05\xf0",
                            16);
    PicturePtr        picture = picture_of(4, 4, above);
    // Without a third argument the full-bright colours are kept apart: index 240 may stand for a
    // block of glowing pixels but not for a mean of ordinary ones.
    PicturePtr        level(tex_make_level(picture.get(), pictest::as_palette(colours)));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->width, 2);
    EXPECT_EQ(level->height, 2);
    EXPECT_EQ(pictest::pixels_of(*level), std::string("\x01\x05\xf0\x05", 4));
    // A palette without full-bright colours (WAD3's own) matches every block
    // against all 256: the second block's exact match, 240, is taken.
    PicturePtr plain(tex_make_level(picture.get(), pictest::as_palette(colours), false));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(pictest::pixels_of(*plain), std::string("\x01\xf0\xf0\x05", 4));

    // Odd sides drop the last row and column; a side of 1 has no level below.
    PicturePtr odd = picture_of(3, 3, "\x06\x06\x01\x06\x06\x01\x01\x01\x01");
    // The four pixels kept are all 6, so the result is 6 itself; white from the dropped row or
    // column would pull the mean away.
    PicturePtr odd_level(tex_make_level(odd.get(), pictest::as_palette(colours)));
    ASSERT_NE(odd_level, nullptr);
    EXPECT_EQ(pictest::pixels_of(*odd_level), "\x06");
    PicturePtr thin = picture_of(1, 4, "\x01\x01\x01\x01");
    EXPECT_EQ(tex_make_level(thin.get(), pictest::as_palette(colours)), nullptr);
}

TEST(TextureMips, BuilderMakesTheMissingLevels)
{
    // Left half red 200 (6), right half black: levels 1 and 2 keep the halves,
    // and level 3's one pixel is the mean of both, (100, 0, 0), which only
    // an ordinary colour may stand for: 5.
    std::string level0;
    for (int y = 0; y < 8; ++y)
        level0 += std::string(4, '\x06') + std::string(4, '\0');
    const std::string colours = mip_palette();
    PicturePtr        picture = picture_of(8, 8, level0);
    // Just level 0 is given, so the writer has to make three levels, each with half the sides of
    // the one before: 4 x 4, 2 x 2 and 1 x 1.
    const Picture    *levels[4] = {picture.get(), nullptr, nullptr, nullptr};
    const std::string field = name_field("half");

    StreamPtr      stream(testkit::temp_stream());
    PictureProblem problem = PictureProblem::cannot_read;
    const uint32_t size = tex_write_miptex(stream.get(), field.data(), levels,
                                           pictest::as_palette(colours), false, &problem);
    // The levels of 64, 16, 4 and 1 pixels follow the 40 header bytes: 40 + 64 = 104, 104 + 16 =
    // 120, 120 + 4 = 124, and the entry ends at 125.
    const uint32_t offsets[4] = {40, 104, 120, 124};
    std::string    expected = miptex_header(8, 8, offsets, field) + level0;
    // Each 2 x 2 block of level 0 lies wholly in one half, so its mean is a colour of the palette
    // and comes back as 6 or 0.
    for (int y = 0; y < 4; ++y)
        expected += std::string(2, '\x06') + std::string(2, '\0');
    expected += std::string("\x06\0\x06\0", 4) + "\x05";
    EXPECT_EQ(problem, PictureProblem::none);
    EXPECT_EQ(size, expected.size());
    EXPECT_EQ(written(stream.get()), expected);
}
