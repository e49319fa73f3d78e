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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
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
#    include <pthread.h>
#    include <signal.h>
#    include <sys/mman.h>
#    include <sys/stat.h>
#    include <sys/types.h>
#    include <time.h>
#    include <unistd.h>
#    if defined(__GLIBC__)
#        include <malloc.h>
#    endif
#    if defined(__linux__) && defined(__GLIBC__)
#        include <sched.h>
#    endif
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

bool platform_make_folders(const std::string &folder, bool *made)
{
    if (made)
        *made = false;
    // Every prefix that ends before a separator, shortest first; a leading
    // separator (the root) and doubled ones give nothing new to make. Those
    // that exist, or cannot be made, are passed over: the last one decides.
    int cause = 0;
    for (size_t end = 1; end < folder.size(); ++end) {
        if (platform_is_separator(folder[end]) && !platform_is_separator(folder[end - 1]) &&
            platform_make_dir(folder.substr(0, end).c_str()) != 1 && cause == 0 && errno != EEXIST)
            cause = errno;
    }
    if (!folder.empty()) {
        if (platform_make_dir(folder.c_str()) == 1) {
            if (made)
                *made = true;
        } else if (cause == 0) {
            cause = errno;
        }
    }
    const bool there = platform_is_directory(folder.c_str());
    if (!there)
        errno = cause;
    return there;
}

std::string platform_settled_folder(const std::string &path)
{
#ifdef _WIN32
    return path;
#else
    // base: the part that exists, as typed; pending: the components to make.
    size_t start = 0;
    while (start < path.size() && path[start] == '/')
        ++start;
    std::string              base = path.substr(0, start);
    std::vector<std::string> pending;
    bool                     changed = false;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        if (pending.empty()) {
            std::string next = base;
            if (!next.empty() && next.back() != '/')
                next += '/';
            next += component;
            struct stat seen;
            if (component == "." || component == ".." || lstat(next.c_str(), &seen) == 0) {
                base = next;
                continue;
            }
        } else if (component == "." || component == "..") {
            if (component == "..")
                pending.pop_back();
            changed = true;
            continue;
        }
        pending.push_back(component);
    }
    if (!changed)
        return path;
    for (const std::string &component : pending) {
        if (!base.empty() && base.back() != '/')
            base += '/';
        base += component;
    }
    return base.empty() ? "." : base;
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

// --- outputs that appear whole -------------------------------------------
//
// The names of the named temporaries that exist are kept in a fixed table
// that a signal handler can walk: it may not allocate, take a lock a worker
// holds, or read a name while a worker frees it. Each slot says by one atomic
// state whose it is. A worker claims a free slot, makes its file and marks
// the slot held (or free again when the file could not be made); it frees the
// slot once the name is gone (renamed into place or removed). The handler
// takes every slot for itself, removing the file of each held one and
// waiting out a claim in progress, so no name is created behind its back and
// no name is freed while it reads it.
namespace {

// More than the most outputs open at once: one per worker (at most 1024)
// and the index.
constexpr int SLOT_COUNT = 2048;
enum SlotState : int { SLOT_FREE, SLOT_CLAIMED, SLOT_HELD, SLOT_TAKEN };

struct Slot {
    std::atomic<int> state{SLOT_FREE};
    char            *name = nullptr;
};
Slot              g_slots[SLOT_COUNT];
std::atomic<bool> g_cleaning{false};

// Removes every held slot's file and closes the table. Async-signal-safe: it
// only loads, exchanges and unlinks.
void remove_temporaries()
{
    for (Slot &slot : g_slots) {
        int state = slot.state.load();
        while (state != SLOT_TAKEN) {
            // A claim settles in the time of one open on another thread: this
            // one never holds a claim while it can take the signal.
            if (state == SLOT_CLAIMED) {
                state = slot.state.load();
                continue;
            }
            if (slot.state.compare_exchange_weak(state, SLOT_TAKEN)) {
                if (state == SLOT_HELD) {
#ifdef _WIN32
                    DeleteFileA(slot.name);
#else
                    unlink(slot.name);
#endif
                }
                break;
            }
        }
    }
}

// While this thread claims a slot and makes its file, the signals that remove
// temporaries wait: a handler on this thread would wait for this very claim.
class QuietSignals {
  public:
    QuietSignals() : quiet_(g_cleaning.load())
    {
#ifndef _WIN32
        if (!quiet_)
            return;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
#endif
    }
    ~QuietSignals()
    {
#ifndef _WIN32
        if (quiet_)
            pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
#endif
    }
    QuietSignals(const QuietSignals &) = delete;
    QuietSignals &operator=(const QuietSignals &) = delete;

