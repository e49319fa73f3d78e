// A palette of a picture's own: at most 256 colours chosen for one truecolour
// picture (a WAD3 texture carries its own), and its pixels mapped to them.
//
// Three stages, each a value the caller owns: the settings, made once and
// shared read-only by any number of workers; an image, which wraps the
// caller's RGBA rows (level 0 and any given mip levels) without copying them;
// and a result, the palette, which maps the image and any other RGBA rows
// (levels made later from level 0) to its indices.
//
// Colours are chosen and matched in CIELAB (colour/lab.h), by their squared
// CIE76 difference. The same pixels give the same palette and indices on
// every platform and in every thread: the histogram is counted in integers,
// every loop runs a fixed number of times, every order is total (ties go to
// the lower index or colour), and no step uses the C library's pow or cbrt.
// Nothing here prints.
#pragma once

#include "colour/colour.h"
#include "picture/picture.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The colour of the transparent index (COL_TRANSPARENT) in a WAD3 texture
// whose name begins with '{', as the engine expects it.
constexpr uint8_t QUANT_TRANSPARENT_RGB[3] = {0, 0, 255};

struct QuantSettings {
    // Colours to choose, 1 to 256; with transparent 2 to 256, the blue one
    // included.
    uint16_t colours = 256;
    // The '{' texture: index 255 is QUANT_TRANSPARENT_RGB and takes every
    // pixel whose alpha is below COL_ALPHA_OPAQUE; no other pixel gets it,
    // and the other colours are chosen from the other pixels only. Without
    // it alpha is not looked at: a texture has no transparency, and each
    // pixel shows its red, green and blue.
    bool transparent = false;
};

// The pixels a palette is chosen for: up to four pictures (a texture's levels),
// each 4 bytes a pixel (red, green, blue, alpha) in rows row_stride bytes
// apart. The rows are the caller's and must outlive the image.
struct QuantImage;
constexpr int QUANT_MAX_PICTURES = 4;

// An image of one picture, or null for null pixels, a side of 0, a stride
// below 4 x width, or more than 2^28 pixels (the choice takes 4 bytes a
// pixel; the image with its added pictures is held to the same sum).
QuantImage *quant_image_new(const uint8_t *rgba, uint32_t width, uint32_t height,
                            size_t row_stride);
// Lets one more picture's pixels count in the choice (a texture's given
// levels 1 to 3, which will be mapped to the same palette). 1, or 0 when the
// arguments are refused as above or the image holds QUANT_MAX_PICTURES.
int  quant_image_add(QuantImage *image, const uint8_t *rgba, uint32_t width, uint32_t height,
                     size_t row_stride);
void quant_image_free(QuantImage *image); // null is accepted

// A palette chosen for an image.
struct QuantResult;

// Chooses the palette. A picture with no more distinct colours than it may
// choose keeps every one of them exactly. Null only for a null image or
// settings outside their range.
QuantResult *quant_quantise(const QuantSettings &settings, const QuantImage *image);
// The 256 colours (PAL_SIZE bytes, red, green, blue), valid while the result
// lives. Entries past those chosen are black, except the blue transparent one.
const Palette *quant_palette(const QuantResult *result);
// How many entries were chosen from the pixels (the transparent one not
// counted).
uint16_t quant_colours(const QuantResult *result);
// The palette prepared for the colour module's matching (colour.h): no
// full-bright range, so every entry may be taken; no dithering. Valid while
// the result lives. A texture's levels are made through it with col_map_rgba
// (ColPicture::transparent for a '{' texture), or with settings of another
// dither made from quant_palette.
const ColSettings *quant_settings(const QuantResult *result);
// The index of every pixel of width x height RGBA rows, row by row into
// indices (width x height bytes), through quant_settings: the entry nearest in
// CIELAB (an exact colour always gets its own entry, a tie the lower index),
// and with transparent, COL_TRANSPARENT for alpha below COL_ALPHA_OPAQUE and
// never otherwise. The result is read, not changed, so that workers may share
// it. 1, or 0 for a null argument, a side of 0 or a short stride.
int  quant_remap(const QuantResult *result, const uint8_t *rgba, uint32_t width, uint32_t height,
                 size_t row_stride, uint8_t *indices);
void quant_result_free(QuantResult *result); // null is accepted

struct QuantImageFreer {
    void operator()(QuantImage *image) const { quant_image_free(image); }
};
using QuantImagePtr = std::unique_ptr<QuantImage, QuantImageFreer>;
struct QuantResultFreer {
    void operator()(QuantResult *result) const { quant_result_free(result); }
};
using QuantResultPtr = std::unique_ptr<QuantResult, QuantResultFreer>;
