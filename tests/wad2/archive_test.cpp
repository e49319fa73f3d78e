// Opening an archive for a front end, and choosing its entries by name.
#include "wad2_testing.h"

#include "support/platform.h"
#include "wad2/archive.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifndef _WIN32
#    include <sys/wait.h>
#endif

using namespace wad2test;
using testkit::build_wad;
using testkit::le32;
using testkit::TempDir;

// Found by GoogleTest through the enumeration's namespace, for readable
// failures.
static void PrintTo(OpenProblem problem, std::ostream *out)
{
    // The enumerator's numeric value is the index, so these names must stand in the order of
    // OpenProblem's values; a value added there needs its name here, or the lookup reads past the
    // array.
    static const char *const names[] = {"none", "cannot_open", "wrong_kind", "bad_directory"};
    *out << names[static_cast<int>(problem)];
}

namespace {

// Each constant is one kind, and they are ORed into the set of kinds a caller accepts. An opened
// archive reports the single kind found: a WAD2 file opened with BOTH gives WAD2.
constexpr unsigned WAD2 = WAD_MAGIC_WAD2;
constexpr unsigned WAD3 = WAD_MAGIC_WAD3;
constexpr unsigned BOTH = WAD2 | WAD3;

// Checks that a refused open leaves nothing usable in the record: no stream, no directory, and the
// three numbers back at zero.
void expect_empty(const WadArchive &archive)
{
    EXPECT_FALSE(archive.stream);
    EXPECT_FALSE(archive.directory);
    EXPECT_EQ(archive.count, 0);
    EXPECT_EQ(archive.magic, 0u);
    EXPECT_EQ(archive.length, 0u);
}

} // namespace

