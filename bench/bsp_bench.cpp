// Times a map's textures through the archive interface and the .map scanner.
//
// A map of 100 MiB with 2,000 textures of 64 x 64: opening it and decoding
// every entry (what a listing needs) and reading every texture's bytes in
// pieces (what an extraction reads), against the floor of reading the
// texture lump's bytes once. A .map of 1,000,000 faces in the Valve 220 form:
// scanned for its texture names and WADs on one core. Reports medians and the
// peak resident memory, which should stay near the directory and one piece,
// whatever the other lumps' or the .map's size.
//
//   bsp_bench [folder] [runs]     (folder defaults to /tmp, runs to 5)
//
// The map and the .map are written once into the folder and kept, with a
// WAD of 1,000 textures that holds the .map's 300 (bench-1000.wad), which
// bench/maps.sh times `lumpkit collect` on.
#include "peak_memory.h"
#include "steps.h"

#include "archive/archive.h"
#include "archive/bsp.h"
#include "archive/map_scan.h"
#include "support/byteorder.h"
#include "support/owned.h"
#include "support/platform.h"
#include "wad2/wad2.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t TEXTURES = 2000;
constexpr uint32_t SIDE = 64;
constexpr uint32_t TEXTURE_SIZE = 40 + SIDE * SIDE * 85 / 64;
constexpr uint32_t MAP_SIZE = 100u << 20;
constexpr uint32_t FACES = 1000000;

uint32_t lump_size()
{
    return 4 + 4 * TEXTURES + TEXTURES * TEXTURE_SIZE;
}

bool write_filler(std::FILE *out, uint32_t size, uint8_t seed)
{
    std::vector<uint8_t> piece(ARCHIVE_PIECE, seed);
    while (size > 0) {
        const uint32_t n = std::min(size, ARCHIVE_PIECE);
        if (std::fwrite(piece.data(), 1, n, out) != n)
            return false;
        size -= n;
    }
    return true;
}

// A SIDE x SIDE texture of the name, its pixels all of one value.
void fill_texture(std::vector<uint8_t> *texture, const char (&name)[16], uint8_t value)
{
    std::fill(texture->begin(), texture->end(), value);
    std::copy(name, name + 16, texture->begin());
    le32_put(texture->data() + 16, SIDE);
    le32_put(texture->data() + 20, SIDE);
    uint32_t level_offset = 40;
    for (int level = 0; level < 4; ++level) {
        le32_put(texture->data() + 24 + 4 * level, level_offset);
        level_offset += (SIDE >> level) * (SIDE >> level);
    }
}

// The 14 other lumps share what the textures leave of 100 MiB, seven before
// the texture lump and seven after it, as compilers place them.
bool make_map(const std::string &path)
{
    StreamPtr out(std::fopen(path.c_str(), "wb"));
    if (!out)
        return false;
    const uint32_t other = (MAP_SIZE - BSP_HEADER_SIZE - lump_size()) / 14 / 4 * 4;
    uint8_t        header[BSP_HEADER_SIZE] = {};
    le32_put(header, 29);
    uint32_t       offset = BSP_HEADER_SIZE;
    const uint32_t order[BSP_LUMPS] = {0, 1, 3, 4, 5, 6, 7, 2, 8, 9, 10, 11, 12, 13, 14};
    for (const uint32_t lump : order) {
        const uint32_t size = lump == BSP_TEXTURE_LUMP ? lump_size() : other;
        le32_put(header + 4 + 8 * lump, offset);
        le32_put(header + 8 + 8 * lump, size);
        offset += (size + 3) / 4 * 4;
    }
    bool ok = std::fwrite(header, 1, sizeof header, out.get()) == sizeof header;
    for (const uint32_t lump : order) {
        if (!ok)
            break;
        if (lump != BSP_TEXTURE_LUMP) {
            ok = write_filler(out.get(), other, static_cast<uint8_t>(lump));
            continue;
        }
        std::vector<uint8_t> bytes(4 + 4 * TEXTURES);
        le32_put(bytes.data(), TEXTURES);
        for (uint32_t i = 0; i < TEXTURES; ++i)
            le32_put(bytes.data() + 4 + 4 * i, 4 + 4 * TEXTURES + i * TEXTURE_SIZE);
        ok = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
        std::vector<uint8_t> texture(TEXTURE_SIZE, 0);
        for (uint32_t i = 0; i < TEXTURES && ok; ++i) {
            char name[16] = {};
            std::snprintf(name, sizeof name, "tex%05u", static_cast<unsigned>(i));
            fill_texture(&texture, name, static_cast<uint8_t>(i));
            ok = std::fwrite(texture.data(), 1, texture.size(), out.get()) == texture.size();
        }
    }
    return std::fclose(out.release()) == 0 && ok;
}

