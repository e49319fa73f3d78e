// A sheet: one PNG showing the pictures and textures of an archive in a grid
// of cells, each with its name and size under it.
//
// The sheet is drawn one row of cells at a time and written row by row
// through the streaming PNG writer, while workers (support/jobs.h) read and
// scale the pictures of the cells ahead: memory is a row of cells and the
// pictures in flight, whatever the archive holds. Nothing here prints: a cell
// whose picture cannot be read is handed to the caller, in cell order, to be
// said.
#pragma once

#include "archive/archive.h"
#include "archive/wal.h"
#include "picture/picture.h"
#include "picture/sprite.h"
#include "wad2/pictures.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What one cell shows: an entry's picture, where it lies in the file.
struct SheetCell {
    PictureEntry picture;
    uint32_t     entry = 0; // its entry of the archive
    std::string  name;      // the whole name or path, for its label
    // Empty: it is drawn; else why it cannot be (its cell says
    // "unreadable"). too_large: more pixels than EXTRACT_MAX_PIXELS.
    std::string problem;
    bool        too_large = false;
    // A sprite's picture (its entry) or a WAL's level 0, in place of an
    // entry read as a WAD's picture.
    enum class From { wad, sprite, wal } from = From::wad;
    uint32_t width = 0, height = 0; // the picture's sides, when known unread
};

// The cells of an archive, and what the sheet says beside them.
struct SheetPlan {
    std::vector<SheetCell> cells;
    size_t                 others = 0;   // entries that are no picture, or left out by the cap
    size_t                 left_out = 0; // pictures past the cap, among the others
    size_t                 external = 0; // a map's textures kept in WADs, among the others
    bool                   wants_palette = false; // a picture needs an outside palette
    bool                   own_palettes = false;  // a picture carries its own (WAD3)
};

// What is planned: the names that match filter (every name when empty), and
// no more than max_cells pictures (0: every one).
struct SheetSelection {
    std::string filter;
    uint32_t    max_cells = 0;
};

// The cells of an archive of typed entries: its pictures and textures.
SheetPlan sheet_plan_typed(const Archive &archive, const SheetSelection &selection);
// Of an archive of paths: the pictures with a size header that extraction
// converts (a PAK's gfx/*.lmp), labelled with their paths.
SheetPlan sheet_plan_paths(const Archive &archive, const SheetSelection &selection);
// Of a sprite: every picture, named "group.frame".
SheetPlan sheet_plan_sprite(const Archive &archive, const SheetSelection &selection);
// Of a WAL: its level 0, named by its stored name.
SheetPlan sheet_plan_wal(const Archive &archive, const WalHeader &header);

// The grid: cells of cell x cell pixels with room around them and two lines
// of label under them, roughly square unless the columns are given, and a
// footer line when other entries are not shown.
struct SheetLayout {
    uint32_t cell = 0, cell_width = 0, cell_height = 0;
    uint32_t columns = 0, rows = 0;
    uint32_t footer = 0; // the footer's height; 0: none
    uint64_t width = 0, height = 0;
    uint64_t band_bytes = 0; // what a row of cells takes drawn
};

enum class SheetRefusal {
    none,
    too_large_for_png, // a side past 2^31 - 1
    band_too_large,    // a row of cells past 1 GiB: fewer columns or smaller cells
};

// The layout of count cells (at least one) with others entries not shown;
// columns 0: what makes it roughly square.
SheetRefusal sheet_layout(size_t count, uint32_t cell, uint32_t columns, size_t others,
                          bool truecolour, SheetLayout *layout);

// Where the pictures come from and how they are drawn.
struct SheetSource {
    const Archive *archive = nullptr;
    std::FILE     *stream = nullptr; // the archive's, read on the caller's thread
    std::string    file;             // the file it lies in, opened again by each worker
    SpriteHeader   sprite{};         // when its cells are a sprite's
    WalHeader      wal;              // when its cell is a WAL's
    const Palette *palette = nullptr;
    bool           named = false; // the user's palette: it wins over WAD3's own
    bool           truecolour = false;
    unsigned       workers = 1;
    uint64_t       budget = uint64_t{320} << 20; // bytes the pictures being drawn hold at most
};

// A cell that could not be drawn: its place in the plan and why (the cell's
// problem, or what reading it found).
using SheetUnreadable = std::function<void(size_t cell, const std::string &problem)>;

class SheetBand;

// Draws a sheet. Made before its file, so that the row of cells, the sheet's
// one large block, is taken before anything is created.
class SheetPainter {
  public:
    SheetPainter(const SheetPlan &plan, const SheetLayout &layout, const SheetSource &source);
    ~SheetPainter();
    SheetPainter(const SheetPainter &) = delete;
    SheetPainter &operator=(const SheetPainter &) = delete;

    // Writes the whole sheet to stream as a PNG, saying each unreadable cell
    // in order. False, with errno of the write that failed, when the PNG
    // could not be written whole (nothing is said after that).
    bool write(std::FILE *stream, const SheetUnreadable &unreadable);

  private:
    const SheetPlan           &plan_;
    const SheetLayout         &layout_;
    const SheetSource         &source_;
    uint8_t                    ink_[3] = {0, 0, 0};
    uint8_t                    background_[3] = {255, 255, 255};
    std::unique_ptr<SheetBand> band_;
};
