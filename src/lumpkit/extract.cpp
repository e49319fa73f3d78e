// lumpkit extract: entries to files, raw or as pictures, never overwriting
// without --force, never leaving a partial file under a real name, and with
// one bad entry never costing the others.
//
// The plan of a run, its files and their records are the library's
// (extract/extract.h): this file chooses the palette, judges the output
// folder, words what the plan noticed and what each file came to, in plan
// order, and keeps the progress line and the summary.
#include "lumpkit/lumpkit.h"

#include "lumpkit/budget.h"
#include "lumpkit/pictures.h"

#include "extract/extract.h"

#include "archive/pak.h"
#include "archive/spr.h"
#include "archive/wal.h"
#include "support/mem.h"
#include "support/names.h"
#include "support/path.h"
#include "support/platform.h"
#include "wad2/index.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

namespace lumpkit {
namespace {

using Format = ExtractFormat;

// What a file of the run came to, worded for the thread that reports in
// plan order.
struct Outcome {
    bool        ok = false;
    uint64_t    bytes = 0;
    std::string problem; // when not ok: the whole message after "lumpkit: "
};

// What a run's files share, as the messages name them.
struct Run {
    const ExtractOptions *options;
    const Archive        *archive; // of typed entries; null for an archive of paths
    std::string           file;    // the file the archive lies in, opened by each worker
    std::string           folder;
    Format                format;
    const Palette        *palette; // the user's or the archive's; null if none
    bool                  user_palette;
    PlatformFileId        identity; // of the archive opened first
    bool                  identity_known;
    const Palette        *wal_palette = nullptr; // a PAK's Quake 2 textures'; null if none
};

std::string gone_text(const std::string &folder)
{
    return "the output folder " + shown(folder) + " is gone; not written";
}

// The library's run of the files, from the options.
ExtractRun library_run(const Run &run, const Archive &archive)
{
    ExtractRun library;
    library.archive = &archive;
    library.file = run.file;
    library.identity = run.identity;
    library.identity_known = run.identity_known;
    library.folder = run.folder;
    library.format = run.format;
    library.palette = run.palette;
    library.user_palette = run.user_palette;
    library.wal_palette = run.wal_palette;
    library.force = run.options->force;
    library.workers = worker_count(run.options->jobs);
    library.budget = picture_budget();
    return library;
}

// A file's outcome as the run reports it. path is the file as shown, file
// its name in the plan; with details, an unreadable picture says why.
Outcome worded(const Run &run, const std::string &path, const std::string &file,
               const ExtractOutcome &outcome, bool details)
{
    Outcome said;
    said.ok = outcome.ok;
    said.bytes = outcome.bytes;
    if (outcome.ok)
        return said;
    std::string why;
    switch (outcome.failure) {
    case ExtractFailure::cannot_open_again:
        said.problem = shown(run.options->archive) + ": cannot open again";
        return said;
    case ExtractFailure::replaced:
        said.problem =
            shown(run.options->archive) + ": another file took its name while it was read";
        return said;
    case ExtractFailure::exception:
        said.problem = outcome.detail.empty()
                           ? std::string("out of memory")
                           : shown(join(run.folder, file)) + ": " + outcome.detail;
        return said;
    case ExtractFailure::folder_gone:
        why = gone_text(run.folder);
        break;
    case ExtractFailure::cannot_create:
        why = "cannot create: " + std::string(std::strerror(outcome.cause));
        break;
    case ExtractFailure::link_in_the_way:
        why = "a symbolic link is in the way; not written";
        break;
    case ExtractFailure::file_in_the_way:
        why = "a file is in the way; not written";
        break;
    case ExtractFailure::cannot_make_folder:
        why = "cannot create its folder: " + std::string(std::strerror(outcome.cause));
        break;
    case ExtractFailure::case_twin:
        why = "its path differs from entry " + std::to_string(outcome.twin_entry) +
              "'s only in case, which this disk does not tell apart; not written";
        break;
    case ExtractFailure::cannot_write:
        why = cannot_write(outcome.cause);
        break;
    case ExtractFailure::read_failed:
        why = "cannot copy the entry (a read failed)";
        break;
    case ExtractFailure::unreadable_picture:
        why = details ? "cannot read the picture: " + outcome.detail
                      : std::string("cannot read the picture");
        break;
    case ExtractFailure::unreadable_pcx:
        why = "not a readable PCX picture (" + outcome.detail + "); extract it with -f raw";
        break;
    case ExtractFailure::commit:
        why = commit_problem(outcome.in_the_way, outcome.cause);
        break;
    case ExtractFailure::trailing_unreadable:
        why = "cannot read the bytes after the last frame";
        break;
    case ExtractFailure::texture_unreadable:
        why = "cannot read the texture";
        break;
    case ExtractFailure::none:
        break;
    }
    said.problem = shown(path) + ": " + why;
    return said;
}

// One line on a terminal, rewritten in place at most ten times a second, and
// only once the run has lasted more than a moment.
class ProgressLine {
  public:
    ProgressLine(bool wanted, size_t total)
        : shown_(false), enabled_(wanted && platform_is_terminal(stderr)), total_(total),
          start_(platform_milliseconds()), last_(0)
    {
    }
    void update(size_t done, uint64_t bytes)
    {
        if (!enabled_)
            return;
        const int64_t now = platform_milliseconds();
        if (now - start_ < 500 || (shown_ && now - last_ < 100))
            return;
        last_ = now;
        shown_ = true;
        // Counted in files, as the summary is: with --mips one entry makes four.
        std::fprintf(stderr, "\r%zu of %zu files, %" PRIu64 " bytes, %u%%   ", done, total_, bytes,
                     static_cast<unsigned>(total_ ? done * 100 / total_ : 100));
        std::fflush(stderr);
    }
    void clear()
    {
        if (shown_)
            std::fprintf(stderr, "\r%60s\r", "");
        shown_ = false;
    }

