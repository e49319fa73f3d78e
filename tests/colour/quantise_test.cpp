#include "colour/lab.h"
#include "colour/quantise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct Rgba {
    uint32_t             width, height;
    std::vector<uint8_t> bytes;

    Rgba(uint32_t w, uint32_t h) : width(w), height(h), bytes(4 * size_t{w} * h, 255) {}
    void set(uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255)
    {
        uint8_t *p = bytes.data() + 4 * (size_t{y} * width + x);
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = a;
    }
    const uint8_t *at(size_t i) const { return bytes.data() + 4 * i; }
    size_t         pixels() const { return size_t{width} * height; }
    size_t         stride() const { return 4 * size_t{width}; }
};

struct Quantised {
    std::vector<uint8_t> palette;
    std::vector<uint8_t> indices;
    uint16_t             colours = 0;
};

Quantised quantise(const Rgba &picture, bool transparent, const Rgba *level = nullptr)
{
    QuantSettings settings;
    settings.transparent = transparent;
    const QuantImagePtr image(
        quant_image_new(picture.bytes.data(), picture.width, picture.height, picture.stride()));
    EXPECT_NE(image, nullptr);
    if (level) {
        EXPECT_EQ(quant_image_add(image.get(), level->bytes.data(), level->width, level->height,
                                  level->stride()),
                  1);
    }
    const QuantResultPtr result(quant_quantise(settings, image.get()));
    EXPECT_NE(result, nullptr);
    Quantised out;
    if (!result)
        return out;
    out.palette.assign(quant_palette(result.get()), quant_palette(result.get()) + PAL_SIZE);
    out.colours = quant_colours(result.get());
    out.indices.resize(picture.pixels());
    EXPECT_EQ(quant_remap(result.get(), picture.bytes.data(), picture.width, picture.height,
                          picture.stride(), out.indices.data()),
              1);
    return out;
}

Lab lab_of(const uint8_t *rgb)
{
    return col_lab_from_srgb(rgb[0], rgb[1], rgb[2]);
}

double delta_e(const uint8_t *x, const uint8_t *y)
{
    return std::sqrt(col_delta_e76_squared(lab_of(x), lab_of(y)));
}

// The colour of pixel i of a picture of distinct colours: spread over the cube
// so that no two lie close.
void spread_colour(uint32_t i, uint8_t rgb[3])
{
    rgb[0] = static_cast<uint8_t>((i % 8) * 36);
    rgb[1] = static_cast<uint8_t>((i / 8 % 8) * 36);
    rgb[2] = static_cast<uint8_t>((i / 64) * 80);
}

bool exactly(const Quantised &q, const Rgba &picture, size_t i)
{
    return std::memcmp(q.palette.data() + 3 * q.indices[i], picture.at(i), 3) == 0;
}

TEST(Quantise, FewColoursAreKeptExactly)
{
    // 256 distinct colours, each on a run of pixels; then the same with a
    // 257th colour one step of red away from a colour of many pixels: the
    // two share an entry, and every other colour keeps its own exactly.
    Rgba picture(32, 32);
    for (uint32_t i = 0; i < picture.pixels(); ++i) {
        uint8_t rgb[3];
        spread_colour(i / 4, rgb);
        picture.set(i % 32, i / 32, rgb[0], rgb[1], rgb[2]);
    }
    const Quantised all = quantise(picture, false);
    EXPECT_EQ(all.colours, 256);
    for (size_t i = 0; i < picture.pixels(); ++i)
        ASSERT_TRUE(exactly(all, picture, i)) << "pixel " << i;

    picture.set(31, 31, 253, 252, 240); // spread_colour(255) is (252, 252, 240)
    const Quantised over = quantise(picture, false);
    EXPECT_EQ(over.colours, 256);
    for (size_t i = 0; i + 4 < picture.pixels(); ++i)
        ASSERT_TRUE(exactly(over, picture, i)) << "pixel " << i;
    const uint8_t twin = over.indices[picture.pixels() - 1];
    for (size_t i = picture.pixels() - 4; i < picture.pixels(); ++i)
        EXPECT_EQ(over.indices[i], twin);
    const uint8_t base[3] = {252, 252, 240}, odd[3] = {253, 252, 240};
    EXPECT_LE(delta_e(over.palette.data() + 3 * twin, base), delta_e(base, odd));
}

