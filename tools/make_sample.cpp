// Writes a small WAD2 archive of made-up data through the library's own
// writers: a palette, a console font and background, a few sized pictures, a
// text lump and a table. Every byte comes from integer arithmetic, so two runs
// (and two builds) write the same archive. Given a second file name, it also
// writes the archive's palette there as a JASC-PAL text, so that a demo can
// name a palette file of its own instead of one from a game.
#include "palette/palette.h"
#include "picture/font.h"
#include "picture/picture.h"
#include "support/mem.h"
#include "support/owned.h"
#include "support/version.h"
#include "wad2/wad2.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The palette holds 16 ramps of 16 shades, darkest first: greys, then 15 hues
// 24 degrees apart. Colour 0 is black.
constexpr uint8_t GREY = 0;
constexpr uint8_t colour(int ramp, int shade)
{
    return static_cast<uint8_t>(ramp * 16 + shade);
}
constexpr int RED = 1, ORANGE = 2, GOLD = 3, TEAL = 8, BLUE = 10;

void hsv_to_rgb(int hue, int saturation, int value, uint8_t *rgb)
{
    const int region = hue / 60;
    const int remainder = (hue - region * 60) * 255 / 60;
    const int p = value * (255 - saturation) / 255;
    const int q = value * (255 - saturation * remainder / 255) / 255;
    const int t = value * (255 - saturation * (255 - remainder) / 255) / 255;
    int       r = value, g = t, b = p;
    switch (region) {
    case 1:
        r = q, g = value, b = p;
        break;
    case 2:
        r = p, g = value, b = t;
        break;
    case 3:
        r = p, g = q, b = value;
        break;
    case 4:
        r = t, g = p, b = value;
        break;
    case 5:
        r = value, g = p, b = q;
        break;
    default:
        break;
    }
    rgb[0] = static_cast<uint8_t>(r);
    rgb[1] = static_cast<uint8_t>(g);
    rgb[2] = static_cast<uint8_t>(b);
}

void make_palette(Palette *palette)
{
    for (int shade = 0; shade < 16; ++shade)
        std::memset(palette + 3 * shade, shade * 17, 3);
    for (int ramp = 1; ramp < 16; ++ramp) {
        for (int shade = 0; shade < 16; ++shade) {
            // Dark to full strength, then towards white.
            const int value = shade < 8 ? 40 + shade * 215 / 7 : 255;
            const int saturation = shade < 8 ? 255 : 255 - (shade - 7) * 20;
            hsv_to_rgb((ramp - 1) * 24, saturation, value, palette + 3 * colour(ramp, shade));
        }
    }
}

PicturePtr new_picture(uint16_t width, uint16_t height, uint8_t fill)
{
    PicturePtr picture(pic_new());
    picture->width = width;
    picture->height = height;
    picture->pixels = static_cast<uint8_t *>(mem_alloc(uint32_t{width} * height));
    std::memset(picture->pixels, fill, uint32_t{width} * height);
    return picture;
}

void put(Picture *picture, int x, int y, uint8_t value)
{
    if (x >= 0 && y >= 0 && x < picture->width && y < picture->height)
        picture->pixels[y * picture->width + x] = value;
}

// Draws a glyph with its top-left corner at (x, y), each font pixel a square
// of scale x scale.
void draw_glyph(Picture *picture, const FontGlyph &glyph, int x, int y, int scale, uint8_t ink)
{
    for (int row = 0; row < FONT_HEIGHT; ++row) {
        for (int column = 0; column < FONT_WIDTH; ++column) {
            if (!font_ink(glyph, column, row))
                continue;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    put(picture, x + column * scale + dx, y + row * scale + dy, ink);
        }
    }
}

void draw_text(Picture *picture, const char *text, int y, int scale, uint8_t ink, uint8_t shadow)
{
    const int advance = FONT_ADVANCE * scale;
    const int width = static_cast<int>(std::strlen(text)) * advance - scale;
    const int x = (picture->width - width) / 2;
    for (int i = 0; text[i] != '\0'; ++i) {
        if (const FontGlyph *glyph = font_glyph(text[i])) {
            const int left = x + i * advance;
            draw_glyph(picture, *glyph, left + scale / 2 + 1, y + scale / 2 + 1, scale, shadow);
            draw_glyph(picture, *glyph, left, y, scale, ink);
        }
    }
}

// 16 x 16 characters of 8 x 8 pixels; colour 0 is the transparent background.
// The upper 128 characters repeat the lower ones in gold, the usual way of
// offering a second text colour.
PicturePtr make_conchars()
{
    PicturePtr picture = new_picture(128, 128, 0);
    for (int code = 0; code < 256; ++code) {
        const int        x = (code % 16) * 8;
        const int        y = (code / 16) * 8;
        const uint8_t    ink = code < 128 ? colour(GREY, 15) : colour(GOLD, 11);
        const FontGlyph *glyph = font_glyph(static_cast<char>(code & 127));
        if (glyph) {
            draw_glyph(picture.get(), *glyph, x + 1, y, 1, ink);
            continue;
        }
        // No glyph of its own: an outlined box, as fonts show a missing one.
        for (int i = 1; i < 7; ++i) {
            put(picture.get(), x + i, y + 1, colour(GREY, 8));
            put(picture.get(), x + i, y + 6, colour(GREY, 8));
            put(picture.get(), x + 1, y + i, colour(GREY, 8));
            put(picture.get(), x + 6, y + i, colour(GREY, 8));
        }
    }
    return picture;
}

