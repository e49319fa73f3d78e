// lumpkit pack end to end: extract then pack gives the archive back, entry
// for entry and byte for byte (a texture's name field apart from what lies
// after its terminating zero); mip levels made by the documented filter;
// lumpex's appended index blocks; truecolour pictures mapped and warned; a
// folder of images becoming a texture archive; and every refusal writing
// nothing.
#include "lumpkit/lumpkit_fixtures.h"
#include "palette/palette.h"

#include "support/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#    include <fcntl.h>
#    include <sys/stat.h>
#    include <sys/wait.h>
#    include <unistd.h>
#endif

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

namespace {

// One entry as `lumpkit list --json` gives it.
struct Listed {
    std::string name;
    std::string type;
    uint64_t    offset = 0, disk_size = 0, size = 0;
};

std::vector<Listed> listed(const TempDir &dir, const std::string &archive)
{
    const kit::ToolRun run = kit::run(dir, {"list", "--json", archive});
    EXPECT_EQ(run.outcome.status, 0) << run.outcome.err;
    std::vector<Listed> entries;
    const std::string  &out = run.outcome.out;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        kit::JsonObject members;
        std::string     error;
        kit::JsonReader reader(line);
        if (!reader.object(&members, &error)) {
            ADD_FAILURE() << error << " in " << line;
            continue;
        }
        Listed entry;
        for (const auto &member : members) {
            if (member.first == "name")
                entry.name = member.second.text;
            else if (member.first == "type")
                entry.type = member.second.text;
            else if (member.first == "offset")
                entry.offset = member.second.number;
            else if (member.first == "disk_size")
                entry.disk_size = member.second.number;
            else if (member.first == "size")
                entry.size = member.second.number;
        }
        entries.push_back(entry);
    }
    return entries;
}

uint32_t get32(const std::string &bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

std::string entry_bytes(const std::string &archive, const Listed &entry)
{
    return archive.substr(entry.offset, entry.disk_size);
}

// A texture's name field is 16 bytes; what follows its first zero is left
// over from an older name and means nothing, so pack writes zeros there.
std::string without_leftovers(std::string texture)
{
    const size_t end = texture.find('\0');
    for (size_t i = end; i < 16 && i < texture.size(); ++i)
        texture[i] = '\0';
    return texture;
}

bool is_texture(const Listed &entry)
{
    if (entry.type == "C")
        return true;
    return entry.type == "D" && !(entry.name == "CONCHARS" && entry.size == 16384) &&
           !(entry.name == "conchars" && entry.size == 16384);
}

// The packed archive holds the original's entries, in order, with equal
// names, types and sizes, and equal bytes; with loose_names a texture may
// differ in its name field's leftovers.
void expect_same_entries(const TempDir &dir, const std::string &original, const std::string &packed,
                         bool loose_names)
{
    const std::vector<Listed> want = listed(dir, original);
    const std::vector<Listed> got = listed(dir, packed);
    ASSERT_EQ(got.size(), want.size());
    // The corpus archives are named by full paths, the others inside dir.
    const bool absolute =
        original[0] == '/' || original[0] == '\\' || (original.size() > 1 && original[1] == ':');
    const std::string want_bytes = read_file(absolute ? original : dir / original);
    const std::string got_bytes = read_file(dir / packed);
    EXPECT_EQ(got_bytes.substr(0, 4), want_bytes.substr(0, 4)); // the archive's kind
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + " " + want[i].name);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].size, want[i].size);
        std::string expected = entry_bytes(want_bytes, want[i]);
        if (loose_names && is_texture(want[i]))
            expected = without_leftovers(expected);
        EXPECT_TRUE(entry_bytes(got_bytes, got[i]) == expected) << "the entry's bytes differ";
    }
}

// A level made from the one above the way simple tools make them: the mean
// sRGB colour of each 2 x 2 block, the nearest colour by squared distance
// (lowest index on a tie), and the last 32 (full-bright) colours only for a
// block that holds one of them. For fixtures: pack itself makes every level
// from level 0 (made_levels).
std::string averaged_level(const std::string &above, uint32_t width, uint32_t height,
                           const std::string &palette)
{
    std::string level((width / 2) * (height / 2), '\0');
    for (uint32_t y = 0; y < height / 2; ++y) {
        for (uint32_t x = 0; x < width / 2; ++x) {
            const uint8_t block[4] = {static_cast<uint8_t>(above[2 * y * width + 2 * x]),
                                      static_cast<uint8_t>(above[2 * y * width + 2 * x + 1]),
                                      static_cast<uint8_t>(above[(2 * y + 1) * width + 2 * x]),
                                      static_cast<uint8_t>(above[(2 * y + 1) * width + 2 * x + 1])};
            long          sum[3] = {0, 0, 0};
            bool          full_bright = false;
            for (uint8_t index : block) {
                full_bright = full_bright || index >= 224;
                for (int c = 0; c < 3; ++c)
                    sum[c] += static_cast<uint8_t>(palette[3 * index + c]);
            }
            long best_distance = -1;
            int  best = 0;
            for (int i = 0; i < (full_bright ? 256 : 224); ++i) {
                long distance = 0;
                for (int c = 0; c < 3; ++c) {
                    const long d =
                        4 * static_cast<long>(static_cast<uint8_t>(palette[3 * i + c])) - sum[c];
                    distance += d * d;
                }
                if (best_distance < 0 || distance < best_distance) {
                    best_distance = distance;
                    best = i;
                }
            }
            level[y * (width / 2) + x] = static_cast<char>(best);
        }
    }
    return level;
}

