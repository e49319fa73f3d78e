// Archives made to hurt, run through the built tool. Each row states the exit
// status, the exact standard output, and every file in the whole temporary
// tree afterwards with its bytes: nothing may appear outside the output
// folder, and the archive itself stays as it was.
#include "tool/tool_fixtures.h"

#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace toolkit;

namespace {

// Files with their bytes, by path.
using Tree = std::map<std::string, std::string>;

// Overwrites a 32-bit field of directory entry `entry` (field 0 is the
// offset, 4 the stored size), wherever the header says the directory is.
std::string patched(std::string wad, uint32_t entry, uint32_t field, uint32_t value)
{
    const uint8_t *header = reinterpret_cast<const uint8_t *>(wad.data());
    const uint32_t directory =
        static_cast<uint32_t>(header[8] | header[9] << 8 | header[10] << 16 | header[11] << 24);
    wad.replace(directory + 32 * entry + field, 4, le32(value));
    return wad;
}

// The directory right behind the header and the data after it, so the last
// lump ends the file: a reader that wants more than it holds finds the end
// there, not the directory's bytes.
std::string directory_first(const std::vector<Lump> &lumps)
{
    std::string directory, data;
    uint32_t    offset = 12 + 32 * static_cast<uint32_t>(lumps.size());
    for (const Lump &lump : lumps) {
        const uint32_t size = static_cast<uint32_t>(lump.data.size());
        directory += testkit::wad_entry(offset, size, size, lump.type, lump.name);
        data += lump.data;
        offset += size;
    }
    return "WAD2" + le32(static_cast<uint32_t>(lumps.size())) + le32(12) + directory + data;
}

struct Row {
    const char              *what;
    std::string              archive; // written as a.wad
    Args                     args;
    int                      status;
    std::string              out;       // standard output, exactly
    Tree                     files;     // every file besides a.wad afterwards, with its bytes
    Tree                     before{};  // files made before the run (list them in files too)
    std::vector<std::string> folders{}; // folders made before the run
};

void run_row(const Row &row)
{
    SCOPED_TRACE(row.what);
    TempDir tmp;
    for (const std::string &folder : row.folders)
        ASSERT_TRUE(testkit::make_dir(tmp / folder));
    for (const auto &file : row.before)
        testkit::write_file(tmp / file.first, file.second);
    testkit::write_file(tmp / "a.wad", row.archive);

    const toolkit::ToolRun run = toolkit::run_tool(tmp, row.args);
    toolkit::expect_run(run, row.status, row.out);

    Tree expected = row.files;
    expected["a.wad"] = row.archive;
    std::vector<std::string> names;
    for (const auto &file : expected)
        names.push_back(file.first);
    EXPECT_EQ(run.files, names);
    for (const auto &file : expected)
        EXPECT_EQ(testkit::read_file(tmp / file.first), file.second) << file.first;
}

const std::string ALL_FAIL = "Could not unpack all entries from a.wad";

} // namespace

// Truncated at every length, an archive is refused before anything is made.
TEST(Hostile, EveryTruncationIsRefusedCleanly)
{
    const std::string good = testkit::build_wad({{"A", '@', "abc"}, {"B", 'B', "xy"}});
    for (size_t length = 0; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        TempDir tmp;
        testkit::write_file(tmp / "a.wad", good.substr(0, length));
        const toolkit::ToolRun run = toolkit::run_tool(tmp, {"a.wad"});
        toolkit::expect_run(run, 5,
                            framed(length < 4 ? "File not found (a.wad)"
                                              : "Cannot read main directory from a.wad"));
        EXPECT_EQ(run.files, std::vector<std::string>{"a.wad"});
    }
}

TEST(Hostile, DirectoriesThatLie)
{
    const std::string one = testkit::build_wad({{"A", '@', "abc"}});
    struct Case {
        const char *what;
        std::string archive;
    } cases[] = {
        {"count of 2^32 - 1", "WAD2" + le32(0xFFFFFFFF) + one.substr(8)},
        {"directory offset 2^32 - 1", one.substr(0, 8) + le32(0xFFFFFFFF) + one.substr(12)},
        {"directory inside the header, cut short", "WAD2" + le32(2) + le32(4)},
        {"second entry one byte short", "WAD2" + le32(2) + one.substr(8) + std::string(31, 'x')},
    };
    for (const Case &c : cases)
        run_row(
            {c.what, c.archive, {"a.wad"}, 5, framed("Cannot read main directory from a.wad"), {}});
}

