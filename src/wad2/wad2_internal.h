// What the wad2 module's own files share and its callers need not see.
#pragma once

#include "support/ascii.h"
#include "support/platform.h"
#include "wad2/wad2.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace wad2_internal {

constexpr size_t   NAME_FIELD = sizeof(Wad2Entry::name);
constexpr uint32_t MAX_ENTRIES = 65535; // the count travels as 16 bits

// An archive position seen from the start of the stream. Done in 64 bits: an
// archive at a high base may hold positions beyond 4 GiB, which must not wrap
// back onto unrelated bytes near the start. 1 or 0.
inline int seek(std::FILE *stream, uint32_t base, uint32_t offset)
{
    return platform_seek(stream, int64_t{base} + int64_t{offset}, SEEK_SET) == 0;
}

// Whether a name field holds the name, ASCII letters folded. The field may
// fill all 16 bytes with no terminator, so the comparison ends after 16 bytes
// or at the first zero, whichever comes first. The sought name is never read
// past its own terminator: a zero there either mismatches or ends the
// comparison.
inline bool field_equals_nocase(const char *field, const char *name)
{
    for (size_t i = 0; i < NAME_FIELD; ++i) {
        if (ascii_upper(field[i]) != ascii_upper(name[i]))
            return false;
        if (field[i] == '\0')
            return true;
    }
    return true;
}

} // namespace wad2_internal
