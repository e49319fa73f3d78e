// One interface over every kind of archive: a list of entries, each a name of
// bytes, a type where the kind has one, an offset and a size, read by one
// reader per kind. The readers stand in one table (readers.cpp); a file is
// taken for the kind whose reader bids highest on its first bytes, never for
// its name. A front end that lists, checks or extracts through this header
// names no kind.
#pragma once

#include "support/owned.h"
#include "wad2/check.h"
#include "wad2/wad2.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct Archive;

// One entry, decoded from its directory record when asked for.
struct ArchiveEntry {
    std::string name;                 // the stored bytes up to the first zero
    bool        unterminated = false; // the name fills its field with no zero
    char        type = 0;             // the type byte, for kinds that have one
    uint8_t     compression = 0;      // as stored (WAD2); never applied
    uint64_t    offset = 0;           // from the archive's first byte
    uint64_t    size = 0;             // the bytes stored
    uint64_t    unpacked_size = 0;    // what the bytes would unpack to; = size
                                      // but for compressed WAD2 entries
    bool external = false;            // no bytes in this archive: they live elsewhere (a
                                      // map's texture that names a WAD); size is then 0
};

enum class ArchiveProblem {
    none,
    cannot_open,   // no such file, no access, fewer than four bytes, or a
                   // part that does not lie inside its stream
    wrong_kind,    // no reader bids on its first bytes
    bad_directory, // the header or the directory cannot be read, or does not
                   // lie inside the archive
};

// A finding of a check, as the WAD check has them (wad2/check.h), with an
// index wide enough for the entries of any kind.
struct ArchiveFinding {
    Severity    severity;
    bool        about_entry; // false: about the header or the directory
    uint32_t    index;       // the entry's index when about_entry, else 0
    std::string what;        // a few lower-case words; never the entry's name
};

// Where a check that hands its findings on as it finds them puts each: the
// finding, and the entry's name when it is about one (else empty).
using ArchiveFindingSink = std::function<void(const ArchiveFinding &, const std::string &name)>;

// A fact a kind tells about an archive or an entry beyond names, offsets and
// sizes (a sprite's type, a frame's origin), for listings.
struct ArchiveField {
    enum Kind { number, text, none };
    const char *name;  // lower-case words joined by '_': the JSON key; a
                       // table prints them with spaces
    std::string value; // as printed: digits for a number; empty for none
    Kind        kind;  // none: the field has no value here (JSON null)
};

// What every kind provides. One constant object per kind, in a file of its
// own, and one row of the table in readers.cpp.
struct ArchiveReader {
    const char *name;       // the kind as people know it: "WAD2", "PAK"
    unsigned    name_field; // bytes of a stored name
    bool        has_types;  // entries carry a type byte
    bool        paths;      // names are paths, folders joined by '/'

    // How sure the reader is that an archive of length bytes that begins with
    // these bytes (at most ARCHIVE_BID_BYTES, fewer when it is shorter) is of
    // its kind: the number of bits it compared, 0 for "not mine". A file too
    // short for a header still bids on its magic, so that it is reported as a
    // damaged archive of that kind rather than as something else.
    int (*bid)(const uint8_t *head, size_t size, uint64_t length);

    // Reads the directory of the archive whose stream, base and length are
    // set, into its directory, count and magic. Every position is checked
    // against the length before it is read and before anything is allocated
    // for it. Prints nothing.
    ArchiveProblem (*read_directory)(Archive *archive);

    // The entry at an index below the archive's count.
    ArchiveEntry (*entry)(const Archive &archive, uint32_t index);

    // The index of the entry that holds the archive's own palette, or the
    // count when it has none. Its size and bytes are the caller's to judge.
    uint32_t (*find_palette)(const Archive &archive);

    // Checks the archive at base in a stream of which length bytes belong to
    // it, appending findings: those about the header and the directory first
    // (an error there ends the check), then by entry index. 1 when the check
    // ran to its end, 0 when the stream failed (a read inside the length), -1
    // when this kind cannot be checked at that base.
    int (*check)(std::FILE *stream, uint64_t base, uint64_t length,
                 std::vector<ArchiveFinding> *findings);

    // Bytes of one directory record, for the totals of a listing.
    unsigned record_size;

    // For kinds whose directory may hold more entries than memory should
    // keep findings for (PAK): check, with the findings handed to sink as
    // found, each with its entry's name, in check's order; the directory is
    // then not needed for the names. Null for the others, whose findings
    // check keeps.
    int (*check_each)(std::FILE *stream, uint64_t base, uint64_t length,
                      const ArchiveFindingSink &sink) = nullptr;
    // For kinds that say more than names, offsets and sizes (a sprite's
    // header and frames): the archive's own fields when index is the count,
    // else the entry's, the same names for every entry, in the order they
    // are listed. Null for other kinds.
    std::vector<ArchiveField> (*fields)(const Archive &archive, uint32_t index) = nullptr;
};

