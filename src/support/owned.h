// Owners for what the library's operations take, so that every early return
// releases it: blocks from mem_alloc and streams from fopen.
#pragma once

#include "support/mem.h"

#include <cstdio>
#include <memory>

struct MemFreer {
    void operator()(void *block) const { mem_free(block); }
};
// A block from mem_alloc or from any operation that allocates through it.
template <typename T> using MemPtr = std::unique_ptr<T, MemFreer>;

// Closes without looking at the result. Fit for streams that are read, or
// that are given up after a failure; a stream that was written to is closed
// by hand on success and its fclose tested, as only then is the data on disk.
struct StreamCloser {
    void operator()(std::FILE *stream) const { std::fclose(stream); }
};
using StreamPtr = std::unique_ptr<std::FILE, StreamCloser>;
