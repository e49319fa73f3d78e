// lumpkit pack --wal: Quake 2 textures (.wal files), one a picture or one a
// folder that extraction left with its Wal.txt, into a folder of .wal files
// (the folder plays textures/), one .wal file, or a PAK (each under
// textures/NAME.wal). Every texture is made before anything is written to a
// PAK or a lone file; a folder's files appear whole or not at all.
#include "lumpkit/lumpkit.h"

#include "archive/pak_write.h"
#include "archive/wal.h"
#include "archive/wal_text.h"
#include "archive/wal_write.h"
#include "colour/colour.h"
#include "image/image.h"
#include "lumpkit/pictures.h"
#include "support/ascii.h"
#include "support/file.h"
#include "support/names.h"
#include "support/platform.h"
#include "wad2/conventions.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace lumpkit {
namespace {

namespace fs = std::filesystem;

// The sides of a new texture: the software renderer draws a surface in
// blocks of 16 texels (8, 4 and 2 at levels 1 to 3) and reads whole blocks
// of the texture's rows, so a side that is no multiple of 16 draws bytes
// past its row.
constexpr uint32_t SIDE_STEP = 16;
// Far more than any description extraction writes.
constexpr uint64_t DESCRIPTION_MOST = 64 * 1024 * 1024;

// One texture to make.
struct WalSource {
    std::string              folder;  // a description's folder, or empty
    std::string              picture; // a picture without one: its file
    std::vector<std::string> levels = std::vector<std::string>(4); // levels 1 to 3 beside it
    std::string              name;                                 // a picture's texture name
    std::string              relative; // the folder's or picture's path below the operand
    std::string              output;   // where it goes: below -o DIR, or in the PAK
    std::string              bytes;    // the file, once made
    std::string              said_as() const { return shown(folder.empty() ? picture : folder); }
};

struct Settings {
    const PackOptions *options = nullptr;
    uint32_t           flags = 0, contents = 0;
    int32_t            value = 0;
    std::string        next;
    PaletteChoice      palette;
    bool               palette_loaded = false;
    ColSettingsPtr     colours;
    ColCachePtr        cache{col_cache_new()};
};

bool is_picture_file(const std::string &file)
{
    const size_t dot = file.rfind('.');
    if (dot == std::string::npos)
        return false;
    const std::string extension = ascii_folded(file.substr(dot));
    return extension == ".png" || extension == ".bmp" || extension == ".pcx";
}

std::string without_extension(const std::string &file)
{
    const size_t dot = file.rfind('.');
    const size_t slash = file.rfind('/');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash)
               ? file
               : file.substr(0, dot);
}

bool holds_description(const fs::path &folder)
{
    std::error_code error;
    return fs::is_regular_file(folder / WAL_DESCRIPTION_NAME, error);
}

