// The edit commands where an archive is unusual: one whose file a user has
// given permissions of their own, one with compressed or damaged entries,
// and PAK paths typed loosely. Each case is a fixture built here that shows
// the fault it guards against.
#include "lumpkit/lumpkit_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef _WIN32
#    include <sys/stat.h>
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

std::string texture(const std::string &name, uint8_t seed)
{
    return build_miptex(name, 16, 16, seed, false);
}

#ifndef _WIN32
unsigned mode_of(const std::string &path)
{
    struct stat seen {};
    return stat(path.c_str(), &seen) == 0 ? static_cast<unsigned>(seen.st_mode & 07777) : 0u;
}

TEST(LumpkitEditRepair, InPlaceTheArchiveKeepsItsPermissions)
{
    // Modes a umask of 022 would change: a private file, one a group writes.
    struct Case {
        const char              *what;
        std::vector<std::string> args;
        const char              *file;
        unsigned                 mode;
    };
    const std::vector<Case> cases = {
        {"add", {"add", "a.wad", "n.mip"}, "a.wad", 0600},
        {"remove", {"remove", "a.wad", "sky1"}, "a.wad", 0664},
        {"rename", {"rename", "a.wad", "sky1", "sky2"}, "a.wad", 0640},
        {"add to a PAK", {"add", "p.pak", "n.mip"}, "p.pak", 0660},
        {"replace", {"replace", "--force", "-q", "m.bsp", "a.wad"}, "m.bsp", 0604},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "a.wad",
                   build_wad({{"a", 'D', texture("a", 4)}, {"sky1", 'D', texture("sky1", 2)}}));
        write_file(dir / "p.pak", build_pak({{"gfx/x.lmp", "x"}}));
        write_file(dir / "m.bsp", testkit::build_bsp(kit::le32(29), {texture("a", 1)}));
        write_file(dir / "n.mip", texture("n", 3));
        const std::string file = dir / c.file;
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        const std::string  before = read_file(file);
        const kit::ToolRun edited = run(dir, c.args);
        EXPECT_EQ(edited.outcome.status, 0) << edited.outcome.err;
        EXPECT_NE(read_file(file), before);
        EXPECT_EQ(mode_of(file), c.mode);
    }
    // Its group too, where the user may give it (here: a superuser, who may
    // give any).
    if (geteuid() != 0)
        return;
    TempDir dir;
    write_file(dir / "a.wad", build_wad({{"a", 'D', texture("a", 4)}, {"b", 'D', "bb"}}));
    ASSERT_EQ(chown((dir / "a.wad").c_str(), static_cast<uid_t>(-1), 4242), 0);
    expect_run(run(dir, {"remove", "-q", "a.wad", "b"}), 0, "", "");
    struct stat seen {};
    ASSERT_EQ(stat((dir / "a.wad").c_str(), &seen), 0);
    EXPECT_EQ(seen.st_gid, 4242u);
}
#endif

TEST(LumpkitEditRepair, RenameKeepsACompressedEntrysRecordAndBytes)
{
    // A texture stored compressed (its bytes are no name field) beside a
    // plain one; both records carry pad bytes and bytes after the name's
    // zero. Only the name field of the record renamed changes, and only the
    // plain texture's own name field.
    const std::string packed(200, '\x5a'), plain = texture("wall", 3);
    std::string       record_c = testkit::wad_entry(12, 200, 1000, 'D', "comp", 1);
    record_c[14] = 'p';
    record_c[15] = 'q';
    std::string record_w = testkit::wad_entry(212, static_cast<uint32_t>(plain.size()),
                                              static_cast<uint32_t>(plain.size()), 'D', "wall");
    record_w[15] = 'r';
    record_w[16 + 6] = 'z'; // after "wall" and its zero
    const auto wad = [&](const std::string &c, const std::string &w, const std::string &data) {
        return std::string("WAD2") + kit::le32(2) + kit::le32(12 + 200 + plain.size()) + packed +
               data + c + w;
    };
    const auto named = [](std::string record, const std::string &name) {
        std::string field = name;
        field.resize(16, '\0');
        return record.replace(16, 16, field);
    };
    struct Case {
        const char              *what;
        std::vector<std::string> args;
        std::string              after;
        std::string              err;
    };
    const std::vector<Case> cases = {
        {"compressed: the record's name only, the data left",
         {"rename", "a.wad", "comp", "comp2"},
         wad(named(record_c, "comp2"), record_w, plain),
         "lumpkit: comp2: stored compressed, so the texture's own name field is left as it "
         "was\nlumpkit: 1 renamed, written to a.wad\n"},
        {"plain: the record keeps its pad bytes, the texture is renamed",
         {"rename", "a.wad", "wall", "brick"},
         wad(record_c, named(record_w, "brick"), texture("brick", 3)),
         "lumpkit: 1 renamed, written to a.wad\n"},
        {"quiet",
         {"rename", "-q", "a.wad", "comp", "comp2"},
         wad(named(record_c, "comp2"), record_w, plain),
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "a.wad", wad(record_c, record_w, plain));
        expect_run(run(dir, c.args), 0, "", c.err);
        EXPECT_EQ(read_file(dir / "a.wad"), c.after);
    }
}

