// Pictures and palettes: their lumps inside archives, BMP export and dumps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// width x height palette indices, row by row from the top. A picture owns its
// pixels, which come from mem_alloc; pic_free releases both.
struct Picture {
    uint16_t width;
    uint16_t height;
    uint8_t *pixels;
};

// Owns a picture for the span of a call: every early return releases it, and
// release() hands it to a caller.
struct PictureFreer {
    void operator()(Picture *picture) const;
};
using PicturePtr = std::unique_ptr<Picture, PictureFreer>;

constexpr uint32_t PAL_SIZE = 768; // a Palette is a buffer of PAL_SIZE bytes
using Palette = uint8_t;           // red, green, blue for each of 256 colours

// Readers seek to the absolute offset first and return a complete object, or
// null with everything they took released. The caller frees a palette with
// mem_free and a picture with pic_free. Pixels that would run past the end of
// the stream are refused before any pixel buffer is taken.
Palette *pal_read(std::FILE *stream, uint32_t offset);
// An empty picture (0 x 0, no pixels) for the caller to fill; never null.
Picture *pic_new();
// Releases the pixels and the picture; null is accepted and ignored.
void pic_free(Picture *picture);
// A lump of width and height (32-bit each, 1 to 65535) followed by the pixels.
Picture *pic_read_sized(std::FILE *stream, uint32_t offset);
// Bare pixels of a size known from elsewhere.
Picture *pic_read_raw(std::FILE *stream, uint32_t offset, uint16_t width, uint16_t height);

// The index in 0..limit-1 whose colour lies nearest (squared RGB distance)
// the mean of count colours, given as their sums per channel; on a tie the
// lower index, as a palette may hold a colour twice. The mean is compared
// exactly, as count x colour against the sum, without rounding; count is 1
// to 4.
uint8_t pal_nearest(const Palette *palette, int limit, const uint32_t sum[3], uint32_t count);

// Writers write at the current position and return the bytes written, or 0 on
// failure. What a failed call wrote before stays in the stream. A null stream,
// picture or palette writes nothing and gives 0.
uint32_t pal_write(std::FILE *stream, const Palette *palette);
uint32_t pic_write_sized(std::FILE *stream, const Picture *picture);
uint32_t pic_write_raw(std::FILE *stream, const Picture *picture);
// An 8-bit BMP: headers, a 256-colour table, rows bottom-up padded to 4 bytes.
// 1078 + row stride x height on success, which fits 32 bits for every picture.
// Uses one buffer of max(row stride, 1024) bytes; writes nothing when the
// stream or palette is null or a side is 0.
uint32_t pic_write_bmp(std::FILE *stream, const Picture *picture, const Palette *palette);
// The size line and every pixel as "%02x ", a line per row.
void pic_dump_text(std::FILE *stream, const Picture *picture);
// A binary PPM ("P6") in true colour through the palette. 0 without writing
// anything also when the file would outgrow the 32-bit count (more than about
// 1.43 billion pixels).
uint32_t pic_write_ppm(std::FILE *stream, const Picture *picture, const Palette *palette);
