#include "build/sprite.h"

#include "build/plan.h"
#include "colour/quantise.h"
#include "support/ascii.h"
#include "support/file.h"
#include "support/msg.h"
#include "support/owned.h"
#include "support/path.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// A description larger than this is no extraction's (a picture line is
// under 100 bytes; the trailing bytes take 2 characters each).
constexpr uint64_t DESCRIPTION_LIMIT = uint64_t{256} << 20;

struct Named {
    const char *name;
    uint32_t    value;
};
constexpr Named TYPES[] = {
    {"vp_parallel_upright", SPRITE_VP_PARALLEL_UPRIGHT},
    {"facing_upright", SPRITE_FACING_UPRIGHT},
    {"vp_parallel", SPRITE_VP_PARALLEL},
    {"oriented", SPRITE_ORIENTED},
    {"vp_parallel_oriented", SPRITE_VP_PARALLEL_ORIENTED},
};
constexpr Named FORMATS[] = {
    {"normal", SPRITE_NORMAL},
    {"additive", SPRITE_ADDITIVE},
    {"index_alpha", SPRITE_INDEX_ALPHA},
    {"alpha_test", SPRITE_ALPHA_TEST},
};

template <size_t N> bool named(const Named (&table)[N], const std::string &word, uint32_t *value)
{
    for (const Named &row : table) {
        if (word == row.name) {
            *value = row.value;
            return true;
        }
    }
    return false;
}

template <size_t N> std::string names_of(const Named (&table)[N])
{
    std::string text;
    for (const Named &row : table)
        text += (text.empty() ? "" : ", ") + std::string(row.name);
    return text;
}

bool refuse(BuildSpriteProblem *problem, BuildSpriteCause cause, const std::string &path,
            int error = 0)
{
    problem->cause = cause;
    problem->path = path;
    problem->error = error;
    return false;
}

bool parse_cells(const std::string &text, uint32_t *columns, uint32_t *rows)
{
    std::string compact;
    for (char c : text)
        if (c != ' ')
            compact += ascii_lower(c);
    const size_t cross = compact.find('x');
    if (cross == std::string::npos)
        return false;
    const char *start = compact.data(), *middle = start + cross, *end = start + compact.size();
    const auto  first = std::from_chars(start, middle, *columns);
    const auto  second = std::from_chars(middle + 1, end, *rows);
    return cross > 0 && first.ec == std::errc() && first.ptr == middle && second.ptr == end &&
           second.ec == std::errc() && middle + 1 < end && *columns > 0 && *rows > 0;
}

bool parse_origin(const std::string &text, bool *centre, int32_t *x, int32_t *y)
{
    *centre = text.empty() || text == "centre" || text == "center";
    if (*centre)
        return true;
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    const char *start = text.data(), *middle = start + comma, *end = start + text.size();
    const auto  first = std::from_chars(start, middle, *x);
    const auto  second = std::from_chars(middle + 1, end, *y);
    return comma > 0 && first.ec == std::errc() && first.ptr == middle &&
           second.ec == std::errc() && second.ptr == end && middle + 1 < end;
}

// Reads an image file into a frame; false with problem's image set.
bool read_frame(std::FILE *stream, BuildSpriteFrame *frame, BuildSpriteProblem *problem)
{
    Image image{};
    if (!image_read(stream, &image, &problem->image)) {
        problem->cause = BuildSpriteCause::image_unreadable;
        return false;
    }
    frame->width = image.width;
    frame->height = image.height;
    frame->indexed = image.indexed;
    const size_t size = size_t{image.width} * image.height * (image.indexed ? 1 : 4);
    frame->pixels.assign(image.pixels, image.pixels + size);
    std::memcpy(frame->palette, image.palette, PAL_SIZE);
    frame->palette_size = image.palette_size;
    std::memcpy(frame->alpha, image.alpha, sizeof frame->alpha);
    image_free(&image);
    return true;
}

