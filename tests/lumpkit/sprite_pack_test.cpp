// lumpkit pack of sprites: an extracted sprite of every version, kind of
// frame and format packed back to the same bytes (the bytes after its last
// frame too), new sprites of PNG frames whose every field and pixel is
// known from the format, and the refusals, which write nothing.
#include "common/sprite_fixtures.h"
#include "lumpkit/lumpkit_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#ifdef LUMPEX_HAVE_SPNG
#    include <spng.h>
#endif

using spritekit::build_sprite;
using spritekit::f32;
using spritekit::group;
using spritekit::single;
using spritekit::Sprite;
using testkit::le32;
using testkit::TempDir;

namespace {

void expect_status(const kit::ToolRun &run, int status)
{
    EXPECT_EQ(run.outcome.status, status) << run.outcome.err;
}

#ifdef LUMPEX_HAVE_SPNG
// An 8-bit RGBA PNG written by libspng (the test kit's encoder).
std::string rgba_png(uint32_t width, uint32_t height, const std::string &pixels)
{
    return kit::encode_png(width, height, kit::RGBA, pixels);
}
#else
std::string rgba_png(uint32_t, uint32_t, const std::string &)
{
    return std::string();
}
#endif

std::string rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
{
    return std::string{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b),
                       static_cast<char>(a)};
}

// A palette of 256 distinct colours: index i is (i, 255 - i, i / 2).
std::string test_palette()
{
    std::string palette;
    for (int i = 0; i < 256; ++i)
        palette += rgba(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                        static_cast<uint8_t>(i / 2))
                       .substr(0, 3);
    return palette;
}

std::string colour_of(int index)
{
    return rgba(static_cast<uint8_t>(index), static_cast<uint8_t>(255 - index),
                static_cast<uint8_t>(index / 2));
}

