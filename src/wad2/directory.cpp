// Reading an archive's header and directory, and finding entries by name.
#include "wad2/wad2.h"

#include "support/byteorder.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/msg.h"
#include "support/owned.h"
#include "wad2/wad2_internal.h"

#include <cstring>

namespace {

using wad2_internal::MAX_ENTRIES;
using wad2_internal::NAME_FIELD;

int read_le32(std::FILE *stream, uint32_t *value)
{
    uint8_t bytes[4];
    if (!file_read(stream, bytes, sizeof bytes))
        return 0;
    *value = le32_get(bytes);
    return 1;
}

// The magic is matched here rather than through file_detect_type, whose table
// knows WAD2 but not WAD3.
unsigned magic_of(const uint8_t bytes[4])
{
    if (std::memcmp(bytes, "WAD2", 4) == 0)
        return WAD_MAGIC_WAD2;
    if (std::memcmp(bytes, "WAD3", 4) == 0)
        return WAD_MAGIC_WAD3;
    return 0;
}

// The three numbers of each entry turn from file order into host order; the
// type, compression, pad and name bytes already are what the file holds.
void decode_entries(Wad2Entry *directory, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        Wad2Entry     &entry = directory[i];
        const uint8_t *raw = reinterpret_cast<const uint8_t *>(&entry);
        const uint32_t offset = le32_get(raw);
        const uint32_t disk_size = le32_get(raw + 4);
        const uint32_t size = le32_get(raw + 8);
        entry.offset = offset;
        entry.disk_size = disk_size;
        entry.size = size;
    }
}

} // namespace

int wad_read_header(std::FILE *stream, uint32_t base, unsigned accepted, WadHeader *header)
{
    *header = WadHeader{};
    if (!stream || !wad2_internal::seek(stream, base, 0))
        return 0;
    uint8_t magic[4];
    if (!file_read(stream, magic, sizeof magic))
        return 0;
    const unsigned kind = magic_of(magic);
    if ((kind & accepted) == 0)
        return 0;
    uint32_t entries = 0;
    uint32_t directory_offset = 0;
    if (!read_le32(stream, &entries) || !read_le32(stream, &directory_offset))
        return 0;
    header->magic = kind;
    header->count = entries;
    header->directory_offset = directory_offset;
    return 1;
}

Wad2Entry *wad2_read_directory(std::FILE *stream, uint32_t base, uint16_t *count)
{
    return wad_read_directory(stream, base, WAD_MAGIC_WAD2, count, nullptr);
}

Wad2Entry *wad_read_directory(std::FILE *stream, uint32_t base, unsigned accepted, uint16_t *count,
                              unsigned *magic)
{
    *count = 0;
    if (magic)
        *magic = 0;
    WadHeader header;
    if (!wad_read_header(stream, base, accepted, &header))
        return nullptr;
    const uint32_t entries = header.count;
    if (entries == 0 || entries > MAX_ENTRIES)
        return nullptr;
    if (!wad2_internal::seek(stream, base, header.directory_offset))
        return nullptr;

    // At most 65535 x 32 bytes, so a hostile count costs 2 MiB at worst. One
    // read for the whole directory: a count claiming more entries than the
    // file holds fails here, before anything is decoded.
    const uint32_t    bytes = entries * WAD2_ENTRY_SIZE;
    MemPtr<Wad2Entry> directory(static_cast<Wad2Entry *>(mem_alloc(bytes)));
    if (!file_read(stream, directory.get(), bytes))
        return nullptr;
    decode_entries(directory.get(), entries);

    *count = static_cast<uint16_t>(entries);
    if (magic)
        *magic = header.magic;
    return directory.release();
}

uint16_t wad2_find_entry(const Wad2Entry *directory, uint16_t count, const char *name)
{
    if (!directory)
        msg_fatal("BUG: Cannot find entry in NULL directory");
    for (uint16_t i = 0; i < count; ++i) {
        if (wad2_internal::field_equals_nocase(directory[i].name, name))
            return i;
    }
    return count;
}

std::string wad2_entry_name(const Wad2Entry &entry)
{
    const void  *zero = std::memchr(entry.name, '\0', NAME_FIELD);
    const size_t length =
        zero ? static_cast<size_t>(static_cast<const char *>(zero) - entry.name) : NAME_FIELD;
    return std::string(entry.name, length);
}

const Wad2Entry *wad2_find_palette(const Wad2Entry *directory, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i) {
        // The whole name, ASCII letters folded and nothing else: the C
        // locale's idea of case must not decide which entry is the palette.
        if (directory[i].type == '@' &&
            wad2_internal::field_equals_nocase(directory[i].name, "PALETTE"))
            return &directory[i];
    }
    return nullptr;
}

bool wad2_entry_inside(const Wad2Entry &entry, uint64_t archive_length)
{
    return uint64_t{entry.offset} + entry.disk_size <= archive_length;
}
