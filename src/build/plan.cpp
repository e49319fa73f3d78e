#include "build/plan.h"

#include "palette/palette.h"
#include "support/ascii.h"
#include "support/file.h"
#include "support/owned.h"
#include "wad2/conventions.h"
#include "wad2/kinds.h"
#include "wad2/wad2.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

namespace {

// An index of the largest archive (65535 entries of four levels each) stays
// far below this; a larger file is no extraction's.
constexpr uint64_t INDEX_LIMIT = uint64_t{256} << 20;
constexpr size_t   NAME_FIELD = sizeof(Wad2Entry::name);

bool is_palette_entry(const std::string &name, char type)
{
    return type == '@' && ascii_equal_nocase(name.c_str(), "PALETTE");
}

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

BuildProblem problem_at(BuildCause cause, const std::string &path)
{
    BuildProblem problem;
    problem.cause = cause;
    problem.path = path;
    return problem;
}

// Reads the whole of a small file of the folder.
bool read_text(const std::string &folder, const std::string &file, std::string *text,
               BuildPlan *plan)
{
    const std::string path = build_in_folder(folder, file);
    BuildProblem      problem;
    StreamPtr         stream = build_open(folder, file, &problem);
    if (!stream) {
        plan->problems.push_back(problem);
        return false;
    }
    char buffer[32768];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, stream.get());
        text->append(buffer, got);
        if (text->size() > INDEX_LIMIT) {
            plan->problems.push_back(problem_at(BuildCause::index_too_large, path));
            return false;
        }
        if (got < sizeof buffer)
            break;
    }
    if (std::ferror(stream.get())) {
        plan->problems.push_back(problem_at(BuildCause::cannot_read, path));
        return false;
    }
    return true;
}

// A file planned outside an Index.txt: its path as messages name it, the
// part that is planned (in the folder, or the path given), and its own name,
// which gives the entry's name and type.
struct Source {
    std::string path, part, file;
};

bool plan_from_sources(const std::vector<Source> &sources, bool literal, BuildPlan *plan)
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
        BuildEntry         entry;
        BuildProblem       problem;
        if (!build_entry_of_file(path, source.file, plan->magic, literal, &entry, &problem)) {
            plan->problems.push_back(problem);
            if (problem.cause == BuildCause::not_a_kind)
                ++plan->skipped;
            else
                ok = false;
            continue;
        }
        const auto claim =
            taken.emplace(std::string(1, entry.type) + ascii_folded(entry.name), path);
        if (!claim.second) {
            // The same file under two names (given twice, or a hard link)
            // is no pair of files to rename.
            PlatformFileId mine, theirs;
            const bool     same = platform_path_id(path.c_str(), &mine) == 1 &&
                              platform_path_id(claim.first->second.c_str(), &theirs) == 1 &&
                              mine == theirs;
            problem = problem_at(same ? BuildCause::same_file_twice : BuildCause::same_name, path);
            problem.other = claim.first->second;
            problem.name = entry.name;
            plan->problems.push_back(problem);
            ok = false;
            continue;
        }
        entry.files[0] = source.part;
        for (const auto &level : levels[path])
            entry.files[level.first] = level.second;
        if (is_palette_entry(entry.name, entry.type) && plan->palette_file.empty())
            plan->palette_file = source.part;
        plan->entries.push_back(entry);
    }
    return ok;
}

PathKind kind_of(std::filesystem::file_type type)
{
    switch (type) {
    case std::filesystem::file_type::fifo:
        return PathKind::pipe;
    case std::filesystem::file_type::block:
    case std::filesystem::file_type::character:
        return PathKind::device;
    case std::filesystem::file_type::socket:
        return PathKind::socket;
    default:
        return PathKind::other;
    }
}

} // namespace

std::string build_join(const std::string &folder, const std::string &file)
{
    std::string path = folder;
    if (!path.empty() && !platform_is_separator(path.back()))
        path += PLATFORM_SEPARATOR;
    return path + file;
}

std::string build_in_folder(const std::string &folder, const std::string &file)
{
    std::string part = file;
    platform_native_path(part);
    return build_join(folder, part);
}

std::string build_where(const std::string &folder, const std::string &file)
{
    return folder.empty() ? file : build_in_folder(folder, file);
}

