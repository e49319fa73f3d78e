// lumpkit lint end to end: each rule on a small archive built here, its line
// and its JSON; the statuses; a map's set of WADs (missing, shadowed, the
// -w order, a key part found nowhere, a compiled map's textures); pictures
// about to be packed.
#include "lumpkit/lumpkit_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using testkit::build_wad;
using testkit::le16;
using testkit::le32;
using testkit::Lump;
using testkit::TempDir;
using testkit::write_file;

namespace {

// A palette of greys but for the colours given.
std::string palette(const std::vector<std::pair<int, std::string>> &colours = {})
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += std::string(3, static_cast<char>(i));
    for (const auto &colour : colours)
        bytes.replace(static_cast<size_t>(colour.first) * 3, 3, colour.second);
    return bytes;
}

// A texture of sides w x h whose level 0 is all index fill but for the first
// `marked` pixels, which are index mark; with a palette for WAD3 and BSP30.
// header names the header's own name field when it differs from name.
std::string texture(const std::string &name, uint32_t w, uint32_t h, uint8_t fill = 1,
                    uint32_t marked = 0, uint8_t mark = 0, const std::string &colours = "",
                    const std::string &header = "")
{
    std::string field = (header.empty() ? name : header).substr(0, 16);
    field.resize(16, '\0');
    std::string bytes = field + le32(w) + le32(h);
    std::string levels;
    uint32_t    offset = 40;
    for (int level = 0; level < 4; ++level) {
        bytes += le32(offset);
        std::string pixels(size_t{w >> level} * (h >> level), static_cast<char>(fill));
        if (level == 0)
            for (uint32_t i = 0; i < marked && i < pixels.size(); ++i)
                pixels[i] = static_cast<char>(mark);
        levels += pixels;
        offset += static_cast<uint32_t>(pixels.size());
    }
    bytes += levels;
    if (!colours.empty())
        bytes += le16(256) + colours + std::string(2, '\0');
    return bytes;
}

std::string wad3(const std::vector<Lump> &lumps)
{
    return kit::with_magic(build_wad(lumps), "WAD3");
}

std::string picture(uint32_t w, uint32_t h)
{
    return le32(w) + le32(h) + std::string(size_t{w} * h, '\x05');
}

// A name as lumpkit's lines show it: printable ASCII as it is, other bytes
// as \xHH.
std::string printable(const std::string &name)
{
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            shown += c;
        else
            shown += "\\x" + kit::hex_byte(byte).substr(1);
    }
    return shown;
}

struct Case {
    const char              *what;
    const char              *file;
    std::string              bytes;
    std::vector<std::string> args; // before the file
    std::string              out;  // each finding's line, with the file's name
    int                      status;
};

