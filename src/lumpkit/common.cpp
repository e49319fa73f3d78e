#include "lumpkit/lumpkit.h"

#include "archive/operand.h"
#include "archive/pak.h"
#include "archive/walk.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/names.h"
#include "support/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>

namespace lumpkit {

namespace {

HOX_PRINTF(1, 0)
void say_line(const char *format, va_list args)
{
    std::fputs("lumpkit: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

} // namespace

void say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    say_line(format, args);
    va_end(args);
}

void Report::summary(const char *format, ...) const
{
    if (quiet)
        return;
    va_list args;
    va_start(args, format);
    say_line(format, args);
    va_end(args);
}

std::string join(const std::string &folder, const std::string &file)
{
    std::string path = folder;
    if (!path.empty() && !platform_is_separator(path.back()))
        path += PLATFORM_SEPARATOR;
    return path + file;
}

bool make_folders(const std::string &folder, bool *made)
{
    return platform_make_folders(folder, made);
}

bool OutputFile::create(const std::string &final_path, bool replace, uint64_t expected_bytes,
                        bool replace_link)
{
    abandon();
    return platform_output_open(&output_, final_path.c_str(), replace, expected_bytes,
                                replace_link) == 1;
}

bool OutputFile::commit()
{
    return platform_output_commit(&output_) == 1;
}

const char *node_text(PathKind kind)
{
    switch (kind) {
    case PathKind::folder:
        return "a folder";
    case PathKind::link:
        return "a symbolic link";
    case PathKind::pipe:
        return "a named pipe";
    case PathKind::device:
        return "a device";
    case PathKind::socket:
        return "a socket";
    case PathKind::none:
    case PathKind::file:
    case PathKind::other:
        break;
    }
    return "no regular file";
}

std::string cannot_write(int cause)
{
    if (cause == 0)
        return "cannot write";
    return std::string("cannot write: ") + std::strerror(cause);
}

std::string commit_problem(const OutputFile &output, int cause)
{
    return commit_problem(output.in_the_way(), cause);
}

std::string commit_problem(PathKind kind, int cause)
{
    if (cause != EEXIST)
        return cannot_write(cause);
    if (kind == PathKind::none || kind == PathKind::file)
        return "appeared during the run; not replaced (--force overwrites)";
    return std::string(node_text(kind)) +
           " took its name during the run; not replaced (not even --force replaces one)";
}

bool commit_or_say(OutputFile &output, const std::string &path)
{
    errno = 0;
    if (output.commit())
        return true;
    say("%s: %s", shown(path).c_str(), commit_problem(output, errno).c_str());
    return false;
}

bool output_may_go(const std::string &path, bool force, bool replace_link)
{
    const PathKind kind = platform_path_kind(path.c_str());
    if (kind == PathKind::none || (force && kind == PathKind::file) ||
        (force && replace_link && kind == PathKind::link))
        return true;
    // A device or a pipe written over would be replaced by a file (as root,
    // the machine's /dev/null); a link's name would lose the link. Neither
    // is what an overwrite means.
    say_in_the_way(path, kind != PathKind::file && !(replace_link && kind == PathKind::link)
                             ? kind
                             : PathKind::file);
    return false;
}

void say_in_the_way(const std::string &path, PathKind kind)
{
    if (kind != PathKind::file)
        say("%s is %s, not a file; nothing was written (not even --force replaces one)",
            shown(path).c_str(), node_text(kind));
    else
        say("%s exists; nothing was written (--force overwrites)", shown(path).c_str());
}

std::string entry_label(uint32_t index, const std::string &name)
{
    return "entry " + std::to_string(index) + " (" + name_printable(name) + ")";
}

bool names_stream(const std::string &path, std::FILE *stream)
{
    PlatformFileId named, read;
    return stream && platform_path_id(path.c_str(), &named) == 1 &&
           platform_stream_id(stream, &read) == 1 && named == read;
}

// Operands are file names typed by the user, but they reach a terminal: the
// same escaping as entry names keeps a hostile name from moving the cursor.
std::string shown(const std::string &archive)
{
    return name_printable(archive);
}

namespace {

// What went wrong in opening, in one wording for both openers.
enum class OpenFailure { cannot_open, wrong_kind, bad_directory };

void say_open_failure(const std::string &name, OpenFailure failure, int cause)
{
    switch (failure) {
    case OpenFailure::cannot_open:
        // The opener does not tell a missing file from a folder or from one
        // too short to classify; the file system does.
        if (platform_is_directory(name.c_str()))
            say("%s: is a folder, not an archive", shown(name).c_str());
        else if (file_exists(name.c_str()))
            say("%s: too short to be an archive", shown(name).c_str());
        else
            say("%s: cannot open: %s", shown(name).c_str(),
                std::strerror(cause != 0 ? cause : ENOENT));
        return;
    case OpenFailure::wrong_kind:
        say("%s: not a WAD2 or WAD3 archive", shown(name).c_str());
        return;
    case OpenFailure::bad_directory:
        say("%s: the header or directory cannot be read (lumpkit check tells why)",
            shown(name).c_str());
        return;
    }
}

} // namespace

void say_open_problem(const std::string &name, ArchiveProblem problem, int cause)
{
    say_open_failure(name,
                     problem == ArchiveProblem::cannot_open  ? OpenFailure::cannot_open
                     : problem == ArchiveProblem::wrong_kind ? OpenFailure::wrong_kind
                                                             : OpenFailure::bad_directory,
                     cause);
}

bool open_archive(const std::string &name, Archive *archive)
{
    errno = 0;
    const ArchiveProblem problem = archive_open(name.c_str(), archive);
    const int            cause = errno;
    if (problem == ArchiveProblem::none)
        return true;
    say_open_problem(name, problem, cause);
    return false;
}

bool walk_inside(const std::string &file, const Archive &archive,
                 const std::function<void(const std::string &, const Archive &)> &visit)
{
    std::string stopped;
    if (archive_walk(file, archive, visit, &stopped))
        return true;
    say("%s: the archives inside it overlap, holding more than the file could; %s and what "
        "follows it are not looked into",
        shown(file).c_str(), shown(stopped).c_str());
    return false;
}

bool open_operand(const std::string &operand, OpenOperand *opened, bool *damaged)
{
    if (damaged)
        *damaged = false;
    const OperandParts parts = archive_split_operand_on_disk(operand);
    opened->is_inner = false;
    if (!open_archive(parts.archive, &opened->outer))
        return false;
    if (!parts.inner)
        return true;
    const uint32_t index = archive_find_entry(opened->outer, parts.entry);
    if (index >= opened->outer.count) {
        // "a.pak:b.pak:c.wad": one level is read.
        const std::string inner = archive_operand_nested_entry(opened->outer, parts.entry);
        if (!inner.empty()) {
            say("%s: %s is an entry, and an entry inside an entry is more nesting than "
                "lumpkit reads (one level); extract %s first",
                shown(parts.archive).c_str(), name_printable(inner).c_str(),
                name_printable(inner).c_str());
            return false;
        }
        say("%s: no entry named %s", shown(parts.archive).c_str(),
            name_printable(parts.entry).c_str());
        return false;
    }
    opened->entry = index;
    switch (archive_open_entry(opened->outer, index, &opened->inner)) {
    case ArchiveProblem::none:
        opened->is_inner = true;
        return true;
    case ArchiveProblem::cannot_open:
        // Either the entry's bytes are not there, or too few to tell a kind.
        if (archive_entry_inside(opened->outer, archive_entry(opened->outer, index)))
            say("%s: too short to be an archive", shown(operand).c_str());
        else
            say("%s: its data lies outside the archive", shown(operand).c_str());
        return false;
    case ArchiveProblem::wrong_kind:
        say("%s: not a WAD2 or WAD3 archive", shown(operand).c_str());
        return false;
    case ArchiveProblem::bad_directory:
        if (damaged)
            *damaged = true;
        else
            say("%s: the header or directory cannot be read (lumpkit check tells why)",
                shown(operand).c_str());
        return false;
    }
    return false;
}

bool open_source(const std::string &operand, ArchiveSource *source)
{
    const OperandParts parts = archive_split_operand_on_disk(operand);
    source->file = parts.archive;
    source->output_base = operand;
    if (!open_operand(operand, &source->opened))
        return false;
    if (!parts.inner)
        return true;
    // Default outputs go beside the PAK, named after the entry's own file.
    source->output_base = archive_operand_output_base(
        parts.archive, archive_entry(source->opened.outer, source->opened.entry).name);
    return true;
}

unsigned worker_count(unsigned jobs)
{
    if (jobs != 0)
        return jobs;
    const unsigned cores = std::thread::hardware_concurrency();
    return cores != 0 ? cores : 1;
}

int finish_output(int status)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    if (errno != EPIPE)
        say("cannot write to standard output");
    return STATUS_FAILED;
}

} // namespace lumpkit
