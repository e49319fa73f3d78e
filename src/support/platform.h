// Everything that differs between POSIX systems and Windows. No other file of
// the library tests the platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// The separator that joins an output directory and the file part of a path.
#ifdef _WIN32
constexpr char PLATFORM_SEPARATOR = '\\';
#else
constexpr char PLATFORM_SEPARATOR = '/';
#endif

// Whether the system itself takes c for a separator of path components: the
// slash everywhere, the backslash on Windows only. Elsewhere a backslash is a
// byte of a name like any other.
bool platform_is_separator(char c);

// Creates one directory whose parent exists (permissions 0755 where the
// platform keeps them). 1 on success; 0 when it exists or cannot be made.
int platform_make_dir(const char *path);

// Makes a folder and the folders missing on the way to it. True when the
// folder is there afterwards, *made (may be null) whether this call made
// the folder itself; false with errno the first reason a folder on the way
// could not be made other than that it exists (a read-only disk).
bool platform_make_folders(const std::string &folder, bool *made);

// A folder's path as the system will find it once the folders missing on
// its way are made. On POSIX a ".." is looked up on the disk, so one after a
// component that does not exist yet would lead out of the folder made for
// it ("new/.." is the folder new is made in): such pairs, and "." after a
// missing component, are taken out. The text is returned as it is when it
// holds none of them, and always on Windows, which takes ".." out of the
// text itself before it looks at the disk.
std::string platform_settled_folder(const std::string &path);

// Turns a path text into the form the platform opens. On POSIX a backslash is
// no separator to the system, so every backslash becomes a slash; Windows
// takes both as they are.
void platform_native_path(std::string &path);

// Rewrites an entry's file part (the entry name and its extension) into a name
// the platform can create as the file it looks like. On POSIX every byte but
// the slash is allowed, so the file part is kept as stored.
void platform_encode_file_part(std::string &file_part);

// Whether Windows opens a device for a file name, in any folder, judged on the
// part before the first dot with the spaces before that dot ignored. Judged
// the same on every system: names that must also work on Windows ask it.
bool platform_is_device_name(const std::string &file_name);

// Opens the index file for appending. Binary on every platform: the line ends
// are written by platform_write_text, so the file is the same everywhere.
std::FILE *platform_open_index(const char *path);

// Writes length bytes of text to a stream opened by platform_open_index,
// storing each "\n" as CR LF; zero bytes are written like any other. 1 when
// everything was written, else 0.
int platform_write_text(std::FILE *stream, const char *text, size_t length);

// Seek and position query with 64-bit offsets, so that every 32-bit archive
// position is reachable past 2 GiB. The results follow fseek and ftell.
int     platform_seek(std::FILE *stream, int64_t offset, int whence);
int64_t platform_tell(std::FILE *stream);
// The stream's length in 64 bits, or -1 when it cannot be sought (a pipe);
// the stream is left at its end, for the caller to seek where it reads next.
int64_t platform_length(std::FILE *stream);

// Copies size bytes of from (from position on) to the output stream to, at
// its position, through piece (piece_size bytes, the caller's): on POSIX
// straight between the descriptors, whole pieces at a time, never split
// around the stream's buffer. 1 when every byte was copied, the stream to
// standing after them; 0 with errno set, *read_failed telling whether the
// reading failed (or the file ended early) or the writing did.
int platform_copy_range(std::FILE *from, uint64_t position, std::FILE *to, uint64_t size,
                        uint8_t *piece, size_t piece_size, bool *read_failed);

// A block of size bytes to copy through, its pages made present in one call
// where the system can (Linux: every page at once, rather than a fault for
// each page as it is first written); its bytes are unset. Null when there is
// no memory. Freed by platform_block_free with the same size.
uint8_t *platform_block_new(size_t size);
void     platform_block_free(uint8_t *block, size_t size);

// A stream for bytes made only to be copied elsewhere (read and written,
// binary): a file of the system's temporary folder that has no name anyone
// can open (POSIX: tmpfile) or that goes when it is closed (Windows), so
// that nothing is left behind however the process ends. Null with errno
// set.
std::FILE *platform_scratch_stream();

// An output file that nobody sees under its final name until it is whole.
// On Linux it is made unnamed in the final name's folder (O_TMPFILE) and
// linked in when committed, so that a process killed at any moment leaves
// nothing behind; where the file system refuses unnamed files, and on other
// systems, it is written under a temporary name beside the final one
// (NAME.tmp, or NAME.N.tmp where that exists) and renamed. Named
// temporaries are recorded so that SIGINT, SIGTERM and SIGHUP remove them
// (platform_clean_up_on_signals). Fields are the layer's own: callers use the
// stream only.
// What a name stands for, its last component not followed.
enum class PathKind { none, file, folder, link, pipe, device, socket, other };