// Needs no PNG decoder: the files go from extract to pack untouched.
TEST(LumpkitSpritePack, AnExtractedSpritePacksBackToTheSameBytes)
{
    Sprite quake = spritekit::quake_sprite();
    quake.radius = std::numeric_limits<float>::quiet_NaN();
    quake.max_width = 99; // stored sides that disagree are kept
    Sprite normal;
    normal.version = 2;
    normal.sync = 1;
    normal.frames = {single({-2, 2, 4, 4, "", 1}),
                     group({0.1f, 0.3f}, {{0, 0, 3, 2, "", 2}, {-1, 1, 2, 3, "", 3}})};
    Sprite short_palette = normal;
    short_palette.format = 3; // alpha-test
    short_palette.colours = 7;
    Sprite index_alpha = normal;
    index_alpha.format = 2;
    Sprite rgba_sprite;
    rgba_sprite.version = 32;
    rgba_sprite.frames = {group({0.5f}, {{-1, 1, 2, 2, "", 9}}), single({0, 0, 3, 1, "", 4})};
    const struct {
        const char *what;
        std::string bytes;
        const char *format;
    } cases[] = {
        {"Quake, PNG", build_sprite(quake), "png"},
        {"Quake, BMP", build_sprite(quake), "bmp"},
        {"Quake, raw", build_sprite(quake), "raw"},
        {"Quake with bytes after its last frame", build_sprite(quake) + "\x01\x02tail", "png"},
        {"Half-Life normal", build_sprite(normal), "png"},
        {"Half-Life alpha-test, 7 colours", build_sprite(short_palette), "png"},
        {"Half-Life index-alpha (RGBA files)", build_sprite(index_alpha), "png"},
        {"32-bit", build_sprite(rgba_sprite), "png"},
        {"32-bit, raw", build_sprite(rgba_sprite), "raw"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testkit::write_file(dir / "s.spr", c.bytes);
        expect_status(kit::run(dir, {"extract", "-q", "-f", c.format, "s.spr"}), 0);
        const kit::ToolRun pack = kit::run(dir, {"pack", "-q", "-o", "back.spr", "s.dir"});
        toolkit::expect_run(pack, 0, "");
        EXPECT_EQ(testkit::read_file(dir / "back.spr"), c.bytes);
        // Without -o, the folder's name with .spr for .dir.
        expect_status(kit::run(dir, {"pack", "-q", "s.dir"}), 1); // s.spr is there
        expect_status(kit::run(dir, {"pack", "-q", "--force", "s.dir"}), 0);
        EXPECT_EQ(testkit::read_file(dir / "s.spr"), c.bytes);
    }
}

// A sprite inside a PAK, bytes after its last frame and an entry after it
// in the PAK: only the sprite's own bytes come back.
TEST(LumpkitSpritePack, ASpriteExtractedFromAPakPacksBackToItsOwnBytes)
{
    TempDir           dir;
    const std::string sprite = build_sprite(spritekit::quake_sprite()) + "tail";
    testkit::write_file(dir / "pak0.pak", testkit::build_pak({{"progs/a.mdl", "IDPO"},
                                                              {"progs/s.spr", sprite},
                                                              {"progs/b.mdl", "IDPOafter"}}));
    expect_status(
        kit::run(dir, {"extract", "-q", "-f", "raw", "-o", "s.dir", "pak0.pak:progs/s.spr"}), 0);
    toolkit::expect_run(kit::run(dir, {"pack", "-q", "s.dir"}), 0, "");
    EXPECT_EQ(testkit::read_file(dir / "s.spr"), sprite);
}

// The header, then a single frame: the header's fields as the format has
// them for a new sprite of one or more w x h frames.
std::string header(uint32_t version, uint32_t type, uint32_t format, uint32_t width,
                   uint32_t height, uint32_t frames, uint32_t sync, float radius)
{
    std::string bytes = "IDSP" + le32(version) + le32(type);
    if (version == 2)
        bytes += le32(format);
    return bytes + f32(radius) + le32(width) + le32(height) + le32(frames) + f32(0) + le32(sync);
}

TEST(LumpkitSpritePack, QuakeFramesAreMatchedToThePaletteWithTransparencyAndNoFullBrights)
{
    LUMPKIT_NEED_SPNG();
    TempDir dir;
    testkit::write_file(dir / "p.lmp", test_palette());
    // 3 x 2: exact colours of 10 and 20, a clear pixel (alpha 127), a nearly
    // clear one kept (alpha 128, index 30), index 230's full-bright colour,
    // index 255's colour (opaque, so not transparent).
    const std::string frame = colour_of(10) + colour_of(20) + rgba(1, 2, 3, 127) +
                              colour_of(30).substr(0, 3) + "\x80" + colour_of(230) + colour_of(255);
    testkit::write_file(dir / "a.png", rgba_png(3, 2, frame));
    testkit::write_file(dir / "b.png", rgba_png(3, 2, frame));
    const kit::ToolRun run = kit::run(dir, {"pack", "--sprite", "q1", "-p", "p.lmp", "-o", "q.spr",
                                            "--interval", "0.25", "--sync", "a.png", "b.png"});
    toolkit::expect_run(run, 0, "",
                        "lumpkit: palette: p.lmp\n"
                        "lumpkit: 1 frame (2 pictures), 96 bytes, written to q.spr\n");
    const std::string bytes = testkit::read_file(dir / "q.spr");
    ASSERT_GE(bytes.size(), 36u + 12u);
    // Half the diagonal of 3 x 2, as the float that is.
    const float       radius = static_cast<float>(std::sqrt(1.5 * 1.5 + 1.0));
    const std::string head =
        header(1, 2, 0, 3, 2, 1, 0, radius) + le32(1) + le32(2) + f32(0.25f) + f32(0.5f);
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    const std::string picture = le32(static_cast<uint32_t>(-1)) + le32(1) + le32(3) + le32(2);
    const std::string indices = bytes.substr(head.size() + picture.size(), 6);
    EXPECT_EQ(bytes.substr(head.size(), picture.size()), picture);
    EXPECT_EQ(indices.substr(0, 4), std::string("\x0a\x14\xff\x1e", 4));
    EXPECT_LT(static_cast<uint8_t>(indices[4]), 224) << "no full-bright unless asked";
    EXPECT_LT(static_cast<uint8_t>(indices[5]), 224);
    EXPECT_EQ(bytes.size(), head.size() + 2 * (picture.size() + 6));

    // --fullbright all takes the exact full-bright colour.
    expect_status(kit::run(dir, {"pack", "-q", "--sprite", "q1", "-p", "p.lmp", "--fullbright",
                                 "all", "-o", "f.spr", "a.png"}),
                  0);
    const std::string lit = testkit::read_file(dir / "f.spr");
    EXPECT_EQ(lit.substr(36 + 4 + 16 + 4, 1), std::string("\xe6", 1));
}

TEST(LumpkitSpritePack, OptionsGiveTheHeaderOriginsAndCellsAsAsked)
{
    LUMPKIT_NEED_SPNG();
    TempDir dir;
    // A 4 x 2 sheet of 2 x 1 cells: each cell one colour, so that the order
    // of the cells shows in the stored pixels.
    std::string sheet;
    for (int i : {1, 1, 2, 2, 3, 3, 4, 4})
        sheet += rgba(static_cast<uint8_t>(i * 10), 0, 0, 255);
    testkit::write_file(dir / "sheet.png", rgba_png(4, 2, sheet));
    const kit::ToolRun run =
        kit::run(dir, {"pack", "-q", "--sprite", "32", "--cells", "2x2", "--type", "oriented",
                       "--origin", "3,-4", "-o", "s.spr", "sheet.png"});
    toolkit::expect_run(run, 0, "");
    std::string expected = header(32, 3, 0, 2, 1, 4, 1, static_cast<float>(std::sqrt(1.25)));
    for (int i : {1, 2, 3, 4})
        expected += le32(0) + le32(3) + le32(static_cast<uint32_t>(-4)) + le32(2) + le32(1) +
                    rgba(static_cast<uint8_t>(i * 10), 0, 0) +
                    rgba(static_cast<uint8_t>(i * 10), 0, 0);
    EXPECT_EQ(testkit::read_file(dir / "s.spr"), expected);

    // The default origin of an odd side: -(5 / 2) and 3 / 2.
    testkit::write_file(dir / "odd.png", rgba_png(5, 3, std::string(5 * 3 * 4, '\x40')));
    expect_status(kit::run(dir, {"pack", "-q", "--sprite", "32", "-o", "o.spr", "odd.png"}), 0);
    EXPECT_EQ(testkit::read_file(dir / "o.spr").substr(36, 12),
              le32(0) + le32(static_cast<uint32_t>(-2)) + le32(1));
}

TEST(LumpkitSpritePack, HalfLifeFramesShareOnePaletteOfTheirColours)
{
    LUMPKIT_NEED_SPNG();
    TempDir dir;
    // Two frames, four colours between them, one pixel clear.
    const std::string a =
        rgba(200, 10, 10) + rgba(10, 200, 10) + rgba(0, 0, 0, 0) + rgba(10, 10, 200);
    const std::string b =
        rgba(10, 10, 200) + rgba(90, 90, 90) + rgba(200, 10, 10) + rgba(10, 200, 10);
    testkit::write_file(dir / "a.png", rgba_png(2, 2, a));
    testkit::write_file(dir / "b.png", rgba_png(2, 2, b));
    struct Case {
        const char *format;
        uint32_t    code;
    };
    for (const Case &c : {Case{"normal", 0}, Case{"alpha_test", 3}, Case{"index_alpha", 2}}) {
        SCOPED_TRACE(c.format);
        expect_status(kit::run(dir, {"pack", "-q", "--force", "--sprite", "hl", "--format",
                                     c.format, "-o", "h.spr", "a.png", "b.png"}),
                      0);
        const std::string bytes = testkit::read_file(dir / "h.spr");
        const std::string head =
            header(2, 2, c.code, 2, 2, 2, 1, static_cast<float>(std::sqrt(2.0))) +
            testkit::le16(256);
        ASSERT_EQ(bytes.size(), head.size() + 768 + 2 * (20 + 4));
        EXPECT_EQ(bytes.substr(0, head.size()), head);
        const std::string palette = bytes.substr(head.size(), 768);
        size_t            at = head.size() + 768;
        for (const std::string *frame : {&a, &b}) {
            EXPECT_EQ(bytes.substr(at, 20),
                      le32(0) + le32(static_cast<uint32_t>(-1)) + le32(1) + le32(2) + le32(2));
            for (size_t i = 0; i < 4; ++i) {
                const auto        index = static_cast<uint8_t>(bytes[at + 20 + i]);
                const std::string pixel = frame->substr(i * 4, 4);
                if (c.code == 2) { // the index is the opacity
                    EXPECT_EQ(index, static_cast<uint8_t>(pixel[3]));
                } else if (c.code == 3 && pixel[3] == 0) {
                    EXPECT_EQ(index, 255);
                } else {
                    EXPECT_EQ(palette.substr(index * 3, 3), pixel.substr(0, 3)) << i;
                    if (c.code == 3) {
                        EXPECT_NE(index, 255);
                    }
                }
            }
            at += 24;
        }
        if (c.code == 3) {
            EXPECT_EQ(palette.substr(765), std::string("\0\0\xff", 3));
        }
        if (c.code == 2) { // a grey ramp, and the colour at 255
            EXPECT_EQ(palette.substr(3 * 7, 3), std::string("\x07\x07\x07", 3));
        }
    }
}

TEST(LumpkitSpritePack, AHalfLifeSpriteTakesThePaletteNamed)
{
    LUMPKIT_NEED_SPNG();
    TempDir dir;
    testkit::write_file(dir / "p.lmp", test_palette());
    // Exact colours of 3, 250 and 255, and a clear pixel.
    testkit::write_file(
        dir / "a.png",
        rgba_png(2, 2, colour_of(3) + colour_of(250) + colour_of(255) + rgba(9, 9, 9, 0)));
    const kit::ToolRun run = kit::run(dir, {"pack", "--sprite", "hl", "--format", "alpha_test",
                                            "-p", "p.lmp", "-o", "h.spr", "a.png"});
    toolkit::expect_run(run, 0, "",
                        "lumpkit: palette: p.lmp\n"
                        "lumpkit: 1 frame (1 picture), 834 bytes, written to h.spr\n");
    const std::string bytes = testkit::read_file(dir / "h.spr");
    ASSERT_EQ(bytes.size(), 42u + 768 + 20 + 4); // a kind, a picture header, 4 pixels
    EXPECT_EQ(bytes.substr(42, 768), test_palette());
    // 255 is kept for the clear pixel: its colour goes to its nearest other.
    const std::string indices = bytes.substr(42 + 768 + 20, 4);
    EXPECT_EQ(indices.substr(0, 2), std::string("\x03\xfa", 2));
    EXPECT_NE(indices[2], '\xff');
    EXPECT_EQ(indices[3], '\xff');
}

TEST(LumpkitSpritePack, RefusalsSayWhyAndWriteNothing)
{
    LUMPKIT_NEED_SPNG();
    TempDir dir;
    testkit::write_file(dir / "f.png", rgba_png(3, 2, std::string(24, '\x20')));
    testkit::write_file(dir / "s.spr", build_sprite(spritekit::quake_sprite()));
    expect_status(kit::run(dir, {"extract", "-q", "-f", "png", "-o", "x", "s.spr"}), 0);
    testkit::make_dir(dir / "bad");
    testkit::write_file(dir / "bad/Sprite.txt", "lumpkit sprite 1\nversion 1\nversion 2\n");
    testkit::make_dir(dir / "hl");
    Sprite hl;
    hl.version = 2;
    hl.frames = {single({0, 0, 1, 1, "", 0})};
    testkit::write_file(dir / "h.spr", build_sprite(hl));
    expect_status(kit::run(dir, {"extract", "-q", "-f", "png", "-o", "hl", "h.spr"}), 0);
    testkit::write_file(dir / "hl/palette.lmp", "short");
    // A group whose second interval is NaN, which no engine ends.
    testkit::make_dir(dir / "nan");
    testkit::write_file(dir / "nan/Sprite.txt",
                        "lumpkit sprite 1\nversion 1\ntype 2\nformat 0\nradius 0\nmax_width 1\n"
                        "max_height 1\nbeam_length 0\nsync 0\npalette game\nframes 1\n"
                        "picture 0 0 group 2 0x3f000000 0 0 1 1 a.raw\n"
                        "picture 0 1 group 2 0x7fc00000 0 0 1 1 a.raw\n");
    testkit::write_file(dir / "nan/a.raw", "\x07");
    // Descriptions naming files outside their folder, which exist.
    testkit::make_dir(dir / "up");
    std::string up = testkit::read_file(dir / "x/Sprite.txt");
    up.replace(up.find("000.0.png"), 9, "../x/000.0.png");
    testkit::write_file(dir / "up/Sprite.txt", up);
    // A palette file longer than any palette (once said to be more than a
    // description holds).
    testkit::make_dir(dir / "hl-long");
    for (const char *file : {"Sprite.txt", "000.0.png"})
        testkit::write_file(dir / "hl-long/" + file, testkit::read_file(dir / "hl/" + file));
    testkit::write_file(dir / "hl-long/palette.lmp", std::string(769, '\x01'));
    testkit::make_dir(dir / "abs");
    std::string absolute = testkit::read_file(dir / "hl/Sprite.txt");
    absolute.replace(absolute.find("palette.lmp"), 11, dir / "hl/palette.lmp");
    testkit::write_file(dir / "abs/Sprite.txt", absolute);
    const std::string sp = "--sprite";
    const struct {
        const char              *what;
        std::vector<std::string> args;
        int                      status;
        std::string              message;
    } cases[] = {
        {"cells not a count",
         {"pack", sp, "q1", "--cells", "0x2", "-o", "o.spr", "f.png"},
         2,
         "lumpkit: --cells 0x2: give COLUMNSxROWS, two whole numbers above 0 (4x2)\n"},
        {"cells that do not divide",
         {"pack", sp, "q1", "--cells", "2x1", "-o", "o.spr", "f.png"},
         1,
         "lumpkit: f.png: 3 x 2 pixels do not divide into 2 x 1 cells of whole pixels\n"},
        {"a format for Quake",
         {"pack", sp, "q1", "--format", "additive", "-o", "o.spr", "f.png"},
         2,
         "lumpkit: --format is for Half-Life sprites (--sprite hl): the others have no texture "
         "format\n"},
        {"an unknown format",
         {"pack", sp, "hl", "--format", "glow", "-o", "o.spr", "f.png"},
         2,
         "lumpkit: --format glow: not a texture format (normal, additive, index_alpha, "
         "alpha_test)\n"},
        {"an interval of 0",
         {"pack", sp, "q1", "--interval", "0", "-o", "o.spr", "f.png"},
         2,
         "lumpkit: --interval 0: give each frame's time in seconds, a number above 0\n"},
        {"an interval of nan",
         {"pack", sp, "q1", "--interval", "nan", "-o", "o.spr", "f.png"},
         2,
         "lumpkit: --interval nan: give each frame's time in seconds, a number above 0\n"},
        {"running totals past a float's largest",
         {"pack", sp, "hl", "--interval", "3e38", "-o", "o.spr", "f.png", "f.png"},
         2,
         "lumpkit: --interval 3e38: picture 1 would end at 6e+38 seconds, past the largest time "
         "a sprite stores (3.40282e+38); nothing was written\n"},
        {"a described interval of NaN",
         {"pack", "-o", "o.spr", "nan"},
         1,
         "lumpkit: " + kit::in("nan", "Sprite.txt") +
             ": picture 1: a group's interval that is not a finite number above 0\n"},
        {"a picture outside the folder",
         {"pack", "-o", "o.spr", "up"},
         1,
         "lumpkit: " + kit::in("up", "Sprite.txt") +
             ": line 12: the picture's file is not a file name in the folder\n"},
        {"a palette file longer than any palette",
         {"pack", "-o", "o.spr", "hl-long"},
         1,
         "lumpkit: " + kit::in("hl-long", "palette.lmp") +
             ": 769 bytes, not the 768 of the 256 colours Sprite.txt says\n"},
        {"a palette by absolute name",
         {"pack", "-o", "o.spr", "abs"},
         1,
         "lumpkit: " + kit::in("abs", "Sprite.txt") +
             ": line 10: the palette's file is not a file name in the folder\n"},
        {"an origin of one number",
         {"pack", sp, "32", "--origin", "3", "-o", "o.spr", "f.png"},
         2,
         "lumpkit: --origin 3: give centre, or X,Y (two whole numbers)\n"},
        {"a palette for 32-bit frames",
         {"pack", sp, "32", "-p", "quake", "-o", "o.spr", "f.png"},
         2,
         "lumpkit: -p: a 32-bit sprite's frames keep their own colours; nothing was written\n"},
        {"no -o",
         {"pack", sp, "32", "f.png"},
         1,
         "lumpkit: --sprite needs -o NAME.spr to name the sprite\n"},
        {"an extraction given to --sprite",
         {"pack", sp, "q1", "-o", "o.spr", "x"},
         1,
         "lumpkit: x: a folder that extract made packs back without --sprite; --sprite takes "
         "the frames as files\n"},
        {"a frame that is no image",
         {"pack", sp, "q1", "-o", "o.spr", "f.png", "s.spr"},
         1,
         "lumpkit: s.spr: not a PNG, BMP or PCX file\n"},
        {"a sprite option for an extraction",
         {"pack", "--sync", "-o", "o.spr", "x"},
         1,
         "lumpkit: x: --sync is for a sprite made of frames with --sprite; Sprite.txt gives this "
         "one's fields; nothing was written\n"},
        {"a damaged description",
         {"pack", "-o", "o.spr", "bad"},
         1,
         "lumpkit: " + kit::in("bad", "Sprite.txt") + ": line 3: \"version\" given twice\n"},
        {"a palette file of the wrong size",
         {"pack", "-o", "o.spr", "hl"},
         1,
         "lumpkit: " + kit::in("hl", "palette.lmp") +
             ": 5 bytes, not the 768 of the 256 colours Sprite.txt says\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const kit::ToolRun run = kit::run(dir, c.args);
        EXPECT_EQ(run.outcome.status, c.status);
        EXPECT_EQ(run.outcome.err, testkit::console_text(c.message));
        EXPECT_FALSE(testkit::exists(dir / "o.spr"));
    }

    // A frame file that is not the picture Sprite.txt describes.
    testkit::write_file(dir / "x/000.0.png", testkit::read_file(dir / "f.png"));
    const kit::ToolRun run = kit::run(dir, {"pack", "-o", "o.spr", "x"});
    EXPECT_EQ(run.outcome.status, 1);
    EXPECT_EQ(run.outcome.err,
              testkit::console_text("lumpkit: " + kit::in("x", "000.0.png") +
                                    ": 3 x 2 pixels, but Sprite.txt says 4 x 2\n"));
    EXPECT_FALSE(testkit::exists(dir / "o.spr"));
}

} // namespace
