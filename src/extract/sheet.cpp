#include "extract/sheet.h"

#include "archive/pak.h"
#include "archive/spr.h"
#include "extract/extract.h"
#include "image/image.h"
#include "picture/font.h"
#include "support/jobs.h"
#include "support/names.h"
#include "support/owned.h"
#include "support/platform.h"
#include "wad2/kinds.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <tuple>

namespace {

constexpr uint32_t PAD = 4;                // around each picture
constexpr uint32_t LINE = FONT_ASCENT + 3; // a line of text with its spacing, where the
                                           // descenders reach
constexpr uint64_t MAX_BAND_BYTES = uint64_t{1} << 30;

// The writer closed, its result unlooked at, when a sheet is given up.
struct PngCloser {
    void operator()(PngWriter *writer) const { png_close(writer); }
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

} // namespace

// A band of the sheet, one row of cells high, in indices or in RGB.
class SheetBand {
  public:
    SheetBand(uint32_t width, uint32_t height, bool truecolour)
        : width_(width), height_(height), depth_(truecolour ? 3 : 1),
          pixels_(static_cast<size_t>(width) * height * depth_)
    {
    }
    // The first row pixel by pixel, then the others copied from it: a band
    // of a sheet of many cells holds tens of millions of pixels.
    void fill(const uint8_t *colour)
    {
        if (pixels_.empty())
            return;
        const size_t row = size_t{width_} * depth_;
        if (depth_ == 1)
            std::memset(pixels_.data(), colour[0], row);
        else
            for (size_t i = 0; i < row; i += depth_)
                std::memcpy(&pixels_[i], colour, depth_);
        for (size_t at = row; at < pixels_.size(); at += row)
            std::memcpy(&pixels_[at], pixels_.data(), row);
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

namespace {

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
void draw_glyphs(SheetBand &band, uint32_t x, uint32_t y, const Glyphs &glyphs, const uint8_t *ink)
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
void draw_centred(SheetBand &band, uint32_t left, uint32_t span, uint32_t y, const Glyphs &glyphs,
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
Drawn draw_sprite(std::FILE *stream, const SheetSource &source, const SheetCell &cell,
                  const uint8_t *background, uint32_t cell_side)
{
    const Palette       *palette = source.palette;
    Drawn                drawn;
    const Archive       &archive = *source.archive;
    const SpriteFrame   *frame = spr_archive_frame(archive, cell.entry);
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
                    (from[c] * from[3] + background[c] * (255 - from[3]) + 127) / 255);
        }
    }
    return drawn;
}

// Reads a cell's picture and scales it to the cell.
Drawn draw_picture(std::FILE *stream, const SheetSource &source, const SheetCell &cell,
                   const uint8_t *background, uint32_t cell_side)
{
    const Palette *palette = source.palette;
    const bool     named = source.named, truecolour = source.truecolour;
    Drawn          drawn;
    if (cell.from == SheetCell::From::sprite)
        return draw_sprite(stream, source, cell, background, cell_side);
    Palette        own[PAL_SIZE];
    bool           has_own = false;
    PictureProblem problem = PictureProblem::none;
    PicturePtr     picture(
            cell.from == SheetCell::From::wal
                ? wal_read_level(stream, source.archive->base, source.archive->length, source.wal, 0)
                : wad_read_picture(stream, cell.picture, 0, own, &has_own, &problem));
    if (!picture) {
        drawn.problem = cell.from == SheetCell::From::wal ? "level 0 cannot be read"
                                                          : pic_problem_text(problem);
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

// Whether a cell's picture is read at all: one known unreadable, or too
// large, is not.
bool drawable(const SheetCell &cell)
{
    return cell.problem.empty() && !cell.too_large;
}

Source source_of(const SheetCell &cell)
{
    return Source{cell.picture.position, cell.picture.size, cell.picture.layout};
}

// The bytes a cell's picture takes drawn, from its sides unread (a cell
// already known unreadable draws nothing). A sprite's pictures are drawn in
// true colour on every sheet.
uint64_t drawn_bytes(const SheetCell &cell, uint32_t cell_side, size_t depth)
{
    if (!drawable(cell))
        return 0;
    uint32_t width = 0, height = 0;
    fitted(cell.width, cell.height, cell_side, &width, &height);
    return uint64_t{width} * height * (cell.from == SheetCell::From::sprite ? 3 : depth);
}

// What reading a cell's picture holds while it is scaled: the picture (a
// sprite's also as RGBA).
uint64_t read_cost(const SheetCell &cell)
{
    if (!drawable(cell))
        return 0;
    const uint64_t pixels = uint64_t{cell.width} * cell.height;
    return pixels * (cell.from == SheetCell::From::sprite ? 5 : 1);
}

// How a cell gets its picture: drawn for it (then perhaps kept for the later
// cells of its source), or the one kept (then perhaps let go, its last cell
// filled).
struct CellUse {
    bool draw = false;
    bool keep = false;
    bool release = false;
};

// Shared pictures are kept for the cells still to come while they fit in
// SHARED_BYTES; past it a picture is drawn again for each of its cells.
std::vector<CellUse> plan_uses(const std::vector<SheetCell> &cells, uint32_t cell_side,
                               size_t depth)
{
    std::vector<CellUse>     use(cells.size());
    std::map<Source, size_t> uses; // how many cells each source has still to fill
    for (const SheetCell &cell : cells)
        ++uses[source_of(cell)];
    std::map<Source, uint64_t> kept;
    uint64_t                   kept_bytes = 0;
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
        use[at].draw = true;
        const uint64_t bytes = drawn_bytes(cells[at], cell_side, depth);
        if (left > 0 && kept_bytes + bytes <= SHARED_BYTES) {
            use[at].keep = true;
            kept_bytes += bytes;
            kept.emplace(source, bytes);
        }
    }
    return use;
}

// The pictures a row of cells draws, in cell order, and their share of the
// budget, held until the row is written.
struct RowDrawn {
    std::vector<Drawn>        drawn;
    std::unique_ptr<JobShare> share;
};

// A worker's own stream of the archive's file, opened at its first picture.
struct Reader {
    bool      opened = false;
    StreamPtr stream;
};

// Whether the cap leaves another picture out: those past it count among the
// other entries, unlooked at.
bool full(const SheetSelection &selection, SheetPlan *plan)
{
    if (selection.max_cells == 0 || plan->cells.size() < selection.max_cells)
        return false;
    ++plan->left_out;
    return true;
}

bool selected(const SheetSelection &selection, const std::string &name)
{
    return selection.filter.empty() || name_pattern_matches(selection.filter, name);
}

SheetCell cell_of(const PictureEntry &place, uint32_t entry, const std::string &name,
                  uint32_t width, uint32_t height)
{
    SheetCell cell;
    cell.picture = place;
    cell.entry = entry;
    cell.name = name;
    cell.width = width;
    cell.height = height;
    cell.too_large = uint64_t{width} * height > EXTRACT_MAX_PIXELS;
    return cell;
}

} // namespace

SheetPlan sheet_plan_typed(const Archive &archive, const SheetSelection &selection)
{
    SheetPlan  plan;
    std::FILE *stream = archive.stream;
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        if (!selected(selection, entry.name))
            continue;
        // A map's texture kept in a WAD has no picture here.
        if (entry.external) {
            ++plan.external;
            ++plan.others;
            continue;
        }
        const EntryKind &kind = wad_entry_kind_of(entry.type, entry.name, archive.magic);
        // An 'E' entry of an unknown size still claims to be a picture: its
        // cell says it cannot be read, as extraction reports it.
        if (kind.layout == PictureLayout::none) {
            ++plan.others;
            continue;
        }
        if (full(selection, &plan))
            continue;
        const PictureEntry place{archive_entry_position(archive, entry),
                                 static_cast<uint32_t>(entry.size), kind.layout};
        std::string        problem = archive_entry_inside(archive, entry)
                                         ? extract_picture_problem(stream, place)
                                         : "its data lies outside the file";
        uint32_t           width = 0, height = 0;
        // Sides that cannot be read count as too large, as 0 x 0.
        bool      too_large = problem.empty() && !wad_picture_sides(stream, place, &width, &height);
        SheetCell cell = cell_of(place, i, entry.name, width, height);
        cell.problem = problem;
        cell.too_large = problem.empty() && (too_large || cell.too_large);
        if (drawable(cell)) {
            const bool outside = extract_needs_outside_palette(kind.layout);
            plan.wants_palette = plan.wants_palette || outside;
            plan.own_palettes = plan.own_palettes || !outside;
        }
        plan.cells.push_back(cell);
    }
    return plan;
}

SheetPlan sheet_plan_paths(const Archive &archive, const SheetSelection &selection)
{
    SheetPlan plan;
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        if (!selected(selection, entry.name))
            continue;
        uint32_t       width = 0, height = 0;
        const uint64_t position = archive_entry_position(archive, entry);
        // The picture readers take 32-bit positions.
        if (position + entry.size > UINT32_MAX ||
            !pak_entry_is_qpic(archive.stream, archive, entry, &width, &height)) {
            ++plan.others;
            continue;
        }
        if (full(selection, &plan))
            continue;
        const PictureEntry place{position, static_cast<uint32_t>(entry.size), PictureLayout::sized};
        plan.wants_palette = true;
        plan.cells.push_back(cell_of(place, i, entry.name, width, height));
    }
    return plan;
}

