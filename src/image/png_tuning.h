// The writer's filter and compression choices, open to the benchmark that
// measured them (bench/png_bench.cpp); png_open uses the chosen ones.
#pragma once

#include "image/image.h"

#include <cstdint>

// PNG's five row filters by their type byte, and a choice made per row.
enum PngFilter : uint8_t {
    PNG_FILTER_NONE = 0,
    PNG_FILTER_SUB = 1,
    PNG_FILTER_UP = 2,
    PNG_FILTER_AVERAGE = 3,
    PNG_FILTER_PAETH = 4,
    // Per row, the filter whose bytes, taken as signed, sum to the least
    // magnitude: the usual estimate of what deflate will compress best.
    PNG_FILTER_ADAPTIVE = 5,
};

struct PngTuning {
    PngFilter filter;
    int       level;    // zlib's compression level, 0 to 9
    int       strategy; // zlib's Z_DEFAULT_STRATEGY, Z_FILTERED or Z_RLE
};

// The choices png_open makes for indexed and for RGB pictures.
PngTuning png_default_tuning(bool truecolour);

// png_open with the given choices; null also for a level or strategy that
// zlib refuses, and for a filter that needs the previous row when a row is
// longer than 4294967295 bytes.
PngWriter *png_open_tuned(std::FILE *stream, uint32_t width, uint32_t height, bool truecolour,
                          const uint8_t *palette, int transparent, const PngTuning &tuning);
