// The PAK reader, its check, and the paths its entries extract to.
#include "archive/pak.h"

#include "archive/archive_internal.h"
#include "archive/wal.h"
#include "support/ascii.h"
#include "support/byteorder.h"
#include "support/mem.h"
#include "support/names.h"
#include "support/platform.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>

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

// The numbers of a directory record.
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

// Hands each record of a directory whose place was checked to visit, in
// order, read in pieces of 1024 records: a directory of gigabytes costs no
// more memory than a piece. False when a read fails.
template <typename Visit>
bool each_record(std::FILE *stream, uint64_t base, const PakHeader &header, Visit visit)
{
    constexpr uint32_t   PIECE_RECORDS = 1024;
    const uint32_t       count = header.directory_length / PAK_ENTRY_SIZE;
    std::vector<uint8_t> piece(size_t{PIECE_RECORDS} * PAK_ENTRY_SIZE);
    for (uint32_t first = 0; first < count; first += PIECE_RECORDS) {
        const uint32_t n = std::min(PIECE_RECORDS, count - first);
        if (!archive_internal::read_at(
                stream, base, uint64_t{header.directory_offset} + uint64_t{first} * PAK_ENTRY_SIZE,
                piece.data(), uint64_t{n} * PAK_ENTRY_SIZE))
            return false;
        for (uint32_t i = 0; i < n; ++i)
            visit(first + i, piece.data() + size_t{i} * PAK_ENTRY_SIZE);
    }
    return true;
}

// The directory as the reader keeps it: the number of records that are not
// all zeros, then for each of them its index, offset, size and where its path
// begins in the paths that follow, then the end of the last path, then the
// paths' bytes without their padding. An entry not kept is a record of zeros
// (an empty path at offset 0, no bytes). 16 bytes and the path for an entry
// that holds anything, where the records take 64, and nothing for one that
// does not: the zeros a sparse file states for free cost no memory.
constexpr size_t KEPT_WORDS = 4;

const uint8_t *kept_words(const Archive &archive)
{
    return static_cast<const uint8_t *>(archive.directory.get()) + 4;
}

uint32_t kept_count(const Archive &archive)
{
    return le32_get(static_cast<const uint8_t *>(archive.directory.get()));
}

uint32_t kept_word(const Archive &archive, uint32_t kept, size_t word)
{
    return le32_get(kept_words(archive) + (size_t{kept} * KEPT_WORDS + word) * 4);
}

// The place among the kept records of the entry at index, or kept_count.
uint32_t kept_place(const Archive &archive, uint32_t index)
{
    uint32_t low = 0, high = kept_count(archive);
    while (low < high) {
        const uint32_t middle = low + (high - low) / 2;
        if (kept_word(archive, middle, 0) < index)
            low = middle + 1;
        else
            high = middle;
    }
    return low < kept_count(archive) && kept_word(archive, low, 0) == index ? low
                                                                            : kept_count(archive);
}

std::string kept_path(const Archive &archive, uint32_t kept)
{
    const uint32_t n = kept_count(archive);
    const uint8_t *words = kept_words(archive);
    const char    *paths = reinterpret_cast<const char *>(words + (size_t{n} * KEPT_WORDS + 1) * 4);
    const uint32_t start = kept_word(archive, kept, 3);
    const uint32_t end = kept + 1 < n ? kept_word(archive, kept + 1, 3)
                                      : le32_get(words + size_t{n} * KEPT_WORDS * 4);
    return std::string(paths + start, end - start);
}

