// What the wad2 module's own files share and its callers need not see.
#pragma once

#include "support/platform.h"
#include "wad2/wad2.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace wad2_internal {

constexpr size_t   NAME_FIELD  = sizeof(Wad2Entry::name);
constexpr uint32_t MAX_ENTRIES = 65535; // the count travels as 16 bits

// An archive position seen from the start of the stream. Done in 64 bits: an
// archive at a high base may hold positions beyond 4 GiB, which must not wrap
// back onto unrelated bytes near the start. 1 or 0.
inline int seek(std::FILE *stream, uint32_t base, uint32_t offset)
{
    return platform_seek(stream, int64_t{base} + int64_t{offset}, SEEK_SET) == 0;
}

} // namespace wad2_internal