// The frame as RGBA, an indexed one through its palette and alpha.
std::vector<uint8_t> rgba_of(const BuildSpriteFrame &frame)
{
    if (!frame.indexed)
        return frame.pixels;
    std::vector<uint8_t> rgba(frame.pixels.size() * 4);
    for (size_t i = 0; i < frame.pixels.size(); ++i) {
        const uint8_t index = frame.pixels[i];
        std::memcpy(&rgba[i * 4], frame.palette + index * 3, 3);
        rgba[i * 4 + 3] = frame.alpha[index];
    }
    return rgba;
}

// Whether an indexed frame's palette is the one given, entry for entry:
// its indices then mean the same colours and are kept as they are.
bool same_palette(const BuildSpriteFrame &frame, const Palette *palette)
{
    return frame.indexed && frame.palette_size == 256 &&
           std::memcmp(frame.palette, palette, PAL_SIZE) == 0;
}

// Truecolour pixels matched to a palette; transparent: alpha below 128 is
// index 255, which no opaque pixel takes.
std::vector<uint8_t> matched(const ColSettings *settings, const BuildSpriteFrame &frame,
                             bool transparent)
{
    const std::vector<uint8_t> rgba = rgba_of(frame);
    ColPicture                 picture;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.transparent = transparent;
    ColResult result;
    if (!col_map_rgba(settings, nullptr, picture, rgba.data(), size_t{frame.width} * 4, &result))
        msg_fatal("BUG: a frame's sides were not checked");
    const Picture &level = *result.level[0];
    return std::vector<uint8_t>(level.pixels, level.pixels + size_t{frame.width} * frame.height);
}

// Half-Life's index-alpha frames: each pixel's index its opacity (its alpha,
// or for frames without transparency its brightness), drawn in one colour,
// index 255's: the mean colour of what shows. The rest of the palette is a
// grey ramp, as the format's own tools leave it.
void index_alpha(const std::vector<BuildSpriteFrame> &frames, SpriteHeader *header,
                 std::vector<std::vector<uint8_t>> *indices)
{
    bool any_alpha = false;
    for (const BuildSpriteFrame &frame : frames) {
        const std::vector<uint8_t> rgba = rgba_of(frame);
        for (size_t i = 3; i < rgba.size() && !any_alpha; i += 4)
            any_alpha = rgba[i] != 255;
    }
    double sum[3] = {0, 0, 0}, weight = 0;
    for (const BuildSpriteFrame &frame : frames) {
        const std::vector<uint8_t> rgba = rgba_of(frame);
        std::vector<uint8_t>       out(rgba.size() / 4);
        for (size_t i = 0; i < out.size(); ++i) {
            const uint8_t *pixel = &rgba[i * 4];
            const double   light = 0.2126 * pixel[0] + 0.7152 * pixel[1] + 0.0722 * pixel[2];
            out[i] = any_alpha ? pixel[3] : static_cast<uint8_t>(std::lround(light));
            const double w = out[i];
            for (int c = 0; c < 3; ++c)
                sum[c] += w * pixel[c];
            weight += w;
        }
        indices->push_back(std::move(out));
    }
    for (int i = 0; i < 255; ++i)
        std::memset(header->palette + i * 3, i, 3);
    double colour[3] = {255, 255, 255};
    if (weight > 0) {
        for (int c = 0; c < 3; ++c)
            colour[c] = sum[c] / weight;
        // Without transparency the index carries the brightness, so the
        // colour is taken at its full.
        const double top = std::max({colour[0], colour[1], colour[2]});
        if (!any_alpha && top > 0)
            for (double &value : colour)
                value = value * 255 / top;
    }
    for (int c = 0; c < 3; ++c)
        header->palette[255 * 3 + c] =
            static_cast<uint8_t>(std::lround(std::min(255.0, colour[c])));
}

