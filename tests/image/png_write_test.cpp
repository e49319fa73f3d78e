// The PNG writer: its files decoded by libspng, their chunks as the format
// lays them out, the tuned filters, and writes that fail.
#include "image_fixtures.h"
#include "picture/picture_fixtures.h"

#include "image/png_tuning.h"

#include <zlib.h>

using namespace imgtest;
using pictest::make_picture;

namespace {

std::string test_palette()
{
    return pictest::test_palette();
}

const uint8_t *palette_bytes(const std::string &palette)
{
    return bytes_of(palette);
}

// The picture written as a PNG, with the writer's result.
std::string png_of_picture(const Picture &picture, const std::string &palette, int transparent,
                           uint64_t *result)
{
    return written_by(
        [&](std::FILE *stream) {
            return pic_write_png(stream, &picture, palette_bytes(palette), transparent);
        },
        result);
}

} // namespace

// Signature, IHDR, PLTE, tRNS when asked, IDAT and IEND, and nothing else (no
// time or text chunk, so that the same picture gives the same bytes).
TEST(PngWrite, ChunksAsTheFormatLaysThemOut)
{
    struct Case {
        const char *what;
        int         transparent;
        std::string trns; // expected tRNS data; none when empty
    };
    const Case cases[] = {
        {"opaque", PNG_NO_TRANSPARENCY, ""},
        {"index 0 transparent: a one-entry table", 0, std::string(1, '\0')},
        {"index 3: 255 before it", 3, std::string("\xff\xff\xff\x00", 4)},
        {"index 255: the full table", 255, std::string(255, '\xff') + std::string(1, '\0')},
    };
    const std::string palette = test_palette();
    PicturePtr        picture = make_picture(5, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t                 result = 0;
        const std::string        png = png_of_picture(*picture, palette, c.transparent, &result);
        const std::vector<Chunk> chunks = chunks_of(png);
        EXPECT_EQ(result, png.size());
        ASSERT_GE(chunks.size(), 4u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        // 5 x 3, 8 bits, colour type 3, deflate, filter method 0, no interlacing.
        EXPECT_EQ(chunks[0].data, be32(5) + be32(3) + std::string("\x08\x03\x00\x00\x00", 5));
        EXPECT_EQ(chunks[1].type, "PLTE");
        EXPECT_EQ(chunks[1].data, palette);
        size_t next = 2;
        if (!c.trns.empty()) {
            EXPECT_EQ(chunks[next].type, "tRNS");
            EXPECT_EQ(chunks[next].data, c.trns);
            ++next;
        }
        std::string compressed;
        for (; next + 1 < chunks.size(); ++next) {
            EXPECT_EQ(chunks[next].type, "IDAT");
            compressed += chunks[next].data;
        }
        EXPECT_EQ(chunks.back().type, "IEND");
        EXPECT_EQ(chunks.back().data, "");

        // The image data: each row unfiltered (filter byte 0) and the pixels.
        std::string expected;
        for (uint32_t y = 0; y < 3; ++y)
            expected += '\0' + pictest::pixels_of(*picture).substr(5 * y, 5);
        std::string raw(expected.size() + 1, '\0');
        uLongf      size = static_cast<uLongf>(raw.size());
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(&raw[0]), &size, bytes_of(compressed),
                             static_cast<uLong>(compressed.size())),
                  Z_OK);
        raw.resize(size);
        EXPECT_EQ(raw, expected);
    }
}

