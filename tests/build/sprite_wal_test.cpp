// Sprites and Quake 2 textures of the build module, linked directly: the
// causes of a request refused, the cells a sheet is cut into, the running
// totals a group's intervals are stored as, and where textures go.
#include "build/sprite.h"
#include "build/wal.h"
#include "common/testkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testkit::TempDir;
using testkit::write_file;

// A 24-bit BMP of one colour (0xRRGGBB).
std::string flat_bmp(uint32_t width, uint32_t height, uint32_t rgb)
{
    const uint32_t row = (width * 3 + 3) & ~3u;
    std::string    line;
    for (uint32_t x = 0; x < width; ++x) {
        line += static_cast<char>(rgb & 0xFF);
        line += static_cast<char>((rgb >> 8) & 0xFF);
        line += static_cast<char>((rgb >> 16) & 0xFF);
    }
    line.resize(row, '\0');
    std::string pixels;
    for (uint32_t y = 0; y < height; ++y)
        pixels += line;
    const std::string info =
        testkit::le32(40) + testkit::le32(width) + testkit::le32(height) + testkit::le16(1) +
        testkit::le16(24) + testkit::le32(0) + testkit::le32(static_cast<uint32_t>(pixels.size())) +
        testkit::le32(2835) + testkit::le32(2835) + testkit::le32(0) + testkit::le32(0);
    return "BM" + testkit::le32(static_cast<uint32_t>(14 + info.size() + pixels.size())) +
           testkit::le32(0) + testkit::le32(14 + 40) + info + pixels;
}

TEST(BuildSprite, RequestsAreReadOrRefusedWithTheirCause)
{
    struct Case {
        uint32_t         version;
        std::string      type, format, origin, interval, cells, palette;
        BuildSpriteCause cause;
    };
    const Case cases[] = {
        {SPRITE_QUAKE, "upright", "", "", "", "", "", BuildSpriteCause::not_a_type},
        // The type is judged before the format, the format's kind before its name.
        {SPRITE_QUAKE, "upright", "glow", "", "", "", "", BuildSpriteCause::not_a_type},
        {SPRITE_QUAKE, "", "glow", "", "", "", "", BuildSpriteCause::format_not_hl},
        {SPRITE_HALF_LIFE, "", "glow", "", "", "", "", BuildSpriteCause::not_a_format},
        {SPRITE_QUAKE, "", "", "1", "", "", "", BuildSpriteCause::bad_origin},
        {SPRITE_QUAKE, "", "", "1,", "", "", "", BuildSpriteCause::bad_origin},
        {SPRITE_QUAKE, "", "", "1,2,3", "", "", "", BuildSpriteCause::bad_origin},
        {SPRITE_QUAKE, "", "", "", "0", "", "", BuildSpriteCause::bad_interval},
        {SPRITE_QUAKE, "", "", "", "inf", "", "", BuildSpriteCause::bad_interval},
        {SPRITE_QUAKE, "", "", "", "0.1s", "", "", BuildSpriteCause::bad_interval},
        {SPRITE_QUAKE, "", "", "", "", "0x2", "", BuildSpriteCause::bad_cells},
        {SPRITE_QUAKE, "", "", "", "", "2x", "", BuildSpriteCause::bad_cells},
        {SPRITE_QUAKE, "", "", "", "", "-1x2", "", BuildSpriteCause::bad_cells},
        {SPRITE_RGBA, "", "", "", "", "", "quake", BuildSpriteCause::palette_not_taken},
        {SPRITE_HALF_LIFE, "", "index_alpha", "", "", "", "quake",
         BuildSpriteCause::palette_not_taken},
        {SPRITE_HALF_LIFE, "oriented", "additive", "center", "1e-1", " 4 X 2 ", "quake",
         BuildSpriteCause::none},
    };
    for (const Case &c : cases) {
        BuildSpriteRequest request;
        request.version = c.version;
        request.type = c.type;
        request.format = c.format;
        request.origin = c.origin;
        request.interval = c.interval;
        request.cells = c.cells;
        request.palette = c.palette;
        BuildSpriteSettings settings;
        BuildSpriteProblem  problem;
        const bool          read = build_sprite_settings(request, &settings, &problem);
        SCOPED_TRACE(c.type + "|" + c.format + "|" + c.origin + "|" + c.interval + "|" + c.cells);
        EXPECT_EQ(read, c.cause == BuildSpriteCause::none);
        if (!read) {
            EXPECT_EQ(problem.cause, c.cause);
            continue;
        }
        EXPECT_EQ(settings.header.type, uint32_t{SPRITE_ORIENTED});
        EXPECT_EQ(settings.header.format, uint32_t{SPRITE_ADDITIVE});
        EXPECT_TRUE(settings.centre);
        EXPECT_FLOAT_EQ(settings.interval, 0.1f);
        EXPECT_EQ(settings.columns, 4u);
        EXPECT_EQ(settings.rows, 2u);
    }
    BuildSpriteRequest  request;
    BuildSpriteSettings settings;
    BuildSpriteProblem  problem;
    request.origin = "-3,40";
    ASSERT_TRUE(build_sprite_settings(request, &settings, &problem));
    EXPECT_FALSE(settings.centre);
    EXPECT_EQ(settings.origin_x, -3);
    EXPECT_EQ(settings.origin_y, 40);
}