// One palette for every Half-Life frame, chosen over all their pixels.
void choose_over_frames(BuildSpriteFrames *out, uint64_t total)
{
    SpriteHeader        &header = out->settings.header;
    std::vector<uint8_t> all;
    all.reserve(static_cast<size_t>(total) * 4);
    for (const BuildSpriteFrame &frame : out->frames) {
        const std::vector<uint8_t> rgba = rgba_of(frame);
        all.insert(all.end(), rgba.begin(), rgba.end());
    }
    QuantSettings quant;
    quant.transparent = header.format == SPRITE_ALPHA_TEST;
    // Every pixel of every frame, as one column: the choice counts colours,
    // not where they lie.
    QuantImagePtr  image(quant_image_new(all.data(), 1, static_cast<uint32_t>(total), 4));
    QuantResultPtr result(image ? quant_quantise(quant, image.get()) : nullptr);
    if (!result)
        msg_fatal("BUG: the frames' pixels were not checked");
    std::memcpy(header.palette, quant_palette(result.get()), PAL_SIZE);
    size_t at = 0;
    for (const BuildSpriteFrame &frame : out->frames) {
        const size_t         count = size_t{frame.width} * frame.height;
        std::vector<uint8_t> indices(count);
        quant_remap(result.get(), &all[at * 4], frame.width, frame.height, size_t{frame.width} * 4,
                    indices.data());
        at += count;
        out->stored.push_back(std::move(indices));
    }
    out->palette = BuildSpritePalette::chosen;
    out->colours = static_cast<unsigned>(quant_colours(result.get()));
}

// A file of the described folder, opened without following a link.
StreamPtr open_in(const std::string &folder, const std::string &file, BuildSpriteProblem *problem)
{
    std::string relative = file;
    platform_native_path(relative);
    InsideProblem inside = InsideProblem::none;
    errno = 0;
    StreamPtr stream(platform_open_inside(folder.c_str(), relative.c_str(), &inside));
    if (!stream)
        refuse(problem,
               inside == InsideProblem::link       ? BuildSpriteCause::inside_link
               : inside == InsideProblem::not_file ? BuildSpriteCause::inside_not_file
               : inside == InsideProblem::missing  ? BuildSpriteCause::inside_missing
                                                   : BuildSpriteCause::inside_cannot_open,
               file, errno ? errno : EIO);
    return stream;
}

// A file read whole, within a limit; a longer one is refused for too_large.
bool read_whole(std::FILE *stream, const std::string &file, uint64_t limit,
                BuildSpriteCause too_large, std::string *bytes, BuildSpriteProblem *problem)
{
    const int64_t length = platform_length(stream);
    if (length < 0 || platform_seek(stream, 0, SEEK_SET) != 0)
        return refuse(problem, BuildSpriteCause::cannot_read, file, errno ? errno : EIO);
    if (static_cast<uint64_t>(length) > limit) {
        problem->length = length;
        return refuse(problem, too_large, file);
    }
    bytes->resize(static_cast<size_t>(length));
    if (length > 0 && !file_read(stream, bytes->data(), static_cast<uint32_t>(length)))
        return refuse(problem, BuildSpriteCause::cannot_read, file, errno ? errno : EIO);
    return true;
}

} // namespace

std::string build_sprite_type_names()
{
    return names_of(TYPES);
}
std::string build_sprite_format_names()
{
    return names_of(FORMATS);
}

