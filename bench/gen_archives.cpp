// Writes the benchmark archives into a folder, through the library's own
// writer, so that every run of the benchmark measures the same bytes:
//
//   big.wad        16 entries of 64 MiB (1 GiB): raw throughput
//   big256.wad      4 entries of 64 MiB: the same at a quarter of the size
//   many.wad       65535 entries of 64 to 4096 bytes: per-file cost
//   many4096.wad   4096 such entries: the same at a sixteenth of the count
//   pics.wad       a palette, 200 sized 320x200 pictures, CONCHARS, CONBACK
//                  and one 4096x4096 sized picture: conversion to BMP
//   textures.wad   400 entries of 1 to 20 KB named like the animated and
//                  liquid textures of real archives ('*' and '+' first)
//   miptex.wad     400 textures of 64x64 to 256x256 with their four levels,
//                  and miptex.lmp beside it, a palette for their conversion
//   miptex2232.wad 2232 such textures: lumpkit's extraction, conversion and
//                  pack of a large texture archive
//   edit2232.wad   2232 textures of 64 and 128 texels a side, about 20 MB:
//                  the edit commands on a texture archive of a real size
//   hostile.wad    eight sized 16384x16384 pictures whose pixels are the
//                  holes of a sparse file (2 GiB in a few KiB of disk)
//   huge.wad       one sized 65535x65535 picture, sparse (4 GiB)
//   huge.pak       a PAK whose directory is 4 GiB of holes, the palette's
//                  entry last: a palette source read only as far as its palette
//   tiny.wad       65535 sized 8x8 pictures: a sheet of many small pictures
//   shared.wad     2048 entries sharing one 4096x4096 picture
//
//   gen_archives <folder> [name...]     (no names: all of them)
//
// The contents come from a fixed pseudo-random sequence: two runs write
// byte-identical archives. Each archive is written under a temporary name and
// renamed when complete, so an interrupted run leaves no half archive behind.
#include "support/byteorder.h"
#include "support/file.h"
#include "support/owned.h"
#include "support/platform.h"
#include "wad2/wad2.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t MIB = 1024 * 1024;

// xorshift64*: fast, and the same sequence on every platform.
class Sequence {
  public:
    explicit Sequence(uint64_t seed) : state_(seed ? seed : 1) {}
    uint64_t next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    uint32_t below(uint32_t limit) { return static_cast<uint32_t>(next() % limit); }
    void     fill(uint8_t *bytes, size_t count)
    {
        size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const uint64_t value = next();
            for (int b = 0; b < 8; ++b)
                bytes[i + b] = static_cast<uint8_t>(value >> (8 * b));
        }
        if (i < count) {
            const uint64_t value = next();
            for (int b = 0; i < count && b < 8; ++i, ++b)
                bytes[i] = static_cast<uint8_t>(value >> (8 * b));
        }
    }

  private:
    uint64_t state_;
};

// One entry to write: its name, type, size, and a producer of its bytes.
struct Entry {
    std::string                                 name;
    char                                        type;
    uint32_t                                    size;
    std::function<void(std::vector<uint8_t> &)> fill; // sets the entry's bytes, size of them
};

// Large entries are produced and written a slice at a time, so the generator
// itself never holds more than this.
constexpr uint32_t SLICE = 4 * MIB;

bool write_archive(const std::string &path, const std::vector<Entry> &entries,
                   const std::function<bool(std::FILE *, const Entry &)> &write_data)
{
    const std::string partial = path + ".partial";
    StreamPtr         stream(std::fopen(partial.c_str(), "wb"));
    if (!stream) {
        std::fprintf(stderr, "gen_archives: cannot create %s\n", partial.c_str());
        return false;
    }
    Wad2Writer writer;
    bool       ok = wad2_writer_begin(stream.get(), &writer) == 1;
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        const Entry &entry = entries[i];
        ok = wad2_writer_add(stream.get(), &writer, entry.name.c_str(), entry.size, entry.type) &&
             write_data(stream.get(), entry);
    }
    ok = ok && wad2_writer_finish(stream.get(), &writer) != 0;
    wad2_writer_free(&writer);
    const bool closed = std::fclose(stream.release()) == 0;
    if (!ok || !closed || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "gen_archives: writing %s failed\n", path.c_str());
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