StreamPtr build_open(const std::string &folder, const std::string &file, BuildProblem *problem,
                     int64_t *length)
{
    if (length)
        *length = -1;
    *problem = problem_at(BuildCause::open_failed, build_where(folder, file));
    errno = 0;
    if (folder.empty()) {
        // One given on the command line is opened as given: the user named
        // it, link or not (planning saw that it is a regular file).
        StreamPtr stream(std::fopen(file.c_str(), "rb"));
        problem->given = true;
        problem->error = errno;
        return stream;
    }
    std::string relative = file;
    platform_native_path(relative);
    InsideProblem inside = InsideProblem::none;
    PlatformTree *tree = held_tree(folder, &inside);
    StreamPtr stream(tree ? platform_tree_file(tree, relative.c_str(), &inside, length) : nullptr);
    problem->inside = inside;
    problem->error = errno;
    return stream;
}

bool build_look(const std::string &folder, const std::string &file, BuildProblem *problem)
{
    std::string relative = file;
    platform_native_path(relative);
    errno = 0;
    InsideProblem inside = InsideProblem::none;
    PlatformTree *tree = held_tree(folder, &inside);
    if (tree)
        inside = platform_tree_look(tree, relative.c_str());
    if (inside == InsideProblem::none)
        return true;
    *problem = problem_at(BuildCause::open_failed, build_in_folder(folder, file));
    problem->inside = inside;
    problem->error = errno;
    return false;
}

bool build_walk_folder(const std::string &folder, const std::string &archive, bool below,
                       std::vector<BuildFile> *files, BuildPlan *plan, BuildWalkRule rule)
{
    const bool search = rule == BuildWalkRule::search;
    namespace fs = std::filesystem;
    std::error_code archive_error;
    const fs::path  archive_path(archive);
    const bool      archive_exists = fs::exists(archive_path, archive_error);
    std::error_code error;
    // One iterator for both depths; a link is not followed into, below.
    fs::recursive_directory_iterator it(fs::path(folder),
                                        search ? fs::directory_options::skip_permission_denied
                                               : fs::directory_options::none,
                                        error),
        end;
    bool sound = true;
    for (; !error && it != end; it.increment(error)) {
        if (!below)
            it.disable_recursion_pending();
        std::error_code status_error;
        // The archive's earlier run is passed over before anything else is
        // judged directly in the folder, after the links below it.
        if (!below && archive_exists && fs::equivalent(it->path(), archive_path, status_error))
            continue;
        std::string relative;
        bool        readable = true;
        try {
            relative = below ? it->path().lexically_relative(fs::path(folder)).generic_string()
                             : it->path().filename().string();
        } catch (const std::exception &) {
            readable = false;
        }
        if (!readable && search)
            continue;
        if (!readable && below) {
            plan->problems.push_back(problem_at(BuildCause::name_unreadable, folder));
            sound = false;
            continue;
        }
        std::string native = relative;
        std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
        if (search && (it->is_symlink(status_error) || !it->is_regular_file(status_error)))
            continue;
        if (it->is_symlink(status_error)) {
            // Refused, not skipped: it stands where a file the user meant to
            // pack would be.
            BuildProblem problem = problem_at(BuildCause::link, std::string());
            if (readable)
                problem.path = build_join(folder, native);
            else
                problem.other = folder;
            plan->problems.push_back(problem);
            sound = false;
            continue;
        }
        if (!it->is_regular_file(status_error)) {
            if (below && !it->is_directory(status_error)) {
                BuildProblem problem =
                    problem_at(BuildCause::not_a_file, build_join(folder, native));
                problem.kind = kind_of(it->symlink_status(status_error).type());
                plan->problems.push_back(problem);
                ++plan->skipped;
            }
            continue;
        }
        if (!readable) {
            // A name the system cannot give as bytes of its code page.
            plan->problems.push_back(problem_at(BuildCause::name_skipped, folder));
            ++plan->skipped;
            continue;
        }
        if (below && archive_exists && fs::equivalent(it->path(), archive_path, status_error))
            continue;
        BuildFile found{relative, 0};
        if (below && !search) {
            const uintmax_t size = it->file_size(status_error);
            if (status_error) {
                BuildProblem problem =
                    problem_at(BuildCause::size_unreadable, build_join(folder, native));
                problem.what = status_error.message();
                plan->problems.push_back(problem);
                sound = false;
                continue;
            }
            found.size = static_cast<uint64_t>(size);
        }
        files->push_back(found);
    }
    if (error) {
        BuildProblem problem = problem_at(BuildCause::folder_unreadable, folder);
        problem.what = error.message();
        plan->problems.push_back(problem);
        return false;
    }
    std::sort(files->begin(), files->end(),
              [](const BuildFile &a, const BuildFile &b) { return a.file < b.file; });
    return sound;
}

