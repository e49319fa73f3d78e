// lumpkit extract: entries to files, raw or as pictures, never overwriting
// without --force, never leaving a partial file under a real name, and with
// one bad entry never costing the others.
//
// A run is planned whole before anything is written: which entries, which
// file each gets, which can be read as pictures, which palette. The plan's
// jobs then run on a pool of workers, each with its own stream of the
// archive, and their results are taken in plan order, so files, Index.txt and
// messages are the same whatever the number of workers.
#include "lumpkit/lumpkit.h"

#include "lumpkit/budget.h"
#include "lumpkit/pictures.h"

#include "archive/pak.h"
#include "archive/spr.h"
#include "archive/wal.h"
#include "image/image.h"
#include "palette/palette.h"
#include "picture/picture.h"
#include "picture/texture.h"
#include "support/ascii.h"
#include "support/file.h"
#include "support/filetype.h"
#include "support/mem.h"
#include "support/names.h"
#include "support/owned.h"
#include "support/path.h"
#include "support/jobs.h"
#include "support/platform.h"
#include "wad2/conventions.h"
#include "wad2/index.h"
#include "wad2/kinds.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lumpkit {
namespace {

constexpr char INDEX_NAME[] = "Index.txt";
enum class Format { raw, png, bmp, pcx };

// The file name's extension of a picture written in a format.
const char *format_extension(Format format)
{
    return format == Format::png ? ".png" : format == Format::bmp ? ".bmp" : ".pcx";
}

// A picture in the run's format; bytes written, 0 on failure. Only a PNG can
// say which index is see-through.
uint64_t write_picture(Format format, PngCompressor *compressor, std::FILE *stream,
                       const Picture *picture, const Palette *palette, int transparent)
{
    if (format == Format::png)
        return pic_write_png_with(compressor, stream, picture, palette, transparent);
    if (format == Format::pcx)
        return pic_write_pcx(stream, picture, palette);
    return pic_write_bmp(stream, picture, palette);
}

// What one file of the run is made from.
struct Job {
    uint32_t      entry;
    std::string   file;      // inside the output folder
    bool          converted; // a picture file; else the entry's bytes
    PictureLayout layout;    // how to read it, when converted
    int           level;     // the texture level, when converted
    int           transparent;
    uint64_t      memory; // the bytes it holds while it runs, about
};

// Of an archive whose names are paths: one file made in a held folder.
struct PathJob {
    uint32_t    entry;
    std::string file;      // below the output folder, '/' between components
    bool        converted; // a picture file; else the entry's bytes
    uint64_t    memory;    // a copy goes through a buffer of a few KiB
    // The job of the first entry whose path is this one's but for case, or
    // JOB_NONE. On a disk that ignores case both would be one file: this job
    // runs once that one has ended, so that the first is the one written
    // whatever the number of workers, and it never takes that file's place.
    size_t      twin = JOB_NONE;
    std::string twin_file; // that job's file
    uint32_t    twin_entry = 0;
    PakPicture  kind = PakPicture::qpic; // when converted: what it is read as
};

// What a job did, for the thread that reports in plan order.
struct Outcome {
    bool        ok = false;
    uint64_t    bytes = 0;
    std::string problem; // when not ok: the whole message after "lumpkit: "
};

// Everything the workers share; each has its own archive stream.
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

// What converting a picture holds at once: its pixels, the writer's rows
// (three of the widest, the filters' trials among them) and about a MiB of
// compressor and buffers.
uint64_t job_memory(uint32_t width, uint32_t height)
{
    return uint64_t{width} * height + uint64_t{4} * width + (uint64_t{1} << 20);
}

// What stops a file of the run being made when the output folder itself is
// gone (removed or renamed during the run); empty while it is there.
std::string folder_gone(const Run &run)
{
    if (platform_is_directory(run.folder.c_str()))
        return std::string();
    return "the output folder " + shown(run.folder) + " is gone; not written";
}

// Writes the job's file where nobody sees it until it is whole (OutputFile),
// so a failure, an exception or a kill leaves nothing under its name.
Outcome run_job(const Run &run, std::FILE *archive, PngCompressor *compressor, const Job &job)
{
    Outcome            outcome;
    const ArchiveEntry entry = archive_entry(*run.archive, job.entry);
    const std::string  path = join(run.folder, job.file);
    const bool         replace = run.options->force;
    OutputFile         output;
    auto               cannot_create = [&]() {
        const int         cause = errno;
        const std::string gone = folder_gone(run);
        outcome.problem =
            shown(path) + ": " +
            (gone.empty() ? "cannot create: " + std::string(std::strerror(cause)) : gone);
        return outcome;
    };
    bool        written = false;
    std::string why = "cannot write";
    if (!job.converted) {
        errno = 0;
        if (!output.create(path, replace, entry.size))
            return cannot_create();
        errno = 0; // what a failed write sets, said then
        written = archive_copy_entry(archive, *run.archive, entry, output.stream()) == 1;
        outcome.bytes = entry.size;
        // The file's stream says whether the write failed, and errno why;
        // otherwise it was the read.
        if (!written)
            why = std::ferror(output.stream()) ? cannot_write(errno)
                                               : "cannot copy the entry (a read failed)";
    } else {
        Palette            own[PAL_SIZE];
        bool               has_own = false;
        PictureProblem     problem = PictureProblem::none;
        const PictureEntry place{archive_entry_position(*run.archive, entry),
                                 static_cast<uint32_t>(entry.size), job.layout};
        PicturePtr picture(wad_read_picture(archive, place, job.level, own, &has_own, &problem));
        // The picture first: its size tells how large a buffer takes the
        // whole file (a PNG is rarely larger than its indices, a BMP is
        // those, its palette and its headers).
        const uint64_t pixels = picture ? uint64_t{picture->width} * picture->height : uint64_t{0};
        errno = 0;
        if (!output.create(path, replace, pixels + 2048))
            return cannot_create();
        errno = 0;
        if (!picture) {
            why = std::string("cannot read the picture: ") + pic_problem_text(problem);
        } else {
            const Palette *palette = (has_own && !run.user_palette) ? own : run.palette;
            const uint64_t bytes = write_picture(run.format, compressor, output.stream(),
                                                 picture.get(), palette, job.transparent);
            written = bytes != 0;
            outcome.bytes = bytes;
            if (!written)
                why = cannot_write(errno);
        }
    }
    if (!written) {
        output.abandon();
        outcome.problem = shown(path) + ": " + why;
        return outcome;
    }
    errno = 0;
    if (!output.commit()) {
        outcome.problem = shown(path) + ": " + commit_problem(output, errno);
        return outcome;
    }
    outcome.ok = true;
    return outcome;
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

// The job that must have ended before this one starts, or JOB_NONE.
size_t job_after(const Job &)
{
    return JOB_NONE;
}
size_t job_after(const PathJob &job)
{
    return job.twin;
}

// What each worker holds of its own: a stream of the archive and a PNG
// compressor, made at its first job.
struct Worker {
    bool             opened = false;
    StreamPtr        archive;
    bool             same = false; // the file first opened, not another under its name
    PngCompressorPtr compressor;
};

// Runs every job on the pool, handing each outcome to report() in plan order.
template <typename AnyJob, typename Work, typename Report>
void run_jobs(const Run &run, const std::vector<AnyJob> &jobs, unsigned workers, Work work_on,
              Report report)
{
    auto work = [&](JobRun<Worker> &job_run) {
        Worker       &worker = job_run.state;
        const AnyJob &job = jobs[job_run.job];
        if (!worker.opened) {
            // Each worker reads the archive through a stream of its own: a
            // shared one would need every seek and read held under a lock.
            // It must be the file first opened, not whatever has the name
            // now (another program may have put a file in its place).
            worker.opened = true;
            worker.archive.reset(std::fopen(run.file.c_str(), "rb"));
            PlatformFileId identity;
            worker.same = worker.archive &&
                          (!run.identity_known ||
                           (platform_stream_id(worker.archive.get(), &identity) == 1 &&
                            identity == run.identity));
        }
        Outcome outcome;
        // An exception must not leave a worker: it would end the program.
        try {
            if (!worker.archive) {
                outcome.problem = shown(run.options->archive) + ": cannot open again";
            } else if (!worker.same) {
                outcome.problem =
                    shown(run.options->archive) + ": another file took its name while it was read";
            } else {
                if (!worker.compressor)
                    worker.compressor.reset(png_compressor_new());
                const std::unique_ptr<JobShare> share = job_run.admit(job.memory);
                outcome = work_on(worker.archive.get(), worker.compressor.get(), job);
            }
        } catch (const std::exception &e) {
            outcome = Outcome();
            // Building the message may itself run out of memory; the short
            // text needs none.
            try {
                outcome.problem = shown(join(run.folder, job.file)) + ": " + e.what();
            } catch (const std::exception &) {
                outcome.problem = "out of memory";
            }
        }
        return outcome;
    };
    JobSettings settings;
    settings.workers = workers;
    settings.budget = picture_budget();
    // A job's share goes back when its file is written; the outcomes waiting
    // to be reported are a few words each, so workers need no window.
    settings.after = [&jobs](size_t i) { return job_after(jobs[i]); };
    OrderedJobs<Outcome, Worker> pool(jobs.size(), settings, work);
    for (size_t i = 0; i < jobs.size(); ++i)
        report(i, pool.take(i));
}

// Makes the folder and judges the files of a run before any is written. No
// file of the run may be the archive itself (its own name, or a link to
// it), not even with --force: putting a file in its place while workers
// still read it would give them other bytes, and the archive would be lost.
// Nothing is overwritten without --force either, and nothing but a regular
// file with it: the first file in the way stops the run before anything is
// written. A folder this run made itself holds neither, and a file that
// appears in it during the run is still not replaced (OutputFile), so its
// files need no look each. The folder is made first, so that what decides
// is the folder the system then finds (the path was settled before, so a
// folder that existed is the one written to and nothing is made on the way
// to it). False when the run stops (said); the archive's identity is set
// for the workers either way.
bool prepare_folder(const ExtractOptions &options, const std::string &folder,
                    const std::vector<std::string> &files, std::FILE *archive,
                    PlatformFileId *identity, bool *identity_known)
{
    *identity_known = platform_stream_id(archive, identity) == 1;
    bool made = false;
    if (!make_folders(folder, &made)) {
        say("%s: cannot create the folder: %s; nothing was written", shown(folder).c_str(),
            std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    if (made)
        return true;
    for (const std::string &file : files) {
        const std::string path = join(folder, file);
        PlatformFileId    other;
        if (*identity_known && platform_path_id(path.c_str(), &other) == 1 && other == *identity) {
            say("%s is the archive being read; nothing was written", shown(path).c_str());
            return false;
        }
        if (!output_may_go(path, options.force))
            return false;
    }
    return true;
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

// The entry's bytes to its file below the output folder. The folders on the
// way are made and held one by one, never through a link, and the file is
// made in the folder held, so a link planted in the output folder, or put
// there during the run, never takes a write elsewhere.
Outcome run_path_job(const Run &run, const Archive &archive, std::FILE *stream,
                     PngCompressor *compressor, const PathJob &job)
{
    Outcome     outcome;
    std::string native = job.file;
    with_separators(native);
    const std::string path = join(run.folder, native);
    const size_t      slash = job.file.rfind('/');
    std::string folders = slash == std::string::npos ? std::string() : job.file.substr(0, slash);
    const std::string name = job.file.substr(slash == std::string::npos ? 0 : slash + 1);
    with_separators(folders);
    PlatformFolder held;
    InsideProblem  problem = InsideProblem::none;
    errno = 0;
    if (!platform_folder_inside(run.folder.c_str(), folders.c_str(), &held, &problem)) {
        const int         cause = errno;
        const std::string gone = folder_gone(run);
        outcome.problem = shown(path) + ": " +
                          (!gone.empty() ? gone
                           : problem == InsideProblem::link
                               ? std::string("a symbolic link is in the way; not written")
                           : problem == InsideProblem::missing
                               ? std::string("a file is in the way; not written")
                               : "cannot create its folder: " + std::string(std::strerror(cause)));
        return outcome;
    }
    // Where the name already stands for the file just written for a path
    // that differs only in case, the disk ignores case: that file is kept,
    // even with --force.
    if (job.twin != JOB_NONE) {
        std::string twin = job.twin_file;
        with_separators(twin);
        PlatformFileId mine, theirs;
        if (platform_path_id(join(held.path, name).c_str(), &mine) == 1 &&
            platform_path_id(join(run.folder, twin).c_str(), &theirs) == 1 && mine == theirs) {
            platform_folder_release(&held);
            outcome.problem = shown(path) + ": its path differs from entry " +
                              std::to_string(job.twin_entry) +
                              "'s only in case, which this disk does not tell apart; not written";
            return outcome;
        }
    }
    const ArchiveEntry entry = archive_entry(archive, job.entry);
    OutputFile         output;
    errno = 0;
    const bool created = output.create(join(held.path, name), run.options->force, entry.size);
    const int  cause = errno;
    if (!created) {
        platform_folder_release(&held);
        const std::string gone = folder_gone(run);
        outcome.problem =
            shown(path) + ": " +
            (gone.empty() ? "cannot create: " + std::string(std::strerror(cause)) : gone);
        return outcome;
    }
    std::string why;
    errno = 0; // what a failed write sets, said then
    if (!job.converted) {
        if (archive_copy_entry(stream, archive, entry, output.stream()) != 1)
            why = std::ferror(output.stream()) ? cannot_write(errno)
                                               : "cannot copy the entry (a read failed)";
        outcome.bytes = entry.size;
    } else {
        const uint64_t position = archive_entry_position(archive, entry);
        PicturePtr     picture;
        const Palette *palette = run.palette;
        int            transparent = TRANSPARENT_INDEX;
        Image          image{};
        if (job.kind == PakPicture::qpic) {
            // Planned only when its header fit its size inside the archive,
            // whose positions a PAK keeps in 32 bits.
            picture.reset(pic_read_sized(stream, static_cast<uint32_t>(position)));
            if (!picture)
                why = "cannot read the picture";
        } else if (job.kind == PakPicture::wal) {
            uint8_t   raw[WAL_HEADER_SIZE];
            WalHeader header;
            if (position <= INT64_MAX &&
                platform_seek(stream, static_cast<int64_t>(position), SEEK_SET) == 0 &&
                file_read(stream, raw, sizeof raw)) {
                wal_parse_header(raw, &header);
                picture.reset(wal_read_level(stream, position, entry.size, header, 0));
            }
            if (!picture)
                why = "cannot read the picture";
            palette = run.wal_palette;
            transparent = PNG_NO_TRANSPARENCY;
        } else {
            // The planned header promised a picture; its run-length data
            // may still be cut short or hold too little.
            ImageProblem pcx_problem{};
            if (!image_read_pcx_part(stream, position, entry.size, &image, &pcx_problem)) {
                why = std::string("not a readable PCX picture (") +
                      image_problem_text(pcx_problem) + "); extract it with -f raw";
            } else {
                picture.reset(pic_new());
                picture->width = static_cast<uint16_t>(image.width);
                picture->height = static_cast<uint16_t>(image.height);
                picture->pixels = image.pixels;
                image.pixels = nullptr;
                palette = image.palette;
            }
            transparent = PNG_NO_TRANSPARENCY;
        }
        if (picture) {
            outcome.bytes = write_picture(run.format, compressor, output.stream(), picture.get(),
                                          palette, transparent);
            if (outcome.bytes == 0)
                why = cannot_write(errno);
        }
        image_free(&image);
    }
    if (!why.empty()) {
        output.abandon();
        platform_folder_release(&held);
        outcome.problem = shown(path) + ": " + why;
        return outcome;
    }
    errno = 0;
    const bool committed = output.commit();
    const int  failure = errno;
    platform_folder_release(&held);
    if (!committed) {
        outcome.problem = shown(path) + ": " + commit_problem(output, failure);
        return outcome;
    }
    outcome.ok = true;
    return outcome;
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

// The record of the pictures converted, so that pack --pak can tell them from
// a mod's own pictures: a line for each, the picture's file and the file the
// lump would have had, a tab between (both are encoded paths, which hold no
// tab or line end). False when it cannot be written (said).
bool write_converted_record(const ExtractOptions &options, const std::string &folder,
                            const std::vector<PathJob> &jobs, const std::vector<bool> &written,
                            const Archive &archive)
{
    std::vector<PakConverted> pictures;
    for (size_t i = 0; i < jobs.size(); ++i) {
        std::string lump;
        if (!jobs[i].converted || !written[i] ||
            !pak_extract_path(archive_entry(archive, jobs[i].entry).name, &lump))
            continue;
        pictures.push_back({jobs[i].file, lump});
    }
    const std::string text = pak_converted_text(pictures);
    const std::string path = join(folder, PAK_CONVERTED_RECORD);
    OutputFile        output;
    errno = 0;
    if (!output.create(path, options.force, text.size())) {
        say("%s: cannot create: %s", shown(path).c_str(), std::strerror(errno));
        return false;
    }
    if (!file_write(output.stream(), text.data(), static_cast<uint32_t>(text.size()))) {
        say("%s: cannot write", shown(path).c_str());
        return false;
    }
    return commit_or_say(output, path);
}

// An archive whose names are paths extracts each entry under its own path,
// folders made as needed, and needs no Index.txt: packing the folder gives
// the same paths back. Refused paths are reported and the rest extracted.
int extract_paths(const ExtractOptions &options, Format format, const ArchiveSource &source)
{
    const Archive &archive = source.opened.archive();
    int            status = STATUS_OK;
    const auto     label = [&](uint32_t index) {
        return entry_label(index, archive_entry(archive, index).name);
    };
    const std::vector<uint32_t> selected = select_entries(options, archive, &status);
    const std::string           folder = output_folder(options, source.output_base);

    // The plan: every file named before anything is written. Of entries of
    // one path the first is extracted; a later one would replace it.
    const char          *extension = format_extension(format);
    std::vector<PathJob> jobs;
    // A clash is judged while planning, so that which entry is refused does
    // not hang on which worker runs first; the check judges by the same plan.
    // Quake 2 textures are drawn in the palette the PAK's pics/colormap.pcx
    // carries, or the one named: without either they are copied raw, said
    // once. A PCX picture carries its own; as -f pcx it already is one.
    const bool as_picture = format == Format::png || format == Format::bmp;
    bool       wants_wal = false;
    for (uint32_t index : selected) {
        const std::string &name = archive_entry(archive, index).name;
        wants_wal = wants_wal || (as_picture && name.size() > 4 &&
                                  ascii_equal_nocase(name.c_str() + name.size() - 4, ".wal"));
    }
    PaletteChoice wal_palette;
    bool          convert_wal = false;
    if (wants_wal && options.palette.empty()) {
        if (archive_find_entry(archive, "pics/colormap.pcx") < archive.count) {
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
    PakExtractPlan plan(archive, format == Format::raw ? nullptr : extension, MAX_PICTURE_PIXELS,
                        convert_wal, as_picture);
    std::map<std::string, size_t> twins; // folded paths, to their first job
    size_t                        skipped = 0;
    bool                          pictures = false;
    bool                          qpics = false;
    for (uint32_t index : selected) {
        PakExtractEntry planned = plan.take(index);
        if (planned.too_large) {
            say("%s: %s: %lu x %lu pixels is more than lumpkit converts (16384 x 16384); "
                "copied raw",
                shown(options.archive).c_str(), label(index).c_str(),
                static_cast<unsigned long>(planned.width),
                static_cast<unsigned long>(planned.height));
            status = STATUS_FAILED;
        }
        const std::string other = pak_clash_text(planned.clash);
        const char       *refusal = other.empty() ? nullptr : other.c_str();
        if (planned.outside)
            refusal = "its data lies outside the file";
        else if (planned.problem != PakPathProblem::none)
            refusal = path_refusal(planned.problem);
        if (refusal) {
            say("%s: %s: %s; skipped", shown(options.archive).c_str(), label(index).c_str(),
                refusal);
            status = STATUS_FAILED;
            ++skipped;
            continue;
        }
        const bool        convert = planned.picture;
        const std::string relative = std::move(planned.relative);
        pictures = pictures || convert;
        qpics = qpics || (convert && planned.kind == PakPicture::qpic);
        PathJob job{
            index,  relative, convert, convert ? job_memory(planned.width, planned.height) : 0,
            JOB_NONE, {},       0,       planned.kind};
        const auto first = twins.emplace(ascii_folded(relative), jobs.size());
        if (!first.second) {
            job.twin = first.first->second;
            job.twin_file = jobs[job.twin].file;
            job.twin_entry = jobs[job.twin].entry;
        }
        jobs.push_back(std::move(job));
    }
    // Only a conversion uses a palette and says which.
    PaletteChoice palette;
    Report        palette_report = options.report;
    palette_report.quiet = palette_report.quiet || !(qpics || convert_wal);
    if ((qpics || !options.palette.empty()) &&
        !choose_palette(options.palette, archive, palette_report, &palette))
        return STATUS_FAILED;
    if (!options.palette.empty())
        wal_palette.palette = palette.palette;

    std::vector<std::string> files;
    for (const PathJob &job : jobs) {
        files.push_back(job.file);
        with_separators(files.back());
    }
    if (pictures)
        files.emplace_back(PAK_CONVERTED_RECORD);
    PlatformFileId identity;
    bool           identity_known = false;
    if (!prepare_folder(options, folder, files, archive.stream, &identity, &identity_known))
        return STATUS_FAILED;

    Run            run{&options,        nullptr,       source.file, folder,         format,
            palette.palette, palette.named, identity,    identity_known, wal_palette.palette};
    const unsigned workers = worker_count(options.jobs);
    ProgressLine   progress(!options.report.quiet, jobs.size());
    Tally          tally;
    auto           work_on = [&](std::FILE *stream, PngCompressor *compressor, const PathJob &job) {
        return run_path_job(run, archive, stream, compressor, job);
    };
    std::vector<bool> written(jobs.size(), false);
    run_jobs(run, jobs, workers, work_on, [&](size_t i, const Outcome &outcome) {
        written[i] = outcome.ok;
        tally.count(i + 1, outcome, progress);
    });
    progress.clear();
    if (tally.failed > 0)
        status = STATUS_FAILED;
    if (pictures && !write_converted_record(options, folder, jobs, written, archive))
        status = STATUS_FAILED;
    summarise(options, folder, tally, skipped);
    return status;
}

// ---- Sprites: each picture a file, and a description to build it again ----

constexpr char SPRITE_DESCRIPTION[] = "Sprite.txt";
constexpr char SPRITE_PALETTE_FILE[] = "palette.lmp";

std::string hex_bits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, bits);
    return text;
}

size_t digits(uint64_t value)
{
    size_t count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

// "007.02": the header's frame and the place in its group, each zero-padded
// to the widest of the sprite (the frame to at least three digits), so that
// the names sort in frame order.
std::string frame_file_name(const SpriteFrame &frame, size_t group_width, size_t place_width,
                            const char *extension)
{
    char text[64];
    std::snprintf(text, sizeof text, "%0*" PRIu32 ".%0*" PRIu32 "%s", static_cast<int>(group_width),
                  frame.group, static_cast<int>(place_width), frame.in_group, extension);
    return text;
}

// The description pack reads back: every field of the header as stored (the
// floats as their bits, so that nothing is lost to rounding) and a line a
// picture, in file order.
std::string sprite_description(const SpriteHeader &header, const std::vector<SpriteFrame> &frames,
                               const std::vector<std::string> &files)
{
    std::string text = "lumpkit sprite 1\n";
    auto        line = [&text](const char *key, const std::string &value) {
        text += std::string(key) + " " + value + "\n";
    };
    line("version", std::to_string(header.version));
    line("type", std::to_string(header.type));
    line("format", std::to_string(header.format));
    line("radius", hex_bits(header.radius));
    line("max_width", std::to_string(header.max_width));
    line("max_height", std::to_string(header.max_height));
    line("beam_length", hex_bits(header.beam_length));
    line("sync", std::to_string(header.sync));
    line("palette", header.version == SPRITE_HALF_LIFE
                        ? "own " + std::to_string(header.colours) + " " + SPRITE_PALETTE_FILE
                    : header.version == SPRITE_QUAKE ? std::string("game")
                                                     : std::string("none"));
    line("frames", std::to_string(header.frame_count));
    for (size_t i = 0; i < frames.size(); ++i) {
        const SpriteFrame &frame = frames[i];
        std::string        kind = frame.group_size == 0 ? std::string("single -")
                                                        : "group " + std::to_string(frame.group_size) +
                                                       " " + hex_bits(frame.interval);
        text += "picture " + std::to_string(frame.group) + " " + std::to_string(frame.in_group) +
                " " + kind + " " + std::to_string(frame.origin_x) + " " +
                std::to_string(frame.origin_y) + " " + std::to_string(frame.width) + " " +
                std::to_string(frame.height) + " " + files[i] + "\n";
    }
    return text;
}

// A picture of the sprite as its file: the stored bytes (raw), an indexed
// PNG or BMP in the palette, or RGBA PNG (32-bit frames, index-alpha ones).
// Empty when written, else why not.
std::string write_sprite_frame(Format format, const Archive &archive, const SpriteHeader &header,
                               const SpriteFrame &frame, uint32_t index, const Palette *palette,
                               std::FILE *output, uint64_t *bytes)
{
    if (format == Format::raw) {
        const ArchiveEntry entry = archive_entry(archive, index);
        *bytes = entry.size;
        if (archive_copy_entry(archive.stream, archive, entry, output) == 1)
            return std::string();
        return std::ferror(output) ? cannot_write(errno) : "cannot copy the entry (a read failed)";
    }
    SpriteProblem problem = SpriteProblem::none;
    const bool    rgba = header.version == SPRITE_RGBA || header.format == SPRITE_INDEX_ALPHA;
    if (!rgba) {
        PicturePtr picture(
            sprite_read_picture(archive.stream, archive.base, header, frame, &problem));
        if (!picture)
            return std::string("cannot read the picture: ") + sprite_problem_text(problem);
        *bytes = format == Format::png ? pic_write_png(output, picture.get(), palette,
                                                       sprite_transparent_index(header))
                                       : pic_write_bmp(output, picture.get(), palette);
        return *bytes != 0 ? std::string() : cannot_write(errno);
    }
    std::vector<uint8_t> colours;
    if (header.version == SPRITE_RGBA) {
        if (!sprite_read_rgba(archive.stream, archive.base, header, frame, &colours, &problem))
            return std::string("cannot read the picture: ") + sprite_problem_text(problem);
    } else {
        PicturePtr picture(
            sprite_read_picture(archive.stream, archive.base, header, frame, &problem));
        if (!picture)
            return std::string("cannot read the picture: ") + sprite_problem_text(problem);
        colours.resize(size_t{frame.width} * frame.height * 4);
        sprite_picture_rgba(header, *picture, palette, colours.data());
    }
    PngWriter *png = png_open_rgba(output, frame.width, frame.height);
    bool       ok = png != nullptr;
    for (uint32_t y = 0; ok && y < frame.height; ++y)
        ok = png_write_row(png, &colours[size_t{y} * frame.width * 4]) == 1;
    *bytes = png_close(png);
    return ok && *bytes != 0 ? std::string() : cannot_write(errno);
}

// A sprite: each picture selected a file named by its frame and place, then
// the description of the whole sprite (when every picture is extracted) and
// a Half-Life sprite's own colours. One picture is held at a time.
int extract_sprite(const ExtractOptions &options, Format format, const ArchiveSource &source,
                   const SpriteHeader &header)
{
    const Archive    &archive = source.opened.archive();
    const char       *shown_archive = nullptr;
    const std::string operand = shown(options.archive);
    shown_archive = operand.c_str();
    if (format == Format::pcx) {
        say("%s: sprites are extracted as png, bmp or raw files, not pcx", shown_archive);
        return STATUS_FAILED;
    }
    if (format == Format::bmp &&
        (header.version == SPRITE_RGBA || header.format == SPRITE_INDEX_ALPHA)) {
        say("%s: the frames of %s sprite need an alpha channel, which lumpkit's BMP files do not "
            "carry; use -f png",
            shown_archive, header.version == SPRITE_RGBA ? "a 32-bit" : "an index-alpha");
        return STATUS_FAILED;
    }
    int                         status = STATUS_OK;
    const std::vector<uint32_t> selected = select_entries(options, archive, &status);
    std::vector<SpriteFrame>    frames;
    frames.reserve(archive.count);
    uint32_t widest_group = 0;
    for (uint32_t i = 0; i < archive.count; ++i) {
        frames.push_back(*spr_archive_frame(archive, i));
        widest_group = std::max(widest_group, frames.back().group_size);
    }
    const size_t group_width =
        std::max<size_t>(3, digits(header.frame_count > 0 ? header.frame_count - 1 : 0));
    const size_t             place_width = digits(widest_group > 0 ? widest_group - 1 : 0);
    const char              *extension = format == Format::raw ? ".raw" : format_extension(format);
    std::vector<std::string> names;
    names.reserve(frames.size());
    for (const SpriteFrame &frame : frames)
        names.push_back(frame_file_name(frame, group_width, place_width, extension));
    // Pictures too large to convert are refused before anything is written.
    for (uint32_t index : selected) {
        const SpriteFrame &frame = frames[index];
        if (format != Format::raw && (frame.width == 0 || frame.height == 0 ||
                                      uint64_t{frame.width} * frame.height > MAX_PICTURE_PIXELS)) {
            say("%s: %s: %lu x %lu pixels cannot be converted; use -f raw", shown_archive,
                entry_label(index, archive_entry(archive, index).name).c_str(),
                static_cast<unsigned long>(frame.width), static_cast<unsigned long>(frame.height));
            return STATUS_FAILED;
        }
    }

    PaletteChoice palette;
    Report        palette_report = options.report;
    palette_report.quiet = palette_report.quiet || format == Format::raw;
    const Archive *outer = source.opened.is_inner ? &source.opened.outer : nullptr;
    if (!choose_sprite_palette(options.palette, header, archive, outer, palette_report, &palette))
        return STATUS_FAILED;

    const bool               whole = selected.size() == archive.count;
    const std::string        folder = output_folder(options, source.output_base);
    std::vector<std::string> files;
    files.reserve(selected.size() + 2);
    for (uint32_t index : selected)
        files.push_back(names[index]);
    if (whole) {
        files.emplace_back(SPRITE_DESCRIPTION);
        if (header.version == SPRITE_HALF_LIFE)
            files.emplace_back(SPRITE_PALETTE_FILE);
    }
    PlatformFileId identity;
    bool           identity_known = false;
    if (!prepare_folder(options, folder, files, archive.stream, &identity, &identity_known))
        return STATUS_FAILED;

    Tally        tally;
    ProgressLine progress(!options.report.quiet, selected.size());
    size_t       done = 0;
    auto         write_file = [&](const std::string                                         &name,
                          const std::function<std::string(std::FILE *, uint64_t *)> &fill) {
        const std::string path = join(folder, name);
        Outcome           outcome;
        OutputFile        output;
        errno = 0;
        if (!output.create(path, options.force, 0)) {
            const std::string gone = folder_gone(Run{&options, nullptr, source.file, folder, format,
                                                     nullptr, false, identity, identity_known});
            outcome.problem =
                shown(path) + ": " +
                (gone.empty() ? "cannot create: " + std::string(std::strerror(errno)) : gone);
        } else {
            errno = 0;
            const std::string why = fill(output.stream(), &outcome.bytes);
            if (!why.empty()) {
                output.abandon();
                outcome.problem = shown(path) + ": " + why;
            } else {
                errno = 0;
                if (output.commit())
                    outcome.ok = true;
                else
                    outcome.problem = shown(path) + ": " + commit_problem(output, errno);
            }
        }
        tally.count(++done, outcome, progress);
        return outcome.ok;
    };
    bool all = true;
    for (uint32_t index : selected)
        all = write_file(names[index],
                         [&](std::FILE *stream, uint64_t *bytes) {
                             return write_sprite_frame(format, archive, header, frames[index],
                                                       index, palette.palette, stream, bytes);
                         }) &&
              all;
    progress.clear();
    if (whole && all) {
        const std::string text = sprite_description(header, frames, names);
        auto              put = [](const std::string &bytes) {
            return [bytes](std::FILE *stream, uint64_t *count) {
                *count = bytes.size();
                return file_write(stream, bytes.data(), static_cast<uint32_t>(bytes.size()))
                                        ? std::string()
                                        : cannot_write(errno);
            };
        };
        write_file(SPRITE_DESCRIPTION, put(text));
        if (header.version == SPRITE_HALF_LIFE)
            write_file(SPRITE_PALETTE_FILE,
                       put(std::string(reinterpret_cast<const char *>(header.palette),
                                       size_t{header.colours} * 3)));
    }
    if (tally.failed > 0)
        status = STATUS_FAILED;
    summarise(options, folder, tally, 0);
    return status;
}

// ---- Quake 2 textures: the levels as pictures, the header beside them ----

constexpr char   WAL_DESCRIPTION[] = "Wal.txt";
constexpr size_t WAL_NEXT_FIELD = 56; // after the name, the sides and the offsets

std::string hex_bytes(const uint8_t *bytes, size_t size)
{
    std::string text;
    char        pair[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// A name field as its text when that says all of it (printable bytes up to a
// zero, zeros after), else as its 32 bytes in hex.
std::string name_field_line(const char *key, const uint8_t *field, const std::string &text)
{
    bool plain = text.size() < WAL_NAME_FIELD;
    for (size_t i = 0; plain && i < WAL_NAME_FIELD; ++i)
        plain = i < text.size() ? (field[i] > 0x20 && field[i] < 0x7F) : field[i] == 0;
    if (plain)
        return std::string(key) + " " + text + "\n";
    return std::string(key) + "_bytes " + hex_bytes(field, WAL_NAME_FIELD) + "\n";
}

std::string wal_description(const uint8_t *raw, const WalHeader &header,
                            const std::vector<std::string> &files)
{
    char        number[32];
    std::string text = "lumpkit wal 1\n";
    text += name_field_line("name", raw, header.name);
    text += "width " + std::to_string(header.width) + "\n";
    text += "height " + std::to_string(header.height) + "\n";
    text += "offsets";
    for (int level = 0; level < WAL_LEVELS; ++level)
        text += " " + std::to_string(header.offsets[level]);
    text += "\n";
    const uint8_t *next = raw + WAL_NEXT_FIELD;
    text += std::all_of(next, next + WAL_NAME_FIELD, [](uint8_t byte) { return byte == 0; })
                ? std::string("next -\n")
                : name_field_line("next", next, header.next);
    std::snprintf(number, sizeof number, "0x%08" PRIx32, header.flags);
    text += "flags " + std::string(number) + "\n";
    std::snprintf(number, sizeof number, "0x%08" PRIx32, header.contents);
    text += "contents " + std::string(number) + "\n";
    text += "value " + std::to_string(header.value) + "\n";
    for (size_t level = 0; level < files.size(); ++level)
        text += "level " + std::to_string(level) + " " + files[level] + "\n";
    return text;
}

// A .wal: level 0 (and with --mips levels 1 to 3) as indexed pictures in
// the Quake 2 palette, named after the file, and Wal.txt with the header's
// every field, for pack to build the texture again.
int extract_wal(const ExtractOptions &options, Format format, const ArchiveSource &source,
                const WalHeader &header)
{
    const Archive    &archive = source.opened.archive();
    const std::string operand = shown(options.archive);
    if (format == Format::raw || format == Format::pcx) {
        say("%s: a Quake 2 texture is extracted with -f png or -f bmp; it is its own raw file",
            operand.c_str());
        return STATUS_FAILED;
    }
    if (!options.names.empty()) {
        std::vector<std::string> unmatched;
        if (archive_select_entries(archive, options.names, &unmatched).empty())
            return report_unmatched(options, unmatched);
    }
    const int levels = options.mips ? WAL_LEVELS : 1;
    for (int level = 0; level < levels; ++level) {
        if (!wal_level_inside(header, level, archive.length) || header.width >> level == 0 ||
            header.height >> level == 0 ||
            uint64_t{header.width} * header.height > MAX_PICTURE_PIXELS) {
            say("%s: level %d cannot be read (lumpkit check tells why)%s", operand.c_str(), level,
                level > 0 ? "; extract it without --mips" : "");
            return STATUS_FAILED;
        }
    }
    uint8_t raw[WAL_HEADER_SIZE];
    if (archive.base > INT64_MAX ||
        platform_seek(archive.stream, static_cast<int64_t>(archive.base), SEEK_SET) != 0 ||
        !file_read(archive.stream, raw, sizeof raw)) {
        say("%s: cannot read the header", operand.c_str());
        return STATUS_FAILED;
    }
    PaletteChoice  palette;
    const Archive *outer = source.opened.is_inner ? &source.opened.outer : nullptr;
    if (!choose_wal_palette(options.palette, options.archive, outer, options.report, &palette))
        return STATUS_FAILED;

    MemPtr<char> stem(
        path_change_extension(path_base_name(source.output_base.c_str()), nullptr, ""));
    std::string base = stem.get();
    if (!base.empty() && base.back() == '.')
        base.pop_back();
    if (base.empty())
        base = "texture";
    const std::string        level0 = base + format_extension(format);
    std::vector<std::string> names;
    names.reserve(WAL_LEVELS);
    for (int level = 0; level < levels; ++level)
        names.push_back(level == 0 ? level0 : wad_mip_file(level0, level));
    std::vector<std::string> files = names;
    files.emplace_back(WAL_DESCRIPTION);
    const std::string folder = output_folder(options, source.output_base);
    PlatformFileId    identity;
    bool              identity_known = false;
    if (!prepare_folder(options, folder, files, archive.stream, &identity, &identity_known))
        return STATUS_FAILED;

    Tally        tally;
    ProgressLine progress(false, files.size());
    size_t       done = 0;
    bool         all = true;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string path = join(folder, files[i]);
        Outcome           outcome;
        OutputFile        output;
        errno = 0;
        if (!output.create(path, options.force, 0)) {
            outcome.problem = shown(path) + ": cannot create: " + std::strerror(errno);
        } else {
            std::string why;
            errno = 0;
            if (i < names.size()) {
                PicturePtr picture(wal_read_level(archive.stream, archive.base, archive.length,
                                                  header, static_cast<int>(i)));
                if (!picture)
                    why = "cannot read the picture";
                else if ((outcome.bytes =
                              write_picture(format, nullptr, output.stream(), picture.get(),
                                            palette.palette, PNG_NO_TRANSPARENCY)) == 0)
                    why = cannot_write(errno);
            } else {
                const std::string text = wal_description(raw, header, names);
                outcome.bytes = text.size();
                if (!file_write(output.stream(), text.data(), static_cast<uint32_t>(text.size())))
                    why = cannot_write(errno);
            }
            if (!why.empty()) {
                output.abandon();
                outcome.problem = shown(path) + ": " + why;
            } else if (errno = 0, output.commit()) {
                outcome.ok = true;
            } else {
                outcome.problem = shown(path) + ": " + commit_problem(output, errno);
            }
        }
        all = outcome.ok && all;
        tally.count(++done, outcome, progress);
        if (!all)
            break; // Wal.txt only beside every picture it names
    }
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
    FileNamer namer;
    namer.reserve(INDEX_NAME);
    std::vector<Job> jobs;
    bool             wants_palette = false;
    size_t           skipped = 0, external = 0;
    for (uint32_t index : selected) {
        const ArchiveEntry entry = archive_entry(archive, index);
        // A map's texture kept in a WAD has no bytes here to extract; the
        // summary says how many there were.
        if (entry.external) {
            ++external;
            continue;
        }
        if (!archive_entry_inside(archive, entry)) {
            say("%s: %s: its data lies outside the file; skipped", shown(options.archive).c_str(),
                entry_label(index, entry.name).c_str());
            status = STATUS_FAILED;
            ++skipped;
            continue;
        }
        const EntryKind   &kind = wad_entry_kind_of(entry.type, entry.name, archive.magic);
        const std::string &name = entry.name;
        const PictureEntry place{archive_entry_position(archive, entry),
                                 static_cast<uint32_t>(entry.size), kind.layout};
        // An 'E' entry of another name claims to be a picture too, one whose
        // size nobody records: it is reported like any unreadable picture.
        bool     convert = format != Format::raw && kind.layout != PictureLayout::none;
        uint32_t width = 0, height = 0;
        if (convert) {
            const std::string problem = picture_problem(stream, place);
            if (!problem.empty()) {
                say("%s: %s: not a readable picture (%s); copied raw",
                    shown(options.archive).c_str(), entry_label(index, name).c_str(),
                    problem.c_str());
                status = STATUS_FAILED;
                convert = false;
            } else if (!wad_picture_sides(stream, place, &width, &height) ||
                       uint64_t{width} * height > MAX_PICTURE_PIXELS) {
                say("%s: %s: %lu x %lu pixels is more than lumpkit converts (16384 x 16384); "
                    "copied raw",
                    shown(options.archive).c_str(), entry_label(index, name).c_str(),
                    static_cast<unsigned long>(width), static_cast<unsigned long>(height));
                status = STATUS_FAILED;
                convert = false;
            }
        }
        if (!convert) {
            // A copy goes through a buffer of a few KiB, whatever the entry's size.
            jobs.push_back({index, namer.take(name, kind.raw_extension), false, kind.layout, 0,
                            PNG_NO_TRANSPARENCY, 0});
            continue;
        }
        wants_palette = wants_palette || needs_outside_palette(kind.layout);
        const bool        texture = wad_picture_is_texture(stream, place);
        const char       *extension = format_extension(format);
        const int         transparent = transparent_index(kind.layout, texture, name);
        const std::string file = namer.take(name, extension);
        jobs.push_back({index, file, true, kind.layout, 0, transparent, job_memory(width, height)});
        if (!texture || !options.mips)
            continue;
        // Levels 1 to 3 beside level 0, named after its file.
        for (int level = 1; level < MIPTEX_LEVELS; ++level) {
            std::string mip = wad_mip_file(file, level);
            if (!namer.reserve(mip))
                mip = namer.take(name + wad_mip_tag(level), extension);
            jobs.push_back({index, mip, true, kind.layout, level, transparent,
                            job_memory(width >> level, height >> level)});
        }
    }

    // Only a conversion uses a palette and says which; a named file that is
    // no palette is refused all the same, as the user asked for it.
    PaletteChoice palette;
    bool          own_palettes = false;
    for (const Job &job : jobs)
        own_palettes = own_palettes || (job.converted && !needs_outside_palette(job.layout));
    Report palette_report = options.report;
    palette_report.quiet = palette_report.quiet || format == Format::raw;
    if ((format != Format::raw || !options.palette.empty()) &&
        !choose_palette(options.palette, archive, wants_palette, own_palettes, palette_report,
                        &palette, source.opened.is_inner ? &source.opened.outer : nullptr))
        return STATUS_FAILED;

    std::vector<std::string> files{INDEX_NAME};
    for (const Job &job : jobs)
        files.push_back(job.file);
    PlatformFileId identity;
    bool           identity_known = false;
    if (!prepare_folder(options, folder, files, stream, &identity, &identity_known))
        return STATUS_FAILED;

    Run            run{&options,        &archive,      source.file, folder,        format,
            palette.palette, palette.named, identity,    identity_known};
    const unsigned workers = worker_count(options.jobs);

    std::string  index = wad_index_begin_line(archive.magic);
    ProgressLine progress(!options.report.quiet, jobs.size());
    Tally        tally;
    auto         work_on = [&run](std::FILE *worker, PngCompressor *compressor, const Job &job) {
        return run_job(run, worker, compressor, job);
    };
    run_jobs(run, jobs, workers, work_on, [&](size_t i, const Outcome &outcome) {
        const Job &job = jobs[i];
        if (outcome.ok) {
            const ArchiveEntry entry = archive_entry(archive, job.entry);
            const std::string &name = entry.name;
            // A line break in the name or the type would cut its line in two
            // and make the whole index unreadable: the file is there, and the
            // index goes without it.
            if (!wad_index_can_record(name, entry.type)) {
                progress.clear();
                say("%s: %s: its name or type holds a line break, which Index.txt cannot record; "
                    "%s is not listed there",
                    shown(options.archive).c_str(), entry_label(job.entry, name).c_str(),
                    shown(job.file).c_str());
                status = STATUS_FAILED;
            } else {
                index += wad_index_entry_line(name, entry.type, job.converted, job.file);
            }
        }
        tally.count(i + 1, outcome, progress);
    });
    progress.clear();
    index += wad_index_end_line(archive.magic);

    // Index.txt last and whole, as every other file.
    const std::string index_path = join(folder, INDEX_NAME);
    OutputFile        index_file;
    errno = 0;
    // Each "\n" is stored as CR LF.
    const uint64_t stored =
        index.size() + static_cast<uint64_t>(std::count(index.begin(), index.end(), '\n'));
    const bool index_ok =
        index_file.create(index_path, options.force, stored) &&
        platform_write_text(index_file.stream(), index.data(), index.size()) == 1 &&
        index_file.commit();
    if (!index_ok) {
        say("%s: %s", shown(index_path).c_str(), commit_problem(index_file, errno).c_str());
        status = STATUS_FAILED;
    }
    if (tally.failed > 0)
        status = STATUS_FAILED;

    summarise(options, folder, tally, skipped, external);
    return status;
}

} // namespace lumpkit
