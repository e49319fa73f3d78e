// lumpkit pack: a folder back into an archive. An extraction's Index.txt
// gives every entry's name, type and file, so that extract then pack gives
// the archive back; a folder without one is packed file by file, its images
// becoming textures.
//
// A run is planned whole (every line read, every file found) before the
// archive is begun, so that a refusal of the folder writes nothing. The
// archive is then written under a temporary name, an entry at a time, and
// renamed into place only once it is complete: a picture that cannot be
// packed stops the run and leaves nothing behind.
#include "lumpkit/lumpkit.h"

#include "image/image.h"
#include "palette/palette.h"
#include "picture/picture.h"
#include "picture/texture.h"
#include "support/ascii.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/owned.h"
#include "support/platform.h"
#include "wad2/index.h"
#include "wad2/kinds.h"
#include "wad2/names.h"
#include "wad2/wad2.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace lumpkit {
namespace {

constexpr char INDEX_NAME[] = "Index.txt";
// An index of the largest archive (65535 entries of four levels each) stays
// far below this; a larger file is no extraction's.
constexpr uint64_t INDEX_LIMIT = uint64_t{256} << 20;
constexpr size_t   NAME_FIELD = sizeof(Wad2Entry::name);
// Index 255 is drawn see-through in pictures and in textures whose name
// begins with '{': a transparent pixel of an image goes there.
constexpr int TRANSPARENT_INDEX = 255;

// One entry of the archive to be.
struct Planned {
    std::string name;
    char        type;
    bool        converted;
    // Level 0's file, then the mip levels' files that the folder gives
    // (empty: made from the level above); with the Index.txt line of each,
    // 0 in a folder without one.
    std::string files[MIPTEX_LEVELS];
    unsigned    lines[MIPTEX_LEVELS];
};

struct Plan {
    unsigned             magic = WAD_MAGIC_WAD2;
    std::vector<Planned> entries;
    std::string          palette_file; // the first raw '@' PALETTE entry's file, if any
    size_t               skipped = 0;
};

// The palette that truecolour pictures are mapped to and mip levels made in.
struct Colours {
    bool        known = false;
    Palette     palette[PAL_SIZE];
    std::string source; // for messages: where it came from
};

// A file that an Index.txt names, in the form the platform opens. The file's
// separators may be either kind, as archives made on DOS and Windows record
// them; the folder is the user's, taken as typed (on POSIX a backslash in it
// is a byte of its name).
std::string in_folder(const std::string &folder, const std::string &file)
{
    std::string part = file;
    platform_native_path(part);
    return join(folder, part);
}

// Where the folder's own path has its last separator: one of the system's
// (see in_folder).
size_t last_separator(const std::string &path)
{
    for (size_t i = path.size(); i-- > 0;) {
        if (platform_is_separator(path[i]))
            return i;
    }
    return std::string::npos;
}

// The file name without its last extension (the dot stays out of it).
std::string stem_of(const std::string &file)
{
    const size_t dot = file.rfind('.');
    const size_t sep = file.find_last_of("/\\");
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep))
        return file;
    return file.substr(0, dot);
}

// The extension after the last dot, ASCII letters folded to lower case;
// empty when there is none.
std::string extension_of(const std::string &file)
{
    const std::string stem = stem_of(file);
    if (stem.size() == file.size())
        return std::string();
    std::string extension = file.substr(stem.size() + 1);
    for (char &c : extension)
        c = ascii_lower(c);
    return extension;
}

