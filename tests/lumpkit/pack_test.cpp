// lumpkit pack end to end: extract then pack gives the archive back, entry
// for entry and byte for byte (a texture's name field apart from what lies
// after its terminating zero); mip levels made by the documented filter;
// lumpex's appended index blocks; truecolour pictures mapped and warned; a
// folder of images becoming a texture archive; and every refusal writing
// nothing.
#include "lumpkit/lumpkit_fixtures.h"

#include "support/version.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// A texture's level made from the one above, as documented: the mean colour
// of each 2 x 2 block through the palette, the nearest colour by squared
// distance (lowest index on a tie), and the last 32 (full-bright) colours
// only for a block that holds one of them.
std::string made_level(const std::string &above, uint32_t width, uint32_t height,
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

#ifdef LUMPEX_HAVE_SPNG
// A PNG written by libspng: 8-bit indexed (with a PLTE of the given
// colours), RGB or RGBA.
std::string encode_png(uint32_t width, uint32_t height, uint8_t colour_type,
                       const std::string &pixels, const std::string &palette = "")
{
    spng_ctx *context = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{};
    header.width = width;
    header.height = height;
    header.bit_depth = 8;
    header.color_type = colour_type;
    spng_set_ihdr(context, &header);
    if (colour_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(palette.size() / 3);
        for (uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i].red = static_cast<uint8_t>(palette[3 * i]);
            plte.entries[i].green = static_cast<uint8_t>(palette[3 * i + 1]);
            plte.entries[i].blue = static_cast<uint8_t>(palette[3 * i + 2]);
        }
        spng_set_plte(context, &plte);
    }
    std::string bytes;
    if (spng_encode_image(context, pixels.data(), pixels.size(), SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE) == 0) {
        size_t length = 0;
        int    error = 0;
        void  *buffer = spng_get_png_buffer(context, &length, &error);
        if (buffer)
            bytes.assign(static_cast<const char *>(buffer), length);
        std::free(buffer);
    }
    spng_ctx_free(context);
    EXPECT_FALSE(bytes.empty()) << "libspng could not write the PNG";
    return bytes;
}
constexpr uint8_t INDEXED = SPNG_COLOR_TYPE_INDEXED;
constexpr uint8_t RGB = SPNG_COLOR_TYPE_TRUECOLOR;
constexpr uint8_t RGBA = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
#else
std::string encode_png(uint32_t, uint32_t, uint8_t, const std::string &, const std::string & = "")
{
    return std::string();
}
constexpr uint8_t INDEXED = 3;
constexpr uint8_t RGB = 2;
constexpr uint8_t RGBA = 6;
#endif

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
                                   made_level(full_bright_level(), 16, 16, test_palette()),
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
            const uint32_t width = get32(expected, 16);
            const uint32_t height = get32(expected, 20);
            std::string    levels[4] = {expected.substr(40, width * height)};
            for (int level = 1; level < 4; ++level)
                levels[level] = made_level(levels[level - 1], width >> (level - 1),
                                           height >> (level - 1), palette);
            expected = texture_entry(want[i].name, width, height, levels);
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

// An image editor saves a texture as RGB or RGBA: its colours go to the
// nearest of the palette, with a warning naming the file, and a pixel made
// see-through goes to index 255 where the entry has one.
TEST(LumpkitPack, TruecolourPicturesAreMappedAndWarned)
{
    LUMPKIT_NEED_SPNG();
    const std::string palette = test_palette();
    // The colours of some indices, each a step off in red.
    auto colours = [&](const std::string &indices, bool alpha) {
        std::string rgb;
        for (char c : indices) {
            const uint8_t i = static_cast<uint8_t>(c);
            rgb += static_cast<char>(static_cast<uint8_t>(palette[3 * i]) ^ 1);
            rgb += palette.substr(3 * i + 1, 2);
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
        const kit::ToolRun packed = kit::run(dir, {"pack", "-q", "-o", "b.wad", "a.dir"});
        EXPECT_EQ(packed.outcome.status, 0);
        EXPECT_EQ(packed.outcome.err,
                  testkit::console_text("lumpkit: " + kit::in("a.dir", c.file) +
                                        ": truecolour picture; its colours were mapped to the "
                                        "nearest of the PALETTE entry (" +
                                        kit::in("a.dir", "PALETTE.lmp") + ")\n"));
        expect_same_entries(dir, "orig.wad", "b.wad", true);
    }

    // Without a palette there is nothing to map to: the run names --palette.
    TempDir dir;
    write_file(dir / "orig.wad", testkit::build_wad({{"t", 'D', kit::miptex("t", 8, 8)}}));
    write_file(dir / "palette.lmp", palette);
    ASSERT_EQ(kit::run(dir, {"extract", "-q", "-f", "png", "--mips", "-p", "palette.lmp", "-o",
                             "a.dir", "orig.wad"})
                  .outcome.status,
              0);
    write_file(dir / "a.dir/t.png",
               encode_png(8, 8, RGB, colours(kit::level_pixels(8, 8, 0), false)));
    const auto         before = kit::snapshot(dir.path());
    const kit::ToolRun refused = kit::run(dir, {"pack", "-o", "b.wad", "a.dir"});
    EXPECT_EQ(refused.outcome.status, 1);
    EXPECT_NE(refused.outcome.err.find("name one with --palette FILE"), std::string::npos)
        << refused.outcome.err;
    EXPECT_EQ(kit::snapshot(dir.path()), before);
    const kit::ToolRun mapped =
        kit::run(dir, {"pack", "-q", "-p", "palette.lmp", "-o", "b.wad", "a.dir"});
    EXPECT_EQ(mapped.outcome.status, 0) << mapped.outcome.err;
    expect_same_entries(dir, "orig.wad", "b.wad", true);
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
        // The file's own palette differs from the one named: the indices count.
        write_file(dir / (std::string("f/") + image.file),
                   encode_png(image.width, image.height, INDEXED,
                              toolkit::pixel_bytes(image.width, image.height, salt += 40),
                              toolkit::palette_bytes(0x33)));
    }
    const std::string given_level_1(64, '\x07');
    write_file(dir / "f/brick.mipmap1.png",
               encode_png(8, 8, INDEXED, given_level_1, toolkit::palette_bytes(0x33)));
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
        std::string levels[4] = {toolkit::pixel_bytes(image.width, image.height, salt += 40)};
        for (int level = 1; level < 4; ++level)
            levels[level] = level == 1 && std::string(image.name) == "brick"
                                ? given_level_1
                                : made_level(levels[level - 1], image.width >> (level - 1),
                                             image.height >> (level - 1), palette);
        EXPECT_TRUE(entry_bytes(archive, got[i]) ==
                    texture_entry(image.name, image.width, image.height, levels));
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
        {"a lone %", "100%.lmp", "the file name does not read back as an entry name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testkit::make_dir(dir / "f");
        write_file(dir / "f/a.lmp", "abc");
        write_file(dir / (std::string("f/") + c.file), "x");
        const auto         before = kit::snapshot(dir.path());
        const kit::ToolRun run = kit::run(dir, {"pack", "f"});
        EXPECT_EQ(run.outcome.status, 1);
        EXPECT_NE(run.outcome.err.find("lumpkit: " + kit::in("f", c.file) + ": " + c.message),
                  std::string::npos)
            << run.outcome.err;
        EXPECT_EQ(kit::snapshot(dir.path()), before);
    }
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

} // namespace