// Entry data produced whole in memory: fine for entries of a few MiB.
bool write_small(std::FILE *stream, const Entry &entry)
{
    std::vector<uint8_t> bytes;
    entry.fill(bytes);
    return bytes.size() == entry.size &&
           file_write(stream, bytes.data(), static_cast<uint32_t>(bytes.size())) == 1;
}

bool make_big(const std::string &folder, const char *file, unsigned entry_count)
{
    std::vector<Entry> entries;
    for (unsigned i = 0; i < entry_count; ++i) {
        // Room for any unsigned, so the name is never cut; the callers ask
        // for 16 entries at most, and so for names of 9 characters.
        char name[32];
        std::snprintf(name, sizeof name, "MAPDATA%02u", i);
        entries.push_back({name, i % 2 ? 'D' : '@', 64 * MIB, nullptr});
    }
    Sequence             sequence(0xB16B16);
    std::vector<uint8_t> slice(SLICE);
    return write_archive(folder + "/" + file, entries, [&](std::FILE *stream, const Entry &entry) {
        for (uint32_t done = 0; done < entry.size; done += SLICE) {
            sequence.fill(slice.data(), slice.size());
            if (file_write(stream, slice.data(), SLICE) != 1)
                return false;
        }
        return true;
    });
}

bool make_many(const std::string &folder, const char *file, unsigned entry_count)
{
    // Every name distinct, so each entry is one file of its own.
    static const char  types[] = {'@', 'B', 'E', 'D', 'C'};
    Sequence           sizes(0x3A4F + entry_count);
    std::vector<Entry> entries;
    for (unsigned i = 0; i < entry_count; ++i) {
        char name[17];
        std::snprintf(name, sizeof name, "LUMP%05u", i);
        const uint32_t size = 64 + sizes.below(4096 - 64 + 1);
        const uint64_t seed = 0x11 + i;
        entries.push_back({name, types[i % 5], size, [size, seed](std::vector<uint8_t> &bytes) {
                               bytes.resize(size);
                               Sequence(seed).fill(bytes.data(), size);
                           }});
    }
    return write_archive(folder + "/" + file, entries, write_small);
}

bool make_textures(const std::string &folder)
{
    // Liquids begin with '*', animated and switchable textures with '+' and a
    // frame character; the rest are plain names.
    static const char *const stems[] = {"*WATER",   "*SLIME",  "*LAVA",   "*TELE",  "+0BUTTON",
                                        "+1BUTTON", "+AFLOOR", "+0LIGHT", "WBRICK", "METAL"};
    Sequence                 sizes(0x7E47);
    std::vector<Entry>       entries;
    for (unsigned i = 0; i < 400; ++i) {
        char name[17];
        std::snprintf(name, sizeof name, "%s%u", stems[i % 10], i / 10);
        const uint32_t size = 1000 + sizes.below(20000 - 1000 + 1);
        const uint64_t seed = 0x7E0000 + i;
        entries.push_back({name, 'D', size, [size, seed](std::vector<uint8_t> &bytes) {
                               bytes.resize(size);
                               Sequence(seed).fill(bytes.data(), size);
                           }});
    }
    return write_archive(folder + "/textures.wad", entries, write_small);
}