bool all_zeros(const uint8_t *record)
{
    for (uint32_t i = 0; i < PAK_ENTRY_SIZE; ++i)
        if (record[i] != 0)
            return false;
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
    // Once for what is kept, so that the block is taken at its size.
    uint64_t kept = 0, paths = 0;
    if (!each_record(archive->stream, archive->base, header, [&](uint32_t, const uint8_t *record) {
            if (all_zeros(record))
                return;
            ++kept;
            paths += path_length(record);
        }))
        return ArchiveProblem::bad_directory;
    const uint64_t words = 4 + (kept * KEPT_WORDS + 1) * 4;
    // Only a directory of nearly 4 GiB of long paths, which the file must
    // really hold, is past what one block can keep.
    if (words + paths > UINT32_MAX)
        return ArchiveProblem::bad_directory;
    MemPtr<uint8_t> block(static_cast<uint8_t *>(mem_alloc(static_cast<uint32_t>(words + paths))));
    uint8_t        *path_bytes = block.get() + words;
    uint32_t        place = 0, at = 0;
    bool            same = true; // the second reading found what the first did
    if (!each_record(archive->stream, archive->base, header,
                     [&](uint32_t index, const uint8_t *record) {
                         if (all_zeros(record))
                             return;
                         const size_t length = path_length(record);
                         if (place == kept || at + length > paths) {
                             same = false;
                             return;
                         }
                         uint8_t *word = block.get() + 4 + size_t{place} * KEPT_WORDS * 4;
                         le32_put(word, index);
                         le32_put(word + 4, record_offset(record));
                         le32_put(word + 8, record_size(record));
                         le32_put(word + 12, at);
                         std::memcpy(path_bytes + at, record, length);
                         at += static_cast<uint32_t>(length);
                         ++place;
                     }) ||
        !same || place != kept || at != paths)
        return ArchiveProblem::bad_directory;
    le32_put(block.get(), place);
    le32_put(block.get() + 4 + size_t{kept} * KEPT_WORDS * 4, at);
    archive->directory.reset(block.release());
    archive->count = header.directory_length / PAK_ENTRY_SIZE;
    return ArchiveProblem::none;
}

ArchiveEntry pak_entry(const Archive &archive, uint32_t index)
{
    ArchiveEntry   entry;
    const uint32_t kept = kept_place(archive, index);
    if (kept == kept_count(archive))
        return entry; // a record of zeros
    entry.name = kept_path(archive, kept);
    entry.unterminated = entry.name.size() == PAK_PATH_FIELD;
    entry.offset = kept_word(archive, kept, 1);
    entry.size = kept_word(archive, kept, 2);
    entry.unpacked_size = entry.size;
    return entry;
}

uint32_t pak_palette(const Archive &archive)
{
    for (uint32_t kept = 0; kept < kept_count(archive); ++kept) {
        if (ascii_equal_nocase(kept_path(archive, kept).c_str(), PAK_PALETTE_PATH))
            return kept_word(archive, kept, 0);
    }
    return archive.count;
}

// An entry's data, for the sweep over overlaps.
struct Range {
    uint32_t offset, size, index;
};

// One sweep in offset order, as the WAD check makes it: every entry that
// begins inside data seen before it is paired once, so a hostile directory of
// many entries on the same bytes gives one warning each, not a pair each.
void check_overlaps(std::vector<Range> &ranges, std::vector<ArchiveFinding> *out)
{
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) {
        if (a.offset != b.offset)
            return a.offset < b.offset;
        if (a.size != b.size)
            return a.size < b.size;
        return a.index < b.index;
    });
    uint64_t reach_end = 0;
    uint32_t reach = 0;
    for (size_t k = 0; k < ranges.size(); ++k) {
        const Range &r = ranges[k];
        if (k > 0 && ranges[k - 1].offset == r.offset && ranges[k - 1].size == r.size) {
            const uint32_t other = ranges[k - 1].index;
            out->push_back({Severity::warning, true, std::max(r.index, other),
                            "shares its data with entry " + number(std::min(r.index, other))});
        } else if (k > 0 && reach_end > r.offset) {
            out->push_back({Severity::warning, true, std::max(r.index, reach),
                            "data overlaps entry " + number(std::min(r.index, reach)) + "'s"});
        }
        const uint64_t end = uint64_t{r.offset} + r.size;
        if (end > reach_end) {
            reach_end = end;
            reach = r.index;
        }
    }
}

