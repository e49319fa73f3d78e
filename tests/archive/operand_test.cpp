// Operands that name an entry inside a PAK.
#include "archive_testing.h"

#include "archive/operand.h"

#include <set>
#ifndef _WIN32
#    include <sys/stat.h>
#endif
#include <string>

using testkit::build_pak;
using testkit::build_wad;
using testkit::TempDir;

// The two questions about the file system are passed in as functions, so Windows paths and names
// with colons can be tried on any system without touching the disk.
TEST(OperandSplit, AtAColonOnlyWhenTheFileIsMissingAndThePartBeforeIsAPak)
{
    // Files of a pretend file system, and which of them are PAKs.
    const std::set<std::string> files = {
        "pak0.pak",         "a:b.wad",
        "C:\\games\\x.wad", "C:\\games\\pak0.pak",
        "gfx.wad",          "pak0.pak:gfx.wad.pak",
        "dir/a:b.pak",      "D:",
    };
    // Each of these is in the files above too. "pak0.pak:gfx.wad.pak" has "pak0.pak" before its
    // colon, a PAK as well, so that case shows the whole name being asked about first.
    const std::set<std::string> paks = {"pak0.pak", "C:\\games\\pak0.pak", "dir/a:b.pak",
                                        "D:", "pak0.pak:gfx.wad.pak"};
    const auto exists = [&](const std::string &path) { return files.count(path) != 0; };
    const auto is_pak = [&](const std::string &path) { return paks.count(path) != 0; };
    struct Case {
        const char *what;
        const char *operand;
        const char *archive;
        const char *entry; // null: not split
    };
    // The colon that counts is one with a PAK before it. In "C:\games\pak0.pak:gfx.wad" the first
    // leaves "C", which is none, and the second leaves the PAK. In "pak0.pak:maps/a:b" the later
    // colon stays in the entry's path.
    const Case cases[] = {
        {"a plain file", "gfx.wad", "gfx.wad", nullptr},
        {"an entry of a PAK", "pak0.pak:gfx.wad", "pak0.pak", "gfx.wad"},
        {"an entry in a folder", "pak0.pak:gfx/palette.lmp", "pak0.pak", "gfx/palette.lmp"},
        {"a file whose name holds a colon", "a:b.wad", "a:b.wad", nullptr},
        {"a file of the whole name wins", "pak0.pak:gfx.wad.pak", "pak0.pak:gfx.wad.pak", nullptr},
        {"a Windows path", "C:\\games\\x.wad", "C:\\games\\x.wad", nullptr},
        {"a Windows path that is missing", "C:\\games\\y.wad", "C:\\games\\y.wad", nullptr},
        {"an entry of a PAK on a drive", "C:\\games\\pak0.pak:gfx.wad", "C:\\games\\pak0.pak",
         "gfx.wad"},
        {"the part before is no PAK", "gfx.wad:x", "gfx.wad:x", nullptr},
        {"the part before is missing", "nothing.pak:x", "nothing.pak:x", nullptr},
        {"a PAK whose name holds a colon", "dir/a:b.pak:maps/e1m1.bsp", "dir/a:b.pak",
         "maps/e1m1.bsp"},
        {"an entry whose path holds a colon", "pak0.pak:maps/a:b", "pak0.pak", "maps/a:b"},
        {"an empty entry", "pak0.pak:", "pak0.pak", ""},
        {"a drive that is a PAK", "D::x", "D:", "x"},
        {"nothing before the colon", ":x", ":x", nullptr},
        {"nothing", "", "", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const OperandParts parts = archive_split_operand(c.operand, exists, is_pak);
        EXPECT_EQ(parts.archive, c.archive);
        // The flag tells "pak0.pak:", split with an empty entry, from an operand that was not
        // split, whose entry is empty too.
        EXPECT_EQ(parts.inner, c.entry != nullptr);
        EXPECT_EQ(parts.entry, c.entry ? c.entry : "");
    }
}

TEST(OperandSplit, OnDiskThePakIsToldByItsBytes)
{
    TempDir dir;
    testkit::write_file(dir / "pak0.pak", build_pak({{"gfx.wad", "x"}}));
    // A WAD under a PAK's extension, so an answer taken from the name would be wrong.
    testkit::write_file(dir / "named.pak", build_wad({{"A", '@', "x"}}));
    ASSERT_TRUE(testkit::make_dir(dir / "folder.pak"));

    EXPECT_TRUE(archive_file_is_pak(dir / "pak0.pak"));
    EXPECT_FALSE(archive_file_is_pak(dir / "named.pak"));
    EXPECT_FALSE(archive_file_is_pak(dir / "folder.pak"));
    EXPECT_FALSE(archive_file_is_pak(dir / "missing.pak"));

    // No file of this whole name exists yet, so the part before the colon is looked at and found
    // to be a PAK.
    OperandParts parts = archive_split_operand_on_disk(dir / "pak0.pak:gfx.wad");
    EXPECT_TRUE(parts.inner);
    EXPECT_EQ(parts.archive, dir / "pak0.pak");
    EXPECT_EQ(parts.entry, "gfx.wad");
    // The file before the colon exists but holds a WAD, so the operand comes back whole as the
    // archive.
    parts = archive_split_operand_on_disk(dir / "named.pak:A");
    EXPECT_FALSE(parts.inner);
    EXPECT_EQ(parts.archive, dir / "named.pak:A");
#ifndef _WIN32
    // Windows names hold no colon; elsewhere a file of the whole name wins.
    testkit::write_file(dir / "pak0.pak:gfx.wad", "a file");
    // The same operand as in the first split, now with a file of that name on disk. The file has
    // to be written after that split, or it would have gone unsplit there too.
    parts = archive_split_operand_on_disk(dir / "pak0.pak:gfx.wad");
    EXPECT_FALSE(parts.inner);
    // A named pipe is no PAK, and is not opened: that would wait for a writer.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    // The ASSERT above matters here: had the pipe not been made, the path would be missing, and a
    // missing path also gives false.
    EXPECT_FALSE(archive_file_is_pak(dir / "pipe"));
#endif
}
