// lumpkit pack: a folder back into an archive. An extraction's Index.txt
// gives every entry's name, type and file, so that extract then pack gives
// the archive back; a folder without one is packed file by file, its images
// becoming textures.
//
// A run is planned whole (every line read, every file found) before the
// archive is begun, so that a refusal of the folder writes nothing. The
// archive is then written an entry at a time where nobody sees it, and put
// in place only once it is complete: a picture that cannot be packed stops
// the run and leaves nothing behind.
#include "lumpkit/lumpkit.h"

#include "colour/colour.h"
#include "colour/quantise.h"
#include "colour/scale.h"
#include "image/image.h"
#include "lumpkit/budget.h"
#include "lumpkit/pictures.h"
#include "palette/choose.h"
#include "palette/palette.h"
#include "picture/picture.h"
#include "picture/texture.h"
#include "support/ascii.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/names.h"
#include "support/owned.h"
#include "support/platform.h"
#include "wad2/conventions.h"
#include "wad2/index.h"
#include "wad2/kinds.h"
#include "wad2/wad2.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace lumpkit {
namespace {

constexpr char INDEX_NAME[] = "Index.txt";
// An index of the largest archive (65535 entries of four levels each) stays
// far below this; a larger file is no extraction's.
constexpr uint64_t INDEX_LIMIT = uint64_t{256} << 20;
constexpr size_t   NAME_FIELD = sizeof(Wad2Entry::name);
// The buffer a picture file is read through.
constexpr size_t READ_BUFFER = 65536;

// One entry of the archive to be.
struct Planned {
    std::string name;
    char        type;
    bool        converted;
    // Level 0's file, then the mip levels' files that the folder gives
    // (empty: made from level 0), in the plan's folder (the paths given, for
    // files given one by one); with the Index.txt line of each, 0 outside
    // one.
    std::string files[MIPTEX_LEVELS];
    unsigned    lines[MIPTEX_LEVELS];
    // Which full-bright colours truecolour pixels may take: exact for an
    // extraction being put back, never for new art unless its name marks it
    // full-bright.
    ColFullBright policy = ColFullBright::exact;
};

struct Plan {
    std::string          folder; // empty for files given one by one
    unsigned             magic = WAD_MAGIC_WAD2;
    std::vector<Planned> entries;
    std::string          palette_file; // the first raw '@' PALETTE entry's file, if any
    size_t               skipped = 0;
};

// The palette that truecolour pictures are mapped to and mip levels made in.
struct Colours {
    bool        builtin = false;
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

// How an entry of this name and type is laid out, from the entry-kind table.
PictureLayout layout_of(const std::string &name, char type, unsigned magic)
{
    Wad2Entry entry{};
    entry.type = type;
    std::memcpy(entry.name, name.data(), std::min(name.size(), NAME_FIELD));
    return wad_entry_kind(entry, magic).layout;
}

bool is_palette_entry(const std::string &name, char type)
{
    return type == '@' && ascii_equal_nocase(name.c_str(), "PALETTE");
}

std::string type_text(char type)
{
    return name_printable(std::string(1, type));
}

// Links inside the folder are refused, not followed: one could reach any file
// the user can read (`ln -s /etc/shadow`), which would then leave inside an
// archive, and one that stays inside the folder is not worth the checks that
// would tell it apart.

// The folder being packed is opened once and held for the run (see
// PlatformTree): planning looks at its files and packing opens them from the
// held folders, without walking each file's path again. Null with *problem
// set when the folder cannot be opened.
PlatformTree *held_tree(const std::string &folder, InsideProblem *problem)
{
    static std::mutex                                           lock;
    static std::map<std::string, std::unique_ptr<PlatformTree>> trees;
    std::lock_guard<std::mutex>                                 hold(lock);
    std::unique_ptr<PlatformTree>                              &tree = trees[folder];
    if (!tree) {
        auto opened = std::make_unique<PlatformTree>();
        if (!platform_tree_open(opened.get(), folder.c_str(), problem))
            return nullptr;
        tree = std::move(opened);
    }
    *problem = InsideProblem::none;
    return tree.get();
}

// A problem of the folder's files in words; errno tells the other kind.
std::string inside_problem_text(InsideProblem problem, int cause)
{
    switch (problem) {
    case InsideProblem::none:
        break;
    case InsideProblem::link:
        return LINK_REFUSED;
    case InsideProblem::not_file:
        return "not a file";
    case InsideProblem::missing:
        return "no such file";
    case InsideProblem::other:
        break;
    }
    return std::string("cannot open: ") + std::strerror(cause != 0 ? cause : EIO);
}

// Whether a file that an Index.txt names is a regular file reached without a
// link, looked at without opening it; false with *why set, in words.
bool look_inside(const std::string &folder, const std::string &file, std::string *why)
{
    std::string relative = file;
    platform_native_path(relative);
    errno = 0;
    InsideProblem problem = InsideProblem::none;
    PlatformTree *tree = held_tree(folder, &problem);
    if (tree)
        problem = platform_tree_look(tree, relative.c_str());
    if (problem == InsideProblem::none)
        return true;
    *why = inside_problem_text(problem, errno);
    return false;
}

// A file that an Index.txt names (or Index.txt itself), opened for reading
// without following a link anywhere below the folder and without waiting on
// a pipe or a device; null with *why set, in words. *length, when given, is
// the file's size.
StreamPtr open_inside(const std::string &folder, const std::string &file, std::string *why,
                      int64_t *length = nullptr)
{
    std::string relative = file;
    platform_native_path(relative);
    errno = 0;
    InsideProblem problem = InsideProblem::none;
    PlatformTree *tree = held_tree(folder, &problem);
    StreamPtr stream(tree ? platform_tree_file(tree, relative.c_str(), &problem, length) : nullptr);
    if (!stream)
        *why = inside_problem_text(problem, errno);
    return stream;
}

// The same, with the reason said.
StreamPtr open_for_reading(const std::string &folder, const std::string &file,
                           int64_t *length = nullptr)
{
    std::string why;
    StreamPtr   stream = open_inside(folder, file, &why, length);
    if (!stream)
        say("%s: %s", shown(in_folder(folder, file)).c_str(), why.c_str());
    return stream;
}

// A planned file as messages name it: in the plan's folder, or as given.
std::string where(const std::string &folder, const std::string &file)
{
    return folder.empty() ? file : in_folder(folder, file);
}

// A planned file opened for reading, the reason said when it cannot be. One
// given on the command line is opened as given (the user named it, link or
// not; plan_from_files saw that it is a regular file). *length, when given,
// is the file's size, or -1 when the open did not tell it.
StreamPtr open_planned(const std::string &folder, const std::string &file,
                       int64_t *length = nullptr)
{
    if (length)
        *length = -1;
    if (!folder.empty())
        return open_for_reading(folder, file, length);
    errno = 0;
    StreamPtr stream(std::fopen(file.c_str(), "rb"));
    if (!stream)
        say("%s: cannot open: %s", shown(file).c_str(), std::strerror(errno));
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
    IndexPlan  index;
    IndexError error{};
    if (!wad_index_plan(text, &index, &error)) {
        if (error.line_number != 0)
            say("%s: line %u: %s", shown(index_path).c_str(), error.line_number,
                wad_index_problem_text(error.problem));
        else
            say("%s: %s", shown(index_path).c_str(), wad_index_problem_text(error.problem));
        return false;
    }
    plan->magic = index.magic;

    bool ok = true;
    for (const IndexEntry &line : index.entries) {
        Planned entry{line.name, line.type, line.converted, {}, {}};
        std::copy(std::begin(line.files), std::end(line.files), entry.files);
        std::copy(std::begin(line.lines), std::end(line.lines), entry.lines);
        if (line.problem == IndexProblem::not_a_picture) {
            say("%s: line %u: type %s entry %s holds no picture of a known size",
                shown(index_path).c_str(), line.lines[0], type_text(line.type).c_str(),
                name_printable(line.name).c_str());
            ok = false;
        }
        for (int level = 0; level < MIPTEX_LEVELS; ++level) {
            if (entry.files[level].empty())
                continue;
            std::string why;
            if (!look_inside(folder, entry.files[level], &why)) {
                say("%s: line %u: %s: %s", shown(index_path).c_str(), entry.lines[level],
                    shown(in_folder(folder, entry.files[level])).c_str(), why.c_str());
                ok = false;
            }
        }
        if (!line.converted && is_palette_entry(line.name, line.type) && plan->palette_file.empty())
            plan->palette_file = line.files[0];
        plan->entries.push_back(entry);
    }
    return ok;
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

// A file planned outside an Index.txt: its path as messages name it, the
// part that is planned (in the folder, or the path given), and its own name,
// which gives the entry's name and type.
struct Source {
    std::string path, part, file;
};

// The plan from files outside an Index.txt, in the order given. A file that
// is a mip level of an image beside it (NAME.mipmap1.png beside NAME.png) is
// that image's level, not an entry.
bool plan_from_sources(const std::vector<Source> &sources, bool literal, Plan *plan, int *status)
{
    std::vector<std::string> paths, files;
    for (const Source &source : sources) {
        paths.push_back(source.path);
        files.push_back(source.file);
    }
    const std::vector<WadMipAttachment>               mips = wad_mip_levels_among(paths, files);
    std::map<std::string, std::map<int, std::string>> levels; // level 0's path: its levels
    std::set<std::string>                             attached;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (mips[i].level != 0) {
            levels[sources[mips[i].level0].path][mips[i].level] = sources[i].part;
            attached.insert(sources[i].path);
        }
    }

    bool ok = true;
    // Engines find an entry by its name without regard to case, so a second
    // entry of a name and type already taken could never be reached: the
    // older convention's shortening and prefixes can make two files one name.
    std::map<std::string, std::string> taken; // type and folded name: the file that has it
    for (const Source &source : sources) {
        if (attached.count(source.path) != 0)
            continue;
        const std::string &path = source.path;
        char               type = 0;
        bool               converted = false;
        if (!wad_file_kind(wad_file_extension(source.file), plan->magic, &type, &converted)) {
            say("%s: not a kind of file pack takes (%s); skipped", shown(path).c_str(),
                wad_file_kinds_text().c_str());
            ++plan->skipped;
            *status = STATUS_FAILED;
            continue;
        }
        std::string name;
        bool        full_bright = false;
        if (!wad_entry_name_of_file(source.file, literal, &name, &full_bright)) {
            say("%s: the file name does not read back as an entry name ('%%', '#' and bytes "
                "outside ASCII are written %%HH)",
                shown(path).c_str());
            ok = false;
            continue;
        }
        if (name.size() > NAME_FIELD) {
            say("%s: the entry name %s is longer than 16 bytes", shown(path).c_str(),
                name_printable(name).c_str());
            ok = false;
            continue;
        }
        if (name.size() == NAME_FIELD) {
            // Engines read the field as a string ended by a zero byte, which
            // a name of 16 bytes leaves no room for.
            say("%s: the entry name %s is 16 bytes; engines need a zero byte after it, so 15 "
                "is the most",
                shown(path).c_str(), name_printable(name).c_str());
            ok = false;
            continue;
        }
        const auto claim = taken.emplace(std::string(1, type) + ascii_folded(name), path);
        if (!claim.second) {
            // The same file under two names (given twice, or a hard link)
            // is no pair of files to rename.
            PlatformFileId mine, theirs;
            if (platform_path_id(path.c_str(), &mine) == 1 &&
                platform_path_id(claim.first->second.c_str(), &theirs) == 1 && mine == theirs)
                say("%s: the same file as %s, given twice; an archive holds it once",
                    shown(path).c_str(), shown(claim.first->second).c_str());
            else
                say("%s: gives the entry name %s, as %s does (engines ignore case); rename one "
                    "of them",
                    shown(path).c_str(), name_printable(name).c_str(),
                    shown(claim.first->second).c_str());
            ok = false;
            continue;
        }
        Planned entry{name, type, converted, {source.part}, {0}};
        entry.policy = full_bright ? ColFullBright::all : ColFullBright::never;
        for (const auto &level : levels[path])
            entry.files[level.first] = level.second;
        if (is_palette_entry(name, type) && plan->palette_file.empty())
            plan->palette_file = source.part;
        plan->entries.push_back(entry);
    }
    return ok;
}

// The plan for a folder without Index.txt: every regular file in it, in the
// order of their names.
bool plan_from_folder(const std::string &folder, const std::string &archive, bool literal,
                      Plan *plan, int *status)
{
    std::vector<std::string> files;
    if (!list_folder(folder, archive, &files, plan, status))
        return false;
    std::vector<Source> sources;
    sources.reserve(files.size());
    for (const std::string &file : files)
        sources.push_back(Source{in_folder(folder, file), file, file});
    return plan_from_sources(sources, literal, plan, status);
}

// The plan for files given as operands, in their order; each must be a file.
bool plan_from_files(const std::vector<std::string> &files, bool literal, Plan *plan, int *status)
{
    bool                ok = true;
    std::vector<Source> sources;
    for (const std::string &path : files) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::path(path), error)) {
            // A pipe or a device would keep the open or the reads waiting.
            say("%s: %s", shown(path).c_str(),
                platform_path_exists(path.c_str()) ? "not a file" : "no such file");
            ok = false;
            continue;
        }
        std::string file;
        try {
            file = std::filesystem::path(path).filename().string();
        } catch (const std::exception &) {
            file.clear();
        }
        if (file.empty()) {
            say("%s: a file name cannot be read", shown(path).c_str());
            ok = false;
            continue;
        }
        sources.push_back(Source{path, path, file});
    }
    return plan_from_sources(sources, literal, plan, status) && ok;
}

