// lumpkit sheet: one PNG showing every picture and texture of an archive in
// a grid of cells, each with its name and size under it.
//
// The sheet is drawn one row of cells at a time, reading one picture at a
// time, and written row by row through the streaming PNG writer: memory is a
// row of cells and one picture, whatever the archive holds.
#include "lumpkit/lumpkit.h"

#include "archive/pak.h"
#include "archive/spr.h"
#include "archive/wal.h"
#include "image/image.h"
#include "lumpkit/pictures.h"
#include "picture/font.h"
#include "support/ascii.h"
#include "support/mem.h"
#include "support/names.h"
#include "support/owned.h"
#include "support/path.h"
#include "lumpkit/budget.h"
#include "support/jobs.h"
#include "support/platform.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace lumpkit {
namespace {

constexpr uint32_t PAD = 4;                // around each picture
constexpr uint32_t LINE = FONT_ASCENT + 3; // a line of text with its spacing, where the
                                           // descenders reach
constexpr uint64_t MAX_BAND_BYTES = uint64_t{1} << 30;

// The writer closed, its result unlooked at, when a sheet is given up.
struct PngCloser {
    void operator()(PngWriter *writer) const { png_close(writer); }
};

// What one cell shows: an entry's picture, where it lies in the file.
struct Cell {
    PictureEntry picture;
    std::string  name;    // the whole name or path, for its label
    std::string  label;   // "entry N (NAME)", for messages
    std::string  problem; // empty: drawn; else "unreadable"
    // A sprite's picture (its entry index) or a WAL's level 0, in place of
    // an entry read as a WAD's picture.
    enum class From { wad, sprite, wal } from = From::wad;
    uint32_t index = 0;
    uint32_t width = 0, height = 0; // the picture's sides, when known unread
};

// What the pictures of a sprite or a WAL are read with.
struct FrameSource {
    const Archive *archive = nullptr;
    SpriteHeader   sprite{};
    WalHeader      wal;
    const uint8_t *background = nullptr; // RGB that see-through pixels are drawn over
};

// A picture as its cell shows it: scaled, in the sheet's pixels (indices, or
// RGB on a truecolour sheet), with the size its label gives; or the problem
// that kept it from being read.
struct Drawn {
    uint32_t             width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::string          size;
    std::string          problem;
};

// Where a cell's picture comes from: entries whose data is the same picture
// (an archive may point many at one) are read and scaled once.
struct Source {
    uint64_t      position;
    uint32_t      size;
    PictureLayout layout;
    bool          operator<(const Source &other) const
    {
        return std::tie(position, size, layout) <
               std::tie(other.position, other.size, other.layout);
    }
};

// Shared pictures kept for the cells still to come, within this many bytes;
// past it a picture is read again for each of its cells.
constexpr uint64_t SHARED_BYTES = uint64_t{64} << 20;

// Shell-style matching with the ASCII letters folded: '*' any run, '?' any
// one byte, '\' takes the next byte literally (texture names begin with '*').
// The usual single-backtrack walk: linear in practice, never exponential.
bool glob_matches(const std::string &pattern, const std::string &name)
{
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            resume = n;
            continue;
        }
        if (p < pattern.size()) {
            const bool escaped = pattern[p] == '\\' && p + 1 < pattern.size();
            const char want = pattern[escaped ? p + 1 : p];
            if ((!escaped && want == '?') || ascii_lower(want) == ascii_lower(name[n])) {
                p += escaped ? 2 : 1;
                ++n;
                continue;
            }
        }
        if (star == std::string::npos)
            return false;
        p = star;
        n = ++resume;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The palette's darkest and lightest colours, by their perceived brightness;
// the lowest index where two are alike.
void extremes(const Palette *palette, uint8_t *darkest, uint8_t *lightest)
{
    long low = 1L << 30, high = -1;
    for (int i = 0; i < 256; ++i) {
        const long light =
            299L * palette[3 * i] + 587L * palette[3 * i + 1] + 114L * palette[3 * i + 2];
        if (light < low) {
            low = light;
            *darkest = static_cast<uint8_t>(i);
        }
        if (light > high) {
            high = light;
            *lightest = static_cast<uint8_t>(i);
        }
    }
}

// A band of the sheet, one row of cells high, in indices or in RGB.
class Band {
  public:
    Band(uint32_t width, uint32_t height, bool truecolour)
        : width_(width), height_(height), depth_(truecolour ? 3 : 1),
          pixels_(static_cast<size_t>(width) * height * depth_)
    {
    }
    void fill(const uint8_t *colour)
    {
        for (size_t i = 0; i < pixels_.size(); i += depth_)
            std::memcpy(&pixels_[i], colour, depth_);
    }
    void put(uint32_t x, uint32_t y, const uint8_t *colour)
    {
        if (x < width_ && y < height_)
            std::memcpy(&pixels_[(static_cast<size_t>(y) * width_ + x) * depth_], colour, depth_);
    }
    // A block of width x height pixels in the band's depth, from (x, y); the
    // caller keeps it inside the band.
    void put_block(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint8_t *block)
    {
        for (uint32_t row = 0; row < height; ++row)
            std::memcpy(&pixels_[(static_cast<size_t>(y + row) * width_ + x) * depth_],
                        block + size_t{row} * width * depth_, size_t{width} * depth_);
    }
    const uint8_t *row(uint32_t y) const
    {
        return &pixels_[static_cast<size_t>(y) * width_ * depth_];
    }
    uint32_t height() const { return height_; }

