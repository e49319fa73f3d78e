#include "build/convert.h"

#include "build/write.h"
#include "colour/quantise.h"
#include "colour/scale.h"
#include "image/image.h"
#include "picture/picture.h"
#include "picture/texture.h"
#include "support/msg.h"
#include "support/owned.h"
#include "wad2/kinds.h"
#include "wad2/wad2.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr size_t NAME_FIELD = sizeof(Wad2Entry::name);
// The buffer a picture file is read through.
constexpr size_t READ_BUFFER = 65536;

// A picture file read as palette indices, with the levels made from it.
struct Loaded {
    PicturePtr picture; // level 0
    bool       indexed = false;
    bool       truecolour = false;
    bool       used_palette = false; // mapped to, or levels made in, the run's palette
    Palette    own[PAL_SIZE];        // indexed: the file's colours, zero beyond its palette;
                                     // chosen: the palette chosen for it
    ColResult      made;             // levels 1 to 3 when a texture's were asked for
    ColSettingsPtr chosen;           // a palette chosen for the picture, prepared for matching
    // An indexed file not kept, mapped through its colours (indexed stays
    // true where a WAD3 entry keeps the file's palette).
    bool mapped_indexed = false;
    // The file's sides when it was resized, else 0.
    uint32_t old_width = 0;
    uint32_t old_height = 0;
};

// Where a truecolour picture's colours come from: the run's palette, a
// palette chosen for the picture (choose), or the one chosen for the level 0
// of the texture it is a level of (level_0).
struct PaletteFrom {
    bool               choose = false;
    const ColSettings *level_0 = nullptr;
    // With choose: the texture's levels given as truecolour files, whose
    // pixels count in the choice too (their colours are then in the palette
    // they are mapped to).
    std::vector<const Image *> given;
};

// The truecolour files of a texture's given levels, read whole for the
// choice of its palette. A file that cannot be read, or is indexed, is left
// out here; loading it as a level says why it cannot be packed.
struct GivenLevels {
    std::array<Image, MIPTEX_LEVELS> images{};
    GivenLevels() = default;
    GivenLevels(const GivenLevels &) = delete;
    GivenLevels &operator=(const GivenLevels &) = delete;
    ~GivenLevels()
    {
        for (Image &image : images)
            image_free(&image);
    }
};

void read_given_levels(const BuildContext &context, const BuildEntry &entry, GivenLevels *levels,
                       PaletteFrom *from)
{
    for (int level = 1; level < MIPTEX_LEVELS; ++level) {
        const std::string &file = entry.files[level];
        if (file.empty())
            continue;
        BuildProblem unopened;
        StreamPtr    stream = build_open(context.folder, file, &unopened);
        ImageProblem problem{};
        Image       &image = levels->images[static_cast<size_t>(level)];
        if (stream && image_read(stream.get(), &image, &problem) == 1 && !image.indexed)
            from->given.push_back(&image);
    }
}

// How many levels a picture of these sides is to have: 1, 4, or 0 when the
// sides are refused (said).
using LevelsFor = std::function<int(uint32_t width, uint32_t height)>;
// Whether a picture of these sides is to be scaled first, and to which.
using FitFor =
    std::function<bool(uint32_t width, uint32_t height, uint32_t *to_width, uint32_t *to_height)>;

// Whether an indexed file shows, at every index its pixels use, the colour
// that the palette has there: its indices are then the artist's choice of
// that palette's entries, full-bright ones and 255 included. Where the entry
// has a see-through index, 255 may be see-through in the file instead, and
// any other index must be opaque there, or keeping it would show a pixel the
// file hides.
bool in_palette_colours(const Image &image, const Palette *palette, bool transparent)
{
    bool         used[256] = {};
    const size_t count = size_t{image.width} * image.height;
    for (size_t i = 0; i < count; ++i)
        used[image.pixels[i]] = true;
    for (int index = 0; index < 256; ++index) {
        if (!used[index])
            continue;
        const bool clear = transparent && image.alpha[index] < COL_ALPHA_OPAQUE;
        if (transparent && index == COL_TRANSPARENT && clear)
            continue;
        if (clear || std::memcmp(image.palette + 3 * index, palette + 3 * index, 3) != 0)
            return false;
    }
    return true;
}