// The palette, first match wins: --palette (a file, or "quake" for the
// built-in one), then the folder's own PALETTE entry when it holds 768
// bytes, then the built-in Quake palette. False when the named file is
// refused.
bool load_colours(const PackOptions &options, const Plan &plan, Colours *colours)
{
    PaletteFound found;
    if (!pal_choose(options.palette, nullptr, nullptr, false, &found)) {
        say_palette_refusal(options.palette, found);
        return false;
    }
    if (found.origin != PaletteOrigin::none) {
        std::memcpy(colours->palette, found.colours, PAL_SIZE);
        colours->builtin = found.origin == PaletteOrigin::quake_named;
        colours->source = colours->builtin ? "the built-in Quake palette" : shown(options.palette);
        return true;
    }
    if (!plan.palette_file.empty()) {
        const std::string path = where(plan.folder, plan.palette_file);
        std::string       why;
        StreamPtr         stream = plan.folder.empty()
                                       ? StreamPtr(std::fopen(plan.palette_file.c_str(), "rb"))
                                       : open_inside(plan.folder, plan.palette_file, &why);
        if (stream && platform_length(stream.get()) == int64_t{PAL_SIZE} &&
            platform_seek(stream.get(), 0, SEEK_SET) == 0 &&
            file_read(stream.get(), colours->palette, PAL_SIZE) == 1) {
            colours->source = "the PALETTE entry (" + shown(path) + ")";
            return true;
        }
    }
    std::memcpy(colours->palette, pal_quake(), PAL_SIZE);
    colours->builtin = true;
    colours->source = "the built-in Quake palette";
    return true;
}

