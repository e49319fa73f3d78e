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
