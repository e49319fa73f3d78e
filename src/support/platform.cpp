#include "support/platform.h"

#include <cstring>

#ifdef _WIN32
#    include <direct.h>
#    include <windows.h>
#else
#    include <sys/stat.h>
#    include <sys/types.h>
#    include <time.h>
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

void platform_encode_file_part(std::string &file_part)
{
    (void)file_part;
}

std::FILE *platform_open_index(const char *path)
{
    return std::fopen(path, "ab");
}

int platform_write_text(std::FILE *stream, const char *text)
{
    const char *line = text;
    while (*line != '\0') {
        const char  *end    = std::strchr(line, '\n');
        const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
        if (length > 0 && std::fwrite(line, 1, length, stream) != length)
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

void platform_sleep(int32_t milliseconds)
{
    if (milliseconds <= 0)
        return;
#ifdef _WIN32
    Sleep(static_cast<DWORD>(milliseconds));
#else
    timespec wait{};
    wait.tv_sec  = milliseconds / 1000;
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&wait, &wait) != 0) {
    }
#endif
}
