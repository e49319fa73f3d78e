// lumpkit collect: a WAD of exactly the textures a map uses, taken from the
// WADs given or from those its "wad" key names. The map is a source (.map
// text) or a compiled map, told apart by its bytes: a file that the archive
// table opens as a map is one, anything else is read as text.
#include "lumpkit/lumpkit.h"

#include "archive/bsp.h"
#include "archive/map_scan.h"
#include "archive/operand.h"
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

// What the map says: the names it uses in the order of first use, and the
// WADs its worldspawn names.
struct MapUse {
    std::vector<std::string> textures;
    MapNames                 key; // wads and has_wad_key; for a .bsp only read when needed
    bool                     compiled = false;
    Archive                  archive; // a compiled map, open while the run reads it
    BspHeader                header{};
    StreamPtr                text; // a .map, open so that its identity can be told
};

const char *kind_name(unsigned magic)
{
    return magic == WAD_MAGIC_WAD3 ? "WAD3" : "WAD2";
}

std::string map_folder(const std::string &map)
{
    for (size_t i = map.size(); i > 0; --i)
        if (platform_is_separator(map[i - 1]))
            return map.substr(0, i);
    return std::string();
}

// Says a problem of the scanner against the map's line: "MAP:LINE: ..." for
// a .map, "MAP: its entities, line LINE: ..." for a compiled map's entity
// lump. True when there is none.
bool scanned(const std::string &map, bool entities, MapProblem problem, uint64_t line)
{
    if (problem == MapProblem::none)
        return true;
    if (problem == MapProblem::cannot_read)
        say("%s: %s cannot be read; nothing was written", shown(map).c_str(),
            entities ? "its entities" : "it");
    else if (entities)
        say("%s: its entities, line %llu: %s; nothing was written", shown(map).c_str(),
            static_cast<unsigned long long>(line), map_problem_text(problem));
    else
        say("%s:%llu: %s; nothing was written", shown(map).c_str(),
            static_cast<unsigned long long>(line), map_problem_text(problem));
    return false;
}

// The worldspawn's "wad" key of a compiled map, from its entity lump.
bool read_entities(const std::string &map, MapUse *use)
{
    uint64_t         line = 0;
    const MapProblem problem = bsp_read_entities(use->archive, &use->key, &line);
    return scanned(map, true, problem, line);
}

// A map read from a pipe or a device, which gives its bytes once: the bytes
// that tell its kind are scanned with the rest, and a compiled map, which is
// read at its lumps' offsets, is refused rather than read in part.
bool read_stream_map(const std::string &map, MapUse *use)
{
    errno = 0;
    use->text.reset(std::fopen(map.c_str(), "rb"));
    if (!use->text) {
        say("%s: cannot open: %s", shown(map).c_str(), std::strerror(errno != 0 ? errno : ENOENT));
        return false;
    }
    std::vector<char>    piece(ARCHIVE_PIECE);
    size_t               got = std::fread(piece.data(), 1, ARCHIVE_BID_BYTES, use->text.get());
    const ArchiveReader *reader =
        got >= 4 ? archive_bid(reinterpret_cast<const uint8_t *>(piece.data()), got, got) : nullptr;
    if (reader) {
        say("%s: a %s archive read from a pipe or a device, which can be read only once; save "
            "it to a file first; nothing was written",
            shown(map).c_str(), reader->name);
        return false;
    }
    MapScanner scanner;
    while (got > 0) {
        scanner.feed(piece.data(), got);
        got = std::fread(piece.data(), 1, piece.size(), use->text.get());
    }
    uint64_t   line = 0;
    MapProblem scan = scanner.finish(&use->key, &line);
    if (std::ferror(use->text.get()))
        scan = MapProblem::cannot_read;
    use->textures = use->key.textures;
    return scanned(map, false, scan, line);
}

// Reads the names the map uses, and for a .map its "wad" key too. Says why
// when it cannot.
bool read_map(const std::string &map, MapUse *use)
{
    if (archive_split_operand_on_disk(map).inner) {
        say("%s: a map inside a PAK is not read in place; extract it first; nothing was "
            "written",
            shown(map).c_str());
        return false;
    }
    const PathKind kind = platform_target_kind(map.c_str());
    if (kind == PathKind::pipe || kind == PathKind::device || kind == PathKind::socket)
        return read_stream_map(map, use);
    errno = 0;
    const ArchiveProblem problem = archive_open(map.c_str(), &use->archive);
    if (problem == ArchiveProblem::none) {
        if (!bsp_archive_header(use->archive, &use->header)) {
            say("%s: a %s archive, not a map; nothing was written", shown(map).c_str(),
                use->archive.reader->name);
            return false;
        }
        use->compiled = true;
        for (uint32_t i = 0; i < use->archive.count; ++i)
            use->textures.push_back(archive_entry(use->archive, i).name);
        return true;
    }
    // No archive: text, if it can be read at all (a file too short for any
    // magic is text too). Otherwise the archive opener's own words.
    const bool text = problem == ArchiveProblem::wrong_kind ||
                      (problem == ArchiveProblem::cannot_open &&
                       !platform_is_directory(map.c_str()) && file_exists(map.c_str()));
    if (!text) {
        Archive again;
        open_archive(map, &again);
        return false;
    }
    errno = 0;
    use->text.reset(std::fopen(map.c_str(), "rb"));
    if (!use->text) {
        say("%s: cannot open: %s", shown(map).c_str(), std::strerror(errno != 0 ? errno : ENOENT));
        return false;
    }
    uint64_t         line = 0;
    const MapProblem scan = map_scan_stream(use->text.get(), &use->key, &line);
    use->textures = use->key.textures;
    return scanned(map, false, scan, line);
}

