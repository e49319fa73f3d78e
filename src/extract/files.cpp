// Extraction's files: each job's file written where nobody sees it until it
// is whole, and the jobs run in order on the job runner.
#include "extract/extract.h"
#include "extract/extract_internal.h"

#include "archive/wal.h"
#include "support/file.h"
#include "support/jobs.h"
#include "support/owned.h"
#include "wad2/index.h"

#include <algorithm>
#include <cerrno>
#include <exception>

using extract_internal::copy_failed;
using extract_internal::not_created;
using extract_internal::Output;
using extract_internal::run_jobs;

namespace {

ExtractOutcome run_job(const ExtractRun &run, std::FILE *archive, PngCompressor *compressor,
                       const ExtractJob &job)
{
    ExtractOutcome     outcome;
    const ArchiveEntry entry = archive_entry(*run.archive, job.entry);
    const std::string  path = extract_join(run.folder, job.file);
    Output             output;
    if (!job.converted) {
        errno = 0;
        if (!output.create(path, run.force, entry.size))
            return not_created(run, ExtractFailure::cannot_create, errno);
        errno = 0; // what a failed write sets, said then
        outcome.bytes = entry.size;
        if (archive_copy_entry(archive, *run.archive, entry, output.stream()) != 1) {
            copy_failed(output.stream(), &outcome);
            return outcome;
        }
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
        if (!output.create(path, run.force, pixels + 2048))
            return not_created(run, ExtractFailure::cannot_create, errno);
        errno = 0;
        if (!picture) {
            outcome.failure = ExtractFailure::unreadable_picture;
            outcome.detail = pic_problem_text(problem);
            return outcome;
        }
        const Palette *palette = (has_own && !run.user_palette) ? own : run.palette;
        outcome.bytes = extract_write_picture(run.format, compressor, output.stream(),
                                              picture.get(), palette, job.transparent);
        if (outcome.bytes == 0) {
            outcome.failure = ExtractFailure::cannot_write;
            outcome.cause = errno;
            return outcome;
        }
    }
    outcome.ok = output.commit(&outcome);
    return outcome;
}

// A relative path with '/' between its components, in the platform's own
// separators. Its components hold no separator of either kind: the portable
// name mapping took them out.
std::string with_separators(std::string relative)
{
    std::replace(relative.begin(), relative.end(), '/', PLATFORM_SEPARATOR);
    return relative;
}

// A held folder let go however the job ends.
struct HeldFolder {
    PlatformFolder folder;
    ~HeldFolder() { platform_folder_release(&folder); }
};

// A picture of an archive of paths: a Quake picture, a Quake 2 texture's
// level 0, or a PCX picture in its own palette.
void read_path_picture(const ExtractRun &run, std::FILE *stream, const ArchiveEntry &entry,
                       const ExtractPathJob &job, PicturePtr *picture, Image *image,
                       const Palette **palette, int *transparent, ExtractOutcome *outcome)
{
    const uint64_t position = archive_entry_position(*run.archive, entry);
    *palette = run.palette;
    *transparent = EXTRACT_TRANSPARENT_INDEX;
    if (job.kind == PakPicture::qpic) {
        // Planned only when its header fit its size inside the archive,
        // whose positions a PAK keeps in 32 bits.
        picture->reset(pic_read_sized(stream, static_cast<uint32_t>(position)));
        if (!*picture)
            outcome->failure = ExtractFailure::unreadable_picture;
        return;
    }
    *transparent = PNG_NO_TRANSPARENCY;
    if (job.kind == PakPicture::wal) {
        uint8_t   raw[WAL_HEADER_SIZE];
        WalHeader header;
        if (position <= INT64_MAX &&
            platform_seek(stream, static_cast<int64_t>(position), SEEK_SET) == 0 &&
            file_read(stream, raw, sizeof raw)) {
            wal_parse_header(raw, &header);
            picture->reset(wal_read_level(stream, position, entry.size, header, 0));
        }
        if (!*picture)
            outcome->failure = ExtractFailure::unreadable_picture;
        *palette = run.wal_palette;
        return;
    }
    // The planned header promised a picture; its run-length data may still
    // be cut short or hold too little.
    ImageProblem problem{};
    if (!image_read_pcx_part(stream, position, entry.size, image, &problem)) {
        outcome->failure = ExtractFailure::unreadable_pcx;
        outcome->detail = image_problem_text(problem);
        return;
    }
    picture->reset(pic_new());
    (*picture)->width = static_cast<uint16_t>(image->width);
    (*picture)->height = static_cast<uint16_t>(image->height);
    (*picture)->pixels = image->pixels;
    image->pixels = nullptr;
    *palette = image->palette;
}

// The entry's bytes to its file below the output folder. The folders on the
// way are made and held one by one, never through a link, and the file is
// made in the folder held, so a link planted in the output folder, or put
// there during the run, never takes a write elsewhere.
ExtractOutcome run_path_job(const ExtractRun &run, std::FILE *stream, PngCompressor *compressor,
                            const ExtractPathJob &job)
{
    ExtractOutcome    outcome;
    const size_t      slash = job.file.rfind('/');
    const std::string folders =
        with_separators(slash == std::string::npos ? std::string() : job.file.substr(0, slash));
    const std::string name = job.file.substr(slash == std::string::npos ? 0 : slash + 1);
    HeldFolder        held;
    InsideProblem     problem = InsideProblem::none;
    errno = 0;
    if (!platform_folder_inside(run.folder.c_str(), folders.c_str(), &held.folder, &problem)) {
        const ExtractFailure failure =
            problem == InsideProblem::link      ? ExtractFailure::link_in_the_way
            : problem == InsideProblem::missing ? ExtractFailure::file_in_the_way
                                                : ExtractFailure::cannot_make_folder;
        return not_created(run, failure, errno);
    }
    // Where the name already stands for the file just written for a path
    // that differs only in case, the disk ignores case: that file is kept,
    // even with force.
    if (job.twin != JOB_NONE) {
        PlatformFileId mine, theirs;
        if (platform_path_id(extract_join(held.folder.path, name).c_str(), &mine) == 1 &&
            platform_path_id(extract_join(run.folder, with_separators(job.twin_file)).c_str(),
                             &theirs) == 1 &&
            mine == theirs) {
            outcome.failure = ExtractFailure::case_twin;
            outcome.twin_entry = job.twin_entry;
            return outcome;
        }
    }
    const ArchiveEntry entry = archive_entry(*run.archive, job.entry);
    Output             output;
    errno = 0;
    if (!output.create(extract_join(held.folder.path, name), run.force, entry.size)) {
        const int cause = errno;
        platform_folder_release(&held.folder);
        return not_created(run, ExtractFailure::cannot_create, cause);
    }
    errno = 0; // what a failed write sets, said then
    if (!job.converted) {
        outcome.bytes = entry.size;
        if (archive_copy_entry(stream, *run.archive, entry, output.stream()) != 1) {
            copy_failed(output.stream(), &outcome);
            return outcome;
        }
    } else {
        PicturePtr     picture;
        Image          image{};
        const Palette *palette = nullptr;
        int            transparent = 0;
        read_path_picture(run, stream, entry, job, &picture, &image, &palette, &transparent,
                          &outcome);
        if (picture) {
            outcome.bytes = extract_write_picture(run.format, compressor, output.stream(),
                                                  picture.get(), palette, transparent);
            if (outcome.bytes == 0) {
                outcome.failure = ExtractFailure::cannot_write;
                outcome.cause = errno;
            }
        }
        image_free(&image);
        if (outcome.failure != ExtractFailure::none)
            return outcome;
    }
    errno = 0;
    outcome.ok = output.commit(&outcome);
    return outcome;
}

} // namespace

