// lumpkit add, remove, rename and merge end to end. An archive written by an
// edit is a header, the data in the directory's order and the directory, so
// the expected archive is the fixture writer's archive of the expected
// entries, byte for byte: every entry left alone keeps its bytes and its
// place. A refused or failed run leaves every file as it was.
#include "lumpkit/lumpkit_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#    include <unistd.h>
#endif

namespace {

using kit::run;
using testkit::build_miptex;
using testkit::build_pak;
using testkit::build_wad;
using testkit::Lump;
using testkit::PakFile;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;
using toolkit::expect_run;

const char NOTHING[] = "lumpkit: nothing was written\n";

std::string texture(const std::string &name, uint8_t seed)
{
    return build_miptex(name, 16, 16, seed, false);
}

// A WAD of three entries, two textures and a picture: the archive most cases
// edit.
std::vector<Lump> three()
{
    return {{"WALL1", 'D', texture("WALL1", 1)},
            {"sky1", 'D', texture("sky1", 2)},
            {"CONBACK", '@', std::string(40, 'c')}};
}

struct Case {
    const char              *what;
    std::vector<std::string> args; // after the command, in a folder holding a.wad and files
    int                      status;
    std::vector<Lump>        after; // a.wad afterwards (empty: unchanged)
    std::string              out;
    std::string              err;
};

// Runs each case in a fresh folder holding a.wad (three()) and the files
// given, and compares the status, the words and a.wad afterwards.
void run_cases(const char *command, const std::vector<Case> &cases,
               const std::vector<std::pair<std::string, std::string>> &files)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir           dir;
        const std::string before = build_wad(three());
        write_file(dir / "a.wad", before);
        for (const auto &[name, bytes] : files)
            write_file(dir / name, bytes);
        std::vector<std::string> args{command};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expect_run(run(dir, args), c.status, c.out, c.err);
        EXPECT_EQ(read_file(dir / "a.wad"), c.after.empty() ? before : build_wad(c.after));
    }
}

TEST(LumpkitEdit, AddReplacesInPlaceAppendsAndRefuses)
{
    const std::string brick = texture("brick", 7), sky = texture("SKY1", 9);
    const std::vector<std::pair<std::string, std::string>> files = {
        {"SKY1.mip", sky}, {"brick.mip", brick}, {"sky1.lmp", "pic"}, {"b.bin", "x"}};
    std::vector<Lump> replaced = three();
    replaced[1] = {"SKY1", 'D', sky};
    std::vector<Lump> appended = three();
    appended.push_back({"brick", 'D', brick});
    std::vector<Lump> both = replaced;
    both.push_back({"brick", 'D', brick});
    std::vector<Lump> twin = three();
    twin.push_back({"sky1", '@', "pic"});
    std::vector<Lump> as = three();
    as.push_back({"{grate", 'D', brick});
    const std::vector<Case> cases = {
        {"replaced where it stands, under the file's name (any case)",
         {"a.wad", "SKY1.mip"},
         0,
         replaced,
         "",
         "lumpkit: 0 added, 1 replaced, 0 removed, written to a.wad\n"},
        {"a new name goes at the end",
         {"a.wad", "brick.mip"},
         0,
         appended,
         "",
         "lumpkit: 1 added, 0 replaced, 0 removed, written to a.wad\n"},
        {"replaced and added in one run, the order given",
         {"a.wad", "brick.mip", "SKY1.mip"},
         0,
         both,
         "",
         "lumpkit: 1 added, 1 replaced, 0 removed, written to a.wad\n"},
        {"a name of another type is another entry",
         {"a.wad", "sky1.lmp"},
         0,
         twin,
         "",
         "lumpkit: 1 added, 0 replaced, 0 removed, written to a.wad\n"},
        {"--as names the entry",
         {"--as", "{grate", "a.wad", "brick.mip"},
         0,
         as,
         "",
         "lumpkit: 1 added, 0 replaced, 0 removed, written to a.wad\n"},
        {"--keep refuses to replace",
         {"--keep", "a.wad", "brick.mip", "SKY1.mip"},
         1,
         {},
         "",
         "lumpkit: a.wad: SKY1 is already there as sky1; --keep replaces nothing\n" +
             std::string(NOTHING)},
        {"a dry run prints and writes nothing",
         {"--dry-run", "a.wad", "SKY1.mip", "brick.mip"},
         0,
         {},
         "replaced SKY1\nadded brick\n",
         "lumpkit: 1 added, 1 replaced, 0 removed; nothing was written (--dry-run)\n"},
        {"--as longer than a WAD's name field",
         {"--as", "ABCDEFGHIJKLMNOP", "a.wad", "brick.mip"},
         1,
         {},
         "",
         "lumpkit: a.wad: the name ABCDEFGHIJKLMNOP is longer than 15 bytes, the most a name "
         "there holds; nothing was written\n"},
        {"a file of no kind pack takes",
         {"a.wad", "brick.mip", "b.bin"},
         1,
         {},
         "",
         "lumpkit: b.bin: not a kind of file pack takes (.lmp, .pic, .bit, .mip, .png, .bmp); "
         "skipped\n" +
             std::string(NOTHING)},
        {"--as for more than one file",
         {"--as", "x", "a.wad", "brick.mip", "SKY1.mip"},
         2,
         {},
         "",
         "lumpkit: --as names one file's entry, and 2 files are given\n" +
             std::string(kit::TRY_HELP)},
    };
    run_cases("add", cases, files);
}

