#include "extract/extract.h"
#include "extract/sheet.h"

#include "archive/wal_text.h"

#include "common/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testkit::le32;
using testkit::Lump;
using testkit::TempDir;

namespace {

// A picture with a size header: the sides, then a ramp of indices.
std::string qpic(uint32_t width, uint32_t height, uint8_t seed = 0)
{
    std::string bytes = le32(width) + le32(height);
    for (uint32_t i = 0; i < width * height; ++i)
        bytes += static_cast<char>((i + seed) % 251);
    return bytes;
}

std::vector<uint32_t> every(const Archive &archive)
{
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < archive.count; ++i)
        all.push_back(i);
    return all;
}

// An archive written into the folder and opened; the entries named in
// outside get an offset past the file's end.
void open_wad(const TempDir &dir, const std::vector<Lump> &lumps, Archive *archive,
              const std::vector<size_t> &outside = {})
{
    std::string  bytes = testkit::build_wad(lumps);
    const size_t directory = static_cast<uint8_t>(bytes[8]) | static_cast<uint8_t>(bytes[9]) << 8;
    for (size_t entry : outside)
        bytes.replace(directory + 32 * entry, 4, le32(1u << 30));
    testkit::write_file(dir / "a.wad", bytes);
    ASSERT_EQ(archive_open((dir / "a.wad").c_str(), archive), ArchiveProblem::none);
}

std::string grey_palette()
{
    std::string colours;
    for (int i = 0; i < 256; ++i)
        colours += std::string(3, static_cast<char>(i));
    return colours;
}

} // namespace

// The plan names every file before anything is written: portable names, a
// texture's levels beside level 0 (a name taken by another entry moved
// aside), raw copies where a picture cannot be converted, each said.
TEST(ExtractPlan, NamesFormatsAndNotes)
{
    TempDir dir;
    Archive archive;
    open_wad(dir,
             {{"wall.mipmap1", 'B', qpic(2, 2)},
              {"wall", 'D', testkit::build_miptex("wall", 16, 16, 1, false)},
              {"a/b", 'B', qpic(4, 4)},
              {"short", 'B', le32(8) + le32(8) + "xy"},
              {"dup", '@', "1"},
              {"DUP", '@', "2"},
              {"far", '@', "3"}},
             &archive, {6});
    const ExtractPlan plan = extract_plan(archive, every(archive), ExtractFormat::png, true);
    struct Want {
        const char *file;
        bool        converted;
        int         level;
    };
    const std::vector<Want> want = {
        {"wall.mipmap1.png", true, 0},   {"wall.png", true, 0},
        {"wall.mipmap1~1.png", true, 1}, {"wall.mipmap2.png", true, 2},
        {"wall.mipmap3.png", true, 3},   {"a%2Fb.png", true, 0},
        {"short.pic", false, 0},         {"dup.lmp", false, 0},
        {"DUP~1.lmp", false, 0},
    };
    ASSERT_EQ(plan.jobs.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].file);
        EXPECT_EQ(plan.jobs[i].file, want[i].file);
        EXPECT_EQ(plan.jobs[i].converted, want[i].converted);
        EXPECT_EQ(plan.jobs[i].level, want[i].level);
    }
    ASSERT_EQ(plan.notes.size(), 2u);
    EXPECT_EQ(plan.notes[0].kind, ExtractNote::Kind::unreadable);
    EXPECT_EQ(plan.notes[0].entry, 3u);
    EXPECT_EQ(plan.notes[1].kind, ExtractNote::Kind::outside);
    EXPECT_EQ(plan.notes[1].entry, 6u);
    EXPECT_EQ(plan.skipped, 1u);
    EXPECT_TRUE(plan.wants_palette);
    EXPECT_FALSE(plan.own_palettes);

    // Raw, nothing is converted and only the entry outside is noticed.
    const ExtractPlan raw = extract_plan(archive, every(archive), ExtractFormat::raw, true);
    EXPECT_EQ(raw.notes.size(), 1u);
    ASSERT_EQ(raw.jobs.size(), 6u);
    EXPECT_EQ(raw.jobs[1].file, "wall.mip");
}