// The pictures and described folders of an operand; false when something
// cannot be read or is a link (said).
bool gather(const std::string &operand, std::vector<WalSource> *sources, size_t *skipped)
{
    std::error_code error;
    const fs::path  root(operand);
    if (fs::is_symlink(root, error) && !fs::is_directory(root, error)) {
        say("%s: %s", shown(operand).c_str(), LINK_REFUSED);
        return false;
    }
    if (!fs::is_directory(root, error)) {
        if (!fs::is_regular_file(root, error)) {
            say("%s: no such file or folder", shown(operand).c_str());
            return false;
        }
        WalSource source;
        source.picture = operand;
        source.relative = root.filename().generic_string();
        source.name = without_extension(source.relative);
        sources->push_back(source);
        return true;
    }
    if (holds_description(root)) {
        WalSource source;
        source.folder = operand;
        std::string base = fs::absolute(root, error).lexically_normal().generic_string();
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        source.relative = base.substr(base.rfind('/') + 1);
        sources->push_back(source);
        return true;
    }
    std::vector<WalSource>           found;
    std::vector<std::string>         pictures;
    bool                             sound = true;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code status;
        std::string     relative;
        try {
            relative = it->path().lexically_relative(root).generic_string();
        } catch (const std::exception &) {
            say("%s: a file name cannot be read", shown(operand).c_str());
            sound = false;
            continue;
        }
        std::string native = relative;
        std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
        const std::string path = join(operand, native);
        if (it->is_symlink(status)) {
            say("%s: %s", shown(path).c_str(), LINK_REFUSED);
            sound = false;
            continue;
        }
        if (it->is_directory(status)) {
            if (holds_description(it->path())) {
                WalSource source;
                source.folder = path;
                source.relative = relative;
                found.push_back(source);
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!it->is_regular_file(status) || !is_picture_file(relative)) {
            say("%s: not a PNG, BMP or PCX picture; not packed", shown(path).c_str());
            *skipped += 1;
            continue;
        }
        pictures.push_back(relative);
    }
    if (error) {
        say("%s: cannot read the folder: %s", shown(operand).c_str(), error.message().c_str());
        return false;
    }
    // A picture named as a level of another (NAME.mipmap1.png beside
    // NAME.png) is that level, given.
    std::sort(pictures.begin(), pictures.end());
    std::vector<std::string> names;
    names.reserve(pictures.size());
    for (const std::string &picture : pictures)
        names.push_back(picture.substr(picture.rfind('/') + 1));
    const std::vector<WadMipAttachment> attached = wad_mip_levels_among(pictures, names);
    std::vector<size_t>                 at(pictures.size(), SIZE_MAX);
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (attached[i].level != 0)
            continue;
        std::string native = pictures[i];
        std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
        WalSource source;
        source.picture = join(operand, native);
        source.relative = pictures[i];
        source.name = without_extension(pictures[i]);
        at[i] = found.size();
        found.push_back(source);
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (attached[i].level == 0)
            continue;
        std::string native = pictures[i];
        std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
        found[at[attached[i].level0]].levels[attached[i].level] = join(operand, native);
    }
    sources->insert(sources->end(), found.begin(), found.end());
    return sound;
}

// A texture name the game finds as textures/NAME.wal and a folder can hold:
// components of printable bytes other than '\' and ':', none empty, "." or
// "..".
bool name_is_path(const std::string &name)
{
    if (name.empty())
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        for (char c : part) {
            if (c < 0x20 || c >= 0x7F || c == '\\' || c == ':')
                return false;
        }
        start = end + 1;
    }
    return true;
}

bool load_palette(Settings *settings, const WalSource &source)
{
    if (settings->palette_loaded)
        return settings->palette.palette != nullptr;
    settings->palette_loaded = true;
    const PackOptions &options = *settings->options;
    if (!choose_wal_palette(options.palette, source.said_as(), nullptr, options.report,
                            &settings->palette))
        return false;
    // Quake 2 has no full-bright range: every index is lit, so none is
    // kept apart; index 255 is see-through where the renderers draw it so.
    settings->colours.reset(
        col_settings_new(settings->palette.palette, false, ColFullBright::never,
                         options.dither == "fs" ? ColDither::floyd_steinberg : ColDither::none));
    return true;
}

struct ReadImage {
    Image image{};
    ReadImage() = default;
    ReadImage(const ReadImage &) = delete;
    ReadImage &operator=(const ReadImage &) = delete;
    ~ReadImage() { image_free(&image); }
};

// Reads a picture: a file of the description's folder (inside: no link
// followed) or a file given.
bool read_picture(const std::string &folder, const std::string &file, ReadImage *out)
{
    const std::string path = folder.empty() ? file : join(folder, file);
    InsideProblem     inside = InsideProblem::none;
    StreamPtr         stream(folder.empty() ? std::fopen(file.c_str(), "rb")
                                            : platform_open_inside(folder.c_str(), file.c_str(), &inside));
    if (!stream) {
        say("%s: %s", shown(path).c_str(),
            inside == InsideProblem::link ? LINK_REFUSED : "cannot open");
        return false;
    }
    ImageProblem problem{};
    if (image_read(stream.get(), &out->image, &problem) != 1) {
        say("%s: %s", shown(path).c_str(), image_problem_text(problem));
        return false;
    }
    return true;
}