  private:
    uint32_t             width_, height_;
    size_t               depth_;
    std::vector<uint8_t> pixels_;
};

using Glyphs = std::vector<const FontGlyph *>;

// The glyphs of a text; bytes without a glyph of their own show as '?'.
Glyphs glyphs_of(const std::string &text)
{
    Glyphs glyphs;
    for (char c : text)
        glyphs.push_back(font_glyph(c) ? font_glyph(c) : font_glyph('?'));
    return glyphs;
}

// At most max glyphs of a text: one that is longer is cut and ends in an
// ellipsis.
Glyphs fit(const std::string &text, size_t max)
{
    Glyphs glyphs = glyphs_of(text);
    if (glyphs.size() > max) {
        glyphs.resize(max > 0 ? max - 1 : 0);
        if (max > 0)
            glyphs.push_back(font_ellipsis());
    }
    return glyphs;
}

// A cell's label: "NAME WxH" on one line where it fits, else the name on the
// first line and the size on the second, each cut where it still does not.
void label_lines(const std::string &name, const std::string &size, size_t max, Glyphs *first,
                 Glyphs *second)
{
    const std::string whole = size.empty() ? name : name + " " + size;
    if (whole.size() <= max) {
        *first = glyphs_of(whole);
        second->clear();
        return;
    }
    *first = fit(name, max);
    *second = fit(size, max);
}

// Draws glyphs from (x, y), their top-left corner.
void draw_glyphs(Band &band, uint32_t x, uint32_t y, const Glyphs &glyphs, const uint8_t *ink)
{
    for (size_t i = 0; i < glyphs.size(); ++i)
        for (int row = 0; row < FONT_HEIGHT; ++row)
            for (int column = 0; column < FONT_WIDTH; ++column)
                if (font_ink(*glyphs[i], column, row))
                    band.put(x + static_cast<uint32_t>(i) * FONT_ADVANCE + column, y + row, ink);
}

// How many glyphs a span holds, with a glyph's room of margin on each side
// so that the labels of neighbouring cells never run together.
size_t glyphs_in(uint32_t span)
{
    return span > 2 * FONT_ADVANCE ? (span - 2 * FONT_ADVANCE + 1) / FONT_ADVANCE : 0;
}

// Glyphs centred in a span of the given width.
void draw_centred(Band &band, uint32_t left, uint32_t span, uint32_t y, const Glyphs &glyphs,
                  const uint8_t *ink)
{
    const uint32_t width =
        glyphs.empty() ? 0 : static_cast<uint32_t>(glyphs.size()) * FONT_ADVANCE - 1;
    draw_glyphs(band, left + (span > width ? (span - width) / 2 : 0), y, glyphs, ink);
}

// The sides a picture is drawn at: as it is when it fits the cell, else
// scaled down, keeping its shape, until its longer side is the cell's.
void fitted(uint32_t width, uint32_t height, uint32_t cell, uint32_t *drawn_width,
            uint32_t *drawn_height)
{
    const uint32_t longer = std::max(width, height);
    if (longer <= cell) {
        *drawn_width = width;
        *drawn_height = height;
        return;
    }
    *drawn_width = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{width} * cell / longer));
    *drawn_height = std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{height} * cell / longer));
}

