// Real archives through the interface: each as a file and as an entry of a
// PAK built around it, read in place.
#include "archive_testing.h"

#include "wad2/wad2.h"

#include <algorithm>
#include <dirent.h>
#include <vector>

using testkit::TempDir;

namespace {

// Gives bare names, not paths; a folder that cannot be opened gives an empty list, which the test
// below turns into a skip.
std::vector<std::string> corpus_archives()
{
    std::vector<std::string> names;
    if (DIR *d = opendir(testkit::corpus_dir().c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            // The size test keeps the compare's start from wrapping below zero, and drops a file
            // called just ".wad".
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".wad") == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order, so sorting keeps the traces alike from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry's fields and bytes, one after the other.
std::string contents(const Archive &archive)
{
    std::string text;
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry   entry = archive_entry(archive, i);
        std::vector<uint8_t> bytes;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(archive_load_entry(archive.stream, archive, entry, UINT32_MAX, &bytes));
        text += entry.name + '\0' + entry.type + std::to_string(entry.size) + ':' +
                std::string(bytes.begin(), bytes.end());
    }
    return text;
}

} // namespace

TEST(ArchiveCorpus, AWadReadsTheSameAloneAndInsideAPak)
{
    const std::vector<std::string> names = corpus_archives();
    if (names.empty())
        GTEST_SKIP() << "no archives in " << testkit::corpus_dir();
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string path = testkit::corpus_dir() + "/" + name;
        Archive           alone;
        ASSERT_EQ(archive_open(path.c_str(), &alone), ArchiveProblem::none);
        EXPECT_EQ(alone.magic, WAD_MAGIC_WAD2);
        uint16_t          count = 0;
        // A second reading of the same directory, straight through the WAD2 reader at offset 0, to
        // hold the interface's count against.
        MemPtr<Wad2Entry> directory(wad2_read_directory(alone.stream, 0, &count));
        ASSERT_TRUE(directory);
        EXPECT_EQ(alone.count, count);

        // The PAK is built in a folder of the test's own, never in the tree.
        TempDir           dir;
        const std::string wad = testkit::read_file(path);
        testkit::write_file(dir / "pak0.pak",
                            testkit::build_pak({{"gfx/palette.lmp", std::string(768, '\0')},
                                                {"gfx/" + name, wad},
                                                {"end", "after"}}));
        Archive pak;
        ASSERT_EQ(archive_open((dir / "pak0.pak").c_str(), &pak), ArchiveProblem::none);
        Archive inner;
        ASSERT_EQ(archive_open_entry(pak, archive_find_entry(pak, "gfx/" + name), &inner),
                  ArchiveProblem::none);
        // The header takes 12 bytes and the palette, stored first, 768, so the WAD's first byte is
        // at 780.
        EXPECT_EQ(inner.base, 12u + 768u);
        // Offsets are left out of the text, so the two compare equal although the bytes lie
        // elsewhere in the PAK.
        EXPECT_EQ(contents(inner), contents(alone));
    }
}