// Decoded by libspng: the indices as written, the palette and the tRNS
// table, for small and odd sizes and a picture whose data spans many IDAT
// chunks.
TEST(PngWrite, IndexedDecodedBySpng)
{
    REQUIRE_SPNG();
#ifdef LUMPEX_HAVE_SPNG
    struct Case {
        const char *what;
        uint16_t    width, height;
        int         transparent;
    };
    const Case cases[] = {
        {"one pixel", 1, 1, PNG_NO_TRANSPARENCY},
        {"5 x 3, index 7 transparent", 5, 3, 7},
        {"300 x 17, index 255 transparent", 300, 17, 255},
        {"1024 x 600: many IDAT chunks", 1024, 600, 0},
    };
    const std::string palette = test_palette();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PicturePtr        picture = make_picture(c.width, c.height);
        uint64_t          result = 0;
        const std::string png = png_of_picture(*picture, palette, c.transparent, &result);
        ASSERT_EQ(result, png.size());
        const Decoded decoded = spng_decode(png, SPNG_FMT_PNG);
        ASSERT_EQ(decoded.error, 0) << spng_strerror(decoded.error);
        EXPECT_EQ(decoded.ihdr.width, c.width);
        EXPECT_EQ(decoded.ihdr.height, c.height);
        EXPECT_EQ(decoded.ihdr.color_type, SPNG_COLOR_TYPE_INDEXED);
        EXPECT_EQ(decoded.ihdr.bit_depth, 8);
        EXPECT_EQ(decoded.ihdr.interlace_method, 0);
        EXPECT_EQ(std::string(decoded.pixels.begin(), decoded.pixels.end()),
                  pictest::pixels_of(*picture));
        ASSERT_TRUE(decoded.has_plte);
        ASSERT_EQ(decoded.plte.n_entries, 256u);
        for (uint32_t i = 0; i < 256; ++i) {
            const spng_plte_entry &e = decoded.plte.entries[i];
            EXPECT_EQ(std::string({char(e.red), char(e.green), char(e.blue)}),
                      palette.substr(3 * i, 3))
                << "entry " << i;
        }
        EXPECT_EQ(decoded.has_trns, c.transparent != PNG_NO_TRANSPARENCY);
        if (decoded.has_trns) {
            // Entries past the table are opaque; the table stops at the index.
            ASSERT_EQ(decoded.trns.n_type3_entries, static_cast<uint32_t>(c.transparent) + 1);
            for (int i = 0; i <= c.transparent; ++i)
                EXPECT_EQ(decoded.trns.type3_alpha[i], i == c.transparent ? 0 : 255) << i;
        }
    }
#endif
}

// A compressor kept from one picture to the next gives every file the bytes
// a writer of its own gives it, also after a picture that failed part-way.
TEST(PngWrite, ReusedCompressorWritesTheSameFiles)
{
    const std::string palette = test_palette();
    PngCompressorPtr  compressor(png_compressor_new());
    const uint16_t    sides[][2] = {{64, 64}, {1, 1}, {1024, 600}, {5, 3}};
    for (int round = 0; round < 2; ++round) {
        for (const auto &side : sides) {
            SCOPED_TRACE(std::to_string(side[0]) + " x " + std::to_string(side[1]));
            PicturePtr        picture = make_picture(side[0], side[1]);
            uint64_t          alone = 0, reused = 0;
            const std::string expected = png_of_picture(*picture, palette, 255, &alone);
            const std::string png = written_by(
                [&](std::FILE *stream) {
                    return pic_write_png_with(compressor.get(), stream, picture.get(),
                                              palette_bytes(palette), 255);
                },
                &reused);
            EXPECT_EQ(reused, alone);
            EXPECT_EQ(png, expected);
        }
        // A write that fails leaves the compressor fit for the next picture.
        testkit::TempDir dir;
        testkit::write_file(dir / "read-only", "");
        PicturePtr picture = make_picture(300, 300);
        StreamPtr  read_only(std::fopen((dir / "read-only").c_str(), "rb"));
        ASSERT_NE(read_only, nullptr);
        EXPECT_EQ(pic_write_png_with(compressor.get(), read_only.get(), picture.get(),
                                     palette_bytes(palette), 255),
                  0u);
    }
}