// A sprite's picture as the engine draws it, over the sheet's background, and
// scaled to the cell: always in true colour, since a frame's colours come
// from blending.
Drawn draw_sprite(std::FILE *stream, const FrameSource &source, const Cell &cell,
                  const Palette *palette, uint32_t cell_side)
{
    Drawn                drawn;
    const Archive       &archive = *source.archive;
    const SpriteFrame   *frame = spr_archive_frame(archive, cell.index);
    SpriteProblem        problem = SpriteProblem::none;
    std::vector<uint8_t> rgba;
    if (source.sprite.version == SPRITE_RGBA) {
        if (!sprite_read_rgba(stream, archive.base, source.sprite, *frame, &rgba, &problem)) {
            drawn.problem = sprite_problem_text(problem);
            return drawn;
        }
    } else {
        PicturePtr picture(
            sprite_read_picture(stream, archive.base, source.sprite, *frame, &problem));
        if (!picture) {
            drawn.problem = sprite_problem_text(problem);
            return drawn;
        }
        rgba.resize(size_t{picture->width} * picture->height * 4);
        sprite_picture_rgba(source.sprite, *picture, palette, rgba.data());
    }
    drawn.size = std::to_string(frame->width) + "x" + std::to_string(frame->height);
    fitted(frame->width, frame->height, cell_side, &drawn.width, &drawn.height);
    drawn.pixels.resize(size_t{drawn.width} * drawn.height * 3);
    uint8_t *to = drawn.pixels.data();
    for (uint32_t y = 0; y < drawn.height; ++y) {
        const uint32_t source_y = static_cast<uint32_t>(uint64_t{y} * frame->height / drawn.height);
        for (uint32_t x = 0; x < drawn.width; ++x) {
            const uint32_t source_x =
                static_cast<uint32_t>(uint64_t{x} * frame->width / drawn.width);
            const uint8_t *from = &rgba[(size_t{source_y} * frame->width + source_x) * 4];
            for (int c = 0; c < 3; ++c)
                *to++ = static_cast<uint8_t>(
                    (from[c] * from[3] + source.background[c] * (255 - from[3]) + 127) / 255);
        }
    }
    return drawn;
}

// Reads a cell's picture and scales it to the cell.
Drawn draw_picture(std::FILE *stream, const FrameSource &frames, const Cell &cell,
                   const Palette *palette, bool named, bool truecolour, uint32_t cell_side)
{
    Drawn drawn;
    drawn.problem = cell.problem;
    if (!drawn.problem.empty())
        return drawn;
    if (cell.from == Cell::From::sprite)
        return draw_sprite(stream, frames, cell, palette, cell_side);
    Palette        own[PAL_SIZE];
    bool           has_own = false;
    PictureProblem problem = PictureProblem::none;
    PicturePtr     picture(
            cell.from == Cell::From::wal
                ? wal_read_level(stream, frames.archive->base, frames.archive->length, frames.wal, 0)
                : wad_read_picture(stream, cell.picture, 0, own, &has_own, &problem));
    if (!picture) {
        drawn.problem =
            cell.from == Cell::From::wal ? "level 0 cannot be read" : pic_problem_text(problem);
        return drawn;
    }
    drawn.size = std::to_string(picture->width) + "x" + std::to_string(picture->height);
    const Palette *colours = (has_own && !named) ? own : palette;
    const size_t   depth = truecolour ? 3 : 1;
    fitted(picture->width, picture->height, cell_side, &drawn.width, &drawn.height);
    drawn.pixels.resize(size_t{drawn.width} * drawn.height * depth);
    uint8_t *to = drawn.pixels.data();
    for (uint32_t y = 0; y < drawn.height; ++y) {
        const uint32_t source_y =
            static_cast<uint32_t>(uint64_t{y} * picture->height / drawn.height);
        const uint8_t *row = picture->pixels + size_t{source_y} * picture->width;
        for (uint32_t x = 0; x < drawn.width; ++x) {
            const uint8_t index =
                row[static_cast<uint32_t>(uint64_t{x} * picture->width / drawn.width)];
            std::memcpy(to, truecolour ? &colours[3 * index] : &index, depth);
            to += depth;
        }
    }
    return drawn;
}

