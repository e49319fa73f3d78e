// The PAK reader, its check, and the paths its entries extract to.
#include "archive/pak.h"

#include "archive/archive_internal.h"
#include "support/ascii.h"
#include "support/byteorder.h"
#include "support/mem.h"
#include "wad2/names.h"

#include <algorithm>
#include <cstring>

namespace {

using archive_internal::inside;
using archive_internal::number;
using archive_internal::range_text;

struct PakHeader {
    uint32_t directory_offset;
    uint32_t directory_length;
};

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The stored path's length: up to its first zero, at most the field.
size_t path_length(const uint8_t *record)
{
    const void *zero = std::memchr(record, '\0', PAK_PATH_FIELD);
    return zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - record) : PAK_PATH_FIELD;
}

// A record of the directory, and its numbers.
const uint8_t *record_at(const uint8_t *records, uint32_t index)
{
    return records + static_cast<size_t>(index) * PAK_ENTRY_SIZE;
}

uint32_t record_offset(const uint8_t *record)
{
    return le32_get(record + PAK_PATH_FIELD);
}

uint32_t record_size(const uint8_t *record)
{
    return le32_get(record + PAK_PATH_FIELD + 4);
}

std::string path_of(const uint8_t *record)
{
    return std::string(reinterpret_cast<const char *>(record), path_length(record));
}

// Where pak_path_key's form of a path begins inside it.
size_t key_start(const char *path, size_t length)
{
    size_t start = 0;
    while (length - start >= 2 && path[start] == '.' && path[start + 1] == '/')
        start += 2;
    return start;
}

int bid_pak(const uint8_t *head, size_t size, uint64_t /*length*/)
{
    return size >= 4 && std::memcmp(head, "PACK", 4) == 0 ? 32 : 0;
}

// The header at base, or false when it cannot be read or is not a PAK's.
bool read_header(std::FILE *stream, uint64_t base, PakHeader *header, bool *is_pak)
{
    uint8_t bytes[PAK_HEADER_SIZE];
    *is_pak = false;
    if (!archive_internal::read_at(stream, base, 0, bytes, sizeof bytes))
        return false;
    *is_pak = std::memcmp(bytes, "PACK", 4) == 0;
    header->directory_offset = le32_get(bytes + 4);
    header->directory_length = le32_get(bytes + 8);
    return true;
}

// Whether the directory can be read as it stands: a whole number of entries
// inside the archive.
bool directory_fits(const PakHeader &header, uint64_t length)
{
    return header.directory_length % PAK_ENTRY_SIZE == 0 &&
           inside(header.directory_offset, header.directory_length, length);
}

// The directory's records as stored. Its place was checked against the
// archive's length first, so a hostile length costs no more memory than the
// file's own size, and it is read in pieces. Null for an empty directory.
bool read_records(std::FILE *stream, uint64_t base, const PakHeader &header, MemPtr<uint8_t> *out)
{
    out->reset();
    if (header.directory_length == 0)
        return true;
    MemPtr<uint8_t> records(static_cast<uint8_t *>(mem_alloc(header.directory_length)));
    if (!archive_internal::read_at(stream, base, header.directory_offset, records.get(),
                                   header.directory_length))
        return false;
    *out = std::move(records);
    return true;
}

ArchiveProblem read_pak(Archive *archive)
{
    PakHeader header{};
    bool      is_pak = false;
    if (archive->length < PAK_HEADER_SIZE ||
        !read_header(archive->stream, archive->base, &header, &is_pak) || !is_pak ||
        !directory_fits(header, archive->length))
        return ArchiveProblem::bad_directory;
    MemPtr<uint8_t> records;
    if (!read_records(archive->stream, archive->base, header, &records))
        return ArchiveProblem::bad_directory;
    archive->directory.reset(records.release());
    archive->count = header.directory_length / PAK_ENTRY_SIZE;
    return ArchiveProblem::none;
}

