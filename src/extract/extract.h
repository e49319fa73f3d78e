// Extraction: an archive's entries made files in a folder, raw or as
// pictures. A run is planned whole before anything is written (which
// entries, which file each gets, which can be read as pictures), then its
// jobs run on the ordered job runner (support/jobs.h), each with its own
// stream of the archive, and their outcomes are handed back in plan order,
// so that files, Index.txt and whatever the caller says of them are the same
// for every number of workers.
//
// Nothing here prints: what the plan noticed and what each file came to are
// records (ExtractNote, ExtractOutcome) that the front end words. Every file
// appears under its name only once it is whole (PlatformOutput), so a
// failure, an exception or a kill leaves nothing under a real name.
#pragma once

#include "archive/archive.h"
#include "archive/pak.h"
#include "archive/wal.h"
#include "image/image.h"
#include "picture/picture.h"
#include "picture/sprite.h"
#include "support/platform.h"
#include "wad2/kinds.h"
#include "wad2/pictures.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// ---- Formats and pictures ----

enum class ExtractFormat { raw, png, bmp, pcx };

// The file name's extension of a picture written in a format (".png").
const char *extract_format_extension(ExtractFormat format);

// A picture in a format other than raw; bytes written, 0 on failure. Only a
// PNG can say which index is see-through. compressor may be null.
uint64_t extract_write_picture(ExtractFormat format, PngCompressor *compressor, std::FILE *stream,
                               const Picture *picture, const Palette *palette, int transparent);

// Index 255 is the transparent colour of pictures and of textures whose name
// begins with '{', as the engines draw them.
constexpr int EXTRACT_TRANSPARENT_INDEX = 255;

// The most pixels converted or drawn of one picture: 16384 x 16384, 256 MiB.
// A picture's sides may reach 65535 x 65535 (4 GiB); past this limit it is
// copied raw (extraction) or its cell says so (a sheet), so that one hostile
// entry cannot take the memory of the run.
constexpr uint64_t EXTRACT_MAX_PIXELS = uint64_t{16384} * 16384;

// Whether a picture entry can be read, judged on its header without reading
// its pixels. Empty when it can; else what is wrong, in a few words.
std::string extract_picture_problem(std::FILE *stream, const PictureEntry &entry);

// Whether the layout is drawn through a palette from outside the picture
// (every layout but WAD3's, which carry their own).
bool extract_needs_outside_palette(PictureLayout layout);

// The index drawn see-through, or PNG_NO_TRANSPARENCY: index 255 of
// pictures, and of textures whose name begins with '{'.
int extract_transparent_index(PictureLayout layout, bool texture, const std::string &name);

// What converting a picture of these sides holds at once: its pixels, the
// writer's rows (three of the widest, the filters' trials among them) and
// about a MiB of compressor and buffers.
uint64_t extract_picture_memory(uint32_t width, uint32_t height);

// ---- The plan ----

// Something the plan noticed about an entry, in plan order.
struct ExtractNote {
    enum class Kind {
        outside,    // its data lies outside the file: skipped
        unreadable, // not a readable picture (problem): copied raw
        too_large,  // more pixels than EXTRACT_MAX_PIXELS (width, height): copied raw
        bad_path,   // its path names no file (path_problem): skipped
        clash,      // its file clashes with an earlier one's (problem: pak_clash_text): skipped
    };
    Kind           kind;
    uint32_t       entry;
    std::string    problem;
    uint32_t       width = 0, height = 0;
    PakPathProblem path_problem = PakPathProblem::none;
};

// One file of a run of an archive of typed entries.
struct ExtractJob {
    uint32_t      entry;
    std::string   file;      // inside the output folder
    bool          converted; // a picture file; else the entry's bytes
    PictureLayout layout;    // how to read it, when converted
    int           level;     // the texture level, when converted
    int           transparent;
    uint64_t      memory; // the bytes it holds while it runs, about
};

