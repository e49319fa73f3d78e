// Opening an archive for a front end: the file, its kind, its length and its
// directory, in one step that says what went wrong. What lumpex and lumpkit
// both do before they list, check or extract anything.
#pragma once

#include "support/owned.h"
#include "wad2/wad2.h"

#include <cstdint>
#include <string>
#include <vector>

// An open archive. Owns its stream and directory.
struct WadArchive {
    StreamPtr         stream;
    MemPtr<Wad2Entry> directory;
    uint16_t          count = 0;
    unsigned          magic = 0;  // WAD_MAGIC_WAD2 or WAD_MAGIC_WAD3
    uint64_t          length = 0; // of the file, in bytes
};

enum class OpenProblem {
    none,
    cannot_open,   // no such file, no access, or fewer than four bytes
    wrong_kind,    // its first four bytes are none of the accepted magics
    bad_directory, // the header or directory cannot be read (see wad_read_directory)
};

// Opens the named file (mode "rb", unbuffered, as file_open_detect does) and
// reads its directory, accepting the magics given as WAD_MAGIC_ bits. On
// failure the archive is left empty. Prints nothing.
OpenProblem wad_open_archive(const char *name, unsigned accepted, WadArchive *archive);

// The entries whose names match any of the given names (ASCII letters folded,
// as wad2_find_entry compares), in directory order, each once. A name that
// matches nothing is added to *unmatched (when not null), in the given order.
std::vector<uint16_t> wad_select_entries(const Wad2Entry *directory, uint16_t count,
                                         const std::vector<std::string> &names,
                                         std::vector<std::string>       *unmatched);