// Which indexed pictures keep their indices: every one, none (each is
// mapped through its colours), or those whose colours at the indices they
// use are the palette's.
enum class IndexedRule : uint8_t { keep, map, by_colours };

// What preparing the entries needs besides each entry; shared read-only by
// the workers.
struct Context {
    std::string    folder; // the plan's
    unsigned       magic;
    Colours        colours;
    bool           policy_given = false; // --fullbright, for every entry
    ColFullBright  policy = ColFullBright::never;
    ColSettingsPtr settings[3]; // the palette under never, exact and all
    ColDither      dither = ColDither::none;
    // A WAD3 without -p: each truecolour picture gets a palette chosen for it.
    bool own_palettes = false;
    // Which indexed pictures of a WAD2 keep their indices.
    IndexedRule indexed = IndexedRule::by_colours;
    // --fit: a texture's sides not multiples of 16 are scaled to such sides.
    bool fit = false;

    const ColSettings *settings_for(ColFullBright entry_policy) const
    {
        return settings[static_cast<int>(policy_given ? policy : entry_policy)].get();
    }
};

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

void read_given_levels(const Context &context, const Planned &entry, GivenLevels *levels,
                       PaletteFrom *from)
{
    for (int level = 1; level < MIPTEX_LEVELS; ++level) {
        const std::string &file = entry.files[level];
        if (file.empty())
            continue;
        std::string  why;
        StreamPtr    stream = context.folder.empty() ? StreamPtr(std::fopen(file.c_str(), "rb"))
                                                     : open_inside(context.folder, file, &why);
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

// Opens a planned picture file, the reason said when it cannot be. The
// stream's buffer is given before the first read: the C library would
// otherwise ask the system for the file's block size first, and read an
// art file of a few KiB in several pieces.
bool open_picture(const Context &context, const std::string &file, PictureFile *out)
{
    out->buffer.reset(new char[READ_BUFFER]);
    out->stream = open_planned(context.folder, file);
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
// with the problem said.
// opened: the file already open, or null to open it here.
bool load_picture(const std::string &file, const Context &context, ColCache *cache,
                  ColFullBright policy, bool transparent, const LevelsFor &levels_for,
                  const FitFor &fit_for, const PaletteFrom &from, Loaded *out,
                  PictureFile *opened = nullptr)
{
    const std::string path = where(context.folder, file);
    PictureFile       opened_here;
    if (!opened && !open_picture(context, file, &opened_here))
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
        // A stop is the sink's, which said why.
        if (problem.cause != IMAGE_STOPPED)
            say("%s: %s", shown(path).c_str(), image_problem_text(problem));
        return false;
    }
    struct ImageFreer {
        Image *image;
        ~ImageFreer() { image_free(image); }
    } freer{&image};
    if (mapping.maker) {
        if (col_maker_finish(mapping.maker.release(), &out->made) != 1)
            msg_fatal("BUG: %s gave fewer rows than its height", shown(path).c_str());
        out->picture = std::move(out->made.level[0]);
        out->truecolour = true;
        out->used_palette = truecolour == run_settings;
        return true;
    }

    uint32_t width = mapping.held.empty() ? image.width : mapping.width;
    uint32_t height = mapping.held.empty() ? image.height : mapping.height;
    if (width > UINT16_MAX || height > UINT16_MAX) {
        say("%s: %" PRIu32 " x %" PRIu32 " is too large for an entry", shown(path).c_str(), width,
            height);
        return false;
    }
    uint32_t   to_width = mapping.to_width, to_height = mapping.to_height;
    const bool resize = !mapping.held.empty() || fit_for(width, height, &to_width, &to_height);
    const bool own_palette = context.magic == WAD_MAGIC_WAD3;
    // A WAD3 entry carries the file's palette, so its indices show its
    // colours whatever they are; a WAD2 one is drawn in the run's palette.
    const bool keep = image.indexed && !resize &&
                      (own_palette || context.indexed == IndexedRule::keep ||
                       (context.indexed == IndexedRule::by_colours &&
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
                msg_fatal("BUG: the sides of %s were not checked", shown(path).c_str());
        }
        return true;
    }

    if (image.indexed && !resize && !own_palette) {
        // Mapped row by row through its colours, so that it is never held as
        // RGBA: memory stays its indices, as for a truecolour file.
        out->mapped_indexed = true;
        ColMakerPtr maker(col_maker_new(truecolour, cache, picture));
        if (!maker)
            msg_fatal("BUG: the sides of %s were not checked", shown(path).c_str());
        std::vector<uint8_t> row(size_t{width} * 4);
        for (uint32_t y = 0; y < height; ++y) {
            indexed_rows_rgba(image, y, 1, row.data());
            col_maker_rows(maker.get(), row.data(), 1, 0);
        }
        if (col_maker_finish(maker.release(), &out->made) != 1)
            msg_fatal("BUG: %s gave fewer rows than its height", shown(path).c_str());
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
            msg_fatal("BUG: the sides of %s were not checked", shown(path).c_str());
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
            msg_fatal("BUG: the sides of %s were not checked", shown(path).c_str());
        std::memcpy(out->own, quant_palette(chosen.get()), PAL_SIZE);
        out->chosen.reset(col_settings_new(out->own, false, ColFullBright::all, context.dither));
        truecolour = out->chosen.get();
    }
    ColResult mapped;
    if (col_map_rgba(truecolour, cache, picture, rgba, size_t{width} * 4, &mapped) != 1)
        msg_fatal("BUG: the sides of %s were not checked", shown(path).c_str());
    out->picture = std::move(mapped.level[0]);
    out->made = std::move(mapped);
    out->truecolour = !image.indexed;
    out->used_palette = truecolour == run_settings;
    return true;
}

bool add_entry(std::FILE *archive, Wad2Writer *writer, const Planned &entry, uint32_t size,
               const std::string &path)
{
    if (wad2_writer_add(archive, writer, entry.name.c_str(), size, entry.type, true) == 1)
        return true;
    say("%s: the archive would reach 4 GiB or hold more than 65535 entries", shown(path).c_str());
    return false;
}

// Whether a .mip or .pic file given outside an Index.txt can be a WAD3
// archive's texture or picture as it is: one made for a WAD2 lacks the
// palette after the pixels, and would make an entry no reader takes (an
// Index.txt's raw lines are put back as the archive held them, sound or
// not). False with the problem said.
bool holds_wad3_picture(std::FILE *source, PictureLayout layout, uint32_t size,
                        const std::string &path)
{
    PictureProblem problem = PictureProblem::none;
    if (layout == PictureLayout::wad3_sized) {
        problem = pic_check_wad3_sized(source, 0, size);
    } else if (layout == PictureLayout::wad3_miptex) {
        MiptexHeader header{};
        Palette      palette[PAL_SIZE] = {};
        problem = tex_read_header(source, 0, size, &header);
        if (problem == PictureProblem::none)
            problem = tex_read_wad3_palette(source, 0, size, header, palette);
    }
    if (problem == PictureProblem::none)
        return true;
    say("%s: not a WAD3 %s (%s); a WAD3 archive's pictures carry their own palette",
        shown(path).c_str(), layout == PictureLayout::wad3_sized ? "picture" : "texture",
        pic_problem_text(problem));
    return false;
}

// A raw line: the file's bytes as they are, moved in pieces.
bool write_raw(std::FILE *archive, Wad2Writer *writer, const std::string &folder,
               const Planned &entry, unsigned magic)
{
    const std::string path = where(folder, entry.files[0]);
    int64_t           length = -1;
    StreamPtr         source = open_planned(folder, entry.files[0], &length);
    if (!source)
        return false;
    // The bytes go through in pieces of the copy's own: a stream buffer would
    // only add a copy (and a look at the file to size it).
    std::setvbuf(source.get(), nullptr, _IONBF, 0);
    if (length < 0) {
        length = platform_length(source.get());
        if (length < 0 || platform_seek(source.get(), 0, SEEK_SET) != 0) {
            say("%s: cannot read", shown(path).c_str());
            return false;
        }
    }
    if (static_cast<uint64_t>(length) > UINT32_MAX) {
        say("%s: 4 GiB or more, too large for an entry", shown(path).c_str());
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(length);
    if (magic == WAD_MAGIC_WAD3 && entry.lines[0] == 0 &&
        (!holds_wad3_picture(source.get(), layout_of(entry.name, entry.type, magic), size, path) ||
         platform_seek(source.get(), 0, SEEK_SET) != 0))
        return false;
    if (!add_entry(archive, writer, entry, size, path))
        return false;
    errno = 0;
    if (file_copy(archive, source.get(), size) != 1) {
        // Whichever stream failed says which side it was.
        if (std::ferror(archive))
            say("cannot write the archive: %s", std::strerror(errno != 0 ? errno : EIO));
        else
            say("%s: cannot read it whole (did it change during the run?)", shown(path).c_str());
        return false;
    }
    return true;
}

std::string sides(uint32_t width, uint32_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// A converted line made ready for writing: its pictures in the entry's own
// layout. The heavy part of packing (reading, mapping, making levels), done
// by the workers, apart from the writing, which keeps the archive's order.
struct Prepared {
    bool                                  ok = false;
    std::string                           said; // the messages of the preparation, printed in order
    PictureLayout                         layout = PictureLayout::none;
    uint32_t                              size = 0;
    bool                                  truecolour = false; // level 0 was mapped from truecolour
    bool                                  chosen = false;     // ... to a palette chosen for it
    bool                                  used_palette = false;
    std::array<PicturePtr, MIPTEX_LEVELS> levels;
    Palette                               own[PAL_SIZE]; // WAD3: the palette written
    // Level 0 was an indexed file, mapped through its colours.
    bool mapped_indexed = false;
    // Level 0's file's sides when it was resized, else 0.
    uint32_t old_width = 0;
    uint32_t old_height = 0;
    // Its part of the memory budget, held until the entry is written.
    std::unique_ptr<BudgetShare> share;
};

// Lets a preparation in once its picture's cost is known, before any of its
// memory is taken: the cost in bytes, and the preparation that is to hold
// its share. Called once, or not at all when the entry fails before; false
// when the run is being given up (the preparation stops, saying nothing).
using Admit = std::function<bool(uint64_t cost, Prepared *prepared)>;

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

bool prepare_converted(const Context &context, ColCache *cache, const Planned &entry,
                       const Admit &admit, Prepared *out)
{
    const PictureLayout layout = layout_of(entry.name, entry.type, context.magic);
    const bool          texture = picture_layout_is_texture(layout);
    const bool          transparent = layout == PictureLayout::sized ||
                             layout == PictureLayout::wad3_sized ||
                             (texture && !entry.name.empty() && entry.name[0] == '{');
    const std::string path = where(context.folder, entry.files[0]);
    bool              given_levels = false;
    for (int level = 1; level < MIPTEX_LEVELS; ++level)
        given_levels = given_levels || !entry.files[level].empty();
    const bool own_palette = layout == PictureLayout::wad3_miptex;

    PictureLayout use = layout;
    uint32_t      size = 0;
    LevelsFor     levels_for = [&](uint32_t width, uint32_t height) {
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
                say("%s: %s: the entry %s must be %u x %u", shown(path).c_str(),
                        sides(width, height).c_str(), name_printable(entry.name).c_str(),
                        static_cast<unsigned>(w), static_cast<unsigned>(h));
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
                say("%s: %s: a texture's width and height must be multiples of 8 (--fit scales "
                            "them to multiples of 16)",
                        shown(path).c_str(), sides(width, height).c_str());
                return 0;
            }
            if (problem != PictureProblem::none) {
                say("%s: %s: %s", shown(path).c_str(), sides(width, height).c_str(),
                        pic_problem_text(problem));
                return 0;
            }
            return MIPTEX_LEVELS;
        }
        case PictureLayout::none:
        case PictureLayout::unsized:
            break;
        }
        say("%s: type %s entry %s holds no picture of a known size", shown(path).c_str(),
                type_text(entry.type).c_str(), name_printable(entry.name).c_str());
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
    if (!open_picture(context, entry.files[0], &first))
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
                      fit_level_0, from, &base, &first))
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
        const std::string level_path = where(context.folder, entry.files[level]);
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
                          fit_level, to_level_0, &given))
            return false;
        const Picture &made = *given.picture;
        if (made.width != picture.width >> level || made.height != picture.height >> level) {
            say("%s: %s: level %d of a %s texture must be %u x %u", shown(level_path).c_str(),
                sides(made.width, made.height).c_str(), level,
                sides(picture.width, picture.height).c_str(),
                static_cast<unsigned>(picture.width >> level),
                static_cast<unsigned>(picture.height >> level));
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

// Writes a prepared entry at the archive's end.
bool write_prepared(std::FILE *archive, Wad2Writer *writer, const std::string &folder,
                    const Planned &entry, const Prepared &prepared)
{
    const std::string path = where(folder, entry.files[0]);
    const Picture    &picture = *prepared.levels[0];
    if (!add_entry(archive, writer, entry, prepared.size, path))
        return false;
    uint32_t written = 0;
    errno = 0;
    switch (prepared.layout) {
    case PictureLayout::sized:
        written = pic_write_sized(archive, &picture);
        break;
    case PictureLayout::wad3_sized:
        written = pic_write_wad3_sized(archive, &picture, prepared.own);
        break;
    case PictureLayout::conchars:
    case PictureLayout::conback:
        written = pic_write_raw(archive, &picture);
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
        PictureProblem problem{};
        written = tex_write_miptex(archive, field, levels, prepared.own,
                                   prepared.layout == PictureLayout::wad3_miptex, &problem);
        break;
    }
    case PictureLayout::miptex_or_font:
    case PictureLayout::none:
    case PictureLayout::unsized:
        break;
    }
    if (written != prepared.size) {
        // A write that failed is the archive's (a full disk), not the file's.
        if (std::ferror(archive))
            say("cannot write the archive: %s", std::strerror(errno != 0 ? errno : EIO));
        else
            say("%s: cannot write it into the archive", shown(path).c_str());
        return false;
    }
    return true;
}

