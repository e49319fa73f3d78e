// Building sprites (.spr): a new sprite of frames given as pictures (Quake's
// in its palette, Half-Life's with one palette of its own for every frame or
// an opacity ramp, 32-bit RGBA), cut from sheets or not, one frame each or
// one group; and a folder that extraction made of a sprite read back from
// its Sprite.txt into the same bytes. Everything is judged and every frame
// read before the writer (picture/sprite_write.h) is begun, which then asks
// for each picture's pixels in turn. Nothing here prints: a refusal is a
// BuildSpriteProblem the front end words.
#pragma once

#include "colour/colour.h"
#include "image/image.h"
#include "palette/choose.h"
#include "picture/sprite.h"
#include "picture/sprite_text.h"
#include "picture/sprite_write.h"
#include "support/platform.h"

#include <cstdint>
#include <string>
#include <vector>

// Half-Life draws no frame larger than this (its renderer's texture buffer).
constexpr uint32_t BUILD_SPRITE_HALF_LIFE_SIDE = 512;
// One palette is chosen over every frame's pixels at once, up to this many.
constexpr uint64_t BUILD_SPRITE_QUANT_LIMIT = uint64_t{1} << 28;

enum class BuildSpriteCause {
    none,
    // The settings of a sprite made of frames (a usage error).
    not_a_type,        // what: the word given
    format_not_hl,     // a texture format for a sprite other than Half-Life's
    not_a_format,      // what
    bad_origin,        // what
    bad_interval,      // what
    bad_cells,         // what
    palette_not_taken, // a palette named for a 32-bit sprite (version) or an index-alpha one
    // The frames given.
    no_such_file,     // path
    not_a_file,       // path
    cannot_open,      // path, error
    image_unreadable, // path (frame: the frame read, cell: false), image
    cells_uneven,     // frame, width, height, columns, rows
    too_many_pixels,  // count
    interval_total,   // what (--interval's word), frame (the picture), total: a running
                      // total past a float (the product), or no later than the one before
    palette_refused,  // found
    large_frame,      // a warning: frame, width, height (past Half-Life's 512)
    // A folder that extraction made; path is the file in the folder.
    inside_link,           // path
    inside_not_file,       // path
    inside_missing,        // path
    inside_cannot_open,    // path, error
    cannot_read,           // path, error
    description_too_large, // path, length (a Sprite.txt)
    description_line,      // path, line (0: the text as a whole), what
    description_refused,   // path, write, at (has_pictures: a picture is at fault)
    palette_size,          // path, length, colours (a palette file of another size)
    raw_size,              // path, length, size, width, height
    sides_differ,          // path, width, height, need_width, need_height
};

struct BuildSpriteProblem {
    BuildSpriteCause   cause = BuildSpriteCause::none;
    std::string        path;
    std::string        what;
    size_t             frame = 0; // among BuildSpriteFrames::frames
    int                error = 0;
    ImageProblem       image{};
    SpriteWriteProblem write = SpriteWriteProblem::none;
    size_t             at = 0;
    bool               has_pictures = false;
    size_t             line = 0;
    int64_t            length = 0;
    uint64_t           size = 0, count = 0;
    double             total = 0;
    uint32_t           width = 0, height = 0, need_width = 0, need_height = 0;
    uint32_t           columns = 0, rows = 0, colours = 0, version = 0;
    PaletteFound       found;
};

// The names of --type and --format, comma-separated in the table's order, as
// a refusal lists them.
std::string build_sprite_type_names();
std::string build_sprite_format_names();

// What a sprite of frames is to be, as the user gave it (empty: the default).
struct BuildSpriteRequest {
    uint32_t    version = SPRITE_QUAKE; // SPRITE_QUAKE, SPRITE_HALF_LIFE or SPRITE_RGBA
    std::string type, format;           // by name
    std::string origin;                 // centre (center) or X,Y
    std::string interval;               // seconds; empty: each frame a frame of its own
    std::string cells;                  // COLUMNSxROWS
    bool        sync = false;
    std::string palette;    // named, or empty
    std::string fullbright; // Quake: never, exact or all
    bool        dither = false;
};