TEST(LumpkitEdit, RemoveByPatterns)
{
    const std::vector<Lump> all = three();
    const std::vector<Case> cases = {
        {"a glob in any case",
         {"a.wad", "S*"},
         0,
         {all[0], all[2]},
         "",
         "lumpkit: 0 added, 0 replaced, 1 removed, written to a.wad\n"},
        {"several patterns, one entry matched by both",
         {"a.wad", "wall?", "*1"},
         0,
         {all[2]},
         "",
         "lumpkit: 0 added, 0 replaced, 2 removed, written to a.wad\n"},
        {"a pattern that matches nothing",
         {"a.wad", "wall1", "nope"},
         1,
         {},
         "",
         "lumpkit: a.wad: no entry matches 'nope'\n" + std::string(NOTHING)},
        {"every entry of a WAD",
         {"a.wad", "*"},
         1,
         {},
         "",
         "lumpkit: a.wad: no entry would be left, and no reader takes an empty WAD\n" +
             std::string(NOTHING)},
        {"a dry run",
         {"--dry-run", "a.wad", "*1"},
         0,
         {},
         "removed WALL1\nremoved sky1\n",
         "lumpkit: 0 added, 0 replaced, 2 removed; nothing was written (--dry-run)\n"},
        {"no pattern",
         {"a.wad"},
         2,
         {},
         "",
         "lumpkit: a PATTERN is required\n" + std::string(kit::TRY_HELP)},
    };
    run_cases("remove", cases, {});
}

TEST(LumpkitEdit, RenameChangesATexturesOwnNameField)
{
    std::vector<Lump> wall = three();
    wall[0] = {"Brick", 'D', texture("Brick", 1)}; // the same pixels, the new name in the field
    std::vector<Lump> picture = three();
    picture[2].name = "back";
    std::vector<Lump> cased = three();
    cased[1] = {"SKY1", 'D', texture("SKY1", 2)};
    const std::vector<Case> cases = {
        {"a texture, found in any case",
         {"a.wad", "wall1", "Brick"},
         0,
         wall,
         "",
         "lumpkit: 1 renamed, written to a.wad\n"},
        {"a picture: only the directory",
         {"a.wad", "CONBACK", "back"},
         0,
         picture,
         "",
         "lumpkit: 1 renamed, written to a.wad\n"},
        {"a change of case alone",
         {"a.wad", "sky1", "SKY1"},
         0,
         cased,
         "",
         "lumpkit: 1 renamed, written to a.wad\n"},
        {"the new name is taken, in any case",
         {"a.wad", "wall1", "SKY1"},
         1,
         {},
         "",
         "lumpkit: a.wad: SKY1 is already an entry's name (entry 1 (sky1); names compared in any "
         "case)\n" +
             std::string(NOTHING)},
        {"too long",
         {"a.wad", "wall1", "ABCDEFGHIJKLMNOP"},
         1,
         {},
         "",
         "lumpkit: a.wad: the name ABCDEFGHIJKLMNOP is longer than 15 bytes, the most a name "
         "there holds\n" +
             std::string(NOTHING)},
        {"no such entry",
         {"a.wad", "nope", "x"},
         1,
         {},
         "",
         "lumpkit: a.wad: no entry is named nope\n" + std::string(NOTHING)},
        {"a dry run",
         {"--dry-run", "a.wad", "wall1", "Brick"},
         0,
         {},
         "renamed WALL1 to Brick\n",
         "lumpkit: 1 renamed; nothing was written (--dry-run)\n"},
        {"no new name",
         {"a.wad", "wall1"},
         2,
         {},
         "",
         "lumpkit: a NEW name is required\n" + std::string(kit::TRY_HELP)},
    };
    run_cases("rename", cases, {});
}

