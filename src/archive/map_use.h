// What a map uses, whichever form it is in: the texture names of a source
// (.map text) or of a compiled map, the WADs its worldspawn's "wad" key
// names, and where each of those WADs is found. The two are told apart by
// their bytes: a file the archive table opens as a map is compiled, anything
// else is read as text. Nothing here prints: each refusal is a cause with
// what the caller needs to word it.
#pragma once

#include "archive/archive.h"
#include "archive/bsp.h"
#include "archive/map_scan.h"
#include "support/owned.h"
#include "support/platform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A map being read. Its file stays open while the run reads it, so that
// the run can tell by identity whether an output would be written over it.
struct MapUse {
    std::vector<std::string> textures; // in the order of first use
    MapNames                 key;      // for a compiled map, read by map_read_key
    bool                     compiled = false;
    Archive                  archive; // a compiled map
    BspHeader                header{};
    StreamPtr                text; // a .map

    // The stream of the map's file.
    std::FILE *stream() const { return compiled ? archive.stream : text.get(); }
};

enum class MapReadCause {
    none,
    inside_pak,  // the operand names an entry of a PAK, which is not read in place
    cannot_open, // the text cannot be opened: error
    once_only,   // a pipe or a device whose bytes are an archive's: reader
    not_a_map,   // an archive of another kind: reader
    not_archive, // no text and no archive: the archive opener's own refusal
    scan,        // the text or the entity lump is no map: scan, line (0 for cannot_read)
};

struct MapReadProblem {
    MapReadCause         cause = MapReadCause::none;
    const ArchiveReader *reader = nullptr;
    int                  error = 0;
    MapProblem           scan = MapProblem::none;
    uint64_t             line = 0;
    bool                 entities = false; // the scan was of a compiled map's entity lump
};

// Reads the names the map at path uses, and for a .map its "wad" key too. A
// pipe or a device gives its bytes once: they are scanned as text, and a
// compiled map, which is read at its lumps' offsets, is refused.
MapReadProblem map_read(const std::string &path, MapUse *use);

// A compiled map's "wad" key, from its entity lump (a .map's was read with
// its names). For a .map, nothing.
MapReadProblem map_read_key(MapUse *use);

// The directory of the map's file ("" for the current one), where the parts
// of its "wad" key are looked for.
std::string map_folder_of(const std::string &path);

enum class KeyWadCause {
    found,         // *archive is open, found_at where
    repeated,      // the first file that opens is one the caller holds already
    not_a_file,    // kind: a pipe, a device, a socket or other, never opened
    cannot_open,   // error
    not_a_wad,     // reader: an archive of another kind
    bad_directory, // a WAD whose header or directory cannot be read
    unreadable,    // no archive that can be read
    not_found,     // no candidate exists
};

// What looking for one part of the key found: for found, where; else the
// first candidate that exists but could not be taken, and why (not_found
// when none exists). candidates are the places looked at, in order.
struct KeyWadLook {
    KeyWadCause              cause = KeyWadCause::not_found;
    std::string              path;
    PathKind                 kind = PathKind::none;
    int                      error = 0;
    const ArchiveReader     *reader = nullptr;
    std::vector<std::string> candidates;
};

// Looks for a part of the "wad" key at map_wad_candidates' places, in order:
// the first regular file that opens as a WAD is taken (a named pipe would be
// waited on for ever, a terminal read). A compiled map opens with a WAD's
// magic; maps_are_wads says whether it is taken as one. held, when given,
// says whether a path is a file the caller already holds open: it is then
// repeated, and not opened again.
KeyWadLook map_find_key_wad(const std::string &part, const std::string &map_folder,
                            bool                                            maps_are_wads,
                            const std::function<bool(const std::string &)> &held, Archive *archive);
