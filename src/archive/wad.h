// WAD2 and WAD3 as archives: what only these kinds keep beyond the archive
// interface's entries.
#pragma once

#include "archive/archive.h"
#include "wad2/wad2.h"

// The directory records of a WAD2 or WAD3 archive as its reader keeps them,
// every byte of each as stored (the count's worth); null for another kind.
// They live as long as the archive.
const Wad2Entry *wad_archive_records(const Archive &archive);
