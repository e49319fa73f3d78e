// Large-file offsets on 32-bit POSIX hosts: without this, off_t (and so
// fseeko and ftello) stops at 2 GiB. It must come before the first system
// header.
#ifndef _WIN32
#    ifndef _FILE_OFFSET_BITS
#        define _FILE_OFFSET_BITS 64
#    endif
#endif

#include "support/platform.h"

#include "support/ascii.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#ifdef _WIN32
#    ifndef WIN32_LEAN_AND_MEAN
#        define WIN32_LEAN_AND_MEAN
#    endif
#    ifndef NOMINMAX
#        define NOMINMAX
#    endif
#    include <direct.h>
#    include <fcntl.h>
#    include <io.h>
#    include <sys/stat.h>
#    include <windows.h>
#else
#    include <csignal>
#    include <fcntl.h>
#    include <sys/stat.h>
#    include <sys/types.h>
#    include <time.h>
#    include <unistd.h>
#endif

bool platform_is_separator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

int platform_make_dir(const char *path)
{
#ifdef _WIN32
    return _mkdir(path) == 0 ? 1 : 0;
#else
    return mkdir(path, 0755) == 0 ? 1 : 0;
#endif
}

void platform_native_path(std::string &path)
{
#ifdef _WIN32
    (void)path;
#else
    for (char &c : path) {
        if (c == '\\')
            c = '/';
    }
#endif
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9, and COM
// and LPT with a superscript digit, open a device in every folder, whatever
// extension follows, and Windows drops the spaces before the extension when
// it looks for one ("con .lmp" is still the console). A superscript is one
// byte in the Western code page and two in UTF-8; any byte above 0x7F after
// COM or LPT is taken as one, as escaping a name that needed none costs
// nothing.
bool platform_is_device_name(const std::string &file_name)
{
    size_t end = file_name.find('.');
    if (end == std::string::npos)
        end = file_name.size();
    while (end > 0 && file_name[end - 1] == ' ')
        --end;
    std::string stem;
    for (size_t i = 0; i < end; ++i)
        stem += ascii_upper(file_name[i]);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$")
        return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0))
        return false;
    const unsigned char first = static_cast<unsigned char>(stem[3]);
    if (stem.size() == 4)
        return (first >= '0' && first <= '9') || first >= 0x80;
    return stem.size() == 5 && first >= 0x80 && static_cast<unsigned char>(stem[4]) >= 0x80;
}