// First bytes a bid sees.
constexpr size_t ARCHIVE_BID_BYTES = 64;

// Every registered reader, in the table's order, ended by a null.
const ArchiveReader *const *archive_readers();

// The reader that bids highest on the bytes; of equal bids the earlier row.
// Null when none bids.
const ArchiveReader *archive_bid(const uint8_t *head, size_t size, uint64_t length);

// The reader of the given name, or null.
const ArchiveReader *archive_reader_named(const char *name);

// An open archive: length bytes of a stream from base on, and its directory
// as its reader keeps it. Movable, not copyable.
struct Archive {
    const ArchiveReader *reader = nullptr;
    std::FILE           *stream = nullptr; // the stream read; owned when opened by name
    StreamPtr            owned;
    uint64_t             base = 0;
    uint64_t             length = 0;
    uint32_t             count = 0;
    unsigned             magic = 0; // the WAD kinds: WAD_MAGIC_WAD2 or WAD_MAGIC_WAD3
    MemPtr<void>         directory; // the reader's own form of it
};

// Opens the named file ("rb", unbuffered: entries are read in whole pieces)
// and reads its directory through the reader that bids highest. On failure
// the archive is left empty. Prints nothing.
ArchiveProblem archive_open(const char *name, Archive *archive);

// The same over length bytes of an open stream from base on, which must lie
// inside the stream. The archive reads the stream but does not own it.
ArchiveProblem archive_open_stream(std::FILE *stream, uint64_t base, uint64_t length,
                                   Archive *archive);

// An entry of an archive opened as an archive of its own, in place: over the
// outer archive's stream, at the entry's position, nothing copied. The outer
// archive must stay open while the inner one is used. An entry that does not
// lie inside the outer archive, or is external, cannot be opened.
ArchiveProblem archive_open_entry(const Archive &outer, uint32_t index, Archive *inner);

// The entry at an index below the count.
ArchiveEntry archive_entry(const Archive &archive, uint32_t index);

// The first entry whose name equals the given one but for the case of ASCII
// letters, or the count when none does.
uint32_t archive_find_entry(const Archive &archive, const std::string &name);

// The entries whose names match any of the given names (ASCII letters folded),
// in directory order, each once. A name that matches nothing is added to
// *unmatched (when not null), in the given order.
std::vector<uint32_t> archive_select_entries(const Archive                  &archive,
                                             const std::vector<std::string> &names,
                                             std::vector<std::string>       *unmatched);

// Whether the entry's bytes lie inside the archive, in 64 bits: an entry that
// ends exactly at its end is inside. An external entry is not.
bool archive_entry_inside(const Archive &archive, const ArchiveEntry &entry);

// Why an archive's entries cannot be read as a WAD's (each a typed lump or
// picture at a 32-bit position), or none.
enum class ArchiveTypedProblem {
    none,
    untyped,   // its kind's entries have no types (a PAK's paths)
    too_many,  // more than 65535 entries
    past_4gib, // an entry lies past the first 4 GiB of the file
};
ArchiveTypedProblem archive_typed_problem(const Archive &archive);

// The entry's first byte as a position in the stream.
inline uint64_t archive_entry_position(const Archive &archive, const ArchiveEntry &entry)
{
    return archive.base + entry.offset;
}

// The largest piece in which entries are read.
constexpr uint32_t ARCHIVE_PIECE = 64 * 1024;

// Hands the entry's bytes to sink in order, in pieces of at most ARCHIVE_PIECE
// bytes, read from stream (the archive's own or another stream open on the
// same file, as a worker holds). 1 when every byte was read and taken; 0 when
// the entry does not lie inside the archive (nothing is read), a seek or read
// fails, or sink returns 0.
int archive_read_entry(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                       const std::function<int(const uint8_t *bytes, size_t size)> &sink);

// archive_read_entry into an output stream at its position.
int archive_copy_entry(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                       std::FILE *output);

// The entry's bytes in memory, when it lies inside the archive and holds at
// most limit bytes; the block is taken only after both are known. False,
// with *bytes empty, otherwise or when reading fails.
bool archive_load_entry(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                        uint64_t limit, std::vector<uint8_t> *bytes);

// Reads the first bytes of length bytes of a stream from base on and stores in
// *reader the reader that bids highest on them. cannot_open when fewer than
// four bytes can be read, wrong_kind when no reader bids (*reader is then
// null). For a check, whose reader then checks the archive.
ArchiveProblem archive_bid_stream(std::FILE *stream, uint64_t base, uint64_t length,
                                  const ArchiveReader **reader);