// Rows of an indexed file as the RGBA they show (its PLTE and tRNS), for
// mapping or scaling: count rows from the first, into rgba.
void indexed_rows_rgba(const Image &image, uint32_t first, uint32_t count, uint8_t *rgba)
{
    const size_t   pixels = size_t{image.width} * count;
    const uint8_t *indices = image.pixels + size_t{image.width} * first;
    for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(rgba + 4 * i, image.palette + 3 * size_t{indices[i]}, 3);
        rgba[4 * i + 3] = image.alpha[indices[i]];
    }
}

// A picture file open for reading, with the buffer it is read through.
struct PictureFile {
    std::unique_ptr<char[]> buffer; // declared first: it outlives the stream
    StreamPtr               stream;
};

// Opens a planned picture file, false with *problem set. The
// stream's buffer is given before the first read: the C library would
// otherwise ask the system for the file's block size first, and read an
// art file of a few KiB in several pieces.
bool open_picture(const BuildContext &context, const std::string &file, PictureFile *out,
                  BuildProblem *problem)
{
    out->buffer.reset(new char[READ_BUFFER]);
    out->stream = build_open(context.folder, file, problem);
    if (!out->stream)
        return false;
    std::setvbuf(out->stream.get(), out->buffer.get(), _IOFBF, READ_BUFFER);
    return true;
}