// The light of an sRGB byte, the byte nearest a light, and CIELAB (D65), as
// their definitions give them.
double light_of(uint8_t value)
{
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

uint8_t byte_of(double light)
{
    int best = 0;
    for (int b = 1; b < 256; ++b)
        if (std::fabs(light_of(static_cast<uint8_t>(b)) - light) <
            std::fabs(light_of(static_cast<uint8_t>(best)) - light))
            best = b;
    return static_cast<uint8_t>(best);
}

std::array<double, 3> lab_of(uint8_t r, uint8_t g, uint8_t b)
{
    const double R = light_of(r), G = light_of(g), B = light_of(b);
    const double xyz[3] = {(0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / 0.95047,
                           0.2126729 * R + 0.7151522 * G + 0.0721750 * B,
                           (0.0193339 * R + 0.1191920 * G + 0.9503041 * B) / 1.08883};
    double       f[3];
    for (int i = 0; i < 3; ++i)
        f[i] = xyz[i] > 216.0 / 24389.0 ? std::cbrt(xyz[i]) : (24389.0 / 27.0 * xyz[i] + 16) / 116;
    return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

// Levels 1 to 3 of a texture whose level 0 is indices, as documented: each
// pixel the mean light of its box of level 0 (2 x 2, 4 x 4, 8 x 8), taken to
// the nearest sRGB byte, then the palette colour nearest in CIELAB (lowest
// index on a tie); the full-bright colours (224-255) only for a box that
// holds one. In a texture whose name begins with '{', index 255 is
// see-through: left out of the mean, a box more than half see-through is
// 255, and no other box takes 255.
std::array<std::string, 4> made_levels(const std::string &level_0, uint32_t width, uint32_t height,
                                       const std::string &palette, bool transparent = false)
{
    std::array<std::string, 4> levels = {level_0};
    for (int level = 1; level < 4; ++level) {
        const uint32_t side = 1u << level, w = width >> level, h = height >> level;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                double   sum[3] = {0, 0, 0};
                bool     full_bright = false;
                uint32_t opaque = 0;
                for (uint32_t dy = 0; dy < side; ++dy)
                    for (uint32_t dx = 0; dx < side; ++dx) {
                        const uint8_t index =
                            static_cast<uint8_t>(level_0[(y * side + dy) * width + x * side + dx]);
                        if (transparent && index == 255)
                            continue;
                        full_bright = full_bright || index >= 224;
                        ++opaque;
                        for (int c = 0; c < 3; ++c)
                            sum[c] += light_of(static_cast<uint8_t>(palette[3 * index + c]));
                    }
                if (transparent && 2 * opaque < side * side) {
                    levels[level] += '\xFF';
                    continue;
                }
                const auto target = lab_of(byte_of(sum[0] / opaque), byte_of(sum[1] / opaque),
                                           byte_of(sum[2] / opaque));
                int        best = 0;
                double     best_distance = -1;
                for (int i = 0; i < (full_bright ? (transparent ? 255 : 256) : 224); ++i) {
                    const auto lab = lab_of(static_cast<uint8_t>(palette[3 * i]),
                                            static_cast<uint8_t>(palette[3 * i + 1]),
                                            static_cast<uint8_t>(palette[3 * i + 2]));
                    double     distance = 0;
                    for (int c = 0; c < 3; ++c)
                        distance += (lab[c] - target[c]) * (lab[c] - target[c]);
                    if (best_distance < 0 || distance < best_distance) {
                        best_distance = distance;
                        best = i;
                    }
                }
                levels[level] += static_cast<char>(best);
            }
        }
    }
    return levels;
}

// A texture entry from its four levels (and a WAD3 palette block).
std::string texture_entry(const std::string &name, uint32_t width, uint32_t height,
                          const std::string levels[4], const std::string &palette = "")
{
    std::string field = name.substr(0, 16);
    field.resize(16, '\0');
    std::string bytes = field + kit::le32(width) + kit::le32(height);
    uint32_t    offset = 40;
    for (int level = 0; level < 4; ++level) {
        bytes += kit::le32(offset);
        offset += (width >> level) * (height >> level);
    }
    for (int level = 0; level < 4; ++level)
        bytes += levels[level];
    if (!palette.empty())
        bytes += kit::le16(256) + palette + std::string(2, '\0');
    return bytes;
}

using kit::encode_png;
using kit::INDEXED;
using kit::RGB;
using kit::RGBA;

// The test's palette, with one full-bright colour (224) placed exactly at
// the mean of two ordinary ones (0 and 1), so that a block of those two
// shows whether the filter keeps to ordinary colours.
std::string test_palette()
{
    std::string palette = toolkit::palette_bytes();
    palette.replace(0, 3, std::string(3, '\0'));
    palette.replace(3, 3, std::string(3, '\xC8'));       // 200, 200, 200
    palette.replace(3 * 224, 3, std::string(3, '\x64')); // 100, 100, 100
    return palette;
}

// A 16 x 16 level 0 whose first block mixes indices 0 and 1 and whose second
// is all full-bright, the rest the usual pattern.
std::string full_bright_level()
{
    std::string pixels = toolkit::pixel_bytes(16, 16, 3);
    pixels[0] = pixels[17] = '\0';
    pixels[1] = pixels[16] = '\x01';
    pixels[2] = pixels[3] = pixels[18] = pixels[19] = static_cast<char>(224);
    return pixels;
}

// A WAD2 archive of every kind of entry pack rebuilds, with names that hold
// spaces, `=`, `#`, `%` and `*`, a texture whose name field holds leftovers,
// and the bare 128 x 128 font under 'D'.
std::string built_wad2()
{
    std::string lava = kit::miptex("*lava#1", 16, 16, 5);
    lava.replace(8, 8, "leftover");
    std::string font = toolkit::pixel_bytes(128, 128, 9);
    font.replace(16, 8, std::string(8, '\0')); // a width of 0: no texture header
    std::string grate = kit::miptex("{grate", 16, 8, 7);
    grate[40] = grate[41] = '\xFF';
    const std::string levels[4] = {full_bright_level(),
                                   averaged_level(full_bright_level(), 16, 16, test_palette()),
                                   std::string(16, '\x02'), std::string(4, '\x03')};
    return testkit::build_wad({
        {"PALETTE", '@', test_palette()},
        {"a b = c", 'B', toolkit::sized_lump(5, 3, toolkit::pixel_bytes(5, 3))},
        {"CONCHARS", 'E', toolkit::pixel_bytes(128, 128, 1)},
        {"CONBACK", 'E', toolkit::pixel_bytes(320, 200, 2)},
        {"*lava#1", 'D', lava},
        {"{grate", 'D', grate},
        {"50% off", 'D', kit::miptex("50% off", 8, 8, 11)},
        {"fb", 'D', texture_entry("fb", 16, 16, levels)},
        {"CONCHARS", 'D', font},
        {"Mixed Case", '@', "data"},
        {"odd", 'Z', "zzz"},
    });
}

std::string wad3_palette()
{
    return toolkit::palette_bytes(0x5A);
}

std::string built_wad3()
{
    return kit::with_magic(
        testkit::build_wad({
            {"pic", 'B', kit::wad3_picture(4, 3, toolkit::pixel_bytes(4, 3), wad3_palette())},
            {"brick wall", 'C', kit::miptex("brick wall", 16, 8, 3, wad3_palette())},
            {"{fence", 'C', kit::miptex("{fence", 8, 8, 4, toolkit::palette_bytes(0x11))},
            {"font", 'F', "font bytes"},
        }),
        "WAD3");
}

TEST(LumpkitPack, RoundTripsOfBuiltArchives)
{
    struct Case {
        const char *what;
        std::string (*archive)();
        std::vector<std::string> extract; // extract's options
        bool                     loose_names;
    };
    const Case cases[] = {
        {"WAD2, raw", built_wad2, {}, false},
        {"WAD2, PNG with mips", built_wad2, {"-f", "png", "--mips"}, true},
        {"WAD2, BMP with mips", built_wad2, {"-f", "bmp", "--mips"}, true},
        {"WAD3, raw", built_wad3, {}, false},
        {"WAD3, PNG with mips", built_wad3, {"-f", "png", "--mips"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "orig.wad", c.archive());
        std::vector<std::string> args = {"extract", "-q", "-o", "a.dir"};
        args.insert(args.end(), c.extract.begin(), c.extract.end());
        args.push_back("orig.wad");
        ASSERT_EQ(kit::run(dir, args).outcome.status, 0);

        // The default archive name: the folder's, with .dir replaced by .wad.
        const kit::ToolRun packed = kit::run(dir, {"pack", "a.dir"});
        EXPECT_EQ(packed.outcome.status, 0) << packed.outcome.err;
        EXPECT_EQ(
            packed.outcome.err,
            testkit::console_text("lumpkit: " + std::to_string(listed(dir, "orig.wad").size()) +
                                  " entries, " + std::to_string(read_file(dir / "a.wad").size()) +
                                  " bytes, written to a.wad\n"));
        expect_same_entries(dir, "orig.wad", "a.wad", c.loose_names);
    }
}

TEST(LumpkitPack, CorpusArchivesComeBack)
{
    const std::string corpus = testkit::corpus_dir();
    if (!testkit::is_dir(corpus))
        GTEST_SKIP() << "no corpus at " << corpus;
    const char *const archives[] = {"b_explob.wad", "base.wad", "gfx.wad", "lights.wad",
                                    "misc.wad"};
    for (const char *name : archives) {
        for (const bool converted : {false, true}) {
            SCOPED_TRACE(std::string(name) + (converted ? ", PNG with mips" : ", raw"));
            TempDir dir;
            write_file(dir / "palette.lmp", toolkit::palette_bytes());
            const std::string        archive = corpus + "/" + name;
            std::vector<std::string> args = {"extract", "-q", "-o", "x.dir"};
            if (converted)
                args.insert(args.end(), {"-f", "png", "--mips", "-p", "palette.lmp"});
            args.push_back(archive);
            ASSERT_EQ(kit::run(dir, args).outcome.status, 0);
            const kit::ToolRun packed = kit::run(dir, {"pack", "-q", "-o", "y.wad", "x.dir"});
            EXPECT_EQ(packed.outcome.status, 0);
            EXPECT_EQ(packed.outcome.err, "");
            expect_same_entries(dir, archive, "y.wad", converted);
        }
    }
}

// Without --mips a texture's level 0 comes back and levels 1 to 3 are made
// from it by the documented filter, in the archive's PALETTE or --palette.
TEST(LumpkitPack, MipLevelsAreMadeWhenTheFolderHasNone)
{
    TempDir dir;
    write_file(dir / "orig.wad", built_wad2());
    ASSERT_EQ(
        kit::run(dir, {"extract", "-q", "-f", "png", "-o", "a.dir", "orig.wad"}).outcome.status, 0);
    ASSERT_EQ(kit::run(dir, {"pack", "-q", "-o", "b.wad", "a.dir"}).outcome.status, 0);

    const std::vector<Listed> want = listed(dir, "orig.wad");
    const std::vector<Listed> got = listed(dir, "b.wad");
    const std::string         want_wad = read_file(dir / "orig.wad");
    const std::string         got_wad = read_file(dir / "b.wad");
    const std::string         palette = test_palette();
    int                       textures = 0;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        std::string expected = entry_bytes(want_wad, want[i]);
        if (is_texture(want[i])) {
            ++textures;
            const uint32_t                   width = get32(expected, 16);
            const uint32_t                   height = get32(expected, 20);
            const std::array<std::string, 4> levels =
                made_levels(expected.substr(40, width * height), width, height, palette,
                            want[i].name[0] == '{');
            expected = texture_entry(want[i].name, width, height, levels.data());
        }
        EXPECT_TRUE(entry_bytes(got_wad, got[i]) == expected) << "the entry's bytes differ";
    }
    EXPECT_EQ(textures, 4);

    // The filter keeps an ordinary block ordinary even where a full-bright
    // colour is its exact mean, and a full-bright block full-bright.
    const std::string fb = entry_bytes(got_wad, got[7]);
    ASSERT_EQ(want[7].name, "fb");
    EXPECT_NE(static_cast<uint8_t>(fb[40 + 256]), 224);
    EXPECT_EQ(static_cast<uint8_t>(fb[40 + 256 + 1]), 224);
}

// lumpex appends a block to Index.txt at each run; only the last complete
// one describes the folder, and a block cut short counts for nothing.
TEST(LumpkitPack, LastCompleteBlockOfAnAppendedIndexWins)
{
    TempDir dir;
    write_file(dir / "a.wad",
               testkit::build_wad(
                   {{"FIRST", '@', "one"}, {"SECOND", '@', "two two"}, {"THIRD", 'Z', "three"}}));
    for (const char *name : {"first", "second"}) {
        const testkit::Outcome run =
            testkit::run_program(testkit::lumpex_binary(), {"-d", "x.dir", "a.wad", name}, [&] {
                testkit::RunOptions options;
                options.cwd = dir.path();
                return options;
            }());
        ASSERT_EQ(run.status, 0) << run.err;
    }
    write_file(dir / "x.dir/THIRD.xxx", "three");
    write_file(dir / "x.dir/Index.txt",
               read_file(dir / "x.dir/Index.txt") + "BEGIN WAD2\r\n+ THIRD Z = THIRD.xxx\r\n");

    ASSERT_EQ(kit::run(dir, {"pack", "-q", "-o", "b.wad", "x.dir"}).outcome.status, 0);
    const std::vector<Listed> got = listed(dir, "b.wad");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "SECOND");
    EXPECT_EQ(got[0].type, "@");
    EXPECT_EQ(entry_bytes(read_file(dir / "b.wad"), got[0]), "two two");
}

// An image editor saves a texture as RGB or RGBA: an extraction put back
// keeps every exact colour, one line counts the truecolour files (-v names
// each), and a pixel made see-through goes to index 255 where the entry has
// one.
TEST(LumpkitPack, TruecolourPicturesAreMappedAndCounted)
{
    LUMPKIT_NEED_SPNG();
    const std::string palette = test_palette();
    auto              colours = [&](const std::string &indices, bool alpha) {
        std::string rgb;
        for (char c : indices) {
            const uint8_t i = static_cast<uint8_t>(c);
            rgb += palette.substr(3 * i, 3);
            if (alpha)
                rgb += i == 255 ? '\0' : '\xFF';
        }
        return rgb;
    };
    struct Case {
        const char *what;
        const char *file; // the picture replaced, in the extracted folder
        uint32_t    width, height;
        std::string level_0; // its indices in the archive
        bool        alpha;
    };
    std::string grate = kit::level_pixels(16, 8, 0, 7);
    grate[0] = grate[1] = '\xFF';
    const Case cases[] = {
        {"an RGB texture", "50%25 off.png", 8, 8, kit::level_pixels(8, 8, 0, 11), false},
        {"an RGBA texture with see-through pixels", "{grate.png", 16, 8, grate, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "orig.wad", built_wad2());
        ASSERT_EQ(kit::run(dir, {"extract", "-q", "-f", "png", "--mips", "-o", "a.dir", "orig.wad"})
                      .outcome.status,
                  0);
        write_file(
            dir / (std::string("a.dir/") + c.file),
            encode_png(c.width, c.height, c.alpha ? RGBA : RGB, colours(c.level_0, c.alpha)));
        const std::string counted = "lumpkit: 1 truecolour picture mapped to the PALETTE entry (" +
                                    kit::in("a.dir", "PALETTE.lmp") + ")\n";
        const std::string named = "lumpkit: " + kit::in("a.dir", c.file) +
                                  ": truecolour picture; its colours were mapped to the "
                                  "nearest of the PALETTE entry (" +
                                  kit::in("a.dir", "PALETTE.lmp") + ")\n";
        const kit::ToolRun packed = kit::run(dir, {"pack", "-o", "b.wad", "a.dir"});
        EXPECT_EQ(packed.outcome.status, 0);
        EXPECT_NE(packed.outcome.err.find(testkit::console_text(counted)), std::string::npos)
            << packed.outcome.err;
        EXPECT_EQ(packed.outcome.err.find(testkit::console_text(named)), std::string::npos);
        expect_same_entries(dir, "orig.wad", "b.wad", true);
        const kit::ToolRun verbose =
            kit::run(dir, {"pack", "-v", "--force", "-o", "b.wad", "a.dir"});
        EXPECT_EQ(verbose.outcome.err.find(testkit::console_text(named + counted)), 0u)
            << verbose.outcome.err;
    }

    // With no palette named and none in the folder, the built-in one serves
    // and is said.
    TempDir dir;
    write_file(dir / "orig.wad", testkit::build_wad({{"t", 'D', kit::miptex("t", 8, 8)}}));
    write_file(dir / "palette.lmp", palette);
    ASSERT_EQ(kit::run(dir, {"extract", "-q", "-f", "png", "-p", "palette.lmp", "-o", "a.dir",
                             "orig.wad"})
                  .outcome.status,
              0);
    write_file(dir / "a.dir/t.png",
               encode_png(8, 8, RGB,
                          std::string(pal_quake() + 3 * 100, pal_quake() + 3 * 101)
                              .append(std::string(3 * 63, '\0'))));
    const kit::ToolRun built_in = kit::run(dir, {"pack", "-o", "b.wad", "a.dir"});
    EXPECT_EQ(built_in.outcome.status, 0) << built_in.outcome.err;
    EXPECT_EQ(built_in.outcome.err.find(testkit::console_text(
                  "lumpkit: palette: the built-in Quake palette\nlumpkit: 1 truecolour picture "
                  "mapped to the built-in Quake palette\n")),
              0u)
        << built_in.outcome.err;
    const std::string         packed = read_file(dir / "b.wad");
    const std::vector<Listed> got = listed(dir, "b.wad");
    ASSERT_EQ(got.size(), 1u);
    const std::string texture = entry_bytes(packed, got[0]);
    EXPECT_EQ(static_cast<uint8_t>(texture[40]), 100); // the built-in palette's own colour
    EXPECT_EQ(static_cast<uint8_t>(texture[41]), 0);

    // -p may name a PAK's palette entry, read in place; one of another size
    // is refused before anything is written.
    const std::string own = toolkit::palette_bytes(7);
    write_file(dir / "pak0.pak", testkit::build_pak({{"gfx/palette.lmp", own}, {"x", "abc"}}));
    write_file(dir / "a.dir/t.png",
               encode_png(8, 8, RGB, own.substr(3 * 100, 3) + std::string(3 * 63, '\0')));
    const kit::ToolRun in_pak =
        kit::run(dir, {"pack", "-o", "c.wad", "-p", "pak0.pak:gfx/palette.lmp", "a.dir"});
    EXPECT_EQ(in_pak.outcome.status, 0) << in_pak.outcome.err;
    EXPECT_EQ(in_pak.outcome.err.find(testkit::console_text(
                  "lumpkit: 1 truecolour picture mapped to pak0.pak:gfx/palette.lmp\n")),
              0u)
        << in_pak.outcome.err;
    const std::vector<Listed> mapped = listed(dir, "c.wad");
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(entry_bytes(read_file(dir / "c.wad"), mapped[0])[40]), 100);
    toolkit::expect_run(kit::run(dir, {"pack", "-o", "d.wad", "-p", "pak0.pak:x", "a.dir"}), 1, "",
                        "lumpkit: pak0.pak:x: not a palette (3 bytes): expected a 768-byte "
                        "palette or a PCX picture\n");
    EXPECT_FALSE(testkit::exists(dir / "d.wad"));
}