  private:
    bool quiet_;
#ifndef _WIN32
    sigset_t saved_{};
#endif
};

// A slot claimed for name, or -1 with errno set: no memory for the copy, or
// the table closed by a signal that is ending the process.
int claim_slot(const std::string &name)
{
    char *copy = static_cast<char *>(std::malloc(name.size() + 1));
    if (!copy) {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(copy, name.c_str(), name.size() + 1);
    for (;;) {
        bool open_slots = false;
        for (int i = 0; i < SLOT_COUNT; ++i) {
            int expected = SLOT_FREE;
            if (g_slots[i].state.compare_exchange_strong(expected, SLOT_CLAIMED)) {
                g_slots[i].name = copy;
                return i;
            }
            open_slots = open_slots || expected != SLOT_TAKEN;
        }
        if (!open_slots) {
            std::free(copy);
            errno = EINTR;
            return -1;
        }
        // Every slot is in use: one frees as soon as its file is renamed.
        platform_sleep(1);
    }
}

// Ends a claim: held when its file now exists, else free again.
void settle_slot(int slot, bool held)
{
    if (held) {
        g_slots[slot].state.store(SLOT_HELD);
        return;
    }
    std::free(g_slots[slot].name);
    g_slots[slot].name = nullptr;
    g_slots[slot].state.store(SLOT_FREE);
}

// Frees a held slot whose name is gone. A handler that took it first owns
// it now, and the process is ending.
void release_slot(int slot)
{
    char *name = g_slots[slot].name;
    int   expected = SLOT_HELD;
    if (g_slots[slot].state.compare_exchange_strong(expected, SLOT_FREE))
        std::free(name);
}

std::string temporary_name(const std::string &final_path, int attempt)
{
    return final_path + (attempt == 0 ? "" : "." + std::to_string(attempt)) + ".tmp";
}

// Whether outputs are made unnamed: -1 not yet known, 0 no, 1 yes.
std::atomic<int> g_unnamed{-1};

#if defined(__linux__) && defined(O_TMPFILE)
bool unnamed_allowed()
{
    int allowed = g_unnamed.load();
    if (allowed < 0) {
        // Linking an unnamed file goes through /proc/self/fd, which a chroot
        // or a container may lack.
        const char *named = std::getenv("HOX_NAMED_TEMPORARIES");
        allowed =
            (named && std::strcmp(named, "1") == 0) || access("/proc/self/fd", X_OK) != 0 ? 0 : 1;
        g_unnamed.store(allowed);
    }
    return allowed == 1;
}

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
#endif

// A new file under a temporary name beside the final one, recorded in a slot.
// The descriptor, or -1 with errno set.
int create_named(PlatformOutput *output)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporary_name(output->final_path, attempt);
        QuietSignals      quiet;
        const int         slot = claim_slot(temporary);
        if (slot < 0)
            return -1;
#ifdef _WIN32
        // Shared for deletion, so that Ctrl+C can remove the file while it is
        // still open: Windows then drops it when the process ends.
        const HANDLE handle = CreateFileA(temporary.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        int          descriptor = -1;
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            errno = (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? EEXIST
                    : error == ERROR_PATH_NOT_FOUND                               ? ENOENT
                                                                                  : EACCES;
        } else {
            descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
            if (descriptor < 0) {
                CloseHandle(handle);
                DeleteFileA(temporary.c_str());
                errno = EMFILE;
            }
        }
#else
        const int descriptor =
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        const int cause = errno;
        settle_slot(slot, descriptor >= 0);
        if (descriptor >= 0) {
            output->temporary = temporary;
            output->slot = slot;
            return descriptor;
        }
        errno = cause;
        if (cause != EEXIST)
            return -1;
    }
    return -1;
}

void close_output(PlatformOutput *output)
{
    output->stream = nullptr;
    output->descriptor = -1;
    std::free(output->buffer);
    output->buffer = nullptr;
}

// Removes the named temporary, if any, and frees its slot.
void drop_temporary(PlatformOutput *output)
{
    if (output->temporary.empty())
        return;
    platform_remove_file(output->temporary.c_str());
    release_slot(output->slot);
    output->temporary.clear();
    output->slot = -1;
}

// Renames the named temporary to the final name, replacing what is there
// only when asked. 1, or 0 with errno set.
int rename_into_place(const std::string &from, const std::string &to, bool replace)
{
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0))
        return 1;
    const DWORD error = GetLastError();
    errno = (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? EEXIST : EACCES;
    return 0;
#else
    if (replace)
        return std::rename(from.c_str(), to.c_str()) == 0 ? 1 : 0;
#    if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 1;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return 0;
#    endif
    // A hard link refuses a name that exists, in one step, as the rename
    // above does; a file system without links is left to a look first.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return 1;
    }
    if (errno == EEXIST)
        return 0;
    if (platform_path_exists(to.c_str())) {
        errno = EEXIST;
        return 0;
    }
    return std::rename(from.c_str(), to.c_str()) == 0 ? 1 : 0;
