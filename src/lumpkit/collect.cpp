// lumpkit collect: a WAD of exactly the textures a map uses, taken from the
// WADs given or from those its "wad" key names. The map is a source (.map
// text) or a compiled map, told apart by its bytes: a file that the archive
// table opens as a map is one, anything else is read as text.
#include "lumpkit/lumpkit.h"

#include "archive/map_use.h"
#include "build/write.h"
#include "support/ascii.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/path.h"
#include "support/platform.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumpkit {

namespace {

// A WAD the textures come from.
struct Source {
    std::string name; // as given, or the path it was found at
    OpenOperand opened;
};

const char *kind_name(unsigned magic)
{
    return magic == WAD_MAGIC_WAD3 ? "WAD3" : "WAD2";
}

// Says why the map cannot be read. "MAP:LINE: ..." for a .map's scan, "MAP:
// its entities, line LINE: ..." for a compiled map's entity lump.
void say_map_problem(const std::string &map, const MapReadProblem &problem)
{
    const std::string name = shown(map);
    switch (problem.cause) {
    case MapReadCause::none:
        return;
    case MapReadCause::inside_pak:
        say("%s: a map inside a PAK is not read in place; extract it first; nothing was "
            "written",
            name.c_str());
        return;
    case MapReadCause::cannot_open:
        say("%s: cannot open: %s", name.c_str(), std::strerror(problem.error));
        return;
    case MapReadCause::once_only:
        say("%s: a %s archive read from a pipe or a device, which can be read only once; save "
            "it to a file first; nothing was written",
            name.c_str(), problem.reader->name);
        return;
    case MapReadCause::not_a_map:
        say("%s: a %s archive, not a map; nothing was written", name.c_str(), problem.reader->name);
        return;
    case MapReadCause::not_archive: {
        Archive again;
        open_archive(map, &again);
        return;
    }
    case MapReadCause::scan:
        if (problem.scan == MapProblem::cannot_read)
            say("%s: %s cannot be read; nothing was written", name.c_str(),
                problem.entities ? "its entities" : "it");
        else if (problem.entities)
            say("%s: its entities, line %llu: %s; nothing was written", name.c_str(),
                static_cast<unsigned long long>(problem.line), map_problem_text(problem.scan));
        else
            say("%s:%llu: %s; nothing was written", name.c_str(),
                static_cast<unsigned long long>(problem.line), map_problem_text(problem.scan));
        return;
    }
}

// Whether a source already open is the file at path, by identity.
bool already_open(const std::string &path, const std::vector<std::unique_ptr<Source>> &sources)
{
    for (const auto &source : sources)
        if (names_stream(path, source->opened.outer.stream))
            return true;
    return false;
}

// Looks for a part of the "wad" key; a part found nowhere, or only as
// something that is no WAD, is said with the cause, and the run goes on.
// True when a new source was found.
bool find_key_wad(const std::string &map, const std::string &part,
                  const std::vector<std::unique_ptr<Source>> &sources, Source *source)
{
    const KeyWadLook look = map_find_key_wad(
        part, map_folder_of(map), true,
        [&sources](const std::string &path) { return already_open(path, sources); },
        &source->opened.outer);
    std::string why;
    switch (look.cause) {
    case KeyWadCause::found:
        source->name = look.path;
        return true;
    case KeyWadCause::repeated:
        return false;
    case KeyWadCause::not_found: {
        std::string looked;
        for (const std::string &candidate : look.candidates)
            looked += (looked.empty() ? "" : ", ") + shown(candidate);
        say("%s: the WAD %s is not found (looked for %s); its textures are not taken",
            shown(map).c_str(), shown(part).c_str(), looked.c_str());
        return false;
    }
    case KeyWadCause::not_a_file:
        why = look.kind == PathKind::other
                  ? std::string("is not a file")
                  : std::string("is ") + node_text(look.kind) + ", not a file";
        break;
    case KeyWadCause::cannot_open:
        why = std::string("cannot be opened: ") + std::strerror(look.error);
        break;
    case KeyWadCause::not_a_wad:
        why = std::string("is a ") + look.reader->name + " archive, not a WAD";
        break;
    case KeyWadCause::bad_directory:
        why = "is a WAD whose header or directory cannot be read (lumpkit check tells why)";
        break;
    case KeyWadCause::unreadable:
        why = "is no WAD2 or WAD3 archive that can be read";
        break;
    }
    say("%s: the WAD %s: %s %s; its textures are not taken", shown(map).c_str(),
        shown(part).c_str(), shown(look.path).c_str(), why.c_str());
    return false;
}

// The WADs, in order: those given with -w, which must open, or those of the
// map's "wad" key. False when the run stops.
bool open_sources(const CollectOptions &options, MapUse *use,
                  std::vector<std::unique_ptr<Source>> *sources)
{
    if (!options.wads.empty()) {
        for (const std::string &wad : options.wads) {
            auto source = std::make_unique<Source>();
            source->name = wad;
            if (!open_operand(wad, &source->opened))
                return false;
            if (source->opened.archive().magic == 0) {
                say("%s: a %s archive, not a WAD; nothing was written", shown(wad).c_str(),
                    source->opened.archive().reader->name);
                return false;
            }
            sources->push_back(std::move(source));
        }
        return true;
    }
    const MapReadProblem key = map_read_key(use);
    if (key.cause != MapReadCause::none) {
        say_map_problem(options.map, key);
        return false;
    }
    if (!use->key.has_wad_key) {
        say("%s: no \"wad\" key in its worldspawn names the WADs; name them with -w WAD",
            shown(options.map).c_str());
        return false;
    }
    if (use->key.wads.empty()) {
        say("%s: its \"wad\" key names no WAD; name them with -w WAD", shown(options.map).c_str());
        return false;
    }
    // A part given again names nothing new; each is looked for once, so a key
    // of one WAD repeated holds one file open, not one a repeat.
    std::unordered_set<std::string> parts;
    for (const std::string &part : use->key.wads) {
        if (!parts.insert(part).second)
            continue;
        auto source = std::make_unique<Source>();
        if (find_key_wad(options.map, part, *sources, source.get()))
            sources->push_back(std::move(source));
    }
    return true;
}

// Whether a file the run reads is the output, by identity.
bool output_is_read(const std::string &output, const MapUse &use,
                    const std::vector<std::unique_ptr<Source>> &sources)
{
    if (names_stream(output, use.stream()))
        return true;
    for (const auto &source : sources)
        if (names_stream(output, source->opened.outer.stream))
            return true;
    return false;
}

// Writes the textures into the output, each as its WAD holds it.
bool write_wad(const CollectOptions &options, const std::string &output_name, unsigned magic,
               const BuildTexturePlan &plan, const std::vector<std::unique_ptr<Source>> &sources,
               uint32_t *length)
{
    const std::vector<BuildCopy> &copies = plan.copies;
    OutputFile                    output;
    errno = 0;
    if (!output.create(output_name, options.force, build_copies_size(copies))) {
        say("%s: cannot create: %s", shown(output_name).c_str(), std::strerror(errno));
        return false;
    }
    BuildCopyProblem problem;
    if (build_write_copies(output.stream(), magic, copies, length, &problem) == 1)
        return commit_or_say(output, output_name);
    const std::string shown_output = shown(output_name);
    switch (problem.cause) {
    case BuildCopyCause::cannot_begin:
    case BuildCopyCause::cannot_write:
        say("%s: %s", shown_output.c_str(), cannot_write(problem.error).c_str());
        break;
    case BuildCopyCause::too_large:
        say("%s: the textures come to 4 GiB or more, past what a WAD holds; nothing was written",
            shown_output.c_str());
        break;
    case BuildCopyCause::cannot_read: {
        const BuildCopy &copy = copies[problem.index];
        say("%s: %s cannot be read; nothing was written",
            shown(sources[plan.from[problem.index]]->name).c_str(),
            shown(archive_entry(*copy.archive, copy.index).name).c_str());
        break;
    }
    case BuildCopyCause::cannot_finish:
        say("%s: cannot write the directory: %s", shown_output.c_str(),
            std::strerror(problem.error != 0 ? problem.error : EIO));
        break;
    case BuildCopyCause::none:
        break;
    }
    return false;
}

} // namespace

