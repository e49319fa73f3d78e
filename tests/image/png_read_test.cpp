// The PNG reader: files of every colour type, bit depth and filter from
// libspng's encoder, files built chunk by chunk here, the project's own
// writer's files, and broken files each refused with its cause.
#include "image_fixtures.h"
#include "picture/picture_fixtures.h"

using namespace imgtest;

namespace {

// These are PNG's own colour type codes, built from bits: 1 for a palette, 2 for colour, 4 for an
// alpha channel. That is why 1 and 5 are absent, and why the refused-files test can use 1 as an
// invalid type.
enum : uint8_t { GREY = 0, RGB = 2, INDEXED = 3, GREY_ALPHA = 4, RGB_ALPHA = 6 };

// GREY and INDEXED fall through to 1, as does a code outside the enum. An indexed pixel counts as
// one sample because its colour lives in the palette.
uint32_t channels_of(uint8_t colour)
{
    return colour == RGB ? 3 : colour == GREY_ALPHA ? 2 : colour == RGB_ALPHA ? 4 : 1;
}

// A sample that differs between pixels, channels and rows, spread over the
// whole range of the depth.
uint32_t sample_at(uint32_t x, uint32_t y, uint32_t c, uint32_t depth)
{
    // The products wrap modulo 2^32, which is well defined for unsigned values, so a given
    // position yields the same sample on each run and platform. For x = 1, y = 0, c = 0 at depth
    // 8, mixed is 2654435761; shifted right by 7 and masked with 255 it gives 243. Depth must stay
    // below 32 for the mask's shift to be valid.
    const uint32_t mixed = (x * 2654435761u) ^ (y * 40503u + c * 977u) ^ (x * y);
    return (mixed >> 7) & ((1u << depth) - 1);
}

// Samples laid out as rows of a PNG: packed from the high bit below 8 bits,
// big-endian at 16.
std::vector<uint8_t> pack_rows(const std::vector<uint32_t> &samples, uint32_t width,
                               uint32_t height, uint32_t channels, uint32_t depth)
{
    // Rows start on a whole byte, so the bit count is rounded up: 13 one-channel samples at 4 bits
    // are 52 bits and take 7 bytes. The padding bits stay 0.
    const uint32_t       row_bytes = (width * channels * depth + 7) / 8;
    // The buffer has to start zeroed because samples below 8 bits are merged into it with OR.
    std::vector<uint8_t> rows(size_t{row_bytes} * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t *row = rows.data() + size_t{y} * row_bytes;
        for (uint32_t i = 0; i < width * channels; ++i) {
            const uint32_t v = samples[size_t{y} * width * channels + i];
            if (depth == 16) {
                row[2 * i] = static_cast<uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<uint8_t>(v);
            } else if (depth == 8) {
                row[i] = static_cast<uint8_t>(v);
            } else {
                const uint32_t bit = i * depth;
                // At depth 2, sample 1 starts at bit 2 and is shifted left by 8 - 2 - 2 = 4,
                // landing just below sample 0 in the high bits. Depths 1, 2 and 4 divide 8, so a
                // sample never straddles two bytes. A value wider than its depth would spill into
                // its neighbour.
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - depth - bit % 8));
            }
        }
    }
    return rows;
}

// A sample as the reader hands it out: scaled to 8 bits below, the high byte
// of 16.
uint8_t eight_bits(uint32_t value, uint32_t depth)
{
    if (depth == 16)
        return static_cast<uint8_t>(value >> 8);
    // For depths 1, 2, 4 and 8 the division is exact, since 255 is a multiple of 1, 3, 15 and 255.
    // A 2-bit sample of 2 becomes 2 * 255 / 3 = 170, and the highest sample always becomes 255.
    return static_cast<uint8_t>(value * 255 / ((1u << depth) - 1));
}

// The source picture that both sides of a comparison start from: pack_rows turns its samples into
// PNG rows for the encoder, and expected_pixels turns the same samples into what the reader should
// return. Samples are unpacked, one per element, row by row with a pixel's channels side by side.
struct Picture16 {
    uint32_t              width, height;
    uint8_t               depth, colour;
    std::vector<uint32_t> samples;
    uint32_t              entries = 0; // palette entries of an indexed picture
};

Picture16 make_samples(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour)
{
    Picture16      p{width, height, depth, colour, {}};
    const uint32_t channels = channels_of(colour);
    // At 8 bits the palette stops at 200 entries, so a palette shorter than the depth could
    // address is covered too. At lower depths it is full: 2, 4 or 16 entries. Other colour types
    // keep entries at 0.
    if (colour == INDEXED)
        p.entries = depth == 8 ? 200 : 1u << depth;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < channels; ++c) {
                const uint32_t v = sample_at(x, y, c, depth);
                // The remainder keeps indices inside the palette, which the reader insists on. It
                // changes values just at depth 8, where a sample of 243 becomes index 43 of 200.
                p.samples.push_back(colour == INDEXED ? v % p.entries : v);
            }
    return p;
}