TEST(LumpkitEdit, UntouchedRecordsKeepEveryByteButTheirOffset)
{
    // A record with a compression byte, pad bytes and bytes after its
    // name's zero: a copy through a writer that makes records anew would
    // lose all three, and with the compression byte the entry's meaning.
    TempDir           dir;
    const std::string data_a = "AAAA", data_b = "compressed";
    std::string       record_b = testkit::wad_entry(16, 10, 99, 'D', "B", 1);
    record_b[14] = 'p';
    record_b[15] = 'q';
    record_b[16 + 2] = 'z'; // after "B" and its zero
    std::string wad = std::string("WAD2") + kit::le32(2) + kit::le32(26) + data_a + data_b +
                      testkit::wad_entry(12, 4, 4, '@', "A") + record_b;
    write_file(dir / "a.wad", wad);
    expect_run(run(dir, {"remove", "a.wad", "a"}), 0, "",
               "lumpkit: 0 added, 0 replaced, 1 removed, written to a.wad\n");
    std::string moved = record_b;
    moved.replace(0, 4, kit::le32(12));
    EXPECT_EQ(read_file(dir / "a.wad"),
              std::string("WAD2") + kit::le32(1) + kit::le32(22) + data_b + moved);
}

TEST(LumpkitEdit, OutputsElsewhereNeedForceAndAreNeverAnInput)
{
    TempDir           dir;
    const std::string before = build_wad(three());
    write_file(dir / "a.wad", before);
    write_file(dir / "out.wad", "old");
    write_file(dir / "n.mip", texture("n", 3));
    expect_run(run(dir, {"remove", "-o", "out.wad", "a.wad", "sky1"}), 1, "",
               "lumpkit: out.wad exists; nothing was written (--force overwrites)\n");
    EXPECT_EQ(read_file(dir / "out.wad"), "old");
    expect_run(run(dir, {"remove", "-o", "out.wad", "--force", "a.wad", "sky1"}), 0, "",
               "lumpkit: 0 added, 0 replaced, 1 removed, written to out.wad\n");
    EXPECT_EQ(read_file(dir / "out.wad"), build_wad({three()[0], three()[2]}));
    EXPECT_EQ(read_file(dir / "a.wad"), before);
    expect_run(run(dir, {"add", "-o", "n.mip", "--force", "a.wad", "n.mip"}), 1, "",
               "lumpkit: n.mip is a file being read; nothing was written\n");
#ifndef _WIN32
    // The archive under another name is still the archive.
    ASSERT_EQ(symlink("a.wad", (dir / "link.wad").c_str()), 0);
    expect_run(run(dir, {"rename", "-o", "link.wad", "--force", "a.wad", "sky1", "x"}), 1, "",
               "lumpkit: link.wad is the archive being read; nothing was written (without -o "
               "the archive is edited in place)\n");
#endif
    EXPECT_EQ(read_file(dir / "a.wad"), before);
}

TEST(LumpkitEdit, OperandsThatAreNotEditedInPlace)
{
    TempDir dir;
    write_file(dir / "p.pak", build_pak({{"gfx.wad", build_wad(three())}}));
    write_file(dir / "m.bsp", testkit::build_bsp(kit::le32(29), {texture("WALL1", 1)}));
    const std::string before_pak = read_file(dir / "p.pak"), before_map = read_file(dir / "m.bsp");
    expect_run(run(dir, {"remove", "p.pak:gfx.wad", "sky1"}), 1, "",
               "lumpkit: p.pak:gfx.wad: an entry inside a PAK is not edited in place; extract it "
               "(lumpkit extract p.pak gfx.wad), edit the file, then put it back with lumpkit "
               "add --as gfx.wad p.pak FILE\n");
    expect_run(run(dir, {"rename", "m.bsp", "wall1", "x"}), 1, "",
               "lumpkit: m.bsp: a map's textures are changed with 'lumpkit replace MAP WAD...'\n");
    EXPECT_EQ(read_file(dir / "p.pak"), before_pak);
    EXPECT_EQ(read_file(dir / "m.bsp"), before_map);
}