// The findings about an entry's data alone.
void check_data(const PakHeader &header, uint64_t length, uint32_t index, const uint8_t *record,
                std::vector<ArchiveFinding> *out)
{
    const uint64_t offset = record_offset(record);
    const uint64_t size = record_size(record);
    if (!inside(offset, size, length)) {
        out->push_back({Severity::error, true, index,
                        "data lies outside the file " + range_text(offset, size, length)});
        return;
    }
    if (size == 0)
        return;
    if (offset < PAK_HEADER_SIZE)
        out->push_back({Severity::warning, true, index, "data overlaps the header"});
    const uint64_t directory = header.directory_offset;
    if (offset < directory + header.directory_length && directory < offset + size)
        out->push_back({Severity::warning, true, index, "data overlaps the directory"});
}

int compare_keys(const char *a, size_t a_length, const char *b, size_t b_length, bool folded)
{
    const size_t common = std::min(a_length, b_length);
    for (size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(folded ? ascii_lower(a[i]) : a[i]);
        const auto y = static_cast<unsigned char>(folded ? ascii_lower(b[i]) : b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a_length == b_length ? 0 : (a_length < b_length ? -1 : 1);
}

int check_pak(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings)
{
    return pak_check(stream, base, length, findings);
}

} // namespace

namespace archive_internal {

const ArchiveReader PAK_READER = {
    "PAK",     PAK_PATH_FIELD, false,     true,           bid_pak,        read_pak,
    pak_entry, pak_palette,    check_pak, PAK_ENTRY_SIZE, pak_check_each,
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

std::string pak_stored_path(const std::string &file)
{
    std::string stored;
    size_t      start = 0;
    for (;;) {
        const size_t      slash = file.find('/', start);
        const std::string component =
            file.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        std::string decoded;
        stored += name_decode(component, &decoded) && decoded.find('/') == std::string::npos
                      ? decoded
                      : component;
        if (slash == std::string::npos)
            return stored;
        stored += '/';
        start = slash + 1;
    }
}

bool pak_path_of_file(const std::string &file, std::string *stored)
{
    try {
        const std::filesystem::path path(file);
        if (path.is_absolute() || path.has_root_name() || path.has_root_directory())
            return false;
    } catch (const std::exception &) {
        return false;
    }
    std::vector<std::string> parts;
    std::string              part;
    for (size_t i = 0; i <= file.size(); ++i) {
        if (i < file.size() && !platform_is_separator(file[i])) {
            part += file[i];
            continue;
        }
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    if (parts.empty())
        return false;
    stored->clear();
    for (const std::string &each : parts)
        *stored += (stored->empty() ? "" : "/") + each;
    return true;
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
            result += name_encode(key.substr(start, i - start));
            start = i + 1;
        }
    }
    *relative = std::move(result);
    return true;
}

std::string pak_converted_text(const std::vector<PakConverted> &pictures)
{
    std::string text = std::string(PAK_CONVERTED_HEADER) + "\n";
    for (const PakConverted &converted : pictures)
        text += converted.picture + "\t" + converted.lump + "\n";
    return text;
}

PakRecordProblem pak_read_converted(const std::string &text, std::vector<PakConverted> *pictures,
                                    size_t *line)
{
    const std::string header = std::string(PAK_CONVERTED_HEADER) + "\n";
    if (text.compare(0, header.size(), header) != 0)
        return PakRecordProblem::not_a_record;
    *line = 1;
    for (size_t at = header.size(); at < text.size();) {
        ++*line;
        const size_t      end = text.find('\n', at);
        const std::string fields =
            text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        const size_t tab = fields.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == fields.size())
            return PakRecordProblem::bad_line;
        pictures->push_back({fields.substr(0, tab), fields.substr(tab + 1)});
    }
    return PakRecordProblem::none;
}

PakClash PakPathPlan::take(const std::string &relative, uint32_t index)
{
    const auto file = files_.find(relative);
    if (file != files_.end())
        return {PakClashKind::same_file, file->second};
    const auto folder = folders_.find(relative);
    if (folder != folders_.end())
        return {PakClashKind::is_a_folder, folder->second};
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1)) {
        const auto earlier = files_.find(relative.substr(0, slash));
        if (earlier != files_.end())
            return {PakClashKind::under_file, earlier->second};
    }
    files_.emplace(relative, index);
    for (size_t slash = relative.find('/'); slash != std::string::npos;
         slash = relative.find('/', slash + 1))
        folders_.emplace(relative.substr(0, slash), index);
    return {};
}