// Each refusal is reported (with its Index.txt line where a line is at
// fault) and the run writes nothing: no archive, no temporary file.
TEST(LumpkitPack, RefusalsWriteNothing)
{
    // The cases that read pictures need PNG files, which libspng writes.
    const std::string palette = test_palette();
    const std::string square = encode_png(8, 8, INDEXED, toolkit::pixel_bytes(8, 8), palette);
    struct Case {
        const char                                      *what;
        std::string                                      index; // between BEGIN and END
        std::vector<std::pair<std::string, std::string>> files; // besides a.lmp and t.png
        std::string                                      message;
        bool                                             pictures = false;
        bool                                             cut_short = false; // no END line
    };
    const std::string index = kit::in("f", "Index.txt");
    std::string       damaged = square;
    if (!damaged.empty())
        damaged[damaged.size() / 2] ^= 0x20; // inside the image data: a CRC no longer matches
    const Case cases[] = {
        {"an unreadable line",
         "+ a @ = a.lmp\r\nrubbish\r\n",
         {},
         index + ": line 3: line cannot be read"},
        {"a block without its own end line",
         "+ a @ = a.lmp\r\n",
         {},
         index + ": no complete BEGIN ... END block",
         false,
         true},
        {"a missing file",
         "+ a @ = a.lmp\r\n+ b @ = b.lmp\r\n",
         {},
         index + ": line 3: " + kit::in("f", "b.lmp") + ": no such file"},
        {"a folder for a file",
         "+ a @ = a.lmp\r\n+ sub @ = sub\r\n",
         {{"sub/x", "folders are not entries"}},
         index + ": line 3: " + kit::in("f", "sub") + ": not a file"},
        {"an absolute file",
         "+ a @ = /a.lmp\r\n",
         {},
         index + ": line 2: file is absolute or may lie outside the folder"},
        {"a file outside the folder",
         "+ a @ = ../a.lmp\r\n",
         {},
         index + ": line 2: file is absolute or may lie outside the folder"},
        {"a name over 16 bytes",
         "+ abcdefghijklmnopq @ = a.lmp\r\n",
         {},
         index + ": line 2: entry name longer than 16 bytes"},
        {"a converted line of a type without pictures",
         "+ t @ #= t.png\r\n",
         {},
         index + ": line 2: type @ entry t holds no picture of a known size"},
        {"a texture 12 x 8",
         "+ a @ = a.lmp\r\n+ w D #= w.png\r\n",
         {{"w.png", encode_png(12, 8, INDEXED, toolkit::pixel_bytes(12, 8), palette)}},
         kit::in("f", "w.png") + ": 12 x 8: a texture's width and height must be multiples of 8",
         true},
        {"a background of another size",
         "+ CONBACK E #= t.png\r\n",
         {},
         kit::in("f", "t.png") + ": 8 x 8: the entry CONBACK must be 320 x 200",
         true},
        {"a mip level of the wrong size",
         "+ t D #= t.png\r\n+ t D #= t.mipmap1.png\r\n",
         {{"t.mipmap1.png", square}},
         kit::in("f", "t.mipmap1.png") + ": 8 x 8: level 1 of a 8 x 8 texture must be 4 x 4",
         true},
        {"a damaged PNG",
         "+ t D #= t.png\r\n",
         {{"t.png", damaged}},
         kit::in("f", "t.png") + ": a PNG chunk's CRC does not match",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pictures && !kit::HAVE_SPNG)
            continue;
        TempDir dir;
        testkit::make_dir(dir / "f");
        write_file(dir / "f/a.lmp", "abc");
        write_file(dir / "f/t.png", square);
        for (const auto &file : c.files) {
            if (file.first.find('/') != std::string::npos)
                testkit::make_dir(dir / ("f/" + file.first.substr(0, file.first.find('/'))));
            write_file(dir / ("f/" + file.first), file.second);
        }
        write_file(dir / "f/Index.txt",
                   "BEGIN WAD2\r\n" + c.index + (c.cut_short ? "" : "END WAD2\r\n"));
        write_file(dir / "p.lmp", palette);
        const auto         before = kit::snapshot(dir.path());
        const kit::ToolRun run = kit::run(dir, {"pack", "-p", "p.lmp", "f"});
        EXPECT_EQ(run.outcome.status, 1);
        EXPECT_NE(run.outcome.err.find("lumpkit: " + c.message), std::string::npos)
            << run.outcome.err;
        EXPECT_EQ(run.outcome.out, "");
        EXPECT_EQ(kit::snapshot(dir.path()), before);
    }
}

// An Index.txt that is a named pipe is refused unopened: opening it would
// wait for a writer that may never come. (The writer here comes only for a
// pack that opened the pipe anyway. A named pipe and fork: POSIX only.)
#ifndef _WIN32
TEST(LumpkitPack, AnIndexThatIsNoFileIsRefusedUnread)
{
    TempDir dir;
    testkit::make_dir(dir / "f");
    write_file(dir / "f/a.lmp", "abc");
    const std::string index = dir / "f/Index.txt";
    const int         writer =
        testkit::fifo_with_writer(index, "BEGIN WAD2\r\n+ a @ = a.lmp\r\nEND WAD2\r\n");
    ASSERT_GE(writer, 0);
    const kit::ToolRun run = kit::run(dir, {"pack", "f"});
    kill(writer, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_EQ(run.outcome.status, 1);
    EXPECT_EQ(run.outcome.err, "lumpkit: " + kit::in("f", "Index.txt") +
                                   ": not a file\nlumpkit: nothing was written\n");
    EXPECT_EQ(run.files, (std::vector<std::string>{"f/Index.txt", "f/a.lmp"}));
}
#endif

TEST(LumpkitPack, AnArchiveIsOverwrittenOnlyWithForce)
{
    TempDir dir;
    testkit::make_dir(dir / "x.dir");
    write_file(dir / "x.dir/Index.txt", "BEGIN WAD2\r\n+ a @ = a.lmp\r\nEND WAD2\r\n");
    write_file(dir / "x.dir/a.lmp", "abc");
    write_file(dir / "x.wad", "precious");
    const kit::ToolRun refused = kit::run(dir, {"pack", "x.dir/"});
    EXPECT_EQ(refused.outcome.status, 1);
    EXPECT_EQ(refused.outcome.err,
              testkit::console_text("lumpkit: x.wad exists; nothing was written (--force "
                                    "overwrites)\n"));
    EXPECT_EQ(read_file(dir / "x.wad"), "precious");

    const kit::ToolRun forced = kit::run(dir, {"pack", "--force", "-q", "x.dir/"});
    EXPECT_EQ(forced.outcome.status, 0);
    EXPECT_EQ(forced.outcome.err, "");
    EXPECT_EQ(forced.files, (std::vector<std::string>{"x.dir/Index.txt", "x.dir/a.lmp", "x.wad"}));
    const std::vector<Listed> got = listed(dir, "x.wad");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(entry_bytes(read_file(dir / "x.wad"), got[0]), "abc");
}

// Not even --force writes the archive over a file it is made from: the
// index, an entry's file, the palette, a file given.
TEST(LumpkitPack, TheArchiveIsNeverAFileItIsMadeFrom)
{
    TempDir dir;
    testkit::make_dir(dir / "x.dir");
    const std::string index = "BEGIN WAD2\r\n+ a @ = a.lmp\r\nEND WAD2\r\n";
    write_file(dir / "x.dir/Index.txt", index);
    write_file(dir / "x.dir/a.lmp", "abc");
    write_file(dir / "b.lmp", "def");
    write_file(dir / "pal.lmp", toolkit::palette_bytes(1));
    const std::vector<std::string> files{"b.lmp", "pal.lmp", "x.dir/Index.txt", "x.dir/a.lmp"};
    const std::vector<std::vector<std::string>> cases{
        {"-o", "x.dir/Index.txt", "x.dir"},
        {"-o", "x.dir/a.lmp", "x.dir"},
        {"-o", "pal.lmp", "-p", "pal.lmp", "x.dir"},
        {"-o", "b.lmp", "b.lmp"},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args[1]);
        std::vector<std::string> command{"pack", "--force", "-q"};
        command.insert(command.end(), args.begin(), args.end());
        const kit::ToolRun run = kit::run(dir, command);
        EXPECT_EQ(run.outcome.status, 1);
        EXPECT_EQ(run.outcome.err,
                  testkit::console_text("lumpkit: " + args[1] +
                                        " is a file being read; nothing was written\n"));
        EXPECT_EQ(run.files, files);
    }
    EXPECT_EQ(read_file(dir / "x.dir/Index.txt"), index);
    EXPECT_EQ(read_file(dir / "x.dir/a.lmp"), "abc");
    EXPECT_EQ(read_file(dir / "b.lmp"), "def");
    EXPECT_EQ(read_file(dir / "pal.lmp"), toolkit::palette_bytes(1));
}