TEST(LumpkitLint, EachRuleOnItsFixture)
{
    const std::string       grey = palette();
    const std::string       blue = palette({{255, std::string("\0\0\xFF", 3)}});
    const std::vector<Case> cases = {
        {"a clean WAD2 says nothing",
         "t.wad",
         build_wad({{"wall", 'D', texture("wall", 16, 32)}}),
         {},
         "",
         0},
        {"side-multiple is a warning for quake",
         "t.wad",
         build_wad({{"odd", 'D', texture("odd", 24, 16)}}),
         {},
         "t.wad: odd: side-multiple: 24 x 16: a side is not a multiple of 16\n",
         0},
        {"side-multiple is an error for goldsrc",
         "t.wad",
         wad3({{"odd", 'C', texture("odd", 16, 40, 1, 0, 0, grey)}}),
         {},
         "t.wad: odd: side-multiple: 16 x 40: a side is not a multiple of 16\n",
         1},
        {"--engine overrides the kind",
         "t.wad",
         build_wad({{"odd", 'D', texture("odd", 24, 16)}}),
         {"--engine", "goldsrc"},
         "t.wad: odd: side-multiple: 24 x 16: a side is not a multiple of 16\n",
         1},
        {"side-limit: goldsrc 512",
         "t.wad",
         wad3({{"big", 'C', texture("big", 528, 16, 1, 0, 0, grey)}}),
         {},
         "t.wad: big: side-limit: 528 x 16: a side is over 512, the engine's limit\n",
         1},
        {"side-limit: quake 1024, a warning",
         "t.wad",
         build_wad({{"big", 'D', texture("big", 16, 1040)}}),
         {},
         "t.wad: big: side-limit: 16 x 1040: a side is over 1024, the engine's limit\n",
         0},
        {"name-length: 16 bytes, no terminator",
         "t.wad",
         build_wad({{"sixteen_bytes_xx", 'D', texture("sixteen_bytes_xx", 16, 16)}}),
         {},
         "t.wad: sixteen_bytes_xx: name-length: the name is 16 bytes; 15 is the most (compilers "
         "cut longer names)\n",
         1},
        {"name-empty",
         "t.wad",
         build_wad({{"", 'D', texture("", 16, 16)}}),
         {},
         "t.wad: entry 0: name-empty: the name is empty\n",
         1},
        {"name-chars: a blank",
         "t.wad",
         build_wad({{"my wall", 'D', texture("my wall", 16, 16)}}),
         {},
         "t.wad: my wall: name-chars: byte 0x20 at 2 is one that compilers or editors mishandle\n",
         0},
        {"name-chars: a byte past ASCII",
         "t.wad",
         build_wad({{"w\xE9", 'D', texture("w\xE9", 16, 16)}}),
         {},
         "t.wad: w\\xE9: name-chars: byte 0xE9 at 1 is one that compilers or editors mishandle\n",
         0},
        {"name-twin: case folded, the later one said",
         "t.wad",
         build_wad(
             {{"wall", 'D', texture("wall", 16, 16)}, {"WALL", 'D', texture("WALL", 16, 16)}}),
         {},
         "t.wad: WALL: name-twin: a second entry of this name (any case); entry 0 comes first and "
         "wins\n",
         0},
        {"header-name: the header's own name differs",
         "t.wad",
         build_wad({{"door", 'D', texture("door", 16, 16, 1, 0, 0, "", "dor")}}),
         {},
         "t.wad: door: header-name: its header names it dor; engines take the directory's name\n",
         0},
        {"header-name: a case difference is none",
         "t.wad",
         build_wad({{"door", 'D', texture("door", 16, 16, 1, 0, 0, "", "DOOR")}}),
         {},
         "",
         0},
        {"not-texture: a palette and a picture in a texture WAD",
         "t.wad",
         build_wad({{"wall", 'D', texture("wall", 16, 16)},
                    {"PALETTE", '@', grey},
                    {"icon", 'B', picture(8, 8)}}),
         {},
         "t.wad: PALETTE: not-texture: a palette (type @) in a texture WAD, which a compiler takes "
         "no texture from\n"
         "t.wad: icon: not-texture: a picture (type B) in a texture WAD, which a compiler takes no "
         "texture from\n",
         0},
        {"not-texture: a WAD of pictures alone is no texture WAD",
         "gfx.wad",
         build_wad({{"PALETTE", '@', grey}, {"icon", 'B', picture(8, 8)}}),
         {},
         "",
         0},
        {"fullbright: a few pixels, a warning",
         "t.wad",
         build_wad({{"wall", 'D', texture("wall", 16, 16, 1, 3, 230)}}),
         {},
         "t.wad: wall: fullbright: 3 of 256 pixels are full-bright: few, likely left by a "
         "conversion\n",
         0},
        {"fullbright: a liquid glows",
         "t.wad",
         build_wad({{"*lava", 'D', texture("*lava", 16, 16, 1, 3, 230)}}),
         {},
         "t.wad: *lava: fullbright: 3 of 256 pixels are full-bright and glow\n",
         0},
        {"fullbright: most pixels glow",
         "t.wad",
         build_wad({{"light", 'D', texture("light", 16, 16, 1, 200, 250)}}),
         {},
         "t.wad: light: fullbright: 200 of 256 pixels are full-bright and glow\n",
         0},
        {"fullbright: goldsrc has none",
         "t.wad",
         wad3({{"wall", 'C', texture("wall", 16, 16, 1, 3, 230, grey)}}),
         {},
         "",
         0},
        {"animation: a gap stops the engine",
         "t.wad",
         build_wad(
             {{"+0fan", 'D', texture("+0fan", 16, 16)}, {"+2fan", 'D', texture("+2fan", 16, 16)}}),
         {},
         "t.wad: +2fan: animation: frame 1 is missing below 2: the engine stops on it\n",
         1},
        {"animation: frames of other sides",
         "t.wad",
         build_wad(
             {{"+0fan", 'D', texture("+0fan", 16, 16)}, {"+1FAN", 'D', texture("+1FAN", 32, 16)}}),
         {},
         "t.wad: +1FAN: animation: 32 x 16, but +0fan is 16 x 16: frames should share their sides\n",
         0},
        {"animation: an alternate set without +0",
         "t.wad",
         build_wad(
             {{"+afan", 'D', texture("+afan", 16, 16)}, {"+bfan", 'D', texture("+bfan", 16, 16)}}),
         {},
         "t.wad: +afan: animation: an alternate set (+a to +j) without a frame +0\n",
         0},
        {"animation: no frame after the '+'",
         "t.wad",
         build_wad({{"+xfan", 'D', texture("+xfan", 16, 16)}}),
         {},
         "t.wad: +xfan: animation: no frame (0 to 9, a to j) follows the '+': the engine stops on "
         "it\n",
         1},
        {"animation: random tiles with a gap, goldsrc",
         "t.wad",
         wad3({{"-0rock", 'C', texture("-0rock", 16, 16, 1, 0, 0, grey)},
               {"-3rock", 'C', texture("-3rock", 16, 16, 1, 0, 0, grey)}}),
         {},
         "t.wad: -3rock: animation: frame 1 is missing below 3: the engine stops on it\n"
         "t.wad: -3rock: animation: frame 2 is missing below 3: the engine stops on it\n",
         1},
        {"mask: no pixel of index 255",
         "t.wad",
         build_wad({{"{grate", 'D', texture("{grate", 16, 16)}}),
         {},
         "t.wad: {grate: mask: a '{' texture with no pixel of index 255: nothing is see-through\n",
         0},
        {"mask: goldsrc's index 255 not blue",
         "t.wad",
         wad3({{"{fence", 'C', texture("{fence", 16, 16, 1, 4, 255, grey)}}),
         {},
         "t.wad: {fence: mask: index 255 is (255, 255, 255), not (0, 0, 255)\n",
         0},
        {"mask: goldsrc's blue is right",
         "t.wad",
         wad3({{"{fence", 'C', texture("{fence", 16, 16, 1, 4, 255, blue)}}),
         {},
         "",
         0},
        {"decal: a colour used that is not grey",
         "decals.wad",
         wad3({{"{hole", 'C',
                texture("{hole", 16, 16, 1, 4, 255,
                        palette({{1, "\x0A\x14\x1E"}, {255, std::string("\0\0\xFF", 3)}}))}}),
         {},
         "decals.wad: {hole: decal: colour 1 (10, 20, 30) is not grey: a decal's pixels are "
         "greys, its colour at index 255\n",
         0},
        {"decal: only decals.wad",
         "other.wad",
         wad3({{"{hole", 'C',
                texture("{hole", 16, 16, 1, 4, 255,
                        palette({{1, "\x0A\x14\x1E"}, {255, std::string("\0\0\xFF", 3)}}))}}),
         {},
         "",
         0},
        {"spray: no {LOGO, another entry",
         "tempdecal.wad",
         wad3({{"mine", 'C', texture("mine", 16, 16, 1, 0, 0, blue)}}),
         {},
         "tempdecal.wad: {LOGO: spray: no {LOGO entry, the spray the engine draws\n"
         "tempdecal.wad: mine: spray: an entry beside {LOGO: a spray's WAD holds the logo alone\n",
         1},
        {"spray: over the pixels a spray holds",
         "tempdecal.wad",
         wad3({{"{LOGO", 'C', texture("{LOGO", 128, 112, 1, 1, 255, blue)}}),
         {},
         "tempdecal.wad: {LOGO: spray: 128 x 112 is 14336 pixels; a spray holds at most 12288\n",
         1},
        {"spray: sides, said once",
         "tempdecal.wad",
         wad3({{"{logo", 'C', texture("{logo", 24, 16, 1, 1, 255, blue)}}),
         {},
         "tempdecal.wad: {logo: spray: 24 x 16: a side is not a multiple of 16\n",
         1},
        {"--select keeps only the rules named",
         "t.wad",
         build_wad({{"odd", 'D', texture("odd", 24, 16, 1, 3, 230)}}),
         {"--select", "fullbright"},
         "t.wad: odd: fullbright: 3 of 384 pixels are full-bright: few, likely left by a "
         "conversion\n",
         0},
        {"--ignore drops the rules named",
         "t.wad",
         build_wad({{"odd", 'D', texture("odd", 24, 16, 1, 3, 230)}}),
         {"--ignore", "fullbright,side-limit"},
         "t.wad: odd: side-multiple: 24 x 16: a side is not a multiple of 16\n",
         0},
        {"--strict: a warning fails",
         "t.wad",
         build_wad({{"odd", 'D', texture("odd", 24, 16)}}),
         {"--strict"},
         "t.wad: odd: side-multiple: 24 x 16: a side is not a multiple of 16\n",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / c.file, c.bytes);
        std::vector<std::string> args = {"lint", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(c.file);
        const auto run = kit::run(dir, args);
        EXPECT_EQ(run.outcome.out, testkit::console_text(c.out));
        EXPECT_EQ(run.outcome.err, "");
        EXPECT_EQ(run.outcome.status, c.status);

        // The same findings as JSON: each object says its line's file,
        // entry, rule and message, with a severity, and a run with an error
        // has an object of severity error.
        args.insert(args.begin() + 2, "--json");
        const auto json = kit::run(dir, args);
        EXPECT_EQ(json.outcome.status, c.status);
        std::string text = json.outcome.out; // as the console has it
        for (size_t cr; (cr = text.find("\r\n")) != std::string::npos;)
            text.erase(cr, 1);
        std::string lines;
        bool        error = false;
        size_t      from = 0;
        for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
            kit::JsonObject object;
            std::string     problem;
            ASSERT_TRUE(kit::JsonReader(text.substr(from, end - from)).object(&object, &problem))
                << problem;
            std::map<std::string, kit::JsonValue> members(object.begin(), object.end());
            const std::string                     severity = members["severity"].text;
            EXPECT_TRUE(severity == "error" || severity == "warning" || severity == "information");
            error = error || severity == "error";
            std::string entry = members["entry"].text;
            if (entry.empty())
                entry = "entry " + std::to_string(members["index"].number);
            lines += members["file"].text + ": " + printable(entry) + ": " + members["rule"].text +
                     ": " + members["message"].text + "\n";
        }
        EXPECT_EQ(lines, c.out);
        EXPECT_EQ(error, c.status == 1 && c.args != std::vector<std::string>{"--strict"});
    }
}