int run_collect(const CollectOptions &options)
{
    std::string output = options.output;
    if (output.empty()) {
        MemPtr<char> derived(path_change_extension(options.map.c_str(), nullptr, "wad"));
        output = derived.get();
    }
    if (!output_may_go(output, options.force))
        return STATUS_FAILED;

    MapUse               use;
    const MapReadProblem read = map_read(options.map, &use);
    if (read.cause != MapReadCause::none) {
        say_map_problem(options.map, read);
        return STATUS_FAILED;
    }
    const std::vector<MapNames::LongName> &long_names = use.key.long_textures;
    if (use.textures.empty() && long_names.empty()) {
        say("%s uses no textures; nothing was written", shown(options.map).c_str());
        return STATUS_FAILED;
    }
    std::vector<std::unique_ptr<Source>> sources;
    if (!open_sources(options, &use, &sources))
        return STATUS_FAILED;

    std::vector<const Archive *> archives;
    archives.reserve(sources.size());
    for (const auto &source : sources)
        archives.push_back(&source->opened.archive());
    const unsigned   magic = build_collect_magic(use, archives);
    BuildTexturePlan plan;
    build_plan_textures(archives, magic, use.textures, &plan);
    for (size_t s = 0; s < sources.size(); ++s)
        if (plan.passed_over[s])
            say("%s: %s textures, which cannot go into a %s; passed over",
                shown(sources[s]->name).c_str(), kind_name(archives[s]->magic), kind_name(magic));
    const std::vector<BuildCopy>   &names = plan.copies;
    const std::vector<std::string> &missing = plan.missing;
    if (names.size() > UINT16_MAX) {
        say("%s: %zu textures, more than a WAD holds (65535); nothing was written",
            shown(options.map).c_str(), names.size());
        return STATUS_FAILED;
    }
    for (const std::string &name : missing)
        say("%s: %s is in none of the WADs", shown(options.map).c_str(), shown(name).c_str());
    // A name no WAD can hold is said by its beginning: the whole could be
    // any length, and the scan kept no more.
    for (const MapNames::LongName &name : long_names)
        say("%s: %s... is longer than the %zu bytes a WAD's name holds, so in none of the WADs",
            shown(options.map).c_str(), shown(name.beginning).c_str(), MAP_TEXTURE_NAME_LIMIT);
    const size_t missing_count = missing.size() + long_names.size();
    if (names.empty()) {
        say("%s: none of its textures is in the WADs; nothing was written",
            shown(options.map).c_str());
        return STATUS_FAILED;
    }
    if (output_is_read(output, use, sources)) {
        say("%s is a file being read; nothing was written", shown(output).c_str());
        return STATUS_FAILED;
    }

    uint32_t length = 0;
    if (!write_wad(options, output, magic, plan, sources, &length))
        return STATUS_FAILED;

    size_t from = 0;
    for (const size_t taken : plan.taken)
        from += taken > 0 ? 1 : 0;
    std::string tail;
    if (missing_count > 0)
        tail = "; " + std::to_string(missing_count) + " missing";
    options.report.summary("%zu %s from %zu %s, %lu bytes, written to %s (%s)%s", names.size(),
                           names.size() == 1 ? "texture" : "textures", from,
                           from == 1 ? "WAD" : "WADs", static_cast<unsigned long>(length),
                           shown(output).c_str(), kind_name(magic), tail.c_str());
    return missing_count == 0 ? STATUS_OK : STATUS_FAILED;
}

} // namespace lumpkit