// Reads a PNG or BMP file. An indexed one gives its indices as they are
// where the context's rule keeps them (in a WAD3, always: the file's palette
// becomes the entry's); a truecolour one, and an indexed one not kept, is
// mapped to the palette under the entry's policy, and where the entry has a
// transparent index a pixel mostly see-through goes there (and no opaque one
// does). A picture that fit_for resizes is scaled first, as its colours;
// an indexed one is then mapped (in a WAD3, to its own palette). Levels 1 to
// 3, when asked for, come from level 0's truecolour pixels, or from an
// indexed level 0's colours in the palette the texture is shown in. False
// with *problem set (cause none when levels_for refused the sides, which
// set it).
// opened: the file already open, or null to open it here.
bool load_picture(const std::string &file, const BuildContext &context, ColCache *cache,
                  ColFullBright policy, bool transparent, const LevelsFor &levels_for,
                  const FitFor &fit_for, const PaletteFrom &from, Loaded *out,
                  BuildProblem *problem_out, PictureFile *opened = nullptr)
{
    const std::string path = build_where(context.folder, file);
    PictureFile       opened_here;
    if (!opened && !open_picture(context, file, &opened_here, problem_out))
        return false;
    const StreamPtr &stream = opened ? opened->stream : opened_here.stream;
    // A truecolour file is mapped row by row as it is decoded, so that the
    // picture is never held as RGBA: memory is the indices of its levels.
    // One that is to be resized is held whole instead: a new pixel takes
    // old rows from both sides of it.
    class Mapping : public ImageRowSink {
      public:
        Mapping(const ColSettings *settings, ColCache *cache, bool see_through,
                const LevelsFor &levels_for, const FitFor &fit_for)
            : settings_(settings), cache_(cache), see_through_(see_through),
              levels_for_(levels_for), fit_for_(fit_for)
        {
        }
        int begin(const Image &image) override
        {
            if (fit_for_(image.width, image.height, &to_width, &to_height)) {
                width = image.width;
                height = image.height;
                held.assign(size_t{width} * height * 4, 0);
                return 1;
            }
            ColPicture picture;
            picture.width = image.width;
            picture.height = image.height;
            picture.transparent = see_through_;
            picture.levels = levels_for_(image.width, image.height);
            if (picture.levels == 0)
                return 0;
            maker.reset(col_maker_new(settings_, cache_, picture));
            if (!maker)
                msg_fatal("BUG: a picture's sides were not checked");
            return 1;
        }
        int row(uint32_t y, const uint8_t *rgba) override
        {
            if (!held.empty()) {
                std::memcpy(&held[size_t{y} * width * 4], rgba, size_t{width} * 4);
                return 1;
            }
            return col_maker_rows(maker.get(), rgba, 1, 0);
        }
        ColMakerPtr          maker;
        std::vector<uint8_t> held; // a picture to be resized, whole
        uint32_t             width = 0, height = 0, to_width = 0, to_height = 0;

      private:
        const ColSettings *settings_;
        ColCache          *cache_;
        bool               see_through_;
        const LevelsFor   &levels_for_;
        const FitFor      &fit_for_;
    };
    const ColSettings *run_settings = context.settings_for(policy);
    const ColSettings *truecolour = from.level_0 ? from.level_0 : run_settings;
    Mapping            mapping(truecolour, cache, transparent, levels_for, fit_for);

    // A palette chosen for the picture needs all of its pixels at once: such
    // a picture is read whole.
    Image        image{};
    ImageProblem problem{};
    if (!(from.choose ? image_read(stream.get(), &image, &problem)
                      : image_read_rows(stream.get(), &image, &mapping, &problem))) {
        // A stop is the sink's, whose refusal is set.
        if (problem.cause != IMAGE_STOPPED) {
            *problem_out = BuildProblem{};
            problem_out->cause = BuildCause::image_unreadable;
            problem_out->path = path;
            problem_out->image = problem;
        }
        return false;
    }
    struct ImageFreer {
        Image *image;
        ~ImageFreer() { image_free(image); }
    } freer{&image};
    if (mapping.maker) {
        if (col_maker_finish(mapping.maker.release(), &out->made) != 1)
            msg_fatal("BUG: %s gave fewer rows than its height", path.c_str());
        out->picture = std::move(out->made.level[0]);
        out->truecolour = true;
        out->used_palette = truecolour == run_settings;
        return true;
    }

    uint32_t width = mapping.held.empty() ? image.width : mapping.width;
    uint32_t height = mapping.held.empty() ? image.height : mapping.height;
    if (width > UINT16_MAX || height > UINT16_MAX) {
        *problem_out = BuildProblem{};
        problem_out->cause = BuildCause::sides_too_large;
        problem_out->path = path;
        problem_out->width = width;
        problem_out->height = height;
        return false;
    }
    uint32_t   to_width = mapping.to_width, to_height = mapping.to_height;
    const bool resize = !mapping.held.empty() || fit_for(width, height, &to_width, &to_height);
    const bool own_palette = context.magic == WAD_MAGIC_WAD3;
    // A WAD3 entry carries the file's palette, so its indices show its
    // colours whatever they are; a WAD2 one is drawn in the run's palette.
    const bool keep = image.indexed && !resize &&
                      (own_palette || context.indexed == BuildIndexed::keep ||
                       (context.indexed == BuildIndexed::by_colours &&
                        in_palette_colours(image, context.colours.palette, transparent)));
    const int levels = levels_for(resize ? to_width : width, resize ? to_height : height);
    if (levels == 0)
        return false;
    ColPicture picture;
    picture.width = resize ? to_width : width;
    picture.height = resize ? to_height : height;
    picture.transparent = transparent;
    picture.levels = levels;
    if (keep) {
        out->picture.reset(pic_new());
        out->picture->width = static_cast<uint16_t>(image.width);
        out->picture->height = static_cast<uint16_t>(image.height);
        out->picture->pixels = image.pixels;
        image.pixels = nullptr;
        std::memset(out->own, 0, PAL_SIZE);
        std::memcpy(out->own, image.palette, size_t{image.palette_size} * 3);
        out->indexed = true;
        if (levels > 1) {
            // Made levels are averaged in the colours the texture is shown
            // in: its own (WAD3), else the archive's palette.
            ColSettingsPtr own;
            if (own_palette)
                own.reset(col_settings_new(out->own, false, ColFullBright::all, context.dither));
            const ColSettings *settings =
                own ? own.get() : context.settings_for(ColFullBright::never);
            out->used_palette = !own;
            if (col_mip_indexed(settings, cache, picture, out->picture->pixels, &out->made) != 1)
                msg_fatal("BUG: the sides of %s were not checked", path.c_str());
        }
        return true;
    }

    if (image.indexed && !resize && !own_palette) {
        // Mapped row by row through its colours, so that it is never held as
        // RGBA: memory stays its indices, as for a truecolour file.
        out->mapped_indexed = true;
        ColMakerPtr maker(col_maker_new(truecolour, cache, picture));
        if (!maker)
            msg_fatal("BUG: the sides of %s were not checked", path.c_str());
        std::vector<uint8_t> row(size_t{width} * 4);
        for (uint32_t y = 0; y < height; ++y) {
            indexed_rows_rgba(image, y, 1, row.data());
            col_maker_rows(maker.get(), row.data(), 1, 0);
        }
        if (col_maker_finish(maker.release(), &out->made) != 1)
            msg_fatal("BUG: %s gave fewer rows than its height", path.c_str());
        out->picture = std::move(out->made.level[0]);
        out->used_palette = truecolour == run_settings;
        return true;
    }

    // The pixels to map: the truecolour ones, or the colours an indexed file
    // shows, scaled first where the picture is resized.
    std::vector<uint8_t> shown_colours, scaled;
    const uint8_t       *rgba = mapping.held.empty() ? image.pixels : mapping.held.data();
    ColSettingsPtr       indexed_own;
    if (image.indexed) {
        shown_colours.resize(size_t{width} * height * 4);
        indexed_rows_rgba(image, 0, height, shown_colours.data());
        rgba = shown_colours.data();
        if (own_palette) {
            // A WAD3 entry keeps the file's palette: the scaled colours are
            // matched to it.
            std::memset(out->own, 0, PAL_SIZE);
            std::memcpy(out->own, image.palette, size_t{image.palette_size} * 3);
            out->indexed = true;
            indexed_own.reset(
                col_settings_new(out->own, false, ColFullBright::all, context.dither));
            truecolour = indexed_own.get();
        } else {
            out->mapped_indexed = true;
        }
    }
    if (resize) {
        scaled.resize(size_t{to_width} * to_height * 4);
        if (col_scale_rgba(rgba, size_t{width} * 4, width, height, transparent, to_width, to_height,
                           scaled.data()) != 1)
            msg_fatal("BUG: the sides of %s were not checked", path.c_str());
        rgba = scaled.data();
        out->old_width = width;
        out->old_height = height;
        width = to_width;
        height = to_height;
    }
    if (from.choose && !image.indexed) {
        // The palette's 255th entry is the transparent blue where the
        // picture has a transparent index; WAD3 palettes have no full-bright
        // range, so any entry may be taken.
        QuantSettings quantise;
        quantise.transparent = transparent;
        const QuantImagePtr quant_image(quant_image_new(rgba, width, height, size_t{width} * 4));
        for (const Image *given : from.given)
            quant_image_add(quant_image.get(), given->pixels, given->width, given->height,
                            size_t{given->width} * 4);
        const QuantResultPtr chosen(quant_quantise(quantise, quant_image.get()));
        if (!chosen)
            msg_fatal("BUG: the sides of %s were not checked", path.c_str());
        std::memcpy(out->own, quant_palette(chosen.get()), PAL_SIZE);
        out->chosen.reset(col_settings_new(out->own, false, ColFullBright::all, context.dither));
        truecolour = out->chosen.get();
    }
    ColResult mapped;
    if (col_map_rgba(truecolour, cache, picture, rgba, size_t{width} * 4, &mapped) != 1)
        msg_fatal("BUG: the sides of %s were not checked", path.c_str());
    out->picture = std::move(mapped.level[0]);
    out->made = std::move(mapped);
    out->truecolour = !image.indexed;
    out->used_palette = truecolour == run_settings;
    return true;
}

