// What the benchmarks that time steps in one process share: the seconds a
// step took, the median of its runs, and the steps of the archive interface
// that a listing and an extraction take.
#pragma once

#include "archive/archive.h"
#include "support/platform.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

inline double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of the runs (the upper one of an even count).
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Opens the archive and decodes every entry, as a listing does; the names'
// lengths go into *checksum, so the work cannot be left out. False when it
// does not open.
inline bool open_and_decode(const char *path, Archive *archive, uint64_t *checksum)
{
    if (archive_open(path, archive) != ArchiveProblem::none)
        return false;
    for (uint32_t i = 0; i < archive->count; ++i)
        *checksum += archive_entry(*archive, i).name.size();
    return true;
}

// Reads every entry's bytes in pieces through the interface, as an extraction
// does. False when one cannot be read.
inline bool read_every_entry(const Archive &archive, uint64_t *checksum)
{
    for (uint32_t i = 0; i < archive.count; ++i) {
        if (!archive_read_entry(archive.stream, archive, archive_entry(archive, i),
                                [&](const uint8_t *bytes, size_t) {
                                    *checksum += bytes[0];
                                    return 1;
                                }))
            return false;
    }
    return true;
}

// Reads size bytes at offset straight, in pieces of ARCHIVE_PIECE into piece
// (which holds one): the floor the interface is measured against. False
// when the seek or a read fails.
inline bool read_range(std::FILE *stream, int64_t offset, uint32_t size,
                       std::vector<uint8_t> *piece, uint64_t *checksum)
{
    if (platform_seek(stream, offset, SEEK_SET) != 0)
        return false;
    while (size > 0) {
        const uint32_t count = std::min(size, ARCHIVE_PIECE);
        if (std::fread(piece->data(), 1, count, stream) != count)
            return false;
        *checksum += (*piece)[0];
        size -= count;
    }
    return true;
}