// The level (1 to 3) that a file's name gives it beside its level 0, as
// extract names mip levels: the stem ends in ".mipmapN", perhaps followed by
// "~K" where two names had to be told apart. 0 for any other name.
int mip_level_of(const std::string &file)
{
    std::string  stem = stem_of(file);
    const size_t tilde = stem.rfind('~');
    if (tilde != std::string::npos && tilde + 1 < stem.size() &&
        stem.find_first_not_of("0123456789", tilde + 1) == std::string::npos)
        stem.resize(tilde);
    static const std::string TAG = ".mipmap";
    if (stem.size() < TAG.size() + 1)
        return 0;
    const char digit = stem.back();
    if (digit < '1' || digit > '3' ||
        stem.compare(stem.size() - 1 - TAG.size(), TAG.size(), TAG) != 0)
        return 0;
    return digit - '0';
}

// How an entry of this name and type is laid out, from the entry-kind table.
PictureLayout layout_of(const std::string &name, char type, unsigned magic)
{
    Wad2Entry entry{};
    entry.type = type;
    std::memcpy(entry.name, name.data(), std::min(name.size(), NAME_FIELD));
    return wad_entry_kind(entry, magic).layout;
}

bool is_texture_layout(PictureLayout layout)
{
    return layout == PictureLayout::miptex || layout == PictureLayout::miptex_or_font ||
           layout == PictureLayout::wad3_miptex;
}

bool is_palette_entry(const std::string &name, char type)
{
    return type == '@' && ascii_equal_nocase(name.c_str(), "PALETTE");
}

std::string type_text(char type)
{
    return wad_name_printable(std::string(1, type));
}

// Links inside the folder are refused, not followed: one could reach any file
// the user can read (`ln -s /etc/shadow`), which would then leave inside an
// archive, and one that stays inside the folder is not worth the checks that
// would tell it apart.
constexpr char LINK_REFUSED[] = "a symbolic link or behind one; pack follows no link in the folder";

// A file that an Index.txt names (or Index.txt itself), opened for reading
// without following a link anywhere below the folder and without waiting on
// a pipe or a device; null with *why set, in words.
StreamPtr open_inside(const std::string &folder, const std::string &file, std::string *why)
{
    std::string relative = file;
    platform_native_path(relative);
    InsideProblem problem = InsideProblem::none;
    errno = 0;
    StreamPtr stream(platform_open_inside(folder.c_str(), relative.c_str(), &problem));
    const int cause = errno;
    switch (problem) {
    case InsideProblem::none:
        break;
    case InsideProblem::link:
        *why = LINK_REFUSED;
        break;
    case InsideProblem::not_file:
        *why = "not a file";
        break;
    case InsideProblem::missing:
        *why = "no such file";
        break;
    case InsideProblem::other:
        *why = std::string("cannot open: ") + std::strerror(cause != 0 ? cause : EIO);
        break;
    }
    return stream;
}

// The same, with the reason said.
StreamPtr open_for_reading(const std::string &folder, const std::string &file)
{
    std::string why;
    StreamPtr   stream = open_inside(folder, file, &why);
    if (!stream)
        say("%s: %s", shown(in_folder(folder, file)).c_str(), why.c_str());
    return stream;
}

// Reads the whole of a small file of the folder, saying why when it cannot.
bool read_text(const std::string &folder, const std::string &file, std::string *text)
{
    const std::string path = in_folder(folder, file);
    StreamPtr         stream = open_for_reading(folder, file);
    if (!stream)
        return false;
    char buffer[32768];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, stream.get());
        text->append(buffer, got);
        if (text->size() > INDEX_LIMIT) {
            say("%s: too large for an index file", shown(path).c_str());
            return false;
        }
        if (got < sizeof buffer)
            break;
    }
    if (std::ferror(stream.get())) {
        say("%s: cannot read", shown(path).c_str());
        return false;
    }
    return true;
}