// What preparing a converted entry may hold at once, in bytes, from its
// level 0's shape (see decisions.md, "pack's memory"): the indices of the
// levels made, which stay until the entry is written; the decoder's and the
// mapping's rows; the picture as RGBA where it is read whole; and, for a
// palette chosen for it, the given levels as RGBA and the quantiser's
// counting (8 bytes a pixel) and colours (64 bytes a distinct colour).
uint64_t picture_cost(const ImageShape &shape, bool texture, bool given_levels, bool choose)
{
    const uint64_t pixels = uint64_t{shape.width} * shape.height;
    const uint64_t below = texture ? pixels / 4 + pixels / 16 + pixels / 64 : 0;
    uint64_t       cost = pixels + below + 128 * uint64_t{shape.width} + (uint64_t{256} << 10);
    if (given_levels)
        cost += 5 * below; // each read, as RGBA or indices, beside the levels made
    if (shape.whole && !shape.indexed)
        cost += 4 * pixels;
    if (choose && !shape.indexed) {
        const uint64_t counted = pixels + (given_levels ? below : 0);
        cost += (shape.whole ? 0 : 4 * pixels) + 4 * below + 8 * counted +
                64 * std::min<uint64_t>(counted, uint64_t{1} << 24);
    }
    return cost;
}