// What the reader should give for the samples: indices, or RGBA with the
// tRNS colour key (when given) made transparent.
std::vector<uint8_t> expected_pixels(const Picture16 &p, const uint32_t *key)
{
    std::vector<uint8_t> out;
    const uint32_t       channels = channels_of(p.colour);
    // The result has one byte per pixel for an indexed picture and four for the other types, so
    // callers compare its size with the image's dimensions before comparing bytes.
    for (size_t i = 0; i < size_t{p.width} * p.height; ++i) {
        const uint32_t *s = &p.samples[i * channels];
        if (p.colour == INDEXED) {
            // Indices pass through unscaled, and the key is ignored: transparency of an indexed
            // picture sits in its alpha table, which the tests check separately.
            out.push_back(static_cast<uint8_t>(s[0]));
            continue;
        }
        const bool grey = p.colour == GREY || p.colour == GREY_ALPHA;
        out.push_back(eight_bits(s[0], p.depth));
        // Grey is repeated into all three colour bytes. The condition also keeps a one-channel
        // picture from reading s[1] and s[2], which belong to later pixels or lie past the end of
        // the samples.
        out.push_back(eight_bits(grey ? s[0] : s[1], p.depth));
        out.push_back(eight_bits(grey ? s[0] : s[2], p.depth));
        // Alpha is the last channel, s[1] for grey with alpha and s[3] for RGB with alpha. The key
        // is matched against samples at their full depth, before eight_bits drops anything: at 16
        // bits, 0x1234 and 0x1235 both come out as 0x12, yet a key of 0x1234 makes just the first
        // transparent.
        if (p.colour == GREY_ALPHA || p.colour == RGB_ALPHA)
            out.push_back(eight_bits(s[channels - 1], p.depth));
        else if (key && s[0] == key[0] && (grey || (s[1] == key[1] && s[2] == key[2])))
            out.push_back(0);
        else
            out.push_back(255);
    }
    return out;
}

// The raw image data of a non-interlaced picture: each row behind filter
// byte 0.
std::string raw_rows(const std::vector<uint8_t> &rows, uint32_t height)
{
    std::string  raw;
    // The row length is recovered from the total, so rows must hold a whole number of equal rows
    // and height must not be 0.
    const size_t row_bytes = rows.size() / height;
    for (uint32_t y = 0; y < height; ++y)
        raw += '\0' + std::string(rows.begin() + y * row_bytes, rows.begin() + (y + 1) * row_bytes);
    return raw;
}

std::string palette_data(uint32_t entries)
{
    // Three bytes per entry, taken from the front of the shared test palette. With 0 entries the
    // result is empty, which lets callers use it for pictures without a palette.
    return pictest::test_palette().substr(0, 3 * entries);
}

// A small indexed picture built here: 4 x 3, 8 bits, a palette of 16, an
// ancillary chunk before and after the image data.
std::string good_png(std::vector<Chunk> *chunks_out = nullptr)
{
    // The decoded stream is 15 bytes: three rows of one filter byte and four indices, running from
    // 0 to 11 and so inside the palette of 16.
    std::string raw;
    for (int y = 0; y < 3; ++y) {
        raw += '\0';
        for (int x = 0; x < 4; ++x)
            raw += static_cast<char>((x + 4 * y) % 16);
    }
    // Tests address these chunks by position, 0 for IHDR to 5 for IEND, and compute byte offsets
    // from their sizes, so changing the order or a length here means changing those too. The tEXt
    // string is given its length of 17 because it contains a zero byte.
    const std::vector<Chunk> chunks = {{"IHDR", ihdr_data(4, 3, 8, INDEXED)},
                                       {"PLTE", palette_data(16)},
                                       {"tEXt", std::string("Comment\0made here", 17)},
                                       {"IDAT", zlib_of(raw)},
                                       {"prVt", "after the data"},
                                       {"IEND", ""}};
    // Hands out the chunks themselves as well, so a test can swap, drop or add some and assemble a
    // new file.
    if (chunks_out)
        *chunks_out = chunks;
    return png_of(chunks);
}

// A refusal is checked in full: the return value, the cause, the chunk it is blamed on, and that
// the caller's image is left without pixels or width. An empty chunk_type means the problem
// belongs to no chunk.
void expect_read_fails(const std::string &bytes, ImageCause cause, const char *chunk_type)
{
    OwnedImage   image;
    ImageProblem problem{};
    EXPECT_EQ(read_image(bytes, &image, &problem), 0);
    EXPECT_EQ(problem.cause, cause) << image_problem_text(problem);
    EXPECT_STREQ(problem.chunk, chunk_type);
    EXPECT_EQ(image.image.pixels, nullptr);
    EXPECT_EQ(image.image.width, 0u);
}

} // namespace

