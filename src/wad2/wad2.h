// WAD2 archives: the directory, the listing, extraction and writing.
//
// Layout: a 12-byte header ("WAD2", entry count, directory offset, each number
// 32-bit little-endian), the entries' data, and the directory of 32-byte
// entries wherever the header points. Positions count from the archive's first
// byte, which may lie at a base position inside a larger stream.
#pragma once

#include <cstdint>
#include <cstdio>

// One directory entry, with the fields in file order. The name is zero-padded
// and may fill all 16 bytes with no terminator: every user bounds it to 16.
struct Wad2Entry {
    uint32_t offset, disk_size, size;
    char     type;
    uint8_t  compression;
    uint8_t  pad[2];
    char     name[16];
};
static_assert(sizeof(Wad2Entry) == 32, "a directory entry is 32 bytes on disk");

constexpr uint32_t WAD2_HEADER_SIZE = 12;
constexpr uint32_t WAD2_ENTRY_SIZE  = 32;

// Reads the header at base and the whole directory. Returns a block of *count
// entries (the caller frees it with mem_free), or null with *count 0 on any
// failure: no stream, another magic, a short read, a count of 0 or above
// 65535, a failed seek. Prints nothing.
Wad2Entry *wad2_read_directory(std::FILE *stream, uint32_t base, uint16_t *count);

// The index of the first entry whose name matches (ASCII letters folded, at
// most 16 bytes compared), or count when none does. A null directory is fatal.
uint16_t wad2_find_entry(const Wad2Entry *directory, uint16_t count, const char *name);

// Prints the directory as a table with its totals. Nothing for a null stream
// or directory or a count of 0.
void wad2_list_directory(std::FILE *stream, const Wad2Entry *directory, uint16_t count);

// Writes the selected entry, or all entries when selected >= count, as files
// under output_directory (null means "."), raw or converted to BMP when
// convert is 1, and appends a block to Index.txt there. Progress lines go to
// messages unless it is null. 1 on success, 0 on failure; the caller reports.
int wad2_unpack(std::FILE *messages, std::FILE *archive, uint32_t base,
                const Wad2Entry *directory, uint16_t count, uint16_t selected,
                const char *output_directory, int convert);

// Writing an archive: wad2_write_header once, then wad2_add_entry for each
// entry while the caller writes exactly its data, then wad2_write_directory.
// The three share the running offset (0 while no archive is open), the
// directory block (the caller frees it with mem_free) and the entry count.
int      wad2_write_header(std::FILE *stream, uint32_t *offset, Wad2Entry **directory, uint16_t *count);
// Records an entry of size bytes at the running offset; the name is cut to 16
// bytes and a to z upper-cased. Refuses with 0, changing nothing, when no
// archive is open, for a 65536th entry, and for an entry that would make the
// archive 4 GiB or longer (its positions and length are 32-bit).
int      wad2_add_entry(std::FILE *stream, uint32_t *offset, Wad2Entry **directory, uint16_t *count,
                        const char *name, uint32_t size, char type);
// Fills in the header, writes the directory and returns the archive's length,
// or 0 on failure (nothing undone). The stream must stand right after the last
// entry's data. The running offset is 0 afterwards in either case.
uint32_t wad2_write_directory(std::FILE *stream, uint32_t *offset, const Wad2Entry *directory, uint16_t count);
