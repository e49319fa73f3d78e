// The project's font: a glyph for each printable byte, every row drawn of
// ink and background only, and the letters with descenders reaching below
// the baseline while all the others stand on it.
#include "picture/font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The lowest row with ink, or -1 for a glyph with none.
int lowest_ink(const FontGlyph &glyph)
{
    int lowest = -1;
    for (int row = 0; row < FONT_HEIGHT; ++row)
        for (int column = 0; column < FONT_WIDTH; ++column)
            if (font_ink(glyph, column, row))
                lowest = row;
    return lowest;
}

TEST(Font, EveryPrintableByteHasAWholeGlyph)
{
    for (int c = 0; c < 256; ++c) {
        const FontGlyph *glyph = font_glyph(static_cast<char>(c));
        ASSERT_EQ(glyph != nullptr, c >= 0x20 && c <= 0x7E) << c;
        if (!glyph)
            continue;
        for (int row = 0; row < FONT_HEIGHT; ++row) {
            ASSERT_NE(glyph->rows[row], nullptr) << c << " row " << row;
            EXPECT_EQ(std::strlen(glyph->rows[row]), static_cast<size_t>(FONT_WIDTH));
            EXPECT_EQ(std::string(glyph->rows[row]).find_first_not_of(".#"), std::string::npos);
        }
    }
}

// "disPlay" read as "display" only when p and y hang below the line: the
// descenders end in the row under the baseline, every other glyph (the
// ellipsis too) ends on or above it, and the small letters of both kinds
// begin at the same height, so a word keeps one x-height.
TEST(Font, DescendersReachBelowTheBaseline)
{
    const std::string descenders = "gjpqy";
    for (int c = 0x21; c <= 0x7E; ++c) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c)));
        const int lowest = lowest_ink(*font_glyph(static_cast<char>(c)));
        if (descenders.find(static_cast<char>(c)) != std::string::npos)
            EXPECT_EQ(lowest, FONT_HEIGHT - 1);
        else
            EXPECT_LE(lowest, FONT_ASCENT - 1);
    }
    EXPECT_EQ(lowest_ink(*font_ellipsis()), FONT_ASCENT - 1);
    const auto top = [](char c) {
        for (int row = 0; row < FONT_HEIGHT; ++row)
            if (std::string(font_glyph(c)->rows[row]).find('#') != std::string::npos)
                return row;
        return -1;
    };
    for (char c : std::string("gpqy"))
        EXPECT_EQ(top(c), top('o')) << c;
    EXPECT_EQ(top('j'), top('i'));
}

} // namespace
