// Measures the PNG writer's filter and compression choices: the bytes and the
// time of writing sets of pictures with each candidate. The sets are
// pictures generated here and, when archives are named, the textures and
// pictures inside them (a palette does not change the indexed data, so none is
// read from them). Prints a table; asserts nothing.
//
//   png_bench [runs] [archive.wad ...]     (runs defaults to 3; the best is kept)
#include "image/image.h"
#include "image/png_tuning.h"

#include "support/byteorder.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Indexed {
    uint32_t             width, height;
    std::vector<uint8_t> pixels;
};

struct Set {
    std::string          name;
    std::vector<Indexed> pictures;
};

// A fixed pseudo-random sequence (xorshift), so that every run measures the
// same bytes.
struct Random {
    uint32_t state;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Sixteen ramps of sixteen shades, the layout of a typical game palette,
// with colours made up here.
std::vector<uint8_t> bench_palette()
{
    std::vector<uint8_t> palette(PAL_SIZE);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t ramp = i / 16, shade = i % 16;
        palette[3 * i] = static_cast<uint8_t>((ramp * 37 % 16 + 1) * shade);
        palette[3 * i + 1] = static_cast<uint8_t>((ramp * 11 % 16 + 1) * shade);
        palette[3 * i + 2] = static_cast<uint8_t>((ramp * 5 % 16 + 1) * shade);
    }
    return palette;
}

// Value noise at a few scales mapped onto one 16-shade ramp: what stone, wood
// and metal textures look like.
Indexed noise_texture(uint32_t side, uint32_t seed)
{
    Random                random{seed};
    Indexed               picture{side, side, std::vector<uint8_t>(size_t{side} * side)};
    const uint32_t        grid = 9;
    std::vector<uint32_t> lattice(grid * grid);
    for (uint32_t &v : lattice)
        v = random.next() % 16;
    const uint32_t ramp = (seed % 14) * 16;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const uint32_t gx = x * (grid - 1) / side, gy = y * (grid - 1) / side;
            const uint32_t base = lattice[gy * grid + gx] + lattice[gy * grid + gx + 1] +
                                  lattice[(gy + 1) * grid + gx] + lattice[(gy + 1) * grid + gx + 1];
            const uint32_t grain = random.next() % 5;
            const uint32_t shade = std::min<uint32_t>(15, (base + grain * 2) / 5);
            picture.pixels[size_t{y} * side + x] = static_cast<uint8_t>(ramp + shade);
        }
    return picture;
}

// Flat shapes of few colours on a plain ground: status bars, menus, fonts.
Indexed flat_art(uint32_t width, uint32_t height, uint32_t seed)
{
    Random  random{seed};
    Indexed picture{width, height, std::vector<uint8_t>(size_t{width} * height, 0)};
    for (int shape = 0; shape < 40; ++shape) {
        const uint32_t x0 = random.next() % width, y0 = random.next() % height;
        const uint32_t w = 4 + random.next() % (width / 4), h = 4 + random.next() % (height / 4);
        const uint8_t  colour = static_cast<uint8_t>(random.next() % 256);
        for (uint32_t y = y0; y < std::min(height, y0 + h); ++y)
            for (uint32_t x = x0; x < std::min(width, x0 + w); ++x)
                picture.pixels[size_t{y} * width + x] = colour;
    }
    return picture;
}

// Every index equally likely: nothing to find, the worst case.
Indexed random_noise(uint32_t side, uint32_t seed)
{
    Random  random{seed};
    Indexed picture{side, side, std::vector<uint8_t>(size_t{side} * side)};
    for (uint8_t &p : picture.pixels)
        p = static_cast<uint8_t>(random.next());
    return picture;
}