// Every colour type at every bit depth it allows, plain and interlaced, with
// and without tRNS where the type takes it, encoded by libspng and read back
// sample for sample.
TEST(PngRead, EveryTypeAndDepthFromSpng)
{
    REQUIRE_SPNG();
#ifdef LUMPEX_HAVE_SPNG
    // Types that allow fewer than five depths leave the rest of the array zero-initialised, and
    // the loop below skips those zeros.
    struct Format {
        uint8_t colour;
        uint8_t depths[5];
    };
    const Format formats[] = {{GREY, {1, 2, 4, 8, 16}},
                              {RGB, {8, 16}},
                              {INDEXED, {1, 2, 4, 8}},
                              {GREY_ALPHA, {8, 16}},
                              {RGB_ALPHA, {8, 16}}};
    struct Size {
        uint32_t width, height;
    };
    // 13 x 7 fills some Adam7 passes partly; 1 x 1 leaves six of them empty;
    // 3 x 9 has rows of a few bits.
    const Size    sizes[] = {{13, 7}, {1, 1}, {3, 9}};
    // Alphas for the first five palette entries at most. A shorter palette takes just the front: 2
    // of them at 1 bit, 4 at 2 bits. They mix fully transparent, partly transparent and opaque
    // values.
    const uint8_t alphas[5] = {0, 128, 255, 10, 200};
    for (const Format &f : formats)
        for (const uint8_t depth : f.depths) {
            if (depth == 0)
                continue;
            for (const Size &size : sizes)
                for (const uint8_t interlace : {0, 1})
                    for (const bool with_trns : {false, true}) {
                        // PNG forbids tRNS for the types that carry an alpha channel of their own.
                        if (with_trns && (f.colour == GREY_ALPHA || f.colour == RGB_ALPHA))
                            continue;
                        SCOPED_TRACE(testing::Message()
                                     << "colour type " << int(f.colour) << ", " << int(depth)
                                     << " bits, " << size.width << " x " << size.height
                                     << (interlace ? ", interlaced" : "")
                                     << (with_trns ? ", tRNS" : ""));
                        const Picture16 p = make_samples(size.width, size.height, depth, f.colour);
                        spng_ihdr       ihdr{p.width, p.height, depth, f.colour, 0, 0, interlace};
                        spng_plte       plte{};
                        spng_trns       trns{};
                        uint32_t        key[3] = {};
                        const std::string colours = palette_data(p.entries);
                        plte.n_entries = p.entries;
                        for (uint32_t i = 0; i < p.entries; ++i)
                            plte.entries[i] = {uint8_t(colours[3 * i]), uint8_t(colours[3 * i + 1]),
                                               uint8_t(colours[3 * i + 2]), 255};
                        if (with_trns) {
                            // The first pixel's colour is the key, so it occurs.
                            for (uint32_t c = 0; c < channels_of(f.colour) && c < 3; ++c)
                                key[c] = p.samples[c];
                            // Grey and RGB pictures read different members of spng_trns, so both
                            // are filled from the same key. For a grey picture key[1] and key[2]
                            // stay 0. The key is kept at the picture's own depth, not scaled to 8
                            // bits.
                            trns.gray = static_cast<uint16_t>(key[0]);
                            trns.red = static_cast<uint16_t>(key[0]);
                            trns.green = static_cast<uint16_t>(key[1]);
                            trns.blue = static_cast<uint16_t>(key[2]);
                            trns.n_type3_entries = p.entries < 5 ? p.entries : 5;
                            std::memcpy(trns.type3_alpha, alphas, trns.n_type3_entries);
                        }
                        const std::string png = spng_encode(
                            ihdr,
                            pack_rows(p.samples, p.width, p.height, channels_of(f.colour), depth),
                            f.colour == INDEXED ? &plte : nullptr, with_trns ? &trns : nullptr);
                        ASSERT_FALSE(png.empty());
                        // Offset 28 is the last byte of IHDR: 8 bytes of signature, 4 of length, 4
                        // of type, then 12 bytes of data before the interlace method. Without this
                        // check an encoder that ignored the setting would let the interlaced cases
                        // pass as plain ones.
                        ASSERT_EQ(uint8_t(png[28]), interlace) << "the encoder's IHDR";

                        OwnedImage   image;
                        ImageProblem problem{};
                        ASSERT_EQ(read_image(png, &image, &problem), 1)
                            << image_problem_text(problem);
                        const Image &got = image.image;
                        EXPECT_EQ(got.width, p.width);
                        EXPECT_EQ(got.height, p.height);
                        EXPECT_EQ(got.indexed, f.colour == INDEXED);
                        // The key changes pixels just for grey and RGB. An indexed picture's tRNS
                        // shows up in got.alpha instead, checked further down.
                        const bool                 keyed = with_trns && f.colour != INDEXED;
                        const std::vector<uint8_t> expected =
                            expected_pixels(p, keyed ? key : nullptr);
                        const size_t count = size_t{got.width} * got.height * (got.indexed ? 1 : 4);
                        // This has to come before std::equal, which takes its length from expected
                        // and would read beyond got.pixels if the image were smaller.
                        ASSERT_EQ(count, expected.size());
                        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.pixels));
                        bool any_alpha = false;
                        if (got.indexed) {
                            EXPECT_EQ(got.palette_size, p.entries);
                            EXPECT_EQ(std::string(reinterpret_cast<const char *>(got.palette),
                                                  3 * p.entries),
                                      colours);
                            // All 256 alphas are looked at, including those past the tRNS data and
                            // past the palette itself, which must read as opaque 255.
                            for (uint32_t i = 0; i < 256; ++i) {
                                const uint8_t a =
                                    with_trns && i < trns.n_type3_entries ? alphas[i] : 255;
                                EXPECT_EQ(got.alpha[i], a) << "entry " << i;
                            }
                            // For an indexed picture has_alpha depends on the pixels, not on the
                            // table: a transparent entry that no pixel uses must not set it.
                            for (const uint8_t index : expected)
                                any_alpha |= got.alpha[index] != 255;
                        } else {
                            EXPECT_EQ(got.palette_size, 0);
                            // Byte 3 of each RGBA group is its alpha. The values are those already
                            // reduced to 8 bits, so a 16-bit alpha of 0xFF14 becomes 255 and
                            // counts as opaque.
                            for (size_t i = 3; i < expected.size(); i += 4)
                                any_alpha |= expected[i] != 255;
                        }
                        EXPECT_EQ(got.has_alpha, any_alpha);
                    }
        }