const uint8_t *record_of(const Archive &archive, uint32_t index)
{
    return record_at(static_cast<const uint8_t *>(archive.directory.get()), index);
}

ArchiveEntry pak_entry(const Archive &archive, uint32_t index)
{
    const uint8_t *record = record_of(archive, index);
    ArchiveEntry   entry;
    entry.name = path_of(record);
    entry.unterminated = entry.name.size() == PAK_PATH_FIELD;
    entry.offset = record_offset(record);
    entry.size = record_size(record);
    entry.unpacked_size = entry.size;
    return entry;
}

uint32_t pak_palette(const Archive &archive)
{
    for (uint32_t i = 0; i < archive.count; ++i) {
        const std::string path = path_of(record_of(archive, i));
        if (ascii_equal_nocase(path.c_str(), PAK_PALETTE_PATH))
            return i;
    }
    return archive.count;
}

struct Checker {
    uint64_t                    length;
    PakHeader                   header;
    const uint8_t              *records;
    uint32_t                    count;
    std::vector<ArchiveFinding> entries; // sorted by index at the end

    const uint8_t *record(uint32_t index) const;
    uint32_t       offset(uint32_t index) const;
    uint32_t       size(uint32_t index) const;
    void           entry(Severity severity, uint32_t index, std::string what)
    {
        entries.push_back({severity, true, index, std::move(what)});
    }
};

const uint8_t *Checker::record(uint32_t index) const
{
    return record_at(records, index);
}

uint32_t Checker::offset(uint32_t index) const
{
    return record_offset(record(index));
}

uint32_t Checker::size(uint32_t index) const
{
    return record_size(record(index));
}

void check_path(Checker &c, uint32_t index)
{
    const uint8_t    *record = c.record(index);
    const std::string path = path_of(record);
    if (path.size() == PAK_PATH_FIELD)
        c.entry(Severity::warning, index, "path fills all 56 bytes with no zero");
    switch (pak_path_problem(path)) {
    case PakPathProblem::none:
        break;
    case PakPathProblem::empty:
        c.entry(Severity::error, index, "path is empty");
        break;
    case PakPathProblem::absolute:
        c.entry(Severity::error, index, "path is absolute");
        break;
    case PakPathProblem::parent:
        c.entry(Severity::error, index, "path has a .. component");
        break;
    }
    if (path.find('\\') != std::string::npos)
        c.entry(Severity::warning, index, "path holds a backslash");
}

void check_data(Checker &c, uint32_t index)
{
    const uint64_t offset = c.offset(index);
    const uint64_t size = c.size(index);
    if (!inside(offset, size, c.length)) {
        c.entry(Severity::error, index,
                "data lies outside the file " + range_text(offset, size, c.length));
        return;
    }
    if (size == 0)
        return;
    if (offset < PAK_HEADER_SIZE)
        c.entry(Severity::warning, index, "data overlaps the header");
    const uint64_t directory = c.header.directory_offset;
    if (offset < directory + c.header.directory_length && directory < offset + size)
        c.entry(Severity::warning, index, "data overlaps the directory");
}

// A path's form for comparison (pak_path_key) as a pointer and length into
// its record, so that sorting takes no memory per entry.
struct Key {
    const char *text;
    size_t      length;
};

Key key_of(const uint8_t *record)
{
    const char  *path = reinterpret_cast<const char *>(record);
    const size_t length = path_length(record);
    const size_t start = key_start(path, length);
    return {path + start, length - start};
}

int compare_keys(const Key &a, const Key &b, bool folded)
{
    const size_t common = std::min(a.length, b.length);
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(folded ? ascii_lower(a.text[i]) : a.text[i]);
        const auto y = static_cast<unsigned char>(folded ? ascii_lower(b.text[i]) : b.text[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.length == b.length ? 0 : (a.length < b.length ? -1 : 1);
}

// The entries with a path, sorted by it (exactly, or with ASCII letters
// folded) and then by index: each run of equal paths begins with its first
// entry.
std::vector<uint32_t> by_path(const Checker &c, bool folded)
{
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < c.count; ++i) {
        if (key_of(c.record(i)).length != 0)
            order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int by = compare_keys(key_of(c.record(a)), key_of(c.record(b)), folded);
        return by != 0 ? by < 0 : a < b;
    });
    return order;
}