bool build_entry_of_file(const std::string &path, const std::string &file, unsigned magic,
                         bool literal, BuildEntry *entry, BuildProblem *problem)
{
    char type = 0;
    bool converted = false;
    if (!wad_file_kind(wad_file_extension(file), magic, &type, &converted)) {
        *problem = problem_at(BuildCause::not_a_kind, path);
        return false;
    }
    std::string name;
    bool        full_bright = false;
    if (!wad_entry_name_of_file(file, literal, &name, &full_bright)) {
        *problem = problem_at(BuildCause::name_not_entry, path);
        return false;
    }
    // Engines read the field as a string ended by a zero byte, which a name
    // of 16 bytes leaves no room for.
    if (name.size() >= NAME_FIELD) {
        *problem = problem_at(name.size() > NAME_FIELD ? BuildCause::name_too_long
                                                       : BuildCause::name_fills_field,
                              path);
        problem->name = name;
        return false;
    }
    *entry = BuildEntry{};
    entry->name = name;
    entry->type = type;
    entry->converted = converted;
    entry->policy = full_bright ? ColFullBright::all : ColFullBright::never;
    return true;
}

bool build_plan_from_index(const std::string &folder, const std::string &index, BuildPlan *plan)
{
    std::string text;
    if (!read_text(folder, BUILD_INDEX_NAME, &text, plan))
        return false;
    IndexPlan  read;
    IndexError error{};
    if (!wad_index_plan(text, &read, &error)) {
        BuildProblem problem = problem_at(BuildCause::index_problem, index);
        problem.line = error.line_number;
        problem.index = error.problem;
        plan->problems.push_back(problem);
        return false;
    }
    plan->magic = read.magic;

    bool ok = true;
    for (const IndexEntry &line : read.entries) {
        BuildEntry entry;
        entry.name = line.name;
        entry.type = line.type;
        entry.converted = line.converted;
        std::copy(std::begin(line.files), std::end(line.files), entry.files.begin());
        std::copy(std::begin(line.lines), std::end(line.lines), entry.lines.begin());
        if (line.problem == IndexProblem::not_a_picture) {
            BuildProblem problem = problem_at(BuildCause::index_not_picture, index);
            problem.line = line.lines[0];
            problem.type = line.type;
            problem.name = line.name;
            plan->problems.push_back(problem);
            ok = false;
        }
        for (int level = 0; level < MIPTEX_LEVELS; ++level) {
            if (entry.files[level].empty())
                continue;
            BuildProblem looked;
            if (!build_look(folder, entry.files[level], &looked)) {
                BuildProblem problem = problem_at(BuildCause::index_file, index);
                problem.line = entry.lines[level];
                problem.other = looked.path;
                problem.inside = looked.inside;
                problem.error = looked.error;
                plan->problems.push_back(problem);
                ok = false;
            }
        }
        if (!line.converted && is_palette_entry(line.name, line.type) && plan->palette_file.empty())
            plan->palette_file = line.files[0];
        plan->entries.push_back(entry);
    }
    return ok;
}

bool build_plan_from_folder(const std::string &folder, const std::string &archive, bool literal,
                            BuildPlan *plan)
{
    std::vector<BuildFile> files;
    if (!build_walk_folder(folder, archive, false, &files, plan))
        return false;
    std::vector<Source> sources;
    sources.reserve(files.size());
    for (const BuildFile &file : files)
        sources.push_back(Source{build_in_folder(folder, file.file), file.file, file.file});
    return plan_from_sources(sources, literal, plan);
}

bool build_plan_from_files(const std::vector<std::string> &files, bool literal, BuildPlan *plan)
{
    bool                ok = true;
    std::vector<Source> sources;
    for (const std::string &path : files) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::path(path), error)) {
            // A pipe or a device would keep the open or the reads waiting.
            BuildProblem problem = problem_at(BuildCause::not_regular, path);
            problem.kind = platform_path_exists(path.c_str()) ? PathKind::other : PathKind::none;
            plan->problems.push_back(problem);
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
            plan->problems.push_back(problem_at(BuildCause::name_unreadable, path));
            ok = false;
            continue;
        }
        sources.push_back(Source{path, path, file});
    }
    return plan_from_sources(sources, literal, plan) && ok;
}