#endif
}

#if defined(__linux__) && defined(O_TMPFILE)
// Gives the unnamed file its final name. Linking never replaces; replacing
// links under a temporary name and renames that over the final one.
int link_into_place(PlatformOutput *output)
{
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", output->descriptor);
    if (linkat(AT_FDCWD, own, AT_FDCWD, output->final_path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 1;
    if (errno != EEXIST || !output->replace)
        return 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporary_name(output->final_path, attempt);
        int               linked = -1;
        int               slot = -1;
        {
            QuietSignals quiet;
            slot = claim_slot(temporary);
            if (slot < 0)
                return 0;
            linked = linkat(AT_FDCWD, own, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW);
            const int cause = errno;
            settle_slot(slot, linked == 0);
            errno = cause;
        }
        if (linked != 0) {
            if (errno == EEXIST)
                continue;
            return 0;
        }
        const int renamed = std::rename(temporary.c_str(), output->final_path.c_str()) == 0;
        const int cause = errno;
        if (!renamed)
            unlink(temporary.c_str());
        release_slot(slot);
        errno = cause;
        return renamed;
    }
    return 0;
}
#endif

} // namespace

int platform_output_open(PlatformOutput *output, const char *final_path, bool replace,
                         uint64_t expected_bytes, bool replace_link)
{
    output->final_path = final_path;
    output->temporary.clear();
    output->replace = replace;
    output->replace_link = replace && replace_link;
    output->in_the_way = PathKind::none;
    output->slot = -1;
    output->stream = nullptr;
    output->buffer = nullptr;
    int descriptor = -1;
#if defined(__linux__) && defined(O_TMPFILE)
    if (unnamed_allowed()) {
        const std::string folder = folder_of(output->final_path);
        descriptor = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // The file system does not make unnamed files: none in this run will.
        if (descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
            g_unnamed.store(0);
    }
#endif
    if (descriptor < 0)
        descriptor = create_named(output);
    if (descriptor < 0)
        return 0;
    output->descriptor = descriptor;
#ifdef _WIN32
    output->stream = _fdopen(descriptor, "wb");
#else
    output->stream = fdopen(descriptor, "wb");
#endif
    if (!output->stream) {
        const int cause = errno;
#ifdef _WIN32
        _close(descriptor);
#else
        close(descriptor);
#endif
        close_output(output);
        drop_temporary(output);
        errno = cause;
        return 0;
    }
    // A buffer of the file's size sends it to the system in one write when
    // the stream is closed, and a buffer of the stream's own needs no fstat
    // to choose its size. Past 256 KiB the pieces are large enough, and a
    // worker holds no more than that for its file.
    constexpr uint64_t LARGEST_BUFFER = uint64_t{1} << 18;
    constexpr uint64_t UNKNOWN_BUFFER = uint64_t{1} << 16;
    const size_t       size = static_cast<size_t>(
        expected_bytes == 0 ? UNKNOWN_BUFFER
                                  : (expected_bytes < LARGEST_BUFFER ? expected_bytes : LARGEST_BUFFER));
    output->buffer = static_cast<char *>(std::malloc(size));
    if (output->buffer)
        std::setvbuf(output->stream, output->buffer, _IOFBF, size);
    return 1;
}

void platform_output_take_mode(PlatformOutput *output, std::FILE *from)
{
#ifdef _WIN32
    (void)output;
    (void)from;
#else
    struct stat old {};
    if (!output->stream || !from || fstat(fileno(from), &old) != 0)
        return;
    // The group before the mode: a change of group may clear mode bits.
    // Setuid and the like are not carried to a data file written anew.
    // A group not the user's is refused: the file keeps the one it got.
    struct stat made {};
    if (fstat(output->descriptor, &made) == 0 && made.st_gid != old.st_gid) {
        const int grouped = fchown(output->descriptor, static_cast<uid_t>(-1), old.st_gid);
        (void)grouped;
    }
    const int moded = fchmod(output->descriptor, old.st_mode & 0777);
    (void)moded;
#endif
}

namespace {

// Whether the commit may put the file at its name: nothing there, or what
// may be replaced. Looked at just before the rename or the link; else 0 with
// errno EEXIST and in_the_way set.
int name_free_for(PlatformOutput *output)
{
    const PathKind kind = platform_path_kind(output->final_path.c_str());
    if (kind == PathKind::none ||
        (output->replace &&
         (kind == PathKind::file || (kind == PathKind::link && output->replace_link))))
        return 1;
    output->in_the_way = kind;
    errno = EEXIST;
    return 0;
}

// After a commit refused with EEXIST, what is at the name.
void note_in_the_way(PlatformOutput *output, int cause)
{
    if (cause == EEXIST && output->in_the_way == PathKind::none)
        output->in_the_way = platform_path_kind(output->final_path.c_str());
    errno = cause;
}

} // namespace

int platform_output_commit(PlatformOutput *output)
{
    if (!output->stream) {
        errno = EBADF;
        return 0;
    }
    // Only with replace: without, the rename or the link refuses any name
    // that exists, in the same step that would take it.
    if (output->replace && !name_free_for(output)) {
        platform_output_abandon(output);
        errno = EEXIST;
        return 0;
    }
    if (!output->temporary.empty()) {
        const bool closed = std::fclose(output->stream) == 0;
        const int  cause = errno;
        close_output(output);
        if (!closed) {
            drop_temporary(output);
            errno = cause;
            return 0;
        }
        if (!rename_into_place(output->temporary, output->final_path, output->replace)) {
            const int failure = errno;
            drop_temporary(output);
            note_in_the_way(output, failure);
            return 0;
        }
        release_slot(output->slot);
        output->temporary.clear();
        output->slot = -1;
        return 1;
    }
#if defined(__linux__) && defined(O_TMPFILE)
    // Everything reaches the file before it gets a name; closing it after
    // linking can still fail (a network file system reports late), and then
    // the name goes again.
    bool ok = std::fflush(output->stream) == 0 && !std::ferror(output->stream);
    ok = ok && link_into_place(output);
    int        cause = errno;
    const bool linked = ok;
    ok = std::fclose(output->stream) == 0 && ok;
    if (!ok && linked) {
        cause = errno;
        unlink(output->final_path.c_str());
    }
    close_output(output);
    note_in_the_way(output, cause);
    return ok ? 1 : 0;
#else
    errno = EBADF;
    return 0;
#endif
}

void platform_output_abandon(PlatformOutput *output)
{
    if (output->stream)
        std::fclose(output->stream);
    close_output(output);
    drop_temporary(output);
}

void platform_output_force_named(bool named)
{
    g_unnamed.store(named ? 0 : -1);
}

#ifdef _WIN32
namespace {
BOOL WINAPI on_console_event(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT)
        remove_temporaries();
    // The next handler, in the end the system's, then ends the process as it
    // would have.
    return FALSE;
}
} // namespace
#else
namespace {
void on_signal(int number)
{
    // Workers go on while the names go, and would report the files they
    // can no longer put in place: the run is ending, and says nothing more.
    const int nowhere = open("/dev/null", O_WRONLY);
    if (nowhere >= 0)
        dup2(nowhere, 2);
    remove_temporaries();
    // SA_RESETHAND put the default action back and SA_NODEFER left the
    // signal unblocked: raising it again ends the process with its status.
    raise(number);
}
} // namespace
#endif