// Textures as the engines store them: a 40-byte header (the name, width,
// height and the offsets of the four levels), then the levels, each half the
// size of the one before. The art is smooth bands with some noise, as real
// textures have, so that compressing it costs what it costs on real ones.
bool make_miptex(const std::string &folder, const char *file, unsigned count,
                 const std::vector<uint16_t> &sides = {64, 128, 256})
{
    static const char *const stems[] = {"*water", "*lava", "+0button", "{grate",  "wbrick",
                                        "metal",  "floor", "sky",      "+afloor", "tech"};
    const uint32_t           kinds = static_cast<uint32_t>(sides.size());
    Sequence                 shapes(0x3170);
    std::vector<Entry>       entries;
    for (unsigned i = 0; i < count; ++i) {
        char name[17];
        std::snprintf(name, sizeof name, "%s%u", stems[i % 10], i / 10);
        const uint32_t width = sides[shapes.below(kinds)];
        const uint32_t height = sides[shapes.below(kinds)];
        uint32_t       size = 40;
        for (int level = 0; level < 4; ++level)
            size += (width >> level) * (height >> level);
        const uint64_t    seed = 0x3170000 + i;
        const std::string field(name);
        entries.push_back({name, 'D', size, [=](std::vector<uint8_t> &bytes) {
                               bytes.assign(size, 0);
                               std::memcpy(bytes.data(), field.data(), field.size());
                               le32_put(bytes.data() + 16, width);
                               le32_put(bytes.data() + 20, height);
                               uint32_t offset = 40;
                               Sequence noise(seed);
                               for (int level = 0; level < 4; ++level) {
                                   le32_put(bytes.data() + 24 + 4 * level, offset);
                                   const uint32_t w = width >> level, h = height >> level;
                                   for (uint32_t y = 0; y < h; ++y)
                                       for (uint32_t x = 0; x < w; ++x)
                                           bytes[offset + y * w + x] = static_cast<uint8_t>(
                                               (x / 4 + y / 8 + seed + (noise.next() & 3)) & 0xFF);
                                   offset += w * h;
                               }
                           }});
    }
    uint8_t palette[768];
    for (uint32_t i = 0; i < 768; ++i)
        palette[i] = static_cast<uint8_t>(i * 5 + i / 7);
    StreamPtr stream(std::fopen((folder + "/miptex.lmp").c_str(), "wb"));
    if (!stream || !file_write(stream.get(), palette, sizeof palette) ||
        std::fclose(stream.release()) != 0)
        return false;
    return write_archive(folder + "/" + file, entries, write_small);
}

// A sized picture lump: width and height as 32-bit numbers, then the pixels.
Entry sized_picture(const std::string &name, uint16_t width, uint16_t height, uint64_t seed)
{
    const uint32_t pixels = uint32_t{width} * height;
    return {name, 'B', 8 + pixels, [=](std::vector<uint8_t> &bytes) {
                bytes.resize(8 + pixels);
                le32_put(bytes.data(), width);
                le32_put(bytes.data() + 4, height);
                // Smooth bands with some noise, as real art has.
                Sequence noise(seed);
                uint8_t *p = bytes.data() + 8;
                for (uint32_t y = 0; y < height; ++y)
                    for (uint32_t x = 0; x < width; ++x)
                        *p++ = static_cast<uint8_t>((x / 8 + y / 4 + (noise.next() & 3)) & 0xFF);
            }};
}

Entry raw_picture(const std::string &name, uint16_t width, uint16_t height, uint64_t seed)
{
    const uint32_t pixels = uint32_t{width} * height;
    return {name, 'E', pixels, [=](std::vector<uint8_t> &bytes) {
                bytes.resize(pixels);
                Sequence(seed).fill(bytes.data(), pixels);
            }};
}

bool make_pics(const std::string &folder)
{
    std::vector<Entry> entries;
    entries.push_back({"PALETTE", '@', 768, [](std::vector<uint8_t> &bytes) {
                           bytes.resize(768);
                           for (uint32_t i = 0; i < 768; ++i)
                               bytes[i] = static_cast<uint8_t>(i * 3 + i / 3);
                       }});
    for (unsigned i = 0; i < 200; ++i) {
        char name[17];
        std::snprintf(name, sizeof name, "SCREEN%03u", i);
        entries.push_back(sized_picture(name, 320, 200, 0x9000 + i));
    }
    entries.push_back(raw_picture("CONCHARS", 128, 128, 0xC0C));
    entries.push_back(raw_picture("CONBACK", 320, 200, 0xC0B));
    entries.push_back(sized_picture("SKYPANORAMA", 4096, 4096, 0x5C7));
    return write_archive(folder + "/pics.wad", entries, write_small);
}

