// Writing sprites (.spr files, the layout of picture/sprite.h): a header and
// the pictures in file order, judged whole before a byte is written, then
// written in one pass with each picture's pixels asked of the caller in turn,
// so that only one picture is held at a time.
//
// The writer takes the same records the reader gives (SpriteHeader,
// SpriteFrame), so that a sprite read and written again is the same bytes:
// every stored field (the largest sides, the radius, the frame count, the
// intervals) is written as given, never recomputed. Nothing here prints.
#pragma once

#include "picture/sprite.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

enum class SpriteWriteProblem {
    none,
    unknown_version,   // a version other than 1, 2 and 32
    too_many_colours,  // a palette of more than 256 colours (version 2)
    wrong_frame_count, // the header's count is not the frames the pictures make
    bad_group,         // pictures out of order: a frame's number, a place in its
                       // group or a group's size that does not follow on
    side_too_large,    // a side above 2^31-1, which the engines read as negative
    bad_interval,      // a group's interval (its running total) not finite and above 0
    wrong_pixel_count, // the caller's pixels for a picture are not width x height x depth
    no_pixels,         // the caller could not give a picture's pixels
    cannot_write,      // the stream refused a write
};

// A few lower-case words ("the pictures do not make the frame count"); never
// null.
const char *sprite_write_problem_text(SpriteWriteProblem problem);

// Judges a header and its pictures as the writer would write them: version,
// colour count, the pictures' groups in order (each single picture its own
// frame, each group's pictures together with places 0, 1, ... and one size),
// the frame count, sides, and each group's intervals finite and above 0 (the
// engines refuse 0 or less, and NaN or infinity never ends the picture; one
// that does not pass the one before it is kept, since the engines load it).
// *at (when not null) is the picture at fault.
// A sprite of no frames is written as it was read (the engines refuse one:
// making such a sprite anew is the caller's to refuse).
SpriteWriteProblem sprite_write_check(const SpriteHeader             &header,
                                      const std::vector<SpriteFrame> &pictures,
                                      size_t                         *at = nullptr);

// Gives the pixels of picture index (width x height bytes, 4 a pixel for
// version 32) into *pixels; false when they cannot be had (the caller keeps
// why).
using SpritePixels = std::function<bool(size_t index, std::vector<uint8_t> *pixels)>;

// Writes the sprite at the stream's position: the header (and for version 2
// the colour count and header.colours colours), then every frame, each
// picture's pixels from pixels(), then trailing (bytes after the last frame,
// which some files carry; may be null when trailing_size is 0). Checks first
// with sprite_write_check; on a failure later what was written stays in the
// stream. *bytes (when not null) is what was written.
SpriteWriteProblem sprite_write(std::FILE *stream, const SpriteHeader &header,
                                const std::vector<SpriteFrame> &pictures,
                                const SpritePixels &pixels, const uint8_t *trailing,
                                size_t trailing_size, uint64_t *bytes = nullptr,
                                size_t *at = nullptr);

// A bounding radius that holds every centred picture: half the diagonal of
// the largest sides (the engines cull and sort the sprite by it).
float sprite_radius(uint32_t max_width, uint32_t max_height);
