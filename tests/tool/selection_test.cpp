// Which entries a run extracts and how: names against options, the palette
// wherever it stands, the type before the name, and the largest directory.
#include "tool/tool_fixtures.h"

using namespace toolkit;

TEST(Selection, OptionsEndAtTheArchiveName)
{
    TempDir tmp;
    testkit::write_file(tmp / "a.wad", testkit::build_wad({{"TEXT", '@', "hello"}}));
    // After the archive name -h is an entry name, so no help is printed.
    toolkit::expect_run(run_tool(tmp, {"a.wad", "-h"}), 5,
                        framed("Could not find entry -h in directory"));
    // As the value of -d it is the output folder.
    const toolkit::ToolRun run = run_tool(tmp, {"-d", "-h", "a.wad", "text"});
    toolkit::expect_run(run, 0, creating("-h") + saving(5, "-h", "TEXT.lmp"));
    EXPECT_EQ(run.files, (Files{"-h/Index.txt", "-h/TEXT.lmp", "a.wad"}));
}

TEST(Selection, PaletteAfterThePicturesStillConverts)
{
    TempDir           tmp;
    const std::string palette = toolkit::palette_bytes(9);
    const std::string pixels = toolkit::pixel_bytes(3, 2);
    testkit::write_file(tmp / "a.wad",
                        testkit::build_wad({{"PIC", 'B', toolkit::sized_lump(3, 2, pixels)},
                                            {"palette", '@', palette}}));
    const toolkit::ToolRun run = run_tool(tmp, {"-c", "a.wad"});
    const std::string      bmp = toolkit::bmp_bytes(3, 2, pixels, palette);
    toolkit::expect_run(run, 0,
                        creating("a.dir") + saving(14, "a.dir", "PIC.bmp") +
                            saving(768, "a.dir", "palette.lmp") + summary(bmp.size() + 768, 2));
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/PIC.bmp"), bmp);
}

// The type decides how a picture is read: a 'B' entry named CONBACK carries
// its own size header and is not taken for a 320 x 200 background.
TEST(Selection, SizedPictureNamedLikeTheBackground)
{
    TempDir           tmp;
    const std::string palette = toolkit::palette_bytes();
    const std::string pixels = toolkit::pixel_bytes(2, 3);
    testkit::write_file(tmp / "a.wad",
                        testkit::build_wad({{"PALETTE", '@', palette},
                                            {"CONBACK", 'B', toolkit::sized_lump(2, 3, pixels)}}));
    const toolkit::ToolRun run = run_tool(tmp, {"-c", "a.wad", "CONBACK"});
    toolkit::expect_run(run, 0, creating("a.dir") + saving(14, "a.dir", "CONBACK.bmp"));
    EXPECT_EQ(testkit::read_file(tmp / "a.dir/CONBACK.bmp"),
              toolkit::bmp_bytes(2, 3, pixels, palette));
}

// 65535 entries, the most a directory holds: all of them are extracted and
// counted, and the last one can be named on its own.
TEST(Selection, LargestDirectory)
{
    TempDir                    tmp;
    std::vector<testkit::Lump> lumps(65534, testkit::Lump{"E", '@', ""});
    lumps.push_back({"LAST", '@', "z"});
    testkit::write_file(tmp / "m.wad", testkit::build_wad(lumps));

    toolkit::ToolRun run = run_tool(tmp, {"-d", "all", "m.wad"});
    EXPECT_EQ(run.outcome.signal, 0);
    EXPECT_EQ(run.outcome.status, 0);
    const std::string &out = run.outcome.out;
    const std::string  summary = testkit::console_text("Saved 1 bytes in 65535 files.\n");
    ASSERT_GE(out.size(), summary.size());
    EXPECT_EQ(out.substr(out.size() - summary.size()), summary);
    std::string index = "BEGIN WAD2\n";
    for (int i = 0; i < 65534; ++i)
        index += "+ E @ = E.lmp\n";
    index += "+ LAST @ = LAST.lmp\nEND WAD2\n";
    EXPECT_EQ(testkit::read_file(tmp / "all/Index.txt"), crlf(index));
    EXPECT_EQ(run.files, (Files{"all/E.lmp", "all/Index.txt", "all/LAST.lmp", "m.wad"}));

    run = run_tool(tmp, {"-d", "one", "m.wad", "last"});
    toolkit::expect_run(run, 0, creating("one") + saving(1, "one", "LAST.lmp"));
    EXPECT_EQ(testkit::read_file(tmp / "one/Index.txt"),
              crlf("BEGIN WAD2\n+ LAST @ = LAST.lmp\nEND WAD2\n"));
}