// Whether an indexed picture's colours are the palette's at every index it
// uses, so that its indices stand as they are.
bool in_palette(const Image &image, const Palette *palette)
{
    bool used[256] = {};
    for (size_t i = 0; i < size_t{image.width} * image.height; ++i)
        used[image.pixels[i]] = true;
    for (int index = 0; index < 256; ++index) {
        if (used[index] && (std::memcmp(image.palette + index * 3, palette + index * 3, 3) != 0 ||
                            image.alpha[index] != 255))
            return false;
    }
    return true;
}

std::vector<uint8_t> rgba_of(const Image &image)
{
    const size_t         pixels = size_t{image.width} * image.height;
    std::vector<uint8_t> rgba(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t index = image.pixels[i];
        std::memcpy(&rgba[i * 4], image.palette + index * 3, 3);
        rgba[i * 4 + 3] = image.alpha[index];
    }
    return rgba;
}

Picture *indices_picture(const Image &image)
{
    Picture *picture = pic_new();
    picture->width = static_cast<uint16_t>(image.width);
    picture->height = static_cast<uint16_t>(image.height);
    picture->pixels = static_cast<uint8_t *>(mem_alloc(size_t{image.width} * image.height));
    std::memcpy(picture->pixels, image.pixels, size_t{image.width} * image.height);
    return picture;
}

// A level's picture from its file: its indices where keep allows (an
// extraction put back) or the palette has its colours, else its colours
// matched. levels: 4 to make levels 1 to 3 from it too (into result).
bool level_from(Settings *settings, const WalSource &source, const std::string &file, bool keep,
                int levels, ColResult *result)
{
    ReadImage read;
    if (!read_picture(source.folder, file, &read))
        return false;
    const Image &image = read.image;
    const bool   indexed_kept =
        image.indexed &&
        (keep || (load_palette(settings, source) && in_palette(image, settings->palette.palette)));
    if (!indexed_kept && !load_palette(settings, source))
        return false;
    ColPicture shape;
    shape.width = image.width;
    shape.height = image.height;
    shape.transparent = true;
    shape.levels = levels;
    if (indexed_kept) {
        result->level[0].reset(indices_picture(image));
        if (levels == 4) {
            if (!load_palette(settings, source))
                return false;
            ColResult made;
            col_mip_indexed(settings->colours.get(), settings->cache.get(), shape, image.pixels,
                            &made);
            for (int level = 1; level < 4; ++level)
                result->level[level] = std::move(made.level[level]);
        }
        result->levels = levels;
        return true;
    }
    if (image.indexed) {
        const std::vector<uint8_t> rgba = rgba_of(image);
        return col_map_rgba(settings->colours.get(), settings->cache.get(), shape, rgba.data(),
                            size_t{image.width} * 4, result) == 1;
    }
    return col_map_rgba(settings->colours.get(), settings->cache.get(), shape, image.pixels,
                        size_t{image.width} * 4, result) == 1;
}