TEST(BuildSprite, CellsAreCutRowByRow)
{
    // A 6 x 4 sheet of RGBA pixels whose red byte is its index, cut 3 x 2:
    // cells of 2 x 2, the first row of cells first.
    BuildSpriteFrame sheet;
    sheet.file = 7;
    sheet.width = 6;
    sheet.height = 4;
    for (uint32_t i = 0; i < 24; ++i)
        sheet.pixels.insert(sheet.pixels.end(), {static_cast<uint8_t>(i), 0, 0, 255});
    const std::vector<BuildSpriteFrame> cells = build_sprite_cut(sheet, 3, 2);
    ASSERT_EQ(cells.size(), 6u);
    for (uint32_t n = 0; n < 6; ++n) {
        const BuildSpriteFrame &cell = cells[n];
        SCOPED_TRACE(n);
        EXPECT_EQ(cell.file, 7u);
        EXPECT_TRUE(cell.cell);
        EXPECT_EQ(cell.column, n % 3);
        EXPECT_EQ(cell.row, n / 3);
        ASSERT_EQ(cell.width, 2u);
        ASSERT_EQ(cell.height, 2u);
        ASSERT_EQ(cell.pixels.size(), 16u);
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 2; ++x)
                EXPECT_EQ(cell.pixels[(y * 2 + x) * 4],
                          (cell.row * 2 + y) * 6 + cell.column * 2 + x);
    }
}