// Prepares an entry on the calling thread, its messages kept for the writer
// and a failure of memory or of the system taken as the entry's failure.
std::unique_ptr<Prepared> prepare(const Context &context, ColCache *cache, const Planned &entry,
                                  const Admit &admit)
{
    auto    prepared = std::make_unique<Prepared>();
    SayInto into(&prepared->said);
    try {
        if (!prepare_converted(context, cache, entry, admit, prepared.get()))
            prepared->ok = false;
    } catch (const std::bad_alloc &) {
        say("%s: out of memory", shown(where(context.folder, entry.files[0])).c_str());
        prepared->ok = false;
    } catch (const std::exception &e) {
        say("%s: %s", shown(where(context.folder, entry.files[0])).c_str(), e.what());
        prepared->ok = false;
    }
    return prepared;
}

// The converted entries prepared on several threads at once, and handed to
// the writer in the archive's order. What the preparations hold, from the
// moment one begins until its entry is written, stays within the memory
// budget: each is let in once its cost fits, and the entry to be written
// next at once (see budget.h), so that memory stays bounded however many
// files and workers there are. The writer prepares an entry itself when no worker has
// taken it (with -j 1, or when no thread could be started, or before the
// first worker is running).
//
// Workers are started as the work shows it is worth it, each by a worker
// already running, so that the starts overlap with the work and with one
// another: the first at once, then one more before a worker takes an entry
// while the entries left, at the mean time an entry has taken so far, would
// keep each worker busy for longer than a worker's start costs.
class Preparer {
  public:
    Preparer(const Context &context, const std::vector<Planned> &entries, unsigned jobs)
        : context_(context), entries_(entries), results_(entries.size()),
          given_back_(entries.size(), false)
    {
        for (const Planned &entry : entries)
            unclaimed_ += entry.converted ? 1 : 0;
        // No more workers than pictures.
        most_ = std::min<size_t>(jobs, unclaimed_);
        if (most_ < 2)
            return;
        // Room for every worker's thread, so that keeping one never fails.
        pool_.reserve(most_);
        std::unique_lock<std::mutex> lock(mutex_);
        start_worker(lock);
    }