SheetPlan sheet_plan_sprite(const Archive &archive, const SheetSelection &selection)
{
    SheetPlan plan;
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        if (!selected(selection, entry.name))
            continue;
        if (full(selection, &plan))
            continue;
        const SpriteFrame *frame = spr_archive_frame(archive, i);
        const PictureEntry place{archive.base + frame->offset, static_cast<uint32_t>(frame->size),
                                 PictureLayout::none};
        SheetCell          cell = cell_of(place, i, entry.name, frame->width, frame->height);
        cell.from = SheetCell::From::sprite;
        if (frame->width == 0 || frame->height == 0) {
            cell.problem = sprite_problem_text(SpriteProblem::zero_side);
            cell.too_large = false;
        }
        plan.cells.push_back(cell);
    }
    return plan;
}

SheetPlan sheet_plan_wal(const Archive &archive, const WalHeader &header)
{
    SheetPlan          plan;
    const ArchiveEntry entry = archive_entry(archive, 0);
    SheetCell cell = cell_of(PictureEntry{archive.base, 0, PictureLayout::none}, 0, entry.name,
                             header.width, header.height);
    cell.from = SheetCell::From::wal;
    if (!wal_level_inside(header, 0, archive.length))
        cell.problem = "level 0 lies outside the file";
    else if (header.width == 0 || header.height == 0)
        cell.problem = "a side of 0";
    if (!cell.problem.empty())
        cell.too_large = false;
    plan.cells.push_back(cell);
    return plan;
}