bool build_choose_colours(const std::string &named, const BuildPlan &plan, BuildColours *colours,
                          PaletteFound *found)
{
    if (!pal_choose(named, nullptr, nullptr, false, found))
        return false;
    colours->origin = found->origin;
    if (found->origin != PaletteOrigin::none) {
        std::memcpy(colours->palette, found->colours, PAL_SIZE);
        colours->builtin = found->origin == PaletteOrigin::quake_named;
        return true;
    }
    if (!plan.palette_file.empty()) {
        BuildProblem problem;
        StreamPtr    stream = build_open(plan.folder, plan.palette_file, &problem);
        if (stream && platform_length(stream.get()) == int64_t{PAL_SIZE} &&
            platform_seek(stream.get(), 0, SEEK_SET) == 0 &&
            file_read(stream.get(), colours->palette, PAL_SIZE) == 1) {
            colours->palette_file = plan.palette_file;
            return true;
        }
    }
    std::memcpy(colours->palette, pal_quake(), PAL_SIZE);
    colours->builtin = true;
    colours->origin = PaletteOrigin::quake;
    return true;
}

bool build_plan_pak(const std::string &folder, const std::string &archive,
                    std::vector<BuildFile> *files, BuildPlan *plan)
{
    if (!build_walk_folder(folder, archive, true, files, plan))
        return false;
    // A record that an extraction left names the pictures it converted from
    // lumps. A PAK takes files as they are, and such a picture would come
    // back under another path (gfx/pic.png for gfx/pic.lmp) in another
    // format: each one is refused. The record itself is not packed. Pictures
    // it does not name are a mod's own and are packed.
    const auto record = std::find_if(files->begin(), files->end(), [](const BuildFile &file) {
        return file.file == PAK_CONVERTED_RECORD;
    });
    if (record == files->end())
        return true;
    const auto shown_at = [&](const std::string &file) {
        std::string native = file;
        std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
        return build_join(folder, native);
    };
    const std::string record_path = shown_at(record->file);
    // Its lines are a few dozen bytes a picture; a larger file is no record.
    constexpr uint64_t MOST = 16 * 1024 * 1024;
    InsideProblem      inside = InsideProblem::none;
    StreamPtr          stream(record->size <= MOST
                                  ? platform_open_inside(folder.c_str(), record->file.c_str(), &inside)
                                  : nullptr);
    std::string        text(static_cast<size_t>(std::min(record->size, MOST)), '\0');
    if (!stream || (!text.empty() &&
                    !file_read(stream.get(), text.data(), static_cast<uint32_t>(text.size())))) {
        plan->problems.push_back(problem_at(record->size > MOST ? BuildCause::record_too_large
                                                                : BuildCause::record_unreadable,
                                            record_path));
        return false;
    }
    files->erase(record);
    std::vector<PakConverted> pictures;
    size_t                    line = 0;
    const PakRecordProblem    read = pak_read_converted(text, &pictures, &line);
    if (read == PakRecordProblem::not_a_record) {
        plan->problems.push_back(problem_at(BuildCause::record_not_record, record_path));
        return false;
    }
    bool sound = true;
    for (const PakConverted &converted : pictures) {
        const auto found = std::find_if(files->begin(), files->end(), [&](const BuildFile &file) {
            return file.file == converted.picture;
        });
        if (found == files->end())
            continue;
        BuildProblem problem = problem_at(BuildCause::converted_picture, shown_at(found->file));
        problem.other = pak_stored_path(converted.lump);
        plan->problems.push_back(problem);
        sound = false;
    }
    if (read == PakRecordProblem::bad_line) {
        BuildProblem problem = problem_at(BuildCause::record_bad_line, record_path);
        problem.line = static_cast<unsigned>(line);
        plan->problems.push_back(problem);
        return false;
    }
    if (sound)
        plan->problems.push_back(problem_at(BuildCause::record_left_out, record_path));
    return sound;
}

PictureLayout build_layout_of(const std::string &name, char type, unsigned magic)
{
    Wad2Entry entry{};
    entry.type = type;
    std::memcpy(entry.name, name.data(), std::min(name.size(), NAME_FIELD));
    return wad_entry_kind(entry, magic).layout;
}