// Rows given one at a time: a picture taller than any archive picture (the
// writer holds no more than a row), RGB rows, and every filter the tuned
// writer can apply, each decoded by libspng.
TEST(PngWrite, RowsDecodedBySpng)
{
    REQUIRE_SPNG();
#ifdef LUMPEX_HAVE_SPNG
    struct Case {
        const char *what;
        uint32_t    width, height;
        bool        truecolour;
        PngFilter   filter;
        bool        tuned;
    };
    const Case cases[] = {
        {"3 x 70000 indexed", 3, 70000, false, PNG_FILTER_NONE, false},
        {"RGB, 37 x 20", 37, 20, true, PNG_FILTER_NONE, false},
        {"indexed, sub", 37, 20, false, PNG_FILTER_SUB, true},
        {"indexed, up", 37, 20, false, PNG_FILTER_UP, true},
        {"indexed, average", 37, 20, false, PNG_FILTER_AVERAGE, true},
        {"indexed, paeth", 37, 20, false, PNG_FILTER_PAETH, true},
        {"indexed, adaptive", 37, 20, false, PNG_FILTER_ADAPTIVE, true},
        {"RGB, sub", 37, 20, true, PNG_FILTER_SUB, true},
        {"RGB, up", 37, 20, true, PNG_FILTER_UP, true},
        {"RGB, average", 37, 20, true, PNG_FILTER_AVERAGE, true},
        {"RGB, paeth", 37, 20, true, PNG_FILTER_PAETH, true},
        {"RGB, adaptive", 37, 20, true, PNG_FILTER_ADAPTIVE, true},
        {"RGB rows longer than a filtered piece, paeth", 6000, 4, true, PNG_FILTER_PAETH, true},
    };
    const std::string palette = test_palette();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t       row_bytes = c.width * (c.truecolour ? 3 : 1);
        std::vector<uint8_t> all(size_t{row_bytes} * c.height);
        for (size_t i = 0; i < all.size();
             ++i) // smooth runs and steps, so each filter is chosen somewhere
            all[i] =
                static_cast<uint8_t>(i % row_bytes < row_bytes / 2 ? (i / row_bytes) * 3 + i % 7
                                                                   : (i * 2654435761u) >> 13);
        uint64_t          result = 0;
        const std::string png = written_by(
            [&](std::FILE *stream) -> uint64_t {
                const PngTuning tuning = {c.filter, 6, Z_DEFAULT_STRATEGY};
                PngWriter      *writer =
                    c.tuned ? png_open_tuned(stream, c.width, c.height, c.truecolour,
                                                  palette_bytes(palette), PNG_NO_TRANSPARENCY, tuning)
                                 : png_open(stream, c.width, c.height, c.truecolour,
                                       c.truecolour ? nullptr : palette_bytes(palette),
                                            PNG_NO_TRANSPARENCY);
                EXPECT_TRUE(writer);
                for (uint32_t y = 0; y < c.height; ++y)
                    EXPECT_EQ(png_write_row(writer, all.data() + size_t{y} * row_bytes), 1);
                return png_close(writer);
            },
            &result);
        ASSERT_EQ(result, png.size());
        const Decoded decoded = spng_decode(png, SPNG_FMT_PNG);
        ASSERT_EQ(decoded.error, 0) << spng_strerror(decoded.error);
        EXPECT_EQ(decoded.ihdr.width, c.width);
        EXPECT_EQ(decoded.ihdr.height, c.height);
        EXPECT_EQ(decoded.ihdr.color_type,
                  c.truecolour ? SPNG_COLOR_TYPE_TRUECOLOR : SPNG_COLOR_TYPE_INDEXED);
        EXPECT_EQ(decoded.ihdr.bit_depth, 8);
        EXPECT_EQ(decoded.has_plte, !c.truecolour);
        EXPECT_FALSE(decoded.has_trns);
        EXPECT_TRUE(decoded.pixels == all);
    }
#endif
}

TEST(PngWrite, RefusesBadArguments)
{
    struct Case {
        const char *what;
        bool        stream;
        uint32_t    width, height;
        bool        truecolour, palette;
        int         transparent;
    };
    const Case cases[] = {
        {"no stream", false, 4, 4, false, true, PNG_NO_TRANSPARENCY},
        {"width 0", true, 0, 4, false, true, PNG_NO_TRANSPARENCY},
        {"height 0", true, 4, 0, true, false, PNG_NO_TRANSPARENCY},
        {"width 2^31", true, 0x80000000u, 1, false, true, PNG_NO_TRANSPARENCY},
        {"height 2^31", true, 1, 0x80000000u, true, false, PNG_NO_TRANSPARENCY},
        {"indexed without a palette", true, 4, 4, false, false, PNG_NO_TRANSPARENCY},
        {"transparent index 256", true, 4, 4, false, true, 256},
        {"transparent index -2", true, 4, 4, false, true, -2},
        {"transparency for RGB", true, 4, 4, true, false, 0},
    };
    const std::string palette = test_palette();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t          result = 1;
        const std::string bytes = written_by(
            [&](std::FILE *stream) -> uint64_t {
                PngWriter *writer =
                    png_open(c.stream ? stream : nullptr, c.width, c.height, c.truecolour,
                             c.palette ? palette_bytes(palette) : nullptr, c.transparent);
                EXPECT_EQ(writer, nullptr);
                return png_close(writer);
            },
            &result);
        EXPECT_EQ(result, 0u);
        EXPECT_EQ(bytes, "") << "nothing is written for a refused call";
    }
    // The largest side is allowed; only the header is written for it here.
    StreamPtr  stream(testkit::temp_stream());
    PngWriter *writer =
        png_open(stream.get(), 0x7FFFFFFF, 1, false, palette_bytes(palette), PNG_NO_TRANSPARENCY);
    EXPECT_NE(writer, nullptr);
    EXPECT_EQ(png_close(writer), 0u) << "no rows were given";
}