    ~Preparer()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        lock.unlock();
        // The entries the workers wait behind will not be written now.
        budget_.abandon();
        lock.lock();
        // No worker starts another once stopping: those being started are
        // the last to join the pool.
        started_all_.wait(lock, [this] { return starting_ == 0; });
        lock.unlock();
        for (std::thread &thread : pool_)
            thread.join();
    }

    Preparer(const Preparer &) = delete;
    Preparer &operator=(const Preparer &) = delete;

    // Entry i's preparation, once entries before it were taken.
    std::unique_ptr<Prepared> take(size_t i)
    {
        budget_.set_first_unwritten(i);
        std::unique_lock<std::mutex> lock(mutex_);
        claim_to(i);
        if (next_ == i) {
            ++next_;
            --unclaimed_;
            lock.unlock();
            return prepare_in_order(cache(), i);
        }
        awaited_ = i;
        ready_.wait(lock, [&] { return results_[i] != nullptr || given_back_[i]; });
        awaited_ = NONE;
        if (results_[i])
            return std::move(results_[i]);
        // Its worker ran out of memory even for the entry's failure: the
        // writer prepares it again, where running out ends the run. Later
        // entries may hold the budget until this one is written, so it
        // takes its share without waiting.
        lock.unlock();
        return prepare(context_, cache(), entries_[i], [this](uint64_t cost, Prepared *out) {
            budget_.take_now(cost);
            out->share = std::make_unique<BudgetShare>(budget_, cost, BudgetShare::Taken{});
            return true;
        });
    }

  private:
    // What starting a worker costs, measured here (a thread, its share of
    // the allocator and its first pages of memory): about 0.1 ms on a
    // loaded machine. Another worker must have at least twice that to do.
    static constexpr uint64_t WORKER_START_NS = 200000;

    // The writer's cache, made when it first prepares an entry.
    ColCache *cache()
    {
        if (!cache_)
            cache_.reset(col_cache_new());
        return cache_.get();
    }

    // Raw entries are the writer's own: the workers pass over them.
    // Every converted entry before i was taken, so what lies between the
    // workers' next and i is raw.
    void claim_to(size_t i)
    {
        while (next_ < i && !entries_[next_].converted)
            ++next_;
    }

    // Entry i prepared once the budget lets it in.
    std::unique_ptr<Prepared> prepare_in_order(ColCache *cache, size_t i)
    {
        return prepare(context_, cache, entries_[i], [&](uint64_t cost, Prepared *out) {
            if (!budget_.take_in_order(i, cost))
                return false;
            out->share = std::make_unique<BudgetShare>(budget_, cost, BudgetShare::Taken{});
            return true;
        });
    }

    // Whether one more worker pays for its start, the lock held: the entries
    // left beside the one about to be taken, at the mean time of those
    // prepared, shared among the workers with the new one. Before any entry
    // is prepared there is nothing to judge by, and one more starts.
    bool worth_another() const
    {
        if (stopping_ || started_ >= most_ || unclaimed_ < 2)
            return false;
        if (prepared_ == 0)
            return true;
        const uint64_t left = (unclaimed_ - 1) * (spent_ns_ / prepared_);
        return left / (started_ + 1) >= WORKER_START_NS;
    }

    // Starts a worker, the lock held before and after (not while the system
    // starts the thread). A thread the system will not start ends the
    // starting: the workers running carry the run.
    void start_worker(std::unique_lock<std::mutex> &lock)
    {
        ++started_;
        ++starting_;
        lock.unlock();
        std::thread thread;
        bool        ok = true;
        try {
            thread = platform_start_thread([this] { work(); });
        } catch (const std::exception &) {
            ok = false;
        }
        lock.lock();
        if (ok)
            pool_.push_back(std::move(thread)); // within the room reserved
        else
            most_ = --started_;
        if (--starting_ == 0)
            started_all_.notify_all();
    }

    void work()
    {
        ColCachePtr                  cache; // made at the first picture: a worker may get none
        std::unique_lock<std::mutex> lock(mutex_);
        for (bool started = false;; started = false) {
            // One start at most before each entry, so that the starts spread
            // over the workers as they run.
            for (;;) {
                while (next_ < entries_.size() && !entries_[next_].converted)
                    ++next_;
                if (stopping_ || next_ >= entries_.size())
                    return;
                if (started || !worth_another())
                    break;
                start_worker(lock);
                started = true;
            }
            const size_t i = next_++;
            --unclaimed_;
            lock.unlock();
            // Nothing may leave the thread: an exception there would end the
            // program at once, the archive's temporary left behind.
            const auto                start = std::chrono::steady_clock::now();
            std::unique_ptr<Prepared> prepared;
            try {
                if (!cache)
                    cache.reset(col_cache_new());
            } catch (const std::exception &) {
            }
            try {
                if (cache)
                    prepared = prepare_in_order(cache.get(), i);
            } catch (const std::exception &) {
            }
            const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - start);
            lock.lock();
            spent_ns_ += static_cast<uint64_t>(spent.count());
            ++prepared_;
            if (prepared)
                results_[i] = std::move(prepared);
            else
                given_back_[i] = true;
            // Only the writer waits here, and only for the entry it writes.
            if (awaited_ == i)
                ready_.notify_one();
        }
    }

    const Context                         &context_;
    const std::vector<Planned>            &entries_;
    std::vector<std::unique_ptr<Prepared>> results_;
    std::vector<bool>                      given_back_; // no result: the writer prepares it
    size_t                                 next_ = 0;
    size_t                                 unclaimed_ = 0; // converted entries not yet taken
    bool                                   stopping_ = false;
    static constexpr size_t                NONE = SIZE_MAX;
    size_t                                 awaited_ = NONE; // the entry the writer waits for
    size_t                                 most_ = 0;       // workers at most
    size_t                                 started_ = 0;
    size_t                                 starting_ = 0; // being started by the system
    uint64_t                               spent_ns_ = 0; // by the workers, on...
    uint64_t                               prepared_ = 0; // ...so many entries
    std::mutex                             mutex_;
    std::condition_variable                ready_;
    std::condition_variable                started_all_;
    MemoryBudget                           budget_;
    std::vector<std::thread>               pool_;
    ColCachePtr                            cache_; // the writer's own
};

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

