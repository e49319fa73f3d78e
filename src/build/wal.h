// Building Quake 2 textures (.wal): pictures and folders that extraction
// left with their Wal.txt, gathered from the operands (a picture, a
// described folder, or a folder of both below it, a picture named as
// another's level, NAME.mipmap1.png, being that level), each made into its
// file's bytes (archive/wal_write.h) in the palette the user names, then
// named where it goes: NAME.wal below a folder, textures/NAME.wal in a PAK.
// Nothing here prints: every refusal and notice is a BuildWalProblem handed
// to the caller's sink at the moment it is found, so that the front end words
// them in the order they arose.
#pragma once

#include "archive/pak_write.h"
#include "archive/wal_write.h"
#include "colour/colour.h"
#include "image/image.h"
#include "palette/choose.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class BuildWalCause {
    none,
    // The settings of pictures without a description.
    bad_flags,     // what: the word that is neither a number nor a flag
    bad_contents,  // what
    bad_value,     // what: the text given
    next_too_long, // what
    next_not_name, // what
    // Gathering the operands; path as found (the operand joined to the file).
    link,              // path: a link given or inside a folder, never followed
    no_such_operand,   // path
    name_unreadable,   // path: the operand, a file name below which cannot be read
    not_a_picture,     // path; skipped, a notice
    folder_unreadable, // path: the operand; what: the system's words
    // Making a texture; path: the source's (folder or picture) unless said.
    palette_chosen,         // a notice: what (the palette named), found
    palette_refused,        // what, found
    no_palette,             // none named and colours are to be matched
    cannot_open,            // path: the file
    image_unreadable,       // path: the file; image
    description_too_large,  // path: the Wal.txt
    description_unreadable, // path: the Wal.txt
    description_line,       // path: the Wal.txt; line (0: the text as a whole), what
    laid_out_anew, // a notice: width, height (level 0's), need_width, need_height (Wal.txt's)
    levels_not_8,  // width, height: levels 1 to 3 cannot be made
    name_too_long, // what: the name
    name_not_path, // what
    sides_not_16,  // width, height
    level_sides,   // path: the level's file; width, height, level, base_width, base_height
    write_refused, // write
    // Where each goes.
    same_output, // path, other: the two sources; what: the output both would be
};

struct BuildWalProblem {
    BuildWalCause   cause = BuildWalCause::none;
    std::string     path, other, what;
    size_t          line = 0;
    ImageProblem    image{};
    WalWriteProblem write;
    uint32_t        width = 0, height = 0, need_width = 0, need_height = 0;
    uint32_t        base_width = 0, base_height = 0;
    int             level = 0;
    PaletteFound    found;
};

using BuildWalSink = std::function<void(const BuildWalProblem &)>;

// The sides of a new texture: the software renderer draws a surface in
// blocks of 16 texels (8, 4 and 2 at levels 1 to 3) and reads whole blocks
// of the texture's rows, so a side that is no multiple of 16 draws bytes past
// its row.
constexpr uint32_t BUILD_WAL_SIDE_STEP = 16;

// One texture to make.
struct BuildWalSource {
    std::string              folder;  // a description's folder, or empty
    std::string              picture; // a picture without one: its file
    std::vector<std::string> levels = std::vector<std::string>(4); // levels 1 to 3 beside it
    std::string              name;                                 // a picture's texture name
    std::string              relative; // the folder's or picture's path below the operand
    std::string              output;   // where it goes: below the folder, or in the PAK
    std::string              bytes;    // the file, once made
    // What messages name it by: its folder or picture.
    const std::string &said_as() const { return folder.empty() ? picture : folder; }
};

// What a run of textures is made with: the options for pictures without a
// description, the palette named and dithering; the palette is chosen the
// first time colours are to be matched, once.
struct BuildWalRequest {
    std::string flags, contents, value, next; // empty: 0, none
    std::string palette;
    bool        dither = false;
};

struct BuildWalRun {
    BuildWalRequest request;
    uint32_t        flags = 0, contents = 0;
    int32_t         value = 0;
    // The palette once chosen; private to the making.
    bool           palette_loaded = false;
    bool           palette_found = false;
    Palette        palette[PAL_SIZE] = {};
    ColSettingsPtr colours;
    ColCachePtr    cache{col_cache_new()};
};

// The request read afresh into *run; false with the first refusal.
bool build_wal_settings(const BuildWalRequest &request, BuildWalRun *run, BuildWalProblem *problem);

// A texture name the game finds as textures/NAME.wal and a folder can hold:
// components of printable bytes other than '\' and ':', none empty, "." or
// "..".
bool build_wal_name_is_path(const std::string &name);

// Whether the folder holds a Wal.txt.
bool build_holds_wal_description(const std::string &folder);

// The pictures and described folders of an operand, appended in order (a
// folder's described folders, then its pictures sorted by path, each with its
// levels). False when something cannot be read or is a link; a file that is
// no picture is counted in *skipped; each said to sink.
bool build_wal_gather(const std::string &operand, std::vector<BuildWalSource> *sources,
                      size_t *skipped, const BuildWalSink &sink);

// Makes a source's file into source->bytes (a described folder from its
// Wal.txt and the files it names, a picture with the run's options); false
// when refused (said to sink).
bool build_wal_make(BuildWalRun *run, BuildWalSource *source, const BuildWalSink &sink);

// Where the output of a run goes, by its name: a PAK (.pak), one file
// (.wal), else a folder.
enum class BuildWalOutput { folder, file, pak };
BuildWalOutput build_wal_output_of(const std::string &output);

// Names where each made source goes (textures/NAME.wal in a PAK, NAME.wal
// below a folder; a description whose name is no path goes by its folder's
// name); false when two would be the same, names folded (said to sink).
bool build_wal_outputs(std::vector<BuildWalSource> *sources, bool pak, const BuildWalSink &sink);

// The PAK of the made sources, each under its output, for its refusals and
// its writing.
void build_wal_pak_plan(const std::vector<BuildWalSource> &sources, PakWriter *writer);
