// The archives inside an archive (WADs and maps in a PAK, a PAK in a PAK),
// walked within bounds that a hostile archive cannot stretch.
#pragma once

#include "archive/archive.h"

#include <functional>
#include <string>

// Calls visit with the archive under its label, then, for a kind of paths
// (a PAK), with every entry that opens as an archive in place, under
// "LABEL:ENTRY", depth first in directory order. Each piece of the file (a
// position and a size) is opened once and nesting stops at a depth no real
// archive reaches, so a hostile archive whose entries hold the archive itself
// ends. The entries opened hold, in all, at most 16 times the file's bytes,
// which archives that lie apart never reach: past it the archives inside
// overlap, and the walk stops there: false, with *stopped the label of the
// entry it would have opened next (neither it nor what follows is visited),
// so that its work grows with the file and not with its square. Entries that
// open as no archive are passed over.
bool archive_walk(
    const std::string &label, const Archive &archive,
    const std::function<void(const std::string &label, const Archive &archive)> &visit,
    std::string                                                                 *stopped);
