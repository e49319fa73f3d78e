// The WAL writer: the layout judged whole, then the file's bytes.
#include "archive/wal_write.h"

#include "support/byteorder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t LARGEST_SIDE = 65535;

uint64_t level_bytes(const WalLayout &layout, int level)
{
    return uint64_t{layout.width >> level} * (layout.height >> level);
}

} // namespace

bool wal_set_name(uint8_t *field, const std::string &text)
{
    if (text.size() > WAL_NAME_MOST)
        return false;
    std::memset(field, 0, WAL_NAME_FIELD);
    std::memcpy(field, text.data(), text.size());
    return true;
}

void wal_standard_layout(WalLayout *layout)
{
    uint64_t at = WAL_HEADER_SIZE;
    for (int level = 0; level < WAL_LEVELS; ++level) {
        layout->offsets[level] = static_cast<uint32_t>(at);
        at += level_bytes(*layout, level);
    }
    layout->length = at;
}

bool wal_level_whole(const WalLayout &layout, int level)
{
    const uint64_t size = level_bytes(layout, level);
    return layout.offsets[level] >= WAL_HEADER_SIZE && size > 0 &&
           layout.offsets[level] + size <= layout.length;
}

void wal_header_bytes(const WalLayout &layout, uint8_t *bytes)
{
    std::memcpy(bytes, layout.name, WAL_NAME_FIELD);
    le32_put(bytes + 32, layout.width);
    le32_put(bytes + 36, layout.height);
    for (int level = 0; level < WAL_LEVELS; ++level)
        le32_put(bytes + 40 + 4 * level, layout.offsets[level]);
    std::memcpy(bytes + 56, layout.next, WAL_NAME_FIELD);
    le32_put(bytes + 88, layout.flags);
    le32_put(bytes + 92, layout.contents);
    le32_put(bytes + 96, static_cast<uint32_t>(layout.value));
}

WalWriteProblem wal_write_refusal(const WalLayout &layout, const Picture *const levels[WAL_LEVELS],
                                  const std::vector<WalRun> &kept)
{
    WalWriteProblem problem;
    if (layout.width == 0 || layout.height == 0 || layout.width > LARGEST_SIDE ||
        layout.height > LARGEST_SIDE) {
        problem.cause = WalWriteCause::bad_sides;
        return problem;
    }
    if (layout.length > UINT32_MAX) {
        problem.cause = WalWriteCause::too_large;
        return problem;
    }
    if (!wal_level_whole(layout, 0)) {
        problem.cause = WalWriteCause::level0_cut;
        return problem;
    }
    // What holds a value: the header, the levels given, the runs.
    std::vector<std::pair<uint64_t, uint64_t>> held{{0, WAL_HEADER_SIZE}};
    for (int level = 0; level < WAL_LEVELS; ++level) {
        if (!levels[level])
            continue;
        problem.level = level;
        if (!wal_level_whole(layout, level)) {
            problem.cause = WalWriteCause::level_cut;
            return problem;
        }
        if (levels[level]->width != layout.width >> level ||
            levels[level]->height != layout.height >> level) {
            problem.cause = WalWriteCause::level_sides;
            return problem;
        }
        held.emplace_back(layout.offsets[level],
                          layout.offsets[level] + level_bytes(layout, level));
    }
    problem.level = 0;
    for (const WalRun &run : kept) {
        if (run.offset < WAL_HEADER_SIZE || run.bytes.size() > layout.length ||
            run.offset > layout.length - run.bytes.size()) {
            problem.cause = WalWriteCause::run_outside;
            problem.offset = run.offset;
            return problem;
        }
        held.emplace_back(run.offset, run.offset + run.bytes.size());
    }
    std::sort(held.begin(), held.end());
    uint64_t reached = 0;
    for (const auto &span : held) {
        if (span.first > reached)
            break;
        reached = std::max(reached, span.second);
    }
    if (reached < layout.length) {
        problem.cause = WalWriteCause::hole;
        problem.offset = reached;
    }
    return problem;
}

WalWriteProblem wal_build(const WalLayout &layout, const Picture *const levels[WAL_LEVELS],
                          const std::vector<WalRun> &kept, std::string *bytes)
{
    bytes->clear();
    const WalWriteProblem problem = wal_write_refusal(layout, levels, kept);
    if (problem.cause != WalWriteCause::none)
        return problem;
    bytes->assign(static_cast<size_t>(layout.length), '\0');
    for (const WalRun &run : kept)
        bytes->replace(static_cast<size_t>(run.offset), run.bytes.size(), run.bytes);
    for (int level = 0; level < WAL_LEVELS; ++level) {
        if (levels[level])
            std::memcpy(&(*bytes)[layout.offsets[level]], levels[level]->pixels,
                        static_cast<size_t>(level_bytes(layout, level)));
    }
    uint8_t header[WAL_HEADER_SIZE];
    wal_header_bytes(layout, header);
    std::memcpy(bytes->data(), header, sizeof header);
    return problem;
}