// Each row puts something, or nothing, at x.wad and opens it into a record that already holds
// another archive. The rows follow the order of the checks: the file and its first four bytes,
// then the kind, then the directory.
TEST(WadOpenArchive, SaysWhatWentWrongOrHandsOverTheArchive)
{
    const std::string wad2 = build_wad({{"ONE", '@', "12345"}, {"TWO", 'B', "xy"}});
    // Only the four magic bytes change, so the offsets in the header and the directory stay valid.
    const std::string wad3 = "WAD3" + wad2.substr(4);
    enum class Made { nothing, file, folder };
    struct Case {
        const char *what;
        Made        made;
        std::string bytes;
        unsigned    accepted;
        OpenProblem problem;
        // Rows that expect a failure leave this at 0 and it is not read for them, since
        // expect_empty makes its own check.
        unsigned    magic; // when opened
    };
    // Four bytes are the dividing line: "WAD" is too short to hold a magic and counts as
    // cannot_open, while "WAD2" alone passes the kind check and fails at the directory.
    const Case cases[] = {
        {"no such file", Made::nothing, "", BOTH, OpenProblem::cannot_open, 0},
        {"a folder", Made::folder, "", BOTH, OpenProblem::cannot_open, 0},
        {"empty file", Made::file, "", BOTH, OpenProblem::cannot_open, 0},
        {"three bytes", Made::file, "WAD", BOTH, OpenProblem::cannot_open, 0},
        {"another archive kind", Made::file, "PACK" + le32(12) + le32(0), BOTH,
         OpenProblem::wrong_kind, 0},
        {"magic in lower case", Made::file, "wad2" + wad2.substr(4), BOTH, OpenProblem::wrong_kind,
         0},
        {"WAD3 where only WAD2 is taken", Made::file, wad3, WAD2, OpenProblem::wrong_kind, 0},
        {"WAD2 where only WAD3 is taken", Made::file, wad2, WAD3, OpenProblem::wrong_kind, 0},
        {"WAD2 magic alone", Made::file, "WAD2", WAD2, OpenProblem::bad_directory, 0},
        {"WAD3 magic alone", Made::file, "WAD3", BOTH, OpenProblem::bad_directory, 0},
        {"no entries", Made::file, "WAD3" + le32(0) + le32(12), BOTH, OpenProblem::bad_directory,
         0},
        {"directory cut short", Made::file, wad2.substr(0, wad2.size() - 1), WAD2,
         OpenProblem::bad_directory, 0},
        {"WAD2", Made::file, wad2, WAD2, OpenProblem::none, WAD2},
        {"WAD2 among both", Made::file, wad2, BOTH, OpenProblem::none, WAD2},
        {"WAD3 among both", Made::file, wad3, BOTH, OpenProblem::none, WAD3},
        {"WAD3 alone", Made::file, wad3, WAD3, OpenProblem::none, WAD3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir           tmp;
        const std::string path = tmp / "x.wad";
        if (c.made == Made::file)
            testkit::write_file(path, c.bytes);
        else if (c.made == Made::folder)
            testkit::make_dir(path);
        // A record that held an archive before: a failure leaves it empty.
        WadArchive archive;
        testkit::write_file(tmp / "held.wad", wad2);
        // Asserted, because a record that never held an archive could pass expect_empty without
        // showing that a failed open clears it.
        ASSERT_EQ(wad_open_archive((tmp / "held.wad").c_str(), WAD2, &archive), OpenProblem::none);

        EXPECT_EQ(wad_open_archive(path.c_str(), c.accepted, &archive), c.problem);
        if (c.problem != OpenProblem::none) {
            expect_empty(archive);
            continue;
        }
        ASSERT_TRUE(archive.stream);
        ASSERT_TRUE(archive.directory);
        // In the WAD3 rows this also shows that the held archive was replaced, as its magic was
        // WAD2.
        EXPECT_EQ(archive.magic, c.magic);
        EXPECT_EQ(archive.length, c.bytes.size());
        ASSERT_EQ(archive.count, 2);
        const Wad2Entry &two = archive.directory.get()[1];
        EXPECT_EQ(field_of(two), field("TWO"));
        // The stream is the archive's, and reads from wherever it is sent.
        char data[2];
        // The entry's offset counts from the start of the file, so reading back "xy" ties the
        // directory entry to its data.
        ASSERT_EQ(platform_seek(archive.stream.get(), two.offset, SEEK_SET), 0);
        ASSERT_EQ(std::fread(data, 1, 2, archive.stream.get()), 2u);
        EXPECT_EQ(std::string(data, 2), "xy");
    }
}

// An archive that arrives through a named pipe cannot be sought: refused as a
// directory that cannot be read, without waiting for more. (A named pipe and
// fork: POSIX only.)
#ifndef _WIN32
TEST(WadOpenArchive, ArchiveThroughAPipeIsRefused)
{
    TempDir           tmp;
    const std::string path = tmp / "a.wad";
    const int         writer = testkit::fifo_with_writer(path, build_wad({{"A", '@', "alpha"}}));
    // Without a writer, opening the pipe for reading would block, so the test stops here. The
    // value is also the process id that waitpid needs below.
    ASSERT_GE(writer, 0);
    WadArchive archive;
    // The magic can be read in sequence, so the kind is accepted; the refusal comes when the
    // directory has to be reached.
    EXPECT_EQ(wad_open_archive(path.c_str(), BOTH, &archive), OpenProblem::bad_directory);
    expect_empty(archive);
    int status = 0;
    // Reaps the child. How it ended is not checked, because the reader may close the pipe before
    // everything is written.
    EXPECT_EQ(waitpid(writer, &status, 0), writer);
}
#endif

// The result is a list of directory indexes. Letter case is ignored and the entry type plays no
// part, so "Dup" selects both the 'B' entry DUP and the 'E' entry dup.
TEST(WadSelectEntries, EachMatchOnceInDirectoryOrderAndTheRestInTheirs)
{
    const Wad2Entry directory[] = {
        entry(0, 0, 0, '@', "PALETTE"),                    // 0
        entry(0, 0, 0, 'B', "PIC"),                        // 1
        entry(0, 0, 0, 'B', "DUP"),                        // 2
        entry(0, 0, 0, 'E', "dup"),                        // 3
        entry(0, 0, 0, '@', std::string("LONG\0TAIL", 9)), // 4: bytes after the zero
        entry(0, 0, 0, '@', "HIDDEN"),                     // 5: beyond the count given
    };
    // One less than the array holds, so that HIDDEN at index 5 lies just outside the search.
    const uint16_t count = 5;
    using Names = std::vector<std::string>;
    struct Case {
        const char           *what;
        Names                 names;
        std::vector<uint16_t> selected;
        Names                 unmatched;
    };
    // In the row with four names only "pic" matches, giving {1}; the others are reported as ZZZ,
    // AAA, LONGTAIL, neither sorted nor changed in case. A repeated name that matches, as in
    // {"PIC", "pic"}, is not reported as unmatched.
    const Case cases[] = {
        {"several, in directory order whatever the order given", {"pic", "Palette"}, {0, 1}, {}},
        {"a name matching two entries", {"Dup"}, {2, 3}, {}},
        {"a name given twice, selected once", {"PIC", "pic"}, {1}, {}},
        {"the field ends at its zero", {"long"}, {4}, {}},
        {"unmatched names in the order given",
         {"ZZZ", "pic", "AAA", "LONGTAIL"},
         {1},
         {"ZZZ", "AAA", "LONGTAIL"}},
        {"entries beyond the count are not searched", {"HIDDEN"}, {}, {"HIDDEN"}},
        {"no names", {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Names are added behind what the list already holds.
        Names unmatched = {"earlier"};
        EXPECT_EQ(wad_select_entries(directory, count, c.names, &unmatched), c.selected);
        Names expected = {"earlier"};
        expected.insert(expected.end(), c.unmatched.begin(), c.unmatched.end());
        EXPECT_EQ(unmatched, expected);
        // The list of unmatched names is optional: a null pointer must leave the selection the
        // same.
        EXPECT_EQ(wad_select_entries(directory, count, c.names, nullptr), c.selected)
            << "without a list for the unmatched";
    }
}