  private:
    bool    shown_;
    bool    enabled_;
    size_t  total_;
    int64_t start_;
    int64_t last_;
};

// Makes the folder and judges the files of a run before any is written
// (extract_prepare_folder). False when the run stops (said); the archive's
// identity is set for the workers either way.
bool prepare_folder(const ExtractOptions &options, const std::string &folder,
                    const std::vector<std::string> &files, std::FILE *archive,
                    PlatformFileId *identity, bool *identity_known)
{
    const ExtractFolder judged = extract_prepare_folder(folder, files, archive, options.force);
    *identity = judged.identity;
    *identity_known = judged.identity_known;
    switch (judged.problem) {
    case ExtractFolderProblem::none:
        return true;
    case ExtractFolderProblem::cannot_make:
        say("%s: cannot create the folder: %s; nothing was written", shown(folder).c_str(),
            std::strerror(judged.cause));
        return false;
    case ExtractFolderProblem::is_archive:
        say("%s is the archive being read; nothing was written", shown(judged.path).c_str());
        return false;
    case ExtractFolderProblem::exists:
    case ExtractFolderProblem::not_a_file:
        say_in_the_way(judged.path, judged.kind);
        return false;
    }
    return false;
}

// Says each name that matched no entry; the run's status then.
int report_unmatched(const ExtractOptions &options, const std::vector<std::string> &unmatched)
{
    for (const std::string &name : unmatched)
        say("%s: no entry named %s", shown(options.archive).c_str(), name_printable(name).c_str());
    return STATUS_FAILED;
}

// The entries the names select (every entry without names), in archive
// order; a name that selects none is said, and *status becomes a failure.
std::vector<uint32_t> select_entries(const ExtractOptions &options, const Archive &archive,
                                     int *status)
{
    std::vector<uint32_t> selected;
    if (options.names.empty()) {
        for (uint32_t i = 0; i < archive.count; ++i)
            selected.push_back(i);
        return selected;
    }
    std::vector<std::string> unmatched;
    selected = archive_select_entries(archive, options.names, &unmatched);
    if (!unmatched.empty())
        *status = report_unmatched(options, unmatched);
    return selected;
}

// The folder of -o, else the archive's name (base) with .dir for its
// extension.
std::string output_folder(const ExtractOptions &options, const std::string &base)
{
    if (!options.output.empty())
        return platform_settled_folder(options.output);
    MemPtr<char> derived(path_change_extension(base.c_str(), nullptr, "dir"));
    return platform_settled_folder(derived.get());
}

// What the finished jobs of a run came to, counted in plan order.
struct Tally {
    size_t   written = 0;
    uint64_t bytes = 0;
    size_t   failed = 0;