PicturePtr make_conback()
{
    PicturePtr picture = new_picture(320, 200, 0);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 320; ++x) {
            int shade = 1 + y * 9 / 200;
            if ((x + y) / 20 % 2 == 0)
                ++shade;
            put(picture.get(), x, y, colour(BLUE, shade));
        }
    }
    draw_text(picture.get(), "LUMPEX", 56, 6, colour(GOLD, 10), colour(GREY, 0));
    draw_text(picture.get(), "HOX " HOX_VERSION, 124, 2, colour(GREY, 15), colour(GREY, 0));
    return picture;
}

PicturePtr make_checker()
{
    PicturePtr picture = new_picture(64, 64, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            put(picture.get(), x, y, (x / 8 + y / 8) % 2 ? colour(GREY, 14) : colour(TEAL, 5));
    return picture;
}

int integer_sqrt(int n)
{
    int root = 0;
    while ((root + 1) * (root + 1) <= n)
        ++root;
    return root;
}

// An odd width, so that the BMP rows need filler bytes.
PicturePtr make_ring()
{
    PicturePtr picture = new_picture(61, 61, colour(GREY, 2));
    for (int y = 0; y < 61; ++y) {
        for (int x = 0; x < 61; ++x) {
            const int d = integer_sqrt((x - 30) * (x - 30) + (y - 30) * (y - 30));
            if (d >= 18 && d <= 28) {
                const int distance = d > 23 ? d - 23 : 23 - d;
                put(picture.get(), x, y, colour(RED, 15 - distance * 2));
            } else if (d <= 6) {
                put(picture.get(), x, y, colour(ORANGE, 12 - d));
            }
        }
    }
    return picture;
}

// Every colour of the palette, one column each.
PicturePtr make_ramp()
{
    PicturePtr picture = new_picture(256, 32, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 256; ++x)
            put(picture.get(), x, y, static_cast<uint8_t>(x));
    return picture;
}

const char README_TEXT[] =
    "Sample archive for lumpex, written by make_sample with the HOX " HOX_VERSION " library.\r\n"
    "PALETTE: 16 ramps of 16 shades. CONCHARS: the console font.\r\n"
    "CONBACK: the console background. CHECKER, RING, RAMP: pictures.\r\n";

struct Archive {
    std::FILE *stream;
    Wad2Writer writer;
};

bool add_entry(Archive &archive, const char *name, char type, uint32_t size)
{
    return wad2_writer_add(archive.stream, &archive.writer, name, size, type) == 1;
}

bool add_raw_picture(Archive &archive, const char *name, const Picture *picture)
{
    const uint32_t size = uint32_t{picture->width} * picture->height;
    return add_entry(archive, name, 'E', size) && pic_write_raw(archive.stream, picture) == size;
}

bool add_sized_picture(Archive &archive, const char *name, const Picture *picture)
{
    const uint32_t size = 8 + uint32_t{picture->width} * picture->height;
    return add_entry(archive, name, 'B', size) && pic_write_sized(archive.stream, picture) == size;
}

bool add_bytes(Archive &archive, const char *name, char type, const void *bytes, uint32_t size)
{
    return add_entry(archive, name, type, size) &&
           std::fwrite(bytes, 1, size, archive.stream) == size;
}

bool write_sample(Archive &archive, const uint8_t *palette)
{
    uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i);

    return wad2_writer_begin(archive.stream, &archive.writer) == 1 &&
           add_entry(archive, "PALETTE", '@', PAL_SIZE) &&
           pal_write(archive.stream, palette) == PAL_SIZE &&
           add_raw_picture(archive, "CONCHARS", make_conchars().get()) &&
           add_raw_picture(archive, "CONBACK", make_conback().get()) &&
           add_sized_picture(archive, "CHECKER", make_checker().get()) &&
           add_sized_picture(archive, "RING", make_ring().get()) &&
           add_sized_picture(archive, "RAMP", make_ramp().get()) &&
           add_bytes(archive, "README", '@', README_TEXT, sizeof README_TEXT - 1) &&
           add_bytes(archive, "TABLE", 'T', table, sizeof table) &&
           wad2_writer_finish(archive.stream, &archive.writer) != 0;
}

// The palette as a JASC-PAL text, the form paint programs read and write.
bool write_palette_text(const char *path, const uint8_t *palette)
{
    const std::string text = pal_to_jasc(palette);
    StreamPtr         stream(std::fopen(path, "wb"));
    return stream && std::fwrite(text.data(), 1, text.size(), stream.get()) == text.size() &&
           std::fclose(stream.release()) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_sample <archive.wad> [<palette.pal>]\n");
        return 1;
    }
    uint8_t palette[PAL_SIZE];
    make_palette(palette);
    if (argc == 3 && !write_palette_text(argv[2], palette)) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[2]);
        return 1;
    }
    StreamPtr stream(std::fopen(argv[1], "wb"));
    if (!stream) {
        std::fprintf(stderr, "make_sample: cannot create %s\n", argv[1]);
        return 1;
    }
    Archive    archive{stream.get(), {}};
    const bool written = write_sample(archive, palette);
    wad2_writer_free(&archive.writer);
    if (!written || std::fclose(stream.release()) != 0) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