TEST(LumpkitLint, JsonCarriesSeverityAndFigures)
{
    TempDir dir;
    write_file(dir / "t.wad", wad3({{"big", 'C', texture("big", 528, 24, 1, 0, 0, palette())},
                                    {"wall", 'C', texture("wall", 16, 16, 1, 0, 0, palette())},
                                    {"WALL", 'C', texture("WALL", 16, 16, 1, 0, 0, palette())}}));
    const auto run = kit::run(dir, {"lint", "--json", "t.wad"});
    EXPECT_EQ(
        run.outcome.out,
        testkit::console_text(
            "{\"file\": \"t.wad\", \"entry\": \"big\", \"index\": 0, \"rule\": \"side-multiple\", "
            "\"severity\": \"error\", \"message\": \"528 x 24: a side is not a multiple of 16\", "
            "\"width\": 528, \"height\": 24}\n"
            "{\"file\": \"t.wad\", \"entry\": \"big\", \"index\": 0, \"rule\": \"side-limit\", "
            "\"severity\": \"error\", \"message\": \"528 x 24: a side is over 512, the engine's "
            "limit\", \"width\": 528, \"height\": 24, \"limit\": 512}\n"
            "{\"file\": \"t.wad\", \"entry\": \"WALL\", \"index\": 2, \"rule\": \"name-twin\", "
            "\"severity\": \"warning\", \"message\": \"a second entry of this name (any case); "
            "entry 1 comes first and wins\", \"first\": 1}\n"));
    EXPECT_EQ(run.outcome.err,
              testkit::console_text("lumpkit: 2 errors, 1 warning, 0 information\n"));
    EXPECT_EQ(run.outcome.status, 1);
}

