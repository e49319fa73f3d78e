// lumpkit pack of Quake 2 textures: extracted folders packed back byte for
// byte (gaps, bytes after the levels, odd sides, levels cut short, raw name
// fields), pictures made into textures with every flag and an animation
// chain, a PAK's palette named by path, and the refusals.
#include "lumpkit/lumpkit_fixtures.h"

#include <gtest/gtest.h>

using testkit::build_wal;
using testkit::TempDir;
using testkit::WalFixture;

namespace {

// A palette of distinct colours: index i is (i, 255 - i, i * 7).
std::string q2_palette()
{
    std::string palette;
    for (int i = 0; i < 256; ++i)
        palette += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i * 7)};
    return palette;
}

std::string le32_at(uint32_t value)
{
    return testkit::le32(value);
}

#ifdef LUMPEX_HAVE_SPNG
// An RGBA PNG written by libspng (the test kit's encoder).
std::string rgba_png(uint32_t width, uint32_t height, const std::string &rgba)
{
    return kit::encode_png(width, height, kit::RGBA, rgba);
}
#else
std::string rgba_png(uint32_t, uint32_t, const std::string &)
{
    return std::string();
}
#endif

// A WAL laid out by hand: the header of the fixture with the offsets given,
// and the file's bytes (levels included) as given.
std::string with_offsets(std::string wal, const uint32_t (&offsets)[4])
{
    for (int level = 0; level < 4; ++level)
        wal.replace(testkit::WAL_OFFSETS_AT + 4 * level, 4, le32_at(offsets[level]));
    return wal;
}