TEST(BuildSprite, FramesPlanGroupsOriginsAndUnevenCells)
{
    TempDir dir;
    write_file(dir / "a.bmp", flat_bmp(8, 4, 0xFF0000));
    write_file(dir / "b.bmp", flat_bmp(3, 5, 0x00FF00));
    const std::vector<std::string> files = {dir / "a.bmp", dir / "b.bmp", dir / "a.bmp"};

    BuildSpriteRequest request;
    request.version = SPRITE_RGBA;
    request.interval = "0.1";
    BuildSpriteSettings settings;
    BuildSpriteProblem  problem;
    ASSERT_TRUE(build_sprite_settings(request, &settings, &problem));
    BuildSpriteFrames frames;
    ASSERT_TRUE(build_sprite_frames(settings, files, &frames, &problem));
    const SpriteHeader &header = frames.settings.header;
    EXPECT_EQ(header.frame_count, 1u); // one group
    EXPECT_EQ(header.max_width, 8u);
    EXPECT_EQ(header.max_height, 5u);
    ASSERT_EQ(frames.pictures.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const SpriteFrame &picture = frames.pictures[i];
        EXPECT_EQ(picture.in_group, i);
        EXPECT_EQ(picture.group_size, 3u);
        // The time each picture ends, each a product, not a sum of floats.
        EXPECT_EQ(picture.interval, static_cast<float>(double{0.1f} * (i + 1)));
        EXPECT_EQ(picture.origin_x, -static_cast<int32_t>(picture.width / 2));
        EXPECT_EQ(picture.origin_y, static_cast<int32_t>(picture.height / 2));
    }
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(build_sprite_frame_pixels(frames, 1, &pixels));
    ASSERT_EQ(pixels.size(), 3u * 5 * 4);
    EXPECT_EQ(pixels[1], 0xFF);

    // Without an interval each picture is a frame of its own; cells must divide.
    request.interval.clear();
    request.cells = "2x2";
    ASSERT_TRUE(build_sprite_settings(request, &settings, &problem));
    BuildSpriteFrames cut;
    EXPECT_FALSE(build_sprite_frames(settings, files, &cut, &problem));
    EXPECT_EQ(problem.cause, BuildSpriteCause::cells_uneven);
    EXPECT_EQ(problem.path, files[1]);
    EXPECT_EQ(problem.width, 3u);
    EXPECT_EQ(problem.height, 5u);
    EXPECT_EQ(cut.frames.size(), 4u); // the first file's cells

    request.cells.clear();
    ASSERT_TRUE(build_sprite_settings(request, &settings, &problem));
    BuildSpriteFrames single;
    ASSERT_TRUE(build_sprite_frames(settings, files, &single, &problem));
    EXPECT_EQ(single.settings.header.frame_count, 3u);
    EXPECT_EQ(single.pictures[2].group, 2u);
    EXPECT_EQ(single.pictures[2].interval, 0.0f);

    BuildSpriteFrames missing;
    EXPECT_FALSE(build_sprite_frames(settings, {dir / "none.bmp"}, &missing, &problem));
    EXPECT_EQ(problem.cause, BuildSpriteCause::no_such_file);
}

TEST(BuildSprite, DescribedFoldersNameTheirFileAtFault)
{
    TempDir dir;
    EXPECT_FALSE(build_holds_sprite_description(dir.path()));
    BuildSpriteDescribed described;
    BuildSpriteProblem   problem;
    EXPECT_FALSE(build_sprite_described(dir.path(), "", &described, &problem));
    EXPECT_EQ(problem.cause, BuildSpriteCause::inside_missing);
    EXPECT_EQ(problem.path, "Sprite.txt");

    write_file(dir / "Sprite.txt", "not a description\n");
    EXPECT_TRUE(build_holds_sprite_description(dir.path()));
    EXPECT_FALSE(build_sprite_described(dir.path(), "", &described, &problem));
    EXPECT_EQ(problem.cause, BuildSpriteCause::description_line);
    EXPECT_GT(problem.line, 0u);

    const std::pair<std::string, std::string> names[] = {
        {"fire.dir", "fire.spr"},
        {"fire.DIR/", "fire.spr"},
        {"fire", "fire.spr"},
        {".dir", ".dir.spr"},
        {".", ""},
        {"", ""},
    };
    for (const auto &[folder, sprite] : names)
        EXPECT_EQ(build_sprite_name_of_folder(folder), sprite) << folder;
}