// The same files, byte for byte, for every number of workers; outcomes in
// plan order with the bytes each file holds.
TEST(ExtractRun, SameFilesForEveryNumberOfWorkers)
{
    TempDir           dir;
    Archive           archive;
    std::vector<Lump> lumps;
    for (int i = 0; i < 40; ++i)
        lumps.push_back(
            {"p" + std::to_string(i), 'B', qpic(8 + i, 4 + i % 7, static_cast<uint8_t>(i))});
    lumps.push_back({"raw", '@', std::string(3000, 'r')});
    open_wad(dir, lumps, &archive);
    const ExtractPlan plan = extract_plan(archive, every(archive), ExtractFormat::png, false);
    const std::string colours = grey_palette();
    std::vector<std::string> first;
    for (unsigned workers : {1u, 3u, 16u}) {
        SCOPED_TRACE(workers);
        const std::string folder = dir / ("out" + std::to_string(workers));
        ASSERT_TRUE(testkit::make_dir(folder));
        ExtractRun run;
        run.archive = &archive;
        run.file = dir / "a.wad";
        run.folder = folder;
        run.format = ExtractFormat::png;
        run.palette = reinterpret_cast<const Palette *>(colours.data());
        run.workers = workers;
        size_t                   next = 0;
        std::vector<std::string> files;
        extract_run(run, plan.jobs, [&](size_t job, const ExtractOutcome &outcome) {
            EXPECT_EQ(job, next++);
            EXPECT_TRUE(outcome.ok) << plan.jobs[job].file;
            const std::string bytes = testkit::read_file(folder + "/" + plan.jobs[job].file);
            EXPECT_EQ(outcome.bytes, bytes.size());
            files.push_back(bytes);
        });
        EXPECT_EQ(next, plan.jobs.size());
        EXPECT_EQ(files.back(), std::string(3000, 'r'));
        EXPECT_EQ(files[0].compare(0, 8, "\x89PNG\r\n\x1A\n"), 0);
        if (first.empty())
            first = files;
        EXPECT_EQ(files, first);
    }
}

// A file that cannot be made is that job's outcome, with its cause, and the
// others are written all the same.
TEST(ExtractRun, FailureIsTheJobsOutcome)
{
    TempDir dir;
    Archive archive;
    open_wad(dir, {{"a", '@', "aaaa"}, {"b", '@', "bbbb"}, {"c", '@', "cccc"}}, &archive);
    const ExtractPlan plan = extract_plan(archive, every(archive), ExtractFormat::raw, false);
    ASSERT_TRUE(testkit::make_dir(dir / "out"));
    // A folder where b's file goes: not even force replaces it.
    ASSERT_TRUE(testkit::make_dir(dir / "out/b.lmp"));
    ExtractRun run;
    run.archive = &archive;
    run.file = dir / "a.wad";
    run.folder = dir / "out";
    run.force = true;
    run.workers = 2;
    std::vector<ExtractOutcome> outcomes;
    extract_run(run, plan.jobs,
                [&](size_t, const ExtractOutcome &outcome) { outcomes.push_back(outcome); });
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(outcomes[0].ok);
    EXPECT_FALSE(outcomes[1].ok);
    EXPECT_EQ(outcomes[1].failure, ExtractFailure::commit);
    EXPECT_EQ(outcomes[1].in_the_way, PathKind::folder);
    EXPECT_TRUE(outcomes[2].ok);
    EXPECT_EQ(testkit::read_file(dir / "out/c.lmp"), "cccc");

    // The archive's file replaced after it was opened: no worker reads the
    // newcomer.
    testkit::write_file(dir / "other.wad", testkit::read_file(dir / "a.wad"));
    run.file = dir / "other.wad";
    PlatformFileId identity;
    ASSERT_EQ(platform_stream_id(archive.stream, &identity), 1);
    run.identity = identity;
    run.identity_known = true;
    run.folder = dir / "out2";
    ASSERT_TRUE(testkit::make_dir(run.folder));
    extract_run(run, plan.jobs, [&](size_t, const ExtractOutcome &outcome) {
        EXPECT_EQ(outcome.failure, ExtractFailure::replaced);
    });
}