    // Counts a job's outcome, saying a failure's message on a line of its
    // own, and moves the progress line on.
    void count(size_t done, const Outcome &outcome, ProgressLine &progress)
    {
        if (outcome.ok) {
            ++written;
            bytes += outcome.bytes;
        } else {
            progress.clear();
            say("%s", outcome.problem.c_str());
            ++failed;
        }
        progress.update(done, bytes);
    }
};

// The last line of a run: what was written, and what was not.
void summarise(const ExtractOptions &options, const std::string &folder, const Tally &tally,
               size_t skipped, size_t external = 0)
{
    const size_t written = tally.written, failed = tally.failed;
    std::string  tail;
    if (external > 0)
        tail += ", " + std::to_string(external) +
                (external == 1 ? " texture is" : " textures are") + " kept in WADs, not in the map";
    if (skipped > 0)
        tail +=
            ", " + std::to_string(skipped) + (skipped == 1 ? " entry" : " entries") + " skipped";
    if (failed > 0)
        tail += ", " + std::to_string(failed) + (failed == 1 ? " file" : " files") + " failed";
    options.report.summary("%zu %s, %" PRIu64 " bytes, written to %s%s", written,
                           written == 1 ? "file" : "files", tally.bytes, shown(folder).c_str(),
                           tail.c_str());
}

// A relative path with '/' between its components, in the platform's own
// separators. Its components hold no separator of either kind: the portable
// name mapping took them out.
void with_separators(std::string &relative)
{
    std::replace(relative.begin(), relative.end(), '/', PLATFORM_SEPARATOR);
}

// Why a stored path names no file below the folder, for a message.
const char *path_refusal(PakPathProblem problem)
{
    switch (problem) {
    case PakPathProblem::empty:
        return "its path is empty";
    case PakPathProblem::absolute:
        return "its path is absolute";
    case PakPathProblem::parent:
        return "its path has a .. component";
    case PakPathProblem::none:
        break;
    }
    return "its path names no file";
}

// Says what the plan noticed of an entry; the run then fails.
void say_note(const ExtractOptions &options, const Archive &archive, const ExtractNote &note)
{
    const std::string operand = shown(options.archive);
    const std::string label = entry_label(note.entry, archive_entry(archive, note.entry).name);
    switch (note.kind) {
    case ExtractNote::Kind::outside:
        say("%s: %s: its data lies outside the file; skipped", operand.c_str(), label.c_str());
        break;
    case ExtractNote::Kind::unreadable:
        say("%s: %s: not a readable picture (%s); copied raw", operand.c_str(), label.c_str(),
            note.problem.c_str());
        break;
    case ExtractNote::Kind::too_large:
        say("%s: %s: %lu x %lu pixels is more than lumpkit converts (16384 x 16384); copied raw",
            operand.c_str(), label.c_str(), static_cast<unsigned long>(note.width),
            static_cast<unsigned long>(note.height));
        break;
    case ExtractNote::Kind::bad_path:
        say("%s: %s: %s; skipped", operand.c_str(), label.c_str(), path_refusal(note.path_problem));
        break;
    case ExtractNote::Kind::clash:
        say("%s: %s: %s; skipped", operand.c_str(), label.c_str(), note.problem.c_str());
        break;
    }
}

// An archive whose names are paths extracts each entry under its own path,
// folders made as needed, and needs no Index.txt: packing the folder gives
// the same paths back. Refused paths are reported and the rest extracted.
int extract_paths(const ExtractOptions &options, Format format, const ArchiveSource &source)
{
    const Archive              &archive = source.opened.archive();
    int                         status = STATUS_OK;
    const std::vector<uint32_t> selected = select_entries(options, archive, &status);
    const std::string           folder = output_folder(options, source.output_base);

    // Quake 2 textures are drawn in the palette the PAK's pics/colormap.pcx
    // carries, or the one named: without either they are copied raw, said
    // once. A PCX picture carries its own.
    const bool    wants_wal = extract_paths_want_wal(archive, selected, format);
    PaletteChoice wal_palette;
    bool          convert_wal = false;
    if (wants_wal && options.palette.empty()) {
        if (archive_find_entry(archive, PAL_COLORMAP_ENTRY) < archive.count) {
            if (!choose_wal_palette("", options.archive, &archive, options.report, &wal_palette))
                return STATUS_FAILED;
            convert_wal = true;
        } else {
            say("%s: no pics/colormap.pcx for its Quake 2 textures' palette, so they are copied "
                "raw; give -p (a palette file, or pak0.pak:pics/colormap.pcx) to convert them",
                shown(options.archive).c_str());
        }
    } else if (wants_wal) {
        convert_wal = true; // in the palette named, chosen below
    }
    // The plan: every file named before anything is written.
    const ExtractPathPlan plan = extract_plan_paths(archive, selected, format, convert_wal);
    for (const ExtractNote &note : plan.notes) {
        say_note(options, archive, note);
        status = STATUS_FAILED;
    }
    const std::vector<ExtractPathJob> &jobs = plan.jobs;
    // Only a conversion uses a palette and says which.
    PaletteChoice palette;
    Report        palette_report = options.report;
    palette_report.quiet = palette_report.quiet || !(plan.qpics || convert_wal);
    if ((plan.qpics || !options.palette.empty()) &&
        !choose_palette(options.palette, archive, palette_report, &palette))
        return STATUS_FAILED;
    if (!options.palette.empty())
        wal_palette.palette = palette.palette;

    std::vector<std::string> files;
    for (const ExtractPathJob &job : jobs) {
        files.push_back(job.file);
        with_separators(files.back());
    }
    if (plan.pictures)
        files.emplace_back(PAK_CONVERTED_RECORD);
    PlatformFileId identity;
    bool           identity_known = false;
    if (!prepare_folder(options, folder, files, archive.stream, &identity, &identity_known))
        return STATUS_FAILED;

    const Run         run{&options,        nullptr,       source.file, folder,         format,
                  palette.palette, palette.named, identity,    identity_known, wal_palette.palette};
    ProgressLine      progress(!options.report.quiet, jobs.size());
    Tally             tally;
    std::vector<bool> written(jobs.size(), false);
    extract_run_paths(
        library_run(run, archive), jobs, [&](size_t i, const ExtractOutcome &outcome) {
            std::string native = jobs[i].file;
            with_separators(native);
            written[i] = outcome.ok;
            tally.count(i + 1, worded(run, join(folder, native), jobs[i].file, outcome, false),
                        progress);
        });
    progress.clear();
    if (tally.failed > 0)
        status = STATUS_FAILED;
    // The record of the pictures converted, so that pack --pak can tell them
    // from a mod's own pictures.
    if (plan.pictures) {
        const std::string    path = join(folder, PAK_CONVERTED_RECORD);
        const ExtractOutcome record = extract_write_file(
            path, extract_converted_text(archive, jobs, written), options.force, false);
        if (!record.ok) {
            say("%s: %s", shown(path).c_str(),
                record.failure == ExtractFailure::cannot_create
                    ? ("cannot create: " + std::string(std::strerror(record.cause))).c_str()
                : record.failure == ExtractFailure::cannot_write
                    ? "cannot write"
                    : commit_problem(record.in_the_way, record.cause).c_str());
            status = STATUS_FAILED;
        }
    }
    summarise(options, folder, tally, plan.skipped);
    return status;
}

// ---- Sprites and Quake 2 textures ----

// A sprite: each picture selected a file named by its frame and place, then
// the description of the whole sprite (when every picture is extracted) and
// a Half-Life sprite's own colours.
int extract_sprite(const ExtractOptions &options, Format format, const ArchiveSource &source,
                   const SpriteHeader &header)
{
    const Archive    &archive = source.opened.archive();
    const std::string operand = shown(options.archive);
    switch (extract_sprite_format_refusal(header, format)) {
    case ExtractSpriteRefusal::pcx:
        say("%s: sprites are extracted as png, bmp or raw files, not pcx", operand.c_str());
        return STATUS_FAILED;
    case ExtractSpriteRefusal::bmp_alpha:
        say("%s: the frames of %s sprite need an alpha channel, which lumpkit's BMP files do not "
            "carry; use -f png",
            operand.c_str(), header.version == SPRITE_RGBA ? "a 32-bit" : "an index-alpha");
        return STATUS_FAILED;
    case ExtractSpriteRefusal::none:
    case ExtractSpriteRefusal::too_large:
        break;
    }
    int                         status = STATUS_OK;
    const std::vector<uint32_t> selected = select_entries(options, archive, &status);
    const ExtractSpritePlan     plan = extract_plan_sprite(archive, header, selected, format);
    if (plan.refusal == ExtractSpriteRefusal::too_large) {
        say("%s: %s: %lu x %lu pixels cannot be converted; use -f raw", operand.c_str(),
            entry_label(plan.entry, archive_entry(archive, plan.entry).name).c_str(),
            static_cast<unsigned long>(plan.width), static_cast<unsigned long>(plan.height));
        return STATUS_FAILED;
    }

    PaletteChoice palette;
    Report        palette_report = options.report;
    palette_report.quiet = palette_report.quiet || format == Format::raw;
    const Archive *outer = source.opened.is_inner ? &source.opened.outer : nullptr;
    if (!choose_sprite_palette(options.palette, header, archive, outer, palette_report, &palette))
        return STATUS_FAILED;

    const std::string        folder = output_folder(options, source.output_base);
    std::vector<std::string> files;
    for (const ExtractSpriteJob &job : plan.jobs)
        files.push_back(job.file);
    files.insert(files.end(), plan.extras.begin(), plan.extras.end());
    PlatformFileId identity;
    bool           identity_known = false;
    if (!prepare_folder(options, folder, files, archive.stream, &identity, &identity_known))
        return STATUS_FAILED;

    const Run    run{&options,        &archive, source.file, folder,        format,
                  palette.palette, false,    identity,    identity_known};
    ExtractRun   library = library_run(run, archive);
    Tally        tally;
    ProgressLine progress(!options.report.quiet, plan.jobs.size());
    bool         all = true;
    extract_run_sprite(library, header, plan, [&](size_t i, const ExtractOutcome &outcome) {
        all = outcome.ok && all;
        tally.count(i + 1,
                    worded(run, join(folder, plan.jobs[i].file), plan.jobs[i].file, outcome, true),
                    progress);
    });
    progress.clear();
    for (size_t k = 0; all && k < plan.extras.size(); ++k)
        tally.count(plan.jobs.size() + k + 1,
                    worded(run, join(folder, plan.extras[k]), plan.extras[k],
                           extract_sprite_extra(library, header, plan, k), true),
                    progress);
    if (tally.failed > 0)
        status = STATUS_FAILED;
    summarise(options, folder, tally, 0);
    return status;
}

// A .wal: level 0 (and with --mips levels 1 to 3) as indexed pictures in
// the Quake 2 palette, named after the file, and Wal.txt with the header's
// every field, for pack to build the texture again.
int extract_wal(const ExtractOptions &options, Format format, const ArchiveSource &source,
                const WalHeader &header)
{
    const Archive       &archive = source.opened.archive();
    const std::string    operand = shown(options.archive);
    const ExtractWalPlan plan =
        extract_plan_wal(archive, header, source.output_base, format, options.mips);
    if (plan.refusal == ExtractWalRefusal::format) {
        say("%s: a Quake 2 texture is extracted with -f png or -f bmp; it is its own raw file",
            operand.c_str());
        return STATUS_FAILED;
    }
    if (!options.names.empty()) {
        std::vector<std::string> unmatched;
        if (archive_select_entries(archive, options.names, &unmatched).empty())
            return report_unmatched(options, unmatched);
    }
    if (plan.refusal == ExtractWalRefusal::level_unreadable) {
        say("%s: level %d cannot be read (lumpkit check tells why)", operand.c_str(), plan.level);
        return STATUS_FAILED;
    }
    if (plan.refusal == ExtractWalRefusal::header_unreadable) {
        say("%s: cannot read the header", operand.c_str());
        return STATUS_FAILED;
    }
    PaletteChoice  palette;
    const Archive *outer = source.opened.is_inner ? &source.opened.outer : nullptr;
    if (!choose_wal_palette(options.palette, options.archive, outer, options.report, &palette))
        return STATUS_FAILED;

    std::vector<std::string> files;
    for (const ExtractWalJob &job : plan.jobs)
        files.push_back(job.file);
    const std::string folder = output_folder(options, source.output_base);
    PlatformFileId    identity;
    bool              identity_known = false;
    if (!prepare_folder(options, folder, files, archive.stream, &identity, &identity_known))
        return STATUS_FAILED;

    const Run    run{&options,        &archive, source.file, folder,        format,
                  palette.palette, false,    identity,    identity_known};
    Tally        tally;
    ProgressLine progress(false, files.size());
    bool         all = true;
    extract_run_wal(
        library_run(run, archive), header, plan, [&](size_t i, const ExtractOutcome &outcome) {
            all = outcome.ok && all;
            tally.count(i + 1, worded(run, join(folder, files[i]), files[i], outcome, false),
                        progress);
        });
    summarise(options, folder, tally, 0);
    return all ? STATUS_OK : STATUS_FAILED;
}

} // namespace

int run_extract(const ExtractOptions &options)
{
    Format format = Format::raw;
    if (options.format == "png")
        format = Format::png;
    else if (options.format == "bmp")
        format = Format::bmp;
    else if (options.format == "pcx")
        format = Format::pcx;

    ArchiveSource source;
    if (!open_source(options.archive, &source))
        return STATUS_FAILED;
    if (source.opened.archive().reader->paths)
        return extract_paths(options, format, source);
    const Archive &archive = source.opened.archive();
    SpriteHeader   sprite;
    if (spr_archive_header(archive, &sprite))
        return extract_sprite(options, format, source, sprite);
    WalHeader wal;
    if (wal_archive_header(archive, &wal))
        return extract_wal(options, format, source, wal);
    if (!typed_entries(options.archive, archive))
        return STATUS_FAILED;
    std::FILE *stream = archive.stream;
    int        status = STATUS_OK;

    const std::vector<uint32_t> selected = select_entries(options, archive, &status);

    const std::string folder = output_folder(options, source.output_base);

    // The plan: every file the run will write, named before anything is.
    const ExtractPlan plan = extract_plan(archive, selected, format, options.mips);
    for (const ExtractNote &note : plan.notes) {
        say_note(options, archive, note);
        status = STATUS_FAILED;
    }
    const std::vector<ExtractJob> &jobs = plan.jobs;

    // Only a conversion uses a palette and says which; a named file that is
    // no palette is refused all the same, as the user asked for it.
    PaletteChoice palette;
    Report        palette_report = options.report;
    palette_report.quiet = palette_report.quiet || format == Format::raw;
    if ((format != Format::raw || !options.palette.empty()) &&
        !choose_palette(options.palette, archive, plan.wants_palette, plan.own_palettes,
                        palette_report, &palette,
                        source.opened.is_inner ? &source.opened.outer : nullptr))
        return STATUS_FAILED;

    std::vector<std::string> files{EXTRACT_INDEX_NAME};
    for (const ExtractJob &job : jobs)
        files.push_back(job.file);
    PlatformFileId identity;
    bool           identity_known = false;
    if (!prepare_folder(options, folder, files, stream, &identity, &identity_known))
        return STATUS_FAILED;

    const Run    run{&options,        &archive,      source.file, folder,        format,
                  palette.palette, palette.named, identity,    identity_known};
    std::string  index = wad_index_begin_line(archive.magic);
    ProgressLine progress(!options.report.quiet, jobs.size());
    Tally        tally;
    extract_run(library_run(run, archive), jobs, [&](size_t i, const ExtractOutcome &outcome) {
        const ExtractJob &job = jobs[i];
        // A line break in the name or the type would cut its line in two and
        // make the whole index unreadable: the file is there, and the index
        // goes without it.
        if (outcome.ok && !extract_index_line(archive, job, &index)) {
            progress.clear();
            say("%s: %s: its name or type holds a line break, which Index.txt cannot record; "
                "%s is not listed there",
                shown(options.archive).c_str(),
                entry_label(job.entry, archive_entry(archive, job.entry).name).c_str(),
                shown(job.file).c_str());
            status = STATUS_FAILED;
        }
        tally.count(i + 1, worded(run, join(folder, job.file), job.file, outcome, true), progress);
    });
    progress.clear();
    index += wad_index_end_line(archive.magic);

    // Index.txt last and whole, as every other file.
    const std::string    index_path = join(folder, EXTRACT_INDEX_NAME);
    const ExtractOutcome index_file = extract_write_file(index_path, index, options.force, true);
    if (!index_file.ok) {
        say("%s: %s", shown(index_path).c_str(),
            commit_problem(index_file.in_the_way, index_file.cause).c_str());
        status = STATUS_FAILED;
    }
    if (tally.failed > 0)
        status = STATUS_FAILED;

    summarise(options, folder, tally, plan.skipped, plan.external);
    return status;
}

} // namespace lumpkit