// The cells of an archive of typed entries: its pictures and textures.
struct Plan {
    std::vector<Cell> cells;
    size_t            others = 0, left_out = 0, external = 0;
    bool              wants_palette = false, own_palettes = false;

    // Whether the cap leaves another picture out: those past it count among
    // the other entries, unlooked at.
    bool full(const SheetOptions &options)
    {
        if (options.max_cells == 0 || cells.size() < options.max_cells)
            return false;
        ++left_out;
        return true;
    }
};

std::string too_large(uint32_t width, uint32_t height)
{
    return std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the 16384 x 16384 that lumpkit draws";
}

void plan_wad(const SheetOptions &options, const Archive &archive, Plan *plan)
{
    std::FILE *stream = archive.stream;
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        if (!options.filter.empty() && !glob_matches(options.filter, entry.name))
            continue;
        // A map's texture kept in a WAD has no picture here.
        if (entry.external) {
            ++plan->external;
            ++plan->others;
            continue;
        }
        const EntryKind &kind = wad_entry_kind_of(entry.type, entry.name, archive.magic);
        // An 'E' entry of an unknown size still claims to be a picture: its
        // cell says it cannot be read, as extraction reports it.
        if (kind.layout == PictureLayout::none) {
            ++plan->others;
            continue;
        }
        if (plan->full(options))
            continue;
        const PictureEntry place{archive_entry_position(archive, entry),
                                 static_cast<uint32_t>(entry.size), kind.layout};
        std::string        problem = archive_entry_inside(archive, entry)
                                         ? picture_problem(stream, place)
                                         : "its data lies outside the file";
        uint32_t           picture_width = 0, picture_height = 0;
        if (problem.empty() &&
            (!wad_picture_sides(stream, place, &picture_width, &picture_height) ||
             uint64_t{picture_width} * picture_height > MAX_PICTURE_PIXELS))
            problem = too_large(picture_width, picture_height);
        if (problem.empty()) {
            plan->wants_palette = plan->wants_palette || needs_outside_palette(kind.layout);
            plan->own_palettes = plan->own_palettes || !needs_outside_palette(kind.layout);
        }
        Cell cell{place, entry.name, entry_label(i, entry.name), problem};
        cell.width = picture_width;
        cell.height = picture_height;
        plan->cells.push_back(cell);
    }
}

// The cells of an archive of paths: the pictures with a size header that
// extraction converts (a PAK's gfx/*.lmp), labelled with their paths.
void plan_paths(const SheetOptions &options, const Archive &archive, Plan *plan)
{
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        if (!options.filter.empty() && !glob_matches(options.filter, entry.name))
            continue;
        uint32_t       width = 0, height = 0;
        const uint64_t position = archive_entry_position(archive, entry);
        // The picture readers take 32-bit positions.
        if (position + entry.size > UINT32_MAX ||
            !pak_entry_is_qpic(archive.stream, archive, entry, &width, &height)) {
            ++plan->others;
            continue;
        }
        if (plan->full(options))
            continue;
        const PictureEntry place{position, static_cast<uint32_t>(entry.size), PictureLayout::sized};
        std::string        problem;
        if (uint64_t{width} * height > MAX_PICTURE_PIXELS)
            problem = too_large(width, height);
        plan->wants_palette = true;
        Cell cell{place, entry.name, entry_label(i, entry.name), problem};
        cell.width = width;
        cell.height = height;
        plan->cells.push_back(cell);
    }
}