TEST(Quantise, GivenLevelsTakePart)
{
    // Level 0 holds 100 colours and the given level 1 another 100: the palette
    // holds all of them, so both levels are mapped exactly.
    Rgba    level0(16, 16), level1(8, 8);
    uint8_t rgb[3];
    for (uint32_t i = 0; i < level0.pixels(); ++i) {
        spread_colour(i % 100, rgb);
        level0.set(i % 16, i / 16, rgb[0], rgb[1], rgb[2]);
    }
    for (uint32_t i = 0; i < level1.pixels(); ++i) {
        spread_colour(100 + i % 100, rgb);
        level1.set(i % 8, i / 8, rgb[0], rgb[1], rgb[2]);
    }
    const Quantised q = quantise(level0, false, &level1);
    EXPECT_EQ(q.colours, 164); // level 1's 64 pixels bring 64 of its colours
    QuantImagePtr image(quant_image_new(level0.bytes.data(), 16, 16, level0.stride()));
    ASSERT_EQ(quant_image_add(image.get(), level1.bytes.data(), 8, 8, level1.stride()), 1);
    const QuantResultPtr result(quant_quantise(QuantSettings{}, image.get()));
    std::vector<uint8_t> indices(level1.pixels());
    ASSERT_EQ(quant_remap(result.get(), level1.bytes.data(), 8, 8, level1.stride(), indices.data()),
              1);
    for (size_t i = 0; i < level1.pixels(); ++i)
        EXPECT_EQ(std::memcmp(quant_palette(result.get()) + 3 * indices[i], level1.at(i), 3), 0);
}

// The mean and the largest delta E of a picture through a palette of count
// entries, each pixel to the entry nearest in CIELAB.
void errors_through(const Rgba &picture, const uint8_t *palette, int count, double *mean,
                    double *worst)
{
    std::vector<Lab> entries;
    for (int e = 0; e < count; ++e)
        entries.push_back(lab_of(palette + 3 * e));
    double sum = 0;
    *worst = 0;
    for (size_t i = 0; i < picture.pixels(); ++i) {
        const Lab pixel = lab_of(picture.at(i));
        double    best = 1e300;
        for (const Lab &entry : entries)
            best = std::min(best, col_delta_e76_squared(pixel, entry));
        best = std::sqrt(best);
        sum += best;
        *worst = std::max(*worst, best);
    }
    *mean = sum / static_cast<double>(picture.pixels());
}

