// Pictures that carry more than bare pixels: the mip-mapped textures of 'D'
// entries, the bare console font that one archive stores under that type, and
// the pictures and textures of WAD3 archives, which bring their own palette.
//
// Each layout has its own reader; which layout an entry has is decided by the
// archive's entry-kind table, not here. The readers take the entry's absolute
// position in the stream (64-bit: an archive inside a larger stream may put
// entries past 4 GiB) and the entry's size in bytes. Every number the entry
// holds is checked against that size, in 64-bit arithmetic, before anything
// is allocated from it, and a pixel buffer is taken only once the stream is
// known to hold its bytes. They print nothing.
#pragma once

#include "picture/picture.h"

#include <cstdint>
#include <cstdio>

// A texture's header as stored: a 16-byte name field (zero-padded; bytes after
// its first zero may hold leftovers of an older name), the sides of level 0
// and where each of the four levels begins, counted from the entry's start.
// Level i is (width >> i) x (height >> i) pixels.
struct MiptexHeader {
    char     name[16];
    uint32_t width, height;
    uint32_t offsets[4];
};

constexpr uint32_t MIPTEX_HEADER_SIZE = 40;
constexpr int      MIPTEX_LEVELS = 4;
// The font: 128 x 128 bare pixels, with no header.
constexpr uint16_t BARE_FONT_SIDE = 128;
constexpr uint32_t BARE_FONT_SIZE = 16384;
// The colour count that WAD3 pictures and textures hold in practice, and the
// only one accepted: each colour is a red, green, blue triple.
constexpr uint16_t WAD3_COLOURS = 256;

// What keeps an entry from being read as its picture; the caller words it.
enum class PictureProblem {
    none,
    cannot_read,      // a seek or read failed, or the stream ends inside the entry
    header_cut_short, // the entry is shorter than its header
    zero_size,        // a width or height of 0
    too_large,        // a side above 65535 (a Picture holds 16-bit sides)
    below_8,          // a texture side below 8, which leaves level 3 without pixels
    level_0_outside,  // a level's pixels do not lie inside the entry
    level_1_outside,
    level_2_outside,
    level_3_outside,
    pixels_outside,  // a sized picture's pixels do not lie inside the entry
    palette_outside, // the colour count or the colours run past the entry's end
    not_256_colours, // a colour count other than 256
    // Building a texture:
    not_multiple_of_8, // a side that does not halve evenly three times
    wrong_level_size,  // a given level whose sides are not those its place needs
    entry_too_large,   // the entry would be 4 GiB or more
    cannot_write,      // a write failed, or no stream, picture or needed palette was given
};

// A few lower-case words, such as "level 2 lies outside the entry"; never null.
const char *pic_problem_text(PictureProblem problem);

// The sides of a level: each level halves those of the one before, rounding down.
inline uint32_t tex_level_width(const MiptexHeader &header, int level)
{
    return header.width >> level;
}
inline uint32_t tex_level_height(const MiptexHeader &header, int level)
{
    return header.height >> level;
}

// Decodes a header from the entry's first bytes and checks it against the
// entry's size: bytes must hold MIPTEX_HEADER_SIZE bytes, or entry_size bytes
// when the entry is shorter (it then gives header_cut_short and reads
// nothing). A header is sound when width and height are not 0, each fits 16
// bits, each is at least 8 (the sides halve three times, and a level of 0 x n
// pixels is refused rather than rounded up), and every level lies inside the
// entry; a level that ends exactly at the entry's end is inside. *header is
// filled whenever the 40 bytes were there, sound or not.
PictureProblem tex_parse_header(const uint8_t *bytes, uint32_t entry_size, MiptexHeader *header);
// Reads the header at position and checks it as tex_parse_header does.
PictureProblem tex_read_header(std::FILE *stream, uint64_t position, uint32_t entry_size,
                               MiptexHeader *header);
// One level (0 to 3) of a texture whose header was read as above: a picture
// for the caller to free with pic_free, or null with *problem set (the header
// is checked again, so an unsound one is refused too). A level outside 0..3
// is a BUG.
Picture *tex_read_level(std::FILE *stream, uint64_t position, uint32_t entry_size,
                        const MiptexHeader &header, int level, PictureProblem *problem);