TEST(LumpkitEdit, PakEntriesByPath)
{
    struct PakCase {
        const char              *what;
        std::vector<std::string> args;
        int                      status;
        std::vector<PakFile>     after; // empty: unchanged
        std::string              err;
    };
    const std::vector<PakFile> start = {{"gfx/palette.lmp", "pal"}, {"maps/e1m1.bsp", "map"}};
    const std::vector<PakCase> cases = {
        {"a file under its path, cleaned",
         {"add", "p.pak", "./gfx//new.lmp"},
         0,
         {start[0], start[1], {"gfx/new.lmp", "new"}},
         "lumpkit: 1 added, 0 replaced, 0 removed, written to p.pak\n"},
        {"the same path in any case is replaced where it stands",
         {"add", "--as", "MAPS/E1M1.bsp", "p.pak", "gfx/new.lmp"},
         0,
         {start[0], {"MAPS/E1M1.bsp", "new"}},
         "lumpkit: 0 added, 1 replaced, 0 removed, written to p.pak\n"},
        {"--as for a path of another folder",
         {"add", "--as", "sound/x.wav", "p.pak", "gfx/new.lmp"},
         0,
         {start[0], start[1], {"sound/x.wav", "new"}},
         "lumpkit: 1 added, 0 replaced, 0 removed, written to p.pak\n"},
        {"a path above the folder",
         {"add", "p.pak", "gfx/../../up.lmp"},
         1,
         {},
         "lumpkit: gfx/../../up.lmp: not below the current folder, so no path in the PAK; name "
         "it with --as PATH\n" +
             std::string(NOTHING)},
        {"a path longer than 55 bytes",
         {"add", "--as", std::string(56, 'x'), "p.pak", "gfx/new.lmp"},
         1,
         {},
         "lumpkit: p.pak: the name " + std::string(56, 'x') +
             " is longer than 55 bytes, the most a name there holds; nothing was written\n"},
        {"remove by a glob of paths",
         {"remove", "p.pak", "MAPS/*"},
         0,
         {start[0]},
         "lumpkit: 0 added, 0 replaced, 1 removed, written to p.pak\n"},
        {"rename a path",
         {"rename", "p.pak", "maps/e1m1.bsp", "maps/start.bsp"},
         0,
         {start[0], {"maps/start.bsp", "map"}},
         "lumpkit: 1 renamed, written to p.pak\n"},
    };
    for (const PakCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(testkit::make_dir(dir / "gfx"));
        write_file(dir / "gfx/new.lmp", "new");
        const std::string before = build_pak(start);
        write_file(dir / "p.pak", before);
        expect_run(run(dir, c.args), c.status, "", c.err);
        EXPECT_EQ(read_file(dir / "p.pak"), c.after.empty() ? before : build_pak(c.after));
    }
}

// A PAK whose first and last records hold bytes after their path's zero, as
// some writers leave them.
std::string with_leftovers(std::string pak, const std::vector<size_t> &records)
{
    const size_t directory = static_cast<uint8_t>(pak[4]) | static_cast<uint8_t>(pak[5]) << 8 |
                             static_cast<uint8_t>(pak[6]) << 16;
    for (const size_t record : records)
        pak.replace(directory + 64 * record + 50, 6, "junk!!");
    return pak;
}

