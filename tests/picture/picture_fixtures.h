// Pictures, palettes and streams for the picture tests.
#pragma once

#include "common/testkit.h"
#include "picture/picture.h"
#include "support/byteorder.h"
#include "support/mem.h"
#include "support/owned.h"
#include "tool/tool_fixtures.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#ifndef _WIN32
#    include <sys/resource.h>
#    include <unistd.h>
#endif

namespace pictest {

// A pixel value that differs between neighbours, rows and columns, so that a
// swapped row, a shifted column or a lost byte shows.
inline uint8_t pattern(uint32_t x, uint32_t y)
{
    return static_cast<uint8_t>(x * 7 + y * 31 + (x >> 8) + 1);
}

// A picture owned the way a reader would hand it out.
inline PicturePtr make_picture(uint16_t width, uint16_t height)
{
    PicturePtr picture(pic_new());
    picture->width = width;
    picture->height = height;
    const uint32_t count = static_cast<uint32_t>(width) * height;
    picture->pixels = static_cast<uint8_t *>(mem_alloc(count));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            picture->pixels[static_cast<size_t>(y) * width + x] = pattern(x, y);
    return picture;
}

inline std::string pixels_of(const Picture &picture)
{
    return std::string(reinterpret_cast<const char *>(picture.pixels),
                       static_cast<size_t>(picture.width) * picture.height);
}

// Red, green and blue all differ from each other and from the index, so a
// swapped channel or an off-by-one colour shows.
inline std::string test_palette()
{
    std::string palette(PAL_SIZE, '\0');
    for (uint32_t i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<char>(i);
        palette[3 * i + 1] = static_cast<char>(255 - i);
        palette[3 * i + 2] = static_cast<char>(i ^ 0x5A);
    }
    return palette;
}

inline const Palette *as_palette(const std::string &bytes)
{
    return reinterpret_cast<const Palette *>(bytes.data());
}

// The files the formats lay out for a picture and a palette, built
// independently of the writers. BMP: the builder the extraction tests compare
// converted entries with. PPM: "P6", the sides and 255 as text, then red,
// green and blue of each pixel, rows top-down.
inline std::string expected_bmp(const Picture &picture, const std::string &palette)
{
    return toolkit::bmp_bytes(picture.width, picture.height, pixels_of(picture), palette);
}

inline std::string expected_ppm(const Picture &picture, const std::string &palette)
{
    std::string ppm =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    for (const char pixel : pixels_of(picture))
        ppm += palette.substr(3 * static_cast<uint8_t>(pixel), 3);
    return ppm;
}

// A writer of image files and the file it must give.
struct ImageWriter {
    const char *format;
    uint32_t (*write)(std::FILE *stream, const Picture *picture, const Palette *palette);
    std::string (*expected)(const Picture &picture, const std::string &palette);
};
inline constexpr ImageWriter BMP = {"BMP", pic_write_bmp, expected_bmp};
inline constexpr ImageWriter PPM = {"PPM", pic_write_ppm, expected_ppm};

// Writes the picture to a new file at path and returns the writer's result,
// with the file's bytes in *bytes.
inline uint32_t write_image(const ImageWriter &writer, const std::string &path,
                            const Picture *picture, const Palette *palette, std::string *bytes)
{
    StreamPtr out(std::fopen(path.c_str(), "wb"));
    if (!out) {
        ADD_FAILURE() << "cannot create " << path;
        bytes->clear();
        return 0;
    }
    const uint32_t result = writer.write(out.get(), picture, palette);
    EXPECT_EQ(std::fclose(out.release()), 0);
    *bytes = testkit::read_file(path);
    return result;
}

// A picture entry ('B') of a real archive, found by reading its directory by
// hand rather than through the library.
struct CorpusPicture {
    std::string name; // the 16-byte field up to its first zero
    uint32_t    offset;
    uint32_t    size;
};

// The 'B' entries of an archive's bytes, in directory order. A header or
// directory that does not fit the bytes is a test failure and gives none.
inline std::vector<CorpusPicture> corpus_pictures(const std::string &wad)
{
    std::vector<CorpusPicture> found;
    if (wad.size() < 12) {
        ADD_FAILURE() << "no room for a header in " << wad.size() << " bytes";
        return found;
    }
    const auto    *bytes = reinterpret_cast<const uint8_t *>(wad.data());
    const uint32_t count = le32_get(bytes + 4);
    const uint32_t dir_at = le32_get(bytes + 8);
    if (uint64_t{dir_at} + uint64_t{count} * 32 > wad.size()) {
        ADD_FAILURE() << "the directory runs past the end";
        return found;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *entry = bytes + dir_at + 32 * i;
        if (entry[12] != 'B')
            continue;
        const char *name = reinterpret_cast<const char *>(entry + 16);
        found.push_back(
            {std::string(name, strnlen(name, 16)), le32_get(entry), le32_get(entry + 8)});
    }
    return found;
}

inline StreamPtr open_file(const std::string &path, const char *mode)
{
    StreamPtr stream(std::fopen(path.c_str(), mode));
    EXPECT_TRUE(stream) << path;
    return stream;
}

// Runs write on a new file at path in a child whose files may not grow past
// limit bytes (writes beyond fail with EFBIG instead of raising SIGXFSZ), as
// on a full disk. Unbuffered, every write the code issues reaches the file at
// once, so the failing write is the one that crosses the limit. Returns the
// result of write as text, or a note of what went wrong.
inline std::string write_with_limit(const std::string &path, long long limit, bool unbuffered,
                                    const std::function<uint32_t(std::FILE *)> &write)
{
#ifdef _WIN32 // no file size limit: the callers skip where !CAN_LIMIT_FILE_SIZE
    (void)path, (void)limit, (void)unbuffered, (void)write;
    return "no file size limit here";
#else
    const testkit::Outcome outcome = testkit::run_in_child([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        std::FILE *stream = std::fopen(path.c_str(), "wb");
        if (!stream)
            _exit(3);
        if (unbuffered)
            std::setvbuf(stream, nullptr, _IONBF, 0);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = static_cast<rlim_t>(limit);
        setrlimit(RLIMIT_FSIZE, &limited);
        const uint32_t result = write(stream);
        std::fclose(stream);
        // Only the soft limit was lowered, so it can be raised again for the
        // report on standard output.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::printf("%lu", static_cast<unsigned long>(result));
    });
    if (outcome.status != 0)
        return "child ended with status " + std::to_string(outcome.status) + ", signal " +
               std::to_string(outcome.signal);
    return outcome.out;
#endif
}

} // namespace pictest