// A folder of images and no Index.txt: each file an entry in the order of
// the file names, named back from them, images becoming textures with their
// levels made (or taken from NAME.mipmap1.png beside them), files of other
// kinds skipped.
TEST(LumpkitPack, FolderOfImagesBecomesATextureArchive)
{
    LUMPKIT_NEED_SPNG();
    const std::string palette = test_palette();
    struct Image {
        const char *file;
        const char *name;
        uint32_t    width, height;
    };
    const Image images[] = {
        {"#water.png", "*water", 8, 8},
        {"50%25 off.png", "50% off", 16, 8},
        {"brick.png", "brick", 16, 16},
        {"x = y.png", "x = y", 8, 16},
    };
    TempDir dir;
    testkit::make_dir(dir / "f");
    write_file(dir / "palette.lmp", palette);
    uint8_t salt = 0;
    for (const Image &image : images) {
        // Drawn in the palette named, so the indices are kept.
        write_file(dir / (std::string("f/") + image.file),
                   encode_png(image.width, image.height, INDEXED,
                              toolkit::pixel_bytes(image.width, image.height, salt += 40),
                              palette));
    }
    const std::string given_level_1(64, '\x07');
    write_file(dir / "f/brick.mipmap1.png", encode_png(8, 8, INDEXED, given_level_1, palette));
    write_file(dir / "f/notes.txt", "not an entry");

    const kit::ToolRun packed = kit::run(dir, {"pack", "-p", "palette.lmp", "f"});
    EXPECT_EQ(packed.outcome.status, 1); // notes.txt was skipped
    EXPECT_NE(packed.outcome.err.find("lumpkit: " + kit::in("f", "notes.txt") +
                                      ": not a kind of file pack takes"),
              std::string::npos)
        << packed.outcome.err;
    EXPECT_NE(packed.outcome.err.find("lumpkit: 4 entries, "), std::string::npos);

    const std::vector<Listed> got = listed(dir, "f.wad");
    const std::string         archive = read_file(dir / "f.wad");
    ASSERT_EQ(got.size(), 4u);
    salt = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        const Image &image = images[i];
        SCOPED_TRACE(image.file);
        EXPECT_EQ(got[i].name, image.name);
        EXPECT_EQ(got[i].type, "D");
        // Levels 2 and 3 of brick come from level 0, not from the level 1
        // given beside it.
        std::array<std::string, 4> levels =
            made_levels(toolkit::pixel_bytes(image.width, image.height, salt += 40), image.width,
                        image.height, palette);
        if (std::string(image.name) == "brick")
            levels[1] = given_level_1;
        EXPECT_TRUE(entry_bytes(archive, got[i]) ==
                    texture_entry(image.name, image.width, image.height, levels.data()));
    }

    const kit::ToolRun checked = kit::run(dir, {"check", "f.wad"});
    EXPECT_EQ(checked.outcome.status, 0);
    EXPECT_EQ(checked.outcome.out, testkit::console_text("f.wad: ok\n"));

    // Extracted again, the images give back the same indices.
    ASSERT_EQ(
        kit::run(dir, {"extract", "-q", "-f", "png", "-p", "palette.lmp", "-o", "back", "f.wad"})
            .outcome.status,
        0);
    salt = 0;
    for (const Image &image : images) {
        SCOPED_TRACE(image.file);
        const kit::DecodedPng png =
            kit::decode_png(read_file(dir / (std::string("back/") + image.file)));
        EXPECT_EQ(png.error, "");
        EXPECT_TRUE(png.indices == toolkit::pixel_bytes(image.width, image.height, salt += 40));
    }
}

TEST(LumpkitPack, FolderFilesWhoseNamesCannotBeEntries)
{
    struct Case {
        const char *what;
        const char *file;
        const char *message;
    };
    const Case cases[] = {
        {"over 16 bytes", "abcdefghijklmnopq.lmp",
         "the entry name abcdefghijklmnopq is longer than 16 bytes"},
        {"16 bytes, which leave no room for the zero", "abcdefghijklmnop.lmp",
         "the entry name abcdefghijklmnop is 16 bytes; engines need a zero byte after it"},
        {"a lone %", "100%.lmp", "the file name does not read back as an entry name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testkit::make_dir(dir / "f");
        write_file(dir / "f/a.lmp", "abc");
        write_file(dir / (std::string("f/") + c.file), "x");
        const auto         before = kit::snapshot(dir.path());
        const kit::ToolRun run = kit::run(dir, {"pack", "--literal-names", "f"});
        EXPECT_EQ(run.outcome.status, 1);
        EXPECT_NE(run.outcome.err.find("lumpkit: " + kit::in("f", c.file) + ": " + c.message),
                  std::string::npos)
            << run.outcome.err;
        EXPECT_EQ(kit::snapshot(dir.path()), before);
    }
}

// Texture folders are kept in the older packer's names; pack reads them by
// itself, in a folder and in files given one by one, and --literal-names
// keeps names as they are.
TEST(LumpkitPack, OlderPackerNames)
{
    struct Case {
        const char *file;
        const char *name;    // the entry's name
        const char *literal; // with --literal-names (null: too long to keep)
    };
    const Case cases[] = {
        {"star_lava1.lmp", "*lava1", "star_lava1"},
        {"plus_0_button_fbr.lmp", "+0_button", nullptr},
        {"minu_x.lmp", "-x", "minu_x"},
        {"divd_y.lmp", "/y", "divd_y"},
        {"STAR_Up_FBR.lmp", "*Up", "STAR_Up_FBR"},
        {"#water.lmp", "*water", "*water"},
        {"plus_%23x.lmp", "+#x", "plus_#x"},
        {"abcdefghijklmno.lmp", "abcdefghijklmno", "abcdefghijklmno"},
        {"abcdefghijklmnopqrstu.lmp", "abcdefgnopqrstu", nullptr},
        {"{chars_arright_fbr.lmp", "{chars_arright", nullptr},
        {"plus_a_shoot_fbrx.lmp", "+a_shoot_fbrx", nullptr},
        {"_fbr.lmp", "_fbr", "_fbr"},
    };
    TempDir                  dir;
    std::vector<std::string> operands = {"pack", "-q", "-o", "files.wad"};
    testkit::make_dir(dir / "f");
    for (const Case &c : cases) {
        write_file(dir / (std::string("f/") + c.file), c.file);
        operands.push_back(std::string("f/") + c.file);
    }
    const kit::ToolRun packed = kit::run(dir, {"pack", "-q", "-o", "folder.wad", "f"});
    ASSERT_EQ(packed.outcome.status, 0) << packed.outcome.err;
    // Operands keep their order (a folder's files are sorted by name).
    std::reverse(operands.begin() + 4, operands.end());
    ASSERT_EQ(kit::run(dir, operands).outcome.status, 0);
    const std::vector<Listed> folder = listed(dir, "folder.wad");
    const std::vector<Listed> files = listed(dir, "files.wad");
    ASSERT_EQ(folder.size(), std::size(cases));
    ASSERT_EQ(files.size(), std::size(cases));
    std::vector<std::string> names;
    for (const Listed &entry : folder)
        names.push_back(entry.name);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_NE(std::find(names.begin(), names.end(), c.name), names.end());
    }
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(files[i].name, cases[std::size(cases) - 1 - i].name);

    TempDir literal;
    testkit::make_dir(literal / "f");
    for (const Case &c : cases) {
        if (c.literal)
            write_file(literal / (std::string("f/") + c.file), c.file);
    }
    ASSERT_EQ(kit::run(literal, {"pack", "-q", "--literal-names", "f"}).outcome.status, 0);
    names.clear();
    for (const Listed &entry : listed(literal, "f.wad"))
        names.push_back(entry.name);
    for (const Case &c : cases) {
        if (c.literal) {
            EXPECT_NE(std::find(names.begin(), names.end(), c.literal), names.end()) << c.file;
        }
    }
}

// Two files that give one entry name (in any case) and type are refused:
// engines find entries by name alone, so the second could never be reached.
TEST(LumpkitPack, TwoFilesOfOneEntryNameAreRefused)
{
    struct Case {
        const char *what;
        const char *first, *second; // in the order the folder sorts them
        const char *name;
    };
    const Case cases[] = {
        {"the older convention's prefix and lumpkit's own form", "#x.lmp", "star_x.lmp", "*x"},
        {"shortened to the same 15 bytes", "abcdefg11111110xyzabcd.lmp",
         "abcdefg22222220xyzabcd.lmp", "abcdefg0xyzabcd"},
#ifndef _WIN32
        // A folder on Windows cannot hold both.
        {"names that differ only in case", "Wall.lmp", "wall.lmp", "wall"},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testkit::make_dir(dir / "f");
        write_file(dir / (std::string("f/") + c.first), "1");
        write_file(dir / (std::string("f/") + c.second), "2");
        write_file(dir / "f/other.pic", "3");
        const auto         before = kit::snapshot(dir.path());
        const kit::ToolRun run = kit::run(dir, {"pack", "f"});
        EXPECT_EQ(run.outcome.status, 1);
        EXPECT_NE(run.outcome.err.find("lumpkit: " + kit::in("f", c.second) +
                                       ": gives the entry name " + c.name + ", as " +
                                       kit::in("f", c.first) + " does"),
                  std::string::npos)
            << run.outcome.err;
        EXPECT_EQ(kit::snapshot(dir.path()), before);
    }
}