#ifdef _WIN32
namespace {

// Bytes Windows refuses in a file name. The percent sign is no such byte, but
// it starts every escape, so it is escaped itself and the name stays readable
// back to the stored entry name.
bool forbidden_in_name(unsigned char c)
{
    return c < 0x20 || c == '%' || std::strchr("<>:\"|?*", c) != nullptr;
}

void append_escaped(std::string &out, unsigned char c)
{
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

// One component, between separators. Windows strips a trailing dot or space
// from a name, so "a." would be the folder "a"; "." itself means the same
// folder here as on every system and is kept.
std::string encode_component(const std::string &component)
{
    const bool   device = platform_is_device_name(component);
    const size_t last = component.size() - 1;
    const bool   trails = !component.empty() && component != "." &&
                        (component[last] == '.' || component[last] == ' ');
    std::string out;
    for (size_t i = 0; i < component.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(component[i]);
        if (forbidden_in_name(c) || (device && i == 0) || (trails && i == last))
            append_escaped(out, c);
        else
            out += component[i];
    }
    return out;
}

} // namespace
#endif

void platform_encode_file_part(std::string &file_part)
{
#ifdef _WIN32
    // Both separators divide a stored name into folders, as they did where the
    // archives were made; only the components between them are escaped. A
    // separator at the very start is escaped too: behind an output folder that
    // is a bare root it would make two in a row, which Windows opens as a
    // network path on another machine.
    std::string encoded;
    size_t      start = 0;
    if (!file_part.empty() && (file_part[0] == '/' || file_part[0] == '\\')) {
        append_escaped(encoded, static_cast<unsigned char>(file_part[0]));
        start = 1;
    }
    for (;;) {
        const size_t end = file_part.find_first_of("/\\", start);
        const size_t length = end == std::string::npos ? std::string::npos : end - start;
        encoded += encode_component(file_part.substr(start, length));
        if (end == std::string::npos)
            break;
        encoded += file_part[end];
        start = end + 1;
    }
    file_part.swap(encoded);
#else
    (void)file_part;
#endif
}

std::FILE *platform_open_index(const char *path)
{
    return std::fopen(path, "ab");
}

int platform_write_text(std::FILE *stream, const char *text, size_t length)
{
    // By length, not up to a zero: a type byte of 0 is part of an index line.
    const char *line = text;
    const char *stop = text + length;
    while (line < stop) {
        const char *end =
            static_cast<const char *>(std::memchr(line, '\n', static_cast<size_t>(stop - line)));
        const size_t piece = static_cast<size_t>((end ? end : stop) - line);
        if (piece > 0 && std::fwrite(line, 1, piece, stream) != piece)
            return 0;
        if (!end)
            break;
        if (std::fwrite("\r\n", 1, 2, stream) != 2)
            return 0;
        line = end + 1;
    }
    return 1;
}

int platform_seek(std::FILE *stream, int64_t offset, int whence)
{
#ifdef _WIN32
    return _fseeki64(stream, offset, whence);
#else
    return fseeko(stream, static_cast<off_t>(offset), whence);
#endif
}

int64_t platform_tell(std::FILE *stream)
{
#ifdef _WIN32
    return _ftelli64(stream);
#else
    return static_cast<int64_t>(ftello(stream));
#endif
}

std::FILE *platform_create_new(const char *path)
{
#ifdef _WIN32
    const int descriptor =
        _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (descriptor < 0)
        return nullptr;
    std::FILE *stream = _fdopen(descriptor, "wb");
    if (!stream)
        _close(descriptor);
    return stream;
#else
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (descriptor < 0)
        return nullptr;
    std::FILE *stream = fdopen(descriptor, "wb");
    if (!stream)
        close(descriptor);
    return stream;
#endif
}

int platform_replace_file(const char *from, const char *to)
{
#ifdef _WIN32
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 1 : 0;
#else
    return std::rename(from, to) == 0 ? 1 : 0;
#endif
}

int platform_remove_file(const char *path)
{
    return std::remove(path) == 0 ? 1 : 0;
}

bool platform_path_exists(const char *path)
{
#ifdef _WIN32
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat status;
    return lstat(path, &status) == 0;
#endif
}

namespace {

// The components of a relative path, split at the system's separators;
// empty ones (doubled separators) are dropped.
std::vector<std::string> components_of(const char *relative)
{
    std::vector<std::string> components;
    std::string              component;
    for (const char *p = relative;; ++p) {
        if (*p == '\0' || platform_is_separator(*p)) {
            if (!component.empty())
                components.push_back(component);
            component.clear();
            if (*p == '\0')
                break;
        } else {
            component += *p;
        }
    }
    return components;
}

} // namespace

#ifdef _WIN32
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using HandlePtr = std::unique_ptr<void, HandleCloser>;

// A component opened as itself: a reparse point is opened, not followed. The
// share mode leaves out deleting, so while the handle is held nobody can
// rename the component away and put a link in its place.
HandlePtr open_component(const std::string &path, bool last, InsideProblem *problem)
{
    const HANDLE handle =
        CreateFileA(path.c_str(), last ? GENERIC_READ : FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *problem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                       ? InsideProblem::missing
                       : InsideProblem::other;
        return HandlePtr();
    }
    HandlePtr                  held(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        // A device (a console, a pipe) has no such information.
        *problem =
            GetFileType(handle) != FILE_TYPE_DISK ? InsideProblem::not_file : InsideProblem::other;
        return HandlePtr();
    }
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        *problem = InsideProblem::link;
    else if (!last && !folder)
        *problem = InsideProblem::missing;
    else if (last && (folder || GetFileType(handle) != FILE_TYPE_DISK))
        *problem = InsideProblem::not_file;
    else
        return held;
    return HandlePtr();
}

} // namespace
#endif