TEST(LumpkitLint, UsageAndUnreadableInput)
{
    TempDir dir;
    write_file(dir / "t.wad", build_wad({{"wall", 'D', texture("wall", 16, 16)}}));
    struct Usage {
        const char              *what;
        std::vector<std::string> args;
        std::string              err;
        int                      status;
    };
    const std::vector<Usage> cases = {
        {"an unknown rule in --select",
         {"lint", "--select", "side-multiple,nope", "t.wad"},
         "lumpkit: unknown rule 'nope' in --select\n" + std::string(kit::TRY_HELP),
         2},
        {"an unknown rule in --ignore",
         {"lint", "--ignore", "Mask", "t.wad"},
         "lumpkit: unknown rule 'Mask' in --ignore\n" + std::string(kit::TRY_HELP),
         2},
        {"no file", {"lint"}, "lumpkit: a FILE is required\n" + std::string(kit::TRY_HELP), 2},
        {"a file that is not there",
         {"lint", "-q", "gone.wad"},
         "lumpkit: gone.wad: cannot open: No such file or directory\n",
         1},
        {"a -w that is no WAD",
         {"lint", "-q", "-w", "m.map", "t.wad"},
         "lumpkit: m.map: not a WAD2 or WAD3 archive\n",
         1},
        {"a text that is no map",
         {"lint", "-q", "notes.txt"},
         "lumpkit: notes.txt:1: " + std::string("a token out of place") +
             " (not a map, nor an archive or an image)\n",
         1},
        {"a texture that cannot be read",
         {"lint", "-q", "cut.wad"},
         "lumpkit: cut.wad: entry 0 (cut): cannot be read as a texture (lumpkit check tells "
         "why)\n",
         1},
        {"an empty file",
         {"lint", "-q", "empty.map"},
         "lumpkit: empty.map: no faces and no \"wad\" key (not a map, nor an archive or an "
         "image)\n",
         1},
    };
    // A texture whose header claims more pixels than it holds.
    write_file(dir / "cut.wad", build_wad({{"cut", 'D', texture("cut", 64, 64).substr(0, 48)}}));
    write_file(dir / "empty.map", "");
    write_file(dir / "m.map", "{\n\"classname\" \"worldspawn\"\n}\n");
    write_file(dir / "notes.txt", "just some words\n");
    for (const Usage &c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = kit::run(dir, c.args);
        EXPECT_EQ(run.outcome.out, "");
        EXPECT_EQ(run.outcome.err, testkit::console_text(c.err));
        EXPECT_EQ(run.outcome.status, c.status);
    }
}