// The cost of a file whose shape cannot be read: as much as the largest
// picture read whole, so that it is prepared alone (its reading will most
// likely fail at once, saying why).
constexpr ImageShape UNKNOWN_SHAPE = {8192, 8192, false, true};

// A WAD3 texture's given level read from an indexed file: its indices are
// in the file's palette, the texture has one palette for every level, so a
// pixel whose colour is not at the same index there takes the nearest one
// (an extraction's levels, which share level 0's palette, keep every index).
void into_texture_palette(const ColSettings *settings, ColCache *cache, const Palette *from,
                          const Palette *to, bool transparent, Picture *picture)
{
    const size_t count = size_t{picture->width} * picture->height;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t  index = picture->pixels[i];
        const uint8_t *rgb = from + 3 * index;
        if ((transparent && index == COL_TRANSPARENT) || std::memcmp(rgb, to + 3 * index, 3) == 0)
            continue;
        picture->pixels[i] = col_match(settings, cache, rgb[0], rgb[1], rgb[2], transparent);
    }
}

bool prepare_converted(const BuildContext &context, ColCache *cache, const BuildEntry &entry,
                       const BuildAdmit &admit, BuildPrepared *out)
{
    const PictureLayout layout = build_layout_of(entry.name, entry.type, context.magic);
    const bool          texture = picture_layout_is_texture(layout);
    const bool          transparent = layout == PictureLayout::sized ||
                             layout == PictureLayout::wad3_sized ||
                             (texture && !entry.name.empty() && entry.name[0] == '{');
    const std::string path = build_where(context.folder, entry.files[0]);
    bool              given_levels = false;
    for (int level = 1; level < MIPTEX_LEVELS; ++level)
        given_levels = given_levels || !entry.files[level].empty();
    const bool own_palette = layout == PictureLayout::wad3_miptex;

    PictureLayout use = layout;
    uint32_t      size = 0;
    BuildProblem &refused = out->problem;
    const auto    refuse = [&](BuildCause cause, uint32_t width, uint32_t height) {
        refused = BuildProblem{};
        refused.cause = cause;
        refused.path = path;
        refused.width = width;
        refused.height = height;
    };
    LevelsFor levels_for = [&](uint32_t width, uint32_t height) {
        switch (layout) {
        case PictureLayout::sized:
            size = 8 + width * height;
            return 1;
        case PictureLayout::wad3_sized:
            size = pic_wad3_sized_size(static_cast<uint16_t>(width), static_cast<uint16_t>(height));
            return 1;
        case PictureLayout::conchars:
        case PictureLayout::conback: {
            // Console fonts and backgrounds hold no size of their own, so their
            // files must have the one the engine draws them at.
            uint16_t w = 0, h = 0;
            picture_layout_sides(layout, &w, &h);
            if (width != w || height != h) {
                refuse(BuildCause::sides_must_be, width, height);
                refused.name = entry.name;
                refused.need_width = w;
                refused.need_height = h;
                return 0;
            }
            size = uint32_t{w} * h;
            return 1;
        }
        case PictureLayout::miptex_or_font:
            // The font is the only 128 x 128 CONCHARS the archives hold under
            // 'D'; a texture of that name and size comes with its mip levels.
            if (!given_levels && width == BARE_FONT_SIDE && height == BARE_FONT_SIDE) {
                use = PictureLayout::conchars;
                size = BARE_FONT_SIZE;
                return 1;
            }
            [[fallthrough]];
        case PictureLayout::miptex:
        case PictureLayout::wad3_miptex: {
            use = layout == PictureLayout::wad3_miptex ? layout : PictureLayout::miptex;
            const PictureProblem problem = tex_miptex_size(width, height, own_palette, &size);
            if (problem == PictureProblem::not_multiple_of_8) {
                refuse(BuildCause::not_multiple_of_8, width, height);
                return 0;
            }
            if (problem != PictureProblem::none) {
                refuse(BuildCause::texture_refused, width, height);
                refused.picture = problem;
                return 0;
            }
            return MIPTEX_LEVELS;
        }
        case PictureLayout::none:
        case PictureLayout::unsized:
            break;
        }
        refuse(BuildCause::no_picture, width, height);
        refused.type = entry.type;
        refused.name = entry.name;
        return 0;
    };

    // Only a texture's sides must be multiples: pictures and the console's
    // have sides of their own.
    const FitFor fit_level_0 = [&](uint32_t width, uint32_t height, uint32_t *to_width,
                                   uint32_t *to_height) {
        const bool font = layout == PictureLayout::miptex_or_font && !given_levels &&
                          width == BARE_FONT_SIDE && height == BARE_FONT_SIDE;
        if (!context.fit || !texture || font)
            return false;
        *to_width = col_fit_side(width);
        *to_height = col_fit_side(height);
        return *to_width != width || *to_height != height;
    };
    Loaded      base;
    PaletteFrom from;
    from.choose = context.own_palettes &&
                  (layout == PictureLayout::wad3_miptex || layout == PictureLayout::wad3_sized);
    // In only once the cost is known, and before any picture memory.
    PictureFile first;
    if (!open_picture(context, entry.files[0], &first, &out->problem))
        return false;
    ImageShape shape{};
    if (image_read_shape(first.stream.get(), &shape) != 1 ||
        uint64_t{shape.width} * shape.height > uint64_t{UNKNOWN_SHAPE.width} * UNKNOWN_SHAPE.height)
        shape = UNKNOWN_SHAPE;
    // Fitted, its levels are made at the new sides: a side of 1 grows to 16.
    if (context.fit && texture)
        shape = ImageShape{std::max(shape.width, col_fit_side(shape.width)),
                           std::max(shape.height, col_fit_side(shape.height)), shape.indexed,
                           shape.whole};
    if (!admit(picture_cost(shape, texture, given_levels, from.choose), out))
        return false;
    GivenLevels given_files;
    if (from.choose)
        read_given_levels(context, entry, &given_files, &from);
    if (!load_picture(entry.files[0], context, cache, entry.policy, transparent, levels_for,
                      fit_level_0, from, &base, &out->problem, &first))
        return false;
    out->truecolour = base.truecolour;
    out->mapped_indexed = base.mapped_indexed;
    out->old_width = base.old_width;
    out->old_height = base.old_height;
    out->chosen = base.chosen != nullptr;
    out->used_palette = base.used_palette;
    out->layout = use;
    out->size = size;
    // WAD3 entries carry their palette: an indexed file's own colours, or
    // those a truecolour one was mapped to.
    std::memcpy(out->own, base.indexed || base.chosen ? base.own : context.colours.palette,
                PAL_SIZE);
    const Picture &picture = *base.picture;
    out->levels[0] = std::move(base.picture);
    if (use != PictureLayout::miptex && use != PictureLayout::wad3_miptex)
        return out->ok = true;
    // The palette a WAD3 texture's given levels are shown in: the one chosen
    // for level 0, an indexed level 0's own, else (-p) the run's.
    ColSettingsPtr     indexed_own;
    const ColSettings *texture_colours = base.chosen.get();
    if (own_palette && base.indexed) {
        indexed_own.reset(col_settings_new(out->own, false, ColFullBright::all, context.dither));
        texture_colours = indexed_own.get();
    }

    for (int level = 1; level < MIPTEX_LEVELS; ++level) {
        out->levels[level] = std::move(base.made.level[level]);
        if (entry.files[level].empty())
            continue;
        const std::string level_path = build_where(context.folder, entry.files[level]);
        Loaded            given;
        const auto        one = [](uint32_t, uint32_t) { return 1; };
        // The levels of a resized level 0 are resized to go with it.
        const FitFor fit_level = [&](uint32_t width, uint32_t height, uint32_t *to_width,
                                     uint32_t *to_height) {
            *to_width = picture.width >> level;
            *to_height = picture.height >> level;
            return base.old_width != 0 && (*to_width != width || *to_height != height);
        };
        // A given level is mapped to the palette its level 0 was given.
        PaletteFrom to_level_0;
        to_level_0.level_0 = texture_colours;
        if (!load_picture(entry.files[level], context, cache, entry.policy, transparent, one,
                          fit_level, to_level_0, &given, &out->problem))
            return false;
        const Picture &made = *given.picture;
        if (made.width != picture.width >> level || made.height != picture.height >> level) {
            refused = BuildProblem{};
            refused.cause = BuildCause::level_sides;
            refused.path = level_path;
            refused.width = made.width;
            refused.height = made.height;
            refused.level = level;
            refused.base_width = picture.width;
            refused.base_height = picture.height;
            refused.need_width = static_cast<uint32_t>(picture.width >> level);
            refused.need_height = static_cast<uint32_t>(picture.height >> level);
            return false;
        }
        if (own_palette && given.indexed)
            into_texture_palette(texture_colours ? texture_colours
                                                 : context.settings_for(entry.policy),
                                 cache, given.own, out->own, transparent, given.picture.get());
        out->levels[level] = std::move(given.picture);
    }
    return out->ok = true;
}

} // namespace

