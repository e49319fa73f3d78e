// lumpkit's paths on the file system: pack reads nothing through a link
// inside its folder, and on POSIX a backslash the user typed in a folder's
// name is a byte of that name (only an Index.txt line's backslashes are
// separators, as archives made on DOS and Windows record them).
#include "lumpkit/lumpkit_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef _WIN32
#    include <unistd.h>
#endif

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

namespace {

#ifndef _WIN32
const char LINK_REFUSED[] = "a symbolic link or behind one; pack follows no link in the folder";

// Links are made with the system's own call: the test kit has no portable
// one, and Windows needs a privilege for them.
void link_to(const std::string &target, const std::string &path)
{
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

TEST(LumpkitPackLinks, ALinkInsideTheFolderIsRefusedAndNothingWritten)
{
    struct Case {
        const char                                      *what;
        std::string                                      index; // empty: no Index.txt
        std::vector<std::pair<std::string, std::string>> links; // in f/, and their targets
        std::string                                      message;
    };
    const std::string index = kit::in("f", "Index.txt") + ": ";
    const Case        cases[] = {
               {"a listed file that is a link",
                "+ a @ = a.lmp\r\n+ A @ = A.lmp\r\n",
                {{"A.lmp", "../secret/shadow"}},
                index + "line 3: " + kit::in("f", "A.lmp") + ": " + LINK_REFUSED},
               {"a listed file behind a folder that is a link",
                "+ a @ = a.lmp\r\n+ S @ = sub\\shadow\r\n",
                {{"sub", "../secret"}},
                index + "line 3: " + kit::in("f", "sub/shadow") + ": " + LINK_REFUSED},
               {"a link to a file inside the folder",
                "+ A @ = A.lmp\r\n",
                {{"A.lmp", "a.lmp"}},
                index + "line 2: " + kit::in("f", "A.lmp") + ": " + LINK_REFUSED},
               {"Index.txt that is a link",
                "",
                {{"Index.txt", "../secret/index"}},
                kit::in("f", "Index.txt") + ": " + LINK_REFUSED},
               {"a file of a folder without Index.txt",
                "",
                {{"S.lmp", "../secret/shadow"}},
                kit::in("f", "S.lmp") + ": " + LINK_REFUSED},
               {"a link that leads nowhere",
                "",
                {{"D.lmp", "../no-such-file"}},
                kit::in("f", "D.lmp") + ": " + LINK_REFUSED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testkit::make_dir(dir / "secret");
        write_file(dir / "secret/shadow", "root:secret");
        write_file(dir / "secret/index", "BEGIN WAD2\r\n+ S @ = shadow\r\nEND WAD2\r\n");
        testkit::make_dir(dir / "f");
        write_file(dir / "f/a.lmp", "abc");
        if (!c.index.empty())
            write_file(dir / "f/Index.txt", "BEGIN WAD2\r\n" + c.index + "END WAD2\r\n");
        for (const auto &link : c.links)
            link_to(link.second, dir / ("f/" + link.first));
        const auto         before = kit::snapshot(dir.path());
        const kit::ToolRun run = kit::run(dir, {"pack", "-o", "out.wad", "f"});
        toolkit::expect_run(run, 1, "",
                            "lumpkit: " + c.message + "\nlumpkit: nothing was written\n");
        EXPECT_EQ(kit::snapshot(dir.path()), before);
    }
}

// The folder named on the command line is the user's choice, and may be
// reached through a link; only what lies below it is held to the rule.
TEST(LumpkitPackLinks, TheFolderItselfMayBeALink)
{
    TempDir dir;
    testkit::make_dir(dir / "f");
    write_file(dir / "f/Index.txt", "BEGIN WAD2\r\n+ A @ = A.lmp\r\nEND WAD2\r\n");
    write_file(dir / "f/A.lmp", "inside");
    link_to("f", dir / "g");
    const kit::ToolRun run = kit::run(dir, {"pack", "-q", "-o", "out.wad", "g/"});
    toolkit::expect_run(run, 0, "");
    EXPECT_NE(read_file(dir / "out.wad").find("inside"), std::string::npos);
}

// A backslash the user typed in the folder is part of its name: `real\dir`
// is its own folder, never real/dir. With and without Index.txt, and the
// archive's default name beside it.
TEST(LumpkitPaths, PackTakesABackslashOfTheFolderAsPartOfItsName)
{
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "with Index.txt" : "without");
        TempDir dir;
        testkit::make_dir(dir / "real");
        testkit::make_dir(dir / "real/dir");
        testkit::make_dir(dir / "real\\dir");
        write_file(dir / "real/dir/A.lmp", "elsewhere");
        write_file(dir / "real\\dir/A.lmp", "inside");
        if (indexed) {
            const std::string index = "BEGIN WAD2\r\n+ A @ = A.lmp\r\nEND WAD2\r\n";
            write_file(dir / "real/dir/Index.txt", index);
            write_file(dir / "real\\dir/Index.txt", index);
        }
        const kit::ToolRun run = kit::run(dir, {"pack", "-q", "real\\dir"});
        toolkit::expect_run(run, 0, "");
        ASSERT_TRUE(testkit::exists(dir / "real\\dir.wad"));
        const std::string archive = read_file(dir / "real\\dir.wad");
        EXPECT_NE(archive.find("inside"), std::string::npos);
        EXPECT_EQ(archive.find("elsewhere"), std::string::npos);
    }
}

// An output folder's backslash is a byte of its name too: the files land
// inside the folder typed, never beside it or in folders split at it.
TEST(LumpkitPaths, ExtractTakesABackslashOfTheOutputFolderAsPartOfItsName)
{
    for (const std::string folder : {"bar\\", "a\\b", "deep/a\\b/c\\"}) {
        SCOPED_TRACE(folder);
        TempDir dir;
        write_file(dir / "x.wad", testkit::build_wad({{"A", '@', "xyz"}}));
        const kit::ToolRun run = kit::run(dir, {"extract", "-q", "-o", folder, "x.wad"});
        toolkit::expect_run(run, 0, "");
        std::vector<std::string> expected = {folder + "/A.lmp", folder + "/Index.txt", "x.wad"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(run.files, expected);
        EXPECT_EQ(read_file(dir / (folder + "/A.lmp")), "xyz");
        EXPECT_EQ(read_file(dir / (folder + "/Index.txt")),
                  toolkit::crlf("BEGIN WAD2\n+ A @ = A.lmp\nEND WAD2\n"));
    }
}
#endif

} // namespace
