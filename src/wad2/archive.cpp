/*
 * Opening works on locals: the kind is settled first, then the directory is read, then the length
 * taken, and the caller's archive is filled only once all three have succeeded. Selection touches
 * no stream; it needs just a directory and its count, such as an opened archive holds.
 */
#include "wad2/archive.h"

#include "support/file.h"
#include "support/filetype.h"
#include "support/platform.h"
#include "wad2/wad2_internal.h"

#include <cstring>

OpenProblem wad_open_archive(const char *name, unsigned accepted, WadArchive *archive)
{
    *archive = WadArchive{};
    int       type = FTYPE_UNREADABLE;
    StreamPtr stream(file_open_detect(name, &type));
    if (!stream)
        return OpenProblem::cannot_open;
    // The type table knows WAD2 and not WAD3, whose magic is read again when
    // it is accepted. A file too short for a header still counts as the kind
    // its magic names, and fails as a directory that cannot be read.
    bool known = type == FTYPE_WAD2 && (accepted & WAD_MAGIC_WAD2) != 0;
    // The seek makes this read independent of where detection left the position.
    if (!known && (accepted & WAD_MAGIC_WAD3) != 0) {
        uint8_t magic[4];
        known = wad2_internal::seek(stream.get(), 0, 0) && file_read(stream.get(), magic, 4) &&
                std::memcmp(magic, "WAD3", 4) == 0;
    }
    if (!known)
        return OpenProblem::wrong_kind;

    uint16_t          count = 0;
    unsigned          kind = 0;
    MemPtr<Wad2Entry> directory(wad_read_directory(stream.get(), 0, accepted, &count, &kind));
    if (!directory)
        return OpenProblem::bad_directory;
    // This leaves the stream at its end, so a later reader must seek first. The test below keeps
    // -1 from becoming a huge unsigned length.
    const int64_t length = platform_length(stream.get());
    if (length < 0)
        return OpenProblem::bad_directory;

    archive->stream = std::move(stream);
    archive->directory = std::move(directory);
    archive->count = count;
    archive->magic = kind;
    archive->length = static_cast<uint64_t>(length);
    return OpenProblem::none;
}

std::vector<uint16_t> wad_select_entries(const Wad2Entry *directory, uint16_t count,
                                         const std::vector<std::string> &names,
                                         std::vector<std::string>       *unmatched)
{
    // Flags by index make the order and repetition of names harmless: for entries A, B, b, the
    // names "b", "a", "B" give 0, 1, 2.
    std::vector<bool> chosen(count, false);
    for (const std::string &name : names) {
        bool found = false;
        for (uint16_t i = 0; i < count; ++i) {
            if (wad2_internal::field_equals_nocase(directory[i].name, name.c_str())) {
                chosen[i] = true;
                // No break here, since several entries may share the name.
                found = true;
            }
        }
        // A missing name given twice is added twice.
        if (!found && unmatched)
            unmatched->push_back(name);
    }
    std::vector<uint16_t> selected;
    for (uint16_t i = 0; i < count; ++i) {
        if (chosen[i])
            selected.push_back(i);
    }
    return selected;
}
