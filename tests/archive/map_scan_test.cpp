// The .map scanner on both face forms, cut into pieces anywhere, and the
// names a WAD for a map takes.
#include "archive/map_scan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// The same map in the standard and the Valve 220 forms: a worldspawn with a
// Half-Life "wad" key after its brushes, an entity with a brush of its own, a
// comment, a quoted name, a patch of a later engine, and names that look like
// braces.
std::string face(bool valve, const std::string &name)
{
    // Three points in brackets fix the plane. The string ends in a space, and both tails below
    // begin with one, so the name stands as a token of its own.
    const std::string points = "( 0 0 0 ) ( 64 0 0 ) ( 0 64 0 ) ";
    return points + name +
           (valve ? " [ 1 0 0 0 ] [ 0 -1 0 0 ] 0 1 1\n" : " 0 0 0 1.000000 1.000000\n");
}

// Seven faces in all: four in the worldspawn's brush and three in the door's. "brick1" differs
// from "BRICK1" only in case, and the door uses "BRICK1" again, so there are fewer names than
// faces.
std::string sample_map(bool valve)
{
    std::string map = "// written by hand\n{\n\"classname\" \"worldspawn\"\n";
    if (valve)
        map += "\"mapversion\" \"220\"\n";
    map += "{\n" + face(valve, "BRICK1") + face(valve, "brick1") + face(valve, "{grate") +
           face(valve, "\"sky dome\"") + "}\n";
    // The patch opens a second brace inside its brush and holds a bare word and bracketed numbers.
    // None of it may count as a face or a texture name.
    map += "{\npatchDef2\n{\nPATCHONLY\n( 3 3 0 0 0 )\n(\n( ( 0 0 0 0 0 ) )\n)\n}\n}\n";
    // The C++ escapes leave single backslashes in the map. The space after the first semicolon and
    // the empty parts after the last must not reach the list of WADs.
    map += "\"wad\" \"\\quake\\id1\\base.wad; ../wads/extra.wad ;;\"\n}\n";
    map += "{\n\"classname\" \"func_door\"\n\"wad\" \"ignored.wad\"\n{\n" + face(valve, "*lava1") +
           face(valve, "+2slime") + face(valve, "BRICK1") + "}\n}\n";
    return map;
}

// The piece must be at least 1, or the loop would not advance. The last piece is clipped to what
// is left of the text. The problem is read from finish once all pieces are fed, and a mismatch is
// reported without stopping the caller.
MapNames scan_in_pieces(const std::string &text, size_t piece, MapProblem expected)
{
    MapScanner scanner;
    for (size_t at = 0; at < text.size(); at += piece)
        scanner.feed(text.data() + at, std::min(piece, text.size() - at));
    MapNames names;
    EXPECT_EQ(scanner.finish(&names), expected);
    return names;
}

TEST(MapScan, BothFormsGiveTheNamesInTheOrderOfFirstUse)
{
    for (const bool valve : {false, true}) {
        SCOPED_TRACE(valve ? "Valve 220" : "standard");
        const std::string map = sample_map(valve);
        // Every piece size, so that a piece cuts every token, quote and
        // comment somewhere.
        for (size_t piece = 1; piece <= map.size(); piece += piece < 16 ? 1 : 37) {
            // Sizes go up by one from 1 to 16, then by 37: 53, 90 and so on, which keeps the run
            // short.
            SCOPED_TRACE("pieces of " + std::to_string(piece));
            const MapNames names = scan_in_pieces(map, piece, MapProblem::none);
            // "brick1" is folded into the first spelling, the quotes around "sky dome" are gone,
            // and PATCHONLY is absent.
            EXPECT_EQ(names.textures, (Names{"BRICK1", "{grate", "sky dome", "*lava1", "+2slime"}));
            EXPECT_EQ(names.wads, (Names{"\\quake\\id1\\base.wad", "../wads/extra.wad"}));
            EXPECT_TRUE(names.has_wad_key);
            // Faces are counted with their repeats, 4 + 3, and the patch adds none.
            EXPECT_EQ(names.faces, 7u);
        }
    }
}

