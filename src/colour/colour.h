// Truecolour pictures into palette indices: nearest-colour matching in
// CIELAB, the full-bright policy, Floyd-Steinberg dithering and mip levels
// averaged in linear light. One call turns an RGBA picture into a texture's
// four levels; the row-by-row form beneath it lets a reader hand over rows as
// it decodes them, so that a large picture never lies in memory as RGBA.
//
// The work comes in stages, each a value the caller owns:
// - ColSettings: the palette prepared for matching, its full-bright range,
//   the policy and the dither. Made once; read-only afterwards, so any
//   number of threads may share one.
// - ColCache: earlier answers of the matching, one to a thread, kept from one
//   picture to the next. Optional: null makes one for the call.
// - ColResult: the indices of each level made, for the caller to write.
// The same settings and pixels give the same indices on every platform and
// in every thread: only the basic operations of IEEE double decide an index
// (see lab.h), and ties go to the lowest index.
//
// Nothing here prints or exits, except through msg_fatal when memory runs
// out (as mem_alloc does).
#pragma once

#include "picture/picture.h"

#include <array>
#include <cstdint>
#include <memory>

// Indices 224 to 255 of a Quake palette are full-bright: drawn at full
// brightness whatever the light, so a texture gains glowing spots wherever a
// pixel lands on one. WAD3 palettes have no such range.
constexpr int COL_FIRST_FULL_BRIGHT = 224;
// The index drawn see-through in sized pictures and in textures whose name
// begins with '{'.
constexpr int COL_TRANSPARENT = 255;
// A pixel whose alpha is below this is transparent, where the picture has a
// transparent index.
constexpr uint8_t COL_ALPHA_OPAQUE = 128;

// Which full-bright indices a truecolour pixel may take.
enum class ColFullBright : uint8_t {
    never, // only the ordinary indices (0 to 223)
    exact, // a full-bright index only where the pixel's colour is exactly that
           // index's and no ordinary index's (a twin colour is taken as the
           // ordinary one: the picture cannot say which was meant), and more
           // than half of its neighbours are palette colours (a blur or a
           // scaling meets full-bright colours by chance, among colours of no
           // palette); a mip level's mean only where its box holds a
           // full-bright pixel
    all,   // the nearest of all 256
};

enum class ColDither : uint8_t {
    none,           // each pixel its nearest allowed colour
    floyd_steinberg // serpentine; the error stays among allowed colours and
                    // never crosses a transparent pixel
};

struct ColSettings;
// The palette's 768 bytes are copied. full_brights: the palette has the
// full-bright range above (a Quake palette), else every index is ordinary and
// the policy has no effect. Never null.
ColSettings *col_settings_new(const Palette *palette, bool full_brights, ColFullBright policy,
                              ColDither dither);
void         col_settings_free(ColSettings *settings); // null is accepted
struct ColSettingsFreer {
    void operator()(ColSettings *settings) const { col_settings_free(settings); }
};
using ColSettingsPtr = std::unique_ptr<ColSettings, ColSettingsFreer>;
// The same palette, range and dither under another policy.
ColSettings *col_settings_with_policy(const ColSettings *settings, ColFullBright policy);

struct ColCache;
ColCache *col_cache_new(); // never null
void      col_cache_free(ColCache *cache);
struct ColCacheFreer {
    void operator()(ColCache *cache) const { col_cache_free(cache); }
};
using ColCachePtr = std::unique_ptr<ColCache, ColCacheFreer>;

// The index for one opaque colour under the settings' policy, undithered:
// an exact allowed colour is always its own index (the lowest where the
// palette repeats it). A colour has no neighbours here: under "exact" its
// colour alone decides. transparent: the picture keeps COL_TRANSPARENT for
// see-through pixels, so no opaque pixel may take it.
uint8_t col_match(const ColSettings *settings, ColCache *cache, uint8_t red, uint8_t green,
                  uint8_t blue, bool transparent);

// What a picture's mapping makes: level 0 and, for a texture, levels 1 to 3
// (each halving the sides of the one before, rounding down).
struct ColResult {
    int                       levels = 0;
    std::array<PicturePtr, 4> level;
};

// Options of one picture.
struct ColPicture {
    uint32_t width = 0, height = 0; // 1 to 65535 each
    bool     transparent = false;   // has a transparent index (see COL_ALPHA_OPAQUE)
    int      levels = 1;            // 1 (a picture) or 4 (a texture: sides multiples of 8)
};

// A texture or picture made row by row: rows of level 0 in RGBA, 4 bytes a
// pixel, from the top. Levels 1 to 3 are averaged from level 0's truecolour
// pixels (2 x 2, 4 x 4 and 8 x 8 boxes, in linear light, transparent pixels
// left out of the mean; a box more than half transparent is transparent),
// then matched under the same policy and dither. Memory: the result's indices
// and a few rows of each level.
struct ColMaker;
// Null when the picture's sides or levels are out of range (a BUG for a
// caller that checked them); cache may be null.
ColMaker *col_maker_new(const ColSettings *settings, ColCache *cache, const ColPicture &picture);
void      col_maker_free(ColMaker *maker); // null is accepted
struct ColMakerFreer {
    void operator()(ColMaker *maker) const { col_maker_free(maker); }
};
using ColMakerPtr = std::unique_ptr<ColMaker, ColMakerFreer>;
// count rows of width x 4 bytes each, stride bytes apart. 1, or 0 when they
// would pass the height.
int col_maker_rows(ColMaker *maker, const uint8_t *rgba, uint32_t count, size_t stride);
// 1 and the levels moved into *result once every row was given; 0 otherwise.
// The maker is spent either way.
int col_maker_finish(ColMaker *maker, ColResult *result);

// The one call: an RGBA picture (rows stride bytes apart, read in place) into
// its levels. 1, or 0 for sides or levels out of range.
int col_map_rgba(const ColSettings *settings, ColCache *cache, const ColPicture &picture,
                 const uint8_t *rgba, size_t stride, ColResult *result);

// Levels 1 to 3 of a texture whose level 0 is already indices (an indexed
// file, kept as it is): each from level 0's colours in the settings'
// palette, averaged in linear light as above (COL_TRANSPARENT pixels left out
// where picture.transparent), never from the level above. A box holding a
// full-bright index may take one; any other takes only ordinary ones. The
// dither applies; the policy does not. result->level[0] stays empty.
// 1, or 0 for sides out of range or picture.levels other than 4.
int col_mip_indexed(const ColSettings *settings, ColCache *cache, const ColPicture &picture,
                    const uint8_t *indices, ColResult *result);
