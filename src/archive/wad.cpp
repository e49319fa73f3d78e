// WAD2 and WAD3 through the archive interface: the wad2 module's own header
// and directory readers, so that every program reads the same entries from
// the same bytes, with the directory checked against the part of the stream
// the archive was opened over.
#include "archive/wad.h"

#include "archive/archive_internal.h"

#include "support/mem.h"
#include "wad2/check.h"
#include "wad2/wad2.h"

#include <cstring>

namespace {

int bid_magic(const uint8_t *head, size_t size, const char *magic)
{
    return size >= 4 && std::memcmp(head, magic, 4) == 0 ? 32 : 0;
}

int bid_wad2(const uint8_t *head, size_t size, uint64_t /*length*/)
{
    return bid_magic(head, size, "WAD2");
}

int bid_wad3(const uint8_t *head, size_t size, uint64_t /*length*/)
{
    return bid_magic(head, size, "WAD3");
}

ArchiveProblem read_wad(Archive *archive, unsigned accepted)
{
    // The directory reader counts positions from a 32-bit base; an archive
    // further into its stream holds none that reader can reach.
    if (archive->base > UINT32_MAX)
        return ArchiveProblem::bad_directory;
    const auto base = static_cast<uint32_t>(archive->base);
    // Inside a larger stream the bytes after the archive belong to others:
    // the header and the directory must lie within its own length. For a whole
    // file this refuses exactly what a short read would.
    WadHeader header{};
    if (archive->length < WAD2_HEADER_SIZE ||
        !wad_read_header(archive->stream, base, accepted, &header) ||
        !archive_internal::inside(header.directory_offset, uint64_t{header.count} * WAD2_ENTRY_SIZE,
                                  archive->length))
        return ArchiveProblem::bad_directory;
    uint16_t   count = 0;
    unsigned   magic = 0;
    Wad2Entry *directory = wad_read_directory(archive->stream, base, accepted, &count, &magic);
    if (!directory)
        return ArchiveProblem::bad_directory;
    archive->directory.reset(directory);
    archive->count = count;
    archive->magic = magic;
    return ArchiveProblem::none;
}

ArchiveProblem read_wad2(Archive *archive)
{
    return read_wad(archive, WAD_MAGIC_WAD2);
}

ArchiveProblem read_wad3(Archive *archive)
{
    return read_wad(archive, WAD_MAGIC_WAD3);
}

const Wad2Entry *directory_of(const Archive &archive)
{
    return static_cast<const Wad2Entry *>(archive.directory.get());
}

ArchiveEntry wad_entry(const Archive &archive, uint32_t index)
{
    const Wad2Entry &stored = directory_of(archive)[index];
    ArchiveEntry     entry;
    entry.name = wad2_entry_name(stored);
    entry.unterminated = entry.name.size() == sizeof stored.name;
    entry.type = stored.type;
    entry.compression = stored.compression;
    entry.offset = stored.offset;
    entry.size = stored.disk_size;
    entry.unpacked_size = stored.size;
    return entry;
}

uint32_t wad_palette(const Archive &archive)
{
    const Wad2Entry *directory = directory_of(archive);
    const Wad2Entry *palette = wad2_find_palette(directory, static_cast<uint16_t>(archive.count));
    return palette ? static_cast<uint32_t>(palette - directory) : archive.count;
}

int check_wad(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings)
{
    // The WAD check reads at 32-bit positions in the stream.
    if (base + length > UINT32_MAX + uint64_t{1})
        return -1;
    std::vector<CheckFinding> found;
    const int ran = wad_check_at(stream, static_cast<uint32_t>(base), length, &found);
    for (CheckFinding &finding : found)
        findings->push_back(
            {finding.severity, finding.about_entry, finding.index, std::move(finding.what)});
    return ran;
}

} // namespace

namespace archive_internal {

const ArchiveReader WAD2_READER = {
    "WAD2",    16,        true,        false,     bid_wad2,
    read_wad2, wad_entry, wad_palette, check_wad, WAD2_ENTRY_SIZE,
};

const ArchiveReader WAD3_READER = {
    "WAD3",    16,        true,        false,     bid_wad3,
    read_wad3, wad_entry, wad_palette, check_wad, WAD2_ENTRY_SIZE,
};

} // namespace archive_internal

const Wad2Entry *wad_archive_records(const Archive &archive)
{
    if ((archive.reader != &archive_internal::WAD2_READER &&
         archive.reader != &archive_internal::WAD3_READER) ||
        !archive.directory)
        return nullptr;
    return directory_of(archive);
}
