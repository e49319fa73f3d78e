// Building archives, the plan: what an archive is to hold, made whole before a
// byte is written, from an Index.txt folder, a folder of art, files given one
// by one, or (for a PAK) every file below a folder. Nothing here prints:
// every refusal, and every file passed over, is a BuildProblem in the order
// it was found, which the front end words. convert.h makes each planned
// entry's bytes and write.h writes the archive.
#pragma once

#include "archive/pak.h"
#include "colour/colour.h"
#include "image/image.h"
#include "palette/choose.h"
#include "picture/picture.h"
#include "picture/texture.h"
#include "support/owned.h"
#include "support/platform.h"
#include "wad2/index.h"
#include "wad2/kinds.h"
#include "wad2/wad2.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The name of an extraction's record of a WAD.
constexpr char BUILD_INDEX_NAME[] = "Index.txt";

// What stopped, or was passed over, in planning, converting or writing. Each
// names the file it concerns in path (as messages name it: in the folder, or
// as given), and the fields its comment lists.
enum class BuildCause {
    none,
    // Reading the files of a plan.
    open_failed,     // inside (and error, errno then) from a folder; given: as given, error
    cannot_read,     // the file ended or failed
    index_too_large, // Index.txt past what an extraction writes
    // An Index.txt's lines.
    index_problem,     // index, line (0: the file's as a whole)
    index_not_picture, // line, type, name: a `#=` line of a kind with no picture
    index_file,        // line, other (the file named), inside, error
    // A folder walked.
    folder_unreadable, // what: the system's words
    link,              // a link where a file would be; path empty: its name unreadable
    name_unreadable,   // a file name the system gives as no bytes
    name_skipped,      // the same, directly in a folder: path the folder; skipped
    not_a_file,        // below a folder: kind (a pipe, a device, a socket); skipped
    size_unreadable,   // what: the system's words
    // Files given one by one, or planned from a folder.
    not_regular,      // a file given that is no regular file: kind none when missing
    not_a_kind,       // an extension pack takes not; skipped
    name_not_entry,   // the file name does not read back as an entry name
    name_too_long,    // name: past the 16 bytes of a name field
    name_fills_field, // name: 16 bytes, no room for the zero engines need
    same_file_twice,  // other: the file given before
    same_name,        // name, other: the file that took the name (case folded)
    // A PAK's folder: extraction's record of converted pictures.
    record_too_large,
    record_unreadable,
    record_not_record, // its first line is not the header
    record_bad_line,   // line
    converted_picture, // other: the lump's stored path it was converted from
    record_left_out,   // a notice: the record itself is not packed
    // Converting an entry's pictures.
    image_unreadable,  // image
    sides_too_large,   // width, height: past 65535
    sides_must_be,     // width, height, need_width, need_height, name: a console picture
    not_multiple_of_8, // width, height
    texture_refused,   // width, height, picture
    no_picture,        // type, name: the entry's kind holds no picture of a known size
    level_sides,       // path: the level's file; width, height, level, need_width, need_height
                       // (level 0's sides shifted), base_width, base_height
    out_of_memory,
    failed, // what: the exception's words
    // Writing an entry.
    raw_too_large,        // 4 GiB or more
    not_wad3_picture,     // texture: a .mip (else a .pic); picture
    archive_full,         // the archive would reach 4 GiB or 65536 entries
    cannot_write_archive, // error (errno then, 0 when none)
    changed,              // the file cannot be read whole (changed during the run?)
    cannot_write_entry,   // the entry's bytes could not be made whole
};

struct BuildProblem {
    BuildCause     cause = BuildCause::none;
    std::string    path;
    std::string    other;
    std::string    name;
    std::string    what;
    char           type = 0;
    unsigned       line = 0;
    int            error = 0;
    bool           given = false;   // open_failed: a file given, opened as given
    bool           texture = false; // not_wad3_picture
    InsideProblem  inside = InsideProblem::none;
    PathKind       kind = PathKind::none;
    IndexProblem   index = IndexProblem::none;
    ImageProblem   image{};
    PictureProblem picture = PictureProblem::none;
    uint32_t       width = 0, height = 0, need_width = 0, need_height = 0;
    uint32_t       base_width = 0, base_height = 0;
    int            level = 0;
};

// One entry of the archive to be.
struct BuildEntry {
    std::string name;
    char        type = 0;
    bool        converted = false;
    // Level 0's file, then the mip levels' files that the folder gives
    // (empty: made from level 0), in the plan's folder (the paths given, for
    // files given one by one); with the Index.txt line of each, 0 outside
    // one.
    std::array<std::string, MIPTEX_LEVELS> files;
    std::array<unsigned, MIPTEX_LEVELS>    lines{};
    // Which full-bright colours truecolour pixels may take: exact for an
    // extraction being put back, never for new art unless its name marks it
    // full-bright.
    ColFullBright policy = ColFullBright::exact;
};

struct BuildPlan {
    std::string             folder; // empty for files given one by one
    unsigned                magic = WAD_MAGIC_WAD2;
    std::vector<BuildEntry> entries;
    std::string             palette_file; // the first raw '@' PALETTE entry's file, if any
    size_t                  skipped = 0;  // files passed over (each a problem)
    // In the order found; planning failed when any is not a file skipped.
    std::vector<BuildProblem> problems;
};