const char LINK_REFUSED[] = "a symbolic link or behind one; pack follows no link in the folder";

int run_pack(const PackOptions &options)
{
    if (pack_wants_wal(options))
        return run_pack_wal(options);
    const std::string &folder = options.folder;
    const bool         from_files = folder.empty();
    std::error_code    error;
    if (!from_files && !std::filesystem::is_directory(std::filesystem::path(folder), error)) {
        // One operand that is no regular file was taken for a folder: say
        // what it is instead.
        namespace fs = std::filesystem;
        const fs::file_type type = fs::status(fs::path(folder), error).type();
        const char         *what = type == fs::file_type::not_found ? "no such file or folder"
                                   : type == fs::file_type::fifo ? "a named pipe, not a folder or a file"
                                   : type == fs::file_type::character || type == fs::file_type::block
                                       ? "a device, not a folder or a file"
                                   : type == fs::file_type::socket ? "a socket, not a folder or a file"
                                                                   : "not a folder";
        say("%s: %s", shown(folder).c_str(), what);
        return STATUS_FAILED;
    }
    if (from_files && options.output.empty()) {
        say("files given one by one need -o ARCHIVE to name the archive");
        return STATUS_FAILED;
    }
    const bool  pak = wants_pak(options);
    std::string archive = options.output.empty() ? derive_archive(folder) : options.output;
    if (pak && options.output.empty() && !archive.empty())
        archive.replace(archive.size() - 4, 4, ".pak");
    if (pak && (from_files || options.wad3)) {
        say(from_files ? "--pak packs a folder, not files given one by one; nothing was written"
                       : "--pak and --wad3 are two kinds of archive; nothing was written");
        return STATUS_FAILED;
    }
    if (archive.empty()) {
        say("%s: no name to give the archive; name it with -o ARCHIVE", shown(folder).c_str());
        return STATUS_FAILED;
    }
    if (!output_may_go(archive, options.force))
        return STATUS_FAILED;
    if (pak)
        return run_pack_paths(options, archive);

    int  status = STATUS_OK;
    Plan plan;
    if (options.wad3)
        plan.magic = WAD_MAGIC_WAD3;
    bool planned = false;
    bool from_index = false;
    if (from_files) {
        planned = plan_from_files(options.files, options.literal_names, &plan, &status);
    } else {
        const std::string index_path = in_folder(folder, INDEX_NAME);
        const bool        indexed = platform_path_exists(index_path.c_str());
        if (indexed && options.wad3) {
            // The index says which kind the archive is, block by block.
            say("%s: --wad3 is for a folder without Index.txt or for files; the index gives the "
                "archive's kind; nothing was written",
                shown(index_path).c_str());
            return STATUS_FAILED;
        }
        from_index = indexed;
        planned = indexed
                      ? plan_from_index(folder, index_path, &plan)
                      : plan_from_folder(folder, archive, options.literal_names, &plan, &status);
    }
    if (!planned) {
        say("nothing was written");
        return STATUS_FAILED;
    }
    if (plan.entries.empty()) {
        // An archive of no entries is one that no reader takes.
        say("%s: nothing to pack; nothing was written",
            shown(from_files ? archive : folder).c_str());
        return STATUS_FAILED;
    }

    // Not even --force writes the archive over a file it is made from (the
    // index, an entry's file, the palette): the file would be lost to it.
    PlatformFileId target;
    if (options.force && platform_path_id(archive.c_str(), &target) == 1) {
        std::vector<std::string> sources{options.palette == "quake" ? "" : options.palette};
        if (!from_files)
            sources.push_back(in_folder(folder, INDEX_NAME));
        for (const Planned &entry : plan.entries)
            for (const std::string &file : entry.files)
                if (!file.empty())
                    sources.push_back(where(folder, file));
        for (const std::string &source : sources) {
            PlatformFileId id;
            if (!source.empty() && platform_path_id(source.c_str(), &id) == 1 && id == target) {
                say("%s is a file being read; nothing was written", shown(archive).c_str());
                return STATUS_FAILED;
            }
        }
    }

    plan.folder = folder;
    Context context;
    context.folder = folder;
    context.magic = plan.magic;
    if (!load_colours(options, plan, &context.colours))
        return STATUS_FAILED;
    context.policy_given = !options.fullbright.empty();
    context.policy = options.fullbright == "all"     ? ColFullBright::all
                     : options.fullbright == "exact" ? ColFullBright::exact
                                                     : ColFullBright::never;
    context.dither = options.dither == "fs" ? ColDither::floyd_steinberg : ColDither::none;
    // An extraction being put back keeps its indices whatever its PNG
    // palette holds: that is the palette the extraction used, which may be
    // another than this run's, and the round trip must give the same bytes.
    context.indexed = options.indexed == "keep"  ? IndexedRule::keep
                      : options.indexed == "map" ? IndexedRule::map
                      : from_index               ? IndexedRule::keep
                                                 : IndexedRule::by_colours;
    context.fit = options.fit;
    // WAD3 palettes have no full-bright range, and a WAD3 picture carries
    // its own palette: chosen for it, unless -p names one for all.
    const bool full_brights = plan.magic != WAD_MAGIC_WAD3;
    context.own_palettes = plan.magic == WAD_MAGIC_WAD3 && options.palette.empty();
    context.settings[0].reset(col_settings_new(context.colours.palette, full_brights,
                                               ColFullBright::never, context.dither));
    context.settings[1].reset(
        col_settings_with_policy(context.settings[0].get(), ColFullBright::exact));
    context.settings[2].reset(
        col_settings_with_policy(context.settings[0].get(), ColFullBright::all));

    OutputFile output;
    errno = 0;
    if (!output.create(archive, options.force)) {
        say("%s: cannot create: %s", shown(archive).c_str(), std::strerror(errno));
        return STATUS_FAILED;
    }
    HeldWadWriter held;
    Wad2Writer   &writer = held.writer;
    errno = 0;
    bool ok = wad2_writer_begin(output.stream(), &writer, plan.magic) == 1;
    if (!ok)
        say("%s: %s", shown(archive).c_str(), cannot_write(errno).c_str());
    size_t truecolour = 0, chosen = 0, mapped_indexed = 0;
    bool   palette_said = false;
    {
        Preparer preparer(context, plan.entries, worker_count(options.jobs));
        for (size_t i = 0; ok && i < plan.entries.size(); ++i) {
            const Planned &entry = plan.entries[i];
            if (!entry.converted) {
                ok = write_raw(output.stream(), &writer, folder, entry, plan.magic);
                continue;
            }
            const std::unique_ptr<Prepared> prepared = preparer.take(i);
            if (prepared->used_palette && context.colours.builtin && !palette_said) {
                options.report.summary("palette: %s", context.colours.source.c_str());
                palette_said = true;
            }
            std::fputs(prepared->said.c_str(), stderr);
            ok = prepared->ok && write_prepared(output.stream(), &writer, folder, entry, *prepared);
            if (ok && options.verbose && prepared->old_width != 0)
                options.report.summary(
                    "%s: %s resized to %s", shown(where(folder, entry.files[0])).c_str(),
                    sides(prepared->old_width, prepared->old_height).c_str(),
                    sides(prepared->levels[0]->width, prepared->levels[0]->height).c_str());
            if (ok && prepared->mapped_indexed) {
                ++mapped_indexed;
                if (options.verbose)
                    options.report.summary("%s: indexed picture; its colours were mapped to "
                                           "the nearest of %s",
                                           shown(where(folder, entry.files[0])).c_str(),
                                           context.colours.source.c_str());
            } else if (ok && prepared->truecolour && prepared->chosen) {
                ++chosen;
                if (options.verbose)
                    options.report.summary("%s: truecolour picture; given a palette of its own",
                                           shown(where(folder, entry.files[0])).c_str());
            } else if (ok && prepared->truecolour) {
                ++truecolour;
                if (options.verbose)
                    options.report.summary("%s: truecolour picture; its colours were mapped to "
                                           "the nearest of %s",
                                           shown(where(folder, entry.files[0])).c_str(),
                                           context.colours.source.c_str());
            }
        }
    }
    const size_t count = writer.count;
    errno = 0;
    const uint32_t length = ok ? wad2_writer_finish(output.stream(), &writer) : 0;
    if (ok && length == 0)
        say("%s: cannot write the directory%s%s", shown(archive).c_str(), errno != 0 ? ": " : "",
            errno != 0 ? std::strerror(errno) : "");
    ok = ok && length != 0;
    ok = ok && commit_or_say(output, archive);
    if (!ok) {
        output.abandon();
        say("%s was not written", shown(archive).c_str());
        return STATUS_FAILED;
    }

    if (truecolour > 0 || mapped_indexed > 0) {
        std::string counts;
        if (truecolour > 0)
            counts = std::to_string(truecolour) +
                     (truecolour == 1 ? " truecolour picture" : " truecolour pictures");
        if (truecolour > 0 && mapped_indexed > 0)
            counts += " and ";
        if (mapped_indexed > 0)
            counts += std::to_string(mapped_indexed) +
                      (mapped_indexed == 1 ? " indexed picture" : " indexed pictures");
        options.report.summary("%s mapped to %s", counts.c_str(), context.colours.source.c_str());
    }
    if (chosen > 0)
        options.report.summary("%zu truecolour %s", chosen,
                               chosen == 1 ? "picture given a palette of its own"
                                           : "pictures given palettes of their own");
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