// Files given one by one need -o, and each must be a file.
TEST(LumpkitPack, FilesAsOperandsAreChecked)
{
    TempDir dir;
    write_file(dir / "a.lmp", "a");
    write_file(dir / "b.lmp", "b");
    testkit::make_dir(dir / "sub");
    const auto before = kit::snapshot(dir.path());
    struct Case {
        const char              *what;
        std::vector<std::string> args;
        const char              *message;
    } cases[] = {
        {"no -o", {"pack", "a.lmp", "b.lmp"}, "files given one by one need -o ARCHIVE"},
        {"a missing file", {"pack", "-o", "x.wad", "a.lmp", "c.lmp"}, "c.lmp: no such file"},
        {"a folder among files", {"pack", "-o", "x.wad", "a.lmp", "sub"}, "sub: not a file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const kit::ToolRun run = kit::run(dir, c.args);
        EXPECT_EQ(run.outcome.status, 1);
        EXPECT_NE(run.outcome.err.find(c.message), std::string::npos) << run.outcome.err;
        EXPECT_EQ(kit::snapshot(dir.path()), before);
    }
    const kit::ToolRun one = kit::run(dir, {"pack", "-q", "-o", "x.wad", "b.lmp"});
    EXPECT_EQ(one.outcome.status, 0) << one.outcome.err;
    ASSERT_EQ(listed(dir, "x.wad").size(), 1u);
    EXPECT_EQ(listed(dir, "x.wad")[0].name, "b");
}

// Which full-bright colours a truecolour picture may take, by where it comes
// from: exact for an extraction put back, never for new files, all for a
// name marked _fbr, and --fullbright over all of them. The built-in Quake
// palette: 254 is white, 247 repeats 76's colour.
TEST(LumpkitPack, FullBrightPolicyByDefault)
{
    LUMPKIT_NEED_SPNG();
    const Palette *quake = pal_quake();
    auto           flat = [](const uint8_t rgb[3]) {
        std::string pixels;
        for (int i = 0; i < 64; ++i)
            pixels.append(reinterpret_cast<const char *>(rgb), 3);
        return encode_png(8, 8, RGB, pixels);
    };
    const uint8_t near_white[3] = {250, 251, 252};
    struct Case {
        const char              *what;
        bool                     index; // in a folder with an Index.txt naming it
        const char              *file;
        const uint8_t           *rgb;
        std::vector<std::string> options;
        int                      expected; // -1: an ordinary index (below 224)
    } cases[] = {
        {"extraction: exact full-bright", true, "t.png", quake + 3 * 254, {}, 254},
        {"extraction: the twin is the ordinary one", true, "t.png", quake + 3 * 247, {}, 76},
        {"extraction: near white", true, "t.png", near_white, {}, -1},
        {"folder: exact full-bright", false, "t.png", quake + 3 * 254, {}, -1},
        {"folder: _fbr", false, "t_fbr.png", near_white, {}, 254},
        {"folder: --fullbright exact",
         false,
         "t.png",
         quake + 3 * 254,
         {"--fullbright", "exact"},
         254},
        {"folder: --fullbright never over _fbr",
         false,
         "t_fbr.png",
         quake + 3 * 254,
         {"--fullbright", "never"},
         -1},
        {"extraction: --fullbright all", true, "t.png", near_white, {"--fullbright", "all"}, 254},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testkit::make_dir(dir / "f");
        write_file(dir / (std::string("f/") + c.file), flat(c.rgb));
        if (c.index)
            write_file(dir / "f/Index.txt",
                       std::string("BEGIN WAD2\r\n+ t D #= ") + c.file + "\r\nEND WAD2\r\n");
        std::vector<std::string> args = {"pack", "-q", "-o", "out.wad"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("f");
        const kit::ToolRun run = kit::run(dir, args);
        ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
        const std::vector<Listed> got = listed(dir, "out.wad");
        ASSERT_EQ(got.size(), 1u);
        const std::string texture = entry_bytes(read_file(dir / "out.wad"), got[0]);
        for (size_t i = 40; i < texture.size(); ++i) {
            const int index = static_cast<uint8_t>(texture[i]);
            if (c.expected >= 0) {
                ASSERT_EQ(index, c.expected) << "byte " << i;
            } else {
                ASSERT_LT(index, 224) << "byte " << i;
            }
        }
    }
}

// The archive's bytes are the same for every -j, dithered or not.
TEST(LumpkitPack, JobsChangeNothing)
{
    LUMPKIT_NEED_SPNG();
    TempDir dir;
    testkit::make_dir(dir / "f");
    for (int t = 0; t < 12; ++t) {
        std::string pixels;
        for (uint32_t i = 0; i < 32 * 32; ++i)
            for (int c = 0; c < 3; ++c)
                pixels += static_cast<char>((i * (7 + t) + c * 85 + t * 31) % 256);
        write_file(dir / ("f/t" + std::to_string(t) + (t % 3 == 0 ? "_fbr.png" : ".png")),
                   encode_png(32, 32, RGB, pixels));
        write_file(dir / ("f/raw" + std::to_string(t) + ".lmp"), std::string(t + 1, 'r'));
    }
    for (const char *dither : {"none", "fs"}) {
        SCOPED_TRACE(dither);
        std::string first;
        for (const char *jobs : {"1", "2", "7"}) {
            const kit::ToolRun run = kit::run(dir, {"pack", "-q", "--force", "--dither", dither,
                                                    "-j", jobs, "-o", "out.wad", "f"});
            ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
            const std::string bytes = read_file(dir / "out.wad");
            if (first.empty())
                first = bytes;
            EXPECT_TRUE(bytes == first) << "-j " << jobs;
        }
    }
}

// What pack's pictures hold stays within a memory budget, however many
// workers: they wait for room instead of each holding a picture, and the
// archive is the same. LUMPKIT_MEMORY_BUDGET lowers the budget to 8 MiB so
// that pictures of a few MiB show it; a 2048 x 2048 texture's levels are
// 5.6 MB, a 1024 x 1024 WAD3 texture's choice of palette about 14 MB. Eight
// workers may then hold the budget and one picture more than one worker
// does, and each its own colour cache (512 KiB); without the budget they
// would hold eight pictures or more.
TEST(LumpkitPack, WorkersKeepToTheMemoryBudget)
{
    LUMPKIT_NEED_SPNG();
#ifdef _WIN32
    GTEST_SKIP() << "needs a POSIX shell and the child's peak memory";
#else
    if (std::getenv("LUMPEX_WRAPPER"))
        GTEST_SKIP() << "a wrapper program's memory is its own";
    struct Case {
        const char *what;
        uint32_t    side;
        bool        wad3;
    };
    const Case cases[] = {
        {"WAD2 textures", 2048, false},
        {"WAD3 textures given palettes of their own", 1024, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testkit::make_dir(dir / "art");
        for (int t = 0; t < 12; ++t) {
            // Bands of a few colours: quick to compress, match and count.
            std::string pixels;
            pixels.reserve(size_t{3} * c.side * c.side);
            for (uint32_t y = 0; y < c.side; ++y)
                for (uint32_t x = 0; x < c.side; ++x)
                    for (int k = 0; k < 3; ++k)
                        pixels += static_cast<char>(((x / 64 + y / 128 + t) % 6) * 40 + k * 20);
            write_file(dir / ("art/t" + std::to_string(10 + t) + ".png"),
                       encode_png(c.side, c.side, RGB, pixels));
        }
        long peak[2] = {0, 0};
        for (int run = 0; run < 2; ++run) {
            const std::string        jobs = run == 0 ? "1" : "8";
            std::vector<std::string> args = {"-c",
                                             "LUMPKIT_MEMORY_BUDGET=8 exec \"$0\" \"$@\"",
                                             testkit::lumpkit_binary(),
                                             "pack",
                                             "-q",
                                             "-j",
                                             jobs,
                                             "-o",
                                             "j" + jobs + ".wad"};
            if (c.wad3)
                args.push_back("--wad3");
            args.push_back("art");
            testkit::RunOptions in_dir;
            in_dir.cwd = dir.path();
            const testkit::Outcome outcome = testkit::run_program("/bin/sh", args, in_dir);
            ASSERT_EQ(outcome.status, 0) << outcome.err;
            peak[run] = outcome.peak_kib;
        }
        EXPECT_TRUE(read_file(dir / "j1.wad") == read_file(dir / "j8.wad"));
        EXPECT_LE(peak[1], peak[0] + (8 + 4 + 6) * 1024) << "-j 1: " << peak[0] << " KiB";
    }
#endif
}

// Palettes hold some colours twice. A truecolour pixel of such a colour takes
// the lower index; an indexed file keeps whichever index it has.
TEST(LumpkitPack, AColourGivenTwiceMapsToItsLowerIndex)
{
    LUMPKIT_NEED_SPNG();
    std::string palette = test_palette();
    palette.replace(3 * 10, 3, palette.substr(3 * 200, 3));
    TempDir dir;
    testkit::make_dir(dir / "f");
    write_file(dir / "palette.lmp", palette);
    std::string rgb;
    for (int i = 0; i < 64; ++i)
        rgb += palette.substr(3 * 200, 3);
    write_file(dir / "f/a.png", encode_png(8, 8, RGB, rgb));
    write_file(dir / "f/b.png", encode_png(8, 8, INDEXED, std::string(64, '\xC8'), palette));

    const kit::ToolRun packed = kit::run(dir, {"pack", "-q", "-p", "palette.lmp", "f"});
    EXPECT_EQ(packed.outcome.status, 0);
    const std::vector<Listed> got = listed(dir, "f.wad");
    const std::string         archive = read_file(dir / "f.wad");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(entry_bytes(archive, got[0]).substr(40, 64), std::string(64, '\x0A'));
    EXPECT_EQ(entry_bytes(archive, got[1]).substr(40, 64), std::string(64, '\xC8'));
}

// Level 0 of the texture entry i of a packed archive.
std::string level_0_of(const TempDir &dir, const std::string &archive, size_t i)
{
    const std::vector<Listed> got = listed(dir, archive);
    if (i >= got.size())
        return std::string();
    const std::string texture = entry_bytes(read_file(dir / archive), got[i]);
    return texture.substr(40, size_t{get32(texture, 16)} * get32(texture, 20));
}

// An indexed file drawn in the palette of the archive keeps every index,
// full-bright ones and 255 included, even when its PLTE stops short of 256
// colours; one drawn in colours of its own (an editor's palette) packs to
// the colours it shows, with the full-bright policy and mip levels of
// truecolour art, and its tRNS making a '{' texture's see-through pixels.
// --indexed keep and map overrule the colours, and the summary counts the
// pictures mapped.
TEST(LumpkitPack, IndexedPicturesKeepTheirIndicesOnlyInThePalettesColours)
{
    LUMPKIT_NEED_SPNG();
    const std::string palette = toolkit::palette_bytes(); // every colour once
    const auto        colour = [&](int index) { return palette.substr(3 * size_t(index), 3); };
    std::string       every(256, '\0'), pattern(256, '\0');
    for (int i = 0; i < 256; ++i) {
        every[i] = static_cast<char>(i);
        pattern[i] = static_cast<char>((i * 7 + i / 16) % 5);
    }
    // The foreign file's five colours are the palette's 40, 7, 100, 223 and
    // the full-bright 230, at other indices.
    const std::string foreign_colours =
        colour(40) + colour(7) + colour(100) + colour(223) + colour(230);
    const char  foreign_index[] = {40, 7, 100, static_cast<char>(223)};
    std::string see_through = pattern; // 0 and 1 opaque, 2 see-through
    for (char &p : see_through)
        p = static_cast<char>(p % 3);
    TempDir dir;
    testkit::make_dir(dir / "f");
    write_file(dir / "pal.lmp", palette);
    write_file(dir / "f/foreign.png", encode_png(16, 16, INDEXED, pattern, foreign_colours));
    write_file(dir / "f/own.png", encode_png(16, 16, INDEXED, every, palette));
    write_file(dir / "f/part.png", encode_png(16, 16, INDEXED, pattern, palette.substr(0, 5 * 3)));
    write_file(dir / "f/{foreign.png",
               encode_png(16, 16, INDEXED, see_through, colour(5) + colour(6) + "\x01\x02\x03",
                          std::string("\xFF\xFF\x00", 3)));
    write_file(dir / "f/{own.png", encode_png(16, 16, INDEXED, every, palette));

    const kit::ToolRun packed = kit::run(dir, {"pack", "-v", "-p", "pal.lmp", "f"});
    ASSERT_EQ(packed.outcome.status, 0) << packed.outcome.err;
    const std::string &err = packed.outcome.err;
    for (const char *file : {"foreign.png", "{foreign.png"})
        EXPECT_NE(
            err.find("lumpkit: " + kit::in("f", file) +
                     ": indexed picture; its colours were mapped to the nearest of pal.lmp\n"),
            std::string::npos)
            << err;
    EXPECT_EQ(err.find(kit::in("f", "own.png") + ": indexed"), std::string::npos) << err;
    EXPECT_NE(err.find("lumpkit: 2 indexed pictures mapped to pal.lmp\n"), std::string::npos)
        << err;

    const std::vector<Listed> got = listed(dir, "f.wad");
    const std::string         archive = read_file(dir / "f.wad");
    ASSERT_EQ(got.size(), 5u);
    // Mapped: each pixel the palette's index of its colour, the full-bright
    // one among the ordinary colours, levels from those colours.
    std::string mapped = pattern;
    for (char &p : mapped)
        p = p == 4 ? p : foreign_index[static_cast<int>(p)];
    std::string foreign = entry_bytes(archive, got[0]).substr(40, 256);
    for (size_t i = 0; i < 256; ++i) {
        if (pattern[i] == 4) {
            EXPECT_LT(static_cast<uint8_t>(foreign[i]), 224) << i;
            foreign[i] = mapped[i] = 0;
        }
    }
    EXPECT_EQ(foreign, mapped);
    EXPECT_EQ(entry_bytes(archive, got[1]).substr(40, 256), every);
    EXPECT_EQ(entry_bytes(archive, got[2]).substr(40, 256), pattern);
    std::string shown_through = see_through;
    for (char &p : shown_through)
        p = p == 2 ? '\xFF' : static_cast<char>(p + 5);
    // Its levels are see-through where more than half of their box is.
    const std::array<std::string, 4> through = made_levels(shown_through, 16, 16, palette, true);
    const std::string                fence = entry_bytes(archive, got[3]);
    EXPECT_EQ(fence.substr(40, 256), shown_through);
    for (size_t at = 0, level = 0; level < 4; at += through[level].size(), ++level)
        for (size_t i = 0; i < through[level].size(); ++i)
            EXPECT_EQ(fence[40 + at + i] == '\xFF', through[level][i] == '\xFF')
                << level << " " << i;
    EXPECT_EQ(entry_bytes(archive, got[4]).substr(40, 256), every);

    // --indexed overrules the colours either way.
    ASSERT_EQ(
        kit::run(dir, {"pack", "-q", "--indexed", "keep", "-p", "pal.lmp", "-o", "keep.wad", "f"})
            .outcome.status,
        0);
    EXPECT_EQ(level_0_of(dir, "keep.wad", 0), pattern);
    const kit::ToolRun map =
        kit::run(dir, {"pack", "--indexed", "map", "-p", "pal.lmp", "-o", "map.wad", "f"});
    ASSERT_EQ(map.outcome.status, 0) << map.outcome.err;
    EXPECT_NE(map.outcome.err.find("lumpkit: 5 indexed pictures mapped to pal.lmp\n"),
              std::string::npos)
        << map.outcome.err;
    const std::string own = level_0_of(dir, "map.wad", 1);
    ASSERT_EQ(own.size(), 256u);
    for (int i = 0; i < 256; ++i)
        if (i < 224)
            EXPECT_EQ(static_cast<uint8_t>(own[i]), i);
        else
            EXPECT_LT(static_cast<uint8_t>(own[i]), 224) << i; // no full-bright for new art
}

// An extraction put back keeps its indices whatever palette the run names:
// its PNGs hold the palette the extraction used, and the archive comes back
// byte for byte. --indexed map takes their colours to the palette named.
TEST(LumpkitPack, AnExtractionKeepsItsIndicesInAnotherPalette)
{
    LUMPKIT_NEED_SPNG();
    const std::string drawn = toolkit::palette_bytes();
    std::string       other; // the same colours, in the other order
    for (int i = 255; i >= 0; --i)
        other += drawn.substr(3 * size_t(i), 3);
    const std::string level_0 = toolkit::pixel_bytes(16, 16, 200); // full-bright and 255 among them
    const std::array<std::string, 4> levels = made_levels(level_0, 16, 16, drawn);
    const std::string                wad =
        testkit::build_wad({{"brick", 'D', texture_entry("brick", 16, 16, levels.data())}});
    TempDir dir;
    write_file(dir / "a.wad", wad);
    write_file(dir / "drawn.lmp", drawn);
    write_file(dir / "other.lmp", other);
    ASSERT_EQ(kit::run(dir, {"extract", "-q", "-f", "png", "--mips", "-p", "drawn.lmp", "-o", "x",
                             "a.wad"})
                  .outcome.status,
              0);
    toolkit::expect_run(kit::run(dir, {"pack", "-q", "-p", "other.lmp", "-o", "b.wad", "x"}), 0, "",
                        "");
    EXPECT_TRUE(entry_bytes(read_file(dir / "b.wad"), listed(dir, "b.wad").at(0)) ==
                texture_entry("brick", 16, 16, levels.data()));

    toolkit::expect_run(
        kit::run(dir, {"pack", "-q", "--indexed", "map", "-p", "other.lmp", "-o", "c.wad", "x"}), 0,
        "", "");
    const std::string mapped = level_0_of(dir, "c.wad", 0);
    ASSERT_EQ(mapped.size(), level_0.size());
    for (size_t i = 0; i < level_0.size(); ++i)
        EXPECT_EQ(255 - static_cast<uint8_t>(mapped[i]), static_cast<uint8_t>(level_0[i])) << i;
}

// WAD3 textures made from truecolour files, each with a palette chosen for it.
// The folder: a picture of 200 colours (kept exactly), a gradient of 1024
// colours, and a '{' texture whose left half is see-through.
struct Wad3Folder {
    std::string few, many, hole; // RGB, RGB and RGBA pixels
};

Wad3Folder write_wad3_folder(const TempDir &dir, const std::string &folder)
{
    testkit::make_dir(dir / folder);
    Wad3Folder pixels;
    for (uint32_t i = 0; i < 16 * 16; ++i) {
        const uint32_t colour = i % 200;
        pixels.few += static_cast<char>(colour * 37 % 256);
        pixels.few += static_cast<char>(colour / 8 * 11);
        pixels.few += static_cast<char>(colour % 8 * 30);
    }
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            pixels.many += static_cast<char>(x * 8);
            pixels.many += static_cast<char>(y * 8);
            pixels.many += static_cast<char>(128 + (x + y) % 4);
        }
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            pixels.hole += static_cast<char>(x * 16);
            pixels.hole += static_cast<char>(y % 4 * 60);
            pixels.hole += static_cast<char>(x < 8 ? 255 : 40); // pure blue under the hole
            pixels.hole += static_cast<char>(x < 8 ? (y % 2 ? 127 : 0) : (y % 2 ? 128 : 255));
        }
    write_file(dir / (folder + "/few.png"), encode_png(16, 16, RGB, pixels.few));
    write_file(dir / (folder + "/many.png"), encode_png(32, 32, RGB, pixels.many));
    write_file(dir / (folder + "/{hole.png"), encode_png(16, 16, RGBA, pixels.hole));
    return pixels;
}

// A WAD3 texture entry's parts: level 0's indices and the palette after
// level 3 (a colour count of 256, the colours, 2 bytes of padding).
struct Wad3Texture {
    uint32_t    width = 0, height = 0;
    std::string levels[4], palette;
};

Wad3Texture wad3_texture(const std::string &entry)
{
    Wad3Texture texture;
    texture.width = get32(entry, 16);
    texture.height = get32(entry, 20);
    for (int level = 0; level < 4; ++level)
        texture.levels[level] = entry.substr(get32(entry, 24 + 4 * static_cast<size_t>(level)),
                                             (texture.width >> level) * (texture.height >> level));
    const size_t after = get32(entry, 36) + (texture.width >> 3) * (texture.height >> 3);
    EXPECT_EQ(entry.size(), after + 2 + 768 + 2);
    EXPECT_EQ(entry.substr(after, 2), kit::le16(256));
    texture.palette = entry.substr(after + 2, 768);
    return texture;
}

// Every pixel of a level shows exactly its colour in rgb (3 bytes a pixel).
void expect_exact(const Wad3Texture &texture, int level, const std::string &rgb)
{
    const std::string &indices = texture.levels[level];
    for (size_t i = 0; i < indices.size(); ++i)
        ASSERT_EQ(texture.palette.substr(3 * static_cast<uint8_t>(indices[i]), 3),
                  rgb.substr(3 * i, 3))
            << "level " << level << ", pixel " << i;
}

// The first texture of what `pack --wad3 -o out.wad f` makes in dir; empty
// (the failure said) when the run fails.
Wad3Texture first_packed_wad3(const TempDir &dir)
{
    const kit::ToolRun run = kit::run(dir, {"pack", "-q", "--wad3", "-o", "out.wad", "f"});
    EXPECT_EQ(run.outcome.status, 0) << run.outcome.err;
    const std::vector<Listed> got = listed(dir, "out.wad");
    if (run.outcome.status != 0 || got.empty())
        return Wad3Texture();
    return wad3_texture(entry_bytes(read_file(dir / "out.wad"), got[0]));
}

TEST(LumpkitPack, Wad3TexturesGetPalettesOfTheirOwn)
{
    LUMPKIT_NEED_SPNG();
    TempDir            dir;
    const Wad3Folder   pixels = write_wad3_folder(dir, "f");
    const kit::ToolRun run = kit::run(dir, {"pack", "--wad3", "-o", "out.wad", "f"});
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    const std::string archive = read_file(dir / "out.wad");
    EXPECT_EQ(run.outcome.err, "lumpkit: 3 truecolour pictures given palettes of their own\n"
                               "lumpkit: 3 entries, " +
                                   std::to_string(archive.size()) + " bytes, written to out.wad\n");
    EXPECT_EQ(archive.substr(0, 4), "WAD3");
    const std::vector<Listed> got = listed(dir, "out.wad");
    ASSERT_EQ(got.size(), 3u);
    for (const Listed &entry : got)
        EXPECT_EQ(entry.type, "C") << entry.name;

    // 200 colours: every pixel keeps its colour exactly.
    const Wad3Texture few = wad3_texture(entry_bytes(archive, got[0]));
    ASSERT_EQ(few.width, 16u);
    expect_exact(few, 0, pixels.few);

    // 1024 colours of a smooth gradient: far closer than through the one
    // shared Quake palette (-p quake), at most half its mean delta E.
    const kit::ToolRun quake =
        kit::run(dir, {"pack", "-q", "--wad3", "-p", "quake", "-o", "quake.wad", "f"});
    ASSERT_EQ(quake.outcome.status, 0) << quake.outcome.err;
    const auto mean_error = [&](const Wad3Texture &texture) {
        double sum = 0;
        for (size_t i = 0; i < 32 * 32; ++i) {
            const auto at = [](const std::string &rgb, size_t j) {
                return lab_of(static_cast<uint8_t>(rgb[3 * j]),
                              static_cast<uint8_t>(rgb[3 * j + 1]),
                              static_cast<uint8_t>(rgb[3 * j + 2]));
            };
            const auto x = at(texture.palette, static_cast<uint8_t>(texture.levels[0][i]));
            const auto y = at(pixels.many, i);
            sum += std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) +
                             (x[2] - y[2]) * (x[2] - y[2]));
        }
        return sum / 1024;
    };
    const std::string quake_archive = read_file(dir / "quake.wad");
    EXPECT_LT(
        mean_error(wad3_texture(entry_bytes(archive, got[1]))),
        0.5 * mean_error(wad3_texture(entry_bytes(quake_archive, listed(dir, "quake.wad")[1]))));

    // The '{' texture: index 255 is blue and is exactly the pixels of alpha
    // below 128 (an opaque pure blue among them gets another index), at
    // level 0 and, from boxes more than half see-through, below it.
    const Wad3Texture hole = wad3_texture(entry_bytes(archive, got[2]));
    EXPECT_EQ(hole.palette.substr(3 * 255), std::string("\0\0\xFF", 3));
    for (size_t i = 0; i < 256; ++i) {
        const bool see_through = static_cast<uint8_t>(pixels.hole[4 * i + 3]) < 128;
        ASSERT_EQ(static_cast<uint8_t>(hole.levels[0][i]) == 255, see_through) << "pixel " << i;
        if (!see_through) {
            ASSERT_EQ(hole.palette.substr(3 * static_cast<uint8_t>(hole.levels[0][i]), 3),
                      pixels.hole.substr(4 * i, 3))
                << "pixel " << i;
        }
    }
    for (int level = 1; level < 4; ++level) {
        const uint32_t side = 16u >> level;
        for (uint32_t i = 0; i < side * side; ++i)
            ASSERT_EQ(static_cast<uint8_t>(hole.levels[level][i]) == 255, i % side < side / 2)
                << "level " << level << " pixel " << i;
    }
}