TEST(LumpkitEdit, PakRecordsAndTexturesKeepWhatTheyHold)
{
    testkit::WalFixture floor;
    floor.name = "e1u1/floor";
    testkit::WalFixture ground = floor;
    ground.name = "e1u1/ground";
    testkit::WalFixture other = floor;
    other.name = "somewhere/else";
    const std::vector<PakFile> start = {{"gfx/palette.lmp", "pal"},
                                        {"textures/e1u1/floor.wal", testkit::build_wal(floor)},
                                        {"textures/e1u1/odd.wal", testkit::build_wal(other)},
                                        {"maps/e1m1.bsp", "map"}};
    struct PakCase {
        const char              *what;
        std::vector<std::string> args;
        std::vector<PakFile>     after;
        std::vector<size_t>      leftovers; // records of after that keep their bytes
    };
    const std::vector<PakCase> cases = {
        {"a texture renamed names itself by its new path",
         {"rename", "p.pak", "TEXTURES/E1U1/FLOOR.WAL", "textures/e1u1/ground.wal"},
         {start[0], {"textures/e1u1/ground.wal", testkit::build_wal(ground)}, start[2], start[3]},
         {0, 3}},
        {"a texture whose field names something else keeps it",
         {"rename", "p.pak", "textures/e1u1/odd.wal", "textures/e1u1/even.wal"},
         {start[0], start[1], {"textures/e1u1/even.wal", start[2].data}, start[3]},
         {0, 3}},
        {"moved out of textures/: its field is left as it was",
         {"rename", "p.pak", "textures/e1u1/floor.wal", "old/floor.wal"},
         {start[0], {"old/floor.wal", start[1].data}, start[2], start[3]},
         {0, 3}},
        {"removing leaves the other records' bytes",
         {"remove", "p.pak", "textures/*"},
         {start[0], start[3]},
         {0, 1}},
    };
    for (const PakCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "p.pak", with_leftovers(build_pak(start), {0, 3}));
        const kit::ToolRun edited = run(dir, c.args);
        EXPECT_EQ(edited.outcome.status, 0) << edited.outcome.err;
        EXPECT_EQ(read_file(dir / "p.pak"), with_leftovers(build_pak(c.after), c.leftovers));
    }
}

TEST(LumpkitEdit, MergeDedupesFiltersAndRefusesKinds)
{
    const Lump wall_a{"WALL1", 'D', texture("WALL1", 1)}, sky{"sky1", 'D', texture("sky1", 2)};
    const Lump wall_b{"wall1", 'D', texture("wall1", 5)}, floor{"floor", 'D', texture("floor", 6)};
    const Lump palette{"PALETTE", '@', std::string(768, 'p')};
    struct MergeCase {
        const char              *what;
        std::vector<std::string> args;
        int                      status;
        std::vector<Lump>        out; // m.wad (empty: none written)
        std::string              printed;
        std::string              err;
    };
    const std::vector<MergeCase> cases = {
        {"the first wins",
         {"-o", "m.wad", "a.wad", "b.wad"},
         0,
         {wall_a, sky, palette, floor},
         "",
         "lumpkit: 4 added, 0 replaced, 1 removed, written to m.wad\n"},
        {"last takes the first's place",
         {"--dedupe", "last", "-o", "m.wad", "a.wad", "b.wad"},
         0,
         {wall_b, sky, palette, floor},
         "",
         "lumpkit: 4 added, 1 replaced, 0 removed, written to m.wad\n"},
        {"error names both",
         {"--dedupe", "error", "-o", "m.wad", "a.wad", "b.wad"},
         1,
         {},
         "",
         "lumpkit: b.wad: entry 0 (wall1) is also in a.wad (entry 0 (WALL1)); --dedupe error "
         "takes no two entries of a name\n" +
             std::string(NOTHING)},
        {"--only and --exclude",
         {"--only", "*1", "--only", "floor", "--exclude", "sky*", "-o", "m.wad", "a.wad", "b.wad"},
         0,
         {wall_a, floor},
         "",
         "lumpkit: 2 added, 0 replaced, 3 removed, written to m.wad\n"},
        {"--without a reference's names",
         {"--without", "ref.wad", "-o", "m.wad", "a.wad", "b.wad"},
         0,
         {sky, palette},
         "",
         "lumpkit: 2 added, 0 replaced, 3 removed, written to m.wad\n"},
        {"a map's textures into a WAD2",
         {"-o", "m.wad", "b.wad", "m.bsp"},
         0,
         {wall_b, floor, sky},
         "",
         "lumpkit: 3 added, 0 replaced, 0 removed, written to m.wad\n"},
        {"a WAD3 among WAD2s",
         {"-o", "m.wad", "a.wad", "c.wad"},
         1,
         {},
         "",
         "lumpkit: c.wad is a WAD3 archive and a.wad a WAD2 one; merge takes archives of one kind "
         "(and a map's textures into a WAD of its kind)\n" +
             std::string(NOTHING)},
        {"a dry run",
         {"--dry-run", "-o", "m.wad", "a.wad", "b.wad"},
         0,
         {},
         "added WALL1 (a.wad)\nadded sky1 (a.wad)\nadded PALETTE (a.wad)\nremoved wall1 "
         "(b.wad)\nadded floor (b.wad)\n",
         "lumpkit: 4 added, 0 replaced, 1 removed; nothing was written (--dry-run)\n"},
        {"the output is an input",
         {"--force", "-o", "b.wad", "a.wad", "b.wad"},
         1,
         {},
         "",
         "lumpkit: b.wad is a file being read; nothing was written\n"},
        {"the output is a reference",
         {"--force", "--without", "ref.wad", "-o", "ref.wad", "a.wad"},
         1,
         {},
         "",
         "lumpkit: ref.wad is a file being read; nothing was written\n"},
        {"no -o",
         {"a.wad", "b.wad"},
         2,
         {},
         "",
         "lumpkit: merge needs -o OUT to name the archive it writes\n" +
             std::string(kit::TRY_HELP)},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "a.wad", build_wad({wall_a, sky, palette}));
        write_file(dir / "b.wad", build_wad({wall_b, floor}));
        write_file(dir / "c.wad", kit::with_magic(build_wad({floor}), "WAD3"));
        write_file(dir / "ref.wad", build_wad({{"FLOOR", 'D', "x"}, {"wall1", 'D', "y"}}));
        write_file(dir / "m.bsp", testkit::build_bsp(kit::le32(29), {texture("sky1", 2)}));
        const auto               before = kit::snapshot(dir.path());
        std::vector<std::string> args{"merge"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expect_run(run(dir, args), c.status, c.printed, c.err);
        auto after = kit::snapshot(dir.path());
        if (!c.out.empty()) {
            EXPECT_EQ(after["m.wad"], build_wad(c.out));
            after.erase("m.wad");
        }
        EXPECT_EQ(after, before);
    }
}

