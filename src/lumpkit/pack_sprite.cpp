// lumpkit pack of sprites: a folder that extract made of a sprite, built back
// from its Sprite.txt into the same bytes, or a new sprite of the frames
// given (--sprite q1, hl or 32). Everything is judged and every frame read
// before the sprite is begun; the file appears under its name only whole.
#include "lumpkit/lumpkit.h"

#include "colour/colour.h"
#include "colour/quantise.h"
#include "image/image.h"
#include "lumpkit/pictures.h"
#include "palette/choose.h"
#include "palette/palette.h"
#include "picture/sprite.h"
#include "picture/sprite_text.h"
#include "picture/sprite_write.h"
#include "support/ascii.h"
#include "support/file.h"
#include "support/owned.h"
#include "support/path.h"
#include "support/platform.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace lumpkit {
namespace {

// A description larger than this is no extraction's (a picture line is
// under 100 bytes; the trailing bytes take 2 characters each).
constexpr uint64_t DESCRIPTION_LIMIT = uint64_t{256} << 20;
// Half-Life draws no frame larger than this (its renderer's texture buffer).
constexpr uint32_t HALF_LIFE_LARGEST_SIDE = 512;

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

// A file read whole, within a limit; false with the reason said.
bool read_whole(std::FILE *stream, const std::string &shown_path, uint64_t limit,
                std::string *bytes)
{
    const int64_t length = platform_length(stream);
    if (length < 0 || platform_seek(stream, 0, SEEK_SET) != 0) {
        say("%s: cannot read: %s", shown_path.c_str(), std::strerror(errno ? errno : EIO));
        return false;
    }
    if (static_cast<uint64_t>(length) > limit) {
        say("%s: %" PRId64 " bytes is more than a sprite's description holds", shown_path.c_str(),
            length);
        return false;
    }
    bytes->resize(static_cast<size_t>(length));
    if (length > 0 && !file_read(stream, bytes->data(), static_cast<uint32_t>(length))) {
        say("%s: cannot read: %s", shown_path.c_str(), std::strerror(errno ? errno : EIO));
        return false;
    }
    return true;
}

// A frame's picture as read: indices in its file's palette, or RGBA.
struct Frame {
    std::string          file; // as shown
    uint32_t             width = 0, height = 0;
    bool                 indexed = false;
    std::vector<uint8_t> pixels; // indexed: a byte a pixel; else 4
    uint8_t              palette[PAL_SIZE] = {};
    uint16_t             palette_size = 0;
    uint8_t              alpha[256] = {};
};

// Reads an image file into a frame; false with the reason said.
bool read_frame(std::FILE *stream, const std::string &shown_path, Frame *frame)
{
    Image        image{};
    ImageProblem problem{};
    if (!image_read(stream, &image, &problem)) {
        say("%s: %s", shown_path.c_str(), image_problem_text(problem));
        return false;
    }
    frame->file = shown_path;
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
std::vector<uint8_t> rgba_of(const Frame &frame)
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
bool same_palette(const Frame &frame, const Palette *palette)
{
    return frame.indexed && frame.palette_size == 256 &&
           std::memcmp(frame.palette, palette, PAL_SIZE) == 0;
}

// Truecolour pixels matched to a palette; transparent: alpha below 128 is
// index 255, which no opaque pixel takes.
std::vector<uint8_t> matched(const ColSettings *settings, const Frame &frame, bool transparent)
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

// The sprite goes to a file whose name appears only once it is whole.
int write_sprite(const PackOptions &options, const std::string &output, const SpriteHeader &header,
                 const std::vector<SpriteFrame> &pictures, const SpritePixels &pixels,
                 const std::vector<uint8_t> &trailing, const std::vector<std::string> &files)
{
    OutputFile file;
    errno = 0;
    if (!file.create(output, options.force)) {
        say("%s: cannot create: %s", shown(output).c_str(), std::strerror(errno ? errno : EIO));
        return STATUS_FAILED;
    }
    uint64_t bytes = 0;
    size_t   at = 0;
    errno = 0;
    const SpriteWriteProblem problem = sprite_write(file.stream(), header, pictures, pixels,
                                                    trailing.data(), trailing.size(), &bytes, &at);
    if (problem == SpriteWriteProblem::no_pixels)
        return STATUS_FAILED; // said by the source
    if (problem == SpriteWriteProblem::cannot_write) {
        say("%s: %s", shown(output).c_str(), cannot_write(errno).c_str());
        return STATUS_FAILED;
    }
    if (problem != SpriteWriteProblem::none) {
        say("%s: %s", files.empty() ? shown(output).c_str() : files[at].c_str(),
            sprite_write_problem_text(problem));
        return STATUS_FAILED;
    }
    if (!commit_or_say(file, output))
        return STATUS_FAILED;
    size_t frames = header.frame_count;
    options.report.summary("%zu %s (%zu %s), %" PRIu64 " bytes, written to %s", frames,
                           frames == 1 ? "frame" : "frames", pictures.size(),
                           pictures.size() == 1 ? "picture" : "pictures", bytes,
                           shown(output).c_str());
    return STATUS_OK;
}

// ---- A folder that extract made: Sprite.txt and the files it names ----

// The sprite's default name: the folder's with ".dir" replaced by ".spr",
// or ".spr" added, beside it; empty for a folder of no name of its own.
std::string derive_sprite(const std::string &folder)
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

StreamPtr open_in(const std::string &folder, const std::string &file)
{
    std::string relative = file;
    platform_native_path(relative);
    InsideProblem problem = InsideProblem::none;
    errno = 0;
    StreamPtr stream(platform_open_inside(folder.c_str(), relative.c_str(), &problem));
    if (!stream) {
        const char *why = problem == InsideProblem::link
                              ? "a symbolic link or behind one; pack follows no link in the folder"
                          : problem == InsideProblem::not_file ? "not a file"
                          : problem == InsideProblem::missing  ? "no such file"
                                                               : nullptr;
        say("%s: %s", shown(join(folder, file)).c_str(),
            why ? why
                : (std::string("cannot open: ") + std::strerror(errno ? errno : EIO)).c_str());
    }
    return stream;
}

// The stored pixels of a picture from its file: a .raw file as it is; an
// indexed image's indices; an index-alpha picture's alpha (extract writes
// index 255's colour with the index as alpha); a 32-bit picture's RGBA. A
// truecolour picture of an indexed sprite is matched to its palette.
bool pixels_from_file(const std::string &folder, const SpriteDescription &description,
                      const Palette *palette, size_t index, std::vector<uint8_t> *pixels)
{
    const SpriteHeader &header = description.header;
    const SpriteFrame  &picture = description.pictures[index];
    const std::string  &file = description.files[index];
    const std::string   shown_path = shown(join(folder, file));
    StreamPtr           stream = open_in(folder, file);
    if (!stream)
        return false;
    const uint64_t depth = sprite_pixel_bytes(header);
    const uint64_t size = uint64_t{picture.width} * picture.height * depth;
    const bool raw = file.size() > 4 && ascii_equal_nocase(file.c_str() + file.size() - 4, ".raw");
    if (raw) {
        const int64_t length = platform_length(stream.get());
        if (length < 0 || static_cast<uint64_t>(length) != size) {
            say("%s: %" PRId64 " bytes, not the %" PRIu64 " its %" PRIu32 " x %" PRIu32
                " pixels take",
                shown_path.c_str(), length, size, picture.width, picture.height);
            return false;
        }
        pixels->resize(static_cast<size_t>(size));
        if (size > 0 && (platform_seek(stream.get(), 0, SEEK_SET) != 0 ||
                         !file_read(stream.get(), pixels->data(), static_cast<uint32_t>(size)))) {
            say("%s: cannot read: %s", shown_path.c_str(), std::strerror(errno ? errno : EIO));
            return false;
        }
        return true;
    }
    Frame frame;
    if (!read_frame(stream.get(), shown_path, &frame))
        return false;
    if (frame.width != picture.width || frame.height != picture.height) {
        say("%s: %" PRIu32 " x %" PRIu32 " pixels, but Sprite.txt says %" PRIu32 " x %" PRIu32,
            shown_path.c_str(), frame.width, frame.height, picture.width, picture.height);
        return false;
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
        col_settings_new(palette, quake, ColFullBright::never, ColDither::none));
    *pixels = matched(settings.get(), frame, sprite_transparent_index(header) >= 0);
    return true;
}

int pack_described(const PackOptions &options)
{
    const std::string &folder = options.folder;
    const char        *given = !options.sprite_type.empty()     ? "--type"
                               : !options.sprite_format.empty() ? "--format"
                               : !options.origin.empty()        ? "--origin"
                               : !options.interval.empty()      ? "--interval"
                               : options.sync                   ? "--sync"
                               : !options.cells.empty()         ? "--cells"
                                                                : nullptr;
    if (given) {
        say("%s: %s is for a sprite made of frames with --sprite; Sprite.txt gives this one's "
            "fields; nothing was written",
            shown(folder).c_str(), given);
        return STATUS_FAILED;
    }
    const std::string output = options.output.empty() ? derive_sprite(folder) : options.output;
    if (output.empty()) {
        say("%s: no name to give the sprite; name it with -o NAME.spr", shown(folder).c_str());
        return STATUS_FAILED;
    }
    if (!output_may_go(output, options.force))
        return STATUS_FAILED;

    const std::string description_path = shown(join(folder, SPRITE_DESCRIPTION_FILE));
    StreamPtr         stream = open_in(folder, SPRITE_DESCRIPTION_FILE);
    std::string       text;
    if (!stream || !read_whole(stream.get(), description_path, DESCRIPTION_LIMIT, &text))
        return STATUS_FAILED;
    stream.reset();
    SpriteDescription description;
    size_t            line = 0;
    std::string       why;
    if (!sprite_description_parse(text, &description, &line, &why)) {
        if (line > 0)
            say("%s: line %zu: %s", description_path.c_str(), line, why.c_str());
        else
            say("%s: %s", description_path.c_str(), why.c_str());
        return STATUS_FAILED;
    }
    SpriteHeader            &header = description.header;
    size_t                   at = 0;
    const SpriteWriteProblem problem = sprite_write_check(header, description.pictures, &at);
    if (problem != SpriteWriteProblem::none) {
        say("%s: %s%s", description_path.c_str(),
            description.pictures.empty() ? "" : ("picture " + std::to_string(at) + ": ").c_str(),
            sprite_write_problem_text(problem));
        return STATUS_FAILED;
    }
    if (header.version == SPRITE_HALF_LIFE) {
        const std::string palette_path = shown(join(folder, description.palette_file));
        StreamPtr         colours = open_in(folder, description.palette_file);
        std::string       bytes;
        if (!colours || !read_whole(colours.get(), palette_path, 3 * SPRITE_MAX_COLOURS, &bytes))
            return STATUS_FAILED;
        if (bytes.size() != size_t{header.colours} * 3) {
            say("%s: %zu bytes, not the %zu of the %" PRIu32 " colours Sprite.txt says",
                palette_path.c_str(), bytes.size(), size_t{header.colours} * 3, header.colours);
            return STATUS_FAILED;
        }
        std::memcpy(header.palette, bytes.data(), bytes.size());
    }
    // A Quake sprite's truecolour frames (an edited extraction) are matched
    // to the palette named, else the built-in one; its indexed ones keep
    // their indices.
    Palette quake_palette[PAL_SIZE];
    if (header.version == SPRITE_QUAKE) {
        PaletteFound found;
        if (!pal_choose(options.palette, nullptr, nullptr, true, &found)) {
            say_palette_refusal(options.palette, found);
            return STATUS_FAILED;
        }
        std::memcpy(quake_palette, found.colours, PAL_SIZE);
    }
    const Palette *palette = header.version == SPRITE_QUAKE ? quake_palette : header.palette;
    std::vector<std::string> shown_files;
    for (const std::string &file : description.files)
        shown_files.push_back(shown(join(folder, file)));
    return write_sprite(
        options, output, header, description.pictures,
        [&](size_t index, std::vector<uint8_t> *pixels) {
            return pixels_from_file(folder, description, palette, index, pixels);
        },
        description.trailing, shown_files);
}

// ---- A new sprite of the frames given ----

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

// Cuts a frame into columns x rows cells, row by row.
std::vector<Frame> cut(const Frame &sheet, uint32_t columns, uint32_t rows)
{
    std::vector<Frame> cells;
    const uint32_t     width = sheet.width / columns, height = sheet.height / rows;
    const size_t       depth = sheet.indexed ? 1 : 4;
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t column = 0; column < columns; ++column) {
            Frame cell;
            cell.file =
                sheet.file + " (cell " + std::to_string(column) + "," + std::to_string(row) + ")";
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

// Half-Life's index-alpha frames: each pixel's index its opacity (its alpha,
// or for frames without transparency its brightness), drawn in one colour,
// index 255's: the mean colour of what shows. The rest of the palette is a
// grey ramp, as the format's own tools leave it.
void index_alpha(const std::vector<Frame> &frames, SpriteHeader *header,
                 std::vector<std::vector<uint8_t>> *indices)
{
    bool any_alpha = false;
    for (const Frame &frame : frames) {
        const std::vector<uint8_t> rgba = rgba_of(frame);
        for (size_t i = 3; i < rgba.size() && !any_alpha; i += 4)
            any_alpha = rgba[i] != 255;
    }
    double sum[3] = {0, 0, 0}, weight = 0;
    for (const Frame &frame : frames) {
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

int pack_frames(const PackOptions &options)
{
    const std::string &kind = options.sprite;
    uint32_t version = kind == "q1" ? SPRITE_QUAKE : kind == "hl" ? SPRITE_HALF_LIFE : SPRITE_RGBA;
    if (!options.folder.empty()) {
        std::error_code error;
        const bool      described = std::filesystem::is_regular_file(
                 std::filesystem::path(join(options.folder, SPRITE_DESCRIPTION_FILE)), error);
        say(described ? "%s: a folder that extract made packs back without --sprite; --sprite "
                        "takes the frames as files"
                      : "%s: --sprite takes the frames as files, not a folder",
            shown(options.folder).c_str());
        return STATUS_FAILED;
    }
    if (options.pak || options.wad3) {
        say("%s and --sprite are two kinds of file; nothing was written",
            options.pak ? "--pak" : "--wad3");
        return STATUS_FAILED;
    }
    if (options.output.empty()) {
        say("--sprite needs -o NAME.spr to name the sprite");
        return STATUS_FAILED;
    }
    SpriteHeader header{};
    header.version = version;
    header.type = SPRITE_VP_PARALLEL;
    if (!options.sprite_type.empty() && !named(TYPES, options.sprite_type, &header.type)) {
        say("--type %s: not a sprite type (%s)", options.sprite_type.c_str(),
            names_of(TYPES).c_str());
        return STATUS_USAGE;
    }
    if (!options.sprite_format.empty()) {
        if (version != SPRITE_HALF_LIFE) {
            say("--format is for Half-Life sprites (--sprite hl): the others have no texture "
                "format");
            return STATUS_USAGE;
        }
        if (!named(FORMATS, options.sprite_format, &header.format)) {
            say("--format %s: not a texture format (%s)", options.sprite_format.c_str(),
                names_of(FORMATS).c_str());
            return STATUS_USAGE;
        }
    }
    bool    centre = true;
    int32_t origin_x = 0, origin_y = 0;
    if (!parse_origin(options.origin, &centre, &origin_x, &origin_y)) {
        say("--origin %s: give centre, or X,Y (two whole numbers)", options.origin.c_str());
        return STATUS_USAGE;
    }
    float interval = 0;
    if (!options.interval.empty()) {
        const char *start = options.interval.data(), *end = start + options.interval.size();
        const auto  result = std::from_chars(start, end, interval);
        if (result.ec != std::errc() || result.ptr != end || !std::isfinite(interval) ||
            !(interval > 0)) {
            say("--interval %s: give each frame's time in seconds, a number above 0",
                options.interval.c_str());
            return STATUS_USAGE;
        }
    }
    uint32_t columns = 1, rows = 1;
    if (!options.cells.empty() && !parse_cells(options.cells, &columns, &rows)) {
        say("--cells %s: give COLUMNSxROWS, two whole numbers above 0 (4x2)",
            options.cells.c_str());
        return STATUS_USAGE;
    }
    if (!options.palette.empty() &&
        (version == SPRITE_RGBA || header.format == SPRITE_INDEX_ALPHA)) {
        say("-p: %s; nothing was written",
            version == SPRITE_RGBA
                ? "a 32-bit sprite's frames keep their own colours"
                : "an index-alpha sprite's palette is its opacity ramp and its one colour");
        return STATUS_USAGE;
    }
    if (!output_may_go(options.output, options.force))
        return STATUS_FAILED;

    // Every frame is read (and cut) before anything is written.
    std::vector<Frame> frames;
    for (const std::string &file : options.files) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::path(file), error)) {
            say("%s: %s", shown(file).c_str(),
                std::filesystem::exists(std::filesystem::path(file), error) ? "not a file"
                                                                            : "no such file");
            return STATUS_FAILED;
        }
        errno = 0;
        StreamPtr stream(std::fopen(file.c_str(), "rb"));
        if (!stream) {
            say("%s: cannot open: %s", shown(file).c_str(), std::strerror(errno ? errno : EIO));
            return STATUS_FAILED;
        }
        Frame frame;
        if (!read_frame(stream.get(), shown(file), &frame))
            return STATUS_FAILED;
        if (columns == 1 && rows == 1) {
            frames.push_back(std::move(frame));
            continue;
        }
        if (frame.width % columns != 0 || frame.height % rows != 0) {
            say("%s: %" PRIu32 " x %" PRIu32 " pixels do not divide into %" PRIu32 " x %" PRIu32
                " cells of whole pixels",
                frame.file.c_str(), frame.width, frame.height, columns, rows);
            return STATUS_FAILED;
        }
        for (Frame &cell : cut(frame, columns, rows))
            frames.push_back(std::move(cell));
    }
    uint64_t total = 0;
    for (const Frame &frame : frames) {
        header.max_width = std::max(header.max_width, frame.width);
        header.max_height = std::max(header.max_height, frame.height);
        total += uint64_t{frame.width} * frame.height;
        if (version == SPRITE_HALF_LIFE &&
            (frame.width > HALF_LIFE_LARGEST_SIDE || frame.height > HALF_LIFE_LARGEST_SIDE))
            say("warning: %s: %" PRIu32 " x %" PRIu32 " pixels; Half-Life draws no sprite frame "
                "larger than 512 x 512",
                frame.file.c_str(), frame.width, frame.height);
    }
    // One palette is chosen over every frame's pixels at once.
    constexpr uint64_t QUANT_LIMIT = uint64_t{1} << 28;
    if (version == SPRITE_HALF_LIFE && total > QUANT_LIMIT) {
        say("the frames hold %" PRIu64 " pixels, more than one palette is chosen for (%" PRIu64
            "); nothing was written",
            total, QUANT_LIMIT);
        return STATUS_FAILED;
    }
    const bool grouped = !options.interval.empty();
    header.frame_count = grouped ? 1 : static_cast<uint32_t>(frames.size());
    header.radius = sprite_radius(header.max_width, header.max_height);
    header.beam_length = 0;
    header.sync = options.sync ? 0 : 1;

    std::vector<SpriteFrame> pictures;
    for (size_t i = 0; i < frames.size(); ++i) {
        SpriteFrame picture{};
        picture.index = static_cast<uint32_t>(i);
        picture.group = grouped ? 0 : static_cast<uint32_t>(i);
        picture.in_group = grouped ? static_cast<uint32_t>(i) : 0;
        picture.group_size = grouped ? static_cast<uint32_t>(frames.size()) : 0;
        picture.width = frames[i].width;
        picture.height = frames[i].height;
        picture.origin_x = centre ? -static_cast<int32_t>(picture.width / 2) : origin_x;
        picture.origin_y = centre ? static_cast<int32_t>(picture.height / 2) : origin_y;
        // The engines read running totals: the time each picture ends.
        picture.interval = grouped ? static_cast<float>(double{interval} * double(i + 1)) : 0;
        pictures.push_back(picture);
    }

    // The pixels as stored, one frame at a time where that is possible.
    std::vector<std::vector<uint8_t>> stored;
    PaletteFound                      found;
    ColSettingsPtr                    settings;
    std::string                       summary;
    if (version == SPRITE_QUAKE) {
        if (!pal_choose(options.palette.empty() ? "quake" : options.palette, nullptr, nullptr, true,
                        &found)) {
            say_palette_refusal(options.palette, found);
            return STATUS_FAILED;
        }
        const ColFullBright policy = options.fullbright == "all"     ? ColFullBright::all
                                     : options.fullbright == "exact" ? ColFullBright::exact
                                                                     : ColFullBright::never;
        settings.reset(col_settings_new(found.colours, true, policy,
                                        options.dither == "fs" ? ColDither::floyd_steinberg
                                                               : ColDither::none));
        summary = options.palette.empty() ? "the built-in Quake palette" : shown(options.palette);
    } else if (version == SPRITE_HALF_LIFE) {
        header.colours = SPRITE_MAX_COLOURS;
        if (header.format == SPRITE_INDEX_ALPHA) {
            index_alpha(frames, &header, &stored);
            const uint8_t *colour = header.palette + 3 * SPRITE_SPECIAL_INDEX;
            summary = "an opacity ramp, drawn in " + std::to_string(colour[0]) + " " +
                      std::to_string(colour[1]) + " " + std::to_string(colour[2]);
        } else if (!options.palette.empty()) {
            // The palette named, for every frame (as WAD3's -p is): matched
            // as Quake frames are, with no full-bright range.
            if (!pal_choose(options.palette, nullptr, nullptr, true, &found)) {
                say_palette_refusal(options.palette, found);
                return STATUS_FAILED;
            }
            std::memcpy(header.palette, found.colours, PAL_SIZE);
            settings.reset(col_settings_new(found.colours, false, ColFullBright::all,
                                            options.dither == "fs" ? ColDither::floyd_steinberg
                                                                   : ColDither::none));
            for (const Frame &frame : frames)
                stored.push_back(
                    same_palette(frame, found.colours)
                        ? frame.pixels
                        : matched(settings.get(), frame, header.format == SPRITE_ALPHA_TEST));
            summary = shown(options.palette);
        } else {
            std::vector<uint8_t> all;
            all.reserve(static_cast<size_t>(total) * 4);
            for (const Frame &frame : frames) {
                const std::vector<uint8_t> rgba = rgba_of(frame);
                all.insert(all.end(), rgba.begin(), rgba.end());
            }
            QuantSettings quant;
            quant.transparent = header.format == SPRITE_ALPHA_TEST;
            // Every pixel of every frame, as one column: the choice counts
            // colours, not where they lie.
            QuantImagePtr  image(quant_image_new(all.data(), 1, static_cast<uint32_t>(total), 4));
            QuantResultPtr result(image ? quant_quantise(quant, image.get()) : nullptr);
            if (!result)
                msg_fatal("BUG: the frames' pixels were not checked");
            std::memcpy(header.palette, quant_palette(result.get()), PAL_SIZE);
            size_t at = 0;
            for (const Frame &frame : frames) {
                const size_t         count = size_t{frame.width} * frame.height;
                std::vector<uint8_t> indices(count);
                quant_remap(result.get(), &all[at * 4], frame.width, frame.height,
                            size_t{frame.width} * 4, indices.data());
                at += count;
                stored.push_back(std::move(indices));
            }
            summary =
                std::to_string(quant_colours(result.get())) + " colours chosen for " +
                (frames.size() == 1 ? std::string("the frame")
                                    : "all " + std::to_string(frames.size()) + " frames together");
        }
    }
    std::vector<std::string> shown_files;
    shown_files.reserve(frames.size());
    for (const Frame &frame : frames)
        shown_files.push_back(frame.file);
    if (!summary.empty())
        options.report.summary("palette: %s", summary.c_str());
    return write_sprite(
        options, options.output, header, pictures,
        [&](size_t index, std::vector<uint8_t> *pixels) {
            const Frame &frame = frames[index];
            if (version == SPRITE_RGBA)
                *pixels = rgba_of(frame);
            else if (version == SPRITE_HALF_LIFE)
                *pixels = std::move(stored[index]);
            else if (same_palette(frame, found.colours))
                *pixels = frame.pixels;
            else
                *pixels = matched(settings.get(), frame, true);
            return true;
        },
        std::vector<uint8_t>(), shown_files);
}

} // namespace

bool wants_sprite(const PackOptions &options)
{
    if (!options.sprite.empty())
        return true;
    if (options.folder.empty())
        return false;
    std::error_code error;
    return std::filesystem::is_regular_file(
        std::filesystem::path(join(options.folder, SPRITE_DESCRIPTION_FILE)), error);
}

int run_pack_sprite(const PackOptions &options)
{
    if (options.sprite.empty())
        return pack_described(options);
    return pack_frames(options);
}

} // namespace lumpkit