#endif
}

// Each of the five filters, forced in libspng's encoder, over samples of one
// and of two bytes (the filters look one pixel to the left).
TEST(PngRead, EveryFilterFromSpng)
{
    REQUIRE_SPNG();
#ifdef LUMPEX_HAVE_SPNG
    const int filters[] = {SPNG_FILTER_CHOICE_NONE, SPNG_FILTER_CHOICE_SUB, SPNG_FILTER_CHOICE_UP,
                           SPNG_FILTER_CHOICE_AVG, SPNG_FILTER_CHOICE_PAETH};
    struct Format {
        uint8_t colour, depth;
    };
    // PNG filters work on bytes and look back by one whole pixel, so the formats are picked for
    // different distances: 3 bytes for RGB at 8 bits, 4 for grey with alpha at 16, 8 for RGB with
    // alpha at 16, and 1 for grey at 8.
    const Format formats[] = {{RGB, 8}, {GREY_ALPHA, 16}, {RGB_ALPHA, 16}, {GREY, 8}};
    for (const int filter : filters)
        for (const Format &f : formats) {
            SCOPED_TRACE(testing::Message() << "filter choice " << filter << ", colour type "
                                            << int(f.colour) << ", " << int(f.depth) << " bits");
            // Several rows are needed because the Up, Average and Paeth filters also use the row
            // above, which counts as zeros for the first row.
            const Picture16   p = make_samples(21, 11, f.depth, f.colour);
            spng_ihdr         ihdr{p.width, p.height, f.depth, f.colour, 0, 0, 0};
            const std::string png = spng_encode(
                ihdr, pack_rows(p.samples, p.width, p.height, channels_of(f.colour), f.depth),
                nullptr, nullptr, filter);
            OwnedImage   image;
            ImageProblem problem{};
            ASSERT_EQ(read_image(png, &image, &problem), 1) << image_problem_text(problem);
            const std::vector<uint8_t> expected = expected_pixels(p, nullptr);
            ASSERT_EQ(size_t{image.image.width} * image.image.height * 4, expected.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.image.pixels));
        }
#endif
}

// The image data split over many chunks, some of them empty, with ancillary
// chunks of any name before and after it, reads as one stream.
TEST(PngRead, ImageDataOverManyChunks)
{
    const Picture16   p = make_samples(40, 30, 8, RGB);
    const std::string zipped =
        zlib_of(raw_rows(pack_rows(p.samples, p.width, p.height, 3, 8), p.height));
    std::vector<Chunk> chunks = {{"IHDR", ihdr_data(40, 30, 8, RGB)},
                                 {"gAMA", be32(45455)},
                                 {"PLTE", palette_data(7)}, // a hint for display only
                                 {"abCD", "unknown, ancillary"}};
    // Piece sizes vary from 1 to 13 bytes: at runs 0, 1, 3, 7, 15, 18 and so on. The first piece
    // holds a single byte, so even the two-byte zlib header is split between chunks. The last
    // piece may ask for more than is left, and substr cuts it to fit.
    for (size_t at = 0, piece = 0; at < zipped.size(); at += piece) {
        piece = 1 + at % 13;
        chunks.push_back({"IDAT", zipped.substr(at, piece)});
        // This is true at offset 0 already, so an empty chunk turns up right after the first byte
        // of the stream.
        if (at % 5 == 0)
            chunks.push_back({"IDAT", ""});
    }
    chunks.push_back({"tIME", std::string(7, '\1')});
    chunks.push_back({"IEND", ""});
    OwnedImage   image;
    ImageProblem problem{};
    ASSERT_EQ(read_image(png_of(chunks), &image, &problem), 1) << image_problem_text(problem);
    const std::vector<uint8_t> expected = expected_pixels(p, nullptr);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.image.pixels));
    EXPECT_FALSE(image.image.indexed);
    EXPECT_EQ(image.image.palette_size, 0) << "an RGB image's palette is not its own";
    EXPECT_FALSE(image.image.has_alpha);

    // Reading starts where the stream stands and stops at IEND.
    StreamPtr         stream(testkit::temp_stream());
    const std::string around = "junk" + good_png() + "trailing bytes";
    std::fwrite(around.data(), 1, around.size(), stream.get());
    // Skips the four bytes of "junk". The call is needed in any case, because C requires a
    // reposition between writing to a stream and reading from it.
    std::fseek(stream.get(), 4, SEEK_SET);
    Image again{};
    ASSERT_EQ(image_read(stream.get(), &again, &problem), 1) << image_problem_text(problem);
    EXPECT_EQ(again.width, 4u);
    // The second call is part of the test: the first must leave the Image in a state that can be
    // freed again.
    image_free(&again);
    image_free(&again);
    EXPECT_EQ(again.pixels, nullptr) << "freed twice without harm";
}

