// lumpkit list and check of Quake 2 textures: a .wal file, a folder of them,
// the .wal entries of a PAK (an animation chain among them), every flag, odd
// sides, truncated levels and damaged files.
#include "lumpkit/lumpkit_fixtures.h"

#include <gtest/gtest.h>

using testkit::build_wal;
using testkit::TempDir;
using testkit::WalFixture;

namespace {

const char HEAD[] = " width height      flags   contents       value name"
                    "                            next\n";
const char PATH_HEAD[] = " width height      flags   contents       value name"
                         "                            next                            path\n";

WalFixture frame(const std::string &name, const std::string &next)
{
    WalFixture fixture;
    fixture.name = name;
    fixture.next = next;
    fixture.width = 16;
    fixture.height = 8;
    return fixture;
}

// A row as the table prints it, from the header's fields.
std::string row(uint32_t width, uint32_t height, uint32_t flags, uint32_t contents, int32_t value,
                const std::string &name, const std::string &next, const std::string &path = "")
{
    char numbers[80];
    std::snprintf(numbers, sizeof numbers, "%6u %6u 0x%08x 0x%08x %11d", width, height, flags,
                  contents, value);
    std::string       line = std::string(numbers) + " " + name;
    const std::string shown_next = next.empty() ? "-" : next;
    if (path.empty())
        return line + std::string(name.size() < 31 ? 31 - name.size() : 0, ' ') + " " + shown_next +
               "\n";
    return line + std::string(name.size() < 31 ? 31 - name.size() : 0, ' ') + " " + shown_next +
           std::string(shown_next.size() < 31 ? 31 - shown_next.size() : 0, ' ') + " " + path +
           "\n";
}

TEST(LumpkitWal, ListsAFileWithEveryFlag)
{
    TempDir    dir;
    WalFixture fixture;
    fixture.name = "e1u1/sky_all";
    fixture.width = 17;
    fixture.height = 9;
    fixture.flags = 0x3FF; // every surface flag the game and its compiler know
    fixture.contents = 0x3FFF807F;
    fixture.value = 0xFFFFFF38; // -200
    const std::string bytes = build_wal(fixture);
    testkit::write_file(dir / "all.wal", bytes);
    toolkit::expect_run(kit::run(dir, {"list", "all.wal"}), 0,
                        "all.wal: WAL texture\n" + std::string(HEAD) +
                            row(17, 9, 0x3FF, 0x3FFF807F, -200, "e1u1/sky_all", "") +
                            "1 WAL texture, " + std::to_string(bytes.size()) + " bytes\n");
    toolkit::expect_run(
        kit::run(dir, {"list", "--json", "all.wal"}), 0,
        "{\"archive\": \"all.wal\", \"name\": \"e1u1/sky_all\", \"width\": 17, \"height\": 9, "
        "\"next\": \"\", \"flags\": 1023, \"flag_names\": [\"LIGHT\", \"SLICK\", \"SKY\", "
        "\"WARP\", \"TRANS33\", \"TRANS66\", \"FLOWING\", \"NODRAW\", \"HINT\", \"SKIP\"], "
        "\"contents\": 1073709183, \"contents_names\": [\"SOLID\", \"WINDOW\", \"AUX\", "
        "\"LAVA\", \"SLIME\", \"WATER\", \"MIST\", \"AREAPORTAL\", \"PLAYERCLIP\", "
        "\"MONSTERCLIP\", \"CURRENT_0\", \"CURRENT_90\", \"CURRENT_180\", \"CURRENT_270\", "
        "\"CURRENT_UP\", \"CURRENT_DOWN\", \"ORIGIN\", \"MONSTER\", \"DEADMONSTER\", \"DETAIL\", "
        "\"TRANSLUCENT\", \"LADDER\"], \"value\": -200, \"offsets\": [100, 253, 285, 293], "
        "\"size\": 295}\n");
}

TEST(LumpkitWal, ListsTheTexturesOfAPakAndOfAFolder)
{
    TempDir           dir;
    const std::string f1 = build_wal(frame("e1u1/lava_1", "e1u1/lava_2"));
    const std::string f2 = build_wal(frame("e1u1/lava_2", "e1u1/lava_3"));
    const std::string f3 = build_wal(frame("e1u1/lava_3", "e1u1/lava_1"));
    testkit::write_file(dir / "q2.pak",
                        testkit::build_pak({{"pics/colormap.pcx", "not read"},
                                            {"textures/e1u1/lava_1.wal", f1},
                                            {"textures/e1u1/lava_2.wal", f2},
                                            {"textures/e1u1/LAVA_3.WAL", f3},
                                            {"textures/e1u1/broken.wal", "not a texture"}}));
    const std::string chain =
        row(16, 8, 0, 0, 0, "e1u1/lava_1", "e1u1/lava_2", "textures/e1u1/lava_1.wal") +
        row(16, 8, 0, 0, 0, "e1u1/lava_2", "e1u1/lava_3", "textures/e1u1/lava_2.wal") +
        row(16, 8, 0, 0, 0, "e1u1/lava_3", "e1u1/lava_1", "textures/e1u1/LAVA_3.WAL");
    const std::string total = "3 WAL textures, " + std::to_string(3 * f1.size()) + " bytes\n";
    // A damaged one costs itself and the status; the others are listed.
    toolkit::expect_run(kit::run(dir, {"list", "--wal", "q2.pak"}), 1,
                        "q2.pak: PAK, 3 WAL textures\n" + std::string(PATH_HEAD) + chain + total,
                        "lumpkit: q2.pak: entry 4 (textures/e1u1/broken.wal): not a readable WAL "
                        "texture (lumpkit check tells why)\n");
    // One entry of the PAK, named.
    toolkit::expect_run(kit::run(dir, {"list", "q2.pak:textures/e1u1/lava_2.wal"}), 0,
                        "q2.pak:textures/e1u1/lava_2.wal: WAL texture\n" + std::string(HEAD) +
                            row(16, 8, 0, 0, 0, "e1u1/lava_2", "e1u1/lava_3") + "1 WAL texture, " +
                            std::to_string(f2.size()) + " bytes\n");

    // A folder: the .wal files below it, whatever the case of the extension,
    // in the order of their paths; other files are passed over.
    ASSERT_TRUE(testkit::make_dir(dir / "textures"));
    ASSERT_TRUE(testkit::make_dir(dir / "textures/e1u1"));
    testkit::write_file(dir / "textures/e1u1/lava_2.wal", f2);
    testkit::write_file(dir / "textures/e1u1/LAVA_3.WAL", f3);
    testkit::write_file(dir / "textures/top.wal", f1);
    testkit::write_file(dir / "textures/readme.txt", "hello");
    toolkit::expect_run(kit::run(dir, {"list", "textures"}), 0,
                        "textures: folder, 3 WAL textures\n" + std::string(PATH_HEAD) +
                            row(16, 8, 0, 0, 0, "e1u1/lava_3", "e1u1/lava_1", "e1u1/LAVA_3.WAL") +
                            row(16, 8, 0, 0, 0, "e1u1/lava_2", "e1u1/lava_3", "e1u1/lava_2.wal") +
                            row(16, 8, 0, 0, 0, "e1u1/lava_1", "e1u1/lava_2", "top.wal") + total);
    testkit::write_file(dir / "textures/bad.wal", "WAD2");
    const kit::ToolRun bad = kit::run(dir, {"list", "textures"});
    EXPECT_EQ(bad.outcome.status, 1);
    EXPECT_NE(bad.outcome.out.find("3 WAL textures"), std::string::npos);
    EXPECT_NE(bad.outcome.err.find("bad.wal: "), std::string::npos) << bad.outcome.err;
}

TEST(LumpkitWal, CheckJudgesLevelsAndNames)
{
    TempDir           dir;
    WalFixture        fixture = frame("e1u1/cut", "");
    const std::string whole = build_wal(fixture);
    testkit::write_file(dir / "good.wal", whole);
    // Level 3 (2 x 1 at offset 100 + 128 + 32 + 8) cut off, as files were
    // that editors had to read.
    testkit::write_file(dir / "cut.wal", whole.substr(0, whole.size() - 1));
    std::string unterminated = whole;
    unterminated.replace(testkit::WAL_NEXT_AT, 32, std::string(32, 'n'));
    testkit::write_file(dir / "next.wal", unterminated);
    testkit::write_file(dir / "q2.pak",
                        testkit::build_pak({{"textures/cut.wal", whole.substr(0, 200)}}));

    toolkit::expect_run(kit::run(dir, {"check", "good.wal"}), 0, "good.wal: ok\n");
    toolkit::expect_run(kit::run(dir, {"check", "cut.wal"}), 0,
                        "cut.wal: level 3 lies outside the file (offset 268, 2 bytes, file 269 "
                        "bytes)\ncut.wal: 0 errors, 1 warning\n");
    toolkit::expect_run(kit::run(dir, {"check", "--strict", "cut.wal"}), 1,
                        "cut.wal: level 3 lies outside the file (offset 268, 2 bytes, file 269 "
                        "bytes)\ncut.wal: 0 errors, 1 warning\n");
    toolkit::expect_run(kit::run(dir, {"check", "next.wal"}), 1,
                        "next.wal: the next frame's name fills its 32 bytes with no terminating "
                        "zero\nnext.wal: 1 error, 0 warnings\n");
    // Level 0 cut short: no texture to list, and the check says why.
    toolkit::expect_run(kit::run(dir, {"check", "q2.pak:textures/cut.wal"}), 1,
                        "q2.pak:textures/cut.wal: level 0 lies outside the file (offset 100, 128 "
                        "bytes, file 200 bytes)\n"
                        "q2.pak:textures/cut.wal: level 1 lies outside the file (offset 228, 32 "
                        "bytes, file 200 bytes)\n"
                        "q2.pak:textures/cut.wal: level 2 lies outside the file (offset 260, 8 "
                        "bytes, file 200 bytes)\n"
                        "q2.pak:textures/cut.wal: level 3 lies outside the file (offset 268, 2 "
                        "bytes, file 200 bytes)\n"
                        "q2.pak:textures/cut.wal: 1 error, 3 warnings\n");
    toolkit::expect_run(kit::run(dir, {"list", "q2.pak:textures/cut.wal"}), 1, "",
                        "lumpkit: q2.pak:textures/cut.wal: the header or directory cannot be read "
                        "(lumpkit check tells why)\n");
}

std::string q2_palette()
{
    std::string palette(768, '\0');
    for (int i = 0; i < 768; ++i)
        palette[i] = static_cast<char>((i * 11 + 7) & 0xFF);
    return palette;
}

// extract -f png --mips of a WAL inside a PAK: each level an indexed PNG in
// the PAK's pics/colormap.pcx, no see-through index, and Wal.txt with every
// field of the header; BMP alike; the header's raw name field where its text
// does not say all of it; without a palette a refusal that writes nothing.
TEST(LumpkitWal, ExtractWritesTheLevelsAndTheHeader)
{
    LUMPKIT_NEED_SPNG();
    TempDir    dir;
    WalFixture fixture = frame("e1u1/lava_1", "e1u1/lava_2");
    fixture.flags = 0x21;
    fixture.contents = 0x8;
    fixture.value = 300;
    fixture.seed = 4;
    const std::string wal = build_wal(fixture);
    testkit::write_file(
        dir / "pak0.pak",
        testkit::build_pak(
            {{"pics/colormap.pcx", testkit::build_pcx(1, 1, std::string("\x00", 1), q2_palette())},
             {"textures/e1u1/lava_1.wal", wal}}));
    const kit::ToolRun run = kit::run(
        dir, {"extract", "-f", "png", "--mips", "-o", "out", "pak0.pak:textures/e1u1/lava_1.wal"});
    EXPECT_EQ(run.outcome.status, 0) << run.outcome.err;
    EXPECT_EQ(run.files, (std::vector<std::string>{
                             "out/Wal.txt", "out/lava_1.mipmap1.png", "out/lava_1.mipmap2.png",
                             "out/lava_1.mipmap3.png", "out/lava_1.png", "pak0.pak"}));
    const char *files[4] = {"lava_1.png", "lava_1.mipmap1.png", "lava_1.mipmap2.png",
                            "lava_1.mipmap3.png"};
    size_t      at = 100;
    for (uint32_t level = 0; level < 4; ++level) {
        SCOPED_TRACE(files[level]);
        const uint32_t w = 16 >> level, h = 8 >> level;
        kit::expect_png(testkit::read_file(dir / ("out/" + std::string(files[level]))), w, h,
                        wal.substr(at, size_t{w} * h), q2_palette(), kit::OPAQUE);
        at += size_t{w} * h;
    }
    EXPECT_EQ(testkit::read_file(dir / "out/Wal.txt"), "lumpkit wal 1\n"
                                                       "name e1u1/lava_1\n"
                                                       "width 16\n"
                                                       "height 8\n"
                                                       "offsets 100 228 260 268\n"
                                                       "next e1u1/lava_2\n"
                                                       "flags 0x00000021\n"
                                                       "contents 0x00000008\n"
                                                       "value 300\n"
                                                       "length 270\n"
                                                       "level 0 lava_1.png\n"
                                                       "level 1 lava_1.mipmap1.png\n"
                                                       "level 2 lava_1.mipmap2.png\n"
                                                       "level 3 lava_1.mipmap3.png\n");

    // Alone, with -p and BMP: level 0 only; a name field with bytes after
    // its zero is kept whole.
    std::string odd = wal;
    odd[30] = 'x';
    testkit::write_file(dir / "odd.wal", odd);
    testkit::write_file(dir / "q2.lmp", q2_palette());
    const kit::ToolRun bmp =
        kit::run(dir, {"extract", "-q", "-f", "bmp", "-p", "q2.lmp", "odd.wal"});
    EXPECT_EQ(bmp.outcome.status, 0) << bmp.outcome.err;
    EXPECT_TRUE(testkit::exists(dir / "odd.dir/odd.bmp"));
    EXPECT_FALSE(testkit::exists(dir / "odd.dir/odd.mipmap1.bmp"));
    std::string field = "e1u1/lava_1";
    field.resize(32, '\0');
    field[30] = 'x';
    std::string hex;
    for (char c : field) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        hex += pair;
    }
    const std::string text = testkit::read_file(dir / "odd.dir/Wal.txt");
    EXPECT_EQ(text.substr(0, text.find("width")), "lumpkit wal 1\nname_bytes " + hex + "\n");