// Every kind of WAL extracted and packed again, into a folder, a lone file
// and a PAK: the same bytes.
TEST(LumpkitWalPack, ExtractedTexturesPackBackByteForByte)
{
    WalFixture plain;
    plain.name = "e1u1/lava_1";
    plain.next = "e1u1/lava_2";
    plain.width = 32;
    plain.height = 16;
    plain.flags = 0x3FF;
    plain.contents = 0x3FFF807F;
    plain.value = 0xFFFFFF38;
    plain.seed = 9;
    const std::string standard = build_wal(plain);

    // Levels apart, with bytes between them and after the last.
    std::string gaps = standard.substr(0, 100) + std::string("\x01\x02\x03", 3) +
                       standard.substr(100, 512) + "GAP" + standard.substr(612) + "TRAILING";
    gaps = with_offsets(gaps, {103, 618, 746, 778});

    WalFixture odd = plain;
    odd.name = "odd";
    odd.next = "";
    odd.width = 17;
    odd.height = 9;
    std::string odd_name = build_wal(odd);
    odd_name[20] = 'x'; // a byte after the name's zero: kept as the field's bytes

    struct Case {
        const char *label;
        std::string wal;
        const char *format;
        bool        mips;
        const char *stored; // the texture's path below -o DIR
    };
    const Case cases[] = {
        {"standard", standard, "png", true, "e1u1/lava_1.wal"},
        {"bmp", standard, "bmp", true, "e1u1/lava_1.wal"},
        {"gaps and trailing bytes", gaps, "png", true, "e1u1/lava_1.wal"},
        {"odd sides and a raw name field", odd_name, "png", true, "odd.wal"},
        // Levels 1 to 3 cut short: extracted without --mips, their bytes
        // are kept as they are.
        {"levels cut short", standard.substr(0, 100 + 512 + 40), "png", false, "e1u1/lava_1.wal"},
        // With --mips, the levels before the first cut short are written
        // and the rest kept as bytes.
        {"level 3 cut short, --mips", standard.substr(0, standard.size() - 1), "png", true,
         "e1u1/lava_1.wal"},
        {"level 1 cut short, --mips", standard.substr(0, 100 + 512 + 40), "png", true,
         "e1u1/lava_1.wal"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        testkit::write_file(dir / "t.wal", c.wal);
        testkit::write_file(dir / "q2.lmp", q2_palette());
        std::vector<std::string> extract{"extract", "-q", "-f", c.format, "-p", "q2.lmp"};
        if (c.mips)
            extract.push_back("--mips");
        extract.push_back("t.wal");
        const kit::ToolRun extracted = kit::run(dir, extract);
        ASSERT_EQ(extracted.outcome.status, 0) << extracted.outcome.err;

        const kit::ToolRun folder = kit::run(dir, {"pack", "-q", "t.dir", "-o", "out"});
        ASSERT_EQ(folder.outcome.status, 0) << folder.outcome.err;
        EXPECT_EQ(testkit::read_file(dir / (std::string("out/") + c.stored)), c.wal);

        const kit::ToolRun lone = kit::run(dir, {"pack", "-q", "t.dir", "-o", "again.wal"});
        ASSERT_EQ(lone.outcome.status, 0) << lone.outcome.err;
        EXPECT_EQ(testkit::read_file(dir / "again.wal"), c.wal);

        const kit::ToolRun pak = kit::run(dir, {"pack", "-q", "--wal", "t.dir", "-o", "t.pak"});
        ASSERT_EQ(pak.outcome.status, 0) << pak.outcome.err;
        EXPECT_EQ(testkit::read_file(dir / "t.pak"),
                  testkit::build_pak({{std::string("textures/") + c.stored, c.wal}}));
    }
}

// A folder of extractions packs into a folder of textures; level 0 edited
// to other sides is laid out anew with its levels made from it.
TEST(LumpkitWalPack, AFolderOfExtractionsAndAnEditedOne)
{
    LUMPKIT_NEED_SPNG();
    TempDir    dir;
    WalFixture a;
    a.name = "base/a";
    a.width = 16;
    a.height = 16;
    WalFixture b = a;
    b.name = "base/b";
    b.seed = 3;
    testkit::write_file(dir / "a.wal", build_wal(a));
    testkit::write_file(dir / "b.wal", build_wal(b));
    testkit::write_file(dir / "q2.lmp", q2_palette());
    for (const char *name : {"a", "b"}) {
        const kit::ToolRun run =
            kit::run(dir, {"extract", "-q", "-f", "png", "--mips", "-p", "q2.lmp",
                           std::string(name) + ".wal", "-o", std::string("all/") + name});
        ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    }
    const kit::ToolRun run = kit::run(dir, {"pack", "-q", "--wal", "all", "-o", "out"});
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    EXPECT_EQ(testkit::read_file(dir / "out/base/a.wal"), build_wal(a));
    EXPECT_EQ(testkit::read_file(dir / "out/base/b.wal"), build_wal(b));

    // Level 0 replaced by a 32x16 picture in the palette's colours: the
    // header keeps the name and numbers, the layout is the tools' own.
    std::string rgba;
    for (int i = 0; i < 32 * 16; ++i)
        rgba += q2_palette().substr(size_t(i % 200) * 3, 3) + '\xFF';
    testkit::write_file(dir / "all/a/a.png", rgba_png(32, 16, rgba));
    const kit::ToolRun edited =
        kit::run(dir, {"pack", "--wal", "-p", "q2.lmp", "all/a", "-o", "x.wal"});
    ASSERT_EQ(edited.outcome.status, 0) << edited.outcome.err;
    EXPECT_NE(edited.outcome.err.find("all/a: level 0 is 32x16, Wal.txt says 16x16; laid out anew"),
              std::string::npos)
        << edited.outcome.err;
    const std::string wal = testkit::read_file(dir / "x.wal");
    ASSERT_EQ(wal.size(), 100u + 512 + 128 + 32 + 8);
    EXPECT_EQ(wal.substr(32, 24), le32_at(32) + le32_at(16) + le32_at(100) + le32_at(612) +
                                      le32_at(740) + le32_at(772));
    for (int i = 0; i < 32 * 16; ++i)
        ASSERT_EQ(static_cast<uint8_t>(wal[100 + i]), i % 200) << "pixel " << i;
}

// Pictures into textures: exact colours keep their indices, a see-through
// pixel takes 255 and no opaque one does, every flag by name, contents and
// value as numbers, an animation chain by --next; the palette of a PAK's
// pics/colormap.pcx named by path.
TEST(LumpkitWalPack, PicturesBecomeTextures)
{
    LUMPKIT_NEED_SPNG();
    TempDir           dir;
    const std::string palette = q2_palette();
    testkit::write_file(
        dir / "pak0.pak",
        testkit::build_pak(
            {{"pics/colormap.pcx", testkit::build_pcx(1, 1, std::string("\x00", 1), palette)}}));
    std::string rgba, expected;
    for (int i = 0; i < 16 * 16; ++i) {
        const int index = i % 250;
        rgba += palette.substr(size_t(index) * 3, 3) + '\xFF';
        expected += static_cast<char>(index);
    }
    rgba.replace(4 * 7, 4, std::string("\x10\x20\x30\x00", 4)); // see-through
    expected[7] = '\xFF';
    rgba.replace(4 * 9, 4, palette.substr(255 * 3, 3) + '\xFF'); // index 255's colour, opaque
    const std::vector<std::string> frames{"lava_1", "lava_2", "lava_3"};
    testkit::make_dir(dir / "art");
    for (size_t i = 0; i < frames.size(); ++i)
        testkit::write_file(dir / ("art/" + frames[i] + ".png"), rgba_png(16, 16, rgba));

    for (size_t i = 0; i < frames.size(); ++i) {
        const kit::ToolRun run =
            kit::run(dir, {"pack", "-q", "--wal", "-p", "pak0.pak:pics/colormap.pcx", "--flags",
                           "light,SLICK,Sky,WARP,TRANS33,TRANS66,FLOWING,NODRAW,HINT,SKIP",
                           "--contents", "0x20|8", "--value", "-200", "--next", frames[(i + 1) % 3],
                           "art/" + frames[i] + ".png", "-o", "out"});
        ASSERT_EQ(run.outcome.status, 0) << run.outcome.err;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i]);
        const std::string wal = testkit::read_file(dir / ("out/" + frames[i] + ".wal"));
        ASSERT_EQ(wal.size(), 100u + 256 + 64 + 16 + 4);
        std::string name = frames[i], next = frames[(i + 1) % 3];
        name.resize(32, '\0');
        next.resize(32, '\0');
        EXPECT_EQ(wal.substr(0, 100), name + le32_at(16) + le32_at(16) + le32_at(100) +
                                          le32_at(356) + le32_at(420) + le32_at(436) + next +
                                          le32_at(0x3FF) + le32_at(0x28) + le32_at(0xFFFFFF38));
        for (int p = 0; p < 256; ++p) {
            if (p != 9) {
                ASSERT_EQ(wal[100 + p], expected[p]) << "pixel " << p;
            }
        }
        EXPECT_NE(static_cast<uint8_t>(wal[100 + 9]), 255);
    }
    // The chain as list shows it.
    const kit::ToolRun listed = kit::run(dir, {"list", "--json", "out"});
    EXPECT_EQ(listed.outcome.status, 0);
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_NE(listed.outcome.out.find("\"name\": \"" + frames[i] +
                                          "\", \"width\": 16, "
                                          "\"height\": 16, \"next\": \"" +
                                          frames[(i + 1) % 3] + "\""),
                  std::string::npos)
            << listed.outcome.out;

    // A folder of pictures into a PAK: named by their paths below it.
    const kit::ToolRun pak =
        kit::run(dir, {"pack", "--wal", "-p", "pak0.pak:pics/colormap.pcx", "art", "-o", "q.pak"});
    ASSERT_EQ(pak.outcome.status, 0) << pak.outcome.err;
    const std::string listing = kit::run(dir, {"list", "--wal", "q.pak"}).outcome.out;
    for (const std::string &frame : frames)
        EXPECT_NE(listing.find("textures/" + frame + ".wal"), std::string::npos) << listing;
}