// The kind of what path names; none when nothing of that name exists (or it
// cannot be looked at).
PathKind platform_path_kind(const char *path);

struct PlatformOutput {
    std::FILE  *stream = nullptr;
    std::string final_path;
    std::string temporary; // the named temporary; empty for an unnamed file
    int         descriptor = -1;
    int         slot = -1; // its place among the names removed on a signal
    bool        replace = false;
    bool        replace_link = false;
    char       *buffer = nullptr; // the stream's buffer, sized to the file
    // After a commit refused with EEXIST: what stood at the name.
    PathKind in_the_way = PathKind::none;
};

// Opens an output for final_path. With replace, committing replaces a
// regular file of that name (and, with replace_link too, a symbolic link,
// whose target is left as it was); without, a name that exists at commit
// time is refused (EEXIST) without a moment when another file could slip
// in. Anything else at the name (a folder, a device, a pipe, a socket, a
// link) is never replaced: the commit is refused (EEXIST) and the node kept.
// expected_bytes sizes the stream's buffer so that a file of that size goes
// to the system in one write (0: unknown). 1 on success; 0 with errno set,
// and nothing is left.
int platform_output_open(PlatformOutput *output, const char *final_path, bool replace,
                         uint64_t expected_bytes, bool replace_link = false);

// Flushes and closes the stream and puts the file under its final name. 1 on
// success; 0 with errno set, and then nothing is left but what was there
// (with EEXIST, in_the_way says what that is).
int platform_output_commit(PlatformOutput *output);

// Closes the stream and throws the unfinished file away. Does nothing for an
// output not open.
void platform_output_abandon(PlatformOutput *output);

// Gives an output the permission bits (rwx for owner, group and others) of
// the file open as from, as an in-place edit must before its file takes the
// old one's place; on POSIX its group first, where the user may set it (an
// owner is never changed: that would take a superuser). Best effort: a file
// system without modes keeps its own. Windows keeps no such bits: nothing.
void platform_output_take_mode(PlatformOutput *output, std::FILE *from);

// For tests: true makes every output from now on a named temporary, as where
// the file system refuses unnamed files. The environment variable
// HOX_NAMED_TEMPORARIES=1 does the same for a whole run.
void platform_output_force_named(bool named);

// On SIGINT, SIGTERM and SIGHUP (a console's Ctrl+C, Ctrl+Break and closing
// on Windows), removes the named temporaries of open outputs and then ends
// the program as the signal would have. A signal the process was started
// ignoring (nohup) stays ignored.
void platform_clean_up_on_signals();

// Removes a file; 1 on success.
int platform_remove_file(const char *path);

// Whether a name exists as anything (file, folder, device). Unlike
// file_exists it needs no read access, and it sees folders and dangling links.
bool platform_path_exists(const char *path);

// What a name stands for with links followed, found without opening it (a
// named pipe is not waited on, a device not woken): never PathKind::link.
PathKind platform_target_kind(const char *path);

// Why platform_open_inside gave no stream.
enum class InsideProblem {
    none,
    link,     // a component is a symbolic link (on Windows, any reparse point)
    not_file, // the file is a folder, a pipe, a device: never opened to wait
    missing,  // a component does not exist, or a folder on the way is a file
    other,    // errno (on Windows, the last error) tells
};

// Opens a file below a folder for reading in binary without following a
// link anywhere below the folder: relative is split at the system's
// separators (platform_native_path gives that form on POSIX), and each
// component is opened from the one before it, never by the whole path again,
// so a link put in place of a component after a check is still refused. The
// folder itself is the caller's and may be reached through links. Null with
// *problem set when it gives no regular file.
std::FILE *platform_open_inside(const char *folder, const char *relative, InsideProblem *problem);

// A folder whose files are read many at a time: the folder and every folder
// below it that a call reaches are opened once, one component at a time and
// never through a link, and held until the tree is closed, so that each file
// then costs one open from its held folder and one look at what was opened.
// A link put in place of a folder already held is never followed, since the
// held folder is used and its name not looked up again; a link put in place
// of a file is refused by the open itself. Safe to use from several threads
// at once. Fields are the layer's own.
struct PlatformTreeState;
struct PlatformTree {
    PlatformTree() = default;
    ~PlatformTree();
    PlatformTree(const PlatformTree &) = delete;
    PlatformTree      &operator=(const PlatformTree &) = delete;
    PlatformTreeState *state = nullptr;
};

