#include "archive/walk.h"

#include <cstdint>
#include <set>
#include <utility>

namespace {

// Deeper than any archive of archives that people make.
constexpr int MAX_DEPTH = 16;

// In a sound file the archives inside one archive lie apart, so each byte is
// in at most one archive a level deep: the entries opened, in all, hold at
// most this many times the file's bytes. Archives that overlap (many inner
// directories over one, each walked again) would make the work grow with
// the square of the file; the walk stops where they pass it.
constexpr uint64_t MAX_BYTES_PER_BYTE = MAX_DEPTH;

struct Walk {
    const std::function<void(const std::string &, const Archive &)> &visit;
    std::set<std::pair<uint64_t, uint64_t>> tried; // position and size of each entry opened
    uint64_t                                room;  // bytes still to be opened
    std::string                            *stopped;
    bool                                    stop = false;
};

void walk(Walk *w, const std::string &label, const Archive &archive, int depth)
{
    w->visit(label, archive);
    if (!archive.reader->paths || depth >= MAX_DEPTH)
        return;
    for (uint32_t i = 0; i < archive.count && !w->stop; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        if (entry.size == 0 || !archive_entry_inside(archive, entry))
            continue;
        // The same bytes open the same way, whether they did or not.
        if (!w->tried.insert({archive_entry_position(archive, entry), entry.size}).second)
            continue;
        const std::string inner_label = label + ":" + entry.name;
        if (entry.size > w->room) {
            *w->stopped = inner_label;
            w->stop = true;
            return;
        }
        w->room -= entry.size;
        Archive inner;
        if (archive_open_entry(archive, i, &inner) != ArchiveProblem::none)
            continue;
        walk(w, inner_label, inner, depth + 1);
    }
}

} // namespace

bool archive_walk(const std::string &label, const Archive &archive,
                  const std::function<void(const std::string &, const Archive &)> &visit,
                  std::string                                                     *stopped)
{
    const uint64_t room = archive.length > UINT64_MAX / MAX_BYTES_PER_BYTE
                              ? UINT64_MAX
                              : archive.length * MAX_BYTES_PER_BYTE;
    Walk           w{visit, {{archive.base, archive.length}}, room, stopped};
    walk(&w, label, archive, 0);
    return !w.stop;
}