TEST(LumpkitEdit, AddedPicturesAreWhatPackMakesInTheArchivesPalette)
{
    // An 8-bit BMP whose colours are those of the archive's own palette at
    // the indices it uses, and nowhere near the built-in palette's: pack
    // keeps such indices only in that palette.
    TempDir     dir;
    std::string palette(768, '\0');
    for (int i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<char>(255 - i);
        palette[3 * i + 1] = static_cast<char>((i * 5) & 255);
        palette[3 * i + 2] = static_cast<char>((i * 11 + 7) & 255);
    }
    const uint32_t side = 16;
    std::string    bmp = "BM" + kit::le32(14 + 40 + 1024 + side * side) + kit::le32(0) +
                      kit::le32(14 + 40 + 1024) + kit::le32(40) + kit::le32(side) +
                      kit::le32(side) + kit::le16(1) + kit::le16(8) + kit::le32(0) +
                      kit::le32(side * side) + kit::le32(2835) + kit::le32(2835) + kit::le32(256) +
                      kit::le32(0);
    for (int i = 0; i < 256; ++i)
        bmp += std::string{palette[3 * i + 2], palette[3 * i + 1], palette[3 * i], '\0'};
    std::string pixels; // top row first, as the texture stores them
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            pixels += static_cast<char>(16 + (x * 7 + y * 3) % 200);
    for (uint32_t y = side; y-- > 0;)
        bmp += pixels.substr(y * side, side);
    write_file(dir / "stone.bmp", bmp);
    write_file(dir / "pal.lmp", palette);
    std::vector<Lump> lumps = three();
    lumps.push_back({"PALETTE", '@', palette});
    write_file(dir / "a.wad", build_wad(lumps));

    expect_run(run(dir, {"add", "a.wad", "stone.bmp"}), 0, "",
               "lumpkit: 1 added, 0 replaced, 0 removed, written to a.wad\n");
    expect_run(run(dir, {"pack", "-q", "-p", "pal.lmp", "-o", "p.wad", "stone.bmp"}), 0, "");
    const std::string packed = read_file(dir / "p.wad");
    // pack's one entry: its bytes from offset 12 up to its directory.
    const std::string entry = packed.substr(packed.size() - 32 - (40 + 340), 40 + 340);
    lumps.push_back({"stone", 'D', entry});
    const std::string added = read_file(dir / "a.wad");
    EXPECT_EQ(added.substr(0, 4), "WAD2");
    // The same header the format gives: the name, the sides, the levels'
    // offsets, and level 0's indices as the file has them.
    EXPECT_EQ(entry.substr(0, 40), std::string("stone") + std::string(11, '\0') + kit::le32(16) +
                                       kit::le32(16) + kit::le32(40) + kit::le32(296) +
                                       kit::le32(360) + kit::le32(376));
    EXPECT_EQ(entry.substr(40, 256), pixels);
    EXPECT_EQ(added, build_wad(lumps));
}

