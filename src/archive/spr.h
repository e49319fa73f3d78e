// Sprites as archives: each picture of a sprite (picture/sprite.h) an entry,
// its bytes its pixels, named "G.F" after the header's frame it belongs to
// and its place in that frame's group (0 for a single picture), so that
// "3.1" names the second picture of frame 3. The header's fields and each
// picture's origin, sides and interval are the reader's listing fields.
#pragma once

#include "archive/archive.h"
#include "picture/sprite.h"

#include <cstdint>
#include <cstdio>
#include <vector>

// Whether the archive is a sprite, and then its header.
bool spr_archive_header(const Archive &archive, SpriteHeader *header);

// The picture of an entry of a sprite (index below the count); null for
// another kind.
const SpriteFrame *spr_archive_frame(const Archive &archive, uint32_t index);

// Where the last frame of a sprite ends, from its first byte: what lies
// from there to the archive's length belongs to no frame. The length for
// another kind.
uint64_t spr_archive_end(const Archive &archive);

// Checks the sprite at base in a stream of which length bytes belong to it,
// appending findings: those about the header and the walk over the frames
// first (an error there ends the check), then by entry index.
// Errors: a header cut short, a version other than 1, 2 and 32, a palette of
// more than 256 colours, a negative frame count or one the file cannot hold,
// a frame cut short, of an unknown kind, a group of no pictures or more than
// the file holds, a negative side, pixels past the end; a type the engines
// do not know, no frames; a picture with a side of 0 or above 65535, a
// group's interval that is not a positive number.
// Warnings: a texture format or a sync type the engines do not know, a
// palette of other than 256 colours, a radius that is negative or not a
// number, bytes after the last frame; a picture larger than the header's
// largest sides, an interval that does not pass the one before it in its
// group (that picture is never shown). 1 when the check ran to its end, 0
// when the stream failed inside the length.
int spr_check(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings);
