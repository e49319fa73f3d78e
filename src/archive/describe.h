// What an entry of an archive is, in a word, and its sides where it is a
// picture: what a search shows of each match without reading its pixels.
#pragma once

#include "archive/archive.h"

#include <cstdint>

enum class EntryWhat {
    file,             // an entry of an archive of paths
    external_texture, // a map's texture kept in a WAD
    entry,            // typed, but lying where a picture's reader cannot reach
    texture,
    font,
    picture,
    palette,
    lump,
};

struct EntryDescription {
    EntryWhat what = EntryWhat::lump;
    bool      sides = false; // a picture whose header is sound: width and height hold
    uint32_t  width = 0, height = 0;
};

// Reads at most the picture's header (and a font's bytes, to tell a bare
// font from a texture).
EntryDescription archive_describe_entry(const Archive &archive, const ArchiveEntry &entry);
