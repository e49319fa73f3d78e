// The build module linked directly: how files name entries, which files a
// texture's levels attach to, the palettes a WAD3's pictures carry, the
// causes a plan and a conversion give, and the same entries for any number
// of workers.
#include "build/convert.h"
#include "build/plan.h"
#include "build/write.h"
#include "common/testkit.h"
#include "palette/palette.h"
#include "support/byteorder.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#    include <sys/stat.h>
#    include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testkit::TempDir;
using testkit::write_file;

// A 24-bit BMP, rows bottom-up, of the colours colour(x, y) gives as 0xRRGGBB.
template <typename Colour> std::string bmp24(uint32_t width, uint32_t height, Colour colour)
{
    const uint32_t row = (width * 3 + 3) & ~3u;
    std::string    pixels;
    for (uint32_t y = height; y-- > 0;) {
        std::string line;
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t rgb = colour(x, y);
            line += static_cast<char>(rgb & 0xFF);
            line += static_cast<char>((rgb >> 8) & 0xFF);
            line += static_cast<char>((rgb >> 16) & 0xFF);
        }
        line.resize(row, '\0');
        pixels += line;
    }
    std::string info = testkit::le32(40) + testkit::le32(width) + testkit::le32(height) +
                       testkit::le16(1) + testkit::le16(24) + testkit::le32(0) +
                       testkit::le32(static_cast<uint32_t>(pixels.size())) + testkit::le32(2835) +
                       testkit::le32(2835) + testkit::le32(0) + testkit::le32(0);
    return "BM" + testkit::le32(static_cast<uint32_t>(14 + info.size() + pixels.size())) +
           testkit::le32(0) + testkit::le32(14 + 40) + info + pixels;
}

std::string flat_bmp(uint32_t width, uint32_t height, uint32_t rgb)
{
    return bmp24(width, height, [rgb](uint32_t, uint32_t) { return rgb; });
}

// A run's context as pack makes it for a plan of magic in folder.
void context_for(BuildContext *context, const std::string &folder, unsigned magic,
                 const std::string &palette = std::string(), BuildSettings settings = {})
{
    BuildPlan plan;
    plan.folder = folder;
    plan.magic = magic;
    BuildColours colours;
    PaletteFound found;
    ASSERT_TRUE(build_choose_colours(palette, plan, &colours, &found));
    settings.palette_named = !palette.empty();
    build_context_init(context, plan, colours, settings);
}

// One file converted as pack converts it: the entry's bytes, or the problem.
struct Converted {
    bool          ok = false;
    std::string   bytes;
    BuildProblem  problem;
    BuildPrepared info;
};

Converted convert(const BuildContext &context, const std::string &file)
{
    Converted         out;
    BuildEntry        entry;
    BuildProblem      problem;
    const std::string own = file.substr(file.find_last_of('/') + 1);
    if (!build_entry_of_file(file, own, context.magic, false, &entry, &problem)) {
        out.problem = problem;
        return out;
    }
    entry.files[0] = file;
    std::FILE *stream = std::tmpfile();
    uint32_t   size = 0;
    out.ok = build_convert_file(context, entry, stream, &size, &out.problem, &out.info);
    if (out.ok) {
        out.bytes.resize(size);
        std::rewind(stream);
        EXPECT_EQ(std::fread(&out.bytes[0], 1, size, stream), size);
    }
    std::fclose(stream);
    return out;
}