// What is refused, with nothing written.
TEST(LumpkitWalPack, RefusalsWriteNothing)
{
    LUMPKIT_NEED_SPNG();
    std::string rgba16;
    for (int i = 0; i < 16 * 16; ++i)
        rgba16 += std::string("\x40\x50\x60\xFF", 4);
    std::string rgba24;
    for (int i = 0; i < 24 * 16; ++i)
        rgba24 += std::string("\x40\x50\x60\xFF", 4);
    const std::string long_name(32, 'n');
    const std::string header = "lumpkit wal 1\nname a\nlevel 0 a.png\n";
    struct Case {
        const char              *label;
        std::vector<std::string> args;
        std::string              wal_txt; // a folder d/ with a.png and this Wal.txt, when given
        std::string              error;
    };
    const Case cases[] = {
        {"no palette",
         {"--wal", "p16.png", "-o", "out"},
         "",
         "lumpkit: p16.png: Quake 2 textures are drawn in the game's palette, which lumpkit "
         "does not carry: give -p (a palette file, or pak0.pak:pics/colormap.pcx)\n"},
        {"sides",
         {"--wal", "-p", "q2.lmp", "p24.png", "-o", "out"},
         "",
         "lumpkit: p24.png: 24x16; a Quake 2 texture's sides are multiples of 16\n"},
        {"long name",
         {"--wal", "-p", "q2.lmp", long_name + ".png", "-o", "out"},
         "",
         "lumpkit: " + long_name + ".png: its texture name \"" + long_name +
             "\" is 32 bytes; a WAL keeps 31 (rename the file)\n"},
        {"long next",
         {"--wal", "-p", "q2.lmp", "--next", long_name, "p16.png", "-o", "out"},
         "",
         "lumpkit: --next: \"" + long_name + "\" is more than the 31 bytes a WAL keeps\n"},
        {"next for two",
         {"--wal", "-p", "q2.lmp", "--next", "x", "p16.png", "q16.png", "-o", "out"},
         "",
         "lumpkit: --next names the next frame of one texture; 2 pictures were given (pack each "
         "with its own --next)\n"},
        {"flags",
         {"--wal", "-p", "q2.lmp", "--flags", "light,glow", "p16.png", "-o", "out"},
         "",
         "lumpkit: --flags: \"glow\" is neither a number nor a surface flag (LIGHT, SLICK, SKY, "
         "WARP, TRANS33, TRANS66, FLOWING, NODRAW, HINT, SKIP)\n"},
        {"no output",
         {"--wal", "-p", "q2.lmp", "p16.png"},
         "",
         "lumpkit: name the output with -o DIR (a folder of .wal files), -o NAME.wal or -o "
         "NAME.pak\n"},
        {"two into one file",
         {"--wal", "-p", "q2.lmp", "p16.png", "q16.png", "-o", "x.wal"},
         "",
         "lumpkit: x.wal: one .wal file holds one texture; 2 were given (give -o DIR)\n"},
        {"unknown key",
         {"-p", "q2.lmp", "d", "-o", "out"},
         header + "glow 1\n",
         "lumpkit: d/Wal.txt: line 4: \"glow\" is no key of Wal.txt\n"},
        {"name too long",
         {"-p", "q2.lmp", "d", "-o", "out"},
         "lumpkit wal 1\nname " + long_name + "\nlevel 0 a.png\n",
         "lumpkit: d/Wal.txt: line 2: name is 32 bytes; the field keeps 31 and a zero\n"},
        {"twice",
         {"-p", "q2.lmp", "d", "-o", "out"},
         header + "value 1\nvalue 2\n",
         "lumpkit: d/Wal.txt: line 5: value is given twice\n"},
        {"level past 3",
         {"-p", "q2.lmp", "d", "-o", "out"},
         header + "level 4 b.png\n",
         "lumpkit: d/Wal.txt: line 4: the level is not 0 to 3\n"},
        {"file outside",
         {"-p", "q2.lmp", "d", "-o", "out"},
         header + "level 1 ../a.png\n",
         "lumpkit: d/Wal.txt: line 4: the level's file is not a file name in the folder\n"},
        {"a byte without a value",
         {"-p", "q2.lmp", "d", "-o", "out"},
         header + "width 16\nheight 16\noffsets 100 360 424 440\nlength 444\n",
         "lumpkit: d: nothing gives the byte at offset 356 (a level's file or a bytes line)\n"},
        {"first line",
         {"-p", "q2.lmp", "d", "-o", "out"},
         "lumpkit wal 9\n",
         "lumpkit: d/Wal.txt: line 1: the first line is not \"lumpkit wal 1\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        testkit::write_file(dir / "q2.lmp", q2_palette());
        testkit::write_file(dir / "p16.png", rgba_png(16, 16, rgba16));
        testkit::write_file(dir / "q16.png", rgba_png(16, 16, rgba16));
        testkit::write_file(dir / "p24.png", rgba_png(24, 16, rgba24));
        testkit::write_file(dir / (long_name + ".png"), rgba_png(16, 16, rgba16));
        if (!c.wal_txt.empty()) {
            testkit::make_dir(dir / "d");
            testkit::write_file(dir / "d/Wal.txt", c.wal_txt);
            testkit::write_file(dir / "d/a.png", rgba_png(16, 16, rgba16));
        }
        const std::vector<std::string> before = testkit::list_files(dir.path());
        std::vector<std::string>       args{"pack"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const kit::ToolRun run = kit::run(dir, args);
        EXPECT_EQ(run.outcome.status, 1);
        EXPECT_NE(run.outcome.err.find(testkit::console_text(c.error)), std::string::npos)
            << run.outcome.err;
        EXPECT_EQ(run.files, before);
    }
}

} // namespace
