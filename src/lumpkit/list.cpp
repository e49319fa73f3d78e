// lumpkit list: the directory as a table for people, or as JSON Lines for
// programs.
#include "lumpkit/lumpkit.h"

#include "wad2/names.h"

#include <cinttypes>
#include <string>

namespace lumpkit {
namespace {

const char *kind_name(unsigned magic)
{
    return magic == WAD_MAGIC_WAD3 ? "WAD3" : "WAD2";
}

void print_table(const std::string &name, const WadArchive &archive)
{
    const char *entries = archive.count == 1 ? "entry" : "entries";
    std::printf("%s: %s, %u %s\n", shown(name).c_str(), kind_name(archive.magic),
                static_cast<unsigned>(archive.count), entries);
    std::printf("%5s %-4s %10s %10s %10s %4s %s\n", "index", "type", "disk_size", "size", "offset",
                "cmpr", "name");
    // 64-bit: the sizes of 65535 entries of up to 4 GiB each add up past 32 bits.
    uint64_t data = 0;
    for (uint16_t i = 0; i < archive.count; ++i) {
        const Wad2Entry &entry = archive.directory.get()[i];
        data += entry.disk_size;
        std::printf(
            "%5u %-4s %10lu %10lu %10lu %4u %s\n", static_cast<unsigned>(i),
            wad_name_printable(std::string(1, entry.type)).c_str(),
            static_cast<unsigned long>(entry.disk_size), static_cast<unsigned long>(entry.size),
            static_cast<unsigned long>(entry.offset), static_cast<unsigned>(entry.compression),
            wad_name_printable(wad2_entry_name(entry)).c_str());
    }
    std::printf("%u %s, %" PRIu64 " bytes of data, %lu bytes of directory, %" PRIu64
                " bytes in the file\n",
                static_cast<unsigned>(archive.count), entries, data,
                static_cast<unsigned long>(archive.count) * WAD2_ENTRY_SIZE, archive.length);
}

void print_json(const std::string &name, const WadArchive &archive)
{
    const std::string quoted = wad_name_json(name);
    for (uint16_t i = 0; i < archive.count; ++i) {
        const Wad2Entry &entry = archive.directory.get()[i];
        std::printf(
            "{\"archive\": %s, \"index\": %u, \"name\": %s, \"type\": %s, \"offset\": %lu, "
            "\"disk_size\": %lu, \"size\": %lu, \"compression\": %u}\n",
            quoted.c_str(), static_cast<unsigned>(i), wad_name_json(wad2_entry_name(entry)).c_str(),
            wad_name_json(std::string(1, entry.type)).c_str(),
            static_cast<unsigned long>(entry.offset), static_cast<unsigned long>(entry.disk_size),
            static_cast<unsigned long>(entry.size), static_cast<unsigned>(entry.compression));
    }
}

} // namespace

int run_list(const ListOptions &options)
{
    int  status = STATUS_OK;
    bool first = true;
    for (const std::string &name : options.archives) {
        WadArchive archive;
        if (!open_archive(name, &archive)) {
            status = STATUS_FAILED;
            continue;
        }
        if (options.json) {
            print_json(name, archive);
        } else {
            if (!first)
                std::printf("\n");
            print_table(name, archive);
        }
        first = false;
    }
    return finish_output(status);
}

} // namespace lumpkit