// The entries of a WAD as the format lays them out: each record's name
// (up to its first zero), type and bytes.
std::vector<Lump> wad_lumps(const std::string &wad)
{
    const auto at = [&wad](size_t offset) {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<uint8_t>(wad[offset + i]);
        return value;
    };
    std::vector<Lump> lumps;
    if (wad.size() < 12)
        return lumps;
    for (uint32_t i = 0, count = at(4), directory = at(8); i < count; ++i) {
        const size_t record = directory + size_t{32} * i;
        if (record + 32 > wad.size())
            break;
        const std::string field = wad.substr(record + 16, 16);
        lumps.push_back({field.substr(0, field.find('\0')), wad[record + 12],
                         wad.substr(at(record), at(record + 4))});
    }
    return lumps;
}

TEST(LumpkitEdit, AddedEntriesAreByteForByteWhatPackMakesOfTheFile)
{
    if (!kit::HAVE_SPNG)
        GTEST_SKIP() << "libspng is not in this build";
    // The archive's own palette, far from the built-in one, and another for -p.
    std::string own(768, '\0'), other(768, '\0');
    for (int i = 0; i < 256; ++i) {
        own[3 * i] = static_cast<char>(255 - i);
        own[3 * i + 1] = static_cast<char>((i * 5) & 255);
        own[3 * i + 2] = static_cast<char>((i * 11 + 7) & 255);
        other[3 * i] = static_cast<char>((i * 3) & 255);
        other[3 * i + 1] = static_cast<char>(i);
        other[3 * i + 2] = static_cast<char>((255 - i * 7) & 255);
    }
    const auto rgb = [](uint32_t width, uint32_t height, int channels) {
        std::string pixels;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                pixels += static_cast<char>(x * 13 + y * 3);
                pixels += static_cast<char>(x * 5 + y * 17);
                pixels += static_cast<char>(200 - x * 9);
                if (channels == 4)
                    pixels += static_cast<char>((x + y) % 3 == 0 ? 0 : 255);
            }
        return pixels;
    };
    const std::string truecolour = kit::encode_png(16, 16, kit::RGB, rgb(16, 16, 3));
    const std::string see_through = kit::encode_png(16, 16, kit::RGBA, rgb(16, 16, 4));
    // Indexed in the archive's colours at the indices it uses.
    const std::string indexed =
        kit::encode_png(16, 16, kit::INDEXED, toolkit::pixel_bytes(16, 16, 3), own);
    const std::string odd = kit::encode_png(20, 12, kit::RGB, rgb(20, 12, 3));

    struct Conversion {
        const char              *what;
        bool                     wad3;
        bool                     own_palette; // a.wad holds a PALETTE entry
        std::string              file, bytes;
        std::vector<std::string> add;   // options before a.wad
        std::vector<std::string> pack;  // options before -o p.wad
        std::string              entry; // the entry's name in both
        std::string              err;   // add's words, before the summary
    };
    const std::vector<Conversion> cases = {
        {"a truecolour PNG in the archive's palette",
         false,
         true,
         "stone.png",
         truecolour,
         {},
         {"-p", "own.lmp"},
         "stone",
         ""},
        {"an indexed PNG keeps its indices",
         false,
         true,
         "stone.png",
         indexed,
         {},
         {"-p", "own.lmp"},
         "stone",
         ""},
        {"a '{' name: see-through pixels take index 255",
         false,
         true,
         "{grate.png",
         see_through,
         {},
         {"-p", "own.lmp"},
         "{grate",
         ""},
        {"--as names it, and the name decides as a file's would",
         false,
         true,
         "grate.png",
         see_through,
         {"--as", "{grate"},
         {"-p", "own.lmp", "--literal-names"},
         "{grate",
         ""},
        {"-p wins over the archive's palette",
         false,
         true,
         "stone.png",
         truecolour,
         {"-p", "other.lmp"},
         {"-p", "other.lmp"},
         "stone",
         ""},
        {"--fit scales the sides",
         false,
         true,
         "odd.png",
         odd,
         {"--fit"},
         {"-p", "own.lmp", "--fit"},
         "odd",
         ""},
        {"a raw file by its extension", false, true, "note.lmp", "any bytes", {}, {}, "note", ""},
        {"no palette of its own: the built-in one, said as pack says it",
         false,
         false,
         "stone.png",
         truecolour,
         {},
         {},
         "stone",
         "lumpkit: palette: the built-in Quake palette\n"},
        {"a WAD3: the texture with a palette of its own",
         true,
         false,
         "stone.png",
         truecolour,
         {},
         {"--wad3"},
         "stone",
         ""},
        {"a WAD3 under -p",
         true,
         false,
         "stone.png",
         truecolour,
         {"-p", "other.lmp"},
         {"--wad3", "-p", "other.lmp"},
         "stone",
         ""},
    };
    for (const Conversion &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir           dir;
        std::vector<Lump> lumps = three();
        if (c.own_palette)
            lumps.push_back({"PALETTE", '@', own});
        std::string wad = build_wad(lumps);
        if (c.wad3)
            wad.replace(0, 4, "WAD3");
        write_file(dir / "a.wad", wad);
        write_file(dir / "own.lmp", own);
        write_file(dir / "other.lmp", other);
        // pack reads the name from the file: under --as, a file of that name.
        const std::string packed_file =
            c.add.empty() || c.add[0] != "--as" ? c.file : c.entry + ".png";
        write_file(dir / c.file, c.bytes);
        if (packed_file != c.file)
            write_file(dir / packed_file, c.bytes);

        std::vector<std::string> add{"add"};
        add.insert(add.end(), c.add.begin(), c.add.end());
        add.insert(add.end(), {"a.wad", c.file});
        expect_run(run(dir, add), 0, "",
                   c.err + "lumpkit: 1 added, 0 replaced, 0 removed, written to a.wad\n");
        std::vector<std::string> pack{"pack", "-q"};
        pack.insert(pack.end(), c.pack.begin(), c.pack.end());
        pack.insert(pack.end(), {"-o", "p.wad", packed_file});
        expect_run(run(dir, pack), 0, "", "");

        const std::vector<Lump> packed = wad_lumps(read_file(dir / "p.wad"));
        ASSERT_EQ(packed.size(), 1u);
        EXPECT_EQ(packed[0].name, c.entry);
        lumps.push_back(packed[0]);
        std::string expected = build_wad(lumps);
        if (c.wad3)
            expected.replace(0, 4, "WAD3");
        EXPECT_EQ(read_file(dir / "a.wad"), expected);
    }
}