void build_context_init(BuildContext *context, const BuildPlan &plan, const BuildColours &colours,
                        const BuildSettings &settings)
{
    context->folder = plan.folder;
    context->magic = plan.magic;
    context->colours = colours;
    context->policy_given = settings.policy_given;
    context->policy = settings.policy;
    context->dither = settings.dither;
    context->indexed = settings.indexed;
    context->fit = settings.fit;
    // WAD3 palettes have no full-bright range, and a WAD3 picture carries
    // its own palette: chosen for it, unless a palette is named for all.
    const bool full_brights = plan.magic != WAD_MAGIC_WAD3;
    context->own_palettes = plan.magic == WAD_MAGIC_WAD3 && !settings.palette_named;
    context->settings[0].reset(col_settings_new(context->colours.palette, full_brights,
                                                ColFullBright::never, context->dither));
    context->settings[1].reset(
        col_settings_with_policy(context->settings[0].get(), ColFullBright::exact));
    context->settings[2].reset(
        col_settings_with_policy(context->settings[0].get(), ColFullBright::all));
}

std::unique_ptr<BuildPrepared> build_prepare(const BuildContext &context, ColCache *cache,
                                             const BuildEntry &entry, const BuildAdmit &admit)
{
    auto prepared = std::make_unique<BuildPrepared>();
    try {
        if (!prepare_converted(context, cache, entry, admit, prepared.get()))
            prepared->ok = false;
    } catch (const std::bad_alloc &) {
        prepared->problem = BuildProblem{};
        prepared->problem.cause = BuildCause::out_of_memory;
        prepared->problem.path = build_where(context.folder, entry.files[0]);
        prepared->ok = false;
    } catch (const std::exception &e) {
        prepared->problem = BuildProblem{};
        prepared->problem.cause = BuildCause::failed;
        prepared->problem.path = build_where(context.folder, entry.files[0]);
        prepared->problem.what = e.what();
        prepared->ok = false;
    }
    return prepared;
}