// The pictures side by side in rows of at most width pixels, as one sheet.
Indexed sheet_of(const Set &set, uint32_t width)
{
    Indexed  sheet{width, 0, {}};
    uint32_t x = 0, shelf = 0;
    struct Place {
        const Indexed *picture;
        uint32_t       x, y;
    };
    std::vector<Place> places;
    for (const Indexed &p : set.pictures) {
        if (p.width > width)
            continue;
        if (x + p.width > width) {
            sheet.height += shelf;
            x = 0;
            shelf = 0;
        }
        places.push_back({&p, x, sheet.height});
        x += p.width;
        shelf = std::max(shelf, p.height);
    }
    sheet.height += shelf;
    sheet.pixels.assign(size_t{width} * sheet.height, 0);
    for (const Place &place : places)
        for (uint32_t y = 0; y < place.picture->height; ++y)
            std::memcpy(&sheet.pixels[size_t{place.y + y} * width + place.x],
                        &place.picture->pixels[size_t{y} * place.picture->width],
                        place.picture->width);
    return sheet;
}

std::vector<Set> generated_sets()
{
    Set noise{"generated textures (40 of 64..256)", {}};
    for (uint32_t i = 0; i < 40; ++i)
        noise.pictures.push_back(noise_texture(64u << (i % 3), 17 + i));
    Set flat{"generated flat art (20 of 320x200)", {}};
    for (uint32_t i = 0; i < 20; ++i)
        flat.pictures.push_back(flat_art(320, 200, 5 + i));
    Set random{"uniform noise (4 of 256x256)", {}};
    for (uint32_t i = 0; i < 4; ++i)
        random.pictures.push_back(random_noise(256, 99 + i));
    return {noise, flat, random};
}

// The first level of each mip texture ('D') and every sized picture ('B') of
// an archive, read from its bytes by hand.
void add_archive(Set &set, const std::string &path)
{
    std::ifstream     in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto       *data = reinterpret_cast<const uint8_t *>(bytes.data());
    if (bytes.size() < 12 || std::memcmp(data, "WAD2", 4) != 0) {
        std::fprintf(stderr, "png_bench: %s is no WAD2 archive\n", path.c_str());
        return;
    }
    const uint32_t count = le32_get(data + 4), directory = le32_get(data + 8);
    for (uint32_t i = 0; i < count && uint64_t{directory} + 32 * (i + 1) <= bytes.size(); ++i) {
        const uint8_t *entry = data + directory + 32 * i;
        const uint32_t at = le32_get(entry), size = le32_get(entry + 4);
        if (uint64_t{at} + size > bytes.size())
            continue;
        const uint8_t *lump = data + at;
        uint32_t       w = 0, h = 0, pixels_at = 0;
        if (entry[12] == 'D' && size >= 40) {
            w = le32_get(lump + 16), h = le32_get(lump + 20), pixels_at = le32_get(lump + 24);
        } else if (entry[12] == 'B' && size >= 8) {
            w = le32_get(lump), h = le32_get(lump + 4), pixels_at = 8;
        }
        if (w == 0 || h == 0 || w > 4096 || h > 4096 || uint64_t{pixels_at} + w * h > size)
            continue;
        set.pictures.push_back(
            {w, h, std::vector<uint8_t>(lump + pixels_at, lump + pixels_at + w * h)});
    }
}

struct Candidate {
    const char *name;
    PngTuning   tuning;
};