std::string face(const std::string &name)
{
    return "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) " + name + " 0 0 0 1 1\n";
}

std::string map_using(const std::string &wad_key, const std::vector<std::string> &names)
{
    std::string text = "{\n\"classname\" \"worldspawn\"\n\"wad\" \"" + wad_key + "\"\n{\n";
    for (const std::string &name : names)
        text += face(name);
    return text + "}\n}\n";
}

TEST(LumpkitLint, MapWithMissingAndShadowedTextures)
{
    TempDir dir;
    write_file(dir / "a.wad", build_wad({{"wall", 'D', texture("wall", 16, 16, 1)},
                                         {"floor", 'D', texture("floor", 16, 16, 2)}}));
    // b.wad's wall has other pixels, its floor the same ones; its door is
    // the one the map takes, and its sides are judged there.
    write_file(dir / "b.wad", build_wad({{"WALL", 'D', texture("WALL", 16, 16, 7)},
                                         {"floor", 'D', texture("floor", 16, 16, 2)},
                                         {"door", 'D', texture("door", 24, 16, 3)}}));
    write_file(dir / "m.map", map_using("a.wad;b.wad;gone.wad",
                                        {"wall", "floor", "gone", "door", "a_name_too_long_1"}));
    const auto run = kit::run(dir, {"lint", "-q", "m.map"});
    EXPECT_EQ(run.outcome.out,
              testkit::console_text(
                  "m.map: gone.wad: wad-not-found: the WAD is not found (looked for gone.wad)\n"
                  "b.wad: WALL: shadowed: also in b.wad with other pixels; a.wad comes first and "
                  "gives it\n"
                  "b.wad: floor: name-twin: also in b.wad, the same pixels; a.wad comes first and "
                  "gives it\n"
                  "m.map: gone: missing: in none of the WADs\n"
                  "b.wad: door: side-multiple: 24 x 16: a side is not a multiple of 16\n"
                  "m.map: a_name_too_long_...: name-length: the name is 17 bytes; 15 is the most "
                  "(compilers cut longer names)\n"
                  "m.map: a_name_too_long_...: missing: in none of the WADs\n"));
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(run.outcome.status, 1);

    // -w comes before the key's WADs: b.wad's wall wins, a.wad's is shadowed.
    const auto given =
        kit::run(dir, {"lint", "-q", "-w", "b.wad", "--select", "shadowed", "m.map"});
    EXPECT_EQ(given.outcome.out,
              testkit::console_text("a.wad: wall: shadowed: also in a.wad with other pixels; b.wad "
                                    "comes first and gives it\n"));
    EXPECT_EQ(given.outcome.status, 0);

    // b.wad given with -w and named again by the key is one WAD of the set,
    // not a twin of itself; spelt another way, it is still the same file.
    const auto twice =
        kit::run(dir, {"lint", "-q", "-w", "./b.wad", "--select", "name-twin", "m.map"});
    EXPECT_EQ(twice.outcome.out,
              testkit::console_text("a.wad: floor: name-twin: also in a.wad, the same pixels; "
                                    "./b.wad comes first and gives it\n"));
    EXPECT_EQ(twice.outcome.status, 0);
}