// Holds folder, the caller's, which may be reached through links. 1; 0 with
// *problem set (missing, not_file when it is no folder, other with errno).
int platform_tree_open(PlatformTree *tree, const char *folder, InsideProblem *problem);

// What relative (split at the system's separators) is below the tree,
// judged as platform_open_inside judges it but without opening the file: a
// pipe or a device seen here is never opened. none for a regular file.
InsideProblem platform_tree_look(PlatformTree *tree, const char *relative);

// Opens a regular file below the tree for reading in binary, with one open
// that follows no link and one look at the descriptor. Something other than
// a regular file that took a file's place since it was looked at is opened
// without waiting (no pipe's writer, no terminal taken as the process's
// own) and refused before a byte is read. Null with *problem set as
// platform_open_inside sets it; else *length (when given) is the file's size.
std::FILE *platform_tree_file(PlatformTree *tree, const char *relative, InsideProblem *problem,
                              int64_t *length = nullptr);

// Lets every held folder go. Does nothing for a tree not open.
void platform_tree_close(PlatformTree *tree);

// A folder below another, reached one component at a time from the one
// before it, never through a link, and held while it is used: so that a file
// created in it (platform_output_open on path) lands there even if a link is
// put in place of a component meanwhile. Fields are the layer's own.
struct PlatformFolder {
    std::string         path;            // names the held folder for other calls
    int                 descriptor = -1; // POSIX: the folder itself
    std::vector<void *> handles;         // Windows: every component, held open
};

// Opens the folders of relative (split at the system's separators) below
// folder, making each that is missing, as platform_open_inside walks: a
// component that is a symbolic link (on Windows, any reparse point) is
// refused (link), one that is a file is refused (missing), and nothing above
// it is made. The folder itself is the caller's and may be reached through
// links. An empty relative holds the folder itself. 1 with *held set; 0 with
// *problem set, holding nothing.
int platform_folder_inside(const char *folder, const char *relative, PlatformFolder *held,
                           InsideProblem *problem);

// Lets a held folder go. Does nothing for one not held.
void platform_folder_release(PlatformFolder *held);

// Whether a name is a folder (following links).
bool platform_is_directory(const char *path);

// Which file a stream or a name is: the device and the inode on POSIX, the
// volume's serial number and the file index on Windows. Two names (hard
// links, or one path spelt two ways) are one file when their identities are
// equal, and a name replaced by another file gets another identity.
struct PlatformFileId {
    uint64_t volume = 0;
    uint64_t file = 0;
    bool     operator==(const PlatformFileId &other) const
    {
        return volume == other.volume && file == other.file;
    }
    bool operator!=(const PlatformFileId &other) const { return !(*this == other); }
};

// The identity of an open stream's file. 1 with *id set; 0 when the system
// cannot tell.
int platform_stream_id(std::FILE *stream, PlatformFileId *id);

// The identity of the file a name stands for, following links, without
// opening it for reading (a named pipe is not waited on). 1 with *id set; 0
// when nothing of that name exists or the system cannot tell.
int platform_path_id(const char *path, PlatformFileId *id);

// Whether a stream is a terminal (a console on Windows).
bool platform_is_terminal(std::FILE *stream);

// Milliseconds from a fixed point in the past; only differences mean anything.
int64_t platform_milliseconds();

// Waits the given number of milliseconds.
void platform_sleep(int32_t milliseconds);

// Makes write failures reach the program as failed writes. On POSIX a reader
// that went away (SIGPIPE) or a file-size limit (SIGXFSZ) would otherwise kill
// the process mid-run, with an exit status of its own and the index file's
// buffered lines lost.
void platform_prepare_process();

// Lets blocks of 128 KiB and more go back to the system when they are freed.
// The C library of GNU systems otherwise raises that size as large blocks
// are freed and keeps them in each thread's own pool: a program whose
// workers take turns at large pictures would then hold a picture for every
// worker, however few are in use at once. Elsewhere it does nothing.
void platform_return_large_blocks();

// Starts a thread that runs body, as std::thread does (and throws what it
// throws when no thread can be started). On Linux the thread begins on
// another core than the caller's and may then go anywhere: a new thread is
// otherwise queued on its starter's core, which a starter that goes on
// working keeps busy, and it waits there until the system next spreads its
// threads, a millisecond or more (pack's workers, which start one another).
// The cores are set for that start alone through the process's default
// thread attributes, under a lock: threads started at the same moment by
// std::thread itself would take them too.
std::thread platform_start_thread(std::function<void()> body);