    const kit::ToolRun none = kit::run(dir, {"extract", "-f", "png", "odd.wal"});
    EXPECT_EQ(none.outcome.status, 1);
    EXPECT_EQ(none.outcome.err,
              testkit::console_text("lumpkit: odd.wal: Quake 2 textures are drawn in the game's "
                                    "palette, which lumpkit does not carry: give -p (a palette "
                                    "file, or pak0.pak:pics/colormap.pcx)\n"));
    EXPECT_FALSE(testkit::exists(dir / "odd.dir/odd.png"));
}

// The indices and the palette of an 8-bit BMP as the format lays them out:
// the palette from byte 54 (blue, green, red, a spare byte), the rows from
// the bottom, each padded to 4 bytes.
void expect_bmp(const std::string &bmp, uint32_t width, uint32_t height, const std::string &indices,
                const std::string &palette)
{
    ASSERT_GE(bmp.size(), 54u + 1024u);
    ASSERT_EQ(bmp.substr(0, 2), "BM");
    std::string colours;
    for (size_t i = 0; i < 256; ++i)
        colours += {bmp[54 + i * 4 + 2], bmp[54 + i * 4 + 1], bmp[54 + i * 4]};
    EXPECT_EQ(colours, palette);
    const auto     byte = [&](size_t at) { return static_cast<uint8_t>(bmp[at]); };
    const uint32_t start = byte(10) | byte(11) << 8 | byte(12) << 16 | uint32_t{byte(13)} << 24;
    const uint32_t stride = (width + 3) / 4 * 4;
    ASSERT_GE(bmp.size(), size_t{start} + size_t{stride} * height);
    std::string rows;
    for (uint32_t y = 0; y < height; ++y)
        rows += bmp.substr(start + size_t{height - 1 - y} * stride, width);
    EXPECT_EQ(rows, indices);
}