std::string pak_clash_text(const PakClash &clash)
{
    switch (clash.kind) {
    case PakClashKind::same_file:
        return "its file would be entry " + number(clash.other) + "'s";
    case PakClashKind::is_a_folder:
        return "its file would be a folder of entry " + number(clash.other);
    case PakClashKind::under_file:
        return "a folder on its path would be entry " + number(clash.other) + "'s file";
    case PakClashKind::none:
        break;
    }
    return std::string();
}

void PakPathCheck::judge(uint32_t index, const std::string &stored,
                         std::vector<ArchiveFinding> *out)
{
    auto finding = [&](Severity severity, const char *what) {
        out->push_back({severity, true, index, what});
    };
    if (stored.size() == PAK_PATH_FIELD)
        finding(Severity::warning, "path fills all 56 bytes with no zero");
    switch (pak_path_problem(stored)) {
    case PakPathProblem::none:
        break;
    case PakPathProblem::empty:
        finding(Severity::error, "path is empty");
        break;
    case PakPathProblem::absolute:
        finding(Severity::error, "path is absolute");
        break;
    case PakPathProblem::parent:
        finding(Severity::error, "path has a .. component");
        break;
    }
    if (stored.find('\\') != std::string::npos)
        finding(Severity::warning, "path holds a backslash");
}

void PakPathCheck::add(uint32_t index, const std::string &stored, bool extracted)
{
    const size_t start = key_start(stored.data(), stored.size());
    if (start == stored.size())
        return;
    if (starts_.empty())
        starts_.push_back(0);
    indexes_.push_back(index);
    keys_.append(stored.data() + start, stored.size() - start);
    starts_.push_back(keys_.size());

    // Extraction takes the paths of the entries it extracts in index order;
    // one that clashes exactly is refused everywhere, so only the others
    // stand on a disk that ignores case.
    std::string relative;
    if (!extracted || !pak_extract_path(stored, &relative))
        return;
    PakClash    clash = exact_.take(relative, index);
    Severity    severity = Severity::error;
    std::string suffix;
    if (clash.kind == PakClashKind::none) {
        clash = folded_.take(ascii_folded(relative), index);
        severity = Severity::warning;
        suffix = " on a disk that ignores case";
    }
    // Equal paths are the comparison's own findings.
    if (clash.kind == PakClashKind::is_a_folder || clash.kind == PakClashKind::under_file)
        clashes_.push_back({{severity, true, index, pak_clash_text(clash) + suffix}, clash.other});
}