void extract_run(const ExtractRun &run, const std::vector<ExtractJob> &jobs,
                 const ExtractReport &report)
{
    run_jobs(
        run, jobs,
        [&run](std::FILE *stream, PngCompressor *compressor, const ExtractJob &job) {
            return run_job(run, stream, compressor, job);
        },
        report);
}

void extract_run_paths(const ExtractRun &run, const std::vector<ExtractPathJob> &jobs,
                       const ExtractReport &report)
{
    run_jobs(
        run, jobs,
        [&run](std::FILE *stream, PngCompressor *compressor, const ExtractPathJob &job) {
            return run_path_job(run, stream, compressor, job);
        },
        report);
}

ExtractOutcome extract_write_file(const std::string &path, const std::string &text, bool force,
                                  bool as_text)
{
    ExtractOutcome outcome;
    Output         output;
    // Each "\n" of a text is stored as CR LF.
    const uint64_t stored =
        text.size() +
        (as_text ? static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) : 0);
    errno = 0;
    if (!output.create(path, force, stored)) {
        outcome.failure = ExtractFailure::cannot_create;
        outcome.cause = errno;
        return outcome;
    }
    const bool written =
        as_text ? platform_write_text(output.stream(), text.data(), text.size()) == 1
                : file_write(output.stream(), text.data(), static_cast<uint32_t>(text.size())) == 1;
    if (!written) {
        outcome.failure = ExtractFailure::cannot_write;
        outcome.cause = errno;
        return outcome;
    }
    outcome.bytes = text.size();
    outcome.ok = output.commit(&outcome);
    return outcome;
}

ExtractFolder extract_prepare_folder(const std::string              &folder,
                                     const std::vector<std::string> &files, std::FILE *archive,
                                     bool force)
{
    ExtractFolder result;
    result.identity_known = platform_stream_id(archive, &result.identity) == 1;
    bool made = false;
    if (!platform_make_folders(folder, &made)) {
        result.problem = ExtractFolderProblem::cannot_make;
        result.cause = errno != 0 ? errno : EIO;
        return result;
    }
    if (made)
        return result;
    for (const std::string &file : files) {
        const std::string path = extract_join(folder, file);
        PlatformFileId    other;
        if (result.identity_known && platform_path_id(path.c_str(), &other) == 1 &&
            other == result.identity) {
            result.problem = ExtractFolderProblem::is_archive;
            result.path = path;
            return result;
        }
        // A device or a pipe written over would be replaced by a file (as
        // root, the machine's /dev/null); a link's name would lose the link.
        const PathKind kind = platform_path_kind(path.c_str());
        if (kind == PathKind::none || (force && kind == PathKind::file))
            continue;
        result.problem = kind == PathKind::file ? ExtractFolderProblem::exists
                                                : ExtractFolderProblem::not_a_file;
        result.path = path;
        result.kind = kind;
        return result;
    }
    return result;
}