// The request read afresh into *settings: false with the first refusal (in
// the order above).
struct BuildSpriteSettings {
    BuildSpriteRequest request;
    SpriteHeader       header{}; // version, type and format
    bool               centre = true;
    int32_t            origin_x = 0, origin_y = 0;
    float              interval = 0;
    uint32_t           columns = 1, rows = 1;
};
bool build_sprite_settings(const BuildSpriteRequest &request, BuildSpriteSettings *settings,
                           BuildSpriteProblem *problem);

// A frame's picture as read: indices in its file's palette, or RGBA.
struct BuildSpriteFrame {
    size_t               file = 0; // among the files given
    bool                 cell = false;
    uint32_t             column = 0, row = 0; // a cell: where in its sheet
    uint32_t             width = 0, height = 0;
    bool                 indexed = false;
    std::vector<uint8_t> pixels; // indexed: a byte a pixel; else 4
    uint8_t              palette[PAL_SIZE] = {};
    uint16_t             palette_size = 0;
    uint8_t              alpha[256] = {};
};

// Cuts a frame into columns x rows cells, row by row; its sides must divide.
std::vector<BuildSpriteFrame> build_sprite_cut(const BuildSpriteFrame &sheet, uint32_t columns,
                                               uint32_t rows);

enum class BuildSpritePalette { none, builtin, named, ramp, chosen };

// The sprite of frames planned whole: the header, its pictures, the palette
// and the pixels already stored where one palette serves every frame.
struct BuildSpriteFrames {
    BuildSpriteSettings             settings;
    std::vector<BuildSpriteFrame>   frames;
    std::vector<SpriteFrame>        pictures;
    std::vector<BuildSpriteProblem> warnings; // large_frame, in order
    // How the palette came about, for the summary: ramp (header.palette
    // holds its colour at index 255), chosen (colours of it).
    BuildSpritePalette palette = BuildSpritePalette::none;
    unsigned           colours = 0;
    // Private to the pixels: what each Half-Life picture stores, the palette
    // chosen and its matching.
    std::vector<std::vector<uint8_t>> stored;
    PaletteFound                      found;
    ColSettingsPtr                    matching;
};

// Reads every file given as a frame (cut into cells when the settings say),
// then plans the sprite: sides, intervals as running totals (each finite and
// later than the one before, else interval_total), origins, and
// the palette (Quake's named or built-in; Half-Life's named, an opacity ramp
// or chosen over every frame's pixels at once). False with *problem set;
// out->warnings holds what was warned of before it.
bool build_sprite_frames(const BuildSpriteSettings &settings, const std::vector<std::string> &files,
                         BuildSpriteFrames *out, BuildSpriteProblem *problem);

// The pixels of picture index as stored, for sprite_write.
bool build_sprite_frame_pixels(BuildSpriteFrames &frames, size_t index,
                               std::vector<uint8_t> *pixels);

// ---- A folder that extraction made: Sprite.txt and the files it names ----

// Whether the folder holds a Sprite.txt.
bool build_holds_sprite_description(const std::string &folder);

// The sprite's default name: the folder's with ".dir" replaced by ".spr", or
// ".spr" added, beside it; empty for a folder of no name of its own.
std::string build_sprite_name_of_folder(const std::string &folder);

struct BuildSpriteDescribed {
    std::string        folder;
    SpriteDescription  description;
    Palette            palette[PAL_SIZE] = {}; // a truecolour picture is matched to it
    BuildSpriteProblem problem;                // why a picture's pixels could not be had
};

// Reads and judges the folder's Sprite.txt (and a Half-Life sprite's palette
// file); a Quake sprite's truecolour pictures are to be matched to the
// palette named, else the built-in one. False with *problem set.
bool build_sprite_described(const std::string &folder, const std::string &palette,
                            BuildSpriteDescribed *described, BuildSpriteProblem *problem);

// The stored pixels of picture index from its file: a .raw file as it is, an
// indexed image's indices, an index-alpha picture's alpha, a 32-bit
// picture's RGBA; a truecolour picture of an indexed sprite matched to its
// palette. False with described->problem set.
bool build_sprite_described_pixels(BuildSpriteDescribed &described, size_t index,
                                   std::vector<uint8_t> *pixels);
