// WAD2 archives: the directory, the listing, extraction and writing.
//
// Layout: a 12-byte header ("WAD2", entry count, directory offset, each number
// 32-bit little-endian), the entries' data, and the directory of 32-byte
// entries wherever the header points. Positions count from the archive's first
// byte, which may lie at a base position inside a larger stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// One directory entry, with the fields in file order. The name is zero-padded
// and may fill all 16 bytes with no terminator: every user bounds it to 16.
// disk_size is what the archive stores and what extraction copies; size is
// the length the data would have unpacked. They differ only for compressed
// data, which this library never unpacks: compression is recorded and never
// applied, and the writer stores both sizes equal with compression 0.
struct Wad2Entry {
    uint32_t offset, disk_size, size;
    char     type;
    uint8_t  compression;
    uint8_t  pad[2];
    char     name[16];
};
static_assert(sizeof(Wad2Entry) == 32, "a directory entry is 32 bytes on disk");
// The directory is read straight into these records, so each field must sit
// where the file has it.
static_assert(offsetof(Wad2Entry, offset) == 0 && offsetof(Wad2Entry, disk_size) == 4 &&
                  offsetof(Wad2Entry, size) == 8 && offsetof(Wad2Entry, type) == 12 &&
                  offsetof(Wad2Entry, compression) == 13 && offsetof(Wad2Entry, pad) == 14 &&
                  offsetof(Wad2Entry, name) == 16,
              "the entry's fields lie in file order");

constexpr uint32_t WAD2_HEADER_SIZE = 12;
constexpr uint32_t WAD2_ENTRY_SIZE = 32;

// The kinds of archive a reader may accept, as bits. WAD3 (Half-Life) has the
// same header and directory as WAD2; only its magic and its type bytes differ.
constexpr unsigned WAD_MAGIC_WAD2 = 1;
constexpr unsigned WAD_MAGIC_WAD3 = 2;

// The 12-byte header: which magic it had, the entry count and where the
// directory lies, as stored (nothing is checked against the file).
struct WadHeader {
    unsigned magic;
    uint32_t count;
    uint32_t directory_offset;
};

// Reads the header at base. 1 when its magic is one of the accepted ones and
// all 12 bytes could be read; 0 otherwise. Prints nothing.
int wad_read_header(std::FILE *stream, uint32_t base, unsigned accepted, WadHeader *header);

// wad2_read_directory for any of the accepted magics; *magic (when not null)
// tells which one the archive has, 0 on failure.
Wad2Entry *wad_read_directory(std::FILE *stream, uint32_t base, unsigned accepted, uint16_t *count,
                              unsigned *magic);

// Reads the header at base and the whole directory. Returns a block of *count
// entries (the caller frees it with mem_free), or null with *count 0 on any
// failure: no stream, another magic, a short read, a count of 0 or above
// 65535, a failed seek. Prints nothing.
Wad2Entry *wad2_read_directory(std::FILE *stream, uint32_t base, uint16_t *count);

// The index of the first entry whose name matches (ASCII letters folded, at
// most 16 bytes compared), or count when none does. A null directory is fatal.
uint16_t wad2_find_entry(const Wad2Entry *directory, uint16_t count, const char *name);

// The name field up to its first zero byte, at most 16 bytes.
std::string wad2_entry_name(const Wad2Entry &entry);

// The first '@' entry named PALETTE (ASCII letters folded), or null.
const Wad2Entry *wad2_find_palette(const Wad2Entry *directory, uint16_t count);

// Whether the entry's disk_size bytes lie inside an archive of archive_length
// bytes, in 64-bit arithmetic: an entry that ends exactly at the end is inside.
bool wad2_entry_inside(const Wad2Entry &entry, uint64_t archive_length);

// Copies the entry's disk_size bytes, from base + offset in the archive, to
// the output stream's position, in pieces. 1 on success, 0 when the seek, a
// read or a write fails.
int wad2_copy_entry(std::FILE *archive, uint32_t base, const Wad2Entry &entry, std::FILE *output);

// Prints the directory as a table with its totals. Nothing for a null stream
// or directory or a count of 0.
void wad2_list_directory(std::FILE *stream, const Wad2Entry *directory, uint16_t count);

