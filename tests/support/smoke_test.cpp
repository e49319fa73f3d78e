/*
 * Checks that 32-bit values are stored low byte first and both widths read back.
 */
#include "support/byteorder.h"

#include <gtest/gtest.h>

TEST(ByteOrder, RoundTrip)
{
    uint8_t bytes[4];
    le32_put(bytes, 0x80402010u);
    EXPECT_EQ(bytes[0], 0x10);
    EXPECT_EQ(bytes[3], 0x80);
    EXPECT_EQ(le32_get(bytes), 0x80402010u);
    le16_put(bytes, 0xBEEF);
    EXPECT_EQ(le16_get(bytes), 0xBEEF);
}