// The project's own writer, read back: indices, palette and the transparent
// entry; RGB rows as opaque RGBA.
TEST(PngRead, OwnWriterReadBack)
{
    const std::string palette = pictest::test_palette();
    PicturePtr        picture = pictest::make_picture(70, 33);
    uint64_t          result = 0;
    const std::string png = written_by(
        [&](std::FILE *stream) {
            // Entry 9 is named as the transparent one, which should come back as alpha 0 for that
            // entry and 255 for the others.
            return pic_write_png(stream, picture.get(), bytes_of(palette), 9);
        },
        &result);
    OwnedImage   image;
    ImageProblem problem{};
    ASSERT_EQ(read_image(png, &image, &problem), 1) << image_problem_text(problem);
    EXPECT_TRUE(image.image.indexed);
    EXPECT_EQ(image.image.palette_size, 256);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.image.palette), 768), palette);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(image.image.alpha[i], i == 9 ? 0 : 255) << i;
    const std::string pixels = pictest::pixels_of(*picture);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image.image.pixels), pixels.size()),
              pixels);
    // The flag must be set just when some pixel really uses index 9, so the expectation is taken
    // from the pixels rather than fixed.
    EXPECT_EQ(image.image.has_alpha, pixels.find('\x09') != std::string::npos);

    const uint8_t     rgb[2 * 3] = {1, 2, 3, 250, 251, 252};
    const std::string rgb_png = written_by(
        [&](std::FILE *stream) {
            PngWriter *writer = png_open(stream, 2, 1, true, nullptr, PNG_NO_TRANSPARENCY);
            png_write_row(writer, rgb);
            return png_close(writer);
        },
        &result);
    OwnedImage rgb_image;
    ASSERT_EQ(read_image(rgb_png, &rgb_image, &problem), 1) << image_problem_text(problem);
    EXPECT_FALSE(rgb_image.image.indexed);
    // Two RGB triples come back as eight bytes, with 0xff added after each triple.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rgb_image.image.pixels), 8),
              std::string("\x01\x02\x03\xff\xfa\xfb\xfc\xff", 8));
}