// The name of the index file of an extraction of typed entries.
constexpr const char *EXTRACT_INDEX_NAME = "Index.txt";

struct ExtractPlan {
    std::vector<ExtractJob>  jobs;
    std::vector<ExtractNote> notes;
    size_t                   skipped = 0;           // entries left out (notes say which)
    size_t                   external = 0;          // a map's textures kept in WADs: no bytes here
    bool                     wants_palette = false; // a conversion needs an outside palette
    bool                     own_palettes = false;  // a conversion draws in its own palette
};

// The plan of the selected entries of an archive of typed entries: each a
// file named by the portable rules beside Index.txt, converted in the format
// where it is a readable picture, and with mips a texture's levels 1 to 3
// beside level 0.
ExtractPlan extract_plan(const Archive &archive, const std::vector<uint32_t> &selected,
                         ExtractFormat format, bool mips);

// One file of a run of an archive whose names are paths: made in a held
// folder below the output folder.
struct ExtractPathJob {
    uint32_t    entry;
    std::string file;      // below the output folder, '/' between components
    bool        converted; // a picture file; else the entry's bytes
    uint64_t    memory;    // a copy goes through a buffer of a few KiB
    // The job of the first entry whose path is this one's but for case, or
    // JOB_NONE. On a disk that ignores case both would be one file: this job
    // runs once that one has ended, so that the first is the one written
    // whatever the number of workers, and it never takes that file's place.
    size_t      twin = SIZE_MAX;
    std::string twin_file; // that job's file
    uint32_t    twin_entry = 0;
    PakPicture  kind = PakPicture::qpic; // when converted: what it is read as
};

struct ExtractPathPlan {
    std::vector<ExtractPathJob> jobs;
    std::vector<ExtractNote>    notes;
    size_t                      skipped = 0;
    bool                        pictures = false; // some job converts: %pictures.txt is written
    bool                        qpics = false;    // some converts a Quake picture (a palette)
};

// Whether the selected entries hold Quake 2 textures that the format would
// convert (png or bmp).
bool extract_paths_want_wal(const Archive &archive, const std::vector<uint32_t> &selected,
                            ExtractFormat format);

// The plan of the selected entries of an archive of paths: of entries of one
// path the first is extracted (a later one would replace it), and a clash is
// judged while planning, so that which entry is refused does not hang on
// which worker runs first. convert_wal: Quake 2 textures are converted.
ExtractPathPlan extract_plan_paths(const Archive &archive, const std::vector<uint32_t> &selected,
                                   ExtractFormat format, bool convert_wal);

// ---- The output folder ----

// What stops a run before anything is written.
enum class ExtractFolderProblem {
    none,
    cannot_make, // the folder cannot be made (cause)
    is_archive,  // path is the archive being read (its own name, or a link to it)
    exists,      // path exists, and the run may not overwrite (no force)
    not_a_file,  // path is kind, which nothing replaces
};

struct ExtractFolder {
    ExtractFolderProblem problem = ExtractFolderProblem::none;
    int                  cause = 0;
    std::string          path; // the first file in the way
    PathKind             kind = PathKind::none;
    PlatformFileId       identity; // of the archive's stream, for the workers
    bool                 identity_known = false;
};

// Makes the folder and judges the files of a run (names inside the folder)
// before any is written. No file of the run may be the archive itself, not
// even with force: putting a file in its place while workers still read it
// would give them other bytes, and the archive would be lost. Nothing is
// overwritten without force either, and nothing but a regular file with it:
// the first file in the way stops the run. A folder this run made itself
// holds neither, and a file that appears in it during the run is still not
// replaced (PlatformOutput), so its files need no look each. The folder is
// made first, so that what decides is the folder the system then finds. The
// archive's identity is set either way.
ExtractFolder extract_prepare_folder(const std::string              &folder,
                                     const std::vector<std::string> &files, std::FILE *archive,
                                     bool force);

// ---- The run ----