TEST(BuildWal, SettingsAreReadOrRefusedWithTheirCause)
{
    struct Case {
        std::string   flags, contents, value, next;
        BuildWalCause cause;
        std::string   what;
    };
    const Case cases[] = {
        {"LIGHT,BRIGHT", "", "", "", BuildWalCause::bad_flags, "BRIGHT"},
        {"", "WATER,WET", "", "", BuildWalCause::bad_contents, "WET"},
        {"", "", "2147483648", "", BuildWalCause::bad_value, "2147483648"},
        {"", "", "1x", "", BuildWalCause::bad_value, "1x"},
        {"", "", "", std::string(32, 'a'), BuildWalCause::next_too_long, std::string(32, 'a')},
        {"", "", "", "a//b", BuildWalCause::next_not_name, "a//b"},
        {"LIGHT,WARP", "0x20", "-2147483648", std::string(31, 'a'), BuildWalCause::none, ""},
    };
    for (const Case &c : cases) {
        BuildWalRequest request;
        request.flags = c.flags;
        request.contents = c.contents;
        request.value = c.value;
        request.next = c.next;
        BuildWalRun     run;
        BuildWalProblem problem;
        const bool      read = build_wal_settings(request, &run, &problem);
        SCOPED_TRACE(c.flags + "|" + c.contents + "|" + c.value + "|" + c.next);
        EXPECT_EQ(read, c.cause == BuildWalCause::none);
        if (!read) {
            EXPECT_EQ(problem.cause, c.cause);
            EXPECT_EQ(problem.what, c.what);
            continue;
        }
        EXPECT_EQ(run.contents, 0x20u);
        EXPECT_EQ(run.value, INT32_MIN);
        EXPECT_NE(run.flags, 0u);
    }
    const std::pair<const char *, bool> names[] = {
        {"wall", true},  {"base/wall_1", true}, {"", false},     {"a/", false},
        {"/a", false},   {"a/../b", false},     {"a\\b", false}, {"c:x", false},
        {"a\tb", false}, {"a b", true},         {"\x7f", false},
    };
    for (const auto &[name, path] : names)
        EXPECT_EQ(build_wal_name_is_path(name), path) << name;
}

TEST(BuildWal, NoPaletteIsSaidOnceAndOutputsClashFolded)
{
    TempDir dir;
    write_file(dir / "a.bmp", flat_bmp(16, 16, 0x808080));
    std::vector<BuildWalSource>  sources;
    size_t                       skipped = 0;
    std::vector<BuildWalProblem> said;
    const BuildWalSink sink = [&](const BuildWalProblem &problem) { said.push_back(problem); };
    ASSERT_TRUE(build_wal_gather(dir / "a.bmp", &sources, &skipped, sink));
    ASSERT_TRUE(build_wal_gather(dir / "a.bmp", &sources, &skipped, sink));
    BuildWalRun     run;
    BuildWalProblem problem;
    ASSERT_TRUE(build_wal_settings(BuildWalRequest{}, &run, &problem));
    EXPECT_FALSE(build_wal_make(&run, &sources[0], sink));
    EXPECT_FALSE(build_wal_make(&run, &sources[1], sink));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].cause, BuildWalCause::no_palette);

    // Names folded clash; a description's name that is no path goes by its
    // folder's; a PAK puts every texture below textures/.
    said.clear();
    std::vector<BuildWalSource> made(3);
    made[0].name = "Wall";
    made[0].picture = "x/Wall.png";
    made[1].name = "../bad";
    made[1].folder = "desc";
    made[1].relative = "sub/stone.dir";
    made[2].name = "wALL";
    made[2].picture = "y/wALL.png";
    EXPECT_FALSE(build_wal_outputs(&made, true, sink));
    EXPECT_EQ(made[0].output, "textures/Wall.wal");
    EXPECT_EQ(made[1].output, "textures/sub/stone.wal");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].cause, BuildWalCause::same_output);
    EXPECT_EQ(said[0].path, "x/Wall.png");
    EXPECT_EQ(said[0].other, "y/wALL.png");
    EXPECT_EQ(said[0].what, "textures/wALL.wal");

    const std::pair<const char *, BuildWalOutput> outputs[] = {
        {"a.PAK", BuildWalOutput::pak},
        {"a.wal", BuildWalOutput::file},
        {".wal", BuildWalOutput::folder},
        {"textures", BuildWalOutput::folder}};
    for (const auto &[output, kind] : outputs)
        EXPECT_EQ(build_wal_output_of(output), kind) << output;
}

} // namespace
