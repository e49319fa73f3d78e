#include "support/path.h"

#include "support/mem.h"

#include "common/testkit.h"
#include "fatal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

using testkit::TempDir;

namespace {

// Every folder and file under root, relative to it; folders end in "/".
std::set<std::string> tree(const std::string &root)
{
    std::set<std::string> found;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string rel = std::filesystem::relative(entry.path(), root).generic_string();
        found.insert(entry.is_directory() ? rel + "/" : rel);
    }
    return found;
}

} // namespace

TEST(PathExtension, TextAfterTheLastDotWithinThreeCharacters)
{
    struct Case {
        const char *name;
        int         at; // offset of the extension in the name, -1 for none
    };
    const Case cases[] = {
        {"gfx.wad", 4},
        {"gfx", -1},
        {"a.b.cdef", -1}, // the last dot decides
        {"a.bcd", 2},
        {"name.", 5}, // the empty extension, not none
        {"pak0.wad2", -1},
        {"dir.d\\file", -1},
        {"..\\ab", -1},
        {"maps\\e1.wad", 8},
        {"dir/.cfg", 5},
        {"a.b/c.d", 6},
        {"", -1},
        // A slash ends a candidate as a backslash does.
        {"x.d/f", -1},
        {"./ab", -1},
        {"./pak", -1},
        {"../gfx.wad", 7},
        {"gfx.wad/", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *extension = path_extension(c.name);
        if (c.at < 0) {
            EXPECT_EQ(extension, nullptr);
        } else {
            EXPECT_EQ(extension, c.name + c.at); // a pointer into the name
        }
    }
    EXPECT_EQ(path_extension(nullptr), nullptr);
}

TEST(PathChangeExtension, ReplacesOrAppends)
{
    struct Case {
        const char *name;
        const char *old_extension;
        const char *new_extension;
        const char *expected; // null: no result
    };
    const Case cases[] = {
        {"gfx.wad", nullptr, "dir", "gfx.dir"},
        {"GFX.WAD", nullptr, "dir", "GFX.dir"},
        {"gfx", nullptr, "dir", "gfx.dir"},
        {"pak0.wad2", nullptr, "dir", "pak0.wad2.dir"},
        {"a.", nullptr, "dir", "a.dir"},
        {"..\\ab", nullptr, "dir", "..\\ab.dir"},
        {"maps\\e1.wad", nullptr, "dir", "maps\\e1.dir"},
        // Output lands beside the archive, never in a hidden ".dir" or in the
        // parent of a dotted folder.
        {"./ab", nullptr, "dir", "./ab.dir"},
        {"./pak", nullptr, "dir", "./pak.dir"},
        {"x.d/f", nullptr, "dir", "x.d/f.dir"},
        {"../gfx.wad", nullptr, "dir", "../gfx.dir"},
        {"gfx.wad", nullptr, "", "gfx."},
        {"maps\\e1.wad", "WAD", "bmp", "maps\\e1.bmp"},
        {"e1.Wad", "wAD", "bmp", "e1.bmp"},
        {"e1.lmp", "wad", "bmp", nullptr},
        {"e1", "wad", "bmp", nullptr},
        {"e1.wad", "wa", "bmp", nullptr},
        {"e1.wa", "wad", "bmp", nullptr},
        {"e1.", "", "bmp", "e1.bmp"},
        {"e1.wad", "", "bmp", nullptr},
        {"e1", "", "bmp", nullptr},
        {nullptr, nullptr, "dir", nullptr},
        {"gfx.wad", nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.name ? c.name : "(null)") << " "
                                        << (c.old_extension ? c.old_extension : "(null)"));
        const std::string before = c.name ? c.name : "";
        char             *result = path_change_extension(c.name, c.old_extension, c.new_extension);
        if (!c.expected) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result, c.expected);
            EXPECT_NE(result, c.name);
        }
        if (c.name) {
            EXPECT_EQ(c.name, before);
        }
        mem_free(result);
    }
}

TEST(PathBaseName, LastComponentAfterEitherSeparator)
{
    struct Case {
        const char *path;
        int         at;
    };
    const Case cases[] = {
        {"a\\b/c.lmp", 4}, {"c.lmp", 0}, {"a/", 2}, {"/", 1}, {"a/b\\", 4}, {"", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_base_name(c.path), c.path + c.at);
    }
    EXPECT_EQ(path_base_name(nullptr), nullptr);
}

TEST(PathConvert, TurnsSeparatorsInPlace)
{
    char dos[] = "a/b\\c/";
    EXPECT_EQ(path_to_dos(dos), dos);
    EXPECT_STREQ(dos, "a\\b\\c\\");
    char unix_path[] = "a/b\\c\\";
    EXPECT_EQ(path_to_unix(unix_path), unix_path);
    EXPECT_STREQ(unix_path, "a/b/c/");
}

TEST(PathMakeDirs, CreatesEveryFolderOnTheWay)
{
    struct Case {
        const char           *what;
        const char           *path; // below the temporary folder
        std::set<std::string> made;
    };
    const Case cases[] = {
        {"slashes", "out/sub/file.lmp", {"out/", "out/sub/"}},
        // Backslashes are separators too, and the folders made are nested,
        // not single names holding a backslash.
        {"backslashes", "out\\sub\\file.lmp", {"out/", "out/sub/"}},
        {"mixed", "a\\b/c\\f", {"a/", "a/b/", "a/b/c/"}},
        {"doubled separators", "a//b\\\\c/f", {"a/", "a/b/", "a/b/c/"}},
        {"ends in a separator", "a/b/", {"a/", "a/b/"}},
#ifndef _WIN32 // a colon is no part of a Windows folder name
        {"drive-like prefix", "c:\\x\\f", {"c:/", "c:/x/"}},
#endif
        {"dots", "a/./b/../c/f", {"a/", "a/b/", "a/c/"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir           dir;
        const std::string path = dir.path() + "/" + c.path;
        // The whole path starts with a separator: the empty prefix is skipped
        // and the existing folders above the temporary one pass silently.
        path_make_dirs(path.c_str());
        EXPECT_EQ(tree(dir.path()), c.made);
        path_make_dirs(path.c_str()); // a second time changes nothing
        EXPECT_EQ(tree(dir.path()), c.made);
        EXPECT_EQ(dir.path() + "/" + c.path, path); // the argument is untouched
    }
}

TEST(PathMakeDirs, FailuresAreSilentAndRelativePathsWork)
{
    TempDir dir;
    testkit::write_file(dir / "file", "x");
    const auto outcome = testkit::run_in_child([&] {
        if (chdir(dir.path().c_str()) != 0)
            return;
        path_make_dirs("plain.lmp"); // no separator: nothing to make
        path_make_dirs("rel\\sub/f");
        path_make_dirs("file/sub/f"); // a file stands where a folder should
        path_make_dirs("");
        std::_Exit(7);
    });
    EXPECT_EQ(outcome.status, 7);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"file", "rel/", "rel/sub/"}));
}

TEST(PathFatal, NullPathsAreBugs)
{
    expect_fatal(testkit::run_in_child([] { path_to_dos(nullptr); }),
                 "BUG: cannot convert a NULL pathname");
    expect_fatal(testkit::run_in_child([] { path_to_unix(nullptr); }),
                 "BUG: cannot convert a NULL pathname");
    expect_fatal(testkit::run_in_child([] { path_make_dirs(nullptr); }),
                 "BUG: cannot duplicate NULL pointer");
}