bool build_sprite_settings(const BuildSpriteRequest &request, BuildSpriteSettings *settings,
                           BuildSpriteProblem *problem)
{
    *settings = BuildSpriteSettings{};
    settings->request = request;
    SpriteHeader &header = settings->header;
    header.version = request.version;
    header.type = SPRITE_VP_PARALLEL;
    problem->what.clear();
    const auto refused = [&](BuildSpriteCause cause, const std::string &what) {
        problem->cause = cause;
        problem->what = what;
        return false;
    };
    if (!request.type.empty() && !named(TYPES, request.type, &header.type))
        return refused(BuildSpriteCause::not_a_type, request.type);
    if (!request.format.empty()) {
        if (request.version != SPRITE_HALF_LIFE)
            return refused(BuildSpriteCause::format_not_hl, request.format);
        if (!named(FORMATS, request.format, &header.format))
            return refused(BuildSpriteCause::not_a_format, request.format);
    }
    if (!parse_origin(request.origin, &settings->centre, &settings->origin_x, &settings->origin_y))
        return refused(BuildSpriteCause::bad_origin, request.origin);
    if (!request.interval.empty()) {
        const char *start = request.interval.data(), *end = start + request.interval.size();
        const auto  result = std::from_chars(start, end, settings->interval);
        if (result.ec != std::errc() || result.ptr != end || !std::isfinite(settings->interval) ||
            !(settings->interval > 0))
            return refused(BuildSpriteCause::bad_interval, request.interval);
    }
    if (!request.cells.empty() && !parse_cells(request.cells, &settings->columns, &settings->rows))
        return refused(BuildSpriteCause::bad_cells, request.cells);
    if (!request.palette.empty() &&
        (request.version == SPRITE_RGBA || header.format == SPRITE_INDEX_ALPHA)) {
        problem->version = request.version;
        return refused(BuildSpriteCause::palette_not_taken, request.palette);
    }
    return true;
}

std::vector<BuildSpriteFrame> build_sprite_cut(const BuildSpriteFrame &sheet, uint32_t columns,
                                               uint32_t rows)
{
    std::vector<BuildSpriteFrame> cells;
    const uint32_t                width = sheet.width / columns, height = sheet.height / rows;
    const size_t                  depth = sheet.indexed ? 1 : 4;
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t column = 0; column < columns; ++column) {
            BuildSpriteFrame cell;
            cell.file = sheet.file;
            cell.cell = true;
            cell.column = column;
            cell.row = row;
            cell.width = width;
            cell.height = height;
            cell.indexed = sheet.indexed;
            std::memcpy(cell.palette, sheet.palette, PAL_SIZE);
            cell.palette_size = sheet.palette_size;
            std::memcpy(cell.alpha, sheet.alpha, sizeof cell.alpha);
            cell.pixels.resize(size_t{width} * height * depth);
            for (uint32_t y = 0; y < height; ++y) {
                const size_t from =
                    ((size_t{row} * height + y) * sheet.width + size_t{column} * width) * depth;
                std::memcpy(&cell.pixels[size_t{y} * width * depth], &sheet.pixels[from],
                            size_t{width} * depth);
            }
            cells.push_back(std::move(cell));
        }
    }
    return cells;
}