// What stopped a file being made, for the front end to word. cause is the
// errno of the step that failed, where one is kept.
enum class ExtractFailure {
    none,
    cannot_open_again,   // the archive's file could not be opened for a worker
    replaced,            // another file took the archive's name while it was read
    folder_gone,         // the output folder was removed or renamed during the run
    cannot_create,       // (cause)
    link_in_the_way,     // a symbolic link on the way to a file below the folder
    file_in_the_way,     // a file where a folder on the way should be
    cannot_make_folder,  // (cause)
    case_twin,           // the disk takes twin_entry's file for this one
    cannot_write,        // (cause; 0 when the system gave none)
    read_failed,         // the entry's bytes could not be read for a copy
    unreadable_picture,  // detail: why, where known
    unreadable_pcx,      // detail: why
    commit,              // (cause, in_the_way) putting the whole file in place
    exception,           // detail: what it said; empty when even that ran out of memory
    trailing_unreadable, // a sprite's bytes after its last frame could not be read
    texture_unreadable,  // a Quake 2 texture's bytes for its description could not be read
};

struct ExtractOutcome {
    bool           ok = false;
    uint64_t       bytes = 0;
    ExtractFailure failure = ExtractFailure::none;
    int            cause = 0;
    PathKind       in_the_way = PathKind::none; // commit refused with EEXIST: what stands there
    uint32_t       twin_entry = 0;
    std::string    detail;
};

// What every job of a run shares.
struct ExtractRun {
    const Archive *archive = nullptr;
    std::string    file;     // the file the archive lies in, opened again by each worker
    PlatformFileId identity; // of the archive opened first, when known
    bool           identity_known = false;
    std::string    folder;
    ExtractFormat  format = ExtractFormat::raw;
    const Palette *palette = nullptr;     // the user's or the archive's; null if none
    bool           user_palette = false;  // it wins over WAD3's own
    const Palette *wal_palette = nullptr; // a PAK's Quake 2 textures'; null if none
    bool           force = false;         // files in the way are replaced
    unsigned       workers = 1;
    uint64_t       budget = uint64_t{640} << 20; // bytes the pictures in flight hold at most
};

// Job i's outcome, in plan order, on the thread that started the run.
using ExtractReport = std::function<void(size_t job, const ExtractOutcome &outcome)>;

// Runs every job, handing each outcome to report in plan order. An exception
// report throws stops the workers and goes on to the caller.
void extract_run(const ExtractRun &run, const std::vector<ExtractJob> &jobs,
                 const ExtractReport &report);
void extract_run_paths(const ExtractRun &run, const std::vector<ExtractPathJob> &jobs,
                       const ExtractReport &report);

// ---- Sprites: each picture a file, and a description to build it again ----

// Why a sprite's pictures are not extracted as asked.
enum class ExtractSpriteRefusal {
    none,
    pcx,       // sprites are written as png, bmp or raw files
    bmp_alpha, // 32-bit and index-alpha frames need an alpha channel, which BMP lacks
    too_large, // a selected picture has a side of 0 or more than EXTRACT_MAX_PIXELS: raw only
};

// Whether the sprite's pictures can be written in the format at all (pcx,
// bmp_alpha or none), judged before the entries are selected.
ExtractSpriteRefusal extract_sprite_format_refusal(const SpriteHeader &header,
                                                   ExtractFormat       format);

struct ExtractSpriteJob {
    uint32_t    entry; // the picture
    std::string file;
    uint64_t    memory;
};

struct ExtractSpritePlan {
    ExtractSpriteRefusal          refusal = ExtractSpriteRefusal::none;
    uint32_t                      entry = 0, width = 0, height = 0; // too_large: the first such
    std::vector<ExtractSpriteJob> jobs; // the selected pictures, in order
    // Written after the pictures when every one is selected and written:
    // the description (SPRITE_DESCRIPTION_FILE), then a Half-Life sprite's
    // own colours (SPRITE_OWN_PALETTE_FILE).
    std::vector<std::string> extras;
    std::vector<SpriteFrame> frames; // every picture of the sprite
    std::vector<std::string> names;  // every picture's file, as the description names it
};

