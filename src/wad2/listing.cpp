// The directory as a table, with the totals of the data and the directory.
#include "wad2/wad2.h"

#include "wad2/wad2_internal.h"

#include <cstring>

namespace {

using wad2_internal::NAME_FIELD;

void print_row(std::FILE *stream, uint32_t index, const Wad2Entry &entry)
{
    // The field is not a string: a name of 16 bytes has no terminator.
    char name[NAME_FIELD + 1];
    std::memcpy(name, entry.name, NAME_FIELD);
    name[NAME_FIELD] = '\0';
    // Sizes go through int32_t so that 2^31 and more print negative the same
    // way wherever long is 64 bits wide.
    std::fprintf(stream, "%3u  0x%08lx  %6ld  %6ld   %c    %d    %s\n",
                 static_cast<unsigned>(index), static_cast<unsigned long>(entry.offset),
                 static_cast<long>(static_cast<int32_t>(entry.disk_size)),
                 static_cast<long>(static_cast<int32_t>(entry.size)), entry.type,
                 static_cast<int>(entry.compression), name);
}

} // namespace

void wad2_list_directory(std::FILE *stream, const Wad2Entry *directory, uint16_t count)
{
    if (!stream || !directory || count == 0)
        return;
    std::fputs("num    offset     size    size   type cmpr  entry name\n", stream);
    std::fputs("       (hex)      (dec)   (dec)\n", stream);

    // The totals are 32-bit and wrap, as the archive's own numbers would.
    uint32_t data_total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        print_row(stream, i, directory[i]);
        data_total += directory[i].disk_size;
    }
    const uint32_t directory_total = static_cast<uint32_t>(count) * WAD2_ENTRY_SIZE;
    const uint32_t archive_total = WAD2_HEADER_SIZE + directory_total + data_total;
    std::fprintf(stream, "\nTotal size for %3u entries:  %7lu bytes.\n",
                 static_cast<unsigned>(count), static_cast<unsigned long>(data_total));
    std::fprintf(stream, "Size of the WAD2 directory:  %7lu bytes.\n",
                 static_cast<unsigned long>(directory_total));
    std::fprintf(stream, "Total (header + data + dir): %7lu bytes.\n",
                 static_cast<unsigned long>(archive_total));
}
