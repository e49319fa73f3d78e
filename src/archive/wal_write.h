// Writing Quake 2 textures (.wal files; wal.h gives the layout). A file is
// described whole before a byte is written: the header's fields as they are
// stored, where each level lies, the file's length, and the bytes of the file
// that belong to no level (what a texture carries between or after its
// levels), so that a texture read and written again is the same file. Prints
// nothing: every refusal is a WalWriteProblem the caller words.
#pragma once

#include "archive/wal.h"
#include "picture/picture.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The longest name a field keeps: 31 bytes and the zero the engine needs.
constexpr size_t WAL_NAME_MOST = WAL_NAME_FIELD - 1;

// A texture's header as stored, and its file's length.
struct WalLayout {
    uint8_t  name[WAL_NAME_FIELD] = {}; // every byte of the field, past the zero too
    uint8_t  next[WAL_NAME_FIELD] = {};
    uint32_t width = 0, height = 0;
    uint32_t offsets[WAL_LEVELS] = {};
    uint32_t flags = 0, contents = 0;
    int32_t  value = 0;
    uint64_t length = 0; // the file's bytes
};

// Bytes of the file that belong to no level, at their offset.
struct WalRun {
    uint64_t    offset = 0;
    std::string bytes;
};

// A name into its field, zeros after it: false (the field untouched) when it
// has 32 bytes or more, since the field would keep no zero and the game reads
// on into the next field. Names are never cut.
bool wal_set_name(uint8_t *field, const std::string &text);

// The layout the tools write: the levels back to back from byte 100, the
// file ending with level 3. The sides are set by the caller first.
void wal_standard_layout(WalLayout *layout);

// Whether a level is one the file holds whole: it begins after the header,
// its sides are not 0, and it ends at or before the file's length.
bool wal_level_whole(const WalLayout &layout, int level);

// The header's 100 bytes.
void wal_header_bytes(const WalLayout &layout, uint8_t *bytes);

enum class WalWriteCause {
    none,
    bad_sides,   // a side of 0 or above 65535
    level0_cut,  // level 0 is not whole (wal_level_whole)
    level_sides, // a level's picture is not (width >> level) x (height >> level); level says which
    level_cut,   // a picture given for a level that is not whole; level says which
    too_large,   // a length past 2^32 - 1: the offsets are 32-bit
    run_outside, // a kept run inside the header or past the length
    hole,        // a byte of the file that neither a level given nor a kept run holds
};

struct WalWriteProblem {
    WalWriteCause cause = WalWriteCause::none;
    int           level = 0;
    uint64_t      offset = 0; // run_outside: the run's; hole: the first byte without a value
};

// What wal_write would refuse, without writing: the first refusal, or cause
// none. levels[n] null: level n is not given, and its bytes must be the
// kept runs'. Every byte of the file must come from the header, a level or
// a run, so that a description cannot make a file of bytes it never gave
// (and memory stays what the description and the pictures hold).
WalWriteProblem wal_write_refusal(const WalLayout &layout, const Picture *const levels[WAL_LEVELS],
                                  const std::vector<WalRun> &kept);

// The whole file into bytes: the kept runs, then the levels given in order
// (a later one wins where two overlap), then the header over its 100 bytes.
// The first refusal when there is one (bytes left empty).
WalWriteProblem wal_build(const WalLayout &layout, const Picture *const levels[WAL_LEVELS],
                          const std::vector<WalRun> &kept, std::string *bytes);