SheetRefusal sheet_layout(size_t count, uint32_t cell, uint32_t columns, size_t others,
                          bool truecolour, SheetLayout *layout)
{
    SheetLayout &out = *layout;
    out.cell = cell;
    out.cell_width = cell + 2 * PAD;
    out.cell_height = cell + 2 * PAD + 2 * LINE;
    // Roughly square: as many columns as rows would make, given the cells'
    // shape.
    if (columns == 0)
        columns = static_cast<uint32_t>(
            std::ceil(std::sqrt(static_cast<double>(count) * out.cell_height / out.cell_width)));
    out.columns = std::max<uint32_t>(1, std::min<uint32_t>(columns, static_cast<uint32_t>(count)));
    out.rows = static_cast<uint32_t>((count + out.columns - 1) / out.columns);
    out.footer = others > 0 ? LINE + PAD : 0;
    out.width = uint64_t{out.columns} * out.cell_width;
    out.height = uint64_t{out.rows} * out.cell_height + out.footer;
    if (out.width > 0x7FFFFFFF || out.height > 0x7FFFFFFF)
        return SheetRefusal::too_large_for_png;
    // The sheet is drawn a row of cells at a time; a row that would take more
    // than this (and pages of memory the system may not have) is refused.
    out.band_bytes = out.width * out.cell_height * (truecolour ? 3 : 1);
    if (out.band_bytes > MAX_BAND_BYTES)
        return SheetRefusal::band_too_large;
    return SheetRefusal::none;
}

SheetPainter::SheetPainter(const SheetPlan &plan, const SheetLayout &layout,
                           const SheetSource &source)
    : plan_(plan), layout_(layout), source_(source)
{
    if (!source.truecolour) {
        uint8_t darkest = 0, lightest = 0;
        extremes(source.palette, &darkest, &lightest);
        ink_[0] = darkest;
        background_[0] = lightest;
    }
    band_ = std::make_unique<SheetBand>(static_cast<uint32_t>(layout.width), layout.cell_height,
                                        source.truecolour);
}

SheetPainter::~SheetPainter() = default;