TEST(BuildNames, FilesNameEntriesByOneRule)
{
    struct Case {
        const char   *file;
        bool          literal;
        const char   *name; // null: refused with cause
        char          type;
        bool          converted;
        ColFullBright policy;
        BuildCause    cause;
    };
    const Case cases[] = {
        {"wall.png", false, "wall", 'D', true, ColFullBright::never, BuildCause::none},
        {"star_water.bmp", false, "*water", 'D', true, ColFullBright::never, BuildCause::none},
        {"plus_0btn_fbr.png", false, "+0btn", 'D', true, ColFullBright::all, BuildCause::none},
        {"plus_0btn_fbr.png", true, "plus_0btn_fbr", 'D', true, ColFullBright::never,
         BuildCause::none},
        {"#lava.png", false, "*lava", 'D', true, ColFullBright::never, BuildCause::none},
        {"PALETTE.lmp", false, "PALETTE", '@', false, ColFullBright::never, BuildCause::none},
        {"conchars.mip", false, "conchars", 'D', false, ColFullBright::never, BuildCause::none},
        // Long names keep their first 7 and last 8 bytes, unless literal.
        {"abcdefghijklmnopqrst.png", false, "abcdefgmnopqrst", 'D', true, ColFullBright::never,
         BuildCause::none},
        {"abcdefghijklmnopqrst.png", true, nullptr, 0, false, ColFullBright::never,
         BuildCause::name_too_long},
        {"abcdefghijklmnop.png", true, nullptr, 0, false, ColFullBright::never,
         BuildCause::name_fills_field},
        {"notes.txt", false, nullptr, 0, false, ColFullBright::never, BuildCause::not_a_kind},
        {"bad%zz.png", false, nullptr, 0, false, ColFullBright::never, BuildCause::name_not_entry},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.literal ? " literal" : ""));
        BuildEntry   entry;
        BuildProblem problem;
        const bool   ok =
            build_entry_of_file(c.file, c.file, WAD_MAGIC_WAD2, c.literal, &entry, &problem);
        ASSERT_EQ(ok, c.name != nullptr);
        if (!ok) {
            EXPECT_EQ(problem.cause, c.cause);
            EXPECT_EQ(problem.path, c.file);
            continue;
        }
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.type, c.type);
        EXPECT_EQ(entry.converted, c.converted);
        EXPECT_EQ(entry.policy, c.policy);
    }
    // A WAD3's pictures are its own kind of texture.
    BuildEntry   entry;
    BuildProblem problem;
    ASSERT_TRUE(
        build_entry_of_file("wall.png", "wall.png", WAD_MAGIC_WAD3, false, &entry, &problem));
    EXPECT_EQ(entry.type, 'C');
}

TEST(BuildPlan, LevelsAttachOnlyBesideTheirLevelZero)
{
    TempDir dir;
    for (const char *file :
         {"a.png", "a.mipmap1.png", "a.mipmap3.png", "b.mipmap2.png", "c~1.mipmap1.png", "c.png"})
        write_file(dir / file, "x");
    BuildPlan plan;
    ASSERT_TRUE(build_plan_from_folder(dir.path(), dir / "out.wad", false, &plan));
    std::vector<std::string> names;
    for (const BuildEntry &entry : plan.entries)
        names.push_back(entry.name);
    // b's level 0 is missing, so its level 1 file is a picture of its own;
    // a name told apart with ~ is no level of the name it shows.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b.mipmap2", "c", "c~1.mipmap1"}));
    EXPECT_EQ(plan.entries[0].files[1], "a.mipmap1.png");
    EXPECT_EQ(plan.entries[0].files[2], "");
    EXPECT_EQ(plan.entries[0].files[3], "a.mipmap3.png");
}

TEST(BuildPlan, RefusalsAreCausesInOrder)
{
    TempDir dir;
    write_file(dir / "Wall.png", "x");
    write_file(dir / "wall.bmp", "x");
    write_file(dir / "notes.txt", "x");
    BuildPlan plan;
    EXPECT_FALSE(build_plan_from_files(
        {dir / "missing.png", dir / "Wall.png", dir / "wall.bmp", dir / "notes.txt"}, false,
        &plan));
    ASSERT_EQ(plan.problems.size(), 3u);
    EXPECT_EQ(plan.problems[0].cause, BuildCause::not_regular);
    EXPECT_EQ(plan.problems[0].kind, PathKind::none);
    EXPECT_EQ(plan.problems[1].cause, BuildCause::same_name);
    EXPECT_EQ(plan.problems[1].path, dir / "wall.bmp");
    EXPECT_EQ(plan.problems[1].other, dir / "Wall.png");
    EXPECT_EQ(plan.problems[2].cause, BuildCause::not_a_kind);
    EXPECT_EQ(plan.skipped, 1u);
    ASSERT_EQ(plan.entries.size(), 1u);

    // The same file given twice is told apart from two files of one name.
    BuildPlan twice;
    EXPECT_FALSE(build_plan_from_files({dir / "Wall.png", dir / "Wall.png"}, false, &twice));
    ASSERT_EQ(twice.problems.size(), 1u);
    EXPECT_EQ(twice.problems[0].cause, BuildCause::same_file_twice);
}

