// Reading an archive's header and directory, and finding entries by name.
#include "wad2/wad2.h"

#include "support/ascii.h"
#include "support/byteorder.h"
#include "support/file.h"
#include "support/filetype.h"
#include "support/mem.h"
#include "support/msg.h"
#include "support/owned.h"
#include "support/platform.h"

namespace {

constexpr uint32_t MAX_ENTRIES = 65535; // the count travels as 16 bits
constexpr size_t   NAME_FIELD = sizeof(Wad2Entry::name);

// The 32-bit archive position seen from the start of the stream. Done in 64
// bits: an archive at a high base may hold positions beyond 4 GiB, which must
// not wrap back onto unrelated bytes near the start.
int seek_archive(std::FILE *stream, uint32_t base, uint32_t offset)
{
    return platform_seek(stream, static_cast<int64_t>(base) + static_cast<int64_t>(offset),
                         SEEK_SET) == 0;
}

int read_le32(std::FILE *stream, uint32_t *value)
{
    uint8_t bytes[4];
    if (!file_read(stream, bytes, sizeof bytes))
        return 0;
    *value = le32_get(bytes);
    return 1;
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

// The field may fill all 16 bytes with no terminator, so the comparison ends
// after 16 bytes or at the first zero, whichever comes first. The sought name
// is never read past its own terminator: a zero there either mismatches or
// ends the comparison.
bool name_matches(const char *field, const char *name)
{
    for (size_t i = 0; i < NAME_FIELD; ++i) {
        if (ascii_upper(field[i]) != ascii_upper(name[i]))
            return false;
        if (field[i] == '\0')
            return true;
    }
    return true;
}

} // namespace

Wad2Entry *wad2_read_directory(std::FILE *stream, uint32_t base, uint16_t *count)
{
    *count = 0;
    if (!stream)
        return nullptr;
    if (!seek_archive(stream, base, 0))
        return nullptr;
    if (file_detect_type(stream) != FTYPE_WAD2)
        return nullptr;
    uint32_t entries = 0;
    uint32_t directory_offset = 0;
    if (!read_le32(stream, &entries) || !read_le32(stream, &directory_offset))
        return nullptr;
    if (entries == 0 || entries > MAX_ENTRIES)
        return nullptr;
    if (!seek_archive(stream, base, directory_offset))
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
    return directory.release();
}

uint16_t wad2_find_entry(const Wad2Entry *directory, uint16_t count, const char *name)
{
    if (!directory)
        msg_fatal("BUG: Cannot find entry in NULL directory");
    for (uint16_t i = 0; i < count; ++i) {
        if (name_matches(directory[i].name, name))
            return i;
    }
    return count;
}
