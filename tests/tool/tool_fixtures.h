// What every test of the built tool shares: the names it uses most, and the
// expected bytes, written from the file formats rather than taken from the
// tool (BMP files, index text, directories, messages). A test file includes
// this alone and says `using namespace toolkit;`.
#pragma once

#include "common/testkit.h"
#include "support/byteorder.h"
#include "support/version.h"
#include "wad2/wad2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace toolkit {

using testkit::le32;
using testkit::Lump;
using testkit::TempDir;

using Args = std::vector<std::string>;  // a command line after the program name
using Files = std::vector<std::string>; // every file of a tree, as run_tool lists them

// Every "\n" as the CR LF that the index file stores.
inline std::string crlf(const std::string &text)
{
    std::string stored;
    for (char c : text) {
        if (c == '\n')
            stored += '\r';
        stored += c;
    }
    return stored;
}

// A palette whose red, green and blue differ from each other and from the
// index, so a swapped channel shows in a colour table.
inline std::string palette_bytes(uint8_t salt = 0)
{
    std::string palette(768, '\0');
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<char>(i ^ salt);
        palette[3 * i + 1] = static_cast<char>((255 - i) ^ salt);
        palette[3 * i + 2] = static_cast<char>((i * 7 + 3) ^ salt);
    }
    return palette;
}

// Pixels that differ between neighbours, rows and columns.
inline std::string pixel_bytes(uint32_t width, uint32_t height, uint8_t salt = 0)
{
    std::string pixels(width * height, '\0');
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels[y * width + x] = static_cast<char>(x * 3 + y * 29 + salt);
    return pixels;
}

// A picture lump with its own size header.
inline std::string sized_lump(uint32_t width, uint32_t height, const std::string &pixels)
{
    return testkit::le32(width) + testkit::le32(height) + pixels;
}

// An 8-bit BMP: 14-byte file header, 40-byte information header, 256 colour
// table entries of blue, green, red, 0, then the rows bottom-up, each padded
// with zeros to a multiple of 4 bytes.
inline std::string bmp_bytes(uint32_t width, uint32_t height, const std::string &pixels,
                             const std::string &palette)
{
    using testkit::le16;
    using testkit::le32;
    const uint32_t stride = (width + 3) / 4 * 4;
    const uint32_t image = stride * height;
    std::string    bmp = "BM" + le32(1078 + image) + le16(0) + le16(0) + le32(1078);
    bmp += le32(40) + le32(width) + le32(height) + le16(1) + le16(8) + le32(0) + le32(image) +
           le32(1181) + le32(1181) + le32(256) + le32(0);
    for (int i = 0; i < 256; ++i) {
        bmp += palette[3 * i + 2];
        bmp += palette[3 * i + 1];
        bmp += palette[3 * i];
        bmp += '\0';
    }
    for (uint32_t row = height; row-- > 0;)
        bmp += pixels.substr(row * width, width) + std::string(stride - width, '\0');
    return bmp;
}

// The directory of an archive image, read with a parser of the test's own.
inline std::vector<Wad2Entry> parse_directory(const std::string &bytes, uint32_t base = 0)
{
    const uint8_t         *at = reinterpret_cast<const uint8_t *>(bytes.data()) + base;
    const uint32_t         count = le32_get(at + 4);
    const uint32_t         offset = le32_get(at + 8);
    std::vector<Wad2Entry> directory(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *raw = at + offset + 32 * i;
        Wad2Entry     &e = directory[i];
        e.offset = le32_get(raw);
        e.disk_size = le32_get(raw + 4);
        e.size = le32_get(raw + 8);
        e.type = static_cast<char>(raw[12]);
        e.compression = raw[13];
        std::memcpy(e.pad, raw + 14, 2);
        std::memcpy(e.name, raw + 16, 16);
    }
    return directory;
}

// The name field up to its first zero, at most 16 bytes.
inline std::string name_of(const Wad2Entry &entry)
{
    return std::string(entry.name, strnlen(entry.name, 16));
}

// The progress lines, with the path as the tool prints it.
inline std::string saving(long size, const std::string &path)
{
    std::string number = std::to_string(size);
    if (number.size() < 6)
        number.insert(0, 6 - number.size(), ' ');
    return "Saving " + number + " bytes to " + path + "\n";
}

inline std::string saving(long size, const std::string &directory, const std::string &file_part)
{
    return saving(size, testkit::shown_path(directory, file_part));
}

inline std::string creating(const std::string &directory)
{
    return "Creating index file " + testkit::shown_path(directory, "Index.txt") + "\n";
}

// The line that ends a run that extracted everything.
inline std::string summary(unsigned long bytes, unsigned files)
{
    return "Saved " + std::to_string(bytes) + " bytes in " + std::to_string(files) + " files.\n";
}

// A fatal message as it ends a run.
inline std::string framed(const std::string &message)
{
    return "\nProgram Error: *** " + message + " ***\n";
}

inline std::string help_text()
{
    return "LUMPEX " HOX_VERSION " by Ombrelt\n\n"
           "Usage: lumpex [-h] [-v] [-c] [-d <directory>] file.wad [entryname...]\n"
           "       -h  -- display this help screen\n"
           "       -v  -- view the contents of the wad file without extracting any data\n"
           "       -c  -- convert bitmaps to BMP files when extracting\n"
           "       -d  -- use the specified directory for extraction\n"
           "By default, lumpex will extract all entries from the wad file in a directory\n"
           "which has the same name as the wad file but the extension '.dir'.  If some\n"
           "names are given after the file name, only these entries will be extracted.\n";
}

// The built tool run in dir, and every file found there afterwards.
struct ToolRun {
    testkit::Outcome         outcome;
    std::vector<std::string> files;
};

inline ToolRun run_tool(const testkit::TempDir &dir, const std::vector<std::string> &args,
                        testkit::RunOptions options = testkit::RunOptions())
{
    options.cwd = dir.path();
    ToolRun run;
    run.outcome = testkit::run_program(testkit::lumpex_binary(), args, options);
    run.files = testkit::list_files(dir.path());
    return run;
}

// Standard output, standard error and status exactly; nothing killed the tool.
inline void expect_run(const ToolRun &run, int status, const std::string &out,
                       const std::string &err = "")
{
    EXPECT_EQ(run.outcome.signal, 0);
    EXPECT_EQ(run.outcome.status, status);
    EXPECT_EQ(run.outcome.out, testkit::console_text(out));
    EXPECT_EQ(run.outcome.err, testkit::console_text(err));
}

} // namespace toolkit