void platform_clean_up_on_signals()
{
    g_cleaning.store(true);
    // An exit that does not unwind (a fatal error) leaves no temporary either.
    std::atexit(remove_temporaries);
#ifdef _WIN32
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        if (sigaction(number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaddset(&action.sa_mask, SIGHUP);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(number, &action, nullptr);
    }
#endif
}

int platform_remove_file(const char *path)
{
    return std::remove(path) == 0 ? 1 : 0;
}

#ifndef _WIN32
namespace {

// What a node is by its mode, as lstat or stat gave it (only lstat gives a
// link).
PathKind kind_of_mode(mode_t mode)
{
    if (S_ISREG(mode))
        return PathKind::file;
    if (S_ISDIR(mode))
        return PathKind::folder;
    if (S_ISLNK(mode))
        return PathKind::link;
    if (S_ISFIFO(mode))
        return PathKind::pipe;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return PathKind::device;
    if (S_ISSOCK(mode))
        return PathKind::socket;
    return PathKind::other;
}

} // namespace
#endif

PathKind platform_path_kind(const char *path)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::none;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return PathKind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return PathKind::folder;
    // CON, NUL and the others are devices in every folder.
    std::string  name = path;
    const size_t separator = name.find_last_of("/\\:");
    if (separator != std::string::npos)
        name.erase(0, separator + 1);
    return platform_is_device_name(name) ? PathKind::device : PathKind::file;
#else
    struct stat status;
    if (lstat(path, &status) != 0)
        return PathKind::none;
    return kind_of_mode(status.st_mode);
#endif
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

// --- trees: folders held while their files are read ----------------------
//
// Every folder a call reaches is kept by its path below the tree's folder,
// held by a shared owner: a call that has one in hand goes on with it while
// the table is cut back, and the last owner closes it.
namespace {

// Held folders beyond this are let go all at once (but for the tree's own):
// a tree of thousands of folders must not run the process out of
// descriptors, and files are read folder by folder, so few are wanted again.
constexpr size_t HELD_FOLDERS = 256;

struct HeldFolder {
#ifdef _WIN32
    HANDLE                      handle = INVALID_HANDLE_VALUE;
    std::string                 path;   // the path that reaches it, held component by component
    std::shared_ptr<HeldFolder> parent; // keeps the components above held
#else
    int descriptor = -1;
#endif
    HeldFolder() = default;
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;
    ~HeldFolder()
    {
#ifdef _WIN32
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
#else
        if (descriptor >= 0)
            close(descriptor);
#endif
    }
};
using FolderPtr = std::shared_ptr<HeldFolder>;

// The key of the first count components: joined by '/', whatever the system.
std::string folder_key(const std::vector<std::string> &components, size_t count)
{
    std::string key;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0)
            key += '/';
        key += components[i];
    }
    return key;
}

} // namespace