TEST(Hostile, EntriesThatReachPastTheEnd)
{
    const std::string big(32768 + 10, 'g');

    const Row rows[] = {
        // A copy reads a whole piece before it writes it: a short piece
        // leaves nothing of itself, the pieces before it stay.
        {"data past the end",
         patched(testkit::build_wad({{"A", '@', "aaaaa"}, {"B", '@', "bb"}}), 1, 4, 1000),
         {"a.wad"},
         5,
         creating("a.dir") + saving(5, "a.dir", "A.lmp") + saving(1000, "a.dir", "B.lmp") +
             framed(ALL_FAIL),
         {{"a.dir/A.lmp", "aaaaa"},
          {"a.dir/B.lmp", ""},
          {"a.dir/Index.txt", crlf("BEGIN WAD2\n+ A @ = A.lmp\n+ B @ = B.lmp\n")}}},
        {"data past the end after the first piece",
         patched(testkit::build_wad({{"BIG", '@', big}}), 0, 4, 40000),
         {"a.wad"},
         5,
         creating("a.dir") + saving(40000, "a.dir", "BIG.lmp") + framed(ALL_FAIL),
         {{"a.dir/BIG.lmp", big.substr(0, 32768)},
          {"a.dir/Index.txt", crlf("BEGIN WAD2\n+ BIG @ = BIG.lmp\n")}}},
        {"offset plus size wraps 2^32",
         patched(testkit::build_wad({{"A", '@', std::string(32, 'w')}}), 0, 0, 0xFFFFFFF0),
         {"a.wad"},
         5,
         creating("a.dir") + saving(32, "a.dir", "A.lmp") + framed(ALL_FAIL),
         {{"a.dir/A.lmp", ""}, {"a.dir/Index.txt", crlf("BEGIN WAD2\n+ A @ = A.lmp\n")}}},
        {"size 2^32 - 1, shown signed",
         patched(testkit::build_wad({{"A", '@', "abc"}}), 0, 4, 0xFFFFFFFF),
         {"a.wad"},
         5,
         creating("a.dir") + saving(-1, "a.dir", "A.lmp") + framed(ALL_FAIL),
         {{"a.dir/A.lmp", ""}, {"a.dir/Index.txt", crlf("BEGIN WAD2\n+ A @ = A.lmp\n")}}},
        {"a named entry past the end",
         patched(testkit::build_wad({{"A", '@', "aaaaa"}, {"B", '@', "bb"}}), 1, 0, 0x7FFFFFFF),
         {"a.wad", "A", "b"},
         5,
         creating("a.dir") + saving(5, "a.dir", "A.lmp") + creating("a.dir") +
             saving(2, "a.dir", "B.lmp") + framed("Could not unpack entry b from a.wad"),
         {{"a.dir/A.lmp", "aaaaa"},
          {"a.dir/B.lmp", ""},
          {"a.dir/Index.txt",
           crlf("BEGIN WAD2\n+ A @ = A.lmp\nEND WAD2\nBEGIN WAD2\n+ B @ = B.lmp\n")}}},
    };
    for (const Row &row : rows)
        run_row(row);
}