// A map whose entity lump is the given text, put after the other lumps.
std::string with_entities(std::string map, const std::string &text)
{
    while (map.size() % 4 != 0)
        map += '\0';
    map.replace(4, 8,
                le32(static_cast<uint32_t>(map.size())) + le32(static_cast<uint32_t>(text.size())));
    return map + text;
}

const char WORLD[] = "{\n\"classname\" \"worldspawn\"\n}\n";

TEST(LumpkitLint, CompiledMapAgainstItsWads)
{
    TempDir           dir;
    const std::string wall = testkit::build_miptex("wall", 16, 16, 3, false);
    write_file(dir / "w.wad", build_wad({{"wall", 'D', wall}}));
    write_file(dir / "q.bsp", with_entities(testkit::build_bsp(le32(29), {wall}), WORLD));
    const auto quake = kit::run(
        dir, {"lint", "-q", "-w", "w.wad", "--select", "embedded-also-in-wad,missing", "q.bsp"});
    EXPECT_EQ(
        quake.outcome.out,
        testkit::console_text(
            "q.bsp: wall: embedded-also-in-wad: the same as in w.wad: it can be left to the WAD\n"));
    EXPECT_EQ(quake.outcome.err, "");
    EXPECT_EQ(quake.outcome.status, 0);

    // A version 30 map's texture kept in a WAD that none of its WADs holds.
    write_file(dir / "h.bsp",
               with_entities(testkit::build_bsp(
                                 le32(30), {testkit::build_miptex("gone", 16, 16, 1, true, true)}),
                             "{\n\"classname\" \"worldspawn\"\n\"wad\" \"halflife.wad\"\n}\n"));
    const auto goldsrc = kit::run(dir, {"lint", "-q", "-w", "w.wad", "h.bsp"});
    EXPECT_EQ(goldsrc.outcome.out,
              testkit::console_text("h.bsp: halflife.wad: wad-not-found: the WAD is not found "
                                    "(looked for halflife.wad)\n"
                                    "h.bsp: gone: missing: in none of the WADs\n"));

    // A map whose entities cannot be read is said, its WADs not looked at.
    write_file(dir / "bad.bsp", with_entities(testkit::build_bsp(le32(29), {wall}), "{ \"a\""));
    const auto bad = kit::run(dir, {"lint", "-q", "--select", "missing", "bad.bsp"});
    EXPECT_EQ(bad.outcome.err, testkit::console_text("lumpkit: bad.bsp: its entities, line 1: "
                                                     "braces do not pair up; its WADs are "
                                                     "not looked at\n"));
    EXPECT_EQ(bad.outcome.status, 1);
    EXPECT_EQ(goldsrc.outcome.status, 1);
}

