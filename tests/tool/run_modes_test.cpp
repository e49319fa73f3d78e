// How a run of the built tool ends when the archive or an entry lets it down:
// each failure with its own message, in the order the checks are made, and
// never with more on disk than the steps before it wrote.
#include "tool/tool_fixtures.h"

using namespace toolkit;

TEST(RunModes, ArchiveThatCannotBeUsed)
{
    const std::string good = testkit::build_wad({{"TEXT", '@', "hello"}});
    struct Case {
        const char *what;
        bool        present;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"missing file", false, "", "File not found (x.wad)"},
        {"empty file", true, "", "File not found (x.wad)"},
        {"three bytes", true, "WAD", "File not found (x.wad)"},
        {"another archive kind", true, "PACK" + le32(12) + le32(0),
         "File is not a WAD2 file (x.wad)"},
        {"magic in lower case", true, "wad2" + good.substr(4), "File is not a WAD2 file (x.wad)"},
        {"header cut short", true, "WAD2" + le32(1), "Cannot read main directory from x.wad"},
        {"no entries", true, "WAD2" + le32(0) + le32(12), "Cannot read main directory from x.wad"},
        {"65536 entries", true, "WAD2" + le32(65536) + good.substr(8),
         "Cannot read main directory from x.wad"},
        {"directory cut short", true, good.substr(0, good.size() - 1),
         "Cannot read main directory from x.wad"},
        {"directory past the end", true, "WAD2" + le32(1) + le32(100000),
         "Cannot read main directory from x.wad"},
    };
    // The name is looked up, and the listing made, only after the directory
    // has been read.
    const Args modes[] = {{"x.wad"}, {"x.wad", "NOPE"}, {"-v", "x.wad"}};
    for (const Case &c : cases) {
        for (const Args &args : modes) {
            SCOPED_TRACE(std::string(c.what) + ", " + args.front());
            TempDir tmp;
            if (c.present)
                testkit::write_file(tmp / "x.wad", c.bytes);
            const toolkit::ToolRun run = run_tool(tmp, args);
            toolkit::expect_run(run, 5, framed(c.message));
            EXPECT_EQ(run.files, c.present ? Files{"x.wad"} : Files{});
        }
    }
}

TEST(RunModes, MissingEntryEndsTheRunAfterTheNamesBeforeIt)
{
    TempDir tmp;
    testkit::write_file(tmp / "a.wad",
                        testkit::build_wad({{"TEXT", '@', "hello"}, {"PIC", 'B', "p"}}));
    const toolkit::ToolRun run = run_tool(tmp, {"a.wad", "text", "NOPE", "PIC"});
    toolkit::expect_run(run, 5,
                        creating("a.dir") + saving(5, "a.dir", "TEXT.lmp") +
                            framed("Could not find entry NOPE in directory"));
    EXPECT_EQ(run.files, (Files{"a.dir/Index.txt", "a.dir/TEXT.lmp", "a.wad"}));
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/Index.txt"),
              crlf("BEGIN WAD2\n+ TEXT @ = TEXT.lmp\nEND WAD2\n"));
}

TEST(RunModes, ExtractionThatFails)
{
    const std::string palette = toolkit::palette_bytes();
    const std::string no_palette =
        testkit::build_wad({{"TEXT", '@', "hello"}, {"PIC", 'B', toolkit::sized_lump(1, 1, "p")}});
    const std::string odd_font =
        testkit::build_wad({{"PALETTE", '@', palette}, {"FONT", 'E', std::string(64, 'f')}});

    // Without a palette, conversion fails before anything is printed or made,
    // even for an entry that is no picture.
    struct Case {
        const char *what;
        Args        args;
        std::string message;
    } early[] = {
        {"all entries", {"-c", "a.wad"}, "Could not unpack all entries from a.wad"},
        {"a named entry", {"-c", "a.wad", "TEXT"}, "Could not unpack entry TEXT from a.wad"},
    };
    for (const Case &c : early) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        testkit::write_file(tmp / "a.wad", no_palette);
        const toolkit::ToolRun run = run_tool(tmp, c.args);
        toolkit::expect_run(run, 5, framed(c.message));
        EXPECT_EQ(run.files, Files{"a.wad"});
    }

    // A headerless picture of no known size: what came before stays, the
    // picture's line is in the index and its file is empty, and the block
    // has no end line.
    {
        TempDir tmp;
        testkit::write_file(tmp / "f.wad", odd_font);
        const toolkit::ToolRun run = run_tool(tmp, {"-c", "f.wad"});
        toolkit::expect_run(run, 5,
                            creating("f.dir") + saving(768, "f.dir", "PALETTE.lmp") +
                                saving(64, "f.dir", "FONT.bmp") +
                                framed("Could not unpack all entries from f.wad"));
        EXPECT_EQ(run.files,
                  (Files{"f.dir/FONT.bmp", "f.dir/Index.txt", "f.dir/PALETTE.lmp", "f.wad"}));
        EXPECT_EQ(testkit::read_file(tmp / "f.dir/Index.txt"),
                  crlf("BEGIN WAD2\n+ PALETTE @ = PALETTE.lmp\n+ FONT E #= FONT.bmp\n"));
        EXPECT_EQ(testkit::read_file(tmp / "f.dir/FONT.bmp"), "");
        EXPECT_EQ(testkit::read_file(tmp / "f.dir/PALETTE.lmp"), palette);
    }
    // Named: the first name's block is complete, the second fails.
    {
        TempDir tmp;
        testkit::write_file(tmp / "f.wad", odd_font);
        const toolkit::ToolRun run = run_tool(tmp, {"-c", "f.wad", "palette", "font"});
        toolkit::expect_run(run, 5,
                            creating("f.dir") + saving(768, "f.dir", "PALETTE.lmp") +
                                creating("f.dir") + saving(64, "f.dir", "FONT.bmp") +
                                framed("Could not unpack entry font from f.wad"));
        EXPECT_EQ(testkit::read_file(tmp / "f.dir/Index.txt"),
                  crlf("BEGIN WAD2\n+ PALETTE @ = PALETTE.lmp\nEND WAD2\n"
                       "BEGIN WAD2\n+ FONT E #= FONT.bmp\n"));
    }
}