bool build_sprite_frames(const BuildSpriteSettings &settings, const std::vector<std::string> &files,
                         BuildSpriteFrames *out, BuildSpriteProblem *problem)
{
    out->settings = settings;
    SpriteHeader             &header = out->settings.header;
    const BuildSpriteRequest &request = settings.request;
    const uint32_t            version = header.version;
    const uint32_t            columns = settings.columns, rows = settings.rows;
    // Every frame is read (and cut) before anything is written.
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string &file = files[i];
        std::error_code    error;
        if (!std::filesystem::is_regular_file(std::filesystem::path(file), error))
            return refuse(problem,
                          std::filesystem::exists(std::filesystem::path(file), error)
                              ? BuildSpriteCause::not_a_file
                              : BuildSpriteCause::no_such_file,
                          file);
        errno = 0;
        StreamPtr stream(std::fopen(file.c_str(), "rb"));
        if (!stream)
            return refuse(problem, BuildSpriteCause::cannot_open, file, errno ? errno : EIO);
        BuildSpriteFrame frame;
        frame.file = i;
        if (!read_frame(stream.get(), &frame, problem)) {
            problem->path = file;
            return false;
        }
        if (columns == 1 && rows == 1) {
            out->frames.push_back(std::move(frame));
            continue;
        }
        if (frame.width % columns != 0 || frame.height % rows != 0) {
            problem->width = frame.width;
            problem->height = frame.height;
            problem->columns = columns;
            problem->rows = rows;
            return refuse(problem, BuildSpriteCause::cells_uneven, file);
        }
        for (BuildSpriteFrame &cell : build_sprite_cut(frame, columns, rows))
            out->frames.push_back(std::move(cell));
    }
    std::vector<BuildSpriteFrame> &frames = out->frames;
    uint64_t                       total = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const BuildSpriteFrame &frame = frames[i];
        header.max_width = std::max(header.max_width, frame.width);
        header.max_height = std::max(header.max_height, frame.height);
        total += uint64_t{frame.width} * frame.height;
        if (version == SPRITE_HALF_LIFE && (frame.width > BUILD_SPRITE_HALF_LIFE_SIDE ||
                                            frame.height > BUILD_SPRITE_HALF_LIFE_SIDE)) {
            BuildSpriteProblem warning;
            warning.cause = BuildSpriteCause::large_frame;
            warning.frame = i;
            warning.width = frame.width;
            warning.height = frame.height;
            out->warnings.push_back(warning);
        }
    }
    if (version == SPRITE_HALF_LIFE && total > BUILD_SPRITE_QUANT_LIMIT) {
        problem->count = total;
        return refuse(problem, BuildSpriteCause::too_many_pixels, std::string());
    }
    const bool grouped = !request.interval.empty();
    header.frame_count = grouped ? 1 : static_cast<uint32_t>(frames.size());
    header.radius = sprite_radius(header.max_width, header.max_height);
    header.beam_length = 0;
    header.sync = request.sync ? 0 : 1;

    for (size_t i = 0; i < frames.size(); ++i) {
        SpriteFrame picture{};
        picture.index = static_cast<uint32_t>(i);
        picture.group = grouped ? 0 : static_cast<uint32_t>(i);
        picture.in_group = grouped ? static_cast<uint32_t>(i) : 0;
        picture.group_size = grouped ? static_cast<uint32_t>(frames.size()) : 0;
        picture.width = frames[i].width;
        picture.height = frames[i].height;
        picture.origin_x =
            settings.centre ? -static_cast<int32_t>(picture.width / 2) : settings.origin_x;
        picture.origin_y =
            settings.centre ? static_cast<int32_t>(picture.height / 2) : settings.origin_y;
        // The engines read running totals: the time each picture ends. A
        // float holds at most about 3.4e38, and past 2^24 steps of the
        // interval the totals round onto one another: an infinite one stops
        // the animation and one no later than the last is never shown.
        picture.interval =
            grouped ? static_cast<float>(double{settings.interval} * double(i + 1)) : 0;
        const float previous = i > 0 ? out->pictures.back().interval : 0;
        if (grouped && (!std::isfinite(picture.interval) || !(picture.interval > previous))) {
            problem->what = request.interval;
            problem->frame = i;
            problem->total = std::isfinite(picture.interval)
                                 ? double{picture.interval}
                                 : double{settings.interval} * double(i + 1);
            return refuse(problem, BuildSpriteCause::interval_total, std::string());
        }
        out->pictures.push_back(picture);
    }

    const ColDither dither = request.dither ? ColDither::floyd_steinberg : ColDither::none;
    if (version == SPRITE_QUAKE) {
        if (!pal_choose(request.palette.empty() ? "quake" : request.palette, nullptr, nullptr, true,
                        &out->found)) {
            problem->found = out->found;
            return refuse(problem, BuildSpriteCause::palette_refused, request.palette);
        }
        const ColFullBright policy = request.fullbright == "all"     ? ColFullBright::all
                                     : request.fullbright == "exact" ? ColFullBright::exact
                                                                     : ColFullBright::never;
        out->matching.reset(col_settings_new(out->found.colours, true, policy, dither));
        out->palette =
            request.palette.empty() ? BuildSpritePalette::builtin : BuildSpritePalette::named;
    } else if (version == SPRITE_HALF_LIFE) {
        header.colours = SPRITE_MAX_COLOURS;
        if (header.format == SPRITE_INDEX_ALPHA) {
            index_alpha(frames, &header, &out->stored);
            out->palette = BuildSpritePalette::ramp;
        } else if (!request.palette.empty()) {
            // The palette named, for every frame (as WAD3's -p is): matched
            // as Quake frames are, with no full-bright range.
            if (!pal_choose(request.palette, nullptr, nullptr, true, &out->found)) {
                problem->found = out->found;
                return refuse(problem, BuildSpriteCause::palette_refused, request.palette);
            }
            std::memcpy(header.palette, out->found.colours, PAL_SIZE);
            out->matching.reset(
                col_settings_new(out->found.colours, false, ColFullBright::all, dither));
            for (const BuildSpriteFrame &frame : frames)
                out->stored.push_back(
                    same_palette(frame, out->found.colours)
                        ? frame.pixels
                        : matched(out->matching.get(), frame, header.format == SPRITE_ALPHA_TEST));
            out->palette = BuildSpritePalette::named;
        } else {
            choose_over_frames(out, total);
        }
    }
    return true;
}