TEST(LumpkitLint, WadsInsideAPak)
{
    TempDir           dir;
    const std::string inner = build_wad({{"odd", 'D', texture("odd", 24, 16)}});
    write_file(dir / "p.pak", testkit::build_pak({{"gfx/t.wad", inner}, {"readme.txt", "hi"}}));
    const auto run = kit::run(dir, {"lint", "-q", "p.pak"});
    EXPECT_EQ(
        run.outcome.out,
        testkit::console_text(
            "p.pak:gfx/t.wad: odd: side-multiple: 24 x 16: a side is not a multiple of 16\n"));
    EXPECT_EQ(run.outcome.status, 0);
}

// An 8-bit BMP of one index but for the first pixel of its last row, which
// is index corner; rows bottom-up, each padded to 4 bytes.
std::string bmp(uint32_t w, uint32_t h, uint8_t fill, uint8_t corner)
{
    const uint32_t stride = (w + 3) / 4 * 4;
    std::string    pixels;
    for (uint32_t y = 0; y < h; ++y) {
        std::string row(stride, static_cast<char>(fill));
        if (y == 0)
            row[0] = static_cast<char>(corner);
        pixels += row;
    }
    std::string colours;
    for (int i = 0; i < 256; ++i)
        colours += std::string(3, static_cast<char>(i)) + '\0';
    const uint32_t offset = 14 + 40 + 1024;
    return "BM" + le32(offset + static_cast<uint32_t>(pixels.size())) + le32(0) + le32(offset) +
           le32(40) + le32(w) + le32(h) + le16(1) + le16(8) + le32(0) +
           le32(static_cast<uint32_t>(pixels.size())) + le32(2835) + le32(2835) + le32(256) +
           le32(0) + colours + pixels;
}