TEST(BuildPlan, IndexLinesNameTheirProblems)
{
    TempDir dir;
    write_file(dir / "Index.txt", "BEGIN WAD2\r\n+ PALETTE @ = PALETTE.lmp\r\n"
                                  "+ CONCHARS D #= gone.png\r\n+ X E #= x.png\r\nEND WAD2\r\n");
    write_file(dir / "PALETTE.lmp", std::string(768, '\0'));
    write_file(dir / "x.png", "x");
    BuildPlan plan;
    EXPECT_FALSE(build_plan_from_index(dir.path(), dir / "Index.txt", &plan));
    ASSERT_EQ(plan.problems.size(), 2u);
    EXPECT_EQ(plan.problems[0].cause, BuildCause::index_file);
    EXPECT_EQ(plan.problems[0].line, 3u);
    EXPECT_EQ(plan.problems[0].inside, InsideProblem::missing);
    EXPECT_EQ(plan.problems[1].cause, BuildCause::index_not_picture);
    EXPECT_EQ(plan.problems[1].line, 4u);
    EXPECT_EQ(plan.palette_file, "PALETTE.lmp");

    write_file(dir / "Index.txt", "BEGIN WAD2\r\n+ X D = x.png\r\n");
    BuildPlan unended;
    EXPECT_FALSE(build_plan_from_index(dir.path(), dir / "Index.txt", &unended));
    ASSERT_EQ(unended.problems.size(), 1u);
    EXPECT_EQ(unended.problems[0].cause, BuildCause::index_problem);
    EXPECT_EQ(unended.problems[0].index, IndexProblem::no_complete_block);
}

#ifndef _WIN32
TEST(BuildPlan, TheWalkRefusesLinksAtBothDepths)
{
    TempDir dir;
    ASSERT_TRUE(testkit::make_dir(dir / "art"));
    ASSERT_TRUE(testkit::make_dir(dir / "art/sub"));
    write_file(dir / "art/a.png", "x");
    write_file(dir / "art/sub/b.lmp", "xyz");
    write_file(dir / "secret", "s");
    ASSERT_EQ(symlink((dir / "secret").c_str(), (dir / "art/sub/c.lmp").c_str()), 0);
    for (const bool below : {false, true}) {
        SCOPED_TRACE(below ? "below" : "directly");
        std::vector<BuildFile> files;
        BuildPlan              plan;
        EXPECT_EQ(build_walk_folder(dir / "art", dir / "art/out.wad", below, &files, &plan),
                  !below);
        if (below) {
            ASSERT_EQ(files.size(), 2u);
            EXPECT_EQ(files[1].file, "sub/b.lmp");
            EXPECT_EQ(files[1].size, 3u);
            ASSERT_EQ(plan.problems.size(), 1u);
            EXPECT_EQ(plan.problems[0].cause, BuildCause::link);
            EXPECT_EQ(plan.problems[0].path, dir / "art/sub/c.lmp");
        } else {
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].file, "a.png");
        }
    }
}

// The search walk (find's) takes what it can reach and passes over, without
// a word, what the pack walk refuses or names: a link, a pipe, a folder the
// user may not read.
TEST(BuildPlan, TheSearchWalkPassesOverWhatPackRefuses)
{
    TempDir dir;
    ASSERT_TRUE(testkit::make_dir(dir / "art"));
    ASSERT_TRUE(testkit::make_dir(dir / "art/sub"));
    ASSERT_TRUE(testkit::make_dir(dir / "art/locked"));
    write_file(dir / "art/a.png", "x");
    write_file(dir / "art/sub/b.lmp", "xyz");
    write_file(dir / "art/locked/c.lmp", "c");
    ASSERT_EQ(symlink((dir / "art/a.png").c_str(), (dir / "art/sub/link.png").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "art/sub/pipe").c_str(), 0600), 0);

    std::vector<BuildFile> packed;
    BuildPlan              refused;
    EXPECT_FALSE(build_walk_folder(dir / "art", std::string(), true, &packed, &refused));
    std::vector<BuildCause> causes;
    for (const BuildProblem &problem : refused.problems)
        causes.push_back(problem.cause);
    std::sort(causes.begin(), causes.end());
    EXPECT_EQ(causes, (std::vector<BuildCause>{BuildCause::link, BuildCause::not_a_file}));

    ASSERT_EQ(chmod((dir / "art/locked").c_str(), 0), 0);
    const bool locked = access((dir / "art/locked/c.lmp").c_str(), F_OK) != 0; // not as root
    std::vector<BuildFile> found;
    BuildPlan              plan;
    EXPECT_TRUE(
        build_walk_folder(dir / "art", std::string(), true, &found, &plan, BuildWalkRule::search));
    ASSERT_EQ(chmod((dir / "art/locked").c_str(), 0700), 0);
    std::vector<std::string> names;
    for (const BuildFile &each : found)
        names.push_back(each.file);
    const std::vector<std::string> reached =
        locked ? std::vector<std::string>{"a.png", "sub/b.lmp"}
               : std::vector<std::string>{"a.png", "locked/c.lmp", "sub/b.lmp"};
    EXPECT_EQ(names, reached);
    EXPECT_TRUE(plan.problems.empty());
}
#endif