// Each entry whose path an earlier entry has is reported once, naming the
// first: as an error when the paths are the same bytes (one would extract
// over the other), else as a warning when they differ only in case (they
// clash on a disk that ignores case).
void check_equal_paths(Checker &c)
{
    std::vector<bool> reported(c.count, false);
    for (const bool folded : {false, true}) {
        const std::vector<uint32_t> order = by_path(c, folded);
        size_t                      first = 0;
        for (size_t k = 1; k < order.size(); ++k) {
            const Key key = key_of(c.record(order[k]));
            if (compare_keys(key_of(c.record(order[first])), key, folded) != 0) {
                first = k;
                continue;
            }
            if (reported[order[k]])
                continue;
            reported[order[k]] = true;
            if (folded)
                c.entry(Severity::warning, order[k],
                        "path is equal to entry " + number(order[first]) + "'s ignoring case");
            else
                c.entry(Severity::error, order[k],
                        "path is equal to entry " + number(order[first]) + "'s");
        }
    }
}

// One sweep in offset order, as the WAD check makes it: every entry that
// begins inside data seen before it is paired once, so a hostile directory of
// many entries on the same bytes gives one warning each, not a pair each.
void check_overlaps(Checker &c)
{
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < c.count; ++i) {
        if (c.size(i) != 0 && inside(c.offset(i), c.size(i), c.length))
            order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (c.offset(a) != c.offset(b))
            return c.offset(a) < c.offset(b);
        if (c.size(a) != c.size(b))
            return c.size(a) < c.size(b);
        return a < b;
    });
    uint64_t reach_end = 0;
    uint32_t reach = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        const uint32_t index = order[k];
        if (k > 0 && c.offset(order[k - 1]) == c.offset(index) &&
            c.size(order[k - 1]) == c.size(index)) {
            const uint32_t other = order[k - 1];
            c.entry(Severity::warning, std::max(index, other),
                    "shares its data with entry " + number(std::min(index, other)));
        } else if (k > 0 && reach_end > c.offset(index)) {
            c.entry(Severity::warning, std::max(index, reach),
                    "data overlaps entry " + number(std::min(index, reach)) + "'s");
        }
        const uint64_t end = uint64_t{c.offset(index)} + c.size(index);
        if (end > reach_end) {
            reach_end = end;
            reach = index;
        }
    }
}

int check_pak(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings)
{
    return pak_check(stream, base, length, findings);
}

} // namespace

namespace archive_internal {

const ArchiveReader PAK_READER = {
    "PAK",     PAK_PATH_FIELD, false,     true,           bid_pak, read_pak,
    pak_entry, pak_palette,    check_pak, PAK_ENTRY_SIZE, nullptr,
};

} // namespace archive_internal

std::string pak_path_key(const std::string &stored)
{
    return stored.substr(key_start(stored.data(), stored.size()));
}

PakPathProblem pak_path_problem(const std::string &stored)
{
    const std::string key = pak_path_key(stored);
    if (key.empty())
        return PakPathProblem::empty;
    const bool drive = key.size() >= 2 && ascii_lower(key[0]) >= 'a' &&
                       ascii_lower(key[0]) <= 'z' && key[1] == ':';
    if (is_separator(key[0]) || drive)
        return PakPathProblem::absolute;
    size_t start = 0;
    for (size_t i = 0; i <= key.size(); ++i) {
        if (i == key.size() || is_separator(key[i])) {
            if (key.compare(start, i - start, "..") == 0)
                return PakPathProblem::parent;
            start = i + 1;
        }
    }
    return PakPathProblem::none;
}