struct PlatformTreeState {
    std::mutex                       lock;
    FolderPtr                        root;
    std::map<std::string, FolderPtr> folders; // below the root, by folder_key
};

namespace {

// The folder of the first count components, from the table or opened from
// the one above it; null with *problem set. Called with the lock held.
FolderPtr reach_folder(PlatformTreeState *state, const std::vector<std::string> &components,
                       size_t count, InsideProblem *problem)
{
    if (count == 0)
        return state->root;
    const std::string key = folder_key(components, count);
    const auto        found = state->folders.find(key);
    if (found != state->folders.end())
        return found->second;
    const FolderPtr parent = reach_folder(state, components, count - 1, problem);
    if (!parent)
        return nullptr;
    const std::string &name = components[count - 1];
    auto               held = std::make_shared<HeldFolder>();
#ifdef _WIN32
    held->path = parent->path;
    if (!held->path.empty() && !platform_is_separator(held->path.back()))
        held->path += '\\';
    held->path += name;
    // Held with a share mode that leaves out deleting: nobody can rename it
    // away and put a link in its place while the tree is used.
    held->handle = CreateFileA(held->path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (held->handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *problem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                       ? InsideProblem::missing
                       : InsideProblem::other;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(held->handle, &info)) {
        *problem = InsideProblem::missing; // a device on the way: no folder
        return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *problem = InsideProblem::link;
        return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *problem = InsideProblem::missing;
        return nullptr;
    }
    held->parent = parent;
#else
    held->descriptor =
        openat(parent->descriptor, name.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (held->descriptor < 0) {
        const int cause = errno;
        struct stat seen;
        const bool link =
            fstatat(parent->descriptor, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(seen.st_mode);
        *problem = link || cause == ELOOP ? InsideProblem::link
                   : cause == ENOENT || cause == ENOTDIR ? InsideProblem::missing
                                                         : InsideProblem::other;
        errno = cause;
        return nullptr;
    }
#endif
    if (state->folders.size() >= HELD_FOLDERS)
        state->folders.clear();
    state->folders.emplace(key, held);
    return held;
}

// The folder that holds the file relative names, and the file's own name;
// null with *problem set.
FolderPtr folder_of_file(PlatformTree *tree, const char *relative, std::string *name,
                         InsideProblem *problem)
{
    *problem = InsideProblem::other;
    if (!tree->state) {
        errno = EBADF;
        return nullptr;
    }
    std::vector<std::string> components = components_of(relative);
    if (components.empty()) {
        *problem = InsideProblem::not_file;
        return nullptr;
    }
    *name = components.back();
    std::lock_guard<std::mutex> hold(tree->state->lock);
    return reach_folder(tree->state, components, components.size() - 1, problem);
}

#ifdef _WIN32
std::string path_in(const HeldFolder &folder, const std::string &name)
{
    std::string path = folder.path;
    if (!path.empty() && !platform_is_separator(path.back()))
        path += '\\';
    return path + name;
}
#endif

} // namespace

PlatformTree::~PlatformTree()
{
    platform_tree_close(this);
}

int platform_tree_open(PlatformTree *tree, const char *folder, InsideProblem *problem)
{
    platform_tree_close(tree);
    *problem = InsideProblem::other;
    auto root = std::make_shared<HeldFolder>();
#ifdef _WIN32
    // The folder itself is the caller's: opened as its links lead.
    root->path = folder;
    root->handle = CreateFileA(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (root->handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *problem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                       ? InsideProblem::missing
                       : InsideProblem::other;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(root->handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        *problem = InsideProblem::not_file;
        return 0;
    }
#else
    root->descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root->descriptor < 0) {
        *problem = errno == ENOENT ? InsideProblem::missing
                   : errno == ENOTDIR ? InsideProblem::not_file
                                      : InsideProblem::other;
        return 0;
    }
#endif
    tree->state = new PlatformTreeState;
    tree->state->root = std::move(root);
    *problem = InsideProblem::none;
    return 1;
}

InsideProblem platform_tree_look(PlatformTree *tree, const char *relative)
{
    std::string     name;
    InsideProblem   problem = InsideProblem::other;
    const FolderPtr folder = folder_of_file(tree, relative, &name, &problem);
    if (!folder)
        return problem;
#ifdef _WIN32
    // The attributes of the name itself: a reparse point is not followed.
    const DWORD attributes = GetFileAttributesA(path_in(*folder, name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? InsideProblem::missing
                   : InsideProblem::other;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return InsideProblem::link;
    // A device name opens no file in any folder; the open tells it by its kind.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || platform_is_device_name(name))
        return InsideProblem::not_file;
    return InsideProblem::none;
#else
    struct stat seen;
    if (fstatat(folder->descriptor, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? InsideProblem::missing : InsideProblem::other;
    if (S_ISLNK(seen.st_mode))
        return InsideProblem::link;
    return S_ISREG(seen.st_mode) ? InsideProblem::none : InsideProblem::not_file;
#endif
}

std::FILE *platform_tree_file(PlatformTree *tree, const char *relative, InsideProblem *problem,
                              int64_t *length)
{
    std::string     name;
    const FolderPtr folder = folder_of_file(tree, relative, &name, problem);
    if (!folder)
        return nullptr;
#ifdef _WIN32
    HandlePtr handle = open_component(path_in(*folder, name), true, problem);
    if (!handle)
        return nullptr;
    *problem = InsideProblem::other;
    LARGE_INTEGER size{};
    if (length) {
        if (!GetFileSizeEx(handle.get(), &size))
            return nullptr;
        *length = static_cast<int64_t>(size.QuadPart);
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
#else
    // Not blocking: a pipe put in the file's place would wait for a writer.
    // A regular file reads the same either way, so the flag stays.
    const int descriptor = openat(folder->descriptor, name.c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        const int cause = errno;
        // Where O_NOFOLLOW says ELOOP (or, on some systems, EMLINK) for a
        // link, the link is still there to be seen.
        struct stat seen;
        const bool link = cause == ELOOP || (cause != ENOENT &&
                                             fstatat(folder->descriptor, name.c_str(), &seen,
                                                     AT_SYMLINK_NOFOLLOW) == 0 &&
                                             S_ISLNK(seen.st_mode));
        *problem = link ? InsideProblem::link
                   : cause == ENOENT || cause == ENOTDIR ? InsideProblem::missing
                   : cause == ENXIO ? InsideProblem::not_file
                                    : InsideProblem::other;
        errno = cause;
        return nullptr;
    }
    struct stat opened;
    const bool seen = fstat(descriptor, &opened) == 0;
    if (!seen || !S_ISREG(opened.st_mode)) {
        const int cause = errno;
        close(descriptor);
        *problem = seen ? InsideProblem::not_file : InsideProblem::other;
        errno = cause;
        return nullptr;
    }
    if (length)
        *length = static_cast<int64_t>(opened.st_size);
    std::FILE *stream = fdopen(descriptor, "rb");
    if (!stream) {
        const int cause = errno;
        close(descriptor);
        errno = cause;
        return nullptr;
    }
    *problem = InsideProblem::none;
    return stream;
#endif
}

void platform_tree_close(PlatformTree *tree)
{
    delete tree->state;
    tree->state = nullptr;
}

std::FILE *platform_open_inside(const char *folder, const char *relative, InsideProblem *problem)
{
    PlatformTree tree;
    if (!platform_tree_open(&tree, folder, problem)) {
        // The folder itself is not below it: whatever it is, it is missing here.
        if (*problem == InsideProblem::not_file)
            *problem = InsideProblem::missing;
        return nullptr;
    }
    // Looked at first: what is no file is never opened.
    *problem = platform_tree_look(&tree, relative);
    if (*problem != InsideProblem::none)
        return nullptr;
    return platform_tree_file(&tree, relative, problem);
}

int platform_folder_inside(const char *folder, const char *relative, PlatformFolder *held,
                           InsideProblem *problem)
{
    platform_folder_release(held);
    *problem = InsideProblem::other;
    const std::vector<std::string> components = components_of(relative);
#ifdef _WIN32
    std::string path = folder;
    for (const std::string &component : components) {
        if (!path.empty() && !platform_is_separator(path.back()))
            path += '\\';
        path += component;
        // Made when missing; one that exists already is judged as it is.
        if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            const DWORD error = GetLastError();
            platform_folder_release(held);
            *problem =
                error == ERROR_PATH_NOT_FOUND ? InsideProblem::missing : InsideProblem::other;
            return 0;
        }
        // Held with a share mode that leaves out deleting: nobody can rename
        // it away and put a link in its place while the folder is used.
        const HANDLE handle = CreateFileA(
            path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            platform_folder_release(held);
            return 0;
        }
        held->handles.push_back(handle);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle, &info)) {
            platform_folder_release(held);
            return 0;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            platform_folder_release(held);
            *problem = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                           ? InsideProblem::link
                           : InsideProblem::missing;
            return 0;
        }
    }
    held->path = path;
    *problem = InsideProblem::none;
    return 1;
#else
    int directory = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        *problem = errno == ENOENT ? InsideProblem::missing : InsideProblem::other;
        return 0;
    }
    std::string path = folder;
    for (const std::string &component : components) {
        const char *name = component.c_str();
        // Made when missing; then opened without following a link, whether
        // it was one already or one took its place since.
        if (mkdirat(directory, name, 0777) != 0 && errno != EEXIST) {
            const int cause = errno;
            close(directory);
            *problem = cause == ENOTDIR ? InsideProblem::missing : InsideProblem::other;
            errno = cause;
            return 0;
        }
        const int next = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) {
            const int cause = errno;
            struct stat seen;
            const bool link =
                fstatat(directory, name, &seen, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(seen.st_mode);
            close(directory);
            *problem = link || cause == ELOOP ? InsideProblem::link
                       : cause == ENOTDIR ? InsideProblem::missing
                                          : InsideProblem::other;
            errno = cause;
            return 0;
        }
        close(directory);
        directory = next;
        if (!path.empty() && path.back() != '/')
            path += '/';
        path += component;
    }
    held->descriptor = directory;
#    ifdef __linux__
    // The descriptor's own name resolves to the folder held, not to whatever
    // now stands at its path; without /proc the path walked has to serve.
    char own[32];
    std::snprintf(own, sizeof own, "/proc/self/fd/%d", directory);
    struct stat by_name, by_descriptor;
    if (stat(own, &by_name) == 0 && fstat(directory, &by_descriptor) == 0 &&
        by_name.st_dev == by_descriptor.st_dev && by_name.st_ino == by_descriptor.st_ino)
        path = own;
#    endif
    held->path = path;
    *problem = InsideProblem::none;
    return 1;
#endif
}

void platform_folder_release(PlatformFolder *held)
{
#ifdef _WIN32
    for (void *handle : held->handles)
        CloseHandle(handle);
    held->handles.clear();
#else
    if (held->descriptor >= 0)
        close(held->descriptor);
    held->descriptor = -1;
#endif
    held->path.clear();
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

#ifdef _WIN32
namespace {

int handle_id(HANDLE handle, PlatformFileId *id)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information))
        return 0;
    id->volume = information.dwVolumeSerialNumber;
    id->file = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    return 1;
}

} // namespace
#endif

PathKind platform_target_kind(const char *path)
{
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::none;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return PathKind::folder;
    // No access asked for: the handle only tells what the name is.
    const HANDLE handle =
        CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return PathKind::other;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    switch (type) {
    case FILE_TYPE_DISK:
        return PathKind::file;
    case FILE_TYPE_CHAR:
        return PathKind::device;
    case FILE_TYPE_PIPE:
        return PathKind::pipe;
    default:
        return PathKind::other;
    }
#else
    struct stat status;
    if (stat(path, &status) != 0)
        return PathKind::none;
    return kind_of_mode(status.st_mode);
#endif
}

int platform_stream_id(std::FILE *stream, PlatformFileId *id)
{
#ifdef _WIN32
    return handle_id(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))), id);
#else
    struct stat status;
    if (fstat(fileno(stream), &status) != 0)
        return 0;
    id->volume = static_cast<uint64_t>(status.st_dev);
    id->file = static_cast<uint64_t>(status.st_ino);
    return 1;
#endif
}