// A file laid out by hand, for what the writer does not make: entries that
// share one piece of data, and pictures whose pixels are the holes of a
// sparse file. Each piece is its bytes followed by a hole of its own length;
// a WAD2 directory, when listed, comes last and names pieces by index.
struct Piece {
    std::vector<uint8_t> bytes;
    uint64_t             hole;
};
struct Listed {
    std::string name;
    char        type;
    size_t      piece;
};

bool write_layout(const std::string &path, std::vector<Piece> pieces,
                  const std::vector<Listed> &listed)
{
    std::vector<uint64_t> offsets;
    uint64_t              at = listed.empty() ? 0 : 12;
    for (const Piece &piece : pieces) {
        offsets.push_back(at);
        at += piece.bytes.size() + piece.hole;
    }
    if (!listed.empty()) {
        std::vector<uint8_t> header(12);
        std::memcpy(header.data(), "WAD2", 4);
        le32_put(header.data() + 4, static_cast<uint32_t>(listed.size()));
        le32_put(header.data() + 8, static_cast<uint32_t>(at));
        std::vector<uint8_t> directory(32 * listed.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            uint8_t       *entry = directory.data() + 32 * i;
            const uint64_t size =
                pieces[listed[i].piece].bytes.size() + pieces[listed[i].piece].hole;
            le32_put(entry, static_cast<uint32_t>(offsets[listed[i].piece]));
            le32_put(entry + 4, static_cast<uint32_t>(size));
            le32_put(entry + 8, static_cast<uint32_t>(size));
            entry[12] = static_cast<uint8_t>(listed[i].type);
            std::memcpy(entry + 16, listed[i].name.data(),
                        std::min<size_t>(16, listed[i].name.size()));
        }
        pieces.insert(pieces.begin(), Piece{header, 0});
        offsets.insert(offsets.begin(), 0);
        pieces.push_back(Piece{directory, 0});
        offsets.push_back(at);
    }
    const std::string partial = path + ".partial";
    StreamPtr         stream(std::fopen(partial.c_str(), "wb"));
    bool              ok = stream != nullptr;
    for (size_t i = 0; ok && i < pieces.size(); ++i)
        ok = platform_seek(stream.get(), static_cast<int64_t>(offsets[i]), SEEK_SET) == 0 &&
             file_write(stream.get(), pieces[i].bytes.data(),
                        static_cast<uint32_t>(pieces[i].bytes.size())) == 1;
    const bool closed = stream && std::fclose(stream.release()) == 0;
    if (!ok || !closed || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "gen_archives: writing %s failed\n", path.c_str());
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

// A sized picture's header; its pixels are the piece's hole (zeros).
Piece sparse_picture(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> header(8);
    le32_put(header.data(), width);
    le32_put(header.data() + 4, height);
    return {header, uint64_t{width} * height};
}

bool make_hostile(const std::string &folder)
{
    std::vector<Piece>  pieces;
    std::vector<Listed> listed;
    for (unsigned i = 0; i < 8; ++i) {
        pieces.push_back(sparse_picture(16384, 16384));
        listed.push_back({"HUGE" + std::to_string(i), 'B', i});
    }
    return write_layout(folder + "/hostile.wad", pieces, listed);
}

bool make_huge(const std::string &folder)
{
    if (!write_layout(folder + "/huge.wad", {sparse_picture(65535, 65535)}, {{"HUGE", 'B', 0}}))
        return false;
    // PACK, the directory's offset and length, the palette, then a directory
    // of holes with the palette's entry last.
    const uint32_t       length = (0xFFFFF000u - 12 - 768) / 64 * 64;
    std::vector<uint8_t> header(12), palette(768), entry(64, 0);
    std::memcpy(header.data(), "PACK", 4);
    le32_put(header.data() + 4, 12 + 768);
    le32_put(header.data() + 8, length);
    for (uint32_t i = 0; i < 768; ++i)
        palette[i] = static_cast<uint8_t>(i * 7);
    std::memcpy(entry.data(), "gfx/palette.lmp", 15);
    le32_put(entry.data() + 56, 12);
    le32_put(entry.data() + 60, 768);
    return write_layout(folder + "/huge.pak", {{header, 0}, {palette, length - 64}, {entry, 0}},
                        {});
}

bool make_tiny(const std::string &folder)
{
    std::vector<Piece>  pieces;
    std::vector<Listed> listed;
    for (unsigned i = 0; i < 65535; ++i) {
        std::vector<uint8_t> bytes(8 + 64);
        le32_put(bytes.data(), 8);
        le32_put(bytes.data() + 4, 8);
        Sequence(0x7191 + i).fill(bytes.data() + 8, 64);
        pieces.push_back({bytes, 0});
        char name[17];
        std::snprintf(name, sizeof name, "TINY%05u", i);
        listed.push_back({name, 'B', i});
    }
    return write_layout(folder + "/tiny.wad", pieces, listed);
}

bool make_shared(const std::string &folder)
{
    std::vector<uint8_t> bytes(8 + 4096 * 4096);
    le32_put(bytes.data(), 4096);
    le32_put(bytes.data() + 4, 4096);
    Sequence(0x5AA5).fill(bytes.data() + 8, 4096 * 4096);
    std::vector<Listed> listed;
    for (unsigned i = 0; i < 2048; ++i) {
        char name[17];
        std::snprintf(name, sizeof name, "SHARED%04u", i);
        listed.push_back({name, 'B', 0});
    }
    return write_layout(folder + "/shared.wad", {{bytes, 0}}, listed);
}

struct Archive {
    const char                              *name;
    std::function<bool(const std::string &)> make;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "Usage: gen_archives <folder> [big|big256|many|many4096|pics|textures|miptex|"
                     "miptex2232|edit2232|hostile|huge|tiny|shared...]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const Archive     archives[] = {
            {"big", [](const std::string &f) { return make_big(f, "big.wad", 16); }},
            {"big256", [](const std::string &f) { return make_big(f, "big256.wad", 4); }},
            {"many", [](const std::string &f) { return make_many(f, "many.wad", 65535); }},
            {"many4096", [](const std::string &f) { return make_many(f, "many4096.wad", 4096); }},
            {"pics", make_pics},
            {"textures", make_textures},
            {"miptex", [](const std::string &f) { return make_miptex(f, "miptex.wad", 400); }},
            {"miptex2232", [](const std::string &f) { return make_miptex(f, "miptex2232.wad", 2232); }},
            {"edit2232",
             [](const std::string &f) {
             return make_miptex(f, "edit2232.wad", 2232, {64, 64, 128});
         }},
            {"hostile", make_hostile},
            {"huge", make_huge},
            {"tiny", make_tiny},
            {"shared", make_shared},
    };
    std::vector<std::string> wanted(argv + 2, argv + argc);
    for (const std::string &name : wanted) {
        bool known = false;
        for (const Archive &archive : archives)
            known = known || name == archive.name;
        if (!known) {
            std::fprintf(stderr, "gen_archives: no archive called %s\n", name.c_str());
            return 2;
        }
    }
    for (const Archive &archive : archives) {
        bool chosen = wanted.empty();
        for (const std::string &name : wanted)
            chosen = chosen || name == archive.name;
        if (!chosen)
            continue;
        std::printf("gen_archives: %s/%s.wad\n", folder.c_str(), archive.name);
        std::fflush(stdout);
        if (!archive.make(folder))
            return 1;
    }
    return 0;
}