// The cells of a sprite: every picture, named "group.frame".
void plan_sprite(const SheetOptions &options, const Archive &archive, Plan *plan)
{
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        if (!options.filter.empty() && !glob_matches(options.filter, entry.name))
            continue;
        if (plan->full(options))
            continue;
        const SpriteFrame *frame = spr_archive_frame(archive, i);
        const PictureEntry place{archive.base + frame->offset, static_cast<uint32_t>(frame->size),
                                 PictureLayout::none};
        std::string        problem;
        if (frame->width == 0 || frame->height == 0)
            problem = sprite_problem_text(SpriteProblem::zero_side);
        else if (uint64_t{frame->width} * frame->height > MAX_PICTURE_PIXELS)
            problem = too_large(frame->width, frame->height);
        Cell cell{place, entry.name, entry_label(i, entry.name), problem};
        cell.from = Cell::From::sprite;
        cell.index = i;
        cell.width = frame->width;
        cell.height = frame->height;
        plan->cells.push_back(cell);
    }
}

// The one cell of a WAL: its level 0, named by its stored name.
void plan_wal(const Archive &archive, const WalHeader &header, Plan *plan)
{
    std::string problem;
    if (!wal_level_inside(header, 0, archive.length))
        problem = "level 0 lies outside the file";
    else if (header.width == 0 || header.height == 0)
        problem = "a side of 0";
    else if (uint64_t{header.width} * header.height > MAX_PICTURE_PIXELS)
        problem = too_large(header.width, header.height);
    const ArchiveEntry entry = archive_entry(archive, 0);
    Cell               cell{PictureEntry{archive.base, 0, PictureLayout::none}, entry.name,
              entry_label(0, entry.name), problem};
    cell.from = Cell::From::wal;
    cell.width = header.width;
    cell.height = header.height;
    plan->cells.push_back(cell);
}

Source source_of(const Cell &cell)
{
    return Source{cell.picture.position, cell.picture.size, cell.picture.layout};
}

// The bytes a cell's picture takes drawn, from its sides unread (a cell
// already known unreadable draws nothing). A sprite's pictures are drawn in
// true colour on every sheet.
uint64_t drawn_bytes(const Cell &cell, uint32_t cell_side, size_t depth)
{
    if (!cell.problem.empty())
        return 0;
    uint32_t width = 0, height = 0;
    fitted(cell.width, cell.height, cell_side, &width, &height);
    return uint64_t{width} * height * (cell.from == Cell::From::sprite ? 3 : depth);
}

// What drawing a cell holds at once: the picture read (a sprite's also as
// RGBA), the picture drawn, and a palette and buffers.
uint64_t draw_cost(const Cell &cell, uint32_t cell_side, size_t depth)
{
    const uint64_t pixels = uint64_t{cell.width} * cell.height;
    return pixels * (cell.from == Cell::From::sprite ? 5 : 1) +
           drawn_bytes(cell, cell_side, depth) + (uint64_t{64} << 10);
}

// How a cell gets its picture: drawn by a job of its own (then perhaps kept
// for the later cells of its source), or the one kept (then perhaps let go,
// its last cell filled).
struct CellUse {
    size_t job = JOB_NONE;
    bool   keep = false;
    bool   release = false;
};

