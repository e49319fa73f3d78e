// PAK archives (magic "PACK"): what the PAK reader knows beyond the archive
// interface. The check, and which path below an output folder an entry's
// stored path stands for.
//
// Layout: a 12-byte header ("PACK", the directory's offset and its length in
// bytes), the files' data, and the directory of 64-byte entries (a 56-byte
// path, zero-padded, then the data's offset and size), every number 32-bit
// little-endian. Paths join folders with '/'.
#pragma once

#include "archive/archive.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr uint32_t PAK_HEADER_SIZE = 12;
constexpr uint32_t PAK_ENTRY_SIZE = 64;
constexpr uint32_t PAK_PATH_FIELD = 56;

// The stored path of the palette a PAK's pictures are drawn in.
constexpr const char *PAK_PALETTE_PATH = "gfx/palette.lmp";

// What makes a stored path unfit to name a file below a folder.
enum class PakPathProblem {
    none,
    empty,    // nothing (or nothing but "./")
    absolute, // begins with '/' or '\', or a drive letter and ':'
    parent,   // a ".." component, between either separator
};

// Judges a stored path (its bytes up to the first zero) as an extraction
// would take it. A backslash is no separator in a PAK, but Windows and the
// engines that run there take it for one, so a ".." between backslashes
// counts as well.
PakPathProblem pak_path_problem(const std::string &stored);

// The relative path, with '/' between its components, below an output folder
// that a stored path extracts to; false, with *relative unchanged, when the
// path has a problem. Leading "./" components are dropped (they name the
// folder itself); every other component goes through the portable name
// mapping of wad2/names.h, so the result never leaves the folder, never makes
// a component that some system refuses or reads specially (an empty component
// becomes "%00", "." becomes "%2E", a backslash "%5C"), and reads back to the
// stored path component by component with wad_name_decode.
bool pak_extract_path(const std::string &stored, std::string *relative,
                      PakPathProblem *problem = nullptr);

// The stored path as an extraction compares it with others: without its
// leading "./" components.
std::string pak_path_key(const std::string &stored);

// Whether an entry is a picture with a size header (a qpic), as Quake's
// gfx/*.lmp are: a path directly in gfx/ (ASCII letters folded) ending in
// .lmp, but for gfx/palette.lmp and gfx/colormap.lmp, lying inside the
// archive, whose width times height plus the 8 bytes of its header is
// exactly its size. Any other lump there (a raw table, a font with no
// header) stays raw. Reads those 8 bytes from stream; sets the sides.
bool pak_entry_is_qpic(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                       uint32_t *width, uint32_t *height);

// Checks the PAK at base in a stream of which length bytes belong to it,
// appending findings in order: the header and directory first (an error
// there ends the check), then by entry index. Errors: a header cut short or
// another magic; a directory length that is no multiple of 64; the directory
// outside the file; an entry whose data lies outside the file (64-bit, one
// that ends exactly at the end is inside); a path that is empty, absolute or
// has a ".." component; a path equal to an earlier entry's (without leading
// "./"), naming the first. Warnings: a directory of no entries, or one that
// begins inside the header; a path with a backslash; a path filling all 56
// bytes with no zero; a path equal to an earlier one but for the case of
// ASCII letters; data that overlaps the header or the directory; and data
// that shares or overlaps another entry's, as the WAD check reports it.
//
// Memory: the directory (64 bytes an entry), read in pieces once its place
// was checked against the length, an index array of it and a bit an entry;
// time O(n log n). 1 when the check ran to its end, 0 when the
// stream failed inside the length it was said to have.
int pak_check(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings);