std::string sides_text(uint32_t width, uint32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

bool say_write_problem(const WalSource &source, const WalWriteProblem &problem)
{
    const std::string what = source.said_as();
    switch (problem.cause) {
    case WalWriteCause::none:
        return true;
    case WalWriteCause::bad_sides:
        say("%s: sides of 0 or above 65535", what.c_str());
        break;
    case WalWriteCause::level0_cut:
        say("%s: level 0 does not lie after the header and inside the length", what.c_str());
        break;
    case WalWriteCause::level_sides:
        say("%s: the picture of level %d does not have the level's sides", what.c_str(),
            problem.level);
        break;
    case WalWriteCause::level_cut:
        say("%s: a picture is given for level %d, which does not lie inside the length",
            what.c_str(), problem.level);
        break;
    case WalWriteCause::too_large:
        say("%s: the file would pass 4 GiB, more than a WAL's offsets reach", what.c_str());
        break;
    case WalWriteCause::run_outside:
        say("%s: the bytes at offset %" PRIu64 " lie inside the header or past the length",
            what.c_str(), problem.offset);
        break;
    case WalWriteCause::hole:
        say("%s: nothing gives the byte at offset %" PRIu64 " (a level's file or a bytes line)",
            what.c_str(), problem.offset);
        break;
    }
    return false;
}

// A texture from its folder's Wal.txt and the files it names.
bool make_described(Settings *settings, WalSource *source)
{
    const std::string path = join(source->folder, WAL_DESCRIPTION_NAME);
    InsideProblem     inside = InsideProblem::none;
    StreamPtr   stream(platform_open_inside(source->folder.c_str(), WAL_DESCRIPTION_NAME, &inside));
    std::string text;
    if (stream) {
        char   buffer[65536];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, stream.get())) > 0 &&
               text.size() <= DESCRIPTION_MOST)
            text.append(buffer, got);
    }
    if (!stream || std::ferror(stream.get()) || text.size() > DESCRIPTION_MOST) {
        say("%s: %s", shown(path).c_str(),
            !stream ? (inside == InsideProblem::link ? LINK_REFUSED : "cannot open")
            : text.size() > DESCRIPTION_MOST ? "too large to be a texture's description"
                                             : "cannot read");
        return false;
    }
    WalDescription description;
    WalTextProblem problem;
    if (!wal_read_description(text, &description, &problem)) {
        if (problem.line != 0)
            say("%s: line %zu: %s", shown(path).c_str(), problem.line, problem.what.c_str());
        else
            say("%s: %s", shown(path).c_str(), problem.what.c_str());
        return false;
    }
    WalLayout &layout = description.layout;
    ColResult  made;
    // Level 0 decides the sides; levels 1 to 3 are made from it where no
    // file gives them.
    bool     make_levels = false;
    uint32_t width = 0, height = 0;
    {
        ReadImage probe;
        if (!read_picture(source->folder, description.files[0], &probe))
            return false;
        width = probe.image.width;
        height = probe.image.height;
    }
    if (!description.has_sides || width != layout.width || height != layout.height) {
        if (description.has_sides)
            settings->options->report.summary(
                "%s: level 0 is %s, Wal.txt says %s; laid out anew", source->said_as().c_str(),
                sides_text(width, height).c_str(), sides_text(layout.width, layout.height).c_str());
        layout.width = width;
        layout.height = height;
        wal_standard_layout(&layout);
        description.kept.clear();
        for (int level = 1; level < 4; ++level)
            description.files[level].clear();
    } else if (!description.has_offsets) {
        wal_standard_layout(&layout);
    } else if (!description.has_length) {
        uint64_t length = WAL_HEADER_SIZE;
        for (int level = 0; level < 4; ++level) {
            const uint64_t size = uint64_t{layout.width >> level} * (layout.height >> level);
            if (layout.offsets[level] >= WAL_HEADER_SIZE && size > 0)
                length = std::max(length, layout.offsets[level] + size);
        }
        for (const WalRun &run : description.kept)
            length = std::max<uint64_t>(length, run.offset + run.bytes.size());
        layout.length = length;
    }
    for (int level = 1; level < 4; ++level)
        make_levels =
            make_levels || (description.files[level].empty() && wal_level_whole(layout, level));
    if (make_levels && (width % 8 != 0 || height % 8 != 0)) {
        say("%s: levels 1 to 3 cannot be made from a picture of %s (sides not multiples of 8): "
            "give their files (extract --mips writes them)",
            source->said_as().c_str(), sides_text(width, height).c_str());
        return false;
    }
    if (!level_from(settings, *source, description.files[0], true, make_levels ? 4 : 1, &made))
        return false;
    for (int level = 1; level < 4; ++level) {
        if (description.files[level].empty()) {
            if (!wal_level_whole(layout, level))
                made.level[level].reset();
            continue;
        }
        ColResult given;
        if (!level_from(settings, *source, description.files[level], true, 1, &given))
            return false;
        made.level[level] = std::move(given.level[0]);
    }
    const Picture *levels[4] = {made.level[0].get(), made.level[1].get(), made.level[2].get(),
                                made.level[3].get()};
    if (!say_write_problem(*source, wal_build(layout, levels, description.kept, &source->bytes)))
        return false;
    const size_t zero =
        static_cast<size_t>(std::find(layout.name, layout.name + WAL_NAME_FIELD, 0) - layout.name);
    source->name.assign(reinterpret_cast<const char *>(layout.name), zero);
    return true;
}