// Most cases start from good_png, whose image data decodes to 15 bytes, and alter one thing. Files
// put together again by png_of have matching CRCs, so the reader gets past that check to the cause
// under test; flipped, long_idat and huge_chunk edit finished bytes instead and leave the CRC as
// it was.
TEST(PngRead, BrokenFilesRefusedWithTheirCause)
{
    std::vector<Chunk> good;
    good_png(&good);
    // The good file's chunks with one of them replaced (or none when at is
    // past the end), or with chunks put in before one.
    auto with = [&](size_t at, const Chunk &replacement) {
        std::vector<Chunk> chunks = good;
        // at() throws for an index that is not there, so the position must be 0 to 5.
        chunks.at(at) = replacement;
        return png_of(chunks);
    };
    auto inserted = [&](size_t before, const Chunk &extra) {
        std::vector<Chunk> chunks = good;
        // The extra chunk lands in front of the given position: 1 puts it between IHDR and PLTE, 4
        // right behind the image data.
        chunks.insert(chunks.begin() + static_cast<long>(before), extra);
        return png_of(chunks);
    };
    // Compresses its argument properly, so that a case built with it fails over the decoded bytes
    // and not over the zlib stream.
    auto              idat_of = [](const std::string &raw) { return Chunk{"IDAT", zlib_of(raw)}; };
    const std::string row = std::string(1, '\0') + "\x01\x02\x03\x04";
    const std::string file = good_png();
    // Offsets in the good file: IHDR's CRC ends at 33; IDAT's type follows
    // the PLTE (12 + 48) and tEXt (12 + 17) chunks.
    const size_t idat_at = 33 + 60 + 29;
    // Flips a single bit. Offset 30 lies in IHDR's CRC at 29 to 32, offset 45 in PLTE's data,
    // which starts at 41, and 33 + 60 + 10 = 103 in tEXt's data, which starts at 101.
    auto         flipped = [&](size_t at) {
        std::string bytes = file;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
        return bytes;
    };
    std::string long_idat = file;
    // The four bytes at idat_at, 122, are IDAT's length. Behind its data the file holds just 42
    // bytes: 4 of CRC, 26 of prVt and 12 of IEND. A length raised by 100 therefore reaches past
    // the end.
    be32_put(reinterpret_cast<uint8_t *>(&long_idat[idat_at]),
             be32_get(bytes_of(long_idat) + idat_at) + 100);
    std::string huge_chunk = file;
    // Offset 33 is where PLTE's length starts. PNG allows lengths up to 2^31 - 1, so this is the
    // smallest one that is invalid.
    be32_put(reinterpret_cast<uint8_t *>(&huge_chunk[33]), 0x80000000u);

    struct Case {
        const char *what;
        std::string bytes;
        ImageCause  cause;
        const char *chunk;
    };
    // In the index 16 case, six zeros cover row 0 and row 1's filter byte, making 0x10 the first
    // pixel of row 1. The byte 0x1b holds the 2-bit indices 0, 1, 2, 3, and 3 is one past a
    // palette of three. Dropping the last 4 bytes of the zlib stream removes its checksum but no
    // pixel, and still counts as short. Missing data is reported at IEND, since another IDAT could
    // have supplied it, while surplus data is reported at the IDAT that brings it.
    const Case cases[] = {
        {"empty", "", IMAGE_UNKNOWN_FORMAT, ""},
        {"a GIF", "GIF89a", IMAGE_UNKNOWN_FORMAT, ""},
        {"signature with CR LF turned into LF", std::string("\x89PNG\n\x1a\n", 7) + file.substr(8),
         PNG_BAD_SIGNATURE, ""},
        {"a flipped byte in IHDR's CRC", flipped(30), PNG_BAD_CRC, "IHDR"},
        {"a flipped byte in PLTE's data", flipped(45), PNG_BAD_CRC, "PLTE"},
        {"a flipped byte in an ancillary chunk", flipped(33 + 60 + 10), PNG_BAD_CRC, "tEXt"},
        {"a flipped byte in IEND's CRC", flipped(file.size() - 1), PNG_BAD_CRC, "IEND"},
        {"IDAT runs past the end", long_idat, IMAGE_TRUNCATED, "IDAT"},
        {"a length of 2^31", huge_chunk, PNG_BAD_CHUNK, "PLTE"},
        {"a type with a digit", with(2, {"tEX1", "x"}), PNG_BAD_CHUNK, "tEX?"},
        {"PLTE first", png_of({good[1], good[0], good[3], good[5]}), PNG_NO_IHDR, "PLTE"},
        {"a second IHDR", inserted(1, good[0]), PNG_NO_IHDR, "IHDR"},
        {"IHDR of 12 bytes", with(0, {"IHDR", ihdr_data(4, 3, 8, INDEXED).substr(0, 12)}),
         PNG_BAD_IHDR, "IHDR"},
        {"width 0", with(0, {"IHDR", ihdr_data(0, 3, 8, INDEXED)}), PNG_BAD_IHDR, "IHDR"},
        {"height 0", with(0, {"IHDR", ihdr_data(4, 0, 8, INDEXED)}), PNG_BAD_IHDR, "IHDR"},
        {"width 2^31", with(0, {"IHDR", ihdr_data(0x80000000u, 3, 8, INDEXED)}), PNG_BAD_IHDR,
         "IHDR"},
        {"depth 3", with(0, {"IHDR", ihdr_data(4, 3, 3, INDEXED)}), PNG_BAD_IHDR, "IHDR"},
        {"indexed at 16 bits", with(0, {"IHDR", ihdr_data(4, 3, 16, INDEXED)}), PNG_BAD_IHDR,
         "IHDR"},
        {"RGB at 4 bits", with(0, {"IHDR", ihdr_data(4, 3, 4, RGB)}), PNG_BAD_IHDR, "IHDR"},
        {"colour type 1", with(0, {"IHDR", ihdr_data(4, 3, 8, 1)}), PNG_BAD_IHDR, "IHDR"},
        {"compression method 1",
         with(0, {"IHDR", be32(4) + be32(3) + std::string("\x08\x03\x01\x00\x00", 5)}),
         PNG_BAD_IHDR, "IHDR"},
        {"filter method 1",
         with(0, {"IHDR", be32(4) + be32(3) + std::string("\x08\x03\x00\x01\x00", 5)}),
         PNG_BAD_IHDR, "IHDR"},
        {"interlace method 2", with(0, {"IHDR", ihdr_data(4, 3, 8, INDEXED, 2)}), PNG_BAD_IHDR,
         "IHDR"},
        {"65536 wide", with(0, {"IHDR", ihdr_data(65536, 1, 8, INDEXED)}), IMAGE_TOO_LARGE, "IHDR"},
        {"65536 tall", with(0, {"IHDR", ihdr_data(1, 65536, 8, INDEXED)}), IMAGE_TOO_LARGE, "IHDR"},
        {"2^26 + 8192 pixels in a few bytes",
         with(0, {"IHDR", ihdr_data(8193, 8192, 8, RGB_ALPHA)}), IMAGE_TOO_LARGE, "IHDR"},
        {"no palette", png_of({good[0], good[3], good[5]}), PNG_NO_PLTE, "IDAT"},
        {"palette of 0 entries", with(1, {"PLTE", ""}), PNG_BAD_PLTE, "PLTE"},
        {"palette not a multiple of 3", with(1, {"PLTE", "abcd"}), PNG_BAD_PLTE, "PLTE"},
        {"palette of 257 entries", with(1, {"PLTE", std::string(771, 'p')}), PNG_BAD_PLTE, "PLTE"},
        {"a second palette", inserted(2, good[1]), PNG_BAD_PLTE, "PLTE"},
        {"a palette after the image data", inserted(4, good[1]), PNG_BAD_PLTE, "PLTE"},
        {"a palette in a grey image",
         png_of({{"IHDR", ihdr_data(4, 3, 8, GREY)}, good[1], good[3], good[5]}), PNG_BAD_PLTE,
         "PLTE"},
        {"tRNS before the palette", inserted(1, {"tRNS", "\x10"}), PNG_BAD_TRNS, "tRNS"},
        {"tRNS longer than the palette", inserted(2, {"tRNS", std::string(17, 'a')}), PNG_BAD_TRNS,
         "tRNS"},
        {"tRNS after the image data", inserted(4, {"tRNS", "a"}), PNG_BAD_TRNS, "tRNS"},
        {"grey tRNS of 6 bytes",
         png_of({{"IHDR", ihdr_data(4, 1, 8, GREY)},
                 {"tRNS", std::string(6, '\0')},
                 idat_of(row),
                 good[5]}),
         PNG_BAD_TRNS, "tRNS"},
        {"RGB tRNS of 2 bytes",
         png_of({{"IHDR", ihdr_data(1, 1, 8, RGB)},
                 {"tRNS", std::string(2, '\0')},
                 idat_of(std::string(4, '\0')),
                 good[5]}),
         PNG_BAD_TRNS, "tRNS"},
        {"tRNS with an alpha channel",
         png_of({{"IHDR", ihdr_data(1, 1, 8, RGB_ALPHA)},
                 {"tRNS", std::string(6, '\0')},
                 idat_of(std::string(5, '\0')),
                 good[5]}),
         PNG_BAD_TRNS, "tRNS"},
        {"an unknown critical chunk", inserted(3, {"HUGE", "must be understood"}),
         PNG_UNKNOWN_CRITICAL, "HUGE"},
        {"image data split by another chunk",
         png_of({good[0],
                 good[1],
                 {"IDAT", good[3].data.substr(0, 5)},
                 good[2],
                 {"IDAT", good[3].data.substr(5)},
                 good[5]}),
         PNG_SPLIT_IDAT, "IDAT"},
        {"IEND before any image data", png_of({good[0], good[1], good[5]}), PNG_NO_IDAT, "IEND"},
        {"IEND with data", with(5, {"IEND", "x"}), PNG_BAD_CHUNK, "IEND"},
        {"index 16 with a palette of 16",
         with(3, idat_of(std::string(6, '\0') + "\x10\x01\x02\x03" + std::string(5, '\0'))),
         IMAGE_INDEX_PAST_PALETTE, "IDAT"},
        {"index 3 with 3 entries at 2 bits",
         png_of({{"IHDR", ihdr_data(4, 1, 2, INDEXED)},
                 {"PLTE", palette_data(3)},
                 idat_of(std::string(1, '\0') + "\x1b"),
                 good[5]}),
         IMAGE_INDEX_PAST_PALETTE, "IDAT"},
        {"filter type 5", with(3, idat_of(std::string(5, '\0') + "\x05" + std::string(9, '\0'))),
         PNG_BAD_FILTER, "IDAT"},
        {"not a zlib stream", with(3, {"IDAT", "this is not deflate data"}), PNG_BAD_ZLIB, "IDAT"},
        {"a row too few", with(3, idat_of(std::string(10, '\0'))), PNG_DATA_SHORT, "IEND"},
        {"the zlib stream cut short",
         with(3, {"IDAT", good[3].data.substr(0, good[3].data.size() - 4)}), PNG_DATA_SHORT,
         "IEND"},
        {"a row too many", with(3, idat_of(std::string(20, '\0'))), PNG_DATA_LONG, "IDAT"},
        {"a byte after the zlib stream", with(3, {"IDAT", good[3].data + "!"}), PNG_DATA_LONG,
         "IDAT"},
        {"a second zlib stream in another chunk",
         png_of({good[0], good[1], good[3], good[3], good[5]}), PNG_DATA_LONG, "IDAT"},
        {"no IEND", file.substr(0, file.size() - 12), PNG_NO_IEND, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_read_fails(c.bytes, c.cause, c.chunk);
    }
}

// Cut at every length, the file is refused: inside a chunk as cut short, at
// a chunk's end as a PNG without IEND.
TEST(PngRead, CutAtEveryLength)
{
    std::vector<Chunk>  chunks;
    const std::string   file = good_png(&chunks);
    std::vector<size_t> ends;
    size_t              at = 8;
    // A chunk takes 12 bytes besides its data: length, type and CRC. The ends run 33, 93, 122 and
    // on to the file's size. Offset 8, behind the signature, is not among them, so a bare
    // signature is expected to be refused as cut short.
    for (const Chunk &c : chunks)
        ends.push_back(at += 12 + c.data.size());
    ASSERT_EQ(ends.back(), file.size());
    for (size_t length = 0; length < file.size(); ++length) {
        SCOPED_TRACE(testing::Message() << "cut to " << length << " bytes");
        const bool   at_end = std::find(ends.begin(), ends.end(), length) != ends.end();
        OwnedImage   image;
        ImageProblem problem{};
        EXPECT_EQ(read_image(file.substr(0, length), &image, &problem), 0);
        // Below 2 bytes there is too little to recognise a format. From 2 bytes on the file is
        // taken for a PNG, even with its signature incomplete.
        const ImageCause expected = length < 2 ? IMAGE_UNKNOWN_FORMAT
                                    : at_end   ? PNG_NO_IEND
                                               : IMAGE_TRUNCATED;
        EXPECT_EQ(problem.cause, expected) << image_problem_text(problem);
    }
}

// The largest picture the limits allow is read; one row more is refused
// before its pixels are allocated.
TEST(PngRead, SizeLimits)
{
    // The width is the largest allowed, as the refused-files test turns down 65536. One more row
    // makes 65535 * 1025 = 67173375 pixels, above 2^26 = 67108864.
    const uint32_t    width = 65535, height = 1024; // 2^26 - 1024 pixels
    // At 1 bit a row is 65542 / 8 = 8192 bytes plus its filter byte, which keeps the raw data near
    // 8 MiB for a picture of almost 2^26 pixels. The zero bits are all index 0.
    const std::string row = std::string(1, '\0') + std::string((width + 7) / 8, '\0');
    std::string       raw;
    for (uint32_t y = 0; y < height; ++y)
        raw += row;
    const std::string png = png_of({{"IHDR", ihdr_data(width, height, 1, INDEXED)},
                                    {"PLTE", palette_data(2)},
                                    {"IDAT", zlib_of(raw)},
                                    {"IEND", ""}});
    OwnedImage        image;
    ImageProblem      problem{};
    ASSERT_EQ(read_image(png, &image, &problem), 1) << image_problem_text(problem);
    EXPECT_EQ(image.image.width, width);
    EXPECT_EQ(image.image.height, height);

    std::string taller = png;
    // The height is the second field of IHDR, at 8 + 4 + 4 + 4 = 20. The CRC at 29 covers the
    // chunk's type and data, 17 bytes from offset 12, and has to be computed again, or the file
    // would be refused for its CRC before its size is considered.
    be32_put(reinterpret_cast<uint8_t *>(&taller[20]), height + 1);
    be32_put(reinterpret_cast<uint8_t *>(&taller[29]),
             static_cast<uint32_t>(crc32(0L, bytes_of(taller) + 12, 17)));
    expect_read_fails(taller, IMAGE_TOO_LARGE, "IHDR");
}

TEST(PngRead, ProblemTexts)
{
    ImageProblem problem{};
    problem.cause = PNG_BAD_CRC;
    EXPECT_STREQ(image_problem_text(problem), "a PNG chunk's CRC does not match");
    // Walks the enum by value, so a newly added cause without a text of its own is caught here as
    // long as it sits between IMAGE_OK and IMAGE_STOPPED.
    for (int cause = IMAGE_OK; cause <= IMAGE_STOPPED; ++cause) {
        problem.cause = static_cast<ImageCause>(cause);
        EXPECT_STRNE(image_problem_text(problem), "an unknown problem") << cause;
    }
}

namespace {

// Keeps the rows it is given, and stops where told.
struct KeptRows : ImageRowSink {
    uint32_t             width = 0, stop_at = UINT32_MAX;
    bool                 begun = false;
    std::vector<uint8_t> rows;
    int                  begin(const Image &image) override
    {
        begun = true;
        // Kept because row() receives a bare pointer and needs the width to know how many bytes to
        // copy.
        width = image.width;
        // With stop_at at 0 the reader is turned away here, before a first row is delivered.
        return stop_at != 0;
    }
    int row(uint32_t y, const uint8_t *rgba) override
    {
        // Row y must arrive when exactly y rows are stored, so a skipped, repeated or misplaced
        // row fails at once. At width 5, row 2 expects 40 bytes.
        EXPECT_EQ(rows.size(), size_t{y} * width * 4);
        rows.insert(rows.end(), rgba, rgba + size_t{width} * 4);
        // With stop_at at 2, row 0 gives 1 < 2 and goes on, row 1 gives 2 < 2 and stops. The row
        // that triggers the stop has already been stored.
        return y + 1 < stop_at;
    }
};

int read_rows(const std::string &bytes, OwnedImage *out, KeptRows *sink, ImageProblem *problem)
{
    StreamPtr stream(testkit::temp_stream());
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream.get()), bytes.size());
    // The reader starts at the stream's current position, so the stream must go back to its
    // beginning after the write.
    std::rewind(stream.get());
    return image_read_rows(stream.get(), &out->image, sink, problem);
}

} // namespace