// A file of the folder planned, in the form the platform opens: the file's
// separators may be either kind, as archives made on DOS and Windows record
// them; the folder is the user's, taken as typed.
std::string build_in_folder(const std::string &folder, const std::string &file);

// A planned file as messages name it: in the plan's folder, or as given.
std::string build_where(const std::string &folder, const std::string &file);

// A file joined to a folder: the system's separator between them unless the
// folder ends in one.
std::string build_join(const std::string &folder, const std::string &file);

// A planned file opened for reading: from a folder without following a link
// anywhere below it and without waiting on a pipe or a device (the folder is
// opened once and held for the run, so that each file costs one open); a
// file given (folder empty) as given. Null with *problem set. *length, when
// given, is the file's size, or -1 when the open did not tell it.
StreamPtr build_open(const std::string &folder, const std::string &file, BuildProblem *problem,
                     int64_t *length = nullptr);

// Whether a file of the folder is a regular file reached without a link,
// looked at without opening it; false with *problem set (open_failed).
bool build_look(const std::string &folder, const std::string &file, BuildProblem *problem);

// One file found by a walk: its path below the folder, '/' between
// components, and (for a walk below) its size.
struct BuildFile {
    std::string file;
    uint64_t    size = 0;
};

// What a folder walk does with what it cannot take.
enum class BuildWalkRule : uint8_t {
    // Building: every file the user meant to pack is accounted for, so what
    // cannot be taken is refused or named (below).
    pack,
    // Searching (lumpkit find): what can be reached is looked at, and the
    // rest passed over without a word: links, what is no regular file,
    // names that cannot be read, folders the user may not read. Only a
    // folder that cannot be read at all ends the walk. Sizes are not read.
    search,
};

// The folder walk, with pack's link policy: a link inside the folder is
// refused where it stands, never followed (one could reach any file the user
// can read, which would then leave inside an archive), and named as a
// problem. The regular files directly in the folder (below: every one below
// it, with its size), sorted by path, but for the archive being made, which
// may lie there from an earlier run. Directly: what is no regular file is
// passed over without a word, and a name that cannot be read counted as
// skipped. Below: a pipe, a device or a socket is named and skipped. False
// when the folder cannot be read or a problem other than a skip was found.
// The search rule keeps the links unfollowed and the order, and passes over
// the rest (see BuildWalkRule).
bool build_walk_folder(const std::string &folder, const std::string &archive, bool below,
                       std::vector<BuildFile> *files, BuildPlan *plan,
                       BuildWalkRule rule = BuildWalkRule::pack);

// The entry a file outside an Index.txt becomes, by the same rules for every
// caller: its type and whether it is converted from its extension (the
// entry-kind table), its name from its file name (wad_entry_name_of_file;
// literal keeps it as written), checked to fit a name field with the zero
// engines need, and its full-bright policy from the name (all for a name
// that marks it, else never). path is the file as messages name it, file its
// own name. False with *problem set (not_a_kind, name_not_entry,
// name_too_long, name_fills_field).
bool build_entry_of_file(const std::string &path, const std::string &file, unsigned magic,
                         bool literal, BuildEntry *entry, BuildProblem *problem);

// The plan from the last complete block of the folder's Index.txt (index
// is the path of it as messages name it): each entry line, each converted
// texture with the lines of its levels, every file looked at. False with
// every problem in plan->problems.
bool build_plan_from_index(const std::string &folder, const std::string &index, BuildPlan *plan);

// The plan for a folder without Index.txt: every regular file directly in
// it, in the order of their names, as build_plan_from_files takes them.
bool build_plan_from_folder(const std::string &folder, const std::string &archive, bool literal,
                            BuildPlan *plan);

// The plan for files given, in their order; each must be a regular file. A
// file that is a mip level of an image beside it (NAME.mipmap1.png beside
// NAME.png) is that image's level, not an entry (wad_mip_levels_among). Two
// files giving one name and type, case folded, are refused: engines would
// never reach the second.
bool build_plan_from_files(const std::vector<std::string> &files, bool literal, BuildPlan *plan);

// The palette that truecolour pictures are mapped to and mip levels made in,
// first match wins: the one named (pal_choose: a file, a PAK's entry, or
// "quake"), then the plan's own raw PALETTE entry when it holds 768 bytes,
// then the built-in Quake palette.
struct BuildColours {
    bool          builtin = false;
    Palette       palette[PAL_SIZE] = {};
    PaletteOrigin origin = PaletteOrigin::none;
    std::string   palette_file; // the plan's PALETTE entry's file, when that was taken
};

// False with *found holding the refusal of the palette named.
bool build_choose_colours(const std::string &named, const BuildPlan &plan, BuildColours *colours,
                          PaletteFound *found);

// A PAK's plan from a folder: every file below it (build_walk_folder below),
// less extraction's record of converted pictures, which refuses each picture
// it names (a PAK takes files as they are) and is itself left out (a
// record_left_out notice). False with the problems in plan->problems.
bool build_plan_pak(const std::string &folder, const std::string &archive,
                    std::vector<BuildFile> *files, BuildPlan *plan);

// How an entry of this name and type is laid out in an archive of magic,
// from the entry-kind table.
PictureLayout build_layout_of(const std::string &name, char type, unsigned magic);
