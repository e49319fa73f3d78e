// The project's own small bitmap font: 5 x 7 pixels a glyph down to the
// baseline, for every printable ASCII byte, and one row below it for the
// descenders, so that a glyph fills at most 5 x 8 and fits a console font's
// 8 x 8 character with a column to spare. The demo's console font and
// lumpkit's contact sheets are drawn with it, so that no font made by others
// is shipped.
#pragma once

constexpr int FONT_WIDTH = 5;
constexpr int FONT_ASCENT = 7;  // rows from the top down to the baseline: a capital's height
constexpr int FONT_HEIGHT = 8;  // every row, the descenders' one below the baseline included
constexpr int FONT_ADVANCE = 6; // from one glyph to the next: a column of space

// The rows of a glyph from the top, each FONT_WIDTH characters: '#' ink, '.'
// background.
struct FontGlyph {
    const char *rows[FONT_HEIGHT];
};

// The glyph of a byte from 0x20 to 0x7E; null for every other byte.
const FontGlyph *font_glyph(char c);

// Three dots in the space of one glyph, to end a text that was cut short.
const FontGlyph *font_ellipsis();

// Whether the glyph has ink at (column, row); false outside it.
inline bool font_ink(const FontGlyph &glyph, int column, int row)
{
    return column >= 0 && column < FONT_WIDTH && row >= 0 && row < FONT_HEIGHT &&
           glyph.rows[row][column] == '#';
}