TEST(Hostile, NamesThatTryToLeave)
{
    std::vector<Row> rows;
    // A ".." component between separators of either kind ends the run before
    // the entry gets a line or a file; what came before is complete.
    for (const char *name :
         {"../evil", "..\\evil", "a/../../e", "..\\", "x/../../..", "\\..\\.."}) {
        rows.push_back(
            {name,
             testkit::build_wad({{"A", '@', "a"}, {name, '@', "evil"}}),
             {"a.wad"},
             5,
             creating("a.dir") + saving(1, "a.dir", "A.lmp") + framed(ALL_FAIL),
             {{"a.dir/A.lmp", "a"}, {"a.dir/Index.txt", crlf("BEGIN WAD2\n+ A @ = A.lmp\n")}}});
    }
    // Names that only look like climbing, and leading or mixed separators,
    // stay inside the output folder. On Windows a separator at the start is
    // escaped, as behind a bare root it would make a network path; elsewhere
    // it only doubles the one after the folder.
#ifdef _WIN32
    const std::string abs = "%2Fabs.lmp", bs = "%5Cbs.lmp", cs = "%2F/cs.lmp";
    const std::string abs_file = "a.dir/%2Fabs.lmp", bs_file = "a.dir/%5Cbs.lmp",
                      cs_file = "a.dir/%2F/cs.lmp";
#else
    const std::string abs = "/abs.lmp", bs = "\\bs.lmp", cs = "//cs.lmp";
    const std::string abs_file = "a.dir/abs.lmp", bs_file = "a.dir/bs.lmp",
                      cs_file = "a.dir/cs.lmp";
#endif
    rows.push_back({"dots that are no parent, leading and mixed separators",
                    testkit::build_wad({{"..", '@', "1"},
                                        {"...", '@', "2"},
                                        {"x/..", '@', "3"},
                                        {"/abs", '@', "4"},
                                        {"\\bs", '@', "5"},
                                        {"//cs", '@', "6"},
                                        {"s1\\s2/f", '@', "7"}}),
                    {"a.wad"},
                    0,
                    creating("a.dir") + saving(1, "a.dir", "...lmp") +
                        saving(1, "a.dir", "....lmp") + saving(1, "a.dir", "x/...lmp") +
                        saving(1, "a.dir", abs) + saving(1, "a.dir", bs) + saving(1, "a.dir", cs) +
                        saving(1, "a.dir", "s1\\s2/f.lmp") + "Saved 7 bytes in 7 files.\n",
                    {{"a.dir/...lmp", "1"},
                     {"a.dir/....lmp", "2"},
                     {"a.dir/x/...lmp", "3"},
                     {abs_file, "4"},
                     {bs_file, "5"},
                     {cs_file, "6"},
                     {"a.dir/s1/s2/f.lmp", "7"},
                     {"a.dir/Index.txt",
                      crlf("BEGIN WAD2\n+ .. @ = ...lmp\n+ ... @ = ....lmp\n+ x/.. @ = x/...lmp\n" +
                           ("+ /abs @ = " + abs + "\n+ \\bs @ = " + bs + "\n+ //cs @ = " + cs) +
                           "\n+ s1\\s2/f @ = s1\\s2/f.lmp\nEND WAD2\n")}}});
    for (const Row &row : rows)
        run_row(row);
}

TEST(Hostile, OddNames)
{
    const std::string nul(1, '\0');
#ifdef _WIN32 // a Windows file name holds each "%" escaped, as "%25"
    const std::string percents = "%25s%25n%25x%25%25.lmp";
#else
    const std::string percents = "%s%n%x%%.lmp";
#endif

    const Row rows[] = {
        {"empty name",
         testkit::build_wad({{"", '@', "e"}}),
         {"a.wad"},
         0,
         creating("a.dir") + saving(1, "a.dir", ".lmp") + "Saved 1 bytes in 1 files.\n",
         {{"a.dir/.lmp", "e"}, {"a.dir/Index.txt", crlf("BEGIN WAD2\n+  @ = .lmp\nEND WAD2\n")}}},
        // The next entry's offset follows the name field in memory: a name read
        // past its 16 bytes would show it.
        {"16-byte names without a zero",
         testkit::build_wad({{"ABCDEFGHIJKLMNOP", 'B', "xy"}, {"QRSTUVWXYZ012345", '@', "z"}}),
         {"a.wad"},
         0,
         creating("a.dir") + saving(2, "a.dir", "ABCDEFGHIJKLMNOP.pic") +
             saving(1, "a.dir", "QRSTUVWXYZ012345.lmp") + "Saved 3 bytes in 2 files.\n",
         {{"a.dir/ABCDEFGHIJKLMNOP.pic", "xy"},
          {"a.dir/QRSTUVWXYZ012345.lmp", "z"},
          {"a.dir/Index.txt", crlf("BEGIN WAD2\n+ ABCDEFGHIJKLMNOP B = ABCDEFGHIJKLMNOP.pic\n"
                                   "+ QRSTUVWXYZ012345 @ = QRSTUVWXYZ012345.lmp\nEND WAD2\n")}}},
        {"16-byte names listed",
         testkit::build_wad({{"ABCDEFGHIJKLMNOP", 'B', "xy"}, {"QRSTUVWXYZ012345", '@', "z"}}),
         {"-v", "a.wad"},
         0,
         "num    offset     size    size   type cmpr  entry name\n"
         "       (hex)      (dec)   (dec)\n"
         "  0  0x0000000c       2       2   B    0    ABCDEFGHIJKLMNOP\n"
         "  1  0x0000000e       1       1   @    0    QRSTUVWXYZ012345\n"
         "\nTotal size for   2 entries:        3 bytes.\n"
         "Size of the WAD2 directory:       64 bytes.\n"
         "Total (header + data + dir):      79 bytes.\n",
         {}},
        // The last copy wins the file; the index and the total count both.
        {"duplicate names",
         testkit::build_wad({{"DUP", '@', "first"}, {"DUP", '@', "second!"}}),
         {"a.wad"},
         0,
         creating("a.dir") + saving(5, "a.dir", "DUP.lmp") + saving(7, "a.dir", "DUP.lmp") +
             "Saved 12 bytes in 2 files.\n",
         {{"a.dir/DUP.lmp", "second!"},
          {"a.dir/Index.txt",
           crlf("BEGIN WAD2\n+ DUP @ = DUP.lmp\n+ DUP @ = DUP.lmp\nEND WAD2\n")}}},
        // Names are data, never a format.
        {"conversions in a name",
         testkit::build_wad({{"%s%n%x%%", '@', "f"}}),
         {"a.wad"},
         0,
         creating("a.dir") + saving(1, "a.dir", percents) + "Saved 1 bytes in 1 files.\n",
         {{"a.dir/" + percents, "f"},
          {"a.dir/Index.txt", crlf("BEGIN WAD2\n+ %s%n%x%% @ = " + percents + "\nEND WAD2\n")}}},
        // A type byte of 0 is written as the byte it is: the line keeps its
        // file part and its end.
        {"type byte 0",
         testkit::build_wad({{"Z", '\0', "zz"}, {"Y", '@', "y"}}),
         {"a.wad"},
         0,
         creating("a.dir") + saving(2, "a.dir", "Z.xxx") + saving(1, "a.dir", "Y.lmp") +
             "Saved 3 bytes in 2 files.\n",
         {{"a.dir/Z.xxx", "zz"},
          {"a.dir/Y.lmp", "y"},
          {"a.dir/Index.txt",
           crlf("BEGIN WAD2\n+ Z " + nul + " = Z.xxx\n+ Y @ = Y.lmp\nEND WAD2\n")}}},
    };
    for (const Row &row : rows)
        run_row(row);
}