TEST(MapScan, MalformedMapsSayWhatAndWhere)
{
    struct Case {
        const char *what;
        std::string text;
        MapProblem  problem;
        uint64_t    line;
    };
    const Case cases[] = {
        {"an unterminated quote", "{\n\"classname\" \"worldspawn\n}\n",
         MapProblem::unterminated_quote, 2},
        {"a brace too many", "{\n}\n}\n", MapProblem::unexpected, 3},
        {"an open entity, said where it began", "\n{\n\"classname\" \"worldspawn\"\n{\n",
         MapProblem::unbalanced, 2},
        {"a face of two points", "{\n{\n( 0 0 0 ) ( 1 0 0 ) }\n}\n", MapProblem::bad_face, 3},
        {"a face without a name", "{\n{\n( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 )\n}\n}\n",
         MapProblem::bad_face, 4},
        {"a token outside entities", "worldspawn\n", MapProblem::unexpected, 1},
        {"a token past the limit", "{\n\"" + std::string(MAP_TOKEN_LIMIT + 1, 'x') + "\"\n",
         MapProblem::token_too_long, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The problem and its line must not depend on where the text is cut. The braces give the
        // list's members one type, size_t, which a range-for over a list needs.
        for (const size_t piece : {size_t{1}, size_t{7}, c.text.size()}) {
            MapScanner scanner;
            for (size_t at = 0; at < c.text.size(); at += piece)
                scanner.feed(c.text.data() + at, std::min(piece, c.text.size() - at));
            MapNames names;
            uint64_t line = 0;
            EXPECT_EQ(scanner.finish(&names, &line), c.problem);
            EXPECT_EQ(line, c.line);
        }
    }
}

TEST(MapScan, NoWorldspawnWadKey)
{
    // The second entity has a "wad" key but no worldspawn class, so it must leave both the flag
    // and the list alone. A piece of 1000 bytes feeds the text in one go.
    const MapNames names = scan_in_pieces(
        "{\n\"classname\" \"worldspawn\"\n}\n{\n\"wad\" \"x.wad\"\n}\n", 1000, MapProblem::none);
    EXPECT_FALSE(names.has_wad_key);
    EXPECT_TRUE(names.wads.empty());
    EXPECT_TRUE(names.textures.empty());
}

TEST(MapCollect, AnimationsComeWholeAndMissingNamesAreListed)
{
    const std::set<std::string> wad = {"brick",   "+0slime", "+1slime", "+2slime",
                                       "+aslime", "+0lava",  "+1lava",  "sky"};
    // Lower-cases the name asked for, so the lookup ignores case as long as the set above stays in
    // lower case. The cast to unsigned char is needed because tolower is undefined for negative
    // values.
    auto                        available = [&](const std::string &name) {
        std::string key = name;
        for (char &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return wad.count(key) > 0;
    };
    Names missing;
    // "+1SLIME" is used first; "+0slime" later is already there. "+3lava"
    // is used and missing, though the rest of its animation comes.
    const Names names = map_collect_names(
        {"BRICK", "+1SLIME", "nowhere", "+0slime", "+3lava", "brick", "sky"}, available, &missing);
    // "+1SLIME" brings frames 0, 1, 2 and a, in that order and with its own spelling of the rest,
    // so "+0slime" adds nothing later. "+3lava" brings the two lava frames that exist.
    EXPECT_EQ(names, (Names{"BRICK", "+0SLIME", "+1SLIME", "+2SLIME", "+aSLIME", "+0lava", "+1lava",
                            "sky"}));
    // Names used by the map but not available, in order of use. A frame that the map never names,
    // such as "+3slime", is not listed.
    EXPECT_EQ(missing, (Names{"nowhere", "+3lava"}));

    // The frame letter may be a capital, and j is accepted where k is not. "+0" fails because
    // nothing follows the frame, and the output pointer may be null.
    std::string rest;
    EXPECT_TRUE(map_animation_frame("+Jwater", &rest));
    EXPECT_EQ(rest, "water");
    for (const char *not_a_frame : {"+kwater", "+0", "water", "-0water"})
        EXPECT_FALSE(map_animation_frame(not_a_frame, nullptr)) << not_a_frame;
}

TEST(MapCollect, WadKeyPartsAreTriedAsWrittenAndBesideTheMap)
{
    struct Case {
        const char *part;
        const char *folder;
        // In the order they are to be tried: as written with forward slashes, then under the map's
        // folder, then the bare file name there.
        Names       expected;
    };
    // A relative part with a folder of its own gives three paths, a rooted one or one on a drive
    // gives two, and an empty folder leaves just the one as written. "maps/" must not give a
    // doubled slash, and "C:base.wad" loses its drive beside the map.
    const Case cases[] = {
        {"\\half-life\\valve\\halflife.wad",
         "maps",
         {"/half-life/valve/halflife.wad", "maps/halflife.wad"}},
        {"C:\\Sierra\\x.wad", "maps/", {"C:/Sierra/x.wad", "maps/x.wad"}},
        {"wads/extra.wad", "maps", {"wads/extra.wad", "maps/wads/extra.wad", "maps/extra.wad"}},
        {"base.wad", "", {"base.wad"}},
        {"C:base.wad", "m", {"C:base.wad", "m/base.wad"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(map_wad_candidates(c.part, c.folder), c.expected) << c.part;
}

} // namespace