TEST(Quantise, GradientsDoBetterThanAGrid)
{
    // Smooth pictures of far more than 256 colours, 128 x 128, whose colour
    // follows x and y: the plain answer is the 16 x 16 grid of the colours at
    // the centres of 8 x 8 blocks. The palette of the picture's own must do
    // better on the mean, and its worst pixel better than the grid's worst.
    struct Case {
        const char *what;
        void (*fill)(Rgba &);
    } cases[] = {
        {"red and green",
         [](Rgba &p) {
             for (uint32_t y = 0; y < 128; ++y)
                 for (uint32_t x = 0; x < 128; ++x)
                     p.set(x, y, static_cast<uint8_t>(2 * x), static_cast<uint8_t>(2 * y), 64);
         }},
        {"grey with blue",
         [](Rgba &p) {
             for (uint32_t y = 0; y < 128; ++y)
                 for (uint32_t x = 0; x < 128; ++x) {
                     const auto grey = static_cast<uint8_t>(2 * x);
                     p.set(x, y, grey, grey, static_cast<uint8_t>(grey / 2 + y / 4));
                 }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rgba picture(128, 128);
        c.fill(picture);
        std::vector<uint8_t> grid;
        for (uint32_t y = 4; y < 128; y += 8)
            for (uint32_t x = 4; x < 128; x += 8)
                grid.insert(grid.end(), picture.at(y * 128 + x), picture.at(y * 128 + x) + 3);
        double grid_mean = 0, grid_worst = 0, mean = 0, worst = 0;
        errors_through(picture, grid.data(), 256, &grid_mean, &grid_worst);
        const Quantised q = quantise(picture, false);
        EXPECT_EQ(q.colours, 256);
        errors_through(picture, q.palette.data(), 256, &mean, &worst);
        EXPECT_LT(mean, grid_mean);
        EXPECT_LT(worst, grid_worst);
        // The indices are those nearest entries.
        double sum = 0;
        for (size_t i = 0; i < picture.pixels(); ++i)
            sum += delta_e(q.palette.data() + 3 * q.indices[i], picture.at(i));
        EXPECT_NEAR(sum / static_cast<double>(picture.pixels()), mean, 1e-9);
    }
}

TEST(Quantise, RemapTakesTheNearestEntry)
{
    // Colours the palette was not chosen for go to the entry nearest in
    // CIELAB, the lower index on a tie: checked against every entry.
    Rgba       picture(64, 64);
    uint32_t   state = 12345;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<uint8_t>(state >> 16);
    };
    for (uint32_t i = 0; i < picture.pixels(); ++i)
        picture.set(i % 64, i / 64, next(), next(), next());
    const QuantImagePtr  image(quant_image_new(picture.bytes.data(), 64, 64, picture.stride()));
    const QuantResultPtr result(quant_quantise(QuantSettings{}, image.get()));
    ASSERT_NE(result, nullptr);
    Rgba others(64, 64);
    for (uint32_t i = 0; i < others.pixels(); ++i)
        others.set(i % 64, i / 64, next(), next(), next());
    std::vector<uint8_t> indices(others.pixels());
    ASSERT_EQ(
        quant_remap(result.get(), others.bytes.data(), 64, 64, others.stride(), indices.data()), 1);
    const Palette *palette = quant_palette(result.get());
    for (size_t i = 0; i < others.pixels(); ++i) {
        const Lab pixel = lab_of(others.at(i));
        int       best = 0;
        for (int e = 1; e < quant_colours(result.get()); ++e)
            if (col_delta_e76_squared(pixel, lab_of(palette + 3 * e)) <
                col_delta_e76_squared(pixel, lab_of(palette + 3 * best)))
                best = e;
        ASSERT_EQ(indices[i], best) << "pixel " << i;
    }
}

TEST(Quantise, ImageColoursGetWhatTheColourModuleGives)
{
    // The image's own colours are mapped by what the choice found; that must
    // be what col_match gives over the result's settings, which is how a
    // texture's made levels are mapped. With and without index 255.
    Rgba     picture(48, 48);
    uint32_t state = 777;
    for (uint32_t i = 0; i < picture.pixels(); ++i) {
        state = state * 1664525u + 1013904223u;
        picture.set(i % 48, i / 48, static_cast<uint8_t>(state >> 24),
                    static_cast<uint8_t>(state >> 16), static_cast<uint8_t>((i % 48) * 5),
                    static_cast<uint8_t>(state >> 8));
    }
    for (const bool transparent : {false, true}) {
        SCOPED_TRACE(transparent);
        QuantSettings settings;
        settings.transparent = transparent;
        const QuantImagePtr  image(quant_image_new(picture.bytes.data(), 48, 48, picture.stride()));
        const QuantResultPtr result(quant_quantise(settings, image.get()));
        ASSERT_NE(result, nullptr);
        std::vector<uint8_t> indices(picture.pixels());
        ASSERT_EQ(quant_remap(result.get(), picture.bytes.data(), 48, 48, picture.stride(),
                              indices.data()),
                  1);
        for (size_t i = 0; i < picture.pixels(); ++i) {
            const uint8_t *p = picture.at(i);
            if (transparent && p[3] < 128)
                continue;
            ASSERT_EQ(indices[i], col_match(quant_settings(result.get()), nullptr, p[0], p[1], p[2],
                                            transparent))
                << "pixel " << i;
        }
    }
}

TEST(Quantise, TransparentTextureKeepsIndex255ForAlphaBelowHalf)
{
    // A '{' texture: alpha 0 and 127 are transparent whatever their colour,
    // 128 and 255 are opaque, and an opaque pure blue is an ordinary colour.
    // Then with 300 opaque colours, more than the 255 entries left.
    for (const uint32_t opaque_colours : {200u, 300u}) {
        SCOPED_TRACE(opaque_colours);
        Rgba picture(32, 32);
        for (uint32_t i = 0; i < picture.pixels(); ++i) {
            const uint32_t x = i % 32, y = i / 32;
            if (i % 3 == 0) {
                picture.set(x, y, static_cast<uint8_t>(i), 7, static_cast<uint8_t>(i * 3),
                            i % 2 ? 127 : 0);
                continue;
            }
            uint8_t rgb[3];
            spread_colour(i % opaque_colours, rgb);
            rgb[2] = static_cast<uint8_t>(rgb[2] + (i % opaque_colours) / 256);
            picture.set(x, y, rgb[0], rgb[1], rgb[2], i % 2 ? 128 : 255);
        }
        picture.set(1, 0, 0, 0, 255); // pixel 1, opaque
        const Quantised q = quantise(picture, true);
        EXPECT_LE(q.colours, 255);
        EXPECT_EQ(q.palette[3 * 255], 0);
        EXPECT_EQ(q.palette[3 * 255 + 1], 0);
        EXPECT_EQ(q.palette[3 * 255 + 2], 255);
        for (size_t i = 0; i < picture.pixels(); ++i) {
            const bool transparent = picture.at(i)[3] < 128;
            ASSERT_EQ(q.indices[i] == 255, transparent) << "pixel " << i;
            if (!transparent && opaque_colours < 255) {
                ASSERT_TRUE(exactly(q, picture, i)) << "pixel " << i;
            }
        }

        // The colours under transparent pixels take no part in the choice.
        Rgba other = picture;
        for (size_t i = 0; i < other.pixels(); i += 3)
            other.bytes[4 * i] = static_cast<uint8_t>(other.bytes[4 * i] ^ 0x55);
        const Quantised o = quantise(other, true);
        EXPECT_EQ(o.palette, q.palette);
        EXPECT_EQ(o.indices, q.indices);
    }
}

TEST(Quantise, SameResultInEveryThread)
{
    Rgba picture(96, 80);
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 96; ++x)
            picture.set(x, y, static_cast<uint8_t>(x * 5 ^ y), static_cast<uint8_t>(y * 3 + x),
                        static_cast<uint8_t>((x * y) >> 3));
    const Quantised          here = quantise(picture, false);
    std::vector<Quantised>   there(4);
    std::vector<std::thread> threads;
    for (Quantised &q : there)
        threads.emplace_back([&q, &picture] { q = quantise(picture, false); });
    for (std::thread &t : threads)
        t.join();
    for (const Quantised &q : there) {
        EXPECT_EQ(q.palette, here.palette);
        EXPECT_EQ(q.indices, here.indices);
    }
}