bool build_sprite_frame_pixels(BuildSpriteFrames &frames, size_t index,
                               std::vector<uint8_t> *pixels)
{
    const BuildSpriteFrame &frame = frames.frames[index];
    const uint32_t          version = frames.settings.header.version;
    if (version == SPRITE_RGBA)
        *pixels = rgba_of(frame);
    else if (version == SPRITE_HALF_LIFE)
        *pixels = std::move(frames.stored[index]);
    else if (same_palette(frame, frames.found.colours))
        *pixels = frame.pixels;
    else
        *pixels = matched(frames.matching.get(), frame, true);
    return true;
}

bool build_holds_sprite_description(const std::string &folder)
{
    std::error_code error;
    return std::filesystem::is_regular_file(
        std::filesystem::path(build_join(folder, SPRITE_DESCRIPTION_FILE)), error);
}

std::string build_sprite_name_of_folder(const std::string &folder)
{
    std::string path = folder;
    while (!path.empty() && platform_is_separator(path.back()))
        path.pop_back();
    const std::string base = path_base_name(path.c_str());
    if (base.empty() || base == "." || base == "..")
        return std::string();
    static const std::string DIR_SUFFIX = ".dir";
    if (base.size() > DIR_SUFFIX.size() &&
        ascii_equal_nocase(path.c_str() + path.size() - DIR_SUFFIX.size(), DIR_SUFFIX.c_str()))
        path.resize(path.size() - DIR_SUFFIX.size());
    return path + ".spr";
}