int platform_path_id(const char *path, PlatformFileId *id)
{
#ifdef _WIN32
    // No access asked for, and every sharing mode allowed: the handle only
    // reads the file's identity, whoever else has it open. The backup flag
    // lets a folder be opened too.
    const HANDLE handle =
        CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    const int known = handle_id(handle, id);
    CloseHandle(handle);
    return known;
#else
    struct stat status;
    if (stat(path, &status) != 0)
        return 0;
    id->volume = static_cast<uint64_t>(status.st_dev);
    id->file = static_cast<uint64_t>(status.st_ino);
    return 1;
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

std::FILE *platform_scratch_stream()
{
#ifdef _WIN32
    // The C library's tmpfile makes its file in the drive's root, which a
    // user may not write to: the user's temporary folder instead.
    char        folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH) {
        errno = ENOENT;
        return nullptr;
    }
    static std::atomic<unsigned> made{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path =
            std::string(folder) + "lumpkit-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(made++) + "-" + std::to_string(GetTickCount()) + ".tmp";
        const HANDLE handle =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            errno = error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
            return nullptr;
        }
        const int descriptor =
            _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (descriptor < 0) {
            CloseHandle(handle);
            errno = EMFILE;
            return nullptr;
        }
        std::FILE *stream = _fdopen(descriptor, "w+b");
        if (!stream)
            _close(descriptor);
        return stream;
    }
    errno = EEXIST;
    return nullptr;