TEST(LumpkitLint, PicturesAboutToBePacked)
{
    TempDir dir;
    testkit::make_dir(dir / "art");
    write_file(dir / "art/wall.bmp", bmp(16, 16, 1, 1));
    write_file(dir / "art/odd.bmp", bmp(24, 16, 1, 1));
    write_file(dir / "art/{grate.bmp", bmp(16, 16, 1, 1));
    write_file(dir / "art/{fence.bmp", bmp(16, 16, 1, 255));
    // pack's names: plus_ is '+', so these are frames 0 and 2 of one set.
    write_file(dir / "art/plus_0fan.bmp", bmp(16, 16, 1, 1));
    write_file(dir / "art/plus_2fan.bmp", bmp(16, 16, 1, 1));
    // A level beside its level 0 goes with it, as pack attaches it; one
    // without its level 0 is a picture pack packs, and is judged.
    write_file(dir / "art/wall.mipmap1.bmp", bmp(8, 8, 1, 1));
    write_file(dir / "art/lone.mipmap1.bmp", bmp(24, 16, 1, 1));
    write_file(dir / "art/notes.txt", "not a picture");
    const auto run = kit::run(dir, {"lint", "-q", "art"});
    EXPECT_EQ(run.outcome.out,
              testkit::console_text(
                  kit::in("art", "lone.mipmap1.bmp") +
                  ": lone.mipmap1: side-multiple: 24 x 16: a side is not a multiple of 16\n" +
                  kit::in("art", "odd.bmp") +
                  ": odd: side-multiple: 24 x 16: a side is not a multiple of 16\n" +
                  kit::in("art", "{grate.bmp") +
                  ": {grate: mask: a '{' texture with no pixel of index 255: nothing is "
                  "see-through\n" +
                  kit::in("art", "plus_2fan.bmp") +
                  ": +2fan: animation: frame 1 is missing below 2: the engine stops on it\n"));
    EXPECT_EQ(run.outcome.status, 1);

    // Given one by one; an unreadable one is said and fails the run.
    write_file(dir / "broken.png", "\x89PNG\r\n\x1A\n" + std::string(4, '\0'));
    const auto files =
        kit::run(dir, {"lint", "-q", "art/wall.bmp", "art/wall.mipmap1.bmp", "broken.png"});
    EXPECT_EQ(files.outcome.out, "");
    EXPECT_NE(files.outcome.err.find("broken.png: "), std::string::npos);
    EXPECT_EQ(files.outcome.status, 1);
}

// The pictures are read on workers, yet each is said in its turn: the
// failures and the findings come out in the order of the files.
TEST(LumpkitLint, PicturesAreSaidInTheirOrderWhateverTheWorkers)
{
    TempDir dir;
    testkit::make_dir(dir / "art");
    std::string expected_err;
    std::string expected_out;
    for (int i = 0; i < 48; ++i) {
        const std::string name = "t" + std::to_string(100 + i);
        if (i % 5 == 2) {
            write_file(dir / ("art/" + name + ".png"), "\x89PNG\r\n\x1A\n" + std::string(4, '\0'));
            expected_err += name + ".png: ";
        } else if (i % 7 == 3) {
            write_file(dir / ("art/" + name + ".bmp"), bmp(24, 16, 1, 1));
            expected_out += kit::in("art", name + ".bmp") + ": " + name +
                            ": side-multiple: 24 x 16: a side is not a multiple of 16\n";
        } else {
            write_file(dir / ("art/" + name + ".bmp"), bmp(512, 1024, 1, 1));
        }
    }
    {
        const auto run = kit::run(dir, {"lint", "-q", "art"});
        EXPECT_EQ(run.outcome.out, testkit::console_text(expected_out));
        // Only the names, in order: the wording of a bad PNG is the image
        // module's.
        std::string said;
        for (size_t at = 0; (at = run.outcome.err.find("t1", at)) != std::string::npos;) {
            const size_t colon = run.outcome.err.find(": ", at);
            said += run.outcome.err.substr(at, colon + 2 - at);
            at = run.outcome.err.find('\n', colon);
        }
        EXPECT_EQ(said, expected_err);
        EXPECT_EQ(run.outcome.status, 1);
    }
}

} // namespace