// A texture from a picture without a description: the name its path gives,
// the numbers of the options, levels 1 to 3 from its file or from level 0.
bool make_picture(Settings *settings, WalSource *source)
{
    const std::string what = source->said_as();
    if (source->name.size() > WAL_NAME_MOST) {
        say("%s: its texture name \"%s\" is %zu bytes; a WAL keeps %zu (rename the file)",
            what.c_str(), name_printable(source->name).c_str(), source->name.size(), WAL_NAME_MOST);
        return false;
    }
    if (!name_is_path(source->name)) {
        say("%s: \"%s\" cannot be a texture's name", what.c_str(),
            name_printable(source->name).c_str());
        return false;
    }
    // The sides first, from the header alone: a picture that can be no
    // texture is refused before it is converted.
    {
        StreamPtr  stream(std::fopen(source->picture.c_str(), "rb"));
        ImageShape shape{};
        if (stream && image_read_shape(stream.get(), &shape) == 1 &&
            (shape.width % SIDE_STEP != 0 || shape.height % SIDE_STEP != 0)) {
            say("%s: %s; a Quake 2 texture's sides are multiples of %u", what.c_str(),
                sides_text(shape.width, shape.height).c_str(), SIDE_STEP);
            return false;
        }
    }
    ColResult made;
    if (!level_from(settings, *source, source->picture, false, 4, &made))
        return false;
    WalLayout layout;
    layout.width = made.level[0]->width;
    layout.height = made.level[0]->height;
    for (int level = 1; level < 4; ++level) {
        if (source->levels[level].empty())
            continue;
        ColResult given;
        if (!level_from(settings, *source, source->levels[level], false, 1, &given))
            return false;
        if (given.level[0]->width != layout.width >> level ||
            given.level[0]->height != layout.height >> level) {
            say("%s: %s for level %d of a texture of %s, which needs %s",
                shown(source->levels[level]).c_str(),
                sides_text(given.level[0]->width, given.level[0]->height).c_str(), level,
                sides_text(layout.width, layout.height).c_str(),
                sides_text(layout.width >> level, layout.height >> level).c_str());
            return false;
        }
        made.level[level] = std::move(given.level[0]);
    }
    wal_set_name(layout.name, source->name);
    wal_set_name(layout.next, settings->next);
    layout.flags = settings->flags;
    layout.contents = settings->contents;
    layout.value = settings->value;
    wal_standard_layout(&layout);
    const Picture *levels[4] = {made.level[0].get(), made.level[1].get(), made.level[2].get(),
                                made.level[3].get()};
    return say_write_problem(*source, wal_build(layout, levels, {}, &source->bytes));
}