TEST(LumpkitEditRepair, ADamagedEntryIsRemovedOrLeftOutButNeverKept)
{
    // Entry 1 of each archive points past the end of the file.
    const std::string records_ac =
        testkit::wad_entry(12, 4, 4, '@', "a") + testkit::wad_entry(16, 4, 4, '@', "c");
    const std::string damaged = std::string("WAD2") + kit::le32(3) + kit::le32(20) + "AAAACCCC" +
                                testkit::wad_entry(12, 4, 4, '@', "a") +
                                testkit::wad_entry(5000, 4, 4, '@', "b") +
                                testkit::wad_entry(16, 4, 4, '@', "c");
    const std::string repaired =
        std::string("WAD2") + kit::le32(2) + kit::le32(20) + "AAAACCCC" + records_ac;
    std::string pak = build_pak({{"a", "AAAA"}, {"b", "BBBB"}, {"c", "CCCC"}});
    pak.replace(12 + 12 + 64 + 56, 4, kit::le32(99999)); // the directory follows the data
    const std::string kept =
        "lumpkit: bad.wad: entry 1 (b) lies outside the archive (lumpkit check tells more); "
        "remove it, or leave it out of a merge with --exclude\nlumpkit: nothing was written\n";
    struct Case {
        const char              *what;
        std::vector<std::string> args;
        int                      status;
        const char              *written; // the file compared afterwards
        std::string              after;   // empty: bad.wad as it was, and nothing else written
        std::string              err;
    };
    const std::vector<Case> cases = {
        {"remove", {"remove", "-q", "bad.wad", "B"}, 0, "bad.wad", repaired, ""},
        {"merge --exclude",
         {"merge", "-q", "-o", "m.wad", "--exclude", "b", "bad.wad"},
         0,
         "m.wad",
         repaired,
         ""},
        {"remove from a PAK",
         {"remove", "-q", "p.pak", "b"},
         0,
         "p.pak",
         build_pak({{"a", "AAAA"}, {"c", "CCCC"}}),
         ""},
        {"kept by an add", {"add", "bad.wad", "n.lmp"}, 1, "bad.wad", "", kept},
        {"kept by a rename", {"rename", "bad.wad", "a", "z"}, 1, "bad.wad", "", kept},
        {"kept by a merge",
         {"merge", "-o", "m.wad", "--exclude", "a", "bad.wad"},
         1,
         "bad.wad",
         "",
         kept},
        {"renamed is still kept",
         {"rename", "--dry-run", "bad.wad", "b", "z"},
         1,
         "bad.wad",
         "",
         kept},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "bad.wad", damaged);
        write_file(dir / "p.pak", pak);
        write_file(dir / "n.lmp", "new");
        auto expected = kit::snapshot(dir.path());
        expect_run(run(dir, c.args), c.status, "", c.err);
        if (!c.after.empty())
            expected[c.written] = c.after;
        EXPECT_EQ(kit::snapshot(dir.path()), expected);
    }
}