TEST(Hostile, PicturesThatLie)
{
    const std::string palette = toolkit::palette_bytes();
    struct Lie {
        const char *what;
        char        type;
        const char *name;
        std::string lump; // the last bytes of the file
    } lies[] = {
        {"width 0", 'B', "PIC", le32(0) + le32(1) + "x"},
        {"width 65536", 'B', "PIC", le32(65536) + le32(1) + "x"},
        {"height 0", 'B', "PIC", le32(1) + le32(0) + "x"},
        {"height 65536", 'B', "PIC", le32(1) + le32(65536) + "x"},
        {"size header cut short", 'B', "PIC", le32(4) + "ab"},
        {"pixels cut short", 'B', "PIC", le32(4) + le32(4) + std::string(15, 'p')},
        {"65535 x 65535 claimed by 9 bytes", 'B', "PIC", le32(65535) + le32(65535) + "p"},
        {"console font cut short", 'E', "CONCHARS", std::string(128 * 128 - 1, 'f')},
        {"console background cut short", 'E', "conback", std::string(320 * 200 - 1, 'b')},
    };
    for (const Lie &lie : lies) {
        const std::string name = lie.name;
        const std::string wad =
            directory_first({{"PALETTE", '@', palette}, {name, lie.type, lie.lump}});
        // The picture's line is in the index and its file is empty; the
        // block has no end line.
        run_row({lie.what,
                 wad,
                 {"-c", "a.wad"},
                 5,
                 creating("a.dir") + saving(768, "a.dir", "PALETTE.lmp") +
                     saving(static_cast<long>(lie.lump.size()), "a.dir", name + ".bmp") +
                     framed(ALL_FAIL),
                 {{"a.dir/PALETTE.lmp", palette},
                  {"a.dir/" + name + ".bmp", ""},
                  {"a.dir/Index.txt", crlf("BEGIN WAD2\n+ PALETTE @ = PALETTE.lmp\n+ " + name +
                                           " " + lie.type + " #= " + name + ".bmp\n")}}});
    }
    // Raw, the same lies are only bytes.
    const Lie &raw = lies[1];
    run_row({"lying picture copied raw",
             directory_first({{"PALETTE", '@', palette}, {"PIC", 'B', raw.lump}}),
             {"a.wad"},
             0,
             creating("a.dir") + saving(768, "a.dir", "PALETTE.lmp") +
                 saving(9, "a.dir", "PIC.pic") + "Saved 777 bytes in 2 files.\n",
             {{"a.dir/PALETTE.lmp", palette},
              {"a.dir/PIC.pic", raw.lump},
              {"a.dir/Index.txt",
               crlf("BEGIN WAD2\n+ PALETTE @ = PALETTE.lmp\n+ PIC B = PIC.pic\nEND WAD2\n")}}});
}

