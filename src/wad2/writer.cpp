// Writing an archive: the header first, the entries' data as the caller writes
// it, then the directory, after which the header is filled in.
#include "wad2/wad2.h"

#include "support/ascii.h"
#include "support/byteorder.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/platform.h"
#include "support/version.h"
#include "wad2/wad2_internal.h"

#include <cstddef>
#include <cstring>

namespace {

// The asterisks hold the places of the entry count and the directory offset
// until the directory is written; an archive left unfinished keeps them and
// no reader takes it for a valid one.
constexpr char CREATOR[] = "WAD2********\r\nHOX " HOX_VERSION "\r\n";
static_assert(sizeof CREATOR <= 100, "the creator text fits in 100 bytes with its zero");
constexpr uint32_t CREATOR_LENGTH = sizeof CREATOR - 1;

using wad2_internal::MAX_ENTRIES;
constexpr uint32_t MAX_LENGTH = UINT32_MAX;
constexpr int      NAME_FIELD = static_cast<int>(wad2_internal::NAME_FIELD);
constexpr size_t   VERBATIM_OFFSET = offsetof(Wad2Entry, type);
constexpr uint32_t VERBATIM_BYTES = WAD2_ENTRY_SIZE - static_cast<uint32_t>(VERBATIM_OFFSET);

int write_le32(std::FILE *stream, uint32_t value)
{
    uint8_t bytes[4];
    le32_put(bytes, value);
    return file_write(stream, bytes, sizeof bytes);
}

int write_entry(std::FILE *stream, const Wad2Entry &entry)
{
    const uint8_t *verbatim = reinterpret_cast<const uint8_t *>(&entry) + VERBATIM_OFFSET;
    return write_le32(stream, entry.offset) && write_le32(stream, entry.disk_size) &&
           write_le32(stream, entry.size) && file_write(stream, verbatim, VERBATIM_BYTES);
}

int add_entry(std::FILE *stream, uint32_t *offset, Wad2Entry **directory, uint16_t *count,
              const char *name, uint32_t size, char type, bool keep_case);

} // namespace

namespace {

// The header with the given four-byte magic in place of the creator text's.
int write_header(std::FILE *stream, const char *magic, uint32_t *offset, Wad2Entry **directory,
                 uint16_t *count)
{
    if (!stream)
        return 0;
    if (!file_write(stream, magic, 4) || !file_write(stream, CREATOR + 4, CREATOR_LENGTH - 4))
        return 0;
    *directory = nullptr;
    *offset = CREATOR_LENGTH;
    *count = 0;
    return 1;
}

} // namespace

int wad2_write_header(std::FILE *stream, uint32_t *offset, Wad2Entry **directory, uint16_t *count)
{
    return write_header(stream, CREATOR, offset, directory, count);
}

int wad2_add_entry(std::FILE *stream, uint32_t *offset, Wad2Entry **directory, uint16_t *count,
                   const char *name, uint32_t size, char type)
{
    return add_entry(stream, offset, directory, count, name, size, type, false);
}

namespace {

int add_entry(std::FILE *stream, uint32_t *offset, Wad2Entry **directory, uint16_t *count,
              const char *name, uint32_t size, char type, bool keep_case)
{
    if (!stream || *offset == 0)
        return 0;
    if (*count >= MAX_ENTRIES)
        return 0;
    // Every position and the archive's length are 32-bit numbers. Past 4 GiB
    // the offsets would wrap and the directory's seeks would land inside data
    // already written, so such an entry is refused like a 65536th one.
    const uint64_t entries = static_cast<uint64_t>(*count) + 1;
    if (static_cast<uint64_t>(*offset) + size + entries * WAD2_ENTRY_SIZE > MAX_LENGTH)
        return 0;

    const uint32_t bytes = static_cast<uint32_t>(entries) * WAD2_ENTRY_SIZE;
    if (*count == 0)
        *directory = static_cast<Wad2Entry *>(mem_alloc(bytes));
    else
        *directory = static_cast<Wad2Entry *>(mem_realloc(*directory, bytes));

    char stored[NAME_FIELD + 1];
    int  length = 0;
    for (; length < NAME_FIELD && name[length] != '\0'; ++length)
        stored[length] = keep_case ? name[length] : ascii_upper(name[length]);
    stored[length] = '\0';

    Wad2Entry &entry = (*directory)[*count];
    std::memset(&entry, 0, sizeof entry);
    name_copy_padded(entry.name, stored, NAME_FIELD);
    entry.offset = *offset;
    entry.disk_size = size;
    entry.size = size;
    entry.type = type;
    entry.compression = 0;

    *offset += size;
    *count = static_cast<uint16_t>(*count + 1);
    return 1;
}

} // namespace

uint32_t wad2_write_directory(std::FILE *stream, uint32_t *offset, const Wad2Entry *directory,
                              uint16_t count)
{
    const uint32_t directory_offset = *offset;
    if (!stream || directory_offset == 0)
        return 0;
    // Finished from here on, whatever follows: a failed archive is not
    // written to again.
    *offset = 0;

    // Relative seeks: the archive need not begin at the start of the stream,
    // and the stream stands at the directory offset when the caller kept to
    // the order of the calls.
    if (platform_seek(stream, 4 - static_cast<int64_t>(directory_offset), SEEK_CUR) != 0)
        return 0;
    if (!write_le32(stream, count) || !write_le32(stream, directory_offset))
        return 0;
    if (platform_seek(stream, static_cast<int64_t>(directory_offset) - WAD2_HEADER_SIZE,
                      SEEK_CUR) != 0)
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!write_entry(stream, directory[i]))
            return 0;
    }
    return directory_offset + static_cast<uint32_t>(count) * WAD2_ENTRY_SIZE;
}

int wad2_writer_begin(std::FILE *stream, Wad2Writer *writer, unsigned magic)
{
    *writer = Wad2Writer{};
    if (magic != WAD_MAGIC_WAD2 && magic != WAD_MAGIC_WAD3)
        return 0;
    return write_header(stream, magic == WAD_MAGIC_WAD3 ? "WAD3" : CREATOR, &writer->offset,
                        &writer->directory, &writer->count);
}

int wad2_writer_add(std::FILE *stream, Wad2Writer *writer, const char *name, uint32_t size,
                    char type, bool keep_case)
{
    return add_entry(stream, &writer->offset, &writer->directory, &writer->count, name, size, type,
                     keep_case);
}

uint32_t wad2_writer_finish(std::FILE *stream, Wad2Writer *writer)
{
    return wad2_write_directory(stream, &writer->offset, writer->directory, writer->count);
}

void wad2_writer_free(Wad2Writer *writer)
{
    mem_free(writer->directory);
    *writer = Wad2Writer{};
}