// The plan from the last complete block of Index.txt. Every line's problem
// is reported with its number; false when there was any.
bool plan_from_index(const std::string &folder, const std::string &index_path, Plan *plan)
{
    std::string text;
    if (!read_text(folder, INDEX_NAME, &text))
        return false;
    IndexBlock block;
    IndexError error{};
    if (!wad_index_parse(text, &block, &error)) {
        if (error.line_number != 0)
            say("%s: line %u: %s", shown(index_path).c_str(), error.line_number,
                wad_index_problem_text(error.problem));
        else
            say("%s: %s", shown(index_path).c_str(), wad_index_problem_text(error.problem));
        return false;
    }
    plan->magic = block.magic;

    bool                          ok = true;
    const std::vector<IndexLine> &lines = block.lines;
    for (size_t i = 0; i < lines.size(); ++i) {
        const IndexLine &line = lines[i];
        Planned entry{line.name, line.type, line.converted, {line.file}, {line.line_number}};
        if (line.converted) {
            const PictureLayout layout = layout_of(line.name, line.type, plan->magic);
            if (!picture_layout_readable(layout)) {
                say("%s: line %u: type %s entry %s holds no picture of a known size",
                    shown(index_path).c_str(), line.line_number, type_text(line.type).c_str(),
                    wad_name_printable(line.name).c_str());
                ok = false;
            } else if (is_texture_layout(layout)) {
                // Extract lists a texture's levels 1 to 3 right after level 0,
                // under the same name and type, in files named after it.
                int last = 0;
                while (i + 1 < lines.size()) {
                    const IndexLine &next = lines[i + 1];
                    const int        level = mip_level_of(next.file);
                    if (!next.converted || next.name != line.name || next.type != line.type ||
                        level <= last)
                        break;
                    entry.files[level] = next.file;
                    entry.lines[level] = next.line_number;
                    last = level;
                    ++i;
                }
            }
        }
        for (int level = 0; level < MIPTEX_LEVELS; ++level) {
            if (entry.files[level].empty())
                continue;
            std::string why;
            if (!open_inside(folder, entry.files[level], &why)) {
                say("%s: line %u: %s: %s", shown(index_path).c_str(), entry.lines[level],
                    shown(in_folder(folder, entry.files[level])).c_str(), why.c_str());
                ok = false;
            }
        }
        if (!line.converted && is_palette_entry(line.name, line.type) && plan->palette_file.empty())
            plan->palette_file = line.file;
        plan->entries.push_back(entry);
    }
    return ok;
}

// The type a file's extension gives it in a folder without Index.txt, and
// whether it is a picture to convert; false for an extension pack does not
// know.
bool type_of_extension(const std::string &extension, char *type, bool *converted)
{
    static const struct {
        const char *extension;
        char        type;
        bool        converted;
    } TYPES[] = {
        {"lmp", '@', false}, {"pic", 'B', false}, {"bit", 'E', false},
        {"mip", 'D', false}, {"png", 'D', true},  {"bmp", 'D', true},
    };
    for (const auto &row : TYPES) {
        if (extension == row.extension) {
            *type = row.type;
            *converted = row.converted;
            return true;
        }
    }
    return false;
}

// The regular files directly in the folder, sorted by name, but for the
// archive being made, which may lie there from an earlier run; false when the
// folder cannot be read or holds a link (each one is named).
bool list_folder(const std::string &folder, const std::string &archive,
                 std::vector<std::string> *files, Plan *plan, int *status)
{
    std::error_code             archive_error;
    const std::filesystem::path archive_path(archive);
    const bool      archive_exists = std::filesystem::exists(archive_path, archive_error);
    std::error_code error;
    std::filesystem::directory_iterator it(std::filesystem::path(folder), error), end;
    if (error) {
        say("%s: cannot read the folder: %s", shown(folder).c_str(), error.message().c_str());
        return false;
    }
    bool linked = false;
    for (; it != end; it.increment(error)) {
        if (error)
            break;
        std::error_code status_error;
        if (archive_exists && std::filesystem::equivalent(it->path(), archive_path, status_error))
            continue;
        if (it->is_symlink(status_error)) {
            // Refused, not skipped: it stands where a file the user meant
            // to pack would be.
            std::string name = shown(folder) + ": a file";
            try {
                name = shown(in_folder(folder, it->path().filename().string()));
            } catch (const std::exception &) {
            }
            say("%s: %s", name.c_str(), LINK_REFUSED);
            linked = true;
            continue;
        }
        if (!it->is_regular_file(status_error))
            continue;
        try {
            files->push_back(it->path().filename().string());
        } catch (const std::exception &) {
            // A name the system cannot give as bytes of its code page.
            say("%s: a file name cannot be read; skipped", shown(folder).c_str());
            ++plan->skipped;
            *status = STATUS_FAILED;
        }
    }
    if (error) {
        say("%s: cannot read the folder: %s", shown(folder).c_str(), error.message().c_str());
        return false;
    }
    std::sort(files->begin(), files->end());
    return !linked;
}