// extract -f png|bmp of a Quake 2 PAK: each .wal's level 0 in the palette of
// its pics/colormap.pcx, each .pcx in its own, read only within its entry
// (the PAK's directory follows it), every one recorded so that pack refuses
// it; -f pcx leaves both as they are; a PCX whose runs end early is named
// and the rest extracted.
TEST(LumpkitWal, ExtractOfAPakConvertsItsTexturesAndPictures)
{
    LUMPKIT_NEED_SPNG();
    TempDir    dir;
    WalFixture fixture = frame("e1u1/x", "");
    fixture.seed = 3;
    const std::string wal = build_wal(fixture);
    std::string       own(768, '\0');
    for (int i = 0; i < 768; ++i)
        own[i] = static_cast<char>((i * 5 + 1) & 0xFF);
    // 3 x 2 in lines of 4: a run of two, 0xC8 as a run of one, the padding.
    const std::string runs("\xC2\x05\xC1\xC8\x00\x01\x02\x03\x00", 9);
    const std::string pixels("\x05\x05\xC8\x01\x02\x03", 6);
    const std::string pcx = testkit::build_pcx(3, 2, runs, own);
    const std::string colormap = testkit::build_pcx(1, 1, std::string("\x00\x00", 2), q2_palette());
    const std::string cut = testkit::build_pcx(3, 2, std::string("\xC2\x05", 2), own);
    testkit::write_file(dir / "q2.pak", testkit::build_pak({{"pics/colormap.pcx", colormap},
                                                            {"textures/e1u1/x.wal", wal},
                                                            {"pics/y.pcx", pcx}}));
    const kit::ToolRun run = kit::run(dir, {"extract", "-f", "png", "-o", "out", "q2.pak"});
    const std::string  x = testkit::read_file(dir / "out/textures/e1u1/x.png");
    const std::string  y = testkit::read_file(dir / "out/pics/y.png");
    const std::string  record = "lumpkit: pictures converted from lumps\n"
                                "pics/colormap.png\tpics/colormap.pcx\n"
                                "textures/e1u1/x.png\ttextures/e1u1/x.wal\n"
                                "pics/y.png\tpics/y.pcx\n";
    const uint64_t     bytes =
        testkit::read_file(dir / "out/pics/colormap.png").size() + x.size() + y.size();
    toolkit::expect_run(run, 0, "",
                        "lumpkit: palette: the PAK's pics/colormap.pcx\n"
                        "lumpkit: 3 files, " +
                            std::to_string(bytes) + " bytes, written to out\n");
    kit::expect_png(x, 16, 8, wal.substr(100, 128), q2_palette(), kit::OPAQUE);
    kit::expect_png(y, 3, 2, pixels, own, kit::OPAQUE);
    kit::expect_png(testkit::read_file(dir / "out/pics/colormap.png"), 1, 1, std::string("\x00", 1),
                    q2_palette(), kit::OPAQUE);
    EXPECT_EQ(testkit::read_file(dir / "out/%pictures.txt"), record);

    const kit::ToolRun refused = kit::run(dir, {"pack", "--pak", "-o", "re.pak", "out"});
    EXPECT_EQ(refused.outcome.status, 1);
    for (const char *file : {"textures/e1u1/x.png", "pics/y.png"}) {
        SCOPED_TRACE(file);
        const std::string path = file;
        EXPECT_NE(refused.outcome.err.find("extraction converted from " +
                                           path.substr(0, path.size() - 4)),
                  std::string::npos)
            << refused.outcome.err;
    }
    EXPECT_FALSE(testkit::exists(dir / "re.pak"));

    toolkit::expect_run(kit::run(dir, {"extract", "-q", "-f", "bmp", "-o", "bmp", "q2.pak"}), 0, "",
                        "");
    expect_bmp(testkit::read_file(dir / "bmp/textures/e1u1/x.bmp"), 16, 8, wal.substr(100, 128),
               q2_palette());
    expect_bmp(testkit::read_file(dir / "bmp/pics/y.bmp"), 3, 2, pixels, own);
    EXPECT_EQ(testkit::read_file(dir / "bmp/%pictures.txt"),
              "lumpkit: pictures converted from lumps\n"
              "pics/colormap.bmp\tpics/colormap.pcx\n"
              "textures/e1u1/x.bmp\ttextures/e1u1/x.wal\n"
              "pics/y.bmp\tpics/y.pcx\n");

    // As PCX the pictures already are what was asked, and a texture's file
    // is its own raw form.
    const kit::ToolRun as_pcx =
        kit::run(dir, {"extract", "-q", "-f", "pcx", "-o", "pcx", "q2.pak"});
    toolkit::expect_run(as_pcx, 0, "", "");
    EXPECT_EQ(testkit::read_file(dir / "pcx/pics/y.pcx"), pcx);
    EXPECT_EQ(testkit::read_file(dir / "pcx/textures/e1u1/x.wal"), wal);
    EXPECT_FALSE(testkit::exists(dir / "pcx/%pictures.txt"));

    testkit::write_file(dir / "cut.pak",
                        testkit::build_pak({{"pics/cut.pcx", cut}, {"pics/y.pcx", pcx}}));
    const kit::ToolRun damaged =
        kit::run(dir, {"extract", "-q", "-f", "png", "-o", "cut", "cut.pak"});
    EXPECT_EQ(damaged.outcome.status, 1);
    EXPECT_EQ(damaged.outcome.err,
              "lumpkit: " + kit::in(kit::in("cut", "pics"), "cut.png") +
                  ": not a readable PCX picture (the PCX does not end with its 256-colour "
                  "palette (0x0C and 768 bytes)); extract it with -f raw\n");
    EXPECT_FALSE(testkit::exists(dir / "cut/pics/cut.png"));
    kit::expect_png(testkit::read_file(dir / "cut/pics/y.png"), 3, 2, pixels, own, kit::OPAQUE);
    EXPECT_EQ(testkit::read_file(dir / "cut/%pictures.txt"),
              "lumpkit: pictures converted from lumps\npics/y.png\tpics/y.pcx\n");
}