// The options for pictures without a description, read; false when one
// does not read (said).
bool read_options(const PackOptions &options, Settings *settings)
{
    std::string bad;
    if (!options.wal_flags.empty() && !wal_parse_flags(options.wal_flags, &settings->flags, &bad)) {
        say("--flags: \"%s\" is neither a number nor a surface flag (LIGHT, SLICK, SKY, WARP, "
            "TRANS33, TRANS66, FLOWING, NODRAW, HINT, SKIP)",
            bad.c_str());
        return false;
    }
    if (!options.wal_contents.empty() &&
        !wal_parse_contents(options.wal_contents, &settings->contents, &bad)) {
        say("--contents: \"%s\" is neither a number nor a contents bit (SOLID, WINDOW, AUX, "
            "LAVA, SLIME, WATER, MIST, ...)",
            bad.c_str());
        return false;
    }
    if (!options.wal_value.empty()) {
        errno = 0;
        char           *end = nullptr;
        const long long number = std::strtoll(options.wal_value.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX) {
            say("--value: \"%s\" is not a number of 32 bits", options.wal_value.c_str());
            return false;
        }
        settings->value = static_cast<int32_t>(number);
    }
    const std::string &next = options.wal_next;
    if (next.size() > WAL_NAME_MOST || !(next.empty() || name_is_path(next))) {
        say(next.size() > WAL_NAME_MOST ? "--next: \"%s\" is more than the 31 bytes a WAL keeps"
                                        : "--next: \"%s\" cannot be a texture's name",
            name_printable(next).c_str());
        return false;
    }
    settings->next = next;
    return true;
}

std::string skipped_text(size_t skipped)
{
    return skipped == 0 ? std::string()
                        : ", " + std::to_string(skipped) +
                              (skipped == 1 ? " file not packed" : " files not packed");
}

bool ends_with(const std::string &text, const char *tail)
{
    const size_t size = std::strlen(tail);
    return text.size() > size && ascii_equal_nocase(text.c_str() + text.size() - size, tail);
}

} // namespace

bool pack_wants_wal(const PackOptions &options)
{
    return options.wal || (!options.folder.empty() && holds_description(fs::path(options.folder)));
}

