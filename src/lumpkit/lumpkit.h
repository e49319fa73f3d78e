// What lumpkit's commands share: how they report, and the statuses they end
// with. Only the files of this folder word messages for lumpkit; the library
// reports by its results.
#pragma once

#include "archive/archive.h"
#include "support/msg.h"
#include "support/owned.h"
#include "support/platform.h"
#include "wad2/archive.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct BuildPlan;
struct BuildProblem;

namespace lumpkit {

// Everything asked for was done; something failed or was refused; usage.
constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;

// A diagnostic on standard error: "lumpkit: " and the message, one line.
void say(const char *format, ...) HOX_PRINTF(1, 2);

// Progress and summaries on standard error, unless -q was given.
struct Report {
    bool quiet = false;
    void summary(const char *format, ...) const HOX_PRINTF(2, 3);
};

// A file that appears under its final name only once it is whole (see
// PlatformOutput): create it, write to its stream, commit it. Whatever is not
// committed is thrown away when the object goes, also when an exception
// unwinds past it, so a failure never leaves a partial file or a temporary.
class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile() { abandon(); }
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // With replace (--force), a file of that name is replaced at commit;
    // without, it is refused then (EEXIST), so nothing that appeared during
    // the run is overwritten. expected_bytes, when known, lets the file go to
    // the system in one write. false with errno set.
    // Nothing but a regular file is replaced (with replace_link too, a
    // symbolic link, not its target): a folder, a device, a pipe or a socket
    // at the name refuses the commit (EEXIST).
    bool       create(const std::string &final_path, bool replace, uint64_t expected_bytes = 0,
                      bool replace_link = false);
    std::FILE *stream() const { return output_.stream; }
    // Puts the whole file in place; false with errno set, and then the file
    // is gone.
    bool commit();
    void abandon() { platform_output_abandon(&output_); }
    // An in-place edit's file takes the permissions of the one it replaces
    // (open as from) before its commit.
    void take_mode_of(std::FILE *from) { platform_output_take_mode(&output_, from); }
    // After a commit refused with EEXIST: what stands at the name.
    PathKind in_the_way() const { return output_.in_the_way; }

  private:
    PlatformOutput output_;
};

// A WAD writer whose directory is released however the writing ends, an
// exception among the ways.
struct HeldWadWriter {
    Wad2Writer writer{};
    HeldWadWriter() = default;
    HeldWadWriter(const HeldWadWriter &) = delete;
    HeldWadWriter &operator=(const HeldWadWriter &) = delete;
    ~HeldWadWriter() { wad2_writer_free(&writer); }
};

// Why a commit failed, for a message after the file's name: a name that
// appeared during the run, what took it, or the system's reason.
std::string commit_problem(const OutputFile &output, int cause);
// The same from what stood at the name (PlatformOutput's in_the_way).
std::string commit_problem(PathKind kind, int cause);

// Puts a whole output under its final name; false when it cannot, with the
// reason said against path (the caller then abandons it).
bool commit_or_say(OutputFile &output, const std::string &path);

// What stands at a name that is no regular file, for messages: "a folder",
// "a device" and so on.
const char *node_text(PathKind kind);

// Whether an output may be written at path before the run begins: nothing
// is there, or a regular file and force (or, with replace_link too, a
// symbolic link). Says why not: false then. No output ever takes the place
// of a folder, a device, a pipe or a socket, not even with --force.
bool output_may_go(const std::string &path, bool force, bool replace_link = false);
// Says that what stands at path (kind: a file, or what else) stops a run.
void say_in_the_way(const std::string &path, PathKind kind);

// "cannot write", with the system's reason when errno holds one.
std::string cannot_write(int cause);

// A file in a folder: the folder, the platform's separator unless the folder
// ends in one, then the file. The folder is taken as typed: on POSIX a
// backslash in it is a byte of a name, not a separator.
std::string join(const std::string &folder, const std::string &file);

// Makes a folder and every folder on the way to it, split at the platform's
// own separators only (unlike lumpex's path_make_dirs, which takes both
// kinds everywhere). Whether the folder is there afterwards (errno says why
// not); *made, when given, says whether this call made the folder itself
// (so that it holds nothing yet).
bool make_folders(const std::string &folder, bool *made = nullptr);

// An archive operand as it appears in messages.
std::string shown(const std::string &archive);

// "entry N (NAME)" for messages, the name escaped.
std::string entry_label(uint32_t index, const std::string &name);

// Whether a path names the file an open stream reads (the same file under
// any name, or a link to it): an output there would take the place of an
// input while it is read. False when either cannot be told.
bool names_stream(const std::string &path, std::FILE *stream);