// Whether a source already open is the file at path, by identity.
bool already_open(const std::string &path, const std::vector<std::unique_ptr<Source>> &sources)
{
    for (const auto &source : sources)
        if (names_stream(path, source->opened.outer.stream))
            return true;
    return false;
}

enum class KeyWad { found, repeated, not_taken };

// A WAD found by a part of the "wad" key: the first of the places looked at
// that opens as a WAD. Only a regular file is opened (a named pipe would be
// waited on for ever, a terminal read); one that is already a source is
// taken once. A part found nowhere, or only as something that is no WAD, is
// said with the cause, and the run goes on.
KeyWad find_key_wad(const std::string &map, const std::string &part,
                    const std::vector<std::unique_ptr<Source>> &sources, Source *source)
{
    const std::vector<std::string> candidates = map_wad_candidates(part, map_folder(map));
    std::string                    unusable, why;
    for (const std::string &candidate : candidates) {
        const PathKind kind = platform_target_kind(candidate.c_str());
        if (kind == PathKind::none || kind == PathKind::folder)
            continue;
        std::string problem;
        if (kind != PathKind::file) {
            problem = kind == PathKind::other
                          ? std::string("is not a file")
                          : std::string("is ") + node_text(kind) + ", not a file";
        } else if (already_open(candidate, sources)) {
            return KeyWad::repeated;
        } else {
            Archive archive;
            errno = 0;
            const ArchiveProblem opened = archive_open(candidate.c_str(), &archive);
            const int            cause = errno;
            if (opened == ArchiveProblem::none && archive.magic != 0) {
                source->name = candidate;
                source->opened.outer = std::move(archive);
                return KeyWad::found;
            }
            if (opened == ArchiveProblem::none)
                problem = std::string("is a ") + archive.reader->name + " archive, not a WAD";
            else if (opened == ArchiveProblem::cannot_open && cause != 0)
                problem = std::string("cannot be opened: ") + std::strerror(cause);
            else if (opened == ArchiveProblem::bad_directory)
                problem = "is a WAD whose header or directory cannot be read (lumpkit check tells "
                          "why)";
            else
                problem = "is no WAD2 or WAD3 archive that can be read";
        }
        if (unusable.empty()) {
            unusable = candidate;
            why = problem;
        }
    }
    if (!unusable.empty()) {
        say("%s: the WAD %s: %s %s; its textures are not taken", shown(map).c_str(),
            shown(part).c_str(), shown(unusable).c_str(), why.c_str());
        return KeyWad::not_taken;
    }
    std::string looked;
    for (const std::string &candidate : candidates)
        looked += (looked.empty() ? "" : ", ") + shown(candidate);
    say("%s: the WAD %s is not found (looked for %s); its textures are not taken",
        shown(map).c_str(), shown(part).c_str(), looked.c_str());
    return KeyWad::not_taken;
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
    if (use->compiled && !read_entities(options.map, use))
        return false;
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
        if (find_key_wad(options.map, part, *sources, source.get()) == KeyWad::found)
            sources->push_back(std::move(source));
    }
    return true;
}

// Whether a file the run reads is the output, by identity.
bool output_is_read(const std::string &output, const MapUse &use,
                    const std::vector<std::unique_ptr<Source>> &sources)
{
    if (names_stream(output, use.compiled ? use.archive.stream : use.text.get()))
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

    MapUse use;
    if (!read_map(options.map, &use))
        return STATUS_FAILED;
    const std::vector<MapNames::LongName> &long_names = use.key.long_textures;
    if (use.textures.empty() && long_names.empty()) {
        say("%s uses no textures; nothing was written", shown(options.map).c_str());
        return STATUS_FAILED;
    }
    std::vector<std::unique_ptr<Source>> sources;
    if (!open_sources(options, &use, &sources))
        return STATUS_FAILED;

    // A WAD holds one kind of texture: a compiled map's own (Half-Life's
    // carry palettes), else that of the first WAD. A texture of the other
    // kind cannot go into it as it is, so such WADs are passed over.
    unsigned magic = WAD_MAGIC_WAD2;
    if (use.compiled)
        magic = use.header.form == BspForm::bsp30 ? WAD_MAGIC_WAD3 : WAD_MAGIC_WAD2;
    else if (!sources.empty()) {
        magic = sources.front()->opened.archive().magic;
    }
    std::vector<const Archive *> archives;
    archives.reserve(sources.size());
    for (const auto &source : sources)
        archives.push_back(&source->opened.archive());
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
