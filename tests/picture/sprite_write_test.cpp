// The sprite writer and Sprite.txt: sprites of every version and kind of
// frame read and written back to the same bytes (through the description's
// text too), the trailing bytes kept, pictures out of order refused before
// a byte is written, and descriptions the reader refuses with their line.
#include "common/sprite_fixtures.h"
#include "common/testkit.h"
#include "picture/sprite.h"
#include "picture/sprite_text.h"
#include "picture/sprite_write.h"
#include "support/owned.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using spritekit::build_sprite;
using spritekit::group;
using spritekit::single;
using spritekit::Sprite;

StreamPtr stream_of(const std::string &bytes)
{
    StreamPtr stream(testkit::temp_stream());
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream.get()), bytes.size());
    EXPECT_EQ(std::fflush(stream.get()), 0);
    return stream;
}

std::string contents(std::FILE *stream)
{
    std::string bytes;
    std::rewind(stream);
    char   buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        bytes.append(buffer, got);
    return bytes;
}

// The sprite read, then written again from what was read (the pixels read
// back from the same file), optionally through Sprite.txt's text.
std::string rewritten(const std::string &bytes, bool through_text)
{
    StreamPtr                input = stream_of(bytes);
    SpriteHeader             header{};
    std::vector<SpriteFrame> frames;
    uint64_t                 end = 0;
    EXPECT_EQ(sprite_read_directory(input.get(), 0, bytes.size(), &header, &frames, &end),
              SpriteProblem::none);
    const std::string trailing = bytes.substr(static_cast<size_t>(end));
    if (through_text) {
        std::vector<std::string> files;
        for (const SpriteFrame &frame : frames)
            files.push_back("frame " + std::to_string(frame.index) + ".raw");
        const std::string text = sprite_description_text(
            header, frames, files, reinterpret_cast<const uint8_t *>(trailing.data()),
            trailing.size());
        SpriteDescription read;
        size_t            line = 0;
        std::string       why;
        EXPECT_TRUE(sprite_description_parse(text, &read, &line, &why)) << line << ": " << why;
        EXPECT_EQ(read.files, files);
        std::memcpy(read.header.palette, header.palette, sizeof header.palette);
        for (size_t i = 0; i < frames.size() && i < read.pictures.size(); ++i) {
            read.pictures[i].offset = frames[i].offset;
            read.pictures[i].size = frames[i].size;
        }
        header = read.header;
        frames = read.pictures;
        EXPECT_EQ(std::string(read.trailing.begin(), read.trailing.end()), trailing);
    }
    StreamPtr output(testkit::temp_stream());
    uint64_t  written = 0;
    EXPECT_EQ(sprite_write(
                  output.get(), header, frames,
                  [&](size_t index, std::vector<uint8_t> *pixels) {
                      const SpriteFrame &frame = frames[index];
                      pixels->assign(bytes.begin() + static_cast<long>(frame.offset),
                                     bytes.begin() + static_cast<long>(frame.offset + frame.size));
                      return true;
                  },
                  reinterpret_cast<const uint8_t *>(trailing.data()), trailing.size(), &written),
              SpriteWriteProblem::none);
    const std::string out = contents(output.get());
    EXPECT_EQ(written, out.size());
    return out;
}

