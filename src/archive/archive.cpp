// Opening archives of any kind, and reading their entries in pieces.
#include "archive/archive.h"

#include "archive/archive_internal.h"
#include "support/ascii.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/platform.h"

#include <algorithm>
#include <cstring>

namespace archive_internal {

int seek(std::FILE *stream, uint64_t base, uint64_t offset)
{
    // Positions the platform cannot express, or sums that would wrap, name no
    // byte of any file.
    constexpr uint64_t MAX_POSITION = INT64_MAX;
    if (base > MAX_POSITION || offset > MAX_POSITION - base)
        return 0;
    return platform_seek(stream, static_cast<int64_t>(base + offset), SEEK_SET) == 0;
}

int read_at(std::FILE *stream, uint64_t base, uint64_t offset, void *buffer, uint64_t size)
{
    if (!seek(stream, base, offset))
        return 0;
    auto *at = static_cast<uint8_t *>(buffer);
    while (size > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(size, ARCHIVE_PIECE));
        if (!file_read(stream, at, piece))
            return 0;
        at += piece;
        size -= piece;
    }
    return 1;
}

} // namespace archive_internal

namespace {

using archive_internal::inside;

// Up to ARCHIVE_BID_BYTES from the stream's position, fewer only at its end.
// false when the stream fails.
// A zero byte ends a stored name, so a sought name that holds one matches
// nothing rather than its first part.
bool name_matches(const std::string &stored, const std::string &sought)
{
    return sought.find('\0') == std::string::npos &&
           ascii_equal_nocase(stored.c_str(), sought.c_str());
}

bool read_head(std::FILE *stream, uint64_t length, uint8_t *head, size_t *size)
{
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(length, ARCHIVE_BID_BYTES));
    *size = std::fread(head, 1, wanted, stream);
    return !std::ferror(stream);
}

// The directory of an archive whose stream, base and length are set, through
// the reader that bids on its first bytes.
ArchiveProblem read_archive(const uint8_t *head, size_t size, Archive *archive)
{
    // Four bytes name every kind; fewer are no archive, as a file that cannot
    // be read is none.
    if (size < 4)
        return ArchiveProblem::cannot_open;
    const ArchiveReader *reader = archive_bid(head, size, archive->length);
    if (!reader)
        return ArchiveProblem::wrong_kind;
    archive->reader = reader;
    return reader->read_directory(archive);
}

// On failure the archive is left empty, whatever the reader had set.
ArchiveProblem settle(ArchiveProblem problem, Archive *archive)
{
    if (problem != ArchiveProblem::none)
        *archive = Archive{};
    return problem;
}

} // namespace

const ArchiveReader *archive_bid(const uint8_t *head, size_t size, uint64_t length)
{
    const ArchiveReader *best = nullptr;
    int                  best_bid = 0;
    for (const ArchiveReader *const *reader = archive_readers(); *reader; ++reader) {
        const int bid = (*reader)->bid(head, size, length);
        if (bid > best_bid) {
            best = *reader;
            best_bid = bid;
        }
    }
    return best;
}

const ArchiveReader *archive_reader_named(const char *name)
{
    for (const ArchiveReader *const *reader = archive_readers(); *reader; ++reader) {
        if (std::strcmp((*reader)->name, name) == 0)
            return *reader;
    }
    return nullptr;
}

ArchiveProblem archive_bid_stream(std::FILE *stream, uint64_t base, uint64_t length,
                                  const ArchiveReader **reader)
{
    *reader = nullptr;
    uint8_t head[ARCHIVE_BID_BYTES];
    size_t  size = 0;
    if (!archive_internal::seek(stream, base, 0) || !read_head(stream, length, head, &size) ||
        size < 4)
        return ArchiveProblem::cannot_open;
    *reader = archive_bid(head, size, length);
    return *reader ? ArchiveProblem::none : ArchiveProblem::wrong_kind;
}

ArchiveProblem archive_open(const char *name, Archive *archive)
{
    *archive = Archive{};
    StreamPtr stream(std::fopen(name, "rb"));
    if (!stream)
        return ArchiveProblem::cannot_open;
    // Entries are read in whole pieces from wherever they start; a stream
    // buffer would split each into a direct read and a refill. Buffering can
    // only be chosen before the first read.
    std::setvbuf(stream.get(), nullptr, _IONBF, 0);
    // The first bytes are read before anything is sought, so that a stream
    // that cannot seek (a pipe) is still told by its kind, and then fails as
    // a directory that cannot be read.
    uint8_t head[ARCHIVE_BID_BYTES];
    size_t  size = 0;
    if (!read_head(stream.get(), ARCHIVE_BID_BYTES, head, &size) || size < 4)
        return ArchiveProblem::cannot_open;
    const int64_t length = platform_length(stream.get());
    if (length < 0) {
        if (!archive_bid(head, size, size))
            return ArchiveProblem::wrong_kind;
        return ArchiveProblem::bad_directory;
    }
    archive->stream = stream.get();
    archive->length = static_cast<uint64_t>(length);
    archive->owned = std::move(stream);
    return settle(read_archive(head, size, archive), archive);
}