bool build_write_prepared_bytes(std::FILE *out, const BuildEntry &entry,
                                const BuildPrepared &prepared, const std::string &path,
                                BuildProblem *problem)
{
    const Picture &picture = *prepared.levels[0];
    uint32_t       written = 0;
    errno = 0;
    switch (prepared.layout) {
    case PictureLayout::sized:
        written = pic_write_sized(out, &picture);
        break;
    case PictureLayout::wad3_sized:
        written = pic_write_wad3_sized(out, &picture, prepared.own);
        break;
    case PictureLayout::conchars:
    case PictureLayout::conback:
        written = pic_write_raw(out, &picture);
        break;
    case PictureLayout::miptex:
    case PictureLayout::wad3_miptex: {
        // The name field is written zero-padded: what some archives hold
        // after a name's terminating zero is left over and means nothing.
        char field[NAME_FIELD] = {};
        std::memcpy(field, entry.name.data(), std::min(entry.name.size(), NAME_FIELD));
        const Picture *levels[MIPTEX_LEVELS];
        for (int level = 0; level < MIPTEX_LEVELS; ++level)
            levels[level] = prepared.levels[level].get();
        PictureProblem refused{};
        written = tex_write_miptex(out, field, levels, prepared.own,
                                   prepared.layout == PictureLayout::wad3_miptex, &refused);
        break;
    }
    case PictureLayout::miptex_or_font:
    case PictureLayout::none:
    case PictureLayout::unsized:
        break;
    }
    if (written == prepared.size)
        return true;
    // A write that failed is the archive's (a full disk), not the file's.
    *problem = BuildProblem{};
    problem->path = path;
    problem->error = errno;
    problem->cause =
        std::ferror(out) ? BuildCause::cannot_write_archive : BuildCause::cannot_write_entry;
    return false;
}

