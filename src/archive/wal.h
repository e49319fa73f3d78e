// Quake 2 textures (.wal files) as an archive of one entry, and their check.
//
// Layout: a 100-byte header of a 32-byte name (the texture's path under
// textures/, without the extension, zero-terminated), width and height, four
// offsets of the levels from the file's first byte, the 32-byte name of the
// next frame of its animation (empty when it has none), then three 32-bit
// numbers the map compiler copies onto every face that uses it: surface
// flags, contents and a value (a light's brightness for SURF_LIGHT). Level n
// is width >> n by height >> n indices into the game's palette (the one
// pics/colormap.pcx carries), rows from the top. Every number is
// little-endian.
//
// The one entry is the texture: its name is the stored name, and its bytes
// are the whole file, so that a raw copy is the .wal itself. The file has no
// magic: it is recognised by a header that holds together (see wal_bid in
// wal.cpp and docs/decisions.md), and it never outbids a kind that has one.
#pragma once

#include "archive/archive.h"
#include "picture/picture.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

constexpr uint32_t WAL_HEADER_SIZE = 100;
constexpr uint32_t WAL_NAME_FIELD = 32;
constexpr int      WAL_LEVELS = 4;

struct WalHeader {
    std::string name;                    // up to the first zero
    bool        name_terminated = false; // a zero lies within its 32 bytes
    uint32_t    width = 0, height = 0;
    uint32_t    offsets[WAL_LEVELS] = {};
    std::string next; // the next frame's name, up to the first zero; empty: none
    bool        next_terminated = false;
    uint32_t    flags = 0, contents = 0;
    int32_t     value = 0;
};

// Decodes the header from its first WAL_HEADER_SIZE bytes. Never fails: what
// the numbers mean is for the caller and the check to judge.
void wal_parse_header(const uint8_t *bytes, WalHeader *header);

// The bytes of a level (0 to 3): (width >> level) x (height >> level).
uint64_t wal_level_size(const WalHeader &header, int level);

// Whether a level lies inside length bytes: it begins after the header and
// its bytes end at or before the end, in 64 bits.
bool wal_level_inside(const WalHeader &header, int level, uint64_t length);

// The pixels of a level (0 to 3) of the WAL at base in a stream of which
// length bytes belong to it, as a picture for the caller to free with
// pic_free; null when the level does not lie inside, has a side of 0 (level
// 3 of a texture narrower than 8), or cannot be read. The pixels are taken
// only once the level is known to lie inside. Prints nothing.
Picture *wal_read_level(std::FILE *stream, uint64_t base, uint64_t length, const WalHeader &header,
                        int level);

// Whether the archive is a WAL, and then its header.
bool wal_archive_header(const Archive &archive, WalHeader *header);

// A texture as a listing shows it: where it is, its header, its file's bytes.
struct WalRow {
    std::string path; // the file below the folder, or the PAK's entry; empty for a .wal operand
    WalHeader   header;
    uint64_t    size = 0;
};

// The row of an archive opened as a WAL; false when it is no WAL.
bool wal_row_of(const Archive &archive, const std::string &path, WalRow *row);

// Whether a name ends in ".wal", any case: the files and entries listed as
// textures.
bool wal_named(const std::string &name);

// The rows of an archive's .wal entries, in its order. An entry of that
// name that is no readable WAL goes to *unreadable (its index) instead.
std::vector<WalRow> wal_entry_rows(const Archive &archive, std::vector<uint32_t> *unreadable);

// The .wal files below a folder, each as a path relative to it with '/'
// between its parts, sorted; links to folders are not followed (a loop of
// them would never end). False when the folder cannot be read (*error says
// why) or a file's name cannot be (*error clear).
bool wal_files_below(const std::string &folder, std::vector<std::string> *files,
                     std::error_code *error);

// The names of the bits set, in the order of the bits, as the game's source
// names them without their prefix ("LIGHT", "SKY"; contents "SOLID",
// "WINDOW"); a bit without a name as its value in hex ("0x00000100").
std::vector<std::string> wal_flag_names(uint32_t flags);
std::vector<std::string> wal_contents_names(uint32_t contents);

// Bits from text: numbers (decimal, or hexadecimal after 0x) and the names
// above (any case) joined by ',' or '|', as "LIGHT,0x400" or "warp|trans33".
// False for a part that is neither, which *bad then holds.
bool wal_parse_flags(const std::string &text, uint32_t *flags, std::string *bad);
bool wal_parse_contents(const std::string &text, uint32_t *contents, std::string *bad);

// Checks the WAL at base in a stream of which length bytes belong to it,
// appending findings about the header (none is about an entry).
// Errors: a header cut short; a side of 0 or above 65535; a name or next
// frame's name that fills its 32 bytes with no zero; level 0 beginning
// inside the header or lying outside the file. Warnings: an empty name;
// level 1, 2 or 3 beginning inside the header, lying outside the file (cut
// short: renderers that make their own levels draw it, the others read past
// its end), or overlapping an earlier level. 1 when the check ran to its end,
// 0 when the stream failed inside the length.
int wal_check(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings);