// Opens an archive of any kind, saying why when it cannot: false then.
bool open_archive(const std::string &name, Archive *archive);

// The archive and those inside it (archive_walk, archive/walk.h), the file
// under its own name; false when the walk stopped short, which is said.
bool walk_inside(
    const std::string &file, const Archive &archive,
    const std::function<void(const std::string &label, const Archive &archive)> &visit);
// Says why archive_open of the named file failed (cause: errno after it).
void say_open_problem(const std::string &name, ArchiveProblem problem, int cause);

// An operand opened: a file, or an entry of a PAK named "pak0.pak:gfx.wad"
// (see archive_split_operand), read in place over the PAK's stream.
struct OpenOperand {
    Archive        outer;     // the file opened; the archive itself when not inner
    Archive        inner;     // the entry opened as an archive, when inner
    uint32_t       entry = 0; // the entry of outer named, when the operand names one
    bool           is_inner = false;
    Archive       &archive() { return is_inner ? inner : outer; }
    const Archive &archive() const { return is_inner ? inner : outer; }
};

// Opens an operand of either form, saying why when it cannot: false then.
// With damaged, an entry of a PAK that bids as an archive but whose header
// or directory cannot be read is left unsaid for the caller to judge (a
// check): false, *damaged set, outer open and entry its index.
bool open_operand(const std::string &operand, OpenOperand *opened, bool *damaged = nullptr);

// An archive operand opened, and where it lies: a file, or an entry of a PAK.
struct ArchiveSource {
    std::string file;        // the file the archive lies in, to open again
    std::string output_base; // what default output names are made from
    OpenOperand opened;
};

// Opens an operand of either form (open_operand), saying why when it cannot:
// false then. Default outputs of an entry of a PAK are named after the
// entry's own file, beside the PAK.
bool open_source(const std::string &operand, ArchiveSource *source);

// The status of a command that printed data: a listing that never arrived is
// no success. Said on standard error, unless the reader just went away (a
// pipe into head), which needs no words.
int finish_output(int status);

// The workers of a run: -j N as given, else one per core (at least one).
unsigned worker_count(unsigned jobs);

struct ListOptions {
    bool                     json = false;
    bool                     wal = false; // a PAK's .wal entries, one row each
    std::vector<std::string> archives;
};
int run_list(const ListOptions &options);

// list's tables of Quake 2 textures (list_wal.cpp): the archive when it is a
// WAL (false when it is not; nothing printed), the .wal entries of an
// archive, and the .wal files below a folder. *first: no table was printed
// before (a table for people then begins without a blank line); cleared.
bool list_wal(const std::string &label, const Archive &archive, bool json, bool *first);
int  list_wal_entries(const std::string &label, const Archive &archive, bool json, bool *first);
int  list_wal_folder(const std::string &folder, bool json, bool *first);

struct CheckOptions {
    bool                     strict = false;
    std::vector<std::string> archives;
};
int run_check(const CheckOptions &options);

struct ExtractOptions {
    std::string              archive;
    std::vector<std::string> names;
    std::string              output; // empty: derived from the archive name
    bool                     force = false;
    Report                   report;
    std::string              format = "raw"; // raw, png, bmp or pcx
    std::string              palette;        // a palette file, or empty
    bool                     mips = false;
    unsigned                 jobs = 0; // 0: one per core
};
int run_extract(const ExtractOptions &options);

struct PackOptions {
    std::string              folder;                // the folder, or empty when files are given
    std::vector<std::string> files;                 // files given as operands, in their order
    std::string              output;                // empty: derived from the folder's name
    std::string              palette;               // a palette file, "quake", or empty
    std::string              fullbright;            // never, exact or all; empty: by source
    std::string              dither = "none";       // none or fs
    std::string              indexed;               // keep or map; empty: by source and colours
    bool                     fit = false;           // texture sides scaled to multiples of 16
    bool                     literal_names = false; // no older-convention names
    bool                     wad3 = false; // a WAD3 from a folder without Index.txt or files
    bool                     pak = false;  // a PAK of every file below the folder
    bool                     wal = false;  // Quake 2 textures, one a picture (pack_wal.cpp)
    std::string              wal_flags, wal_contents, wal_value, wal_next; // empty: 0, none
    bool                     force = false;
    bool                     verbose = false;
    unsigned                 jobs = 0; // 0: one per core
    Report                   report;
    // A sprite (pack_sprite.cpp): --sprite q1, hl or 32 makes one of the
    // frames given; a folder holding Sprite.txt is built back without it.
    std::string sprite;
    std::string sprite_type;   // --type; empty: vp_parallel
    std::string sprite_format; // --format (hl); empty: normal
    std::string origin;        // --origin centre or X,Y; empty: centre
    std::string interval;      // --interval SECONDS; empty: each frame single
    bool        sync = false;  // --sync: every copy animated alike
    std::string cells;         // --cells COLUMNS x ROWS; empty: a frame a file
};
int run_pack(const PackOptions &options);

