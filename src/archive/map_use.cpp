#include "archive/map_use.h"

#include "archive/operand.h"
#include "support/file.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

MapReadProblem scanned(MapProblem scan, uint64_t line, bool entities)
{
    MapReadProblem problem;
    if (scan != MapProblem::none) {
        problem.cause = MapReadCause::scan;
        problem.scan = scan;
        problem.line = line;
        problem.entities = entities;
    }
    return problem;
}

MapReadProblem cannot_open()
{
    MapReadProblem problem;
    problem.cause = MapReadCause::cannot_open;
    problem.error = errno != 0 ? errno : ENOENT;
    return problem;
}

// A map from a pipe or a device: the bytes that tell its kind are scanned
// with the rest.
MapReadProblem read_stream_map(const std::string &path, MapUse *use)
{
    errno = 0;
    use->text.reset(std::fopen(path.c_str(), "rb"));
    if (!use->text)
        return cannot_open();
    std::vector<char>    piece(ARCHIVE_PIECE);
    size_t               got = std::fread(piece.data(), 1, ARCHIVE_BID_BYTES, use->text.get());
    const ArchiveReader *reader =
        got >= 4 ? archive_bid(reinterpret_cast<const uint8_t *>(piece.data()), got, got) : nullptr;
    if (reader) {
        MapReadProblem problem;
        problem.cause = MapReadCause::once_only;
        problem.reader = reader;
        return problem;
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
    return scanned(scan, line, false);
}

} // namespace

MapReadProblem map_read(const std::string &path, MapUse *use)
{
    MapReadProblem problem;
    if (archive_split_operand_on_disk(path).inner) {
        problem.cause = MapReadCause::inside_pak;
        return problem;
    }
    const PathKind kind = platform_target_kind(path.c_str());
    if (kind == PathKind::pipe || kind == PathKind::device || kind == PathKind::socket)
        return read_stream_map(path, use);
    errno = 0;
    const ArchiveProblem opened = archive_open(path.c_str(), &use->archive);
    if (opened == ArchiveProblem::none) {
        if (!bsp_archive_header(use->archive, &use->header)) {
            problem.cause = MapReadCause::not_a_map;
            problem.reader = use->archive.reader;
            return problem;
        }
        use->compiled = true;
        for (uint32_t i = 0; i < use->archive.count; ++i)
            use->textures.push_back(archive_entry(use->archive, i).name);
        return problem;
    }
    // No archive: text, if it can be read at all (a file too short for any
    // magic is text too).
    const bool text = opened == ArchiveProblem::wrong_kind ||
                      (opened == ArchiveProblem::cannot_open &&
                       !platform_is_directory(path.c_str()) && file_exists(path.c_str()));
    if (!text) {
        problem.cause = MapReadCause::not_archive;
        return problem;
    }
    errno = 0;
    use->text.reset(std::fopen(path.c_str(), "rb"));
    if (!use->text)
        return cannot_open();
    uint64_t         line = 0;
    const MapProblem scan = map_scan_stream(use->text.get(), &use->key, &line);
    use->textures = use->key.textures;
    return scanned(scan, line, false);
}

MapReadProblem map_read_key(MapUse *use)
{
    if (!use->compiled)
        return MapReadProblem();
    uint64_t         line = 0;
    const MapProblem scan = bsp_read_entities(use->archive, &use->key, &line);
    return scanned(scan, line, true);
}

std::string map_folder_of(const std::string &path)
{
    for (size_t i = path.size(); i > 0; --i)
        if (platform_is_separator(path[i - 1]))
            return path.substr(0, i);
    return std::string();
}

KeyWadLook map_find_key_wad(const std::string &part, const std::string &map_folder,
                            bool                                            maps_are_wads,
                            const std::function<bool(const std::string &)> &held, Archive *archive)
{
    KeyWadLook found;
    found.candidates = map_wad_candidates(part, map_folder);
    KeyWadLook first; // the first candidate that exists and was refused
    bool       refused = false;
    for (const std::string &candidate : found.candidates) {
        const PathKind kind = platform_target_kind(candidate.c_str());
        if (kind == PathKind::none || kind == PathKind::folder)
            continue;
        KeyWadLook look;
        look.path = candidate;
        if (kind != PathKind::file) {
            look.cause = KeyWadCause::not_a_file;
            look.kind = kind;
        } else if (held && held(candidate)) {
            found.cause = KeyWadCause::repeated;
            found.path = candidate;
            return found;
        } else {
            Archive opened;
            errno = 0;
            const ArchiveProblem problem = archive_open(candidate.c_str(), &opened);
            const int            cause = errno;
            BspHeader            header{};
            if (problem == ArchiveProblem::none && opened.magic != 0 &&
                (maps_are_wads || !bsp_archive_header(opened, &header))) {
                *archive = std::move(opened);
                found.cause = KeyWadCause::found;
                found.path = candidate;
                return found;
            }
            if (problem == ArchiveProblem::none) {
                look.cause = KeyWadCause::not_a_wad;
                look.reader = opened.reader;
            } else if (problem == ArchiveProblem::cannot_open && cause != 0) {
                look.cause = KeyWadCause::cannot_open;
                look.error = cause;
            } else if (problem == ArchiveProblem::bad_directory) {
                look.cause = KeyWadCause::bad_directory;
            } else {
                look.cause = KeyWadCause::unreadable;
            }
        }
        if (!refused) {
            first = std::move(look);
            refused = true;
        }
    }
    if (refused) {
        first.candidates = std::move(found.candidates);
        return first;
    }
    return found;
}