#else
    return std::tmpfile();
#endif
}

uint8_t *platform_block_new(size_t size)
{
#if defined(__linux__)
    void *block = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<uint8_t *>(block);
#else
    return static_cast<uint8_t *>(std::malloc(size));
#endif
}

void platform_block_free(uint8_t *block, size_t size)
{
    if (!block)
        return;
#if defined(__linux__)
    munmap(block, size);
#else
    (void)size;
    std::free(block);
#endif
}

int platform_copy_range(std::FILE *from, uint64_t position, std::FILE *to, uint64_t size,
                        uint8_t *piece, size_t piece_size, bool *read_failed)
{
    *read_failed = false;
    if (size == 0)
        return 1;
    if (piece_size == 0 || position > static_cast<uint64_t>(INT64_MAX) - size) {
        *read_failed = true;
        errno = EINVAL;
        return 0;
    }
#ifdef _WIN32
    if (platform_seek(from, static_cast<int64_t>(position), SEEK_SET) != 0) {
        *read_failed = true;
        return 0;
    }
    for (uint64_t left = size; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece_size));
        if (std::fread(piece, 1, want, from) != want) {
            *read_failed = true;
            if (errno == 0)
                errno = EIO;
            return 0;
        }
        if (std::fwrite(piece, 1, want, to) != want)
            return 0;
        left -= want;
    }
    return 1;
