// The one seam between the edit commands and pack's conversion: files made
// into WAD entries exactly as pack makes them (pictures converted, names by
// the same rules, raw files by their extension). add calls this and nothing
// else of pack, so that the conversion can move without add changing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumpkit {

struct PackEntryRequest {
    std::vector<std::string> files;      // in the order given
    std::string              as;         // the one file's entry name, or empty: by the file's name
    unsigned                 magic = 0;  // WAD_MAGIC_WAD2 or WAD_MAGIC_WAD3
    std::string              palette;    // a palette file, "quake", or empty
    std::vector<uint8_t>     colours;    // 768 bytes: the archive's own palette, when no -p
    std::string              fullbright; // as pack's options
    std::string              indexed;
    bool                     fit = false;
};

struct PackedEntry {
    std::string          name;
    char                 type = 0;
    std::vector<uint8_t> bytes;
    std::string          file; // the file it was made from, as given
};

// Each file (a mip level given beside its picture goes with it) as an
// entry, in order. False when any cannot be made one, with the reasons said.
bool pack_entries(const PackEntryRequest &request, std::vector<PackedEntry> *entries);

} // namespace lumpkit