TEST(BuildConvert, TextureSidesAndTheirCauses)
{
    TempDir dir;
    write_file(dir / "odd.bmp", flat_bmp(12, 8, 0x808080));
    write_file(dir / "conchars.bmp", flat_bmp(64, 64, 0x000000));
    BuildContext context;
    context_for(&context, "", WAD_MAGIC_WAD2);
    Converted odd = convert(context, dir / "odd.bmp");
    EXPECT_FALSE(odd.ok);
    EXPECT_EQ(odd.problem.cause, BuildCause::not_multiple_of_8);
    EXPECT_EQ(odd.problem.width, 12u);
    // An Index.txt's console font has the one size the engine draws it at.
    BuildEntry font_entry;
    font_entry.name = "CONCHARS";
    font_entry.type = 'E';
    font_entry.converted = true;
    font_entry.files[0] = dir / "conchars.bmp";
    Converted  font;
    std::FILE *stream = std::tmpfile();
    uint32_t   size = 0;
    EXPECT_FALSE(build_convert_file(context, font_entry, stream, &size, &font.problem));
    std::fclose(stream);
    EXPECT_EQ(font.problem.cause, BuildCause::sides_must_be);
    EXPECT_EQ(font.problem.need_width, 128u);

    // Fitted, the texture is scaled to 16 x 16 and its levels made there.
    BuildSettings fit;
    fit.fit = true;
    BuildContext fitted;
    context_for(&fitted, "", WAD_MAGIC_WAD2, "", fit);
    odd = convert(fitted, dir / "odd.bmp");
    ASSERT_TRUE(odd.ok);
    EXPECT_EQ(odd.info.old_width, 12u);
    EXPECT_EQ(le32_get(reinterpret_cast<const uint8_t *>(odd.bytes.data()) + 16), 16u);
    EXPECT_EQ(odd.bytes.size(), 40u + 256 + 64 + 16 + 4);
}

// A WAD3 texture's palette, after its four levels and a count of 256.
std::string wad3_palette_of(const std::string &texture, uint32_t width, uint32_t height)
{
    const size_t pixels = size_t{width} * height;
    const size_t at = 40 + pixels + pixels / 4 + pixels / 16 + pixels / 64 + 2;
    return texture.substr(at, 768);
}

TEST(BuildConvert, Wad3PicturesCarryTheirOwnPalette)
{
    TempDir dir;
    // Two colours, neither in the Quake palette.
    write_file(dir / "two.bmp",
               bmp24(16, 16, [](uint32_t x, uint32_t) { return x < 8 ? 0x123456u : 0xFEDCBAu; }));
    BuildContext chosen;
    context_for(&chosen, "", WAD_MAGIC_WAD3);
    const Converted own = convert(chosen, dir / "two.bmp");
    ASSERT_TRUE(own.ok);
    EXPECT_TRUE(own.info.chosen);
    const std::string palette = wad3_palette_of(own.bytes, 16, 16);
    // Each pixel's index holds its colour exactly.
    const uint8_t left = static_cast<uint8_t>(own.bytes[40]);
    const uint8_t right = static_cast<uint8_t>(own.bytes[40 + 15]);
    EXPECT_EQ(palette.substr(3 * left, 3), std::string("\x12\x34\x56", 3));
    EXPECT_EQ(palette.substr(3 * right, 3), std::string("\xFE\xDC\xBA", 3));

    // Named, the run's palette is every picture's.
    BuildContext named;
    context_for(&named, "", WAD_MAGIC_WAD3, "quake");
    const Converted quake = convert(named, dir / "two.bmp");
    ASSERT_TRUE(quake.ok);
    EXPECT_FALSE(quake.info.chosen);
    EXPECT_EQ(wad3_palette_of(quake.bytes, 16, 16),
              std::string(reinterpret_cast<const char *>(pal_quake()), 768));
}

TEST(BuildConvert, Wad3RawPicturesMustCarryAPalette)
{
    TempDir dir;
    // A WAD2 texture of 16 x 16: its levels and no palette after them.
    std::string mip(16, '\0');
    mip += testkit::le32(16) + testkit::le32(16);
    for (uint32_t offset : {40u, 296u, 360u, 376u})
        mip += testkit::le32(offset);
    mip += std::string(256 + 64 + 16 + 4, '\x01');
    write_file(dir / "old.mip", mip);
    BuildContext context;
    context_for(&context, "", WAD_MAGIC_WAD3);
    const Converted wad3 = convert(context, dir / "old.mip");
    EXPECT_FALSE(wad3.ok);
    EXPECT_EQ(wad3.problem.cause, BuildCause::not_wad3_picture);
    EXPECT_TRUE(wad3.problem.texture);

    BuildContext wad2;
    context_for(&wad2, "", WAD_MAGIC_WAD2);
    const Converted copied = convert(wad2, dir / "old.mip");
    ASSERT_TRUE(copied.ok);
    EXPECT_EQ(copied.bytes, mip);
}

