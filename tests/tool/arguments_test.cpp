// The command line of the built tool: which argument is an option, the help
// text, and the two messages for arguments that are wrong or missing.
#include "tool/tool_fixtures.h"

using namespace toolkit;

namespace {

// The tests expect this message on standard output with status 5, while the help text goes to
// standard error with status 1.
const std::string MISSING = framed("Missing argument.  Use lumpex -h for help.");

std::string invalid(const std::string &argument)
{
    return framed("Invalid argument (" + argument + ").  Use lumpex -h for help.");
}

// TEXT at 12, PALETTE at 17, PIC at 785, directory at 797.
std::string small_archive()
{
    // The picture lump takes 12 bytes: its four pixels and the eight that sized_lump puts with
    // them.
    return testkit::build_wad({{"TEXT", '@', "hello"},
                               {"PALETTE", '@', toolkit::palette_bytes()},
                               {"PIC", 'B', toolkit::sized_lump(2, 2, "wxyz")}});
}

// This must agree with small_archive: the sizes 5 + 768 + 12 make 785, three directory entries of
// 32 bytes make 96, and with the 12-byte header the total is 893. A change to a lump there changes
// the offsets and sums here.
const std::string LISTING = "num    offset     size    size   type cmpr  entry name\n"
                            "       (hex)      (dec)   (dec)\n"
                            "  0  0x0000000c       5       5   @    0    TEXT\n"
                            "  1  0x00000011     768     768   @    0    PALETTE\n"
                            "  2  0x00000311      12      12   B    0    PIC\n"
                            "\n"
                            "Total size for   3 entries:      785 bytes.\n"
                            "Size of the WAD2 directory:       96 bytes.\n"
                            "Total (header + data + dir):     893 bytes.\n";

} // namespace

// Arguments are taken from left to right and the first that settles the run wins: "-x" before "-h"
// is an error, while "-h" before an archive name gives the help.
TEST(Arguments, HelpAndScanFailures)
{
    struct Case {
        const char *what;
        Args        args;
        int         status;
        std::string out;
        std::string err;
    } cases[] = {
        {"no arguments", {}, 5, MISSING, ""},
        {"-h alone", {"-h"}, 1, "", help_text()},
        {"-h after options, names after it",
         {"-v", "-c", "-h", "a.wad", "PIC"},
         1,
         "",
         help_text()},
        {"-h after a -d value", {"-d", "out", "-h", "a.wad"}, 1, "", help_text()},
        {"-help acts as -h", {"-help", "a.wad"}, 1, "", help_text()},
        {"an invalid option before -h", {"-x", "-h"}, 5, invalid("-x"), ""},
        {"a lone dash", {"-", "a.wad"}, 5, invalid("-"), ""},
        {"a double dash", {"--", "a.wad"}, 5, invalid("--"), ""},
        {"-d as the last argument", {"-v", "-d"}, 5, invalid("-d"), ""},
        {"-dX as the last argument", {"-dX"}, 5, invalid("-dX"), ""},
        {"-d and its value alone", {"-d", "out"}, 5, MISSING, ""},
        {"options only", {"-v", "-c"}, 5, MISSING, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        // The archive exists in each case, so a run that wrongly went on to extract it would leave
        // files and fail the check of the file list below.
        testkit::write_file(tmp / "a.wad", small_archive());
        const toolkit::ToolRun run = run_tool(tmp, c.args);
        toolkit::expect_run(run, c.status, c.out, c.err);
        EXPECT_EQ(run.files, Files{"a.wad"});
    }
}

// "-vv" and "-verbose" both act as "-v", and the entry name after the archive does not shorten the
// listing.
TEST(Arguments, OnlyTheSecondCharacterDecides)
{
    TempDir tmp;
    testkit::write_file(tmp / "a.wad", small_archive());
    toolkit::expect_run(run_tool(tmp, {"-vv", "a.wad"}), 0, LISTING);
    toolkit::expect_run(run_tool(tmp, {"-verbose", "a.wad", "PIC"}), 0, LISTING);

    // -c2 converts.
    const toolkit::ToolRun run = run_tool(tmp, {"-c2", "a.wad", "PIC"});
    // The progress line gives the 12 bytes stored in the archive, not the size of the BMP that is
    // written.
    toolkit::expect_run(run, 0, toolkit::creating("a.dir") + saving(12, "a.dir", "PIC.bmp"));
    EXPECT_EQ(run.files, (Files{"a.dir/Index.txt", "a.dir/PIC.bmp", "a.wad"}));
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/PIC.bmp"),
              toolkit::bmp_bytes(2, 2, "wxyz", toolkit::palette_bytes()));
}

TEST(Arguments, DirectoryOptionTakesTheNextArgumentWhateverItIs)
{
    TempDir tmp;
    testkit::write_file(tmp / "a.wad", small_archive());
    // -v is the output folder here, not the view flag.
    toolkit::ToolRun run = run_tool(tmp, {"-d", "-v", "a.wad", "TEXT"});
    // Had "-v" been read as the view flag, the run would have printed the listing and made no
    // folder.
    toolkit::expect_run(run, 0, toolkit::creating("-v") + saving(5, "-v", "TEXT.lmp"));
    EXPECT_EQ(run.files, (Files{"-v/Index.txt", "-v/TEXT.lmp", "a.wad"}));

    // A later -d replaces an earlier one; -dX is -d too.
    run = run_tool(tmp, {"-d", "one", "-dX", "two", "a.wad", "TEXT"});
    toolkit::expect_run(run, 0, toolkit::creating("two") + saving(5, "two", "TEXT.lmp"));
    // Both runs share one temporary folder, so the files of the first are still there. Folder
    // "one" must be missing, because the replaced value is not used at all.
    EXPECT_EQ(run.files,
              (Files{"-v/Index.txt", "-v/TEXT.lmp", "a.wad", "two/Index.txt", "two/TEXT.lmp"}));
    EXPECT_EQ(testkit::read_file(tmp / "two/Index.txt"),
              crlf("BEGIN WAD2\n+ TEXT @ = TEXT.lmp\nEND WAD2\n"));
}

TEST(Arguments, AfterTheArchiveNameEverythingIsAnEntryName)
{
    TempDir tmp;
    testkit::write_file(tmp / "a.wad", small_archive());
    const toolkit::ToolRun run = run_tool(tmp, {"a.wad", "-v"});
    // The lookup fails before any output is made: no "Creating" line is printed and no a.dir
    // appears.
    toolkit::expect_run(run, 5, framed("Could not find entry -v in directory"));
    EXPECT_EQ(run.files, Files{"a.wad"});
}

TEST(Arguments, ListingIgnoresNamesConversionAndFolder)
{
    TempDir tmp;
    testkit::write_file(tmp / "a.wad", small_archive());
    // "NOPE" is not in the archive, yet the run succeeds, so a listing does not look names up. The
    // second "-c" follows the archive name and is a name as well.
    const toolkit::ToolRun run = run_tool(tmp, {"-c", "-v", "-d", "out", "a.wad", "NOPE", "-c"});
    toolkit::expect_run(run, 0, LISTING);
    EXPECT_EQ(run.files, Files{"a.wad"});
}