// The plan for a folder without Index.txt: every regular file in it, in the
// order of their names. A file that is a mip level of an image beside it
// (NAME.mipmap1.png beside NAME.png) is that image's level, not an entry.
bool plan_from_folder(const std::string &folder, const std::string &archive, Plan *plan,
                      int *status)
{
    std::vector<std::string> files;
    if (!list_folder(folder, archive, &files, plan, status))
        return false;
    const std::set<std::string>                       present(files.begin(), files.end());
    std::map<std::string, std::map<int, std::string>> levels; // level 0's file: its levels
    std::set<std::string>                             attached;
    for (const std::string &file : files) {
        const std::string extension = extension_of(file);
        const int         level = mip_level_of(file);
        if ((extension != "png" && extension != "bmp") || level == 0 ||
            file.find('~') != std::string::npos)
            continue;
        const std::string stem = stem_of(file);
        const std::string base = stem.substr(0, stem.size() - 8) + file.substr(stem.size());
        if (present.count(base) != 0) {
            levels[base][level] = file;
            attached.insert(file);
        }
    }

    bool ok = true;
    for (const std::string &file : files) {
        if (attached.count(file) != 0)
            continue;
        const std::string path = in_folder(folder, file);
        char              type = 0;
        bool              converted = false;
        if (!type_of_extension(extension_of(file), &type, &converted)) {
            say("%s: not a kind of file pack takes (.lmp, .pic, .bit, .mip, .png, .bmp); skipped",
                shown(path).c_str());
            ++plan->skipped;
            *status = STATUS_FAILED;
            continue;
        }
        std::string name;
        if (!wad_name_decode(stem_of(file), &name)) {
            say("%s: the file name does not read back as an entry name ('%%', '#' and bytes "
                "outside ASCII are written %%HH)",
                shown(path).c_str());
            ok = false;
            continue;
        }
        if (name.size() > NAME_FIELD) {
            say("%s: the entry name %s is longer than 16 bytes", shown(path).c_str(),
                wad_name_printable(name).c_str());
            ok = false;
            continue;
        }
        Planned entry{name, type, converted, {file}, {0}};
        for (const auto &level : levels[file])
            entry.files[level.first] = level.second;
        if (is_palette_entry(name, type) && plan->palette_file.empty())
            plan->palette_file = file;
        plan->entries.push_back(entry);
    }
    return ok;
}

// The palette, first match wins: --palette, then the folder's own PALETTE
// entry when it holds 768 bytes. False when the named file is refused.
bool load_colours(const PackOptions &options, const std::string &folder, const Plan &plan,
                  Colours *colours)
{
    if (!options.palette.empty()) {
        PaletteError error{};
        if (!pal_load_file(options.palette.c_str(), colours->palette, nullptr, &error)) {
            say("%s: %s", shown(options.palette).c_str(), pal_problem_text(error).c_str());
            return false;
        }
        colours->known = true;
        colours->source = shown(options.palette);
        return true;
    }
    if (plan.palette_file.empty())
        return true;
    const std::string path = in_folder(folder, plan.palette_file);
    std::string       why;
    StreamPtr         stream = open_inside(folder, plan.palette_file, &why);
    if (stream && platform_length(stream.get()) == int64_t{PAL_SIZE} &&
        platform_seek(stream.get(), 0, SEEK_SET) == 0 &&
        file_read(stream.get(), colours->palette, PAL_SIZE) == 1) {
        colours->known = true;
        colours->source = "the PALETTE entry (" + shown(path) + ")";
    }
    return true;
}