bool make_source(const std::string &path)
{
    StreamPtr out(std::fopen(path.c_str(), "wb"));
    if (!out)
        return false;
    bool ok = std::fputs("// generated\n{\n\"classname\" \"worldspawn\"\n\"mapversion\" \"220\"\n"
                         "\"wad\" \"\\\\half-life\\\\valve\\\\halflife.wad;decals.wad\"\n",
                         out.get()) >= 0;
    for (uint32_t face = 0; face < FACES && ok; ++face) {
        if (face % 6 == 0)
            ok = std::fputs("{\n", out.get()) >= 0;
        const unsigned x = face % 4096, texture = (face / 6) % 300;
        ok = ok && std::fprintf(out.get(),
                                "( %u 0 0 ) ( %u 64 0 ) ( %u 0 64 ) WALL%03u [ 1 0 0 %u ] "
                                "[ 0 -1 0 0 ] 0 1 1\n",
                                x, x, x, texture, x % 64) > 0;
        if (face % 6 == 5)
            ok = ok && std::fputs("}\n", out.get()) >= 0;
    }
    if (FACES % 6 != 0)
        ok = ok && std::fputs("}\n", out.get()) >= 0;
    ok = ok && std::fputs("}\n", out.get()) >= 0;
    return std::fclose(out.release()) == 0 && ok;
}

// The textures WALL000 to WALL999, of which the .map uses the first 300.
bool make_wad(const std::string &path)
{
    StreamPtr out(std::fopen(path.c_str(), "wb"));
    if (!out)
        return false;
    Wad2Writer           writer;
    std::vector<uint8_t> texture(TEXTURE_SIZE, 0);
    bool                 ok = wad2_writer_begin(out.get(), &writer) == 1;
    for (unsigned i = 0; i < 1000 && ok; ++i) {
        char name[16] = {};
        std::snprintf(name, sizeof name, "WALL%03u", i);
        fill_texture(&texture, name, static_cast<uint8_t>(i));
        ok = wad2_writer_add(out.get(), &writer, name, TEXTURE_SIZE, 'D') == 1 &&
             std::fwrite(texture.data(), 1, texture.size(), out.get()) == texture.size();
    }
    ok = ok && wad2_writer_finish(out.get(), &writer) != 0;
    wad2_writer_free(&writer);
    return std::fclose(out.release()) == 0 && ok;
}

bool ensure(const std::string &path, bool (*make)(const std::string &))
{
    const std::string temporary = path + ".tmp";
    if (platform_path_exists(path.c_str()))
        return true;
    if (make(temporary) && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::fprintf(stderr, "bsp_bench: cannot write %s\n", path.c_str());
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string folder = argc > 1 ? argv[1] : "/tmp";
    const int         runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string map = folder + "/bench-2000.bsp";
    const std::string source = folder + "/bench-1m-faces.map";
    if (!ensure(map, make_map) || !ensure(source, make_source) ||
        !ensure(folder + "/bench-1000.wad", make_wad))
        return 1;

    std::vector<double> floor, listing, reading, scanning;
    uint64_t            checksum = 0;
    MapNames            names;
    for (int run = 0; run < runs; ++run) {
        auto      start = std::chrono::steady_clock::now();
        StreamPtr plain(std::fopen(map.c_str(), "rb"));
        if (!plain)
            return 1;
        std::setvbuf(plain.get(), nullptr, _IONBF, 0);
        uint8_t head[BSP_HEADER_SIZE];
        if (std::fread(head, 1, sizeof head, plain.get()) != sizeof head)
            return 1;
        const uint32_t       lump_offset = le32_get(head + 4 + 8 * BSP_TEXTURE_LUMP);
        std::vector<uint8_t> piece(ARCHIVE_PIECE);
        if (!read_range(plain.get(), lump_offset, lump_size(), &piece, &checksum))
            return 1;
        floor.push_back(seconds_since(start));

        start = std::chrono::steady_clock::now();
        Archive archive;
        if (!open_and_decode(map.c_str(), &archive, &checksum))
            return 1;
        listing.push_back(seconds_since(start));

        start = std::chrono::steady_clock::now();
        if (!read_every_entry(archive, &checksum))
            return 1;
        reading.push_back(seconds_since(start));

        start = std::chrono::steady_clock::now();
        StreamPtr        text(std::fopen(source.c_str(), "rb"));
        uint64_t         line = 0;
        const MapProblem problem =
            text ? map_scan_stream(text.get(), &names, &line) : MapProblem::cannot_read;
        if (problem != MapProblem::none) {
            std::fprintf(stderr, "bsp_bench: %s: %s (line %llu)\n", source.c_str(),
                         map_problem_text(problem), static_cast<unsigned long long>(line));
            return 1;
        }
        scanning.push_back(seconds_since(start));
    }
    std::printf("bsp_bench: a map of %u MiB with %u textures of %u x %u, %d runs (checksum %llu)\n",
                static_cast<unsigned>(MAP_SIZE >> 20), static_cast<unsigned>(TEXTURES),
                static_cast<unsigned>(SIDE), static_cast<unsigned>(SIDE), runs,
                static_cast<unsigned long long>(checksum));
    std::printf("  read the texture lump once:        %8.4f s\n", median(floor));
    std::printf("  open and decode every entry:       %8.4f s\n", median(listing));
    std::printf("  read every texture in pieces:      %8.4f s  (%.3f times the lump read, with "
                "the opening %.3f)\n",
                median(reading), median(reading) / median(floor),
                (median(reading) + median(listing)) / median(floor));
    std::printf("  scan a .map of %llu faces:       %8.4f s  (%zu textures, %zu WADs)\n",
                static_cast<unsigned long long>(names.faces), median(scanning),
                names.textures.size(), names.wads.size());
    std::printf("  peak resident memory:              %8ld KiB\n", peak_rss_kib());
    return 0;
}