TEST(LumpkitEdit, AConversionThatFailsNamesTheUsersFile)
{
    if (!kit::HAVE_SPNG)
        GTEST_SKIP() << "libspng is not in this build";
    TempDir dir;
    write_file(dir / "a.wad", build_wad(three()));
    write_file(dir / "odd.png", kit::encode_png(12, 12, kit::RGB, std::string(12 * 12 * 3, 'x')));
    const std::string sides = "lumpkit: odd.png: 12 x 12: a texture's width and height must be "
                              "multiples of 8 (--fit scales them to multiples of 16)\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"add", "a.wad", "odd.png"},
          std::vector<std::string>{"add", "--as", "tile", "a.wad", "odd.png"}}) {
        const kit::ToolRun failed = run(dir, args);
        EXPECT_EQ(failed.outcome.status, 1);
        EXPECT_EQ(failed.outcome.err, sides + NOTHING);
        EXPECT_EQ(read_file(dir / "a.wad"), build_wad(three()));
        EXPECT_EQ(failed.files, (std::vector<std::string>{"a.wad", "odd.png"}));
    }
}

#ifndef _WIN32
TEST(LumpkitEdit, AFailedWriteLeavesTheArchiveAsItWas)
{
    TempDir           dir;
    std::vector<Lump> lumps = three();
    lumps.push_back({"BIG", '@', std::string(300000, 'b')});
    const std::string before = build_wad(lumps);
    write_file(dir / "a.wad", before);
    testkit::RunOptions limited;
    limited.file_size_limit = 100000;
    const kit::ToolRun failed = run(dir, {"rename", "a.wad", "sky1", "sky2"}, limited);
    EXPECT_EQ(failed.outcome.status, 1);
    EXPECT_NE(failed.outcome.err.find("nothing was written"), std::string::npos);
    EXPECT_EQ(read_file(dir / "a.wad"), before);
    EXPECT_EQ(failed.files, std::vector<std::string>{"a.wad"});
}
#endif

} // namespace