int run_pack_wal(const PackOptions &options)
{
    const std::string &output = options.output;
    if (output.empty()) {
        say("name the output with -o DIR (a folder of .wal files), -o NAME.wal or -o NAME.pak");
        return STATUS_FAILED;
    }
    if (options.pak || options.wad3 || options.fit || !options.fullbright.empty() ||
        !options.indexed.empty()) {
        say("%s: not an option for Quake 2 textures; nothing was written",
            options.pak    ? "--pak"
            : options.wad3 ? "--wad3"
            : options.fit  ? "--fit"
            : !options.fullbright.empty()
                ? "--fullbright (Quake 2's palette has no full-bright colours)"
                : "--indexed");
        return STATUS_FAILED;
    }
    Settings settings;
    settings.options = &options;
    if (!read_options(options, &settings))
        return STATUS_FAILED;

    std::vector<WalSource>   sources;
    size_t                   skipped = 0;
    bool                     sound = true;
    std::vector<std::string> operands = options.files;
    if (!options.folder.empty())
        operands.insert(operands.begin(), options.folder);
    for (const std::string &operand : operands)
        sound = gather(operand, &sources, &skipped) && sound;
    if (!sound) {
        say("nothing was written");
        return STATUS_FAILED;
    }
    if (sources.empty()) {
        say("nothing to pack; nothing was written");
        return STATUS_FAILED;
    }
    const size_t pictures = static_cast<size_t>(std::count_if(
        sources.begin(), sources.end(), [](const WalSource &s) { return s.folder.empty(); }));
    if (!settings.next.empty() && pictures > 1) {
        say("--next names the next frame of one texture; %zu pictures were given (pack each with "
            "its own --next)",
            pictures);
        return STATUS_FAILED;
    }

    const bool to_pak = ends_with(output, ".pak");
    const bool to_file = !to_pak && ends_with(output, ".wal");
    if (to_file && sources.size() != 1) {
        say("%s: one .wal file holds one texture; %zu were given (give -o DIR)",
            shown(output).c_str(), sources.size());
        return STATUS_FAILED;
    }
    if ((to_pak || to_file) && !output_may_go(output, options.force))
        return STATUS_FAILED;

    for (WalSource &source : sources)
        sound = (source.folder.empty() ? make_picture(&settings, &source)
                                       : make_described(&settings, &source)) &&
                sound;
    if (!sound) {
        say("nothing was written");
        return STATUS_FAILED;
    }
    // Where each goes: textures/NAME.wal in a PAK, NAME.wal below a folder;
    // a description whose name is no path goes by its folder's name.
    std::map<std::string, const WalSource *> taken;
    for (WalSource &source : sources) {
        const std::string stem =
            name_is_path(source.name) ? source.name : without_extension(source.relative);
        source.output = (to_pak ? "textures/" : "") + stem + ".wal";
        const std::string key = ascii_folded(source.output);
        const auto        found = taken.find(key);
        if (found != taken.end()) {
            say("%s and %s would both be %s", found->second->said_as().c_str(),
                source.said_as().c_str(), name_printable(source.output).c_str());
            sound = false;
        }
        taken.emplace(key, &source);
    }
    if (!sound) {
        say("nothing was written");
        return STATUS_FAILED;
    }

    uint64_t total = 0;
    for (const WalSource &source : sources)
        total += source.bytes.size();
    if (to_pak) {
        PakWriter writer;
        for (const WalSource &source : sources)
            writer.add_bytes(source.output, reinterpret_cast<const uint8_t *>(source.bytes.data()),
                             source.bytes.size());
        for (const PakWriteProblem &problem : writer.refusals()) {
            const WalSource &source = sources[problem.index == PAK_NO_ENTRY ? 0 : problem.index];
            say("%s: stored as \"%s\", which a PAK cannot hold%s%s", source.said_as().c_str(),
                name_printable(source.output).c_str(), problem.what.empty() ? "" : ": ",
                problem.what.c_str());
            sound = false;
        }
        if (!sound) {
            say("nothing was written");
            return STATUS_FAILED;
        }
        OutputFile file;
        errno = 0;
        if (!file.create(output, options.force, writer.size())) {
            say("%s: cannot create: %s", shown(output).c_str(), std::strerror(errno));
            return STATUS_FAILED;
        }
        const PakWriteProblem failed = writer.write(file.stream());
        if (failed.cause != PakWriteCause::none)
            say("%s: %s", shown(output).c_str(), cannot_write(failed.error).c_str());
        if (failed.cause != PakWriteCause::none || !commit_or_say(file, output)) {
            file.abandon();
            say("nothing was written");
            return STATUS_FAILED;
        }
        options.report.summary("%zu %s, %" PRIu64 " bytes, written to %s%s", sources.size(),
                               sources.size() == 1 ? "texture" : "textures", writer.size(),
                               shown(output).c_str(), skipped_text(skipped).c_str());
        return STATUS_OK;
    }

    size_t written = 0;
    for (const WalSource &source : sources) {
        std::string native = source.output;
        std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
        const std::string path = to_file ? output : join(output, native);
        if (!to_file) {
            const std::string parent = path.substr(0, path.rfind(PLATFORM_SEPARATOR));
            errno = 0;
            if (!make_folders(parent)) {
                say("%s: cannot make the folder: %s", shown(parent).c_str(), std::strerror(errno));
                sound = false;
                break;
            }
        }
        if (!to_file && !output_may_go(path, options.force)) {
            sound = false;
            continue;
        }
        OutputFile file;
        errno = 0;
        if (!file.create(path, options.force, source.bytes.size())) {
            say("%s: cannot create: %s", shown(path).c_str(), std::strerror(errno));
            sound = false;
            continue;
        }
        errno = 0;
        if (!file_write(file.stream(), source.bytes.data(),
                        static_cast<uint32_t>(source.bytes.size()))) {
            say("%s: %s", shown(path).c_str(), cannot_write(errno).c_str());
            file.abandon();
            sound = false;
            continue;
        }
        if (!commit_or_say(file, path)) {
            file.abandon();
            sound = false;
            continue;
        }
        ++written;
    }
    options.report.summary("%zu %s, %" PRIu64 " bytes, written to %s%s", written,
                           written == 1 ? "texture" : "textures", total, shown(output).c_str(),
                           skipped_text(skipped).c_str());
    return sound ? STATUS_OK : STATUS_FAILED;
}

} // namespace lumpkit