// What extract -f png --mips writes of such an archive holds its indices and
// palettes, and packs back into the same bytes; -j changes nothing, dithered
// or not.
TEST(LumpkitPack, Wad3OfOwnPalettesComesBackThroughPng)
{
    LUMPKIT_NEED_SPNG();
    TempDir dir;
    write_wad3_folder(dir, "f");
    std::string first, dithered;
    for (const char *jobs : {"1", "3"}) {
        for (const char *dither : {"fs", "none"}) { // out.wad ends undithered
            const kit::ToolRun run = kit::run(dir, {"pack", "-q", "--force", "--wad3", "--dither",
                                                    dither, "-j", jobs, "-o", "out.wad", "f"});
            ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
            std::string      &same = dither[0] == 'n' ? first : dithered;
            const std::string bytes = read_file(dir / "out.wad");
            if (same.empty())
                same = bytes;
            EXPECT_TRUE(bytes == same) << "-j " << jobs << " --dither " << dither;
        }
    }
    EXPECT_FALSE(first == dithered);
    const kit::ToolRun extracted =
        kit::run(dir, {"extract", "-q", "-f", "png", "--mips", "-o", "x", "out.wad"});
    ASSERT_EQ(extracted.outcome.status, 0) << extracted.outcome.err;
    const std::vector<Listed> got = listed(dir, "out.wad");
    ASSERT_EQ(got.size(), 3u);
    for (const Listed &entry : got) {
        SCOPED_TRACE(entry.name);
        const Wad3Texture texture = wad3_texture(entry_bytes(first, entry));
        for (int level = 0; level < 4; ++level) {
            const std::string file =
                kit::portable_stem(entry.name) +
                (level == 0 ? std::string() : ".mipmap" + std::to_string(level)) + ".png";
            const kit::DecodedPng png = kit::decode_png(read_file(dir / ("x/" + file)));
            ASSERT_TRUE(png.error.empty()) << file << ": " << png.error;
            EXPECT_EQ(png.indices, texture.levels[level]) << file;
            EXPECT_EQ(png.palette, texture.palette) << file;
        }
    }
    const kit::ToolRun packed = kit::run(dir, {"pack", "-q", "-o", "back.wad", "x"});
    ASSERT_EQ(packed.outcome.status, 0) << packed.outcome.err;
    EXPECT_TRUE(read_file(dir / "back.wad") == first);
}