// Without pics/colormap.pcx and without -p a PAK's textures are copied as
// they are, said once, and its PCX pictures converted all the same; with -p
// the textures are drawn in it.
TEST(LumpkitWal, ExtractOfAPakWithoutItsPaletteCopiesTheTexturesRaw)
{
    LUMPKIT_NEED_SPNG();
    TempDir           dir;
    const std::string a = build_wal(frame("e1u1/a", ""));
    const std::string b = build_wal(frame("e1u1/b", "e1u1/a"));
    const std::string pcx = testkit::build_pcx(1, 1, std::string("\x07\x00", 2), q2_palette());
    testkit::write_file(dir / "mod.pak", testkit::build_pak({{"textures/e1u1/a.wal", a},
                                                             {"textures/e1u1/b.wal", b},
                                                             {"pics/y.pcx", pcx}}));
    const kit::ToolRun run = kit::run(dir, {"extract", "-f", "png", "-o", "out", "mod.pak"});
    const std::string  y = testkit::read_file(dir / "out/pics/y.png");
    const std::string  record = "lumpkit: pictures converted from lumps\npics/y.png\tpics/y.pcx\n";
    toolkit::expect_run(
        run, 0, "",
        testkit::console_text(
            "lumpkit: mod.pak: no pics/colormap.pcx for its Quake 2 textures' palette, so they "
            "are copied raw; give -p (a palette file, or pak0.pak:pics/colormap.pcx) to convert "
            "them\n"
            "lumpkit: 3 files, " +
            std::to_string(a.size() + b.size() + y.size()) + " bytes, written to out\n"));
    EXPECT_EQ(testkit::read_file(dir / "out/textures/e1u1/a.wal"), a);
    EXPECT_EQ(testkit::read_file(dir / "out/textures/e1u1/b.wal"), b);
    kit::expect_png(y, 1, 1, std::string("\x07", 1), q2_palette(), kit::OPAQUE);
    EXPECT_EQ(testkit::read_file(dir / "out/%pictures.txt"), record);

    testkit::write_file(dir / "q2.lmp", q2_palette());
    toolkit::expect_run(
        kit::run(dir, {"extract", "-q", "-f", "png", "-p", "q2.lmp", "-o", "p", "mod.pak"}), 0, "",
        "");
    kit::expect_png(testkit::read_file(dir / "p/textures/e1u1/a.png"), 16, 8, a.substr(100, 128),
                    q2_palette(), kit::OPAQUE);
}

} // namespace