bool pak_extract_path(const std::string &stored, std::string *relative, PakPathProblem *problem)
{
    const PakPathProblem found = pak_path_problem(stored);
    if (problem)
        *problem = found;
    if (found != PakPathProblem::none)
        return false;
    const std::string key = pak_path_key(stored);
    std::string       result;
    size_t            start = 0;
    for (size_t i = 0; i <= key.size(); ++i) {
        if (i == key.size() || key[i] == '/') {
            if (start != 0)
                result += '/';
            result += wad_name_encode(key.substr(start, i - start));
            start = i + 1;
        }
    }
    *relative = std::move(result);
    return true;
}

int pak_check(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings)
{
    auto archive = [findings](Severity severity, std::string what) {
        findings->push_back({severity, false, 0, std::move(what)});
    };
    if (length < PAK_HEADER_SIZE) {
        archive(Severity::error, "header is cut short (file " + number(length) + " bytes)");
        return 1;
    }
    Checker c{length, {}, nullptr, 0, {}};
    bool    is_pak = false;
    if (!read_header(stream, base, &c.header, &is_pak))
        return 0;
    if (!is_pak) {
        archive(Severity::error, "not a PAK archive");
        return 1;
    }
    if (c.header.directory_length % PAK_ENTRY_SIZE != 0) {
        archive(Severity::error, "directory length " + number(c.header.directory_length) +
                                     " is not a multiple of 64");
        return 1;
    }
    if (!inside(c.header.directory_offset, c.header.directory_length, length)) {
        archive(Severity::error,
                "directory lies outside the file " +
                    range_text(c.header.directory_offset, c.header.directory_length, length));
        return 1;
    }
    if (c.header.directory_length == 0)
        archive(Severity::warning, "directory holds no entries");
    else if (c.header.directory_offset < PAK_HEADER_SIZE)
        archive(Severity::warning, "directory begins inside the header");

    MemPtr<uint8_t> records;
    if (!read_records(stream, base, c.header, &records))
        return 0;
    c.records = records.get();
    c.count = c.header.directory_length / PAK_ENTRY_SIZE;
    for (uint32_t i = 0; i < c.count; ++i) {
        check_path(c, i);
        check_data(c, i);
    }
    check_equal_paths(c);
    check_overlaps(c);
    std::stable_sort(
        c.entries.begin(), c.entries.end(),
        [](const ArchiveFinding &a, const ArchiveFinding &b) { return a.index < b.index; });
    for (ArchiveFinding &finding : c.entries)
        findings->push_back(std::move(finding));
    return 1;
}

bool pak_entry_is_qpic(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                       uint32_t *width, uint32_t *height)
{
    const std::string &path = entry.name;
    constexpr size_t   FOLDER = 4;    // "gfx/"
    constexpr size_t   EXTENSION = 4; // ".lmp"
    if (path.size() <= FOLDER + EXTENSION ||
        !ascii_equal_nocase(path.substr(0, FOLDER).c_str(), "gfx/") ||
        path.find('/', FOLDER) != std::string::npos ||
        !ascii_equal_nocase(path.substr(path.size() - EXTENSION).c_str(), ".lmp") ||
        ascii_equal_nocase(path.c_str(), PAK_PALETTE_PATH) ||
        ascii_equal_nocase(path.c_str(), "gfx/colormap.lmp"))
        return false;
    uint8_t sides[8];
    if (entry.size < sizeof sides || !archive_entry_inside(archive, entry) ||
        !archive_internal::read_at(stream, archive.base, entry.offset, sides, sizeof sides))
        return false;
    const uint64_t w = le32_get(sides);
    const uint64_t h = le32_get(sides + 4);
    if (w == 0 || h == 0 || w > UINT16_MAX || h > UINT16_MAX || w * h + sizeof sides != entry.size)
        return false;
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}