std::FILE *platform_open_inside(const char *folder, const char *relative, InsideProblem *problem)
{
    *problem = InsideProblem::other;
    const std::vector<std::string> components = components_of(relative);
    if (components.empty()) {
        *problem = InsideProblem::not_file;
        return nullptr;
    }
#ifdef _WIN32
    std::vector<HandlePtr> held;
    std::string            path = folder;
    for (size_t i = 0; i < components.size(); ++i) {
        if (!path.empty() && !platform_is_separator(path.back()))
            path += '\\';
        path += components[i];
        const bool last = i + 1 == components.size();
        HandlePtr  handle = open_component(path, last, problem);
        if (!handle)
            return nullptr;
        if (!last) {
            held.push_back(std::move(handle));
            continue;
        }
        const int descriptor =
            _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
        if (descriptor < 0)
            return nullptr;
        handle.release();
        std::FILE *stream = _fdopen(descriptor, "rb");
        if (!stream)
            _close(descriptor);
        else
            *problem = InsideProblem::none;
        return stream;
    }
    return nullptr;
#else
    int directory = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        *problem = errno == ENOENT ? InsideProblem::missing : InsideProblem::other;
        return nullptr;
    }
    for (size_t i = 0; i < components.size(); ++i) {
        const char *name = components[i].c_str();
        const bool  last = i + 1 == components.size();
        // Looked at first, without following it: a link is refused, and
        // something other than a file is never opened (a pipe's open would
        // wait for a writer, a device's may act).
        struct stat seen;
        if (fstatat(directory, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) {
            const int cause = errno;
            close(directory);
            *problem =
                cause == ENOENT || cause == ENOTDIR ? InsideProblem::missing : InsideProblem::other;
            errno = cause;
            return nullptr;
        }
        if (S_ISLNK(seen.st_mode))
            *problem = InsideProblem::link;
        else if (!last && !S_ISDIR(seen.st_mode))
            *problem = InsideProblem::missing;
        else if (last && !S_ISREG(seen.st_mode))
            *problem = InsideProblem::not_file;
        if (*problem != InsideProblem::other) {
            close(directory);
            return nullptr;
        }
        // No link is followed even if one took its place since: O_NOFOLLOW
        // refuses it, and what was opened is judged again by its descriptor.
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (last ? 0 : O_DIRECTORY);
        const int next = openat(directory, name, flags);
        if (next < 0) {
            const int  cause = errno;
            const bool link =
                fstatat(directory, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(seen.st_mode);
            close(directory);
            *problem = link || cause == ELOOP ? InsideProblem::link
                       : cause == ENOENT      ? InsideProblem::missing
                                              : InsideProblem::other;
            errno = cause;
            return nullptr;
        }
        close(directory);
        struct stat opened;
        const bool  fits =
            fstat(next, &opened) == 0 && (last ? S_ISREG(opened.st_mode) : S_ISDIR(opened.st_mode));
        if (!fits) {
            close(next);
            *problem = last ? InsideProblem::not_file : InsideProblem::missing;
            return nullptr;
        }
        directory = next;
    }
    // The descriptor is the file's now; reads of a file do not block anyway,
    // but the stream is left as fopen gives it.
    const int status = fcntl(directory, F_GETFL);
    if (status == -1 || fcntl(directory, F_SETFL, status & ~O_NONBLOCK) == -1) {
        close(directory);
        return nullptr;
    }
    std::FILE *stream = fdopen(directory, "rb");
    if (!stream)
        close(directory);
    else
        *problem = InsideProblem::none;
    return stream;
#endif
}

bool platform_is_directory(const char *path)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
#else
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

bool platform_is_terminal(std::FILE *stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

int64_t platform_milliseconds()
{
#ifdef _WIN32
    return static_cast<int64_t>(GetTickCount64());
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}

int64_t platform_length(std::FILE *stream)
{
    if (platform_seek(stream, 0, SEEK_END) != 0)
        return -1;
    return platform_tell(stream);
}

void platform_sleep(int32_t milliseconds)
{
    if (milliseconds <= 0)
        return;
#ifdef _WIN32
    Sleep(static_cast<DWORD>(milliseconds));
#else
    timespec wait{};
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // A signal cuts the wait short; go on with the time that is left.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
#endif
}

void platform_prepare_process()
{
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}