// A texture's levels given as truecolour files count in the choice of its
// palette: a level 1 of colours that level 0 lacks keeps them exactly.
TEST(LumpkitPack, Wad3GivenLevelsShareTheChosenPalette)
{
    LUMPKIT_NEED_SPNG();
    TempDir dir;
    testkit::make_dir(dir / "f");
    std::string level_0, level_1;
    for (uint32_t i = 0; i < 16 * 16; ++i)
        level_0 += std::string{static_cast<char>(i % 100 * 2), '\x20', '\x40'};
    for (uint32_t i = 0; i < 8 * 8; ++i)
        level_1 += std::string{'\x10', static_cast<char>(i * 3), '\xE0'};
    write_file(dir / "f/t.png", encode_png(16, 16, RGB, level_0));
    write_file(dir / "f/t.mipmap1.png", encode_png(8, 8, RGB, level_1));
    const Wad3Texture texture = first_packed_wad3(dir);
    expect_exact(texture, 1, level_1);
    expect_exact(texture, 0, level_0);
}

// A WAD3 texture has one palette for its four levels: a given level of the
// other kind than level 0 (truecolour beside an indexed level 0, or indexed
// with a palette of its own beside a truecolour one) shows its colours in it.
TEST(LumpkitPack, Wad3GivenLevelsOfTheOtherKindKeepTheirColours)
{
    LUMPKIT_NEED_SPNG();
    // Four colours, at indices 0 to 3 of one palette and at 3 to 0 of another.
    const std::string colours("\x10\x20\x30\xC0\x40\x00\x00\x90\xE0\xF0\xF0\x20", 12);
    std::string       reversed;
    for (int i = 3; i >= 0; --i)
        reversed += colours.substr(3 * static_cast<size_t>(i), 3);
    std::string indices_0, rgb_0, indices_1, rgb_1;
    for (uint32_t i = 0; i < 16 * 16; ++i) {
        indices_0 += static_cast<char>(i % 4);
        rgb_0 += colours.substr(3 * (i % 4), 3);
    }
    for (uint32_t i = 0; i < 8 * 8; ++i) {
        indices_1 += static_cast<char>(i / 3 % 4);
        rgb_1 += reversed.substr(3 * (i / 3 % 4), 3);
    }
    for (const bool indexed_level_0 : {true, false}) {
        SCOPED_TRACE(indexed_level_0 ? "indexed level 0" : "truecolour level 0");
        TempDir dir;
        testkit::make_dir(dir / "f");
        write_file(dir / "f/t.png", indexed_level_0
                                        ? encode_png(16, 16, INDEXED, indices_0, colours)
                                        : encode_png(16, 16, RGB, rgb_0));
        write_file(dir / "f/t.mipmap1.png", indexed_level_0
                                                ? encode_png(8, 8, RGB, rgb_1)
                                                : encode_png(8, 8, INDEXED, indices_1, reversed));
        const Wad3Texture texture = first_packed_wad3(dir);
        expect_exact(texture, 0, rgb_0);
        expect_exact(texture, 1, rgb_1);
    }
}

// .mip and .pic files go into a WAD3 as they are, so they must be WAD3
// textures and pictures: one without the palette after its pixels (made for
// a WAD2) would make an archive that no reader takes, and is refused;
// nothing is written.
TEST(LumpkitPack, Wad3TakesOnlyPicturesWithTheirPalette)
{
    std::string levels[4];
    for (int level = 0; level < 4; ++level)
        levels[level] = std::string((16u >> level) * (16u >> level), '\x07');
    const std::string pixels = toolkit::pixel_bytes(4, 3);
    const struct {
        const char *file, *kind;
        std::string wad2, wad3;
    } CASES[] = {
        {"t.mip", "texture", texture_entry("t", 16, 16, levels),
         texture_entry("t", 16, 16, levels, wad3_palette())},
        {"p.pic", "picture", kit::le32(4) + kit::le32(3) + pixels,
         kit::wad3_picture(4, 3, pixels, wad3_palette())},
    };
    for (const auto &row : CASES) {
        SCOPED_TRACE(row.file);
        TempDir dir;
        write_file(dir / row.file, row.wad2);
        testkit::make_dir(dir / "f");
        write_file(dir / (std::string("f/") + row.file), row.wad3);
        const kit::ToolRun taken = kit::run(dir, {"pack", "-q", "--wad3", "-o", "ok.wad", "f"});
        EXPECT_EQ(taken.outcome.status, 0) << taken.outcome.err;
        const std::vector<Listed> got = listed(dir, "ok.wad");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(entry_bytes(read_file(dir / "ok.wad"), got[0]), row.wad3);

        const kit::ToolRun refused = kit::run(dir, {"pack", "--wad3", "-o", "no.wad", row.file});
        EXPECT_EQ(refused.outcome.status, 1);
        EXPECT_EQ(refused.outcome.err,
                  testkit::console_text(
                      "lumpkit: " + std::string(row.file) + ": not a WAD3 " + row.kind +
                      " (palette lies outside the entry); a WAD3 archive's pictures carry their "
                      "own palette\n"
                      "lumpkit: no.wad was not written\n"));
        EXPECT_FALSE(testkit::exists(dir / "no.wad"));
    }
}

// -p gives every WAD3 texture that one palette; a truecolour file on a WAD3
// block of an Index.txt gets a palette of its own; --wad3 is refused where an
// Index.txt says the archive's kind.
TEST(LumpkitPack, Wad3PalettesFromElsewhere)
{
    LUMPKIT_NEED_SPNG();
    TempDir dir;
    write_wad3_folder(dir, "f");
    const kit::ToolRun shared =
        kit::run(dir, {"pack", "--wad3", "-p", "quake", "-o", "shared.wad", "f"});
    ASSERT_EQ(shared.outcome.status, 0) << shared.outcome.err;
    EXPECT_NE(shared.outcome.err.find(
                  "lumpkit: 3 truecolour pictures mapped to the built-in Quake palette\n"),
              std::string::npos)
        << shared.outcome.err;
    const std::string archive = read_file(dir / "shared.wad");
    const std::string quake(reinterpret_cast<const char *>(pal_quake()), PAL_SIZE);
    for (const Listed &entry : listed(dir, "shared.wad"))
        EXPECT_TRUE(wad3_texture(entry_bytes(archive, entry)).palette == quake) << entry.name;

    testkit::make_dir(dir / "ix");
    std::string rgb;
    for (uint32_t i = 0; i < 8 * 8; ++i)
        rgb += std::string{static_cast<char>(i * 4), static_cast<char>(255 - i), '\x10'};
    write_file(dir / "ix/t.png", encode_png(8, 8, RGB, rgb));
    write_file(dir / "ix/Index.txt", "BEGIN WAD3\r\n+ t C #= t.png\r\nEND WAD3\r\n");
    const kit::ToolRun own = kit::run(dir, {"pack", "-o", "own.wad", "ix"});
    ASSERT_EQ(own.outcome.status, 0) << own.outcome.err;
    const std::string own_archive = read_file(dir / "own.wad");
    const Wad3Texture texture = wad3_texture(entry_bytes(own_archive, listed(dir, "own.wad")[0]));
    expect_exact(texture, 0, rgb);

    const kit::ToolRun refused = kit::run(dir, {"pack", "--wad3", "-o", "no.wad", "ix"});
    EXPECT_EQ(refused.outcome.status, 1);
    EXPECT_EQ(refused.outcome.err,
              "lumpkit: " + kit::in("ix", "Index.txt") +
                  ": --wad3 is for a folder without Index.txt or for files; the index gives the "
                  "archive's kind; nothing was written\n");
    EXPECT_FALSE(testkit::exists(dir / "no.wad"));
}

} // namespace