// Shared pictures are kept for the cells still to come while they fit in
// SHARED_BYTES; past it a picture is drawn again for each of its cells.
std::vector<CellUse> plan_uses(const std::vector<Cell> &cells, uint32_t cell_side, size_t depth)
{
    std::vector<CellUse>     use(cells.size());
    std::map<Source, size_t> uses; // how many cells each source has still to fill
    for (const Cell &cell : cells)
        ++uses[source_of(cell)];
    std::map<Source, uint64_t> kept;
    uint64_t                   kept_bytes = 0;
    size_t                     jobs = 0;
    for (size_t at = 0; at < cells.size(); ++at) {
        const Source source = source_of(cells[at]);
        const size_t left = --uses[source];
        const auto   found = kept.find(source);
        if (found != kept.end()) {
            if (left == 0) {
                use[at].release = true;
                kept_bytes -= found->second;
                kept.erase(found);
            }
            continue;
        }
        use[at].job = jobs++;
        const uint64_t bytes = drawn_bytes(cells[at], cell_side, depth);
        if (left > 0 && kept_bytes + bytes <= SHARED_BYTES) {
            use[at].keep = true;
            kept_bytes += bytes;
            kept.emplace(source, bytes);
        }
    }
    return use;
}

// A worker's own stream of the archive's file, opened at its first picture.
struct Reader {
    bool      opened = false;
    StreamPtr stream;
};

} // namespace

