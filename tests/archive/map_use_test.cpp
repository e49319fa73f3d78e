// A map's names read whichever form it is in, and where the WADs of its
// "wad" key are found: the order of the places looked at and why one is
// passed over, which the commands word but cannot show all of.
#include "archive/map_use.h"

#include "common/testkit.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#    include <sys/stat.h>
#endif

namespace {

using testkit::build_bsp;
using testkit::build_miptex;
using testkit::build_pak;
using testkit::build_wad;
using testkit::le32;
using testkit::TempDir;
using testkit::write_file;

std::string small_wad()
{
    return build_wad({{"stone1", 'D', build_miptex("stone1", 16, 16, 1, false)}});
}

struct Found {
    KeyWadLook look;
    Archive    archive;
};

Found look_for(const std::string &part, const std::string &folder, bool maps_are_wads = true,
               const std::function<bool(const std::string &)> &held = nullptr)
{
    Found found;
    found.look = map_find_key_wad(part, folder, maps_are_wads, held, &found.archive);
    return found;
}

// A key of another machine's path is looked for as given, then beside the
// map; a place that exists but is refused is passed over for a later one,
// and the first refusal is what is kept when none is taken.
TEST(MapFindKeyWad, LooksAsGivenThenBesideTheMapAndKeepsTheFirstRefusal)
{
    TempDir           dir;
    const std::string folder = dir.path() + "/";
    const std::string part = dir.path() + "/elsewhere/a.wad";
    // A key's backslashes are looked for as slashes (a Windows folder's
    // name holds them).
    std::string looked = part;
    std::replace(looked.begin(), looked.end(), '\\', '/');
    ASSERT_TRUE(testkit::make_dir(dir / "elsewhere"));

    Found none = look_for(part, folder);
    EXPECT_EQ(none.look.cause, KeyWadCause::not_found);
    EXPECT_EQ(none.look.candidates, (std::vector<std::string>{looked, folder + "a.wad"}));

    write_file(dir / "a.wad", small_wad());
    Found beside = look_for(part, folder);
    EXPECT_EQ(beside.look.cause, KeyWadCause::found);
    EXPECT_EQ(beside.look.path, folder + "a.wad");
    EXPECT_EQ(beside.archive.count, 1u);

    write_file(part, build_pak({{"x", "1"}}));
    Found past = look_for(part, folder);
    EXPECT_EQ(past.look.cause, KeyWadCause::found) << "a PAK first is passed over";
    EXPECT_EQ(past.look.path, folder + "a.wad");

    write_file(dir / "a.wad", small_wad().substr(0, 20));
    Found refused = look_for(part, folder);
    EXPECT_EQ(refused.look.cause, KeyWadCause::not_a_wad) << "the first refusal is kept";
    EXPECT_EQ(refused.look.path, looked);
    ASSERT_NE(refused.look.reader, nullptr);
    EXPECT_STREQ(refused.look.reader->name, "PAK");
}

TEST(MapFindKeyWad, CausesOfAPlaceNotTaken)
{
    TempDir           dir;
    const std::string folder = dir.path() + "/";
    struct Case {
        const char *what;
        std::string bytes;
        bool        maps_are_wads;
        KeyWadCause cause;
    };
    const std::string wad = small_wad();
    const Case        cases[] = {
               {"a sound WAD", wad, true, KeyWadCause::found},
               {"a WAD cut inside its directory", wad.substr(0, wad.size() - 8), true,
                KeyWadCause::bad_directory},
               {"text", "not an archive at all", true, KeyWadCause::unreadable},
               {"a map, taken as a WAD", build_bsp(le32(29), {build_miptex("a", 16, 16, 2, false)}), true,
                KeyWadCause::found},
               {"a map, not taken", build_bsp(le32(29), {build_miptex("a", 16, 16, 2, false)}), false,
                KeyWadCause::not_a_wad},
    };
    for (const Case &c : cases) {
        write_file(dir / "k.wad", c.bytes);
        const Found found = look_for("k.wad", folder, c.maps_are_wads);
        EXPECT_EQ(found.look.cause, c.cause) << c.what;
    }
    // A file the caller holds already is not opened again.
    write_file(dir / "k.wad", wad);
    std::vector<std::string> asked;
    const Found              held = look_for("k.wad", folder, true, [&](const std::string &path) {
        asked.push_back(path);
        return true;
    });
    EXPECT_EQ(held.look.cause, KeyWadCause::repeated);
    EXPECT_EQ(held.archive.stream, nullptr);
    EXPECT_EQ(asked, (std::vector<std::string>{folder + "k.wad"}));
#ifndef _WIN32
    // A named pipe would be waited on for ever: never opened.
    ASSERT_EQ(mkfifo((dir / "p.wad").c_str(), 0600), 0);
    const Found pipe = look_for("p.wad", folder);
    EXPECT_EQ(pipe.look.cause, KeyWadCause::not_a_file);
    EXPECT_EQ(pipe.look.kind, PathKind::pipe);
#endif
}

TEST(MapRead, EachFormAndItsCauses)
{
    TempDir dir;
    write_file(dir / "room.map", "{\n\"classname\" \"worldspawn\"\n\"wad\" \"a.wad;b.wad\"\n{\n"
                                 "( 0 0 0 ) ( 1 0 0 ) ( 0 1 0 ) stone1 0 0 0 1 1\n}\n}\n");
    MapUse source;
    EXPECT_EQ(map_read(dir / "room.map", &source).cause, MapReadCause::none);
    EXPECT_FALSE(source.compiled);
    EXPECT_EQ(source.textures, (std::vector<std::string>{"stone1"}));
    EXPECT_EQ(source.key.wads, (std::vector<std::string>{"a.wad", "b.wad"}));
    EXPECT_EQ(map_read_key(&source).cause, MapReadCause::none);

    write_file(dir / "m.bsp", build_bsp(le32(29), {build_miptex("lava", 32, 16, 3, false)}));
    MapUse compiled;
    EXPECT_EQ(map_read(dir / "m.bsp", &compiled).cause, MapReadCause::none);
    EXPECT_TRUE(compiled.compiled);
    EXPECT_EQ(compiled.textures, (std::vector<std::string>{"lava"}));
    EXPECT_EQ(compiled.stream(), compiled.archive.stream);

    write_file(dir / "w.wad", small_wad());
    MapUse               wad;
    const MapReadProblem not_map = map_read(dir / "w.wad", &wad);
    EXPECT_EQ(not_map.cause, MapReadCause::not_a_map);
    ASSERT_NE(not_map.reader, nullptr);
    EXPECT_STREQ(not_map.reader->name, "WAD2");

    write_file(dir / "bad.map", "{\n\"classname\" \"worldspawn\"\n{\n( 0 0 0 ( 1 0 0 ) x\n");
    MapUse               bad;
    const MapReadProblem scan = map_read(dir / "bad.map", &bad);
    EXPECT_EQ(scan.cause, MapReadCause::scan);
    EXPECT_FALSE(scan.entities);
    EXPECT_GE(scan.line, 4u);

    MapUse inner;
    write_file(dir / "p.pak", build_pak({{"maps/m.bsp", "x"}}));
    EXPECT_EQ(map_read(dir / "p.pak:maps/m.bsp", &inner).cause, MapReadCause::inside_pak);
    MapUse folder;
    EXPECT_EQ(map_read(dir.path(), &folder).cause, MapReadCause::not_archive);
}

} // namespace