// Whether a 'D' entry is the bare font rather than a texture: exactly
// BARE_FONT_SIZE bytes whose first 40 fail the header check. bytes holds the
// entry's first MIPTEX_HEADER_SIZE bytes.
bool tex_bytes_are_bare_font(const uint8_t *bytes, uint32_t entry_size);
// The same, reading those bytes at position; false also when they cannot be read.
bool tex_is_bare_font(std::FILE *stream, uint64_t position, uint32_t entry_size);
// The font's 128 x 128 pixels, or null with *problem set.
Picture *tex_read_bare_font(std::FILE *stream, uint64_t position, uint32_t entry_size,
                            PictureProblem *problem);

// A WAD3 texture's own palette, stored right after level 3's pixels: a 16-bit
// colour count, the colours, and (from the usual tools) 2 bytes of padding,
// which are not required. Fills the caller's PAL_SIZE-byte buffer.
PictureProblem tex_read_wad3_palette(std::FILE *stream, uint64_t position, uint32_t entry_size,
                                     const MiptexHeader &header, Palette *palette);
// A WAD3 picture: width and height (32-bit each), the pixels, then the colour
// count and the colours as above. The picture (free with pic_free) with its
// palette in the caller's PAL_SIZE-byte buffer, or null with *problem set;
// the palette is checked before the pixel buffer is taken.
Picture *pic_read_wad3_sized(std::FILE *stream, uint64_t position, uint32_t entry_size,
                             Palette *palette, PictureProblem *problem);

// Checks without reading pixels or colours: a sized picture (width, height,
// pixels) against its entry's size, and a WAD3 picture with its colour count.
PictureProblem pic_check_sized(std::FILE *stream, uint64_t position, uint32_t entry_size);
PictureProblem pic_check_wad3_sized(std::FILE *stream, uint64_t position, uint32_t entry_size);

// Building entries back from pictures. The layouts are those read above; the
// sizes tell an archive writer how long the entry will be before it is written.

// The bytes of a texture entry of these sides: the 40-byte header and the four
// levels, and with its own palette (WAD3) the colour count, 768 bytes of colours
// and 2 zero bytes of padding after them. *size is 0 and the problem said when
// the sides are refused: 0, above 65535, not multiples of 8, or an entry that
// would not fit 32 bits.
PictureProblem tex_miptex_size(uint32_t width, uint32_t height, bool own_palette, uint32_t *size);
// Writes a texture entry at the stream's position: the name field's 16 bytes as
// given, the sides of levels[0], offsets 40, 40 + w x h and so on, the levels
// back to back, then (own_palette) the palette block. levels[1] to levels[3]
// may be null: each missing one is made from the level above it with
// tex_make_level. palette is needed for that and for own_palette. Returns the
// bytes written, as tex_miptex_size gives them, or 0 with *problem (when not
// null) set; nothing is written when the levels are refused, and what a failed
// write wrote before stays in the stream.
uint32_t tex_write_miptex(std::FILE *stream, const char *name_field, const Picture *const levels[4],
                          const Palette *palette, bool own_palette, PictureProblem *problem);
// The bytes of a WAD3 picture entry: 8, the pixels, the colour count, 768
// bytes of colours and 2 zero bytes of padding; 0 for a side of 0.
uint32_t pic_wad3_sized_size(uint16_t width, uint16_t height);
// Writes that entry at the stream's position; the bytes written, or 0 (a null
// argument or a side of 0 writes nothing).
uint32_t pic_write_wad3_sized(std::FILE *stream, const Picture *picture, const Palette *palette);

// The next smaller level: (width / 2) x (height / 2), each pixel the palette
// colour nearest (squared RGB distance, the lowest index on a tie) to the mean
// colour of a 2 x 2 block of the level above. The mean is exact, not rounded.
// Full-bright colours, the last 32 of the palette, glow in the dark and must
// never appear where none was: a block of ordinary colours is matched against
// indices 0 to 223 only, a block holding a full-bright pixel against all 256.
// A texture with its own palette (WAD3) has no full-bright colours: with
// full_brights false every block is matched against all 256.
// Null for a null argument or a side below 2; the caller frees with pic_free.
Picture *tex_make_level(const Picture *above, const Palette *palette, bool full_brights = true);