// pack of a sprite: --sprite given, or a folder holding Sprite.txt.
bool wants_sprite(const PackOptions &options);
int  run_pack_sprite(const PackOptions &options);

// Whether pack makes a PAK: --pak, or an output name ending in .pak.
bool wants_pak(const PackOptions &options);
// Whether pack makes Quake 2 textures: --wal, or a folder holding Wal.txt.
bool pack_wants_wal(const PackOptions &options);
// pack's Quake 2 textures: pictures and described folders into .wal files.
int run_pack_wal(const PackOptions &options);

// pack's PAK: every regular file below the folder into the archive named.
int run_pack_paths(const PackOptions &options, const std::string &archive);

// Why pack takes no file through a link inside its folder.
extern const char LINK_REFUSED[];

// The build module's problems in pack's words (pack.cpp): one, and every one
// a plan found, in order.
void say_build_problem(const BuildProblem &problem);
void say_build_problems(const BuildPlan &plan);

struct SheetOptions {
    std::string archive;
    std::string output;  // empty: the archive name with .png for its extension
    std::string palette; // a palette file, or empty
    std::string filter;  // a shell-style pattern of names, or empty for all
    uint32_t    cell = 128;
    uint32_t    columns = 0;      // 0: what makes the sheet roughly square
    uint32_t    max_cells = 1024; // the first pictures drawn; 0: every one
    bool        force = false;
    Report      report;
};
int run_sheet(const SheetOptions &options);

struct CollectOptions {
    std::string              map;    // a .map or a compiled map
    std::vector<std::string> wads;   // -w, in order (first wins); empty: the map's "wad" key
    std::string              output; // empty: the map's name with .wad for its extension
    bool                     force = false;
    Report                   report;
};
int run_collect(const CollectOptions &options);

struct ReplaceOptions {
    std::string              map;
    std::vector<std::string> wads;   // in order: the first offer of a name wins
    std::string              output; // empty: the map itself is replaced (needs force)
    bool                     force = false;
    bool                     embed = false; // BSP30 textures kept in WADs are taken in too
    Report                   report;
};
int run_replace(const ReplaceOptions &options);

// The edit commands (edit.cpp). Without output the archive is edited in
// place; with it, the archive edited is written there (force replaces a file).
struct AddOptions {
    std::string              archive;
    std::vector<std::string> files;
    std::string              output;
    std::string              palette;    // a palette file, "quake", or empty: the archive's own
    std::string              fullbright; // as pack's
    std::string              indexed;    // as pack's
    bool                     fit = false;
    std::string              as; // the one file's entry name (a PAK's path), or empty
    bool                     keep = false;
    bool                     force = false;
    bool                     dry_run = false;
    Report                   report;
};
int run_add(const AddOptions &options);

struct RemoveOptions {
    std::string              archive;
    std::vector<std::string> patterns;
    std::string              output;
    bool                     force = false;
    bool                     dry_run = false;
    Report                   report;
};
int run_remove(const RemoveOptions &options);

struct RenameOptions {
    std::string archive;
    std::string old_name;
    std::string new_name;
    std::string output;
    bool        force = false;
    bool        dry_run = false;
    Report      report;
};
int run_rename(const RenameOptions &options);

struct MergeOptions {
    std::vector<std::string> archives;
    std::string              output;
    std::string              dedupe = "first"; // first, last or error
    std::vector<std::string> only;
    std::vector<std::string> exclude;
    std::vector<std::string> without; // REFs: names left out
    bool                     force = false;
    bool                     dry_run = false;
    Report                   report;
};
int run_merge(const MergeOptions &options);

struct LintOptions {
    std::string              engine; // quake, goldsrc, or empty: by each file's kind
    std::vector<std::string> wads;   // -w, searched before a map's "wad" key
    std::vector<std::string> select; // rule names; empty: every rule
    std::vector<std::string> ignore;
    bool                     strict = false;
    bool                     json = false;
    Report                   report;
    std::vector<std::string> files;
};
int run_lint(const LintOptions &options);

struct FindOptions {
    bool                     json = false;
    std::string              pattern;
    std::vector<std::string> paths;
};
int run_find(const FindOptions &options);

} // namespace lumpkit