// Writes every picture of the set to the file and returns the bytes in all
// and the best time of the runs in milliseconds.
uint64_t write_set(const Set &set, bool truecolour, const PngTuning &tuning, const char *path,
                   int runs, double *best_ms)
{
    static const std::vector<uint8_t> palette = bench_palette();
    uint64_t                          total = 0;
    *best_ms = 1e30;
    std::vector<uint8_t> rgb;
    for (int run = 0; run < runs; ++run) {
        total = 0;
        // One file a run with the pictures back to back: the time is the
        // writer's, not that of creating files.
        std::FILE *out = std::fopen(path, "wb");
        if (!out) {
            std::fprintf(stderr, "png_bench: cannot write %s\n", path);
            std::exit(1);
        }
        const auto start = std::chrono::steady_clock::now();
        for (const Indexed &picture : set.pictures) {
            PngWriter *writer = png_open_tuned(out, picture.width, picture.height, truecolour,
                                               palette.data(), PNG_NO_TRANSPARENCY, tuning);
            rgb.resize(size_t{picture.width} * 3);
            for (uint32_t y = 0; y < picture.height; ++y) {
                const uint8_t *row = picture.pixels.data() + size_t{y} * picture.width;
                if (truecolour) {
                    for (uint32_t x = 0; x < picture.width; ++x)
                        std::memcpy(&rgb[3 * x], &palette[3 * row[x]], 3);
                    row = rgb.data();
                }
                png_write_row(writer, row);
            }
            total += png_close(writer);
        }
        std::fclose(out);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        *best_ms = std::min(*best_ms, took.count());
    }
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    const int        runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<Set> sets = generated_sets();
    if (argc > 2) {
        Set real{"textures and pictures of the archives", {}};
        for (int i = 2; i < argc; ++i)
            add_archive(real, argv[i]);
        Set sheet{"one sheet of them, 1024 wide", {sheet_of(real, 1024)}};
        sets.push_back(real);
        sets.push_back(sheet);
    }
    const Candidate candidates[] = {
        {"none, level 1", {PNG_FILTER_NONE, 1, Z_DEFAULT_STRATEGY}},
        {"none, level 3", {PNG_FILTER_NONE, 3, Z_DEFAULT_STRATEGY}},
        {"none, level 6", {PNG_FILTER_NONE, 6, Z_DEFAULT_STRATEGY}},
        {"none, level 7", {PNG_FILTER_NONE, 7, Z_DEFAULT_STRATEGY}},
        {"none, level 8", {PNG_FILTER_NONE, 8, Z_DEFAULT_STRATEGY}},
        {"none, level 9", {PNG_FILTER_NONE, 9, Z_DEFAULT_STRATEGY}},
        {"none, level 9, rle", {PNG_FILTER_NONE, 9, Z_RLE}},
        {"sub, level 9", {PNG_FILTER_SUB, 9, Z_DEFAULT_STRATEGY}},
        {"up, level 9", {PNG_FILTER_UP, 9, Z_DEFAULT_STRATEGY}},
        {"average, level 9", {PNG_FILTER_AVERAGE, 9, Z_DEFAULT_STRATEGY}},
        {"paeth, level 9", {PNG_FILTER_PAETH, 9, Z_DEFAULT_STRATEGY}},
        {"adaptive, level 6", {PNG_FILTER_ADAPTIVE, 6, Z_DEFAULT_STRATEGY}},
        {"adaptive, level 9", {PNG_FILTER_ADAPTIVE, 9, Z_DEFAULT_STRATEGY}},
        {"adaptive, level 9, filtered", {PNG_FILTER_ADAPTIVE, 9, Z_FILTERED}},
    };
    const char *path = "png_bench.tmp";
    for (const bool truecolour : {false, true}) {
        for (const Set &set : sets) {
            uint64_t pixels = 0;
            for (const Indexed &p : set.pictures)
                pixels += uint64_t{p.width} * p.height;
            std::printf("\n%s, %s: %zu pictures, %llu pixels\n", set.name.c_str(),
                        truecolour ? "as RGB" : "indexed", set.pictures.size(),
                        static_cast<unsigned long long>(pixels));
            std::printf("| %-28s | %10s | %9s | %9s |\n", "filter, level", "bytes", "of pixels",
                        "time ms");
            for (const Candidate &c : candidates) {
                double         ms = 0;
                const uint64_t bytes = write_set(set, truecolour, c.tuning, path, runs, &ms);
                std::printf("| %-28s | %10llu | %8.1f%% | %9.1f |\n", c.name,
                            static_cast<unsigned long long>(bytes),
                            100.0 * static_cast<double>(bytes) / static_cast<double>(pixels), ms);
            }
        }
    }
    std::remove(path);
    return 0;
}