TEST(BuildTextures, TheFirstArchiveOfTheKindGivesEachName)
{
    TempDir     dir;
    std::string wad3 = testkit::build_wad({{"WALL", 'C', "3333"}});
    wad3.replace(0, 4, "WAD3");
    write_file(dir / "hl.wad", wad3);
    write_file(dir / "one.wad", testkit::build_wad({{"Wall", 'D', "1111"}, {"sky", '@', "p"}}));
    write_file(dir / "two.wad", testkit::build_wad({{"wall", 'D', "2222"}, {"SKY", 'D', "s"}}));
    Archive archives[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(archive_open((dir / (i == 0   ? "hl.wad"
                                       : i == 1 ? "one.wad"
                                                : "two.wad"))
                                   .c_str(),
                               &archives[i]),
                  ArchiveProblem::none);
    BuildTexturePlan plan;
    build_plan_textures({&archives[0], &archives[1], &archives[2]}, WAD_MAGIC_WAD2,
                        {"WALL", "sky", "gone", "wall"}, &plan);
    EXPECT_EQ(plan.passed_over, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(plan.missing, std::vector<std::string>{"gone"});
    EXPECT_EQ(plan.from, (std::vector<size_t>{1, 2}));
    EXPECT_EQ(plan.taken, (std::vector<size_t>{0, 1, 1}));

    std::FILE       *stream = std::tmpfile();
    uint32_t         length = 0;
    BuildCopyProblem problem;
    ASSERT_EQ(build_write_copies(stream, WAD_MAGIC_WAD2, plan.copies, &length, &problem), 1);
    Archive written;
    ASSERT_EQ(archive_open_stream(stream, 0, length, &written), ArchiveProblem::none);
    ASSERT_EQ(written.count, 2u);
    // Each entry keeps its archive's name, type and bytes.
    EXPECT_EQ(archive_entry(written, 0).name, "Wall");
    EXPECT_EQ(archive_entry(written, 1).name, "SKY");
    std::string bytes;
    archive_read_entry(written.stream, written, archive_entry(written, 0),
                       [&](const uint8_t *data, size_t size) {
                           bytes.append(reinterpret_cast<const char *>(data), size);
                           return 1;
                       });
    EXPECT_EQ(bytes, "1111");
    std::fclose(stream);
}

TEST(BuildConversions, EveryWorkerCountGivesTheSameEntries)
{
    TempDir                 dir;
    std::vector<BuildEntry> entries;
    for (uint32_t i = 0; i < 12; ++i) {
        const std::string file = "t" + std::to_string(i) + ".bmp";
        write_file(dir / file, bmp24(32, 16, [i](uint32_t x, uint32_t y) {
                       return (x * 7 + y * 13 + i * 29) * 0x010203u & 0xFFFFFFu;
                   }));
        BuildEntry   entry;
        BuildProblem problem;
        ASSERT_TRUE(build_entry_of_file(file, file, WAD_MAGIC_WAD2, false, &entry, &problem));
        entry.files[0] = file;
        entries.push_back(entry);
        // A raw entry between pictures is passed over by the workers.
        if (i == 5) {
            write_file(dir / "raw.lmp", "raw");
            BuildEntry raw;
            ASSERT_TRUE(
                build_entry_of_file("raw.lmp", "raw.lmp", WAD_MAGIC_WAD2, false, &raw, &problem));
            raw.files[0] = "raw.lmp";
            entries.push_back(raw);
        }
    }
    BuildSettings dithered;
    dithered.dither = ColDither::floyd_steinberg;
    BuildContext context;
    context_for(&context, dir.path(), WAD_MAGIC_WAD2, "", dithered);
    std::vector<std::string> first;
    for (const unsigned jobs : {1u, 4u}) {
        SCOPED_TRACE(jobs);
        BuildConversions         conversions(context, entries, jobs, uint64_t{640} << 20);
        std::vector<std::string> pixels;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].converted)
                continue;
            const auto prepared = conversions.take(i);
            ASSERT_TRUE(prepared->ok);
            std::string levels;
            for (const PicturePtr &level : prepared->levels)
                levels.append(reinterpret_cast<const char *>(level->pixels),
                              size_t{level->width} * level->height);
            pixels.push_back(levels);
        }
        if (first.empty())
            first = pixels;
        else
            EXPECT_EQ(pixels, first);
    }
}

} // namespace