TEST(Quantise, RefusesBadArguments)
{
    const std::vector<uint8_t> rgba(4 * 8 * 8, 0);
    EXPECT_EQ(quant_image_new(nullptr, 8, 8, 32), nullptr);
    EXPECT_EQ(quant_image_new(rgba.data(), 0, 8, 32), nullptr);
    EXPECT_EQ(quant_image_new(rgba.data(), 8, 0, 32), nullptr);
    EXPECT_EQ(quant_image_new(rgba.data(), 8, 8, 31), nullptr);
    // 2^29 pixels, refused before a pixel is read.
    EXPECT_EQ(quant_image_new(rgba.data(), 1u << 15, 1u << 14, size_t{1} << 17), nullptr);
    const QuantImagePtr image(quant_image_new(rgba.data(), 8, 8, 32));
    ASSERT_NE(image, nullptr);
    for (int level = 1; level < QUANT_MAX_PICTURES; ++level)
        EXPECT_EQ(quant_image_add(image.get(), rgba.data(), 4, 4, 16), 1);
    EXPECT_EQ(quant_image_add(image.get(), rgba.data(), 4, 4, 16), 0);

    QuantSettings settings;
    for (const uint16_t colours : {0, 257}) {
        settings.colours = colours;
        EXPECT_EQ(quant_quantise(settings, image.get()), nullptr);
    }
    settings.colours = 1;
    settings.transparent = true;
    EXPECT_EQ(quant_quantise(settings, image.get()), nullptr);
    settings.transparent = false;
    EXPECT_EQ(quant_quantise(settings, nullptr), nullptr);
    const QuantResultPtr result(quant_quantise(settings, image.get()));
    ASSERT_NE(result, nullptr);
    std::vector<uint8_t> indices(64);
    EXPECT_EQ(quant_remap(result.get(), rgba.data(), 8, 8, 16, indices.data()), 0);
    EXPECT_EQ(quant_remap(result.get(), rgba.data(), 8, 8, 32, nullptr), 0);
    EXPECT_EQ(quant_remap(nullptr, rgba.data(), 8, 8, 32, indices.data()), 0);
}

} // namespace