int run_sheet(const SheetOptions &options)
{
    ArchiveSource where;
    if (!open_source(options.archive, &where))
        return STATUS_FAILED;
    const Archive &opened = where.opened.archive();
    Plan           plan;
    std::FILE     *stream = opened.stream;
    FrameSource    frames;
    frames.archive = &opened;
    const bool sprite = spr_archive_header(opened, &frames.sprite);
    const bool wal = !sprite && wal_archive_header(opened, &frames.wal);
    if (sprite) {
        plan_sprite(options, opened, &plan);
    } else if (wal) {
        plan_wal(opened, frames.wal, &plan);
    } else if (opened.reader->paths) {
        plan_paths(options, opened, &plan);
    } else {
        if (!typed_entries(options.archive, opened))
            return STATUS_FAILED;
        plan_wad(options, opened, &plan);
    }
    std::vector<Cell> &cells = plan.cells;
    size_t             others = plan.others;
    const size_t       left_out = plan.left_out;
    const bool         own_palettes = plan.own_palettes;
    if (cells.empty()) {
        const std::string why =
            plan.external > 0 ? " (" + std::to_string(plan.external) +
                                    (plan.external == 1 ? " texture is" : " textures are") +
                                    " kept in WADs, not in the map)"
            : options.filter.empty() ? std::string()
                                     : std::string(" (none matches the filter)");
        say("%s: no pictures to draw%s", shown(options.archive).c_str(), why.c_str());
        return STATUS_FAILED;
    }

    PaletteChoice  palette;
    const Archive *outer = where.opened.is_inner ? &where.opened.outer : nullptr;
    const bool     chosen =
        sprite ? choose_sprite_palette(options.palette, frames.sprite, opened, outer,
                                           options.report, &palette)
            : wal
                ? choose_wal_palette(options.palette, options.archive, outer, options.report, &palette)
            : opened.reader->paths ? choose_palette(options.palette, opened, options.report, &palette)
                                   : choose_palette(options.palette, opened, plan.wants_palette,
                                                    own_palettes, options.report, &palette, outer);
    if (!chosen)
        return STATUS_FAILED;
    // One palette for every picture makes an indexed sheet; WAD3's own
    // palettes, unless the user named one for all, need true colour.
    const bool truecolour = sprite || (own_palettes && !palette.named) || !palette.palette;

    std::string output = options.output;
    if (output.empty()) {
        MemPtr<char> derived(path_change_extension(where.output_base.c_str(), nullptr, "png"));
        output = derived.get();
    }
    // Not even --force writes the sheet over the archive it is drawn from.
    if (names_stream(output, stream)) {
        say("%s is the archive being read; nothing was written", shown(output).c_str());
        return STATUS_FAILED;
    }
    if (!output_may_go(output, options.force))
        return STATUS_FAILED;

    const uint32_t cell_side = options.cell;
    const uint32_t cell_w = cell_side + 2 * PAD;
    const uint32_t cell_h = cell_side + 2 * PAD + 2 * LINE;
    // Roughly square: as many columns as rows would make, given the cells'
    // shape.
    uint32_t columns = options.columns;
    if (columns == 0)
        columns = static_cast<uint32_t>(
            std::ceil(std::sqrt(static_cast<double>(cells.size()) * cell_h / cell_w)));
    columns =
        std::max<uint32_t>(1, std::min<uint32_t>(columns, static_cast<uint32_t>(cells.size())));
    const uint32_t rows = static_cast<uint32_t>((cells.size() + columns - 1) / columns);
    others += left_out;
    const uint32_t footer = others > 0 ? LINE + PAD : 0;
    const uint64_t width = uint64_t{columns} * cell_w;
    const uint64_t height = uint64_t{rows} * cell_h + footer;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        say("a sheet of %u columns and %u rows of %u-pixel cells is too large for a PNG", columns,
            rows, cell_side);
        return STATUS_FAILED;
    }
    // The sheet is drawn a row of cells at a time; a row that would take more
    // than this (and pages of memory the system may not have) is refused.
    const uint64_t band_bytes = width * cell_h * (truecolour ? 3 : 1);
    if (band_bytes > MAX_BAND_BYTES) {
        say("a row of %u cells of %u pixels needs %llu MiB; give fewer --columns or a smaller "
            "--cell",
            columns, cell_side, static_cast<unsigned long long>(band_bytes >> 20));
        return STATUS_FAILED;
    }

    uint8_t ink[3] = {0, 0, 0};
    uint8_t background[3] = {255, 255, 255};
    if (!truecolour) {
        uint8_t darkest = 0, lightest = 0;
        extremes(palette.palette, &darkest, &lightest);
        ink[0] = darkest;
        background[0] = lightest;
    }

    // The row of cells is the sheet's one large block: taken before the file
    // is made, so that a sheet too large for memory leaves nothing behind.
    Band band(static_cast<uint32_t>(width), cell_h, truecolour);
    frames.background = background;

    // Which cells draw their picture and which show the one drawn for an
    // earlier cell of the same source, decided before any is drawn (from the
    // sides each will be drawn at), so that the pictures can be drawn ahead
    // by the workers while the rows are written in order.
    const size_t depth = truecolour ? 3 : 1;
    std::vector<CellUse> use = plan_uses(cells, cell_side, depth);
    std::vector<size_t>  drawn_cells; // the cell of each job
    for (size_t at = 0; at < cells.size(); ++at)
        if (use[at].job != JOB_NONE)
            drawn_cells.push_back(at);

    OutputFile file;
    errno = 0;
    if (!file.create(output, options.force)) {
        say("%s: cannot create: %s", shown(output).c_str(), std::strerror(errno));
        return STATUS_FAILED;
    }
    std::unique_ptr<PngWriter, PngCloser> png(png_open(file.stream(), static_cast<uint32_t>(width),
                                                       static_cast<uint32_t>(height), truecolour,
                                                       palette.palette, PNG_NO_TRANSPARENCY));
    bool                                  ok = png != nullptr;
    int                                   status = STATUS_OK;

    // Each worker reads through a stream of its own, of the file first
    // opened; one that cannot gives its pictures back to this thread, which
    // reads them through the archive's own stream.
    const std::thread::id taker = std::this_thread::get_id();
    PlatformFileId        identity;
    const bool            identity_known = platform_stream_id(stream, &identity) == 1;
    auto draw = [&](JobRun<Reader> &run) {
        const Cell &cell = cells[drawn_cells[run.job]];
        std::FILE  *from = stream;
        if (std::this_thread::get_id() != taker) {
            Reader &reader = run.state;
            if (!reader.opened) {
                reader.opened = true;
                reader.stream.reset(std::fopen(where.file.c_str(), "rb"));
                PlatformFileId other;
                if (reader.stream && identity_known &&
                    !(platform_stream_id(reader.stream.get(), &other) == 1 && other == identity))
                    reader.stream.reset();
            }
            if (!reader.stream)
                throw std::runtime_error("no stream of its own");
            from = reader.stream.get();
        }
        const std::unique_ptr<JobShare> share = run.admit(draw_cost(cell, cell_side, depth));
        return draw_picture(from, frames, cell, palette.palette, palette.named, truecolour,
                            cell_side);
    };
    JobSettings settings;
    settings.workers = worker_count(0);
    settings.window = std::max<size_t>(8, 4 * size_t{settings.workers});
    // Half the run's budget: the largest pictures are drawn one at a time,
    // as they were before the sheet had workers.
    settings.budget = picture_budget() / 2;
    OrderedJobs<Drawn, Reader> drawing(drawn_cells.size(), settings, draw);
    std::map<Source, Drawn>    kept;

    for (uint32_t row = 0; ok && row < rows; ++row) {
        band.fill(background);
        for (uint32_t column = 0; column < columns; ++column) {
            const size_t at = size_t{row} * columns + column;
            if (at >= cells.size())
                break;
            const Cell    &cell = cells[at];
            const uint32_t left = column * cell_w;
            const Source   source = source_of(cell);
            Drawn          own;
            if (use[at].job != JOB_NONE)
                own = drawing.take(use[at].job);
            const Drawn &drawn = use[at].job != JOB_NONE ? own : kept.at(source);
            if (!drawn.problem.empty()) {
                say("%s: %s: unreadable (%s)", shown(options.archive).c_str(), cell.label.c_str(),
                    drawn.problem.c_str());
                status = STATUS_FAILED;
                draw_centred(band, left, cell_w, PAD + cell_side / 2 - FONT_ASCENT / 2,
                             fit("unreadable", glyphs_in(cell_w)), ink);
            } else {
                const uint32_t x0 = left + PAD + (cell_side - drawn.width) / 2;
                const uint32_t y0 = PAD + (cell_side - drawn.height) / 2;
                band.put_block(x0, y0, drawn.width, drawn.height, drawn.pixels.data());
            }
            Glyphs first, second;
            label_lines(cell.name, drawn.size, glyphs_in(cell_w), &first, &second);
            draw_centred(band, left, cell_w, PAD + cell_side + 2, first, ink);
            draw_centred(band, left, cell_w, PAD + cell_side + 2 + LINE, second, ink);
            if (use[at].keep)
                kept.emplace(source, std::move(own));
            else if (use[at].release)
                kept.erase(source);
        }
        for (uint32_t y = 0; ok && y < band.height(); ++y)
            ok = png_write_row(png.get(), band.row(y)) == 1;
    }
    if (ok && footer > 0) {
        Band last(static_cast<uint32_t>(width), footer, truecolour);
        last.fill(background);
        const std::string text =
            "+ " + std::to_string(others) + (others == 1 ? " other entry" : " other entries");
        draw_glyphs(last, PAD, 2, fit(text, glyphs_in(static_cast<uint32_t>(width))), ink);
        for (uint32_t y = 0; ok && y < last.height(); ++y)
            ok = png_write_row(png.get(), last.row(y)) == 1;
    }
    const bool written = png_close(png.release()) != 0 && ok;
    const int  cause = errno; // of the write that failed, if one did
    errno = 0;
    if (!written || !file.commit()) {
        say("%s: %s", shown(output).c_str(),
            (written ? commit_problem(file, errno) : cannot_write(cause)).c_str());
        return STATUS_FAILED;
    }
    std::string tail;
    if (plan.external > 0)
        tail += "; " + std::to_string(plan.external) +
                (plan.external == 1 ? " texture is" : " textures are") +
                " kept in WADs, not in the map";
    if (left_out > 0)
        tail +=
            "; " + std::to_string(left_out) + " more not drawn (--max-cells 0 draws every picture)";
    options.report.summary("%zu %s in %u %s, %lux%lu pixels, written to %s%s", cells.size(),
                           cells.size() == 1 ? "picture" : "pictures", columns,
                           columns == 1 ? "column" : "columns", static_cast<unsigned long>(width),
                           static_cast<unsigned long>(height), shown(output).c_str(), tail.c_str());
    return status;
}

bool name_matches(const std::string &pattern, const std::string &name)
{
    return glob_matches(pattern, name);
}

} // namespace lumpkit