bool SheetPainter::write(std::FILE *stream, const SheetUnreadable &unreadable)
{
    const std::vector<SheetCell>         &cells = plan_.cells;
    const uint32_t                        cell_side = layout_.cell, cell_w = layout_.cell_width;
    SheetBand                            &band = *band_;
    std::unique_ptr<PngWriter, PngCloser> png(png_open(
        stream, static_cast<uint32_t>(layout_.width), static_cast<uint32_t>(layout_.height),
        source_.truecolour, source_.palette, PNG_NO_TRANSPARENCY));
    bool                                  ok = png != nullptr;
    int                                   cause = 0;
    {
        // Which cells draw their picture and which show the one drawn for an
        // earlier cell of the same source, decided before any is drawn (from
        // the sides each will be drawn at), so that the pictures can be drawn
        // ahead by the workers while the rows are written in order.
        const size_t         depth = source_.truecolour ? 3 : 1;
        std::vector<CellUse> use = plan_uses(cells, cell_side, depth);
        const uint32_t       columns = layout_.columns;

        // Each worker reads through a stream of its own, of the file first
        // opened; one that cannot gives its rows back to this thread, which
        // reads them through the archive's own stream.
        const std::thread::id taker = std::this_thread::get_id();
        PlatformFileId        identity;
        const bool            identity_known = platform_stream_id(source_.stream, &identity) == 1;
        const uint8_t        *background = background_;
        const auto            stream_of = [&](Reader &reader) {
            if (std::this_thread::get_id() == taker)
                return source_.stream;
            if (!reader.opened) {
                reader.opened = true;
                reader.stream.reset(std::fopen(source_.file.c_str(), "rb"));
                PlatformFileId other;
                if (reader.stream && identity_known &&
                    !(platform_stream_id(reader.stream.get(), &other) == 1 && other == identity))
                    reader.stream.reset();
            }
            if (!reader.stream)
                throw std::runtime_error("no stream of its own");
            return reader.stream.get();
        };
        // A job is a row of cells: a cell's picture is often a few bytes
        // scaled, too little work to hand over on its own.
        auto draw = [&](JobRun<Reader> &run) {
            RowDrawn     row;
            const size_t first = run.job * columns;
            const size_t end = std::min(cells.size(), first + columns);
            uint64_t     largest = 0, drawn_total = 0;
            for (size_t at = first; at < end; ++at)
                if (use[at].draw) {
                    largest = std::max(largest, read_cost(cells[at]));
                    drawn_total += drawn_bytes(cells[at], cell_side, depth);
                }
            row.share = run.admit(largest + drawn_total + (uint64_t{64} << 10));
            if (!row.share)
                return row; // the sheet is being given up
            std::FILE *from = nullptr;
            for (size_t at = first; at < end; ++at) {
                if (!use[at].draw)
                    continue;
                const SheetCell &cell = cells[at];
                if (!drawable(cell)) {
                    Drawn drawn;
                    drawn.problem = "not drawn";
                    row.drawn.push_back(std::move(drawn));
                    continue;
                }
                if (!from)
                    from = stream_of(run.state);
                row.drawn.push_back(draw_picture(from, source_, cell, background, cell_side));
            }
            return row;
        };
        JobSettings settings;
        settings.workers = source_.workers;
        settings.window = std::max<size_t>(4, 2 * size_t{settings.workers});
        settings.budget = source_.budget;
        // A row's pictures are held until it is written.
        settings.held_until_used = true;
        OrderedJobs<RowDrawn, Reader> drawing(layout_.rows, settings, draw);
        std::map<Source, Drawn>       kept;

        for (uint32_t row = 0; ok && row < layout_.rows; ++row) {
            RowDrawn drawn_row = drawing.take(row);
            size_t   next = 0;
            band.fill(background_);
            for (uint32_t column = 0; column < layout_.columns; ++column) {
                const size_t at = size_t{row} * layout_.columns + column;
                if (at >= cells.size())
                    break;
                const SheetCell &cell = cells[at];
                const uint32_t   left = column * cell_w;
                const Source     source = source_of(cell);
                Drawn            own;
                if (use[at].draw)
                    own = std::move(drawn_row.drawn[next++]);
                const Drawn &drawn = use[at].draw ? own : kept.at(source);
                if (!drawn.problem.empty()) {
                    unreadable(at, drawable(cell) ? drawn.problem : cell.problem);
                    draw_centred(band, left, cell_w, PAD + cell_side / 2 - FONT_ASCENT / 2,
                                 fit("unreadable", glyphs_in(cell_w)), ink_);
                } else {
                    const uint32_t x0 = left + PAD + (cell_side - drawn.width) / 2;
                    const uint32_t y0 = PAD + (cell_side - drawn.height) / 2;
                    band.put_block(x0, y0, drawn.width, drawn.height, drawn.pixels.data());
                }
                Glyphs first, second;
                label_lines(cell.name, drawn.size, glyphs_in(cell_w), &first, &second);
                draw_centred(band, left, cell_w, PAD + cell_side + 2, first, ink_);
                draw_centred(band, left, cell_w, PAD + cell_side + 2 + LINE, second, ink_);
                if (use[at].keep)
                    kept.emplace(source, std::move(own));
                else if (use[at].release)
                    kept.erase(source);
            }
            for (uint32_t y = 0; ok && y < band.height(); ++y)
                ok = png_write_row(png.get(), band.row(y)) == 1;
        }
        cause = errno; // of the write that failed, if one did
    }
    if (!ok)
        errno = cause;
    const size_t others = plan_.others + plan_.left_out;
    if (ok && layout_.footer > 0) {
        SheetBand last(static_cast<uint32_t>(layout_.width), layout_.footer, source_.truecolour);
        last.fill(background_);
        const std::string text =
            "+ " + std::to_string(others) + (others == 1 ? " other entry" : " other entries");
        draw_glyphs(last, PAD, 2, fit(text, glyphs_in(static_cast<uint32_t>(layout_.width))), ink_);
        for (uint32_t y = 0; ok && y < last.height(); ++y)
            ok = png_write_row(png.get(), last.row(y)) == 1;
    }
    const bool written = png_close(png.release()) != 0 && ok;
    return written;
}