TEST(LumpkitEditRepair, MergeReadsAWadInsideAPakInPlace)
{
    const Lump wall{"WALL1", 'D', texture("WALL1", 1)}, sky{"sky1", 'D', texture("sky1", 2)};
    const Lump floor{"floor", 'D', texture("floor", 6)};
    TempDir    dir;
    write_file(dir / "p.pak",
               build_pak({{"maps/e1m1.bsp", "map"}, {"gfx/base.wad", build_wad({wall, sky})}}));
    write_file(dir / "b.wad", build_wad({floor}));
    expect_run(run(dir, {"merge", "-o", "m.wad", "b.wad", "p.pak:gfx/base.wad"}), 0, "",
               "lumpkit: 3 added, 0 replaced, 0 removed, written to m.wad\n");
    EXPECT_EQ(read_file(dir / "m.wad"), build_wad({floor, wall, sky}));
    // The PAK is a file being read, whatever names it.
    expect_run(run(dir, {"merge", "--force", "-o", "p.pak", "b.wad", "p.pak:gfx/base.wad"}), 1, "",
               "lumpkit: p.pak is a file being read; nothing was written\n");
}

TEST(LumpkitEditRepair, PathsGivenForAPakAreCleanedAsFilePathsAre)
{
    const std::vector<PakFile> start = {{"gfx/base.wad", "old"}, {"x.txt", "x"}};
    struct Case {
        const char              *what;
        std::vector<std::string> args;
        int                      status;
        std::vector<PakFile>     after; // empty: unchanged
        std::string              err;
    };
    const std::vector<Case> cases = {
        {"--as with ./ replaces the entry of the clean path",
         {"add", "--as", "./gfx/base.wad", "p.pak", "n.txt"},
         0,
         {{"gfx/base.wad", "new"}, start[1]},
         "lumpkit: 0 added, 1 replaced, 0 removed, written to p.pak\n"},
        {"--as with doubled slashes and . components",
         {"add", "--as", "a//b/./c.txt", "p.pak", "n.txt"},
         0,
         {start[0], start[1], {"a/b/c.txt", "new"}},
         "lumpkit: 1 added, 0 replaced, 0 removed, written to p.pak\n"},
        {"rename's new path",
         {"rename", "p.pak", "x.txt", "./docs//x.txt"},
         0,
         {start[0], {"docs/x.txt", "x"}},
         "lumpkit: 1 renamed, written to p.pak\n"},
        {"above the root is refused",
         {"add", "--as", "a/../../up.txt", "p.pak", "n.txt"},
         1,
         {},
         "lumpkit: p.pak: the path a/../../up.txt: path has a .. component\nlumpkit: nothing "
         "was written\n"},
        {"rename above the root is refused",
         {"rename", "p.pak", "x.txt", "../x.txt"},
         1,
         {},
         "lumpkit: p.pak: the path ../x.txt: path has a .. component\nlumpkit: nothing was "
         "written\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir           dir;
        const std::string before = build_pak(start);
        write_file(dir / "p.pak", before);
        write_file(dir / "n.txt", "new");
        expect_run(run(dir, c.args), c.status, "", c.err);
        EXPECT_EQ(read_file(dir / "p.pak"), c.after.empty() ? before : build_pak(c.after));
    }
}

TEST(LumpkitEditRepair, RenameOfANameSeveralEntriesShareIsRefusedInFittingWords)
{
    for (const std::vector<Lump> &twins :
         {std::vector<Lump>{{"dup", 'B', "one"}, {"DUP", 'B', "two"}},
          std::vector<Lump>{{"dup", 'B', "one"}, {"dup", '@', "two"}}}) {
        TempDir           dir;
        const std::string before = build_wad(twins);
        write_file(dir / "a.wad", before);
        expect_run(run(dir, {"rename", "a.wad", "Dup", "dup2"}), 1, "",
                   "lumpkit: a.wad: 2 entries are named Dup (names compared in any case, of any "
                   "type); rename which one cannot be told\nlumpkit: nothing was written\n");
        EXPECT_EQ(read_file(dir / "a.wad"), before);
    }
}

} // namespace