// Conversion needs the whole palette before anything is printed or made.
TEST(Hostile, PalettesThatLie)
{
    const std::string pic = toolkit::sized_lump(1, 1, "p");

    const Row rows[] = {
        {"palette cut short by the end of the file",
         directory_first({{"PIC", 'B', pic}, {"PALETTE", '@', std::string(767, 'c')}}),
         {"-c", "a.wad"},
         5,
         framed(ALL_FAIL),
         {}},
        {"palette offset 2^32 - 1",
         patched(testkit::build_wad({{"PALETTE", '@', std::string(768, 'c')}}), 0, 0, 0xFFFFFFFF),
         {"-c", "a.wad", "PALETTE"},
         5,
         framed("Could not unpack entry PALETTE from a.wad"),
         {}},
        {"palette of another type",
         testkit::build_wad({{"PALETTE", 'B', std::string(768, 'c')}, {"PIC", 'B', pic}}),
         {"-c", "a.wad"},
         5,
         framed(ALL_FAIL),
         {}},
    };
    for (const Row &row : rows)
        run_row(row);
}

TEST(Hostile, OutputThatCannotBeWritten)
{
    const std::string wad = testkit::build_wad({{"A", '@', "a"}});

    const Row rows[] = {
        {"output folder is a file",
         wad,
         {"-d", "out", "a.wad"},
         5,
         creating("out") + framed(ALL_FAIL),
         {{"out", "keep"}},
         {{"out", "keep"}}},
        {"output folder below a file",
         wad,
         {"-d", "out/sub", "a.wad"},
         5,
         creating("out/sub") + framed(ALL_FAIL),
         {{"out", "keep"}},
         {{"out", "keep"}}},
        // The second entry needs a folder where the first left a file.
        {"entry folder taken by an earlier entry's file",
         testkit::build_wad({{"s", '@', "1"}, {"s.lmp/x", '@', "2"}}),
         {"a.wad"},
         5,
         creating("a.dir") + saving(1, "a.dir", "s.lmp") + saving(1, "a.dir", "s.lmp/x.lmp") +
             framed(ALL_FAIL),
         {{"a.dir/s.lmp", "1"}, {"a.dir/Index.txt", crlf("BEGIN WAD2\n+ s @ = s.lmp\n")}}},
        // An entry that would need the index file as a folder.
        {"entry folder taken by the index file",
         testkit::build_wad({{"A", '@', "1"}, {"Index.txt/x", '@', "2"}}),
         {"a.wad"},
         5,
         creating("a.dir") + saving(1, "a.dir", "A.lmp") + saving(1, "a.dir", "Index.txt/x.lmp") +
             framed(ALL_FAIL),
         {{"a.dir/A.lmp", "1"}, {"a.dir/Index.txt", crlf("BEGIN WAD2\n+ A @ = A.lmp\n")}}},
        // A folder cannot be read as an archive.
        {"archive name is a folder",
         wad,
         {"d.wad"},
         5,
         framed("File not found (d.wad)"),
         {},
         {},
         {"d.wad"}},
    };
    for (const Row &row : rows)
        run_row(row);
}

// Permissions do not stop root, so this row runs only for other users.
// Windows folders have no permission bits: POSIX only.
#ifndef _WIN32
TEST(Hostile, ReadOnlyOutputFolder)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TempDir tmp;
    testkit::write_file(tmp / "a.wad", testkit::build_wad({{"A", '@', "a"}}));
    ASSERT_EQ(mkdir((tmp / "out").c_str(), 0555), 0);
    const toolkit::ToolRun run = toolkit::run_tool(tmp, {"-d", "out", "a.wad"});
    toolkit::expect_run(run, 5, creating("out") + framed(ALL_FAIL));
    EXPECT_EQ(run.files, std::vector<std::string>{"a.wad"});
}
#endif
