// Streams, owners, PNG files built chunk by chunk, and libspng as the
// independent decoder and encoder, for the image tests.
#pragma once

#include "common/testkit.h"
#include "image/image.h"
#include "support/byteorder.h"
#include "support/owned.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef LUMPEX_HAVE_SPNG
#    include <spng.h>
#    define REQUIRE_SPNG() (void)0
#else
#    define REQUIRE_SPNG() GTEST_SKIP() << "libspng not available in this build"
#endif

#include <ostream>

// Causes print as their number and text in a failed expectation.
inline std::ostream &operator<<(std::ostream &out, ImageCause cause)
{
    ImageProblem problem{};
    problem.cause = cause;
    return out << static_cast<int>(cause) << " (" << image_problem_text(problem) << ")";
}

namespace imgtest {

// An image that releases its pixels when it goes.
struct OwnedImage {
    Image image{};
    OwnedImage() = default;
    OwnedImage(const OwnedImage &) = delete;
    OwnedImage &operator=(const OwnedImage &) = delete;
    ~OwnedImage() { image_free(&image); }
};

// The bytes in a fresh stream, read from its start.
inline int read_image(const std::string &bytes, OwnedImage *out, ImageProblem *problem)
{
    StreamPtr stream(testkit::temp_stream());
    EXPECT_TRUE(stream);
    if (!bytes.empty()) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream.get()), bytes.size());
    }
    std::rewind(stream.get());
    return image_read(stream.get(), &out->image, problem);
}

// What write put into a fresh stream, with its result.
inline std::string written_by(const std::function<uint64_t(std::FILE *)> &write, uint64_t *result)
{
    StreamPtr stream(testkit::temp_stream());
    EXPECT_TRUE(stream);
    *result = write(stream.get());
    std::fflush(stream.get());
    std::rewind(stream.get());
    std::string bytes;
    char        piece[4096];
    size_t      got;
    while ((got = std::fread(piece, 1, sizeof piece, stream.get())) > 0)
        bytes.append(piece, got);
    return bytes;
}

inline std::string be32(uint32_t value)
{
    uint8_t bytes[4];
    be32_put(bytes, value);
    return std::string(reinterpret_cast<const char *>(bytes), 4);
}

inline const uint8_t *bytes_of(const std::string &text)
{
    return reinterpret_cast<const uint8_t *>(text.data());
}

const std::string PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// A chunk as the format lays it out: length, type, data, and the CRC-32 of
// type and data.
inline std::string chunk(const std::string &type, const std::string &data)
{
    const std::string body = type + data;
    const uLong       crc = crc32(0L, bytes_of(body), static_cast<uInt>(body.size()));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

inline std::string ihdr_data(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour,
                             uint8_t interlace = 0)
{
    return be32(width) + be32(height) +
           std::string{char(depth), char(colour), 0, 0, char(interlace)};
}

// The zlib stream of the bytes, from zlib itself.
inline std::string zlib_of(const std::string &raw)
{
    uLongf             size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<Bytef> out(size);
    EXPECT_EQ(compress2(out.data(), &size, bytes_of(raw), static_cast<uLong>(raw.size()), 9), Z_OK);
    return std::string(reinterpret_cast<const char *>(out.data()), size);
}

// A PNG of the signature and the chunks, each given as type and data.
struct Chunk {
    std::string type, data;
};
inline std::string png_of(const std::vector<Chunk> &chunks)
{
    std::string file = PNG_SIGNATURE;
    for (const Chunk &c : chunks)
        file += chunk(c.type, c.data);
    return file;
}

// The chunks of a PNG file, for tests that look at what a writer wrote. A
// malformed file is a test failure and ends the list.
inline std::vector<Chunk> chunks_of(const std::string &png)
{
    std::vector<Chunk> found;
    if (png.compare(0, 8, PNG_SIGNATURE) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return found;
    }
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = be32_get(bytes_of(png) + at);
        if (at + 12 + length > png.size()) {
            ADD_FAILURE() << "a chunk runs past the end at " << at;
            return found;
        }
        const std::string body = png.substr(at + 4, 4 + length);
        const uLong       crc = crc32(0L, bytes_of(body), static_cast<uInt>(body.size()));
        EXPECT_EQ(be32_get(bytes_of(png) + at + 8 + length), static_cast<uint32_t>(crc))
            << "CRC of " << body.substr(0, 4);
        found.push_back({body.substr(0, 4), body.substr(4)});
        at += 12 + length;
    }
    EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
    return found;
}

#ifdef LUMPEX_HAVE_SPNG

struct SpngFreer {
    void operator()(spng_ctx *context) const { spng_ctx_free(context); }
};
using SpngPtr = std::unique_ptr<spng_ctx, SpngFreer>;

struct Decoded {
    int                  error = -1; // 0 on success, else libspng's code
    spng_ihdr            ihdr{};
    std::vector<uint8_t> pixels;
    bool                 has_plte = false, has_trns = false;
    spng_plte            plte{};
    spng_trns            trns{};
};

// The whole file decoded by libspng in the given format (SPNG_FMT_PNG keeps
// the samples as stored: indices for an indexed image).
inline Decoded spng_decode(const std::string &png, int format)
{
    Decoded result;
    SpngPtr context(spng_ctx_new(0));
    int     error = spng_set_png_buffer(context.get(), png.data(), png.size());
    if (!error)
        error = spng_get_ihdr(context.get(), &result.ihdr);
    size_t size = 0;
    if (!error)
        error = spng_decoded_image_size(context.get(), format, &size);
    if (!error) {
        result.pixels.resize(size);
        error = spng_decode_image(context.get(), result.pixels.data(), size, format, 0);
    }
    if (!error) {
        result.has_plte = spng_get_plte(context.get(), &result.plte) == 0;
        result.has_trns = spng_get_trns(context.get(), &result.trns) == 0;
    }
    result.error = error;
    return result;
}

// A PNG encoded by libspng from samples laid out as in the file (rows packed
// from the high bit, 16-bit samples big-endian). filter is one of
// SPNG_FILTER_CHOICE_*, or 0 for the encoder's own choice.
inline std::string spng_encode(const spng_ihdr &ihdr, const std::vector<uint8_t> &samples,
                               const spng_plte *plte, const spng_trns *trns, int filter = 0)
{
    SpngPtr   context(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_ihdr header = ihdr;
    int       error = spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (!error && filter)
        error = spng_set_option(context.get(), SPNG_FILTER_CHOICE, filter);
    if (!error)
        error = spng_set_ihdr(context.get(), &header);
    spng_plte palette = plte ? *plte : spng_plte{};
    if (!error && plte)
        error = spng_set_plte(context.get(), &palette);
    spng_trns transparency = trns ? *trns : spng_trns{};
    if (!error && trns)
        error = spng_set_trns(context.get(), &transparency);
    if (!error)
        error = spng_encode_image(context.get(), samples.data(), samples.size(), SPNG_FMT_RAW,
                                  SPNG_ENCODE_FINALIZE);
    EXPECT_EQ(error, 0) << spng_strerror(error);
    if (error)
        return std::string();
    size_t      length = 0;
    void       *buffer = spng_get_png_buffer(context.get(), &length, &error);
    std::string png(static_cast<const char *>(buffer), length);
    std::free(buffer);
    return png;
}

#endif // LUMPEX_HAVE_SPNG

} // namespace imgtest