bool build_convert_file(const BuildContext &context, const BuildEntry &entry, std::FILE *out,
                        uint32_t *size, BuildProblem *problem, BuildPrepared *info)
{
    if (!entry.converted)
        return build_write_raw(out, nullptr, context.folder, entry, context.magic, problem, size);
    ColCachePtr                          cache(col_cache_new());
    const std::unique_ptr<BuildPrepared> prepared =
        build_prepare(context, cache.get(), entry, [](uint64_t, BuildPrepared *) { return true; });
    if (!prepared->ok) {
        *problem = prepared->problem;
        return false;
    }
    if (!build_write_prepared_bytes(out, entry, *prepared,
                                    build_where(context.folder, entry.files[0]), problem))
        return false;
    *size = prepared->size;
    if (info) {
        info->ok = true;
        info->layout = prepared->layout;
        info->size = prepared->size;
        info->truecolour = prepared->truecolour;
        info->chosen = prepared->chosen;
        info->used_palette = prepared->used_palette;
        info->mapped_indexed = prepared->mapped_indexed;
        info->old_width = prepared->old_width;
        info->old_height = prepared->old_height;
        std::memcpy(info->own, prepared->own, PAL_SIZE);
    }
    return true;
}

namespace {

std::vector<size_t> converted_entries(const std::vector<BuildEntry> &entries)
{
    std::vector<size_t> converted;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].converted)
            converted.push_back(i);
    return converted;
}

JobSettings conversion_settings(unsigned workers, uint64_t budget)
{
    JobSettings settings;
    settings.workers = workers;
    settings.budget = budget;
    // Prepared entries wait, whole, for the writer: each holds its share
    // until written. No window: the budget alone bounds how far ahead the
    // workers go.
    settings.held_until_used = true;
    return settings;
}

} // namespace

BuildConversions::BuildConversions(const BuildContext            &context,
                                   const std::vector<BuildEntry> &entries, unsigned workers,
                                   uint64_t budget)
    : context_(context), entries_(entries), converted_(converted_entries(entries)),
      jobs_(converted_.size(), conversion_settings(workers, budget),
            [this](JobRun<BuildWorker> &run) {
                if (!run.state.cache)
                    run.state.cache.reset(col_cache_new());
                return build_prepare(context_, run.state.cache.get(), entries_[converted_[run.job]],
                                     [&run](uint64_t cost, BuildPrepared *out) {
                                         out->share = run.admit(cost);
                                         return out->share != nullptr;
                                     });
            })
{
}

std::unique_ptr<BuildPrepared> BuildConversions::take(size_t i)
{
    if (next_ >= converted_.size() || converted_[next_] != i)
        msg_fatal("BUG: entry %lu taken out of order", static_cast<unsigned long>(i));
    return jobs_.take(next_++);
}