ArchiveProblem archive_open_stream(std::FILE *stream, uint64_t base, uint64_t length,
                                   Archive *archive)
{
    *archive = Archive{};
    const int64_t stream_length = stream ? platform_length(stream) : -1;
    if (stream_length < 0 || !inside(base, length, static_cast<uint64_t>(stream_length)))
        return ArchiveProblem::cannot_open;
    uint8_t head[ARCHIVE_BID_BYTES];
    size_t  size = 0;
    if (!archive_internal::seek(stream, base, 0) || !read_head(stream, length, head, &size))
        return ArchiveProblem::cannot_open;
    archive->stream = stream;
    archive->base = base;
    archive->length = length;
    return settle(read_archive(head, size, archive), archive);
}

ArchiveProblem archive_open_entry(const Archive &outer, uint32_t index, Archive *inner)
{
    *inner = Archive{};
    if (index >= outer.count)
        return ArchiveProblem::cannot_open;
    const ArchiveEntry entry = archive_entry(outer, index);
    if (!archive_entry_inside(outer, entry))
        return ArchiveProblem::cannot_open;
    return archive_open_stream(outer.stream, archive_entry_position(outer, entry), entry.size,
                               inner);
}

ArchiveEntry archive_entry(const Archive &archive, uint32_t index)
{
    return archive.reader->entry(archive, index);
}

uint32_t archive_find_entry(const Archive &archive, const std::string &name)
{
    for (uint32_t i = 0; i < archive.count; ++i) {
        if (name_matches(archive_entry(archive, i).name, name))
            return i;
    }
    return archive.count;
}

std::vector<uint32_t> archive_select_entries(const Archive                  &archive,
                                             const std::vector<std::string> &names,
                                             std::vector<std::string>       *unmatched)
{
    std::vector<bool> chosen(archive.count, false);
    std::vector<bool> found(names.size(), false);
    // One pass over the entries, each decoded once.
    for (uint32_t i = 0; i < archive.count; ++i) {
        const std::string name = archive_entry(archive, i).name;
        for (size_t k = 0; k < names.size(); ++k) {
            if (name_matches(name, names[k])) {
                chosen[i] = true;
                found[k] = true;
            }
        }
    }
    if (unmatched) {
        for (size_t k = 0; k < names.size(); ++k) {
            if (!found[k])
                unmatched->push_back(names[k]);
        }
    }
    std::vector<uint32_t> selected;
    for (uint32_t i = 0; i < archive.count; ++i) {
        if (chosen[i])
            selected.push_back(i);
    }
    return selected;
}

bool archive_entry_inside(const Archive &archive, const ArchiveEntry &entry)
{
    return !entry.external && inside(entry.offset, entry.size, archive.length);
}

int archive_read_entry(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                       const std::function<int(const uint8_t *bytes, size_t size)> &sink)
{
    if (!stream || !archive_entry_inside(archive, entry))
        return 0;
    if (!archive_internal::seek(stream, archive.base, entry.offset))
        return 0;
    if (entry.size == 0)
        return 1;
    // The piece is no larger than the entry, which lies inside the file, and
    // is not filled before it is read into: for many small entries, clearing
    // it would cost as much as the reading.
    const auto piece_size = static_cast<uint32_t>(std::min<uint64_t>(entry.size, ARCHIVE_PIECE));
    MemPtr<uint8_t> piece(static_cast<uint8_t *>(mem_alloc(piece_size)));
    uint64_t        left = entry.size;
    while (left > 0) {
        const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(left, ARCHIVE_PIECE));
        if (!file_read(stream, piece.get(), size) || !sink(piece.get(), size))
            return 0;
        left -= size;
    }
    return 1;
}

int archive_copy_entry(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                       std::FILE *output)
{
    if (!output)
        return 0;
    return archive_read_entry(stream, archive, entry, [output](const uint8_t *bytes, size_t size) {
        return std::fwrite(bytes, 1, size, output) == size ? 1 : 0;
    });
}

bool archive_load_entry(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                        uint64_t limit, std::vector<uint8_t> *bytes)
{
    bytes->clear();
    if (!archive_entry_inside(archive, entry) || entry.size > limit)
        return false;
    bytes->reserve(static_cast<size_t>(entry.size));
    const int read =
        archive_read_entry(stream, archive, entry, [bytes](const uint8_t *piece, size_t size) {
            bytes->insert(bytes->end(), piece, piece + size);
            return 1;
        });
    if (!read) {
        bytes->clear();
        return false;
    }
    return true;
}

ArchiveTypedProblem archive_typed_problem(const Archive &archive)
{
    if (!archive.reader->has_types)
        return ArchiveTypedProblem::untyped;
    if (archive.count > UINT16_MAX)
        return ArchiveTypedProblem::too_many;
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        if (!entry.external && archive_entry_position(archive, entry) > UINT32_MAX)
            return ArchiveTypedProblem::past_4gib;
    }
    return ArchiveTypedProblem::none;
}