TEST(SpriteWrite, EverySpriteReadIsWrittenBackToTheSameBytes)
{
    Sprite quake = spritekit::quake_sprite();
    Sprite odd = quake; // fields as stored, however odd
    odd.type = 77;
    odd.sync = 9;
    odd.radius = std::numeric_limits<float>::quiet_NaN();
    odd.beam_length = -1.5f;
    odd.max_width = 1000;
    odd.frames[1].intervals = {0.5f, 0.25f};
    Sprite half_life;
    half_life.version = 2;
    half_life.format = 2;
    half_life.colours = 5; // a short palette is part of the file
    half_life.frames = {group({0.1f}, {{-4, 4, 8, 8, "", 7}}), single({0, 0, 1, 1, "", 2})};
    Sprite rgba;
    rgba.version = 32;
    rgba.frames = {
        single({-1, 1, 2, 2, "", 5}),
        group({0.1f, 0.2f, 0.3f}, {{0, 0, 1, 1, "", 1}, {0, 0, 1, 2, "", 2}, {0, 0, 2, 1, "", 3}})};
    Sprite empty_picture = quake;
    empty_picture.frames.push_back(single({0, 0, 0, 0, "", 0}));
    const struct {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"Quake: a single picture and a group", build_sprite(quake)},
        {"fields the engines do not know, kept", build_sprite(odd)},
        {"Half-Life: a short palette, a group of one", build_sprite(half_life)},
        {"32-bit: four bytes a pixel", build_sprite(rgba)},
        {"a picture of no pixels", build_sprite(empty_picture)},
        {"bytes after the last frame", build_sprite(quake) + std::string("\0\x01junk\xff", 7)},
        {"many trailing bytes, several lines of them", build_sprite(rgba) + std::string(100, 'z')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rewritten(c.bytes, false), c.bytes);
        EXPECT_EQ(rewritten(c.bytes, true), c.bytes);
    }
}