// The plan of the selected pictures of a sprite (an archive whose reader is
// the sprite's): each named "007.02.png" by its frame and place in its
// group, zero-padded to the widest of the sprite (the frame to at least
// three digits), so that the names sort in frame order.
ExtractSpritePlan extract_plan_sprite(const Archive &archive, const SpriteHeader &header,
                                      const std::vector<uint32_t> &selected, ExtractFormat format);

// Writes the planned pictures on the job runner in run.palette (null for
// 32-bit frames): the stored bytes (raw), an indexed PNG or BMP, or an RGBA
// PNG (32-bit and index-alpha frames).
void extract_run_sprite(const ExtractRun &run, const SpriteHeader &header,
                        const ExtractSpritePlan &plan, const ExtractReport &report);

// Writes plan.extras[k] through run.archive's own stream, on the calling
// thread. The description's failure may be trailing_unreadable.
ExtractOutcome extract_sprite_extra(const ExtractRun &run, const SpriteHeader &header,
                                    const ExtractSpritePlan &plan, size_t k);

// ---- Quake 2 textures: the levels as pictures, the header beside them ----

// Why a Quake 2 texture is not extracted.
enum class ExtractWalRefusal {
    none,
    format,            // only png and bmp: the texture is its own raw file
    level_unreadable,  // level 0 cannot be read (cut short, a side of 0, too large)
    header_unreadable, // its header cannot be read again
};

// A file of a texture's run: level 0 to 3, or (WAL_DESCRIPTION_LEVEL) the
// description (WAL_DESCRIPTION_NAME).
constexpr int WAL_DESCRIPTION_LEVEL = -1;
struct ExtractWalJob {
    int         level;
    std::string file;
    uint64_t    memory;
};

struct ExtractWalPlan {
    ExtractWalRefusal          refusal = ExtractWalRefusal::none;
    int                        level = 0; // level_unreadable: which
    std::vector<ExtractWalJob> jobs;      // the levels, then the description
    std::vector<std::string>   names;     // the levels' files, as the description names them
    bool                       mips = false;
};

// The plan of a texture: level 0 (and with mips levels 1 to 3, up to the
// first that cannot be read; the description keeps the bytes of the rest)
// named after the file base names (its base name without its extension;
// "texture" when that leaves nothing), levels beside it as a WAD's mip
// files are, and the description last. format refusals come first, so that
// the caller can say them before it judges the names given.
ExtractWalPlan extract_plan_wal(const Archive &archive, const WalHeader &header,
                                const std::string &base, ExtractFormat format, bool mips);

// Writes the files one at a time in plan order, ending at the first that
// fails: the description is only written beside every picture it names.
// The levels are drawn in run.palette.
void extract_run_wal(const ExtractRun &run, const WalHeader &header, const ExtractWalPlan &plan,
                     const ExtractReport &report);

// ---- Records beside the files ----

// Adds the job's line to an index's text (wad_index_begin_line and the rest,
// src/wad2/index.h). False, nothing added, when a line break in the entry's
// name or type would cut its line in two.
bool extract_index_line(const Archive &archive, const ExtractJob &job, std::string *index);

// A whole text as a file of the folder, put in place only when whole; with
// as_text every "\n" stored as CR LF (an index). The outcome's failure is
// cannot_create, cannot_write or commit.
ExtractOutcome extract_write_file(const std::string &path, const std::string &text, bool force,
                                  bool as_text);

// The record of the pictures converted (PAK_CONVERTED_RECORD), so that pack
// can tell them from a mod's own pictures: a line for each job converted and
// written.
std::string extract_converted_text(const Archive &archive, const std::vector<ExtractPathJob> &jobs,
                                   const std::vector<bool> &written);

// A file in a folder: the folder, the platform's separator unless the folder
// ends in one, then the file.
std::string extract_join(const std::string &folder, const std::string &file);