// A texture's files are written one at a time and end at the first that
// fails, however many workers the run was given: the levels after it and
// the description that would name them are never written. Its levels stop
// at the first with a side of 0.
TEST(ExtractRun, TextureEndsAtItsFirstFailure)
{
    TempDir             dir;
    testkit::WalFixture fixture;
    fixture.width = 4; // level 3 would be 0 x 1
    testkit::write_file(dir / "w.wal", testkit::build_wal(fixture));
    Archive archive;
    ASSERT_EQ(archive_open((dir / "w.wal").c_str(), &archive), ArchiveProblem::none);
    WalHeader header;
    ASSERT_TRUE(wal_archive_header(archive, &header));
    EXPECT_EQ(extract_plan_wal(archive, header, "w.wal", ExtractFormat::pcx, true).refusal,
              ExtractWalRefusal::format);
    const ExtractWalPlan plan =
        extract_plan_wal(archive, header, dir / "w.wal", ExtractFormat::png, true);
    ASSERT_EQ(plan.refusal, ExtractWalRefusal::none);
    EXPECT_EQ(plan.names, (std::vector<std::string>{"w.png", "w.mipmap1.png", "w.mipmap2.png"}));
    ASSERT_EQ(plan.jobs.size(), 4u);
    EXPECT_EQ(plan.jobs.back().file, WAL_DESCRIPTION_NAME);

    const std::string colours = grey_palette();
    ExtractRun        run;
    run.archive = &archive;
    run.file = dir / "w.wal";
    run.folder = dir / "out";
    run.format = ExtractFormat::png;
    run.palette = reinterpret_cast<const Palette *>(colours.data());
    run.force = true;
    run.workers = 8;
    ASSERT_TRUE(testkit::make_dir(run.folder));
    ASSERT_TRUE(testkit::make_dir(dir / "out/w.mipmap1.png"));
    std::vector<ExtractOutcome> outcomes;
    extract_run_wal(run, header, plan,
                    [&](size_t, const ExtractOutcome &outcome) { outcomes.push_back(outcome); });
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_TRUE(outcomes[0].ok);
    EXPECT_EQ(outcomes[1].failure, ExtractFailure::commit);
    EXPECT_TRUE(testkit::exists(dir / "out/w.png"));
    EXPECT_FALSE(testkit::exists(dir / "out/w.mipmap2.png"));
    EXPECT_FALSE(testkit::exists(dir / "out/Wal.txt"));
}

// Index.txt records what each file is; a name with a line break would cut
// its line in two and is left out.
TEST(ExtractRecords, IndexLinesAndTheirRefusal)
{
    TempDir dir;
    Archive archive;
    open_wad(dir, {{"ok", '@', "1"}, {"bad\nname", '@', "2"}}, &archive);
    const ExtractPlan plan = extract_plan(archive, every(archive), ExtractFormat::raw, false);
    std::string       index;
    EXPECT_TRUE(extract_index_line(archive, plan.jobs[0], &index));
    const std::string one = index;
    EXPECT_FALSE(extract_index_line(archive, plan.jobs[1], &index));
    EXPECT_EQ(index, one);
    EXPECT_NE(one.find("ok.lmp"), std::string::npos);

    // Written as text, each line end stored as CR LF, and only whole.
    const ExtractOutcome written = extract_write_file(dir / "Index.txt", "a\nb\n", false, true);
    EXPECT_TRUE(written.ok);
    EXPECT_EQ(testkit::read_file(dir / "Index.txt"), "a\r\nb\r\n");
    const ExtractOutcome again = extract_write_file(dir / "Index.txt", "c\n", false, true);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(testkit::read_file(dir / "Index.txt"), "a\r\nb\r\n");
}