TEST(SpriteWrite, PicturesOutOfOrderAndWrongPixelsAreRefused)
{
    const SpriteFrame single_0{0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0};
    const SpriteFrame group_1a{1, 1, 0, 2, 0, 0, 1, 1, 0.1f, 0, 0};
    const SpriteFrame group_1b{2, 1, 1, 2, 0, 0, 1, 1, 0.2f, 0, 0};
    SpriteFrame       zero = group_1a, endless = group_1b, nan = group_1b, group_1a_late = group_1a;
    zero.interval = 0;
    endless.interval = std::numeric_limits<float>::infinity();
    nan.interval = std::numeric_limits<float>::quiet_NaN();
    group_1a_late.interval = 0.3f; // later than group_1b, which follows it
    SpriteHeader header{};
    header.version = 1;
    header.frame_count = 2;
    const struct {
        const char              *what;
        uint32_t                 version, frame_count, colours;
        std::vector<SpriteFrame> pictures;
        SpriteWriteProblem       expected;
        size_t                   at;
    } cases[] = {
        {"sound", 1, 2, 0, {single_0, group_1a, group_1b}, SpriteWriteProblem::none, 2},
        {"version 3",
         3,
         2,
         0,
         {single_0, group_1a, group_1b},
         SpriteWriteProblem::unknown_version,
         0},
        {"257 colours",
         2,
         2,
         257,
         {single_0, group_1a, group_1b},
         SpriteWriteProblem::too_many_colours,
         0},
        {"no frames, as read", 1, 0, 0, {}, SpriteWriteProblem::none, 0},
        {"a count and no pictures", 1, 1, 0, {}, SpriteWriteProblem::wrong_frame_count, 0},
        {"count too high",
         1,
         3,
         0,
         {single_0, group_1a, group_1b},
         SpriteWriteProblem::wrong_frame_count,
         2},
        {"a group cut short", 1, 2, 0, {single_0, group_1a}, SpriteWriteProblem::bad_group, 1},
        {"a group's places swapped",
         1,
         2,
         0,
         {single_0, group_1b, group_1a},
         SpriteWriteProblem::bad_group,
         1},
        {"a frame number skipped", 1, 2, 0, {group_1a, group_1b}, SpriteWriteProblem::bad_group, 0},
        {"an interval of 0",
         1,
         2,
         0,
         {single_0, zero, group_1b},
         SpriteWriteProblem::bad_interval,
         1},
        {"an infinite interval",
         1,
         2,
         0,
         {single_0, group_1a, endless},
         SpriteWriteProblem::bad_interval,
         2},
        {"a NaN interval", 1, 2, 0, {single_0, group_1a, nan}, SpriteWriteProblem::bad_interval, 2},
        {"an interval no later than the one before, as the engines load it",
         1,
         2,
         0,
         {single_0, group_1a_late, group_1b},
         SpriteWriteProblem::none,
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        header.version = c.version;
        header.frame_count = c.frame_count;
        header.colours = c.colours;
        size_t at = 99;
        EXPECT_EQ(sprite_write_check(header, c.pictures, &at), c.expected);
        EXPECT_EQ(at, c.at);
        if (c.expected != SpriteWriteProblem::none) {
            StreamPtr output(testkit::temp_stream());
            EXPECT_EQ(sprite_write(
                          output.get(), header, c.pictures,
                          [](size_t, std::vector<uint8_t> *) { return true; }, nullptr, 0),
                      c.expected);
            EXPECT_EQ(contents(output.get()), "") << "nothing is written before the check";
        }
    }
    header.version = 1;
    header.frame_count = 2;
    header.colours = 0;
    StreamPtr output(testkit::temp_stream());
    EXPECT_EQ(sprite_write(
                  output.get(), header, {single_0, group_1a, group_1b},
                  [](size_t, std::vector<uint8_t> *pixels) {
                      pixels->assign(2, 0); // one pixel too many
                      return true;
                  },
                  nullptr, 0),
              SpriteWriteProblem::wrong_pixel_count);
    EXPECT_FLOAT_EQ(sprite_radius(6, 8), 5.0f);
}

TEST(SpriteText, DescriptionsThatCannotBeReadNameTheirLine)
{
    const std::string head = "lumpkit sprite 1\nversion 1\ntype 2\nformat 0\nradius 0x41800000\n"
                             "max_width 4\nmax_height 2\nbeam_length 0\nsync 0\npalette game\n"
                             "frames 1\n";
    const std::string picture = "picture 0 0 single - -2 1 4 2 a b.png\n";
    SpriteDescription read;
    size_t            line = 0;
    std::string       why;
    ASSERT_TRUE(sprite_description_parse(head + "# a comment\r\n\n" + picture, &read, &line, &why))
        << why;
    EXPECT_EQ(read.files, std::vector<std::string>{"a b.png"}); // the rest of the line
    EXPECT_EQ(read.header.radius, 16.0f);
    EXPECT_EQ(read.pictures.at(0).origin_x, -2);

    const struct {
        const char *what;
        std::string text;
        size_t      line;
    } cases[] = {
        {"another first line", "lumpkit wal 1\n", 1},
        {"a field twice", head + "sync 1\n", 12},
        {"an unknown field", head + "colour 3\n", 12},
        {"a float of no number", head + "picture 0 0 group 1 fast 0 0 1 1 f.png\n", 12},
        {"a picture without its file", head + "picture 0 0 single - 0 0 1 1\n", 12},
        {"a negative side", head + "picture 0 0 single - 0 0 -1 1 f.png\n", 12},
        {"an origin past 32 bits", head + "picture 0 0 single - 2147483648 0 1 1 f.png\n", 12},
        {"an own palette for Quake", "lumpkit sprite 1\nversion 1\npalette own 3 p.lmp\n", 3},
        {"257 colours", "lumpkit sprite 1\nversion 2\npalette own 257 p.lmp\n", 3},
        {"bytes of no hex", head + picture + "trailing 1\nbytes zz\n", 14},
        {"more bytes than said", head + picture + "trailing 1\nbytes 0102\n", 14},
        {"fewer bytes than said", head + picture + "trailing 2\nbytes 01\n", 0},
        {"no frames line", "lumpkit sprite 1\nversion 1\n", 0},
        // Pack reads only files beside the description.
        {"a picture in the folder above", head + "picture 0 0 single - 0 0 1 1 ../b/0.raw\n", 12},
        {"a picture by absolute name", head + "picture 0 0 single - 0 0 1 1 /etc/passwd\n", 12},
        {"a picture in a folder, Windows' way", head + "picture 0 0 single - 0 0 1 1 d\\0.raw\n",
         12},
        {"a picture named ..", head + "picture 0 0 single - 0 0 1 1 ..\n", 12},
        {"a palette by absolute name", "lumpkit sprite 1\nversion 2\npalette own 3 /etc/p.lmp\n",
         3},
        {"a palette in the folder above", "lumpkit sprite 1\nversion 2\npalette own 3 ../p.lmp\n",
         3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(sprite_description_parse(c.text, &read, &line, &why));
        EXPECT_EQ(line, c.line) << why;
        EXPECT_FALSE(why.empty());
    }
}

} // namespace