// A picture file read as palette indices.
struct Loaded {
    PicturePtr picture;
    bool       indexed = false;
    Palette    own[PAL_SIZE]; // indexed: the file's colours, zero beyond its palette
};

// Reads a PNG or BMP file. An indexed one gives its indices as they are,
// whatever colours its palette holds; a truecolour one is mapped to the
// palette, with a warning, and where the entry has a transparent index a
// pixel mostly see-through goes there (and no opaque one does). False with
// the problem said.
bool load_picture(const std::string &folder, const std::string &file, const Colours &colours,
                  bool transparent, Loaded *out)
{
    const std::string path = in_folder(folder, file);
    StreamPtr         stream = open_for_reading(folder, file);
    if (!stream)
        return false;
    Image        image{};
    ImageProblem problem{};
    if (!image_read(stream.get(), &image, &problem)) {
        say("%s: %s", shown(path).c_str(), image_problem_text(problem));
        return false;
    }
    struct ImageFreer {
        Image *image;
        ~ImageFreer() { image_free(image); }
    } freer{&image};

    if (image.width > UINT16_MAX || image.height > UINT16_MAX) {
        say("%s: %" PRIu32 " x %" PRIu32 " is too large for an entry", shown(path).c_str(),
            image.width, image.height);
        return false;
    }
    const size_t count = size_t{image.width} * image.height;
    PicturePtr   picture(pic_new());
    picture->width = static_cast<uint16_t>(image.width);
    picture->height = static_cast<uint16_t>(image.height);
    if (image.indexed) {
        picture->pixels = image.pixels;
        image.pixels = nullptr;
        std::memset(out->own, 0, PAL_SIZE);
        std::memcpy(out->own, image.palette, size_t{image.palette_size} * 3);
        out->indexed = true;
    } else {
        if (!colours.known) {
            say("%s: a truecolour picture needs a palette to be mapped to; name one with "
                "--palette FILE",
                shown(path).c_str());
            return false;
        }
        say("%s: truecolour picture; its colours were mapped to the nearest of %s",
            shown(path).c_str(), colours.source.c_str());
        picture->pixels = static_cast<uint8_t *>(mem_alloc(static_cast<uint32_t>(count)));
        const int                             limit = transparent ? TRANSPARENT_INDEX : 256;
        std::unordered_map<uint32_t, uint8_t> found;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t *rgba = image.pixels + 4 * i;
            if (transparent && rgba[3] < 128) {
                picture->pixels[i] = TRANSPARENT_INDEX;
                continue;
            }
            const uint32_t key =
                uint32_t{rgba[0]} | uint32_t{rgba[1]} << 8 | uint32_t{rgba[2]} << 16;
            auto hit = found.find(key);
            if (hit == found.end()) {
                const uint32_t colour[3] = {rgba[0], rgba[1], rgba[2]};
                hit = found.emplace(key, pal_nearest(colours.palette, limit, colour, 1)).first;
            }
            picture->pixels[i] = hit->second;
        }
        out->indexed = false;
    }
    out->picture = std::move(picture);
    return true;
}

// What writing the entries needs besides each entry.
struct Context {
    std::string folder;
    unsigned    magic;
    Colours     colours;
};

bool add_entry(std::FILE *archive, Wad2Writer *writer, const Planned &entry, uint32_t size,
               const std::string &path)
{
    if (wad2_writer_add(archive, writer, entry.name.c_str(), size, entry.type, true) == 1)
        return true;
    say("%s: the archive would reach 4 GiB or hold more than 65535 entries", shown(path).c_str());
    return false;
}