// A truecolour picture's rows reach the sink in order, the same as the whole
// picture; an indexed one comes back whole; the sink can stop.
TEST(PngRead, RowsHandedOverAsDecoded)
{
    const uint32_t        width = 5, height = 4;
    std::vector<uint32_t> samples;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                samples.push_back(sample_at(x, y, c, 16));
    const std::vector<uint8_t> packed = pack_rows(samples, width, height, 3, 16);
    {
        const std::string ihdr = ihdr_data(width, height, 16, RGB);
        const std::string raw = raw_rows(packed, height);
        const std::string png = png_of({{"IHDR", ihdr}, {"IDAT", zlib_of(raw)}, {"IEND", ""}});
        OwnedImage        whole, rows;
        ImageProblem      problem{};
        ASSERT_EQ(read_image(png, &whole, &problem), 1);
        KeptRows sink;
        ASSERT_EQ(read_rows(png, &rows, &sink, &problem), 1);
        // The size is filled in but no pixels are kept, since the rows went to the sink instead.
        EXPECT_EQ(rows.image.pixels, nullptr);
        EXPECT_EQ(rows.image.width, width);
        EXPECT_EQ(rows.image.height, height);
        // Checked before memcmp, which would otherwise compare a wrong number of bytes; here it is
        // 5 * 4 * 4 = 80.
        ASSERT_EQ(sink.rows.size(), size_t{width} * height * 4);
        EXPECT_EQ(std::memcmp(sink.rows.data(), whole.image.pixels, sink.rows.size()), 0);
        // 0 stops in begin() and 2 stops in row(), after 5 * 2 * 4 = 40 bytes. Either way the read
        // counts as failed with IMAGE_STOPPED, and the caller's image holds no pixels.
        for (const uint32_t stop : {0u, 2u}) {
            OwnedImage stopped;
            KeptRows   stopping;
            stopping.stop_at = stop;
            EXPECT_EQ(read_rows(png, &stopped, &stopping, &problem), 0);
            EXPECT_EQ(problem.cause, IMAGE_STOPPED);
            EXPECT_EQ(stopping.rows.size(), size_t{width} * stop * 4);
            EXPECT_EQ(stopped.image.pixels, nullptr);
        }
    }
    OwnedImage   indexed;
    KeptRows     sink;
    ImageProblem problem{};
    ASSERT_EQ(read_rows(good_png(), &indexed, &sink, &problem), 1);
    // For an indexed picture the sink is not even begun, so a caller must look at the returned
    // image to learn which way the pixels came.
    EXPECT_FALSE(sink.begun);
    EXPECT_TRUE(indexed.image.indexed);
    ASSERT_NE(indexed.image.pixels, nullptr);
}
