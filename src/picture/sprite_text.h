// Sprite.txt: the description of a sprite that extraction writes beside its
// pictures and pack reads back to build the same sprite byte for byte.
//
//   lumpkit sprite 1
//   version 2                     the header's fields, a line each, as stored
//   type 2
//   format 3
//   radius 0x41b504f3             floats as their 32 bits in hex (a decimal
//   max_width 32                  is read too), so that nothing is lost to
//   max_height 32                 rounding and a NaN survives
//   beam_length 0x00000000
//   sync 0
//   palette own 256 palette.lmp   version 2: the count and the file of
//                                 count x 3 bytes; "game" (1), "none" (32)
//   frames 2
//   picture 0 0 single - -16 16 32 32 000.0.png
//   picture 1 0 group 2 0x3e800000 -16 16 32 32 001.0.png
//   picture 1 1 group 2 0x3f000000 -16 16 32 32 001.1.png
//   trailing 3                    bytes after the last frame, if any: their
//   bytes 0a0b0c                  count, then 32 a line in hex
//
// A picture line is the header's frame, the place in its group, the kind
// (single, or group with its count and interval), the stored origin and
// sides, then the picture's file (the rest of the line: a file name in the
// description's folder, as the palette's is, never a path). Lines end in LF or
// CR LF; a line beginning with '#' and a blank line say nothing. Nothing
// here prints.
#pragma once

#include "picture/sprite.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr char SPRITE_DESCRIPTION_FILE[] = "Sprite.txt";
constexpr char SPRITE_OWN_PALETTE_FILE[] = "palette.lmp";

struct SpriteDescription {
    SpriteHeader             header{};     // header.palette is not in the text: see palette_file
    std::vector<SpriteFrame> pictures;     // offset and size 0; index in file order
    std::vector<std::string> files;        // a picture's file, by its name in the folder
    std::string              palette_file; // version 2: where the colours are
    std::vector<uint8_t>     trailing;
};

// The text of a description; files holds a name for every picture.
std::string sprite_description_text(const SpriteHeader             &header,
                                    const std::vector<SpriteFrame> &pictures,
                                    const std::vector<std::string> &files, const uint8_t *trailing,
                                    size_t trailing_size);

// Reads a description. true and *description filled, or false with *line
// the line at fault (0 for the text as a whole) and *why a few lower-case
// words. Every field must be given once; the pictures' order is judged by
// the writer (sprite_write_check), not here.
bool sprite_description_parse(const std::string &text, SpriteDescription *description, size_t *line,
                              std::string *why);