// A raw line: the file's bytes as they are, moved in pieces.
bool write_raw(std::FILE *archive, Wad2Writer *writer, const Context &context, const Planned &entry)
{
    const std::string path = in_folder(context.folder, entry.files[0]);
    StreamPtr         source = open_for_reading(context.folder, entry.files[0]);
    if (!source)
        return false;
    const int64_t length = platform_length(source.get());
    if (length < 0 || platform_seek(source.get(), 0, SEEK_SET) != 0) {
        say("%s: cannot read", shown(path).c_str());
        return false;
    }
    if (static_cast<uint64_t>(length) > UINT32_MAX) {
        say("%s: 4 GiB or more, too large for an entry", shown(path).c_str());
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(length);
    if (!add_entry(archive, writer, entry, size, path))
        return false;
    if (file_copy(archive, source.get(), size) != 1) {
        say("%s: cannot copy into the archive (a read or a write failed)", shown(path).c_str());
        return false;
    }
    return true;
}

std::string sides(const Picture &picture)
{
    return std::to_string(picture.width) + " x " + std::to_string(picture.height);
}

// A converted line: the picture back to the entry's own layout.
bool write_converted(std::FILE *archive, Wad2Writer *writer, const Context &context,
                     const Planned &entry)
{
    const PictureLayout layout = layout_of(entry.name, entry.type, context.magic);
    const bool          texture = is_texture_layout(layout);
    const bool          transparent = layout == PictureLayout::sized ||
                             layout == PictureLayout::wad3_sized ||
                             (texture && !entry.name.empty() && entry.name[0] == '{');
    const std::string path = in_folder(context.folder, entry.files[0]);

    Loaded base;
    if (!load_picture(context.folder, entry.files[0], context.colours, transparent, &base))
        return false;
    const Picture &picture = *base.picture;
    // WAD3 entries carry their palette: an indexed file's own colours, or
    // those a truecolour one was mapped to.
    const Palette *own = base.indexed ? base.own : context.colours.palette;

    bool given_levels = false;
    for (int level = 1; level < MIPTEX_LEVELS; ++level)
        given_levels = given_levels || !entry.files[level].empty();

    uint32_t size = 0;
    uint32_t written = 0;
    switch (layout) {
    case PictureLayout::sized:
        size = 8 + uint32_t{picture.width} * picture.height;
        if (!add_entry(archive, writer, entry, size, path))
            return false;
        written = pic_write_sized(archive, &picture);
        break;
    case PictureLayout::wad3_sized:
        size = pic_wad3_sized_size(picture.width, picture.height);
        if (!add_entry(archive, writer, entry, size, path))
            return false;
        written = pic_write_wad3_sized(archive, &picture, own);
        break;
    case PictureLayout::conchars:
    case PictureLayout::conback: {
        // Console fonts and backgrounds hold no size of their own, so their
        // files must have the one the engine draws them at.
        uint16_t width = 0, height = 0;
        picture_layout_sides(layout, &width, &height);
        if (picture.width != width || picture.height != height) {
            say("%s: %s: the entry %s must be %u x %u", shown(path).c_str(), sides(picture).c_str(),
                wad_name_printable(entry.name).c_str(), static_cast<unsigned>(width),
                static_cast<unsigned>(height));
            return false;
        }
        size = uint32_t{width} * height;
        if (!add_entry(archive, writer, entry, size, path))
            return false;
        written = pic_write_raw(archive, &picture);
        break;
    }
    case PictureLayout::miptex_or_font:
        // The font is the only 128 x 128 CONCHARS the archives hold under
        // 'D'; a texture of that name and size comes with its mip levels.
        if (!given_levels && picture.width == BARE_FONT_SIDE && picture.height == BARE_FONT_SIDE) {
            size = BARE_FONT_SIZE;
            if (!add_entry(archive, writer, entry, size, path))
                return false;
            written = pic_write_raw(archive, &picture);
            break;
        }
        [[fallthrough]];
    case PictureLayout::miptex:
    case PictureLayout::wad3_miptex: {
        const bool     own_palette = layout == PictureLayout::wad3_miptex;
        PictureProblem problem = tex_miptex_size(picture.width, picture.height, own_palette, &size);
        if (problem == PictureProblem::not_multiple_of_8) {
            say("%s: %s: a texture's width and height must be multiples of 8", shown(path).c_str(),
                sides(picture).c_str());
            return false;
        }
        if (problem != PictureProblem::none) {
            say("%s: %s: %s", shown(path).c_str(), sides(picture).c_str(),
                pic_problem_text(problem));
            return false;
        }
        Loaded         levels[MIPTEX_LEVELS];
        const Picture *use[MIPTEX_LEVELS] = {&picture, nullptr, nullptr, nullptr};
        for (int level = 1; level < MIPTEX_LEVELS; ++level) {
            if (entry.files[level].empty())
                continue;
            const std::string level_path = in_folder(context.folder, entry.files[level]);
            if (!load_picture(context.folder, entry.files[level], context.colours, transparent,
                              &levels[level]))
                return false;
            const Picture &given = *levels[level].picture;
            if (given.width != picture.width >> level || given.height != picture.height >> level) {
                say("%s: %s: level %d of a %s texture must be %u x %u", shown(level_path).c_str(),
                    sides(given).c_str(), level, sides(picture).c_str(),
                    static_cast<unsigned>(picture.width >> level),
                    static_cast<unsigned>(picture.height >> level));
                return false;
            }
            use[level] = &given;
        }
        // Made levels are averaged in the colours the texture is shown in:
        // its own (WAD3), the palette named or found, else an indexed file's.
        const Palette *average = own_palette             ? own
                                 : context.colours.known ? context.colours.palette
                                                         : (base.indexed ? base.own : nullptr);
        // The name field is written zero-padded: what some archives hold
        // after a name's terminating zero is left over and means nothing.
        char field[NAME_FIELD] = {};
        std::memcpy(field, entry.name.data(), std::min(entry.name.size(), NAME_FIELD));
        if (!add_entry(archive, writer, entry, size, path))
            return false;
        written = tex_write_miptex(archive, field, use, average, own_palette, &problem);
        break;
    }
    case PictureLayout::none:
    case PictureLayout::unsized:
        say("%s: type %s entry %s holds no picture of a known size", shown(path).c_str(),
            type_text(entry.type).c_str(), wad_name_printable(entry.name).c_str());
        return false;
    }
    if (written != size) {
        say("%s: cannot write it into the archive", shown(path).c_str());
        return false;
    }
    return true;
}

// The archive's default name: the folder's with a trailing ".dir" replaced
// by ".wad", or ".wad" added, beside the folder. Empty when the folder has
// no name of its own (a root).
std::string derive_archive(const std::string &folder)
{
    std::string path = folder;
    while (!path.empty() && platform_is_separator(path.back()))
        path.pop_back();
    const size_t      sep = last_separator(path);
    const std::string component = sep == std::string::npos ? path : path.substr(sep + 1);
    if (component.empty() || component == "." || component == "..") {
        // "." names the folder one stands in: take the name it has.
        std::error_code             error;
        const std::filesystem::path real = std::filesystem::canonical(folder, error);
        if (error)
            return std::string();
        try {
            path = real.string();
        } catch (const std::exception &) {
            return std::string();
        }
        while (!path.empty() && platform_is_separator(path.back()))
            path.pop_back();
        const size_t last = last_separator(path);
        if (path.empty() || last + 1 == path.size() ||
            (last == std::string::npos ? path : path.substr(last + 1)).find(':') !=
                std::string::npos)
            return std::string();
    }
    static const std::string DIR_SUFFIX = ".dir";
    if (path.size() > DIR_SUFFIX.size() &&
        ascii_equal_nocase(path.c_str() + path.size() - DIR_SUFFIX.size(), DIR_SUFFIX.c_str()) &&
        !platform_is_separator(path[path.size() - DIR_SUFFIX.size() - 1]))
        path.resize(path.size() - DIR_SUFFIX.size());
    return path + ".wad";
}

} // namespace

