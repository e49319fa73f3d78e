// lumpkit find: where the textures and entries of a name are, among
// archives and the archives below folders (WADs and maps inside PAKs too).
// Only directories are read, and a matching picture's header for its sides.
#include "lumpkit/lumpkit.h"

#include "archive/describe.h"
#include "build/plan.h"
#include "support/names.h"
#include "support/platform.h"

#include <algorithm>
#include <cinttypes>
#include <filesystem>

namespace lumpkit {
namespace {

struct Match {
    std::string type;
    bool        sides = false;
    uint32_t    width = 0, height = 0;
};

// What an entry is, in a word, and its sides where it is a picture.
Match describe(const Archive &archive, const ArchiveEntry &entry)
{
    static const char *const WORDS[] = {
        "file", "texture kept in a WAD", "entry", "texture", "font", "picture", "palette", "lump",
    };
    const EntryDescription found = archive_describe_entry(archive, entry);
    return Match{WORDS[static_cast<int>(found.what)], found.sides, found.width, found.height};
}

// The matches of one archive and those inside it; how many. *status fails
// when the walk stopped short (said).
uint64_t search(const FindOptions &options, const std::string &file, const Archive &archive,
                int *status)
{
    uint64_t   found = 0;
    const auto visit = [&](const std::string &label, const Archive &each) {
        for (uint32_t i = 0; i < each.count; ++i) {
            const ArchiveEntry entry = archive_entry(each, i);
            if (!name_pattern_matches(options.pattern, entry.name))
                continue;
            ++found;
            const Match match = describe(each, entry);
            if (options.json) {
                std::string line = "{\"archive\": " + name_json(file);
                if (label.size() > file.size())
                    line += ", \"inner\": " + name_json(label.substr(file.size() + 1));
                line +=
                    ", \"name\": " + name_json(entry.name) + ", \"type\": " + name_json(match.type);
                if (match.sides)
                    line += ", \"width\": " + std::to_string(match.width) +
                            ", \"height\": " + std::to_string(match.height);
                std::printf("%s}\n", line.c_str());
            } else if (match.sides) {
                std::printf("%s: %s (%s, %" PRIu32 " x %" PRIu32 ")\n", shown(label).c_str(),
                            name_printable(entry.name).c_str(), match.type.c_str(), match.width,
                            match.height);
            } else {
                std::printf("%s: %s (%s)\n", shown(label).c_str(),
                            name_printable(entry.name).c_str(), match.type.c_str());
            }
        }
    };
    if (!walk_inside(file, archive, visit))
        *status = STATUS_FAILED;
    return found;
}

// Every regular file below a folder (the search walk of build/plan.h), by
// path as the system gives it, sorted. False when the folder cannot be read
// (said).
bool files_below(const std::string &folder, std::vector<std::string> *files)
{
    std::vector<BuildFile> found;
    BuildPlan              plan;
    const bool             whole =
        build_walk_folder(folder, std::string(), true, &found, &plan, BuildWalkRule::search);
    // Those found before a failure are looked into all the same, in the
    // order found.
    for (const BuildFile &each : found) {
        std::string native = each.file;
        std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
        files->push_back((std::filesystem::path(folder) / native).string());
    }
    if (!whole) {
        const std::string why = plan.problems.empty() ? std::string() : plan.problems.back().what;
        say("%s: cannot read the folder: %s", shown(folder).c_str(), why.c_str());
        return false;
    }
    // By the whole path, as it is shown: on Windows a separator sorts
    // otherwise than the walk's '/'.
    std::sort(files->begin(), files->end());
    return true;
}

} // namespace

int run_find(const FindOptions &options)
{
    int      status = STATUS_OK;
    uint64_t found = 0;
    for (const std::string &path : options.paths) {
        if (!platform_is_directory(path.c_str())) {
            Archive archive;
            if (!open_archive(path, &archive)) {
                status = STATUS_FAILED;
                continue;
            }
            found += search(options, path, archive, &status);
            continue;
        }
        // Below a folder, a file that opens as no archive is no match and
        // no failure: folders hold other files too.
        std::vector<std::string> files;
        if (!files_below(path, &files))
            status = STATUS_FAILED;
        for (const std::string &file : files) {
            Archive archive;
            if (archive_open(file.c_str(), &archive) == ArchiveProblem::none)
                found += search(options, file, archive, &status);
        }
    }
    if (found == 0)
        status = STATUS_FAILED;
    return finish_output(status);
}

} // namespace lumpkit