void PakPathCheck::compare(std::vector<ArchiveFinding> *out, std::vector<uint32_t> *others)
{
    std::vector<Between> found;
    const auto           key = [&](size_t k) { return keys_.data() + starts_[k]; };
    const auto           key_length = [&](size_t k) { return starts_[k + 1] - starts_[k]; };
    // Each entry whose path an earlier entry has is reported once, naming the
    // first: as an error when the paths are the same bytes (one would extract
    // over the other), else as a warning when they differ only in case.
    std::vector<bool> reported(indexes_.size(), false);
    for (const bool folded : {false, true}) {
        // Positions in indexes_, sorted by key and then by index, so that each
        // run of equal keys begins with its first entry.
        std::vector<uint32_t> order(indexes_.size());
        for (size_t k = 0; k < order.size(); ++k)
            order[k] = static_cast<uint32_t>(k);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            const int by = compare_keys(key(a), key_length(a), key(b), key_length(b), folded);
            return by != 0 ? by < 0 : a < b;
        });
        size_t first = 0;
        for (size_t k = 1; k < order.size(); ++k) {
            if (compare_keys(key(order[first]), key_length(order[first]), key(order[k]),
                             key_length(order[k]), folded) != 0) {
                first = k;
                continue;
            }
            if (reported[order[k]])
                continue;
            reported[order[k]] = true;
            const uint32_t    first_index = indexes_[order[first]];
            const std::string other = number(first_index);
            if (folded)
                found.push_back({{Severity::warning, true, indexes_[order[k]],
                                  "path is equal to entry " + other + "'s ignoring case"},
                                 first_index});
            else
                found.push_back({{Severity::error, true, indexes_[order[k]],
                                  "path is equal to entry " + other + "'s"},
                                 first_index});
        }
    }
    for (Between &clash : clashes_)
        found.push_back(std::move(clash));
    clashes_.clear();
    std::stable_sort(found.begin(), found.end(), [](const Between &a, const Between &b) {
        return a.finding.index < b.finding.index;
    });
    for (Between &between : found) {
        out->push_back(std::move(between.finding));
        if (others)
            others->push_back(between.other);
    }
}

int pak_check_each(std::FILE *stream, uint64_t base, uint64_t length,
                   const ArchiveFindingSink &sink)
{
    auto archive = [&sink](Severity severity, std::string what) {
        sink({severity, false, 0, std::move(what)}, std::string());
    };
    if (length < PAK_HEADER_SIZE) {
        archive(Severity::error, "header is cut short (file " + number(length) + " bytes)");
        return 1;
    }
    PakHeader header{};
    bool      is_pak = false;
    if (!read_header(stream, base, &header, &is_pak))
        return 0;
    if (!is_pak) {
        archive(Severity::error, "not a PAK archive");
        return 1;
    }
    if (header.directory_length % PAK_ENTRY_SIZE != 0) {
        archive(Severity::error,
                "directory length " + number(header.directory_length) + " is not a multiple of 64");
        return 1;
    }
    if (!inside(header.directory_offset, header.directory_length, length)) {
        archive(Severity::error,
                "directory lies outside the file " +
                    range_text(header.directory_offset, header.directory_length, length));
        return 1;
    }
    if (header.directory_length == 0)
        archive(Severity::warning, "directory holds no entries");
    else if (header.directory_offset < PAK_HEADER_SIZE)
        archive(Severity::warning, "directory begins inside the header");

    // First what the comparisons need: the paths with a key, and the data
    // that lies inside the file.
    PakPathCheck       paths;
    std::vector<Range> ranges;
    if (!each_record(stream, base, header, [&](uint32_t index, const uint8_t *record) {
            const uint32_t offset = record_offset(record);
            const uint32_t size = record_size(record);
            const bool     data_inside = inside(offset, size, length);
            paths.add(index, path_of(record), data_inside);
            if (size != 0 && data_inside)
                ranges.push_back({offset, size, index});
        }))
        return 0;
    std::vector<ArchiveFinding> between;
    paths.compare(&between);
    check_overlaps(ranges, &between);
    ranges = std::vector<Range>();
    std::stable_sort(
        between.begin(), between.end(),
        [](const ArchiveFinding &a, const ArchiveFinding &b) { return a.index < b.index; });

    // Then every entry in order: its own findings, then those between it and
    // others.
    size_t                      next = 0;
    std::vector<ArchiveFinding> own;
    return each_record(stream, base, header,
                       [&](uint32_t index, const uint8_t *record) {
                           const std::string path = path_of(record);
                           own.clear();
                           PakPathCheck::judge(index, path, &own);
                           check_data(header, length, index, record, &own);
                           for (const ArchiveFinding &finding : own)
                               sink(finding, path);
                           for (; next < between.size() && between[next].index == index; ++next)
                               sink(between[next], path);
                       })
               ? 1
               : 0;
}

