#include "build/wal.h"

#include "archive/wal.h"
#include "archive/wal_text.h"
#include "build/plan.h"
#include "support/ascii.h"
#include "support/mem.h"
#include "support/owned.h"
#include "support/platform.h"
#include "wad2/conventions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// Far more than any description extraction writes.
constexpr uint64_t DESCRIPTION_MOST = 64 * 1024 * 1024;

BuildWalProblem problem_of(BuildWalCause cause, const std::string &path,
                           const std::string &what = std::string())
{
    BuildWalProblem problem;
    problem.cause = cause;
    problem.path = path;
    problem.what = what;
    return problem;
}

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

std::string native_below(const std::string &operand, const std::string &relative)
{
    std::string native = relative;
    std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
    return build_join(operand, native);
}

// The palette colours are matched to, chosen the first time it is needed:
// the one named, else none (Quake 2's is the game's own, which is not
// carried). False when there is none, said the first time only.
bool load_palette(BuildWalRun *run, const BuildWalSource &source, const BuildWalSink &sink)
{
    if (run->palette_loaded)
        return run->palette_found;
    run->palette_loaded = true;
    const BuildWalRequest &request = run->request;
    if (request.palette.empty()) {
        sink(problem_of(BuildWalCause::no_palette, source.said_as()));
        return false;
    }
    BuildWalProblem said =
        problem_of(BuildWalCause::palette_chosen, source.said_as(), request.palette);
    if (!pal_choose(request.palette, nullptr, nullptr, true, &said.found)) {
        said.cause = BuildWalCause::palette_refused;
        sink(said);
        return false;
    }
    std::memcpy(run->palette, said.found.colours, PAL_SIZE);
    run->palette_found = true;
    sink(said);
    // Quake 2 has no full-bright range: every index is lit, so none is
    // kept apart; index 255 is see-through where the renderers draw it so.
    run->colours.reset(
        col_settings_new(run->palette, false, ColFullBright::never,
                         request.dither ? ColDither::floyd_steinberg : ColDither::none));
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
bool read_picture(const std::string &folder, const std::string &file, ReadImage *out,
                  const BuildWalSink &sink)
{
    const std::string path = folder.empty() ? file : build_join(folder, file);
    InsideProblem     inside = InsideProblem::none;
    StreamPtr         stream(folder.empty() ? std::fopen(file.c_str(), "rb")
                                            : platform_open_inside(folder.c_str(), file.c_str(), &inside));
    if (!stream) {
        sink(problem_of(inside == InsideProblem::link ? BuildWalCause::link
                                                      : BuildWalCause::cannot_open,
                        path));
        return false;
    }
    BuildWalProblem problem = problem_of(BuildWalCause::image_unreadable, path);
    if (image_read(stream.get(), &out->image, &problem.image) != 1) {
        sink(problem);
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
bool level_from(BuildWalRun *run, const BuildWalSource &source, const std::string &file, bool keep,
                int levels, ColResult *result, const BuildWalSink &sink)
{
    ReadImage read;
    if (!read_picture(source.folder, file, &read, sink))
        return false;
    const Image &image = read.image;
    const bool   indexed_kept =
        image.indexed &&
        (keep || (load_palette(run, source, sink) && in_palette(image, run->palette)));
    if (!indexed_kept && !load_palette(run, source, sink))
        return false;
    ColPicture shape;
    shape.width = image.width;
    shape.height = image.height;
    shape.transparent = true;
    shape.levels = levels;
    if (indexed_kept) {
        result->level[0].reset(indices_picture(image));
        if (levels == 4) {
            if (!load_palette(run, source, sink))
                return false;
            ColResult made;
            col_mip_indexed(run->colours.get(), run->cache.get(), shape, image.pixels, &made);
            for (int level = 1; level < 4; ++level)
                result->level[level] = std::move(made.level[level]);
        }
        result->levels = levels;
        return true;
    }
    if (image.indexed) {
        const std::vector<uint8_t> rgba = rgba_of(image);
        return col_map_rgba(run->colours.get(), run->cache.get(), shape, rgba.data(),
                            size_t{image.width} * 4, result) == 1;
    }
    return col_map_rgba(run->colours.get(), run->cache.get(), shape, image.pixels,
                        size_t{image.width} * 4, result) == 1;
}

bool built(const BuildWalSource &source, const WalWriteProblem &write, const BuildWalSink &sink)
{
    if (write.cause == WalWriteCause::none)
        return true;
    BuildWalProblem problem = problem_of(BuildWalCause::write_refused, source.said_as());
    problem.write = write;
    sink(problem);
    return false;
}

// A texture from its folder's Wal.txt and the files it names.
bool make_described(BuildWalRun *run, BuildWalSource *source, const BuildWalSink &sink)
{
    const std::string path = build_join(source->folder, WAL_DESCRIPTION_NAME);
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
        sink(problem_of(!stream ? (inside == InsideProblem::link ? BuildWalCause::link
                                                                 : BuildWalCause::cannot_open)
                        : text.size() > DESCRIPTION_MOST ? BuildWalCause::description_too_large
                                                         : BuildWalCause::description_unreadable,
                        path));
        return false;
    }
    WalDescription description;
    WalTextProblem text_problem;
    if (!wal_read_description(text, &description, &text_problem)) {
        BuildWalProblem problem =
            problem_of(BuildWalCause::description_line, path, text_problem.what);
        problem.line = text_problem.line;
        sink(problem);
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
        if (!read_picture(source->folder, description.files[0], &probe, sink))
            return false;
        width = probe.image.width;
        height = probe.image.height;
    }
    if (!description.has_sides || width != layout.width || height != layout.height) {
        if (description.has_sides) {
            BuildWalProblem notice = problem_of(BuildWalCause::laid_out_anew, source->said_as());
            notice.width = width;
            notice.height = height;
            notice.need_width = layout.width;
            notice.need_height = layout.height;
            sink(notice);
        }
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
        for (const WalRun &run_of_bytes : description.kept)
            length = std::max<uint64_t>(length, run_of_bytes.offset + run_of_bytes.bytes.size());
        layout.length = length;
    }
    for (int level = 1; level < 4; ++level)
        make_levels =
            make_levels || (description.files[level].empty() && wal_level_whole(layout, level));
    if (make_levels && (width % 8 != 0 || height % 8 != 0)) {
        BuildWalProblem problem = problem_of(BuildWalCause::levels_not_8, source->said_as());
        problem.width = width;
        problem.height = height;
        sink(problem);
        return false;
    }
    if (!level_from(run, *source, description.files[0], true, make_levels ? 4 : 1, &made, sink))
        return false;
    for (int level = 1; level < 4; ++level) {
        if (description.files[level].empty()) {
            if (!wal_level_whole(layout, level))
                made.level[level].reset();
            continue;
        }
        ColResult given;
        if (!level_from(run, *source, description.files[level], true, 1, &given, sink))
            return false;
        made.level[level] = std::move(given.level[0]);
    }
    const Picture *levels[4] = {made.level[0].get(), made.level[1].get(), made.level[2].get(),
                                made.level[3].get()};
    if (!built(*source, wal_build(layout, levels, description.kept, &source->bytes), sink))
        return false;
    const size_t zero =
        static_cast<size_t>(std::find(layout.name, layout.name + WAL_NAME_FIELD, 0) - layout.name);
    source->name.assign(reinterpret_cast<const char *>(layout.name), zero);
    return true;
}

// A texture from a picture without a description: the name its path gives,
// the numbers of the options, levels 1 to 3 from its file or from level 0.
bool make_picture(BuildWalRun *run, BuildWalSource *source, const BuildWalSink &sink)
{
    if (source->name.size() > WAL_NAME_MOST) {
        sink(problem_of(BuildWalCause::name_too_long, source->said_as(), source->name));
        return false;
    }
    if (!build_wal_name_is_path(source->name)) {
        sink(problem_of(BuildWalCause::name_not_path, source->said_as(), source->name));
        return false;
    }
    // The sides first, from the header alone: a picture that can be no
    // texture is refused before it is converted.
    {
        StreamPtr  stream(std::fopen(source->picture.c_str(), "rb"));
        ImageShape shape{};
        if (stream && image_read_shape(stream.get(), &shape) == 1 &&
            (shape.width % BUILD_WAL_SIDE_STEP != 0 || shape.height % BUILD_WAL_SIDE_STEP != 0)) {
            BuildWalProblem problem = problem_of(BuildWalCause::sides_not_16, source->said_as());
            problem.width = shape.width;
            problem.height = shape.height;
            sink(problem);
            return false;
        }
    }
    ColResult made;
    if (!level_from(run, *source, source->picture, false, 4, &made, sink))
        return false;
    WalLayout layout;
    layout.width = made.level[0]->width;
    layout.height = made.level[0]->height;
    for (int level = 1; level < 4; ++level) {
        if (source->levels[level].empty())
            continue;
        ColResult given;
        if (!level_from(run, *source, source->levels[level], false, 1, &given, sink))
            return false;
        if (given.level[0]->width != layout.width >> level ||
            given.level[0]->height != layout.height >> level) {
            BuildWalProblem problem = problem_of(BuildWalCause::level_sides, source->levels[level]);
            problem.width = given.level[0]->width;
            problem.height = given.level[0]->height;
            problem.level = level;
            problem.base_width = layout.width;
            problem.base_height = layout.height;
            sink(problem);
            return false;
        }
        made.level[level] = std::move(given.level[0]);
    }
    wal_set_name(layout.name, source->name);
    wal_set_name(layout.next, run->request.next);
    layout.flags = run->flags;
    layout.contents = run->contents;
    layout.value = run->value;
    wal_standard_layout(&layout);
    const Picture *levels[4] = {made.level[0].get(), made.level[1].get(), made.level[2].get(),
                                made.level[3].get()};
    return built(*source, wal_build(layout, levels, {}, &source->bytes), sink);
}

bool ends_with(const std::string &text, const char *tail)
{
    const size_t size = std::strlen(tail);
    return text.size() > size && ascii_equal_nocase(text.c_str() + text.size() - size, tail);
}

} // namespace

bool build_wal_settings(const BuildWalRequest &request, BuildWalRun *run, BuildWalProblem *problem)
{
    run->request = request;
    run->flags = run->contents = 0;
    run->value = 0;
    std::string bad;
    if (!request.flags.empty() && !wal_parse_flags(request.flags, &run->flags, &bad)) {
        *problem = problem_of(BuildWalCause::bad_flags, std::string(), bad);
        return false;
    }
    if (!request.contents.empty() && !wal_parse_contents(request.contents, &run->contents, &bad)) {
        *problem = problem_of(BuildWalCause::bad_contents, std::string(), bad);
        return false;
    }
    if (!request.value.empty()) {
        errno = 0;
        char           *end = nullptr;
        const long long number = std::strtoll(request.value.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || number < INT32_MIN || number > INT32_MAX) {
            *problem = problem_of(BuildWalCause::bad_value, std::string(), request.value);
            return false;
        }
        run->value = static_cast<int32_t>(number);
    }
    const std::string &next = request.next;
    if (next.size() > WAL_NAME_MOST || !(next.empty() || build_wal_name_is_path(next))) {
        *problem = problem_of(next.size() > WAL_NAME_MOST ? BuildWalCause::next_too_long
                                                          : BuildWalCause::next_not_name,
                              std::string(), next);
        return false;
    }
    return true;
}

bool build_wal_name_is_path(const std::string &name)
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

bool build_holds_wal_description(const std::string &folder)
{
    return holds_description(fs::path(folder));
}

bool build_wal_gather(const std::string &operand, std::vector<BuildWalSource> *sources,
                      size_t *skipped, const BuildWalSink &sink)
{
    std::error_code error;
    const fs::path  root(operand);
    if (fs::is_symlink(root, error) && !fs::is_directory(root, error)) {
        sink(problem_of(BuildWalCause::link, operand));
        return false;
    }
    if (!fs::is_directory(root, error)) {
        if (!fs::is_regular_file(root, error)) {
            sink(problem_of(BuildWalCause::no_such_operand, operand));
            return false;
        }
        BuildWalSource source;
        source.picture = operand;
        source.relative = root.filename().generic_string();
        source.name = without_extension(source.relative);
        sources->push_back(source);
        return true;
    }
    if (holds_description(root)) {
        BuildWalSource source;
        source.folder = operand;
        std::string base = fs::absolute(root, error).lexically_normal().generic_string();
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        source.relative = base.substr(base.rfind('/') + 1);
        sources->push_back(source);
        return true;
    }
    std::vector<BuildWalSource>      found;
    std::vector<std::string>         pictures;
    bool                             sound = true;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
    for (; !error && it != end; it.increment(error)) {
        std::error_code status;
        std::string     relative;
        try {
            relative = it->path().lexically_relative(root).generic_string();
        } catch (const std::exception &) {
            sink(problem_of(BuildWalCause::name_unreadable, operand));
            sound = false;
            continue;
        }
        const std::string path = native_below(operand, relative);
        if (it->is_symlink(status)) {
            sink(problem_of(BuildWalCause::link, path));
            sound = false;
            continue;
        }
        if (it->is_directory(status)) {
            if (holds_description(it->path())) {
                BuildWalSource source;
                source.folder = path;
                source.relative = relative;
                found.push_back(source);
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!it->is_regular_file(status) || !is_picture_file(relative)) {
            sink(problem_of(BuildWalCause::not_a_picture, path));
            *skipped += 1;
            continue;
        }
        pictures.push_back(relative);
    }
    if (error) {
        sink(problem_of(BuildWalCause::folder_unreadable, operand, error.message()));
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
        BuildWalSource source;
        source.picture = native_below(operand, pictures[i]);
        source.relative = pictures[i];
        source.name = without_extension(pictures[i]);
        at[i] = found.size();
        found.push_back(source);
    }
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (attached[i].level == 0)
            continue;
        found[at[attached[i].level0]].levels[attached[i].level] =
            native_below(operand, pictures[i]);
    }
    sources->insert(sources->end(), found.begin(), found.end());
    return sound;
}

bool build_wal_make(BuildWalRun *run, BuildWalSource *source, const BuildWalSink &sink)
{
    return source->folder.empty() ? make_picture(run, source, sink)
                                  : make_described(run, source, sink);
}

BuildWalOutput build_wal_output_of(const std::string &output)
{
    return ends_with(output, ".pak")   ? BuildWalOutput::pak
           : ends_with(output, ".wal") ? BuildWalOutput::file
                                       : BuildWalOutput::folder;
}

bool build_wal_outputs(std::vector<BuildWalSource> *sources, bool pak, const BuildWalSink &sink)
{
    bool                                          sound = true;
    std::map<std::string, const BuildWalSource *> taken;
    for (BuildWalSource &source : *sources) {
        const std::string stem =
            build_wal_name_is_path(source.name) ? source.name : without_extension(source.relative);
        source.output = (pak ? "textures/" : "") + stem + ".wal";
        const std::string key = ascii_folded(source.output);
        const auto        found = taken.find(key);
        if (found != taken.end()) {
            BuildWalProblem problem =
                problem_of(BuildWalCause::same_output, found->second->said_as(), source.output);
            problem.other = source.said_as();
            sink(problem);
            sound = false;
        }
        taken.emplace(key, &source);
    }
    return sound;
}

void build_wal_pak_plan(const std::vector<BuildWalSource> &sources, PakWriter *writer)
{
    for (const BuildWalSource &source : sources)
        writer->add_bytes(source.output, reinterpret_cast<const uint8_t *>(source.bytes.data()),
                          source.bytes.size());
}
