// Faults around a run: a disk that fills up, a standard output that is full,
// an archive that cannot be sought or that shrinks while it is read. Each run
// ends in failure, and whatever was complete before the fault is still there,
// byte for byte.
#include "support/mem.h"
#include "support/owned.h"
#include "tool/tool_fixtures.h"
#include "wad2/wad2.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#ifndef _WIN32
#    include <sys/wait.h>
#endif
#include <unistd.h>

using namespace toolkit;

namespace {

const std::string ALL_FAIL = "Could not unpack all entries from a.wad";

// The first bytes of `whole`, at least `at_least` of them, and not all.
void expect_cut_short(const std::string &file, const std::string &whole, size_t at_least)
{
    EXPECT_GE(file.size(), at_least);
    EXPECT_LT(file.size(), whole.size());
    EXPECT_EQ(file, whole.substr(0, file.size()));
}

} // namespace

// The disk fills up in the middle of the run: the entries before stay whole,
// the one in hand keeps what reached the disk, and the index keeps its lines.
TEST(Faults, FullDiskKeepsWhatWasComplete)
{
    if (!testkit::CAN_LIMIT_FILE_SIZE)
        GTEST_SKIP() << "no file size limit on this platform";
    const std::string palette = toolkit::palette_bytes(5);
    const std::string small = toolkit::pixel_bytes(100, 30);
    const std::string big = toolkit::pixel_bytes(300, 300, 7);
    const std::string conback = toolkit::pixel_bytes(320, 200, 9);
    struct Case {
        const char                        *what;
        std::vector<Lump>                  lumps;
        Args                               args;
        long long                          limit;
        std::string                        progress;  // after the "Creating index file" line
        std::map<std::string, std::string> whole;     // files written before the fault
        std::string                        cut;       // the file the limit cuts short
        std::string                        cut_whole; // its bytes with room enough
        size_t                             cut_kept;  // what must have reached it at least
        std::string                        index;     // the index file's text afterwards
    } cases[] = {
        {"raw copy, second piece",
         {{"SMALL", '@', small}, {"BIG", '@', big}},
         {"a.wad"},
         50000,
         saving(3000, "a.dir", "SMALL.lmp") + saving(90000, "a.dir", "BIG.lmp"),
         {{"a.dir/SMALL.lmp", small}},
         "a.dir/BIG.lmp",
         big,
         32768, // the first piece went out whole
         "BEGIN WAD2\n+ SMALL @ = SMALL.lmp\n+ BIG @ = BIG.lmp\n"},
        {"BMP rows",
         {{"PALETTE", '@', palette}, {"TEXT", 'Q', small}, {"CONBACK", 'E', conback}},
         {"-c", "a.wad"},
         30000,
         saving(768, "a.dir", "PALETTE.lmp") + saving(3000, "a.dir", "TEXT.xxx") +
             saving(64000, "a.dir", "CONBACK.bmp"),
         {{"a.dir/PALETTE.lmp", palette}, {"a.dir/TEXT.xxx", small}},
         "a.dir/CONBACK.bmp",
         toolkit::bmp_bytes(320, 200, conback, palette),
         1078, // headers and colour table
         "BEGIN WAD2\n+ PALETTE @ = PALETTE.lmp\n+ TEXT Q = TEXT.xxx\n+ CONBACK E #= CONBACK.bmp\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        testkit::write_file(tmp / "a.wad", testkit::build_wad(c.lumps));
        testkit::RunOptions options;
        options.file_size_limit = c.limit;
        const toolkit::ToolRun run = toolkit::run_tool(tmp, c.args, options);
        toolkit::expect_run(run, 5, creating("a.dir") + c.progress + framed(ALL_FAIL));

        Files expected{"a.wad", "a.dir/Index.txt", c.cut};
        for (const auto &file : c.whole) {
            EXPECT_EQ(testkit::read_file(tmp / file.first), file.second) << file.first;
            expected.push_back(file.first);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(run.files, expected);
        EXPECT_EQ(testkit::read_file(tmp / "a.dir/Index.txt"), crlf(c.index));
        expect_cut_short(testkit::read_file(tmp / c.cut), c.cut_whole, c.cut_kept);
    }
}

// The index file cannot grow: its earlier blocks stay, every entry file is
// whole, and the run does not pass for a success.
TEST(Faults, FullDiskAtTheIndexKeepsEarlierBlocks)
{
    if (!testkit::CAN_LIMIT_FILE_SIZE)
        GTEST_SKIP() << "no file size limit on this platform";
    TempDir           tmp;
    const std::string wad = testkit::build_wad({{"A", '@', "alpha"}, {"B", '@', "beta"}});
    testkit::write_file(tmp / "a.wad", wad);
    ASSERT_EQ(toolkit::run_tool(tmp, {"a.wad"}).outcome.status, 0);
    const std::string block = crlf("BEGIN WAD2\n+ A @ = A.lmp\n+ B @ = B.lmp\nEND WAD2\n");
    const std::string earlier = std::string(4000 - block.size(), 'i');
    testkit::write_file(tmp / "a.dir/Index.txt", earlier + block);

    testkit::RunOptions options;
    options.file_size_limit = 4000 + 20;
    const toolkit::ToolRun run = toolkit::run_tool(tmp, {"a.wad"}, options);
    toolkit::expect_run(run, 5,
                        creating("a.dir") + saving(5, "a.dir", "A.lmp") +
                            saving(4, "a.dir", "B.lmp") + "Saved 9 bytes in 2 files.\n" +
                            framed(ALL_FAIL));
    EXPECT_EQ(run.files, (Files{"a.dir/A.lmp", "a.dir/B.lmp", "a.dir/Index.txt", "a.wad"}));
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/A.lmp"), "alpha");
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/B.lmp"), "beta");
    expect_cut_short(testkit::read_file(tmp / "a.dir/Index.txt"), earlier + block + block,
                     earlier.size() + block.size());
}

// Standard output closed, or on a full device: the listing and the progress
// lines are lost, so the run fails, but the extraction itself is complete.
TEST(Faults, LostStandardOutputIsFailure)
{
    for (const char *where : {"closed", "/dev/full"}) {
        SCOPED_TRACE(where);
        testkit::RunOptions options;
        if (std::string(where) == "closed")
            options.close_stdout = true;
        else if (access(where, W_OK) == 0)
            options.stdout_path = where;
        else
            continue;
        TempDir tmp;
        testkit::write_file(tmp / "a.wad",
                            testkit::build_wad({{"A", '@', "alpha"}, {"B", 'B', "b"}}));
        for (const Args &args : {Args{"-v", "a.wad"}, Args{"a.wad"}, Args{"a.wad", "B", "a"}}) {
            SCOPED_TRACE(args.back());
            const toolkit::ToolRun run = toolkit::run_tool(tmp, args, options);
            EXPECT_EQ(run.outcome.signal, 0);
            EXPECT_EQ(run.outcome.status, 5);
            EXPECT_EQ(run.outcome.err, "");
        }
        EXPECT_EQ(testkit::list_files(tmp.path()),
                  (Files{"a.dir/A.lmp", "a.dir/B.pic", "a.dir/Index.txt", "a.wad"}));
        EXPECT_EQ(testkit::read_file(tmp / "a.dir/A.lmp"), "alpha");
        EXPECT_EQ(testkit::read_file(tmp / "a.dir/B.pic"), "b");
        EXPECT_EQ(
            testkit::read_file(tmp / "a.dir/Index.txt"),
            crlf("BEGIN WAD2\n+ A @ = A.lmp\n+ B B = B.pic\nEND WAD2\n"
                 "BEGIN WAD2\n+ B B = B.pic\nEND WAD2\nBEGIN WAD2\n+ A @ = A.lmp\nEND WAD2\n"));
    }
}

// An archive that arrives through a pipe cannot be sought: refused cleanly,
// without waiting for more. (A named pipe and fork: POSIX only.)
#ifndef _WIN32
TEST(Faults, ArchiveThroughAPipe)
{
    TempDir   tmp;
    const int writer =
        testkit::fifo_with_writer(tmp / "a.wad", testkit::build_wad({{"A", '@', "alpha"}}));
    ASSERT_GE(writer, 0);
    const toolkit::ToolRun run = toolkit::run_tool(tmp, {"a.wad"});
    int                    status = 0;
    waitpid(writer, &status, 0);
    toolkit::expect_run(run, 5, framed("Cannot read main directory from a.wad"));
    EXPECT_EQ(run.files, Files{"a.wad"}); // the pipe itself, and nothing made
}
#endif

// The archive is cut short after its directory was read, as when another
// program rewrites it: the entries that were still there come out whole.
TEST(Faults, ArchiveShrinksAfterTheDirectoryWasRead)
{
    TempDir           tmp;
    const std::string first = toolkit::pixel_bytes(100, 1);
    const std::string second = toolkit::pixel_bytes(200, 200, 3);
    const std::string third = "gamma";
    const std::string wad =
        testkit::build_wad({{"A", '@', first}, {"B", '@', second}, {"C", '@', third}});
    testkit::write_file(tmp / "a.wad", wad);

    StreamPtr archive(std::fopen((tmp / "a.wad").c_str(), "rb"));
    ASSERT_TRUE(archive);
    uint16_t          count = 0;
    MemPtr<Wad2Entry> directory(wad2_read_directory(archive.get(), 0, &count));
    ASSERT_TRUE(directory);
    ASSERT_EQ(count, 3);
    // Cut inside the second entry, far from the directory that the stream
    // may still hold in its buffer.
    ASSERT_EQ(truncate((tmp / "a.wad").c_str(), 12 + 100 + 1000), 0);

    const std::string out = tmp / "out";
    EXPECT_EQ(wad2_unpack(nullptr, archive.get(), 0, directory.get(), count, count, out.c_str(), 0),
              0);
    EXPECT_EQ(testkit::list_files(out), (Files{"A.lmp", "B.lmp", "Index.txt"}));
    EXPECT_EQ(testkit::read_file(out + "/A.lmp"), first);
    EXPECT_EQ(testkit::read_file(out + "/B.lmp"), "");
    EXPECT_EQ(testkit::read_file(out + "/Index.txt"),
              crlf("BEGIN WAD2\n+ A @ = A.lmp\n+ B @ = B.lmp\n"));
}