// The grey of each pixel of a picture of greys scaled by an area filter in
// linear light: each new pixel the mean light of the old pixels it covers,
// weighted by the area shared; with see_through, pixels of alpha 0 are left
// out and a new pixel more than half of whose area they cover is -1.
std::vector<int> area_scaled(const std::vector<int> &grey, const std::vector<bool> &clear,
                             uint32_t width, uint32_t height, uint32_t to_width, uint32_t to_height,
                             bool see_through)
{
    const auto overlap = [](double a0, double a1, double b0, double b1) {
        return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
    };
    const double     sx = double(width) / to_width, sy = double(height) / to_height;
    std::vector<int> out;
    for (uint32_t y = 0; y < to_height; ++y) {
        for (uint32_t x = 0; x < to_width; ++x) {
            double light = 0, opaque = 0, area = 0;
            for (uint32_t oy = 0; oy < height; ++oy) {
                const double wy = overlap(oy, oy + 1, y * sy, (y + 1) * sy);
                for (uint32_t ox = 0; wy > 0 && ox < width; ++ox) {
                    const double w = wy * overlap(ox, ox + 1, x * sx, (x + 1) * sx);
                    area += w;
                    if (w == 0 || (see_through && clear[oy * width + ox]))
                        continue;
                    opaque += w;
                    light += w * light_of(static_cast<uint8_t>(grey[oy * width + ox]));
                }
            }
            out.push_back(see_through && 2 * opaque < area ? -1 : byte_of(light / opaque));
        }
    }
    return out;
}

// --fit: a texture of 70 x 45 is scaled to 64 x 48 in linear light by an
// area filter before it is matched, whether its file is truecolour or
// indexed, in a WAD2 or a WAD3, a '{' texture's see-through pixels left out
// of the means; -v names each picture resized. A picture entry ('B') keeps
// its sides, which need be no multiple. Without --fit the refusal names it.
TEST(LumpkitPack, FitScalesATexturesSidesToMultiplesOf16)
{
    LUMPKIT_NEED_SPNG();
    // A palette of greys: grey g is index g, so a scaled grey below 224
    // finds itself.
    std::string greys;
    for (int i = 0; i < 256; ++i)
        greys += std::string(3, static_cast<char>(i));
    const uint32_t    width = 70, height = 45;
    std::vector<int>  grey;
    std::vector<bool> clear;
    std::string       rgb, rgba, indices;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            grey.push_back(static_cast<int>((x * 5 + y * 3) % 200 + (x % 3) * 7));
            clear.push_back(x < 20);
            rgb += std::string(3, static_cast<char>(grey.back()));
            rgba += std::string(3, static_cast<char>(grey.back())) + (x < 20 ? '\0' : '\xFF');
            indices += static_cast<char>(grey.back());
        }
    TempDir dir;
    testkit::make_dir(dir / "f");
    write_file(dir / "greys.lmp", greys);
    write_file(dir / "f/rgb.png", encode_png(width, height, RGB, rgb));
    write_file(dir / "f/tile.png", encode_png(width, height, INDEXED, indices, greys));
    write_file(dir / "f/{fence.png", encode_png(width, height, RGBA, rgba));

    const kit::ToolRun refused = kit::run(dir, {"pack", "-p", "greys.lmp", "f"});
    EXPECT_EQ(refused.outcome.status, 1);
    EXPECT_NE(refused.outcome.err.find(": 70 x 45: a texture's width and height must be "
                                       "multiples of 8 (--fit scales them to multiples of 16)\n"),
              std::string::npos)
        << refused.outcome.err;
    EXPECT_FALSE(testkit::exists(dir / "f.wad"));

    const kit::ToolRun fitted = kit::run(dir, {"pack", "-v", "--fit", "-p", "greys.lmp", "f"});
    ASSERT_EQ(fitted.outcome.status, 0) << fitted.outcome.err;
    for (const char *file : {"rgb.png", "tile.png", "{fence.png"})
        EXPECT_NE(fitted.outcome.err.find("lumpkit: " + kit::in("f", file) +
                                          ": 70 x 45 resized to 64 x 48\n"),
                  std::string::npos)
            << fitted.outcome.err;
    const std::vector<int> opaque = area_scaled(grey, clear, width, height, 64, 48, false);
    const std::vector<int> fence = area_scaled(grey, clear, width, height, 64, 48, true);
    std::string            expected, expected_fence;
    for (size_t i = 0; i < opaque.size(); ++i) {
        expected += static_cast<char>(opaque[i]);
        expected_fence += static_cast<char>(fence[i]); // -1 is 255
    }
    EXPECT_EQ(level_0_of(dir, "f.wad", 0), expected);
    EXPECT_EQ(level_0_of(dir, "f.wad", 1), expected);
    EXPECT_EQ(level_0_of(dir, "f.wad", 2), expected_fence);

    // A WAD3 texture: each pixel's grey in the texture's own palette.
    ASSERT_EQ(kit::run(dir, {"pack", "-q", "--wad3", "--fit", "-o", "hl.wad", "f/rgb.png"})
                  .outcome.status,
              0);
    const Wad3Texture half_life =
        wad3_texture(entry_bytes(read_file(dir / "hl.wad"), listed(dir, "hl.wad").at(0)));
    ASSERT_EQ(half_life.levels[0].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(half_life.palette.substr(3 * static_cast<uint8_t>(half_life.levels[0][i]), 3),
                  std::string(3, expected[i]))
            << i;

    // A picture entry of an Index.txt keeps its 70 x 45.
    testkit::make_dir(dir / "p");
    write_file(dir / "p/pic.png", encode_png(width, height, RGB, rgb));
    write_file(dir / "p/Index.txt", "BEGIN WAD2\r\n+ pic B #= pic.png\r\nEND WAD2\r\n");
    toolkit::expect_run(
        kit::run(dir, {"pack", "-q", "--fit", "-p", "greys.lmp", "-o", "p.wad", "p"}), 0, "", "");
    const std::string pic = entry_bytes(read_file(dir / "p.wad"), listed(dir, "p.wad").at(0));
    EXPECT_TRUE(pic == kit::le32(width) + kit::le32(height) + indices);
}

namespace {

// A PNG's pixels as 8-bit RGBA, by the independent decoder; empty without it.
std::string rgba_of(const std::string &png)
{
#ifdef LUMPEX_HAVE_SPNG
    spng_ctx   *context = spng_ctx_new(0);
    size_t      size = 0;
    std::string pixels;
    if (context && spng_set_png_buffer(context, png.data(), png.size()) == 0 &&
        spng_decoded_image_size(context, SPNG_FMT_RGBA8, &size) == 0) {
        pixels.assign(size, '\0');
        if (spng_decode_image(context, &pixels[0], size, SPNG_FMT_RGBA8, 0) != 0)
            pixels.clear();
    }
    spng_ctx_free(context);
    return pixels;
#else
    (void)png;
    return std::string();
#endif
}

} // namespace

// The texture folders of ../shared/texture-src, each packed as its build
// packs it (`lumpkit pack -o X.wad X/*.png`): every file an entry, and of
// the indexed files in Quake's colours: their indices exactly; of the others:
// no full-bright pixel at any level outside the _fbr textures, in '{'
// textures index 255 exactly where alpha is below 128, and the swatches of
// lq_palette, every one a palette colour, kept exactly.
TEST(LumpkitPack, TextureSourceFoldersPackAsTheirBuildDoes)
{
    LUMPKIT_NEED_SPNG();
    const std::string sources = testkit::corpus_dir() + "/../texture-src";
    if (!testkit::is_dir(sources))
        GTEST_SKIP() << "no texture sources at " << sources;
    const Palette *quake = pal_quake();
    for (const char *folder : {"lq_dev", "lq_liquidsky", "lq_palette", "lq_utility"}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> files;
        for (const auto &item : std::filesystem::directory_iterator(sources + "/" + folder)) {
            const std::string name = item.path().filename().string();
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                files.push_back(item.path().string());
        }
        std::sort(files.begin(), files.end());
        TempDir                  dir;
        std::vector<std::string> args = {"pack", "-q", "-o", "out.wad"};
        args.insert(args.end(), files.begin(), files.end());
        const kit::ToolRun run = kit::run(dir, args);
        ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
        const std::vector<Listed> got = listed(dir, "out.wad");
        ASSERT_EQ(got.size(), files.size());
        const std::string archive = read_file(dir / "out.wad");
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string file = std::filesystem::path(files[i]).filename().string();
            SCOPED_TRACE(file);
            const std::string texture = entry_bytes(archive, got[i]);
            const uint32_t    width = get32(texture, 16), height = get32(texture, 20);
            const bool        fbr = file.find("_fbr.") != std::string::npos;
            const std::string png = read_file(files[i]);
            // Indexed files in the palette's colours keep their indices,
            // full-bright or not; the others are mapped as truecolour ones.
            if (png.size() > 25 && png[25] == 3) {
                const kit::DecodedPng decoded = kit::decode_png(png);
                ASSERT_EQ(decoded.error, "");
                bool own = true;
                for (const char index : decoded.indices)
                    own = own && std::memcmp(decoded.palette.data() + 3 * uint8_t(index),
                                             quake + 3 * uint8_t(index), 3) == 0;
                if (own) {
                    ASSERT_TRUE(texture.substr(40, decoded.indices.size()) == decoded.indices);
                    continue;
                }
            }
            if (!fbr) {
                for (size_t at = 40; at < texture.size(); ++at)
                    ASSERT_LT(static_cast<uint8_t>(texture[at]), 224) << "byte " << at;
            }
            const std::string rgba = rgba_of(png);
            ASSERT_EQ(rgba.size(), size_t{width} * height * 4);
            for (size_t p = 0; p < size_t{width} * height; ++p) {
                const uint8_t index = static_cast<uint8_t>(texture[40 + p]);
                const bool    clear = static_cast<uint8_t>(rgba[4 * p + 3]) < 128;
                if (file[0] == '{') {
                    ASSERT_EQ(index == 255, clear) << "pixel " << p;
                }
                if (std::string(folder) == "lq_palette") {
                    ASSERT_EQ(std::memcmp(quake + 3 * index, &rgba[4 * p], 3), 0) << "pixel " << p;
                }
            }
        }
    }
}