int run_pack(const PackOptions &options)
{
    const std::string &folder = options.folder;
    std::error_code    error;
    if (!std::filesystem::is_directory(std::filesystem::path(folder), error)) {
        say("%s: not a folder", shown(folder).c_str());
        return STATUS_FAILED;
    }
    const std::string archive = options.output.empty() ? derive_archive(folder) : options.output;
    if (archive.empty()) {
        say("%s: no name to give the archive; name it with -o ARCHIVE", shown(folder).c_str());
        return STATUS_FAILED;
    }
    if (!options.force && platform_path_exists(archive.c_str())) {
        say("%s exists; nothing was written (--force overwrites)", shown(archive).c_str());
        return STATUS_FAILED;
    }

    int               status = STATUS_OK;
    Plan              plan;
    const std::string index_path = in_folder(folder, INDEX_NAME);
    const bool        planned = platform_path_exists(index_path.c_str())
                                    ? plan_from_index(folder, index_path, &plan)
                                    : plan_from_folder(folder, archive, &plan, &status);
    if (!planned) {
        say("nothing was written");
        return STATUS_FAILED;
    }
    if (plan.entries.empty()) {
        // An archive of no entries is one that no reader takes.
        say("%s: nothing to pack; nothing was written", shown(folder).c_str());
        return STATUS_FAILED;
    }

    Context context{folder, plan.magic, Colours()};
    if (!load_colours(options, folder, plan, &context.colours))
        return STATUS_FAILED;

    std::string temporary;
    errno = 0;
    StreamPtr output = create_temporary(archive, &temporary);
    if (!output) {
        say("%s: cannot create: %s", shown(temporary).c_str(), std::strerror(errno));
        return STATUS_FAILED;
    }
    Wad2Writer writer;
    bool       ok = wad2_writer_begin(output.get(), &writer, plan.magic) == 1;
    if (!ok)
        say("%s: cannot write", shown(temporary).c_str());
    for (size_t i = 0; ok && i < plan.entries.size(); ++i) {
        const Planned &entry = plan.entries[i];
        ok = entry.converted ? write_converted(output.get(), &writer, context, entry)
                             : write_raw(output.get(), &writer, context, entry);
    }
    const size_t   count = writer.count;
    const uint32_t length = ok ? wad2_writer_finish(output.get(), &writer) : 0;
    wad2_writer_free(&writer);
    if (ok && length == 0)
        say("%s: cannot write the directory", shown(temporary).c_str());
    ok = ok && length != 0;
    const bool closed = std::fclose(output.release()) == 0;
    if (ok && !closed)
        say("%s: cannot write", shown(temporary).c_str());
    ok = ok && closed;
    if (ok && !platform_replace_file(temporary.c_str(), archive.c_str())) {
        say("%s: cannot rename into place as %s", shown(temporary).c_str(), shown(archive).c_str());
        ok = false;
    }
    if (!ok) {
        platform_remove_file(temporary.c_str());
        say("%s was not written", shown(archive).c_str());
        return STATUS_FAILED;
    }

    std::string tail;
    if (plan.skipped > 0)
        tail = ", " + std::to_string(plan.skipped) + (plan.skipped == 1 ? " file" : " files") +
               " skipped";
    options.report.summary("%zu %s, %" PRIu32 " bytes, written to %s%s", count,
                           count == 1 ? "entry" : "entries", length, shown(archive).c_str(),
                           tail.c_str());
    return status;
}

} // namespace lumpkit