bool build_sprite_described(const std::string &folder, const std::string &palette,
                            BuildSpriteDescribed *described, BuildSpriteProblem *problem)
{
    described->folder = folder;
    StreamPtr   stream = open_in(folder, SPRITE_DESCRIPTION_FILE, problem);
    std::string text;
    if (!stream || !read_whole(stream.get(), SPRITE_DESCRIPTION_FILE, DESCRIPTION_LIMIT,
                               BuildSpriteCause::description_too_large, &text, problem))
        return false;
    stream.reset();
    SpriteDescription &description = described->description;
    if (!sprite_description_parse(text, &description, &problem->line, &problem->what))
        return refuse(problem, BuildSpriteCause::description_line, SPRITE_DESCRIPTION_FILE);
    SpriteHeader &header = description.header;
    problem->write = sprite_write_check(header, description.pictures, &problem->at);
    if (problem->write != SpriteWriteProblem::none) {
        problem->has_pictures = !description.pictures.empty();
        return refuse(problem, BuildSpriteCause::description_refused, SPRITE_DESCRIPTION_FILE);
    }
    if (header.version == SPRITE_HALF_LIFE) {
        StreamPtr   colours = open_in(folder, description.palette_file, problem);
        std::string bytes;
        // A file longer than any palette is not read, and is refused as one
        // of the wrong size.
        problem->colours = header.colours;
        if (!colours || !read_whole(colours.get(), description.palette_file, 3 * SPRITE_MAX_COLOURS,
                                    BuildSpriteCause::palette_size, &bytes, problem))
            return false;
        if (bytes.size() != size_t{header.colours} * 3) {
            problem->length = static_cast<int64_t>(bytes.size());
            return refuse(problem, BuildSpriteCause::palette_size, description.palette_file);
        }
        std::memcpy(header.palette, bytes.data(), bytes.size());
        std::memcpy(described->palette, header.palette, PAL_SIZE);
    }
    // A Quake sprite's truecolour frames (an edited extraction) are matched
    // to the palette named, else the built-in one; its indexed ones keep
    // their indices.
    if (header.version == SPRITE_QUAKE) {
        PaletteFound found;
        if (!pal_choose(palette, nullptr, nullptr, true, &found)) {
            problem->found = found;
            return refuse(problem, BuildSpriteCause::palette_refused, palette);
        }
        std::memcpy(described->palette, found.colours, PAL_SIZE);
    }
    return true;
}

bool build_sprite_described_pixels(BuildSpriteDescribed &described, size_t index,
                                   std::vector<uint8_t> *pixels)
{
    const SpriteHeader &header = described.description.header;
    const SpriteFrame  &picture = described.description.pictures[index];
    const std::string  &file = described.description.files[index];
    BuildSpriteProblem *problem = &described.problem;
    StreamPtr           stream = open_in(described.folder, file, problem);
    if (!stream)
        return false;
    const uint64_t depth = sprite_pixel_bytes(header);
    const uint64_t size = uint64_t{picture.width} * picture.height * depth;
    const bool raw = file.size() > 4 && ascii_equal_nocase(file.c_str() + file.size() - 4, ".raw");
    if (raw) {
        const int64_t length = platform_length(stream.get());
        if (length < 0 || static_cast<uint64_t>(length) != size) {
            problem->length = length;
            problem->size = size;
            problem->width = picture.width;
            problem->height = picture.height;
            return refuse(problem, BuildSpriteCause::raw_size, file);
        }
        pixels->resize(static_cast<size_t>(size));
        if (size > 0 && (platform_seek(stream.get(), 0, SEEK_SET) != 0 ||
                         !file_read(stream.get(), pixels->data(), static_cast<uint32_t>(size))))
            return refuse(problem, BuildSpriteCause::cannot_read, file, errno ? errno : EIO);
        return true;
    }
    BuildSpriteFrame frame;
    if (!read_frame(stream.get(), &frame, problem)) {
        problem->path = file;
        return false;
    }
    if (frame.width != picture.width || frame.height != picture.height) {
        problem->width = frame.width;
        problem->height = frame.height;
        problem->need_width = picture.width;
        problem->need_height = picture.height;
        return refuse(problem, BuildSpriteCause::sides_differ, file);
    }
    if (header.version == SPRITE_RGBA) {
        *pixels = rgba_of(frame);
        return true;
    }
    if (frame.indexed) {
        *pixels = frame.pixels;
        return true;
    }
    if (header.format == SPRITE_INDEX_ALPHA && header.version == SPRITE_HALF_LIFE) {
        pixels->resize(frame.pixels.size() / 4);
        for (size_t i = 0; i < pixels->size(); ++i)
            (*pixels)[i] = frame.pixels[i * 4 + 3];
        return true;
    }
    const bool     quake = header.version == SPRITE_QUAKE;
    ColSettingsPtr settings(
        col_settings_new(described.palette, quake, ColFullBright::never, ColDither::none));
    *pixels = matched(settings.get(), frame, sprite_transparent_index(header) >= 0);
    return true;
}