int pak_check(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings)
{
    return pak_check_each(stream, base, length,
                          [findings](const ArchiveFinding &finding, const std::string &) {
                              findings->push_back(finding);
                          });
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

namespace {

// Whether a path ends in the extension, ASCII letters folded.
bool has_extension(const std::string &path, const char *extension)
{
    const size_t size = std::strlen(extension);
    return path.size() > size &&
           ascii_equal_nocase(path.substr(path.size() - size).c_str(), extension);
}

} // namespace

bool pak_entry_is_wal(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                      uint32_t *width, uint32_t *height)
{
    uint8_t raw[WAL_HEADER_SIZE];
    if (!has_extension(entry.name, ".wal") || entry.size < sizeof raw ||
        !archive_entry_inside(archive, entry) ||
        !archive_internal::read_at(stream, archive.base, entry.offset, raw, sizeof raw))
        return false;
    WalHeader header;
    wal_parse_header(raw, &header);
    if (header.width == 0 || header.height == 0 || header.width > UINT16_MAX ||
        header.height > UINT16_MAX || !wal_level_inside(header, 0, entry.size))
        return false;
    *width = header.width;
    *height = header.height;
    return true;
}

bool pak_entry_is_pcx(std::FILE *stream, const Archive &archive, const ArchiveEntry &entry,
                      uint32_t *width, uint32_t *height)
{
    constexpr uint32_t HEADER = 128;
    constexpr uint32_t PALETTE_PART = 769; // 0x0C and 256 colours
    uint8_t            header[HEADER];
    uint8_t            marker = 0;
    if (!has_extension(entry.name, ".pcx") || entry.size < HEADER + PALETTE_PART ||
        !archive_entry_inside(archive, entry) ||
        !archive_internal::read_at(stream, archive.base, entry.offset, header, sizeof header) ||
        !archive_internal::read_at(stream, archive.base, entry.offset + entry.size - PALETTE_PART,
                                   &marker, 1))
        return false;
    const uint32_t x_min = le16_get(header + 4), y_min = le16_get(header + 6);
    const uint32_t x_max = le16_get(header + 8), y_max = le16_get(header + 10);
    const uint32_t line = le16_get(header + 66);
    if (header[0] != 0x0A || header[2] != 1 || header[3] != 8 || header[65] != 1 ||
        marker != 0x0C || x_max < x_min || y_max < y_min || line < x_max - x_min + 1)
        return false;
    *width = x_max - x_min + 1;
    *height = y_max - y_min + 1;
    return true;
}

PakExtractEntry PakExtractPlan::take(uint32_t index)
{
    const ArchiveEntry entry = archive_entry(archive_, index);
    PakExtractEntry    planned;
    if (!archive_entry_inside(archive_, entry)) {
        planned.outside = true;
        return planned;
    }
    if (!pak_extract_path(entry.name, &planned.relative, &planned.problem))
        return planned;
    bool found = false;
    if (extension_) {
        std::FILE *stream = archive_.stream;
        uint32_t  *width = &planned.width, *height = &planned.height;
        if (pak_entry_is_qpic(stream, archive_, entry, width, height)) {
            planned.kind = PakPicture::qpic;
            found = true;
        } else if (wal_ && pak_entry_is_wal(stream, archive_, entry, width, height)) {
            planned.kind = PakPicture::wal;
            found = true;
        } else if (pcx_ && pak_entry_is_pcx(stream, archive_, entry, width, height)) {
            planned.kind = PakPicture::pcx;
            found = true;
        }
    }
    if (found) {
        planned.too_large = uint64_t{planned.width} * planned.height > most_pixels_;
        planned.picture = !planned.too_large;
    }
    if (planned.picture)
        planned.relative.replace(planned.relative.size() - 4, 4, extension_);
    planned.clash = taken_.take(planned.relative, index);
    return planned;
}
