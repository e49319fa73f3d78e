// Extraction through the built tool: the files and index blocks a run leaves,
// the output folder it picks, hostile entry names and a disk that fills up.
#include "tool/tool_fixtures.h"

#include <algorithm>
#include <sys/stat.h>

using namespace toolkit;

namespace {

// One entry of each kind the tool tells apart.
struct Sample {
    std::string palette = toolkit::palette_bytes(0x3C);
    std::string pic = toolkit::pixel_bytes(5, 3, 1); // 5 wide: rows need filler
    std::string font = toolkit::pixel_bytes(128, 128, 2);
    std::string back = toolkit::pixel_bytes(320, 200, 3);
    std::string data = std::string("\0\1\2\r\n\x1a\xff", 7);

    std::string archive() const
    {
        return testkit::build_wad({{"PALETTE", '@', palette},
                                   {"PIC", 'B', toolkit::sized_lump(5, 3, pic)},
                                   {"conchars", 'E', font},
                                   {"ConBack", 'E', back},
                                   {"DATA", 'q', data}});
    }
};

} // namespace

// Every entry of each kind, as raw copies and with the pictures converted.
// The progress lines give the stored sizes, the total the sizes written (as
// BMPs 1102, 17462 and 65078 bytes).
TEST(Extract, AllEntriesRawAndConverted)
{
    const Sample s;
    struct Made {
        std::string name;
        char        type;
        long        stored;
        std::string file; // in the output folder
        std::string bytes;
        bool        converted;
    };
    struct Case {
        const char       *what;
        Args              args;
        std::string       folder;
        std::vector<Made> made; // in directory order
        std::string       summary;
    };
    const Case cases[] = {
        {"raw",
         {"gfx.wad"},
         "gfx.dir",
         {{"PALETTE", '@', 768, "PALETTE.lmp", s.palette, false},
          {"PIC", 'B', 23, "PIC.pic", toolkit::sized_lump(5, 3, s.pic), false},
          {"conchars", 'E', 16384, "conchars.bit", s.font, false},
          {"ConBack", 'E', 64000, "ConBack.bit", s.back, false},
          {"DATA", 'q', 7, "DATA.xxx", s.data, false}},
         "Saved 81182 bytes in 5 files.\n"},
        {"converted, into the folder -d names",
         {"-c", "-d", "out", "gfx.wad"},
         "out",
         {{"PALETTE", '@', 768, "PALETTE.lmp", s.palette, false},
          {"PIC", 'B', 23, "PIC.bmp", bmp_bytes(5, 3, s.pic, s.palette), true},
          {"conchars", 'E', 16384, "conchars.bmp", bmp_bytes(128, 128, s.font, s.palette), true},
          {"ConBack", 'E', 64000, "ConBack.bmp", bmp_bytes(320, 200, s.back, s.palette), true},
          {"DATA", 'q', 7, "DATA.xxx", s.data, false}},
         "Saved 84417 bytes in 5 files.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        testkit::write_file(tmp / "gfx.wad", s.archive());
        const toolkit::ToolRun run = run_tool(tmp, c.args);

        std::string out = creating(c.folder);
        std::string index = "BEGIN WAD2\n";
        Files       files = {"gfx.wad", c.folder + "/Index.txt"};
        for (const Made &m : c.made) {
            out += saving(m.stored, c.folder, m.file);
            index += "+ " + m.name + " " + m.type + (m.converted ? " #= " : " = ") + m.file + "\n";
            files.push_back(c.folder + "/" + m.file);
        }
        std::sort(files.begin(), files.end());
        toolkit::expect_run(run, 0, out + c.summary);
        EXPECT_EQ(run.files, files);
        for (const Made &m : c.made)
            EXPECT_EQ(testkit::read_file(tmp / (c.folder + "/" + m.file)), m.bytes) << m.file;
        EXPECT_EQ(testkit::read_file(tmp / (c.folder + "/Index.txt")), crlf(index + "END WAD2\n"));
    }
}

TEST(Extract, NamedEntriesEachWithItsOwnBlock)
{
    TempDir      tmp;
    const Sample s;
    testkit::write_file(tmp / "gfx.wad", s.archive());
    // Looked up ignoring case, taken in command-line order, a name given
    // twice extracted twice, and no summary line.
    const toolkit::ToolRun run = run_tool(tmp, {"-c", "gfx.wad", "data", "pic", "DATA"});
    toolkit::expect_run(run, 0,
                        creating("gfx.dir") + saving(7, "gfx.dir", "DATA.xxx") +
                            creating("gfx.dir") + saving(23, "gfx.dir", "PIC.bmp") +
                            creating("gfx.dir") + saving(7, "gfx.dir", "DATA.xxx"));
    EXPECT_EQ(run.files,
              (Files{"gfx.dir/DATA.xxx", "gfx.dir/Index.txt", "gfx.dir/PIC.bmp", "gfx.wad"}));
    EXPECT_EQ(testkit::read_file(tmp / "gfx.dir/PIC.bmp"), bmp_bytes(5, 3, s.pic, s.palette));
    EXPECT_EQ(testkit::read_file(tmp / "gfx.dir/Index.txt"),
              crlf("BEGIN WAD2\n+ DATA q = DATA.xxx\nEND WAD2\n"
                   "BEGIN WAD2\n+ PIC B #= PIC.bmp\nEND WAD2\n"
                   "BEGIN WAD2\n+ DATA q = DATA.xxx\nEND WAD2\n"));
}

TEST(Extract, RepeatedRunsAppendToTheIndex)
{
    TempDir tmp;
    testkit::write_file(tmp / "a.wad", testkit::build_wad({{"A", '@', "1"}, {"B", '@', "22"}}));
    const std::string block = "BEGIN WAD2\n+ A @ = A.lmp\n+ B @ = B.lmp\nEND WAD2\n";
    for (int run = 0; run < 2; ++run)
        toolkit::expect_run(run_tool(tmp, {"a.wad"}), 0,
                            creating("a.dir") + saving(1, "a.dir", "A.lmp") +
                                saving(2, "a.dir", "B.lmp") + "Saved 3 bytes in 2 files.\n");
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/Index.txt"), crlf(block + block));
}

// Without -d the folder is the archive name with its extension replaced by
// "dir", beside the archive.
TEST(Extract, DefaultOutputFolder)
{
    struct Case {
        const char *archive;
        const char *folder;
    } cases[] = {
        {"gfx.wad", "gfx.dir"},         {"GFX.WAD", "GFX.dir"}, {"pak", "pak.dir"},
        {"data.wadx", "data.wadx.dir"}, {"./pak", "./pak.dir"}, {"sub/e1.wad", "sub/e1.dir"},
        {"sub.d/e1", "sub.d/e1.dir"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir tmp;
        testkit::make_dir(tmp / "sub");
        testkit::make_dir(tmp / "sub.d");
        testkit::write_file(tmp / c.archive, testkit::build_wad({{"A", '@', "1"}}));
        const toolkit::ToolRun run = run_tool(tmp, {c.archive});
        toolkit::expect_run(run, 0,
                            creating(c.folder) + saving(1, c.folder, "A.lmp") +
                                "Saved 1 bytes in 1 files.\n");
        EXPECT_EQ(testkit::read_file(tmp / c.folder + "/A.lmp"), "1");
        EXPECT_EQ(testkit::read_file(tmp / c.folder + "/Index.txt"),
                  crlf("BEGIN WAD2\n+ A @ = A.lmp\nEND WAD2\n"));
    }
}

// A name from the archive must not lead a file out of the output folder.
TEST(Extract, ParentComponentInANameEndsTheRun)
{
    const char *names[] = {"../x", "a/../b", "..\\x", "a\\..\\..\\b", "../../x"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        TempDir tmp;
        testkit::make_dir(tmp / "in");
        testkit::write_file(tmp / "in/a.wad",
                            testkit::build_wad({{"GOOD", '@', "ok"}, {name, '@', "evil"}}));
        const toolkit::ToolRun run = run_tool(tmp, {"-d", "in/out", "in/a.wad"});
        toolkit::expect_run(run, 5,
                            creating("in/out") + saving(2, "in/out", "GOOD.lmp") +
                                framed("Could not unpack all entries from in/a.wad"));
        // Nothing anywhere in the whole temporary tree but these.
        EXPECT_EQ(run.files, (Files{"in/a.wad", "in/out/GOOD.lmp", "in/out/Index.txt"}));
        EXPECT_EQ(testkit::read_file(tmp / "in/out/Index.txt"),
                  crlf("BEGIN WAD2\n+ GOOD @ = GOOD.lmp\n"));

        const toolkit::ToolRun named = run_tool(tmp, {"-d", "in/out", "in/a.wad", name});
        toolkit::expect_run(named, 5,
                            creating("in/out") + framed(std::string("Could not unpack entry ") +
                                                        name + " from in/a.wad"));
        EXPECT_EQ(named.files, run.files);
    }
}

TEST(Extract, SeparatorsInNamesMakeSubfolders)
{
    TempDir tmp;
    testkit::write_file(
        tmp / "a.wad",
        testkit::build_wad(
            {{"a\\b", '@', "1"}, {"c/d\\e", 'B', "2"}, {"..", '@', "3"}, {"/root", '@', "4"}}));
#ifdef _WIN32 // a separator at the start is escaped, so it makes no network path
    const std::string root = "%2Froot.lmp", root_file = "a.dir/%2Froot.lmp";
#else
    const std::string root = "/root.lmp", root_file = "a.dir/root.lmp";
#endif
    const toolkit::ToolRun run = run_tool(tmp, {"a.wad"});
    toolkit::expect_run(run, 0,
                        creating("a.dir") + saving(1, "a.dir", "a\\b.lmp") +
                            saving(1, "a.dir", "c/d\\e.pic") + saving(1, "a.dir", "...lmp") +
                            saving(1, "a.dir", root) + "Saved 4 bytes in 4 files.\n");
    Files expected = {"a.dir/...lmp",    "a.dir/Index.txt", "a.dir/a/b.lmp",
                      "a.dir/c/d/e.pic", root_file,         "a.wad"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(run.files, expected);
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/a/b.lmp"), "1");
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/c/d/e.pic"), "2");
    EXPECT_EQ(testkit::read_file(tmp / root_file), "4");
    const std::string index = "BEGIN WAD2\n"
                              "+ a\\b @ = a\\b.lmp\n"
                              "+ c/d\\e B = c/d\\e.pic\n"
                              "+ .. @ = ...lmp\n";
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/Index.txt"),
              crlf(index + "+ /root @ = " + root + "\nEND WAD2\n"));
}

// Files may not grow past a limit, as on a full disk: the run ends with the
// fatal message and status 5, whether a write or only the close finds out.
TEST(Extract, FullDiskEndsInFailure)
{
    if (!testkit::CAN_LIMIT_FILE_SIZE)
        GTEST_SKIP() << "no file size limit on this platform";
    const std::string palette = toolkit::palette_bytes();
    struct Case {
        const char       *what;
        std::vector<Lump> lumps;
        bool              convert;
        long long         limit;
        size_t            index_prefill;
        std::string       progress; // after the "Creating index file" line
    } cases[] = {
        {"raw copy",
         {{"BIG", '@', std::string(70000, 'b')}},
         false,
         50000,
         0,
         saving(70000, "a.dir", "BIG.lmp")},
        {"small raw copy",
         {{"SMALL", '@', std::string(500, 's')}},
         false,
         400,
         0,
         saving(500, "a.dir", "SMALL.lmp")},
        {"BMP",
         {{"PALETTE", '@', palette}, {"CONBACK", 'E', std::string(64000, 'c')}},
         true,
         20000,
         0,
         saving(768, "a.dir", "PALETTE.lmp") + saving(64000, "a.dir", "CONBACK.bmp")},
        // The 1086-byte BMP fits its stream buffer whole: only the close writes.
        {"BMP that only the close finds out",
         {{"PALETTE", '@', palette}, {"PIC", 'B', toolkit::sized_lump(2, 2, "wxyz")}},
         true,
         1000,
         0,
         saving(768, "a.dir", "PALETTE.lmp") + saving(12, "a.dir", "PIC.bmp")},
        {"index file",
         {{"A", '@', "a"}},
         false,
         3000,
         2995,
         saving(1, "a.dir", "A.lmp") + "Saved 1 bytes in 1 files.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        testkit::write_file(tmp / "a.wad", testkit::build_wad(c.lumps));
        if (c.index_prefill > 0) {
            testkit::make_dir(tmp / "a.dir");
            testkit::write_file(tmp / "a.dir/Index.txt", std::string(c.index_prefill, 'i'));
        }
        testkit::RunOptions options;
        options.file_size_limit = c.limit;
        const toolkit::ToolRun run = run_tool(tmp,
                                              c.convert ? std::vector<std::string>{"-c", "a.wad"}
                                                        : std::vector<std::string>{"a.wad"},
                                              options);
        toolkit::expect_run(run, 5,
                            creating("a.dir") + c.progress +
                                framed("Could not unpack all entries from a.wad"));
    }
}

// A report that never reached standard output is no success either.
TEST(Extract, ClosedStandardOutputIsFailure)
{
    TempDir tmp;
    testkit::write_file(tmp / "a.wad", testkit::build_wad({{"A", '@', "1"}}));
    testkit::RunOptions options;
    options.close_stdout = true;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-v", "a.wad"}, std::vector<std::string>{"a.wad"}}) {
        SCOPED_TRACE(args.front());
        const toolkit::ToolRun run = run_tool(tmp, args, options);
        EXPECT_EQ(run.outcome.signal, 0);
        EXPECT_EQ(run.outcome.status, 5);
        EXPECT_EQ(run.outcome.err, "");
    }
    // The extraction itself went through.
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/A.lmp"), "1");
}

// Output piped into a reader that has gone (as into `head`): the run still
// extracts everything and completes its index, and then fails for the report
// that was lost, instead of being killed part-way.
TEST(Extract, ReaderOfStandardOutputGone)
{
    TempDir tmp;
    testkit::write_file(tmp / "a.wad",
                        testkit::build_wad({{"A", '@', "1"}, {"B", '@', std::string(70000, 'b')}}));
    testkit::RunOptions options;
    options.stdout_reader_gone = true;
    const toolkit::ToolRun run = run_tool(tmp, {"a.wad"}, options);
    EXPECT_EQ(run.outcome.signal, 0);
    EXPECT_EQ(run.outcome.status, 5);
    EXPECT_EQ(run.outcome.err, "");
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/B.lmp"), std::string(70000, 'b'));
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/Index.txt"),
              crlf("BEGIN WAD2\n+ A @ = A.lmp\n+ B @ = B.lmp\nEND WAD2\n"));
}