#else
    // Straight between the descriptors, at explicit offsets: the pieces go
    // to the system whole, never split around the stream's buffer. The
    // output stream is emptied first and put past the bytes afterwards.
    if (std::fflush(to) != 0)
        return 0;
    const int64_t start = platform_tell(to);
    if (start < 0)
        return 0;
    const int in = fileno(from), out = fileno(to);
    uint64_t done = 0;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, piece_size));
        const ssize_t got = pread(in, piece, want, static_cast<off_t>(position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = EIO; // the file ended before the bytes it should hold
            *read_failed = true;
            return 0;
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t put =
                pwrite(out, piece + written, static_cast<size_t>(got - written),
                       static_cast<off_t>(start + static_cast<int64_t>(done)) + written);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return 0;
            written += put;
        }
        done += static_cast<uint64_t>(got);
    }
    return platform_seek(to, start + static_cast<int64_t>(done), SEEK_SET) == 0 ? 1 : 0;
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

void platform_return_large_blocks()
{
#if defined(__GLIBC__)
    // Setting the size fixes it: the raising stops.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

std::thread platform_start_thread(std::function<void()> body)
{
#if defined(__linux__) && defined(__GLIBC__)
    cpu_set_t anywhere;
    const int here = sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE && sched_getaffinity(0, sizeof anywhere, &anywhere) == 0) {
        cpu_set_t elsewhere = anywhere;
        CPU_CLR(here, &elsewhere);
        pthread_attr_t attr;
        if (CPU_COUNT(&elsewhere) > 0 && pthread_attr_init(&attr) == 0) {
            static std::mutex           defaults;
            std::lock_guard<std::mutex> hold(defaults);
            const bool                  set =
                pthread_attr_setaffinity_np(&attr, sizeof elsewhere, &elsewhere) == 0 &&
                pthread_setattr_default_np(&attr) == 0;
            pthread_attr_destroy(&attr);
            // Back to no set of cores, whatever the start gives.
            struct Restore {
                bool set;
                ~Restore()
                {
                    pthread_attr_t plain;
                    if (set && pthread_attr_init(&plain) == 0) {
                        pthread_setattr_default_np(&plain);
                        pthread_attr_destroy(&plain);
                    }
                }
            } restore{set};
            return std::thread([anywhere, run = std::move(body)] {
                pthread_setaffinity_np(pthread_self(), sizeof anywhere, &anywhere);
                run();
            });
        }
    }
#endif
    return std::thread(std::move(body));
}