// Writes the selected entry, or all entries when selected >= count, as files
// under output_directory (null means "."), and appends a block to Index.txt
// there: BEGIN WAD2, a line per file, END WAD2, each ending in CR LF; a call
// that fails leaves its block without the end line.
// - Each file is the entry name (up to its first zero) and the extension of
//   its kind (wad2/kinds.h): '@' .lmp, 'B' .pic, 'E' .bit, any other .xxx.
//   A slash or backslash in the name makes subfolders; a name with a ".."
//   component between separators is refused before anything is printed or
//   made for it, and fails the call.
// - With convert 1, 'B' pictures and the 'E' entries CONCHARS (128 x 128) and
//   CONBACK (320 x 200) become 8-bit BMP files (.bmp) through the archive's
//   '@' PALETTE entry; without that entry the call fails at once. An 'E' entry
//   of another name has no known size and fails the call. Other entries are
//   copied raw.
// - Progress lines ("Creating index file ...", "Saving ... bytes to ...",
//   "Saved ... bytes in ... files.") go to messages unless it is null.
// 1 on success, 0 on failure; the caller reports.
int wad2_unpack(std::FILE *messages, std::FILE *archive, uint32_t base, const Wad2Entry *directory,
                uint16_t count, uint16_t selected, const char *output_directory, int convert);

// Why an extraction failed.
enum class UnpackCause {
    none,
    no_palette,    // converting, and the archive has no readable '@' PALETTE
    bad_name,      // the entry's file would climb out of the output folder
    cannot_create, // a file (or Index.txt) could not be opened for writing
    cannot_write,  // writing or closing a file (or Index.txt) failed
    cannot_read,   // the entry's bytes could not be read from the archive
    not_a_picture, // converting, and the entry cannot be read as its picture
};

struct UnpackFailure {
    UnpackCause cause;
    uint16_t    entry; // the entry it concerns, or count when none
};

// What an extraction reports as it goes. Each hook may be null.
struct UnpackProgress {
    void *context;
    void (*creating_index)(void *context, const char *path);
    void (*saving)(void *context, const Wad2Entry &entry, const char *path);
    void (*saved)(void *context, uint32_t bytes, uint16_t files);
};

// wad2_unpack with its progress handed to hooks instead of printed, and the
// cause of a failure stored in *failure (when not null). wad2_unpack is this
// with hooks that print its lines.
int wad2_unpack_reporting(const UnpackProgress *progress, std::FILE *archive, uint32_t base,
                          const Wad2Entry *directory, uint16_t count, uint16_t selected,
                          const char *output_directory, int convert, UnpackFailure *failure);

// Writing an archive: wad2_write_header once, then wad2_add_entry for each
// entry while the caller writes exactly its data, then wad2_write_directory.
// The three share the running offset (0 while no archive is open), the
// directory block (the caller frees it with mem_free) and the entry count.
int wad2_write_header(std::FILE *stream, uint32_t *offset, Wad2Entry **directory, uint16_t *count);
// Records an entry of size bytes at the running offset; the name is cut to 16
// bytes and a to z upper-cased. Refuses with 0, changing nothing, when no
// archive is open, for a 65536th entry, and for an entry that would make the
// archive 4 GiB or longer (its positions and length are 32-bit).
int wad2_add_entry(std::FILE *stream, uint32_t *offset, Wad2Entry **directory, uint16_t *count,
                   const char *name, uint32_t size, char type);
// Fills in the header, writes the directory and returns the archive's length,
// or 0 on failure (nothing undone). The stream must stand right after the last
// entry's data. The running offset is 0 afterwards in either case.
uint32_t wad2_write_directory(std::FILE *stream, uint32_t *offset, const Wad2Entry *directory,
                              uint16_t count);

// The three values above as one record, for callers that need not hold them
// apart. Thin functions over the ones above, with the same results.
struct Wad2Writer {
    uint32_t   offset = 0;
    Wad2Entry *directory = nullptr;
    uint16_t   count = 0;
};
// magic is WAD_MAGIC_WAD2 or WAD_MAGIC_WAD3: the first four bytes of the
// header, the only bytes in which the two kinds differ (the creator text is
// the same after them). Any other value refuses with 0, writing nothing.
int wad2_writer_begin(std::FILE *stream, Wad2Writer *writer, unsigned magic = WAD_MAGIC_WAD2);
// keep_case stores the name's bytes as given (cut to 16); otherwise a to z are
// upper-cased as wad2_add_entry does.
int      wad2_writer_add(std::FILE *stream, Wad2Writer *writer, const char *name, uint32_t size,
                         char type, bool keep_case = false);
uint32_t wad2_writer_finish(std::FILE *stream, Wad2Writer *writer);
// Releases the directory; the record is empty afterwards.
void wad2_writer_free(Wad2Writer *writer);
