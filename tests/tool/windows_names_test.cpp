// Names from the archive and from the command line, which Windows would read
// otherwise than they were meant: signs it forbids in file names, device
// names, wildcards the runtime would expand. Each case runs on every system,
// with the file part that system creates.
#include "tool/tool_fixtures.h"

#include <algorithm>

using namespace toolkit;

namespace {

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

} // namespace

TEST(WindowsNames, FilePartsAreCreatedAsTheIndexSays)
{
    struct Case {
        std::string name;
        char        type;
        std::string posix;   // the file part created elsewhere
        std::string windows; // and on Windows
    };
    const Case cases[] = {
        {"*lava1", 'D', "*lava1.xxx", "%2Alava1.xxx"},
        {"con", '@', "con.lmp", "%63on.lmp"},
        {"a<b>", 'B', "a<b>.pic", "a%3Cb%3E.pic"},
        {"100%", '@', "100%.lmp", "100%25.lmp"},
        {"dir./x", '@', "dir./x.lmp", "dir%2E/x.lmp"},
        {"Com1\\y", 'E', "Com1\\y.bit", "%43om1\\y.bit"},
        {"sub/f?", '@', "sub/f?.lmp", "sub/f%3F.lmp"},
    };
    std::vector<testkit::Lump> lumps;
    std::string                out = creating("a.dir");
    std::string                index = "BEGIN WAD2\n";
    Files                      found;
    unsigned long              total = 0;
    for (const Case &c : cases) {
        const std::string data = "data of " + c.name;
        const std::string part = WINDOWS ? c.windows : c.posix;
        lumps.push_back({c.name, c.type, data});
        out += saving(static_cast<long>(data.size()), "a.dir", part);
        index += "+ " + c.name + " " + c.type + " = " + part + "\n";
        // The file as found, with slashes for the separators of either kind.
        found.push_back("a.dir/" + part);
        std::replace(found.back().begin(), found.back().end(), '\\', '/');
        total += data.size();
    }
    out += summary(total, static_cast<unsigned>(lumps.size()));
    index += "END WAD2\n";
    Files files = found;
    files.push_back("a.dir/Index.txt");
    files.push_back("a.wad");
    std::sort(files.begin(), files.end());

    TempDir tmp;
    testkit::write_file(tmp / "a.wad", testkit::build_wad(lumps));
    const toolkit::ToolRun run = run_tool(tmp, {"a.wad"});
    toolkit::expect_run(run, 0, out);
    EXPECT_EQ(run.files, files);
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/Index.txt"), crlf(index));
    for (size_t i = 0; i < lumps.size(); ++i) {
        SCOPED_TRACE(lumps[i].name);
        EXPECT_EQ(testkit::read_file(tmp / found[i]), lumps[i].data);
    }
}

TEST(WindowsNames, WildcardsReachTheToolAsTyped)
{
    // Were the arguments expanded against the folder, "*lava1" would become
    // the file xlava1 and name the other entry, and "?.wad" would be a.wad.
    TempDir tmp;
    testkit::write_file(tmp / "a.wad",
                        testkit::build_wad({{"*lava1", 'D', "star"}, {"xlava1", 'D', "x"}}));
    testkit::write_file(tmp / "xlava1", "");
    const std::string part = WINDOWS ? "%2Alava1.xxx" : "*lava1.xxx";

    const toolkit::ToolRun named = run_tool(tmp, {"a.wad", "*lava1"});
    toolkit::expect_run(named, 0, creating("a.dir") + saving(4, "a.dir", part));
    EXPECT_EQ(named.files, (Files{"a.dir/" + part, "a.dir/Index.txt", "a.wad", "xlava1"}));
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/Index.txt"),
              crlf("BEGIN WAD2\n+ *lava1 D = " + part + "\nEND WAD2\n"));

    toolkit::expect_run(run_tool(tmp, {"-v", "?.wad"}), 5, framed("File not found (?.wad)"));
}

TEST(WindowsNames, ArgumentsWithBlanksQuotesAndBackslashesArriveWhole)
{
    // Each reaches the tool as one argument, byte for byte, however the
    // command line has to quote it.
    const char *names[] = {"a b.wad", "", "say \"hi\".wad", "x\\\"y.wad", "tail\\", "tab\there"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        TempDir tmp;
        toolkit::expect_run(run_tool(tmp, {"-v", name, "two words"}), 5,
                            framed(std::string("File not found (") + name + ")"));
    }
}

TEST(WindowsNames, NameBeginningWithSeparatorsStaysInAnOutputFolderEndingInOne)
{
    // The folder given ends in a separator and the name begins with two: on
    // Windows the name's first is escaped, so no run of separators reaches
    // the path (behind a bare root that run would name another machine), and
    // the second still divides folders inside the output folder.
    TempDir tmp;
    testkit::write_file(tmp / "a.wad", testkit::build_wad({{"\\\\lead", '@', "lead"}}));
    const std::string out = tmp.path() + testkit::SEP + "out" + testkit::SEP;
    const std::string part = WINDOWS ? "%5C\\lead.lmp" : "\\\\lead.lmp";
    const std::string file = WINDOWS ? "out/%5C/lead.lmp" : "out/lead.lmp";

    const toolkit::ToolRun run = run_tool(tmp, {"-d", out, "a.wad"});
    toolkit::expect_run(run, 0, creating(out) + saving(4, out, part) + summary(4, 1));
    Files files = {"a.wad", file, "out/Index.txt"};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(run.files, files);
    EXPECT_EQ(testkit::read_file(tmp / file), "lead");
    EXPECT_EQ(testkit::read_file(tmp / "out/Index.txt"),
              crlf("BEGIN WAD2\n+ \\\\lead @ = " + part + "\nEND WAD2\n"));
    // Nor beside the temporary folder, nor at the root of its drive.
    const std::string beside = tmp.path().substr(0, tmp.path().find_last_of("/\\") + 1);
    const std::string root = WINDOWS ? tmp.path().substr(0, 3) : "/";
    for (const std::string &folder : {beside, root}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(testkit::exists(folder + "lead.lmp"));
        EXPECT_FALSE(testkit::exists(folder + "%5C"));
    }
}