// Too few rows fail the close and write nothing more; a row past the height
// or a null row is refused and leaves the writer able to finish.
TEST(PngWrite, RowCountsAreKept)
{
    const std::string palette = test_palette();
    const uint8_t     row[4] = {1, 2, 3, 4};
    uint64_t          result = 1;
    const std::string cut = written_by(
        [&](std::FILE *stream) -> uint64_t {
            PngWriter *writer = png_open(stream, 4, 3, false, palette_bytes(palette), 0);
            EXPECT_EQ(png_write_row(writer, row), 1);
            EXPECT_EQ(png_write_row(writer, row), 1);
            return png_close(writer);
        },
        &result);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(cut.find("IEND"), std::string::npos);

    const std::string whole = written_by(
        [&](std::FILE *stream) -> uint64_t {
            PngWriter *writer = png_open(stream, 4, 2, false, palette_bytes(palette), 0);
            EXPECT_EQ(png_write_row(writer, nullptr), 0);
            EXPECT_EQ(png_write_row(writer, row), 1);
            EXPECT_EQ(png_write_row(writer, row), 1);
            EXPECT_EQ(png_write_row(writer, row), 0) << "a third row of two";
            EXPECT_EQ(png_write_row(nullptr, row), 0);
            return png_close(writer);
        },
        &result);
    EXPECT_EQ(result, whole.size());
    EXPECT_EQ(chunks_of(whole).back().type, "IEND");
    EXPECT_EQ(png_close(nullptr), 0u);
    StreamPtr stream(testkit::temp_stream());
    EXPECT_EQ(pic_write_png(stream.get(), nullptr, palette_bytes(palette), 0), 0u);
}

// A stream that takes no bytes fails at the header; a full disk fails at any
// point of the file, the last byte of IEND included.
TEST(PngWrite, FailingStreams)
{
    const std::string palette = test_palette();
    // Pixels without a pattern, so that deflate keeps the file large.
    PicturePtr picture = make_picture(256, 256);
    uint32_t   state = 1;
    for (size_t i = 0; i < size_t{256} * 256; ++i) {
        state = state * 1103515245u + 12345u;
        picture->pixels[i] = static_cast<uint8_t>(state >> 24);
    }
    testkit::TempDir dir;
    testkit::write_file(dir / "read-only", "");
    StreamPtr read_only(std::fopen((dir / "read-only").c_str(), "rb"));
    ASSERT_TRUE(read_only);
    EXPECT_EQ(png_open(read_only.get(), 4, 4, false, palette_bytes(palette), 0), nullptr);
    EXPECT_EQ(pic_write_png(read_only.get(), picture.get(), palette_bytes(palette), 0), 0u);

    if (!testkit::CAN_LIMIT_FILE_SIZE)
        GTEST_SKIP() << "no file size limit on this system";
    uint64_t          full = 0;
    const std::string png = png_of_picture(*picture, palette, 0, &full);
    ASSERT_GT(full, 40000u) << "large enough for several IDAT chunks";
    struct Case {
        const char *what;
        long long   limit;
        uint64_t    result;
    };
    const Case cases[] = {
        {"nothing fits", 0, 0},
        {"inside the palette", 100, 0},
        {"inside the image data", 20000, 0},
        {"all but the last byte", static_cast<long long>(full) - 1, 0},
        {"exactly the file", static_cast<long long>(full), full},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got =
            pictest::write_with_limit(dir / "limited.png", c.limit, true, [&](std::FILE *stream) {
                const uint64_t n = pic_write_png(stream, picture.get(), palette_bytes(palette), 0);
                return static_cast<uint32_t>(n);
            });
        EXPECT_EQ(got, std::to_string(c.result));
    }
}
