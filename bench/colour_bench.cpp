// Truecolour pictures mapped to a palette, measured: the mean CIE76 delta E
// of level 0 when matching in CIELAB (the colour module), in OKLab and by
// squared RGB distance; of levels 1 to 3 made from level 0's truecolour
// pixels (the colour module) against levels made from the matched level
// above (the older way, tex_make_level); the delta E after a 3 x 3 blur in
// light (what the eye averages) with and without dithering; the full-bright
// pixels of pictures whose name does not ask for them; and the time spent
// decoding the files against the time spent mapping them.
//
//   colour_bench PALETTE FILE...    (PALETTE: a palette file, or "quake")
//
// Prints one block of figures; asserts nothing.
#include "colour/colour.h"
#include "colour/lab.h"
#include "image/image.h"
#include "palette/palette.h"
#include "picture/picture.h"
#include "picture/texture.h"
#include "support/owned.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct OkLab {
    double L, a, b;
};

// Takes linear light, not sRGB bytes. Each row of the first matrix sums to 1, so white (1, 1, 1)
// gives l = m = s = 1 and then L = 1 with a and b at 0, within rounding; greys likewise have no
// colour part.
OkLab oklab_from_linear(double r, double g, double b)
{
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// Both arguments point at three sRGB bytes, red first; a fourth byte, such as alpha, is not read.
// The colour module gives the square of the distance, hence the root.
double delta_e(const uint8_t *x, const uint8_t *y)
{
    return std::sqrt(col_delta_e76_squared(col_lab_from_srgb(x[0], x[1], x[2]),
                                           col_lab_from_srgb(y[0], y[1], y[2])));
}

// A running mean, kept as a sum and a count so that all pictures' pixels weigh the same, whatever
// the size of their picture. With nothing added the mean is 0, so a figure that no file
// contributed to prints as 0.0000.
struct Sums {
    double   sum = 0;
    uint64_t count = 0;
    void     add(double value) { sum += value, ++count; }
    double   mean() const { return count ? sum / static_cast<double>(count) : 0.0; }
};

bool ends_with(const std::string &text, const std::string &tail)
{
    // The length is tested first because the subtraction would wrap on a shorter text, and compare
    // throws when its position is past the end.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string base_name(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mean of 3 x 3 light around each inner pixel, of colours given by get.
template <typename Get> std::vector<double> blurred(uint32_t width, uint32_t height, Get get)
{
    // The border pixels keep these zeros, as they lack some of their nine neighbours; whoever
    // reads the result must stay on the inner ones.
    std::vector<double> out(size_t{width} * height * 3, 0.0);
    // Written as y + 1 < height because height - 1 would wrap round for a height of 0.
    for (uint32_t y = 1; y + 1 < height; ++y)
        for (uint32_t x = 1; x + 1 < width; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                // Adding -1 to the unsigned x or y wraps to the value one lower, which is in range
                // because both start at 1.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        sum += col_linear_from_srgb(get(x + dx, y + dy)[c]);
                // The mean is taken of linear light; averaging the sRGB bytes themselves would
                // come out too dark wherever bright and dark pixels meet.
                out[3 * (size_t{y} * width + x) + c] = sum / 9;
            }
    return out;
}

} // namespace

// Exits with 2 on wrong usage and 1 when the palette cannot be loaded. An image that cannot be
// read is only skipped, and the figures cover the rest.
int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "Usage: colour_bench PALETTE FILE...\n");
        return 2;
    }
    Palette palette[PAL_SIZE];
    if (std::string(argv[1]) == "quake") {
        std::memcpy(palette, pal_quake(), PAL_SIZE);
    } else {
        PaletteError error{};
        if (!pal_load_file(argv[1], palette, nullptr, &error)) {
            std::fprintf(stderr, "%s: %s\n", argv[1], pal_problem_text(error).c_str());
            return 1;
        }
    }
    // The palette is converted once here, so that the search below costs three cube roots a pixel
    // rather than three for each candidate as well.
    OkLab ok[256];
    for (int i = 0; i < 256; ++i)
        ok[i] = oklab_from_linear(col_linear_from_srgb(palette[3 * i]),
                                  col_linear_from_srgb(palette[3 * i + 1]),
                                  col_linear_from_srgb(palette[3 * i + 2]));

    // Two pairs of settings, without and with dithering. In each pair the first is for ordinary
    // pictures and the second for those whose name ends in _fbr.png, and the choice is made anew
    // for each file.
    ColSettingsPtr never(col_settings_new(palette, true, ColFullBright::never, ColDither::none));
    ColSettingsPtr all(col_settings_with_policy(never.get(), ColFullBright::all));
    ColSettingsPtr never_fs(
        col_settings_new(palette, true, ColFullBright::never, ColDither::floyd_steinberg));
    ColSettingsPtr all_fs(col_settings_with_policy(never_fs.get(), ColFullBright::all));
    ColCachePtr    cache(col_cache_new());

    Sums     lab0, oklab0, rgb0, ours_mips[4], older_mips[4], blur_plain, blur_fs;
    uint64_t full_bright_unasked = 0, files = 0, pixels = 0;
    double   decode_time = 0, map_time = 0, match_time = 0;
    for (int arg = 2; arg < argc; ++arg) {
        const std::string path = argv[arg];
        StreamPtr         stream(std::fopen(path.c_str(), "rb"));
        Image             image{};
        ImageProblem      problem{};
        const auto        decode_start = Clock::now();
        // A skipped file leaves before any count or time is added, so it does not affect the
        // averages.
        if (!stream || !image_read(stream.get(), &image, &problem)) {
            std::fprintf(stderr, "%s: skipped (%s)\n", path.c_str(), image_problem_text(problem));
            continue;
        }
        decode_time += seconds_since(decode_start);
        // Frees the image at each way out of this turn of the loop, including the early continue
        // before the mip levels. It is set up only once image_read has succeeded.
        struct Freer {
            Image *image;
            ~Freer() { image_free(image); }
        } freer{&image};
        const uint32_t w = image.width, h = image.height;
        // Indexed files are read as the colours of their own palette.
        std::vector<uint8_t> rgba(size_t{w} * h * 4);
        for (size_t i = 0; i < size_t{w} * h; ++i) {
            // An indexed image has one byte a pixel and one alpha for each palette entry; the
            // others have four bytes a pixel, which are copied as they are.
            if (image.indexed) {
                const uint8_t index = image.pixels[i];
                std::memcpy(&rgba[4 * i], image.palette + 3 * index, 3);
                rgba[4 * i + 3] = image.alpha[index];
            } else {
                std::memcpy(&rgba[4 * i], image.pixels + 4 * i, 4);
            }
        }
        // The name alone decides both properties: the ending _fbr.png, in this exact case, opens
        // the full-bright colours, and a leading brace makes low alpha count as transparent.
        const std::string name = base_name(path);
        const bool        fbr = ends_with(name, "_fbr.png");
        const bool        transparent = !name.empty() && name[0] == '{';
        ColPicture        picture;
        picture.width = w;
        picture.height = h;
        picture.transparent = transparent;
        // Level 3 is an eighth of each side, so both must divide by 8: 24 x 16 gets four levels,
        // the last 3 x 2, while 20 x 16 gets level 0 only.
        picture.levels = w % 8 == 0 && h % 8 == 0 ? 4 : 1;
        ColResult  result, dithered, level0_only;
        // The same picture with one level, so that matching level 0 can be timed apart from making
        // the whole set.
        ColPicture one = picture;
        one.levels = 1;
        const auto match_start = Clock::now();
        col_map_rgba(fbr ? all.get() : never.get(), cache.get(), one, rgba.data(), size_t{w} * 4,
                     &level0_only);
        match_time += seconds_since(match_start);
        const auto map_start = Clock::now();
        col_map_rgba(fbr ? all.get() : never.get(), cache.get(), picture, rgba.data(),
                     size_t{w} * 4, &result);
        map_time += seconds_since(map_start);
        // Left out of the timings; the dithered result serves only the blurred comparison.
        col_map_rgba(fbr ? all_fs.get() : never_fs.get(), cache.get(), picture, rgba.data(),
                     size_t{w} * 4, &dithered);
        ++files;
        pixels += uint64_t{w} * h;

        // The first palette index that may not be used: ordinary pictures stop before the
        // full-bright colours.
        const int limit = fbr ? 256 : COL_FIRST_FULL_BRIGHT;
        // Level 0 by each matching, and the older way's level 0 for its mips.
        PicturePtr rgb_level(pic_new());
        rgb_level->width = static_cast<uint16_t>(w);
        rgb_level->height = static_cast<uint16_t>(h);
        rgb_level->pixels = static_cast<uint8_t *>(mem_alloc(w * h));
        for (size_t i = 0; i < size_t{w} * h; ++i) {
            const uint8_t *px = &rgba[4 * i];
            const bool     see_through = transparent && px[3] < COL_ALPHA_OPAQUE;
            const uint32_t sum[3] = {px[0], px[1], px[2]};
            rgb_level->pixels[i] =
                see_through
                    ? COL_TRANSPARENT
                    : pal_nearest(palette, transparent ? std::min(limit, 255) : limit, sum, 1);
            // A see-through pixel has no colour to miss, so it enters none of the three means, nor
            // the full-bright count.
            if (see_through)
                continue;
            const uint8_t ours = result.level[0]->pixels[i];
            if (!fbr && ours >= COL_FIRST_FULL_BRIGHT)
                ++full_bright_unasked;
            // All three matchings are judged by the same CIE76 measure, whichever space they
            // searched in, so that their means can be compared.
            lab0.add(delta_e(px, palette + 3 * ours));
            rgb0.add(delta_e(px, palette + 3 * rgb_level->pixels[i]));
            const OkLab target =
                oklab_from_linear(col_linear_from_srgb(px[0]), col_linear_from_srgb(px[1]),
                                  col_linear_from_srgb(px[2]));
            // A plain search over the allowed entries. The squared distance orders them as the
            // distance would, and the strict comparison lets the lowest index win a tie.
            int    best = 0;
            double best_distance = 1e300;
            for (int c = 0; c < limit; ++c) {
                if (transparent && c == COL_TRANSPARENT)
                    continue;
                const double dL = ok[c].L - target.L, da = ok[c].a - target.a,
                             db = ok[c].b - target.b;
                const double d = dL * dL + da * da + db * db;
                if (d < best_distance)
                    best_distance = d, best = c;
            }
            oklab0.add(delta_e(px, palette + 3 * best));
        }

        // What the eye averages: both pictures blurred in light.
        auto source_at = [&](uint32_t x, uint32_t y) { return &rgba[4 * (size_t{y} * w + x)]; };
        const std::vector<double> want = blurred(w, h, source_at);
        // Both mappings are held against the same blurred source, so the two means differ only
        // through the dithering.
        for (const ColResult *mapped : {&result, &dithered}) {
            const Picture &level0 = *mapped->level[0];
            const auto     got = blurred(w, h, [&](uint32_t x, uint32_t y) {
                return palette + 3 * level0.pixels[size_t{y} * w + x];
            });
            Sums          &sums = mapped == &result ? blur_plain : blur_fs;
            // Inner pixels only, since blurred leaves the border at zero. Its values are linear
            // light already, so they go to Lab without the sRGB step.
            for (uint32_t y = 1; y + 1 < h; ++y)
                for (uint32_t x = 1; x + 1 < w; ++x) {
                    const size_t at = 3 * (size_t{y} * w + x);
                    sums.add(std::sqrt(col_delta_e76_squared(
                        col_lab_from_linear(want[at], want[at + 1], want[at + 2]),
                        col_lab_from_linear(got[at], got[at + 1], got[at + 2]))));
                }
        }

        // The older way's levels are compared only for opaque pictures with all four levels; the
        // figures above have been taken by now.
        if (picture.levels != 4 || transparent)
            continue;
        // Levels 1 to 3 against the box means of level 0's light.
        PicturePtr older[4];
        // The picture changes owner here, so rgb_level is empty from this point on.
        older[0].reset(rgb_level.release());
        for (int level = 1; level < 4; ++level) {
            // Each level is made from the matched one above it, so level 3 carries the palette
            // rounding of three levels before its own.
            older[level].reset(tex_make_level(older[level - 1].get(), palette, true));
            // The side of the box of level 0 pixels behind one pixel of this level: 2, 4, then 8.
            const uint32_t side = 1u << level, lw = w >> level, lh = h >> level;
            for (uint32_t y = 0; y < lh; ++y)
                for (uint32_t x = 0; x < lw; ++x) {
                    double sum[3] = {0, 0, 0};
                    for (uint32_t dy = 0; dy < side; ++dy)
                        for (uint32_t dx = 0; dx < side; ++dx)
                            for (int c = 0; c < 3; ++c) {
                                // The pixel's place in level 0. At level 2 with w = 64, pixel (3,
                                // 1) and offset dx = 1, dy = 2 give row 6 and column 13, so 6 * 64
                                // + 13 = 397.
                                const size_t at = (y * side + dy) * size_t{w} + x * side + dx;
                                sum[c] += col_linear_from_srgb(rgba[4 * at + c]);
                            }
                    // The mean light of the box, not rounded to the palette, is the target for
                    // both ways of making the level.
                    const Lab box = col_lab_from_linear(
                        sum[0] / (side * side), sum[1] / (side * side), sum[2] / (side * side));
                    const uint8_t *a = palette + 3 * result.level[level]->pixels[y * lw + x];
                    const uint8_t *b = palette + 3 * older[level]->pixels[y * lw + x];
                    ours_mips[level].add(
                        std::sqrt(col_delta_e76_squared(box, col_lab_from_srgb(a[0], a[1], a[2]))));
                    older_mips[level].add(
                        std::sqrt(col_delta_e76_squared(box, col_lab_from_srgb(b[0], b[1], b[2]))));
                }
        }
    }
    std::printf("files %llu, pixels %llu\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(pixels));
    std::printf("level 0 mean delta E: CIELAB %.4f, OKLab %.4f, RGB %.4f\n", lab0.mean(),
                oklab0.mean(), rgb0.mean());
    for (int level = 1; level < 4; ++level)
        std::printf("level %d mean delta E: from level 0 %.4f, from the level above %.4f\n", level,
                    ours_mips[level].mean(), older_mips[level].mean());
    std::printf("blurred (3 x 3) mean delta E: undithered %.4f, dithered %.4f\n", blur_plain.mean(),
                blur_fs.mean());
    std::printf("full-bright pixels in pictures not marked _fbr: %llu\n",
                static_cast<unsigned long long>(full_bright_unasked));
    // Turns total seconds into nanoseconds a pixel: 0.5 s over 2,000,000 pixels is 0.5 * 500 = 250
    // ns. If every file was skipped, a divisor of 1 stands in for 0.
    const double per_pixel = 1e9 / static_cast<double>(pixels ? pixels : 1);
    std::printf("a pixel: decoding %.1f ns, matching level 0 %.1f ns, making all four levels "
                "%.1f ns\n",
                decode_time * per_pixel, match_time * per_pixel, map_time * per_pixel);
    return 0;
}
