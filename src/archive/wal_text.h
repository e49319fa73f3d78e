// Wal.txt: what extraction keeps beside a texture's levels so that pack can
// write the same file again, its writer and its reader side by side.
//
//     lumpkit wal 1
//     name e1u1/lava_1          (or name_bytes and the field's 32 bytes in hex)
//     width 16
//     height 8
//     offsets 100 228 260 268
//     next e1u1/lava_2          ("next -" for none; next_bytes as name_bytes)
//     flags 0x00000021          (numbers, or names joined by ',' as in wal.h)
//     contents 0x00000008
//     value 300
//     length 272                (the file's bytes)
//     level 0 lava_1.png        (the file of each level, in the same folder)
//     bytes 268 0011aabb        (bytes of the file no level holds, in hex at
//                                their offset, 32 to a line)
//
// A name field is written as text when that says all of it (printable bytes
// other than a space up to a zero, zeros after), else as its 32 bytes. Lines
// end in LF (CR LF is read too). Only name and "level 0" must be given: the
// sides default to level 0's picture, the offsets and length to the tools'
// layout (wal_standard_layout), the numbers to 0, next to none. pack makes a
// whole level that has no file and no bytes from level 0.
#pragma once

#include "archive/wal.h"
#include "archive/wal_write.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr char WAL_DESCRIPTION_NAME[] = "Wal.txt";

// The description of the WAL at base in a stream of which length bytes belong
// to it, naming files[n] for level n (levels 0 to files.size() - 1 were
// written). The bytes past the header that the levels written do not hold
// are read from the stream and kept, so that the header, the files and the
// runs give every byte of the file again; but where only level 0 was asked
// for (every_level false), a whole level is left for pack to make from level
// 0, and only the bytes of the others are kept. False when the stream fails
// (text untouched).
bool wal_describe(std::FILE *stream, uint64_t base, uint64_t length, const WalHeader &header,
                  const std::vector<std::string> &files, bool every_level, std::string *text);

struct WalDescription {
    WalLayout                           layout;
    bool                                has_sides = false;   // width and height were given
    bool                                has_offsets = false; // offsets were given
    bool                                has_length = false;
    std::array<std::string, WAL_LEVELS> files; // empty: not given
    std::vector<WalRun>                 kept;
};

struct WalTextProblem {
    size_t      line = 0; // from 1; 0 for the text as a whole
    std::string what;     // a few words
};

// Reads a description. False with the first problem: a first line other than
// "lumpkit wal 1", a key unknown or given twice, a value that does not read,
// a name of 32 bytes or more, a level file that is not a plain file name, no
// name or no level 0, runs that overlap.
bool wal_read_description(const std::string &text, WalDescription *description,
                          WalTextProblem *problem);