// The plan of a PAK: one file a path, a later entry of a path taken is
// refused, one that differs only in case waits for the first.
TEST(ExtractPlan, PathsClashesAndTwins)
{
    TempDir dir;
    testkit::write_file(dir / "p.pak", testkit::build_pak({{"gfx/a.lmp", qpic(2, 2)},
                                                           {"maps/x.bsp", "bsp"},
                                                           {"maps/x.bsp", "again"},
                                                           {"MAPS/X.BSP", "case"},
                                                           {"../up", "no"}}));
    Archive archive;
    ASSERT_EQ(archive_open((dir / "p.pak").c_str(), &archive), ArchiveProblem::none);
    const ExtractPathPlan plan =
        extract_plan_paths(archive, every(archive), ExtractFormat::png, false);
    ASSERT_EQ(plan.jobs.size(), 3u);
    EXPECT_EQ(plan.jobs[0].file, "gfx/a.png");
    EXPECT_TRUE(plan.jobs[0].converted);
    EXPECT_EQ(plan.jobs[1].file, "maps/x.bsp");
    EXPECT_EQ(plan.jobs[2].twin, 1u);
    EXPECT_EQ(plan.jobs[2].twin_entry, 1u);
    EXPECT_TRUE(plan.pictures);
    EXPECT_TRUE(plan.qpics);
    ASSERT_EQ(plan.notes.size(), 2u);
    EXPECT_EQ(plan.notes[0].kind, ExtractNote::Kind::clash);
    EXPECT_EQ(plan.notes[0].entry, 2u);
    EXPECT_EQ(plan.notes[1].kind, ExtractNote::Kind::bad_path);
    EXPECT_EQ(plan.notes[1].path_problem, PakPathProblem::parent);
    EXPECT_EQ(plan.skipped, 2u);

    const std::string record =
        extract_converted_text(archive, plan.jobs, std::vector<bool>{true, true, true});
    EXPECT_NE(record.find("gfx/a.png\tgfx/a.lmp"), std::string::npos);
    EXPECT_EQ(extract_converted_text(archive, plan.jobs, std::vector<bool>{false, true, true})
                  .find("gfx/a.png"),
              std::string::npos);
}

TEST(Sheet, LayoutAndItsRefusals)
{
    SheetLayout layout;
    ASSERT_EQ(sheet_layout(10, 64, 0, 0, false, &layout), SheetRefusal::none);
    EXPECT_EQ(layout.columns * layout.rows >= 10, true);
    EXPECT_EQ(layout.width, uint64_t{layout.columns} * layout.cell_width);
    EXPECT_EQ(layout.footer, 0u);
    ASSERT_EQ(sheet_layout(10, 64, 3, 2, false, &layout), SheetRefusal::none);
    EXPECT_EQ(layout.columns, 3u);
    EXPECT_EQ(layout.rows, 4u);
    EXPECT_GT(layout.footer, 0u);
    EXPECT_EQ(sheet_layout(100000, 60000, 100000, 0, false, &layout),
              SheetRefusal::too_large_for_png);
    EXPECT_EQ(sheet_layout(1000, 4096, 1000, 0, true, &layout), SheetRefusal::band_too_large);
}

// Every unreadable cell is handed back in cell order, whatever the workers
// do, and the sheet is written whole.
TEST(Sheet, UnreadableCellsInOrder)
{
    TempDir           dir;
    Archive           archive;
    std::vector<Lump> lumps;
    for (int i = 0; i < 30; ++i)
        lumps.push_back(
            {"p" + std::to_string(i), 'B',
             i % 4 == 1 ? le32(8) + le32(8) + "x" : qpic(8, 8, static_cast<uint8_t>(i))});
    // Another unreadable one, the last cell.
    lumps.push_back(lumps[1]);
    open_wad(dir, lumps, &archive);
    const SheetPlan plan = sheet_plan_typed(archive, SheetSelection{});
    ASSERT_EQ(plan.cells.size(), 31u);
    const std::string colours = grey_palette();
    SheetSource       source;
    source.archive = &archive;
    source.stream = archive.stream;
    source.file = dir / "a.wad";
    source.palette = reinterpret_cast<const Palette *>(colours.data());
    source.workers = 8;
    SheetLayout layout;
    ASSERT_EQ(sheet_layout(plan.cells.size(), 32, 0, 0, false, &layout), SheetRefusal::none);
    SheetPainter        painter(plan, layout, source);
    std::FILE          *out = std::fopen((dir / "s.png").c_str(), "wb");
    std::vector<size_t> unreadable;
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(
        painter.write(out, [&](size_t cell, const std::string &) { unreadable.push_back(cell); }));
    ASSERT_EQ(std::fclose(out), 0);
    std::vector<size_t> want;
    for (size_t i = 1; i < 30; i += 4)
        want.push_back(i);
    want.push_back(30);
    EXPECT_EQ(unreadable, want);
    EXPECT_EQ(testkit::read_file(dir / "s.png").compare(0, 8, "\x89PNG\r\n\x1A\n"), 0);
}
