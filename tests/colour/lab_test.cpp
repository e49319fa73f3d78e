/*
 * Checks the conversion of sRGB bytes to CIELAB and to linear light and back, and the squared
 * colour difference, against fixed values and the sRGB formula.
 */
#include "colour/lab.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Lab, KnownColours)
{
    // Reference values of the CIELAB definition with D65 and the sRGB curve.
    struct Case {
        const char *what;
        uint8_t     r, g, b;
        // bb is the expected Lab b, as b already names the blue byte.
        double      L, a, bb;
    } cases[] = {
        {"black", 0, 0, 0, 0.0, 0.0, 0.0},
        {"white", 255, 255, 255, 100.0, 0.0, 0.0},
        {"red", 255, 0, 0, 53.2408, 80.0925, 67.2032},
        {"green", 0, 255, 0, 87.7347, -86.1827, 83.1793},
        {"blue", 0, 0, 255, 32.2970, 79.1875, -107.8602},
        {"mid grey", 128, 128, 128, 53.5850, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Lab lab = col_lab_from_srgb(c.r, c.g, c.b);
        // The table is rounded to four decimals, so an exact comparison would fail.
        EXPECT_NEAR(lab.L, c.L, 2e-4);
        EXPECT_NEAR(lab.a, c.a, 2e-4);
        EXPECT_NEAR(lab.b, c.bb, 2e-4);
    }
}

TEST(Lab, EveryByteComesBackFromItsLight)
{
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(value);
        const double light = col_linear_from_srgb(static_cast<uint8_t>(value));
        EXPECT_EQ(col_srgb_from_linear(light), value);
        // Bytes 0 to 10 take the straight part (10 / 255 is about 0.0392), 11 and up the power.
        const double exact = value / 255.0 <= 0.04045
                                 ? value / 255.0 / 12.92
                                 : std::pow((value / 255.0 + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(light, exact, 1e-15);
    }
    // Light outside 0 to 1 is clamped to the end bytes, and NaN gives 0.
    EXPECT_EQ(col_srgb_from_linear(-1.0), 0);
    EXPECT_EQ(col_srgb_from_linear(2.0), 255);
    EXPECT_EQ(col_srgb_from_linear(std::nan("")), 0);
}

TEST(Lab, DifferenceIsSquaredDistance)
{
    // The differences are 3, 4 and 0, so 9 + 16 + 0 = 25; a rooted result would be 5.
    const Lab x{50, 10, -10}, y{53, 14, -10};
    EXPECT_DOUBLE_EQ(col_delta_e76_squared(x, y), 25.0);
    EXPECT_DOUBLE_EQ(col_delta_e76_squared(x, x), 0.0);
}

} // namespace
