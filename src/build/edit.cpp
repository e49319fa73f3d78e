// Editing an archive: the plan of its entries, the edits judged on it, and
// the one-pass writer. See edit.h.
#include "build/edit.h"

#include "archive/pak.h"
#include "archive/pak_write.h"
#include "archive/wad.h"
#include "archive/wal.h"
#include "support/ascii.h"
#include "support/byteorder.h"
#include "support/file.h"
#include "support/msg.h"
#include "support/owned.h"
#include "support/platform.h"
#include "wad2/kinds.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace {

constexpr uint32_t WAD_NAME_FIELD = sizeof(Wad2Entry::name);
constexpr uint32_t PAK_NAME_FIELD = 56;
constexpr uint32_t WAD_MAX_ENTRIES = 65535;
// The piece in which data is copied: large enough that the system's calls
// cost nothing beside the bytes, small enough that memory stays flat. Every
// page of it is made present before the first byte is copied, which a 3 MB
// merge felt at 1 MiB; 512 KiB copies 20 MB as fast.
constexpr size_t COPY_PIECE = size_t{1} << 19;

unsigned magic_of(EditKind kind)
{
    return kind == EditKind::wad3 ? WAD_MAGIC_WAD3 : WAD_MAGIC_WAD2;
}

bool is_wad(EditKind kind)
{
    return kind != EditKind::pak;
}

// An entry edited loses its old record: the writer makes a new one from the
// name, the type and the size.
void forget_record(EditEntry *entry)
{
    entry->has_record = false;
    entry->field.clear();
}

// The name a Quake 2 texture of a PAK gives itself for a path: the path
// under textures/ without .wal (ASCII letters folded in both); false for a
// path of another form.
bool wal_name_of(const std::string &path, std::string *name)
{
    static const char FOLDER[] = "textures/", EXTENSION[] = ".wal";
    const size_t      folder = sizeof FOLDER - 1, extension = sizeof EXTENSION - 1;
    if (path.size() <= folder + extension ||
        !ascii_equal_nocase(path.substr(0, folder).c_str(), FOLDER) ||
        !ascii_equal_nocase(path.substr(path.size() - extension).c_str(), EXTENSION))
        return false;
    *name = path.substr(folder, path.size() - folder - extension);
    return true;
}

// Whether a renamed PAK entry is a Quake 2 texture whose own name field
// (its first 32 bytes) names it by its old path: *name is then the name its
// new path gives, for the field. A field that says something else (another
// tool's idea of the name) is left as it is, and so is one whose new path
// gives no name or one past the field.
bool wal_name_follows(const EditEntry &entry, const std::string &new_path, std::string *name)
{
    std::string old_name;
    if (entry.size < WAL_HEADER_SIZE || !entry.head.empty() ||
        !wal_name_of(entry.name, &old_name) || !wal_name_of(new_path, name) ||
        name->size() >= WAL_NAME_FIELD)
        return false;
    uint8_t field[WAL_NAME_FIELD];
    if (entry.bytes) {
        std::memcpy(field, entry.bytes->data(), sizeof field);
    } else if (!entry.stream || entry.position > INT64_MAX ||
               platform_seek(entry.stream, static_cast<int64_t>(entry.position), SEEK_SET) != 0 ||
               file_read(entry.stream, field, sizeof field) != 1) {
        return false;
    }
    const void *zero = std::memchr(field, 0, sizeof field);
    if (!zero)
        return false;
    const std::string stored(reinterpret_cast<const char *>(field),
                             static_cast<const uint8_t *>(zero) - field);
    return ascii_equal_nocase(stored.c_str(), old_name.c_str());
}

// A PAK's directory as stored, every record whole; empty when it cannot be
// read (its records are then written anew).
void read_pak_records(const Archive &archive, std::vector<uint8_t> *records)
{
    uint8_t header[PAK_HEADER_SIZE];
    if (archive.count == 0 ||
        platform_seek(archive.stream, static_cast<int64_t>(archive.base), SEEK_SET) != 0 ||
        file_read(archive.stream, header, sizeof header) != 1)
        return;
    const uint64_t offset = le32_get(header + 4), length = le32_get(header + 8);
    if (length != uint64_t{archive.count} * PAK_ENTRY_SIZE || length > UINT32_MAX ||
        platform_seek(archive.stream, static_cast<int64_t>(archive.base + offset), SEEK_SET) != 0)
        return;
    records->resize(static_cast<size_t>(length));
    if (file_read(archive.stream, records->data(), static_cast<uint32_t>(length)) != 1)
        records->clear();
}

// The most bytes of a lead kept: a creator's text is a few dozen.
constexpr uint32_t LEAD_LIMIT = 4096;

// The bytes between a WAD's header and the first of its data or its
// directory, when there are at most LEAD_LIMIT of them (else none).
bool read_lead(const Archive &archive, const Wad2Entry *records, uint32_t count, std::string *lead)
{
    // The header and any lead kept come in one read: the lead is short.
    char         start[WAD2_HEADER_SIZE + LEAD_LIMIT];
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(archive.length, sizeof start));
    if (wanted < WAD2_HEADER_SIZE ||
        platform_seek(archive.stream, static_cast<int64_t>(archive.base), SEEK_SET) != 0 ||
        std::fread(start, 1, wanted, archive.stream) != wanted)
        return false;
    uint64_t first = le32_get(reinterpret_cast<const uint8_t *>(start) + 8); // the directory
    for (uint32_t i = 0; i < count; ++i)
        if (records[i].disk_size > 0)
            first = std::min<uint64_t>(first, records[i].offset);
    lead->clear();
    if (first <= WAD2_HEADER_SIZE || first - WAD2_HEADER_SIZE > LEAD_LIMIT ||
        first > archive.length)
        return true;
    lead->assign(start + WAD2_HEADER_SIZE, static_cast<size_t>(first - WAD2_HEADER_SIZE));
    return true;
}

// An entry's key (as edit_key) into a string kept for the next: looked up
// for every entry of an archive, it is made without asking for memory.
void key_into(EditKind kind, char type, const std::string &name, std::string *key)
{
    const size_t lead = is_wad(kind) ? 1 : 0;
    key->resize(lead + name.size());
    if (lead)
        (*key)[0] = type;
    for (size_t i = 0; i < name.size(); ++i)
        (*key)[lead + i] = ascii_lower(name[i]);
}

} // namespace

uint32_t edit_name_limit(EditKind kind)
{
    return (is_wad(kind) ? WAD_NAME_FIELD : PAK_NAME_FIELD) - 1;
}

std::string edit_key(EditKind kind, char type, const std::string &name)
{
    return is_wad(kind) ? std::string(1, type) + ascii_folded(name) : ascii_folded(name);
}

EditRefusal edit_plan_of(const Archive &archive, bool maps, uint32_t source, EditPlan *plan)
{
    EditRefusal refusal;
    refusal.source = source;
    *plan = EditPlan{};
    const ArchiveReader *reader = archive.reader;
    const bool           wad =
        reader == archive_reader_named("WAD2") || reader == archive_reader_named("WAD3");
    const bool pak = reader == archive_reader_named("PAK");
    const bool map = maps && reader == archive_reader_named("BSP");
    if (!wad && !pak && !map) {
        refusal.cause = EditCause::not_editable;
        return refusal;
    }
    if (wad) {
        // The records as stored, every byte of each, which the archive
        // interface does not keep: they are written again as they were.
        plan->kind = archive.magic == WAD_MAGIC_WAD3 ? EditKind::wad3 : EditKind::wad2;
        // Those the archive's reader keeps: the directory is read once.
        const Wad2Entry *records = wad_archive_records(archive);
        const uint32_t   count = archive.count;
        if ((!records && count != 0) || archive.base > UINT32_MAX ||
            !read_lead(archive, records, count, &plan->lead)) {
            refusal.cause = EditCause::cannot_read;
            return refusal;
        }
        plan->entries.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            ArchiveEntry entry = archive_entry(archive, i);
            EditEntry   &edit = plan->entries.emplace_back();
            edit.outside = !archive_entry_inside(archive, entry);
            edit.type = entry.type;
            edit.size = entry.size;
            edit.stream = archive.stream;
            edit.position = archive_entry_position(archive, entry);
            edit.has_record = true;
            edit.record = records[i];
            edit.name = std::move(entry.name);
            edit.source = source;
            edit.index = i;
        }
        return refusal;
    }
    plan->kind = pak ? EditKind::pak : EditKind::wad2;
    plan->from_map = map;
    plan->entries.reserve(archive.count);
    // A PAK's records as stored, for the bytes after each path's zero, which
    // the archive interface does not keep: a record that cannot be read so
    // is written anew, zero-padded.
    std::vector<uint8_t> records;
    if (pak)
        read_pak_records(archive, &records);
    for (uint32_t i = 0; i < archive.count; ++i) {
        ArchiveEntry entry = archive_entry(archive, i);
        if (map) {
            plan->kind = entry.type == 'C' ? EditKind::wad3 : EditKind::wad2;
            if (entry.external)
                continue;
        }
        EditEntry &edit = plan->entries.emplace_back();
        edit.outside = !archive_entry_inside(archive, entry);
        edit.type = entry.type;
        edit.size = entry.size;
        edit.stream = archive.stream;
        edit.position = archive_entry_position(archive, entry);
        edit.source = source;
        edit.index = i;
        edit.name = std::move(entry.name);
        if (records.size() == size_t{archive.count} * PAK_ENTRY_SIZE)
            edit.field.assign(reinterpret_cast<const char *>(records.data()) +
                                  size_t{i} * PAK_ENTRY_SIZE,
                              PAK_PATH_FIELD);
    }
    return refusal;
}

std::vector<EditRefusal> edit_add(EditPlan *plan, std::vector<EditEntry> added, bool keep,
                                  std::vector<EditChange> *changes)
{
    std::vector<EditRefusal>                refusals;
    std::unordered_map<std::string, size_t> given; // key: the added entry that has it
    std::vector<size_t>                     twin_of(added.size(), SIZE_MAX);
    for (size_t a = 0; a < added.size(); ++a) {
        const auto twin = given.emplace(edit_key(plan->kind, added[a].type, added[a].name), a);
        if (!twin.second)
            twin_of[a] = twin.first->second;
    }
    // The archive's entries are looked up among the few added, not the other
    // way round: a texture added to thousands costs a pass over their names
    // and no table of them. The first entry of a key is the one replaced.
    constexpr uint32_t    NONE = UINT32_MAX;
    std::vector<uint32_t> at(added.size(), NONE); // an added entry: the plan's entry of its key
    std::string           key;
    for (uint32_t i = 0; i < plan->entries.size(); ++i) {
        const EditEntry &entry = plan->entries[i];
        key_into(plan->kind, entry.type, entry.name, &key);
        const auto found = given.find(key);
        if (found != given.end() && at[found->second] == NONE)
            at[found->second] = i;
    }
    std::vector<std::pair<uint32_t, size_t>> replacing; // the plan's entry, the added one
    std::vector<size_t>                      appending;
    for (size_t a = 0; a < added.size(); ++a) {
        const EditEntry &entry = added[a];
        if (twin_of[a] != SIZE_MAX) {
            EditRefusal refusal;
            refusal.cause = EditCause::given_twice;
            refusal.name = entry.name;
            refusal.other = added[twin_of[a]].name;
            refusal.index = static_cast<uint32_t>(a);
            refusal.other_index = static_cast<uint32_t>(twin_of[a]);
            refusals.push_back(std::move(refusal));
            continue;
        }
        if (at[a] == NONE) {
            appending.push_back(a);
            continue;
        }
        if (keep) {
            EditRefusal refusal;
            refusal.cause = EditCause::kept;
            refusal.name = entry.name;
            refusal.other = plan->entries[at[a]].name;
            refusal.index = at[a];
            refusals.push_back(std::move(refusal));
            continue;
        }
        replacing.emplace_back(at[a], a);
    }
    if (!refusals.empty())
        return refusals;
    // The lines in the order the files were given.
    for (size_t a = 0; a < added.size(); ++a) {
        EditChange change;
        change.name = added[a].name;
        change.type = added[a].type;
        change.action = EditAction::added;
        for (const auto &[index, from] : replacing)
            if (from == a)
                change.action = EditAction::replaced;
        change.index = static_cast<uint32_t>(a);
        changes->push_back(std::move(change));
    }
    for (const auto &[index, from] : replacing) {
        EditEntry &entry = plan->entries[index];
        entry = std::move(added[from]);
        forget_record(&entry);
    }
    for (size_t a : appending) {
        plan->entries.push_back(std::move(added[a]));
        forget_record(&plan->entries.back());
    }
    return refusals;
}

std::vector<EditRefusal> edit_remove(EditPlan *plan, const std::vector<std::string> &patterns,
                                     const EditMatcher &matches, const EditLiteral &literal,
                                     std::vector<EditChange> *changes)
{
    std::vector<EditRefusal> refusals;
    std::vector<bool>        used(patterns.size(), false);
    std::vector<bool>        gone(plan->entries.size(), false);
    // A thousand names given one by one cost a look-up each, not a thousand
    // matches of every entry.
    std::unordered_map<std::string, std::vector<size_t>> names; // folded name: its patterns
    std::vector<size_t>                                  globs;
    for (size_t p = 0; p < patterns.size(); ++p) {
        std::string name;
        if (literal && literal(patterns[p], &name))
            names[ascii_folded(name)].push_back(p);
        else
            globs.push_back(p);
    }
    for (size_t i = 0; i < plan->entries.size(); ++i) {
        const auto found =
            names.empty() ? names.end() : names.find(ascii_folded(plan->entries[i].name));
        if (found != names.end()) {
            gone[i] = true;
            for (size_t p : found->second)
                used[p] = true;
        }
        for (size_t p : globs) {
            if (matches(patterns[p], plan->entries[i].name)) {
                used[p] = true;
                gone[i] = true;
            }
        }
    }
    for (size_t p = 0; p < patterns.size(); ++p) {
        if (!used[p]) {
            EditRefusal refusal;
            refusal.cause = EditCause::no_match;
            refusal.name = patterns[p];
            refusals.push_back(std::move(refusal));
        }
    }
    if (!refusals.empty())
        return refusals;
    std::vector<EditEntry> kept;
    kept.reserve(plan->entries.size());
    for (size_t i = 0; i < plan->entries.size(); ++i) {
        EditEntry &entry = plan->entries[i];
        if (!gone[i]) {
            kept.push_back(std::move(entry));
            continue;
        }
        EditChange change{EditAction::removed, entry.name,   {},
                          entry.type,          entry.source, entry.index};
        changes->push_back(std::move(change));
    }
    plan->entries = std::move(kept);
    return refusals;
}

EditRefusal edit_rename(EditPlan *plan, const std::string &old_name, const std::string &new_name,
                        EditChange *change)
{
    EditRefusal refusal;
    refusal.name = old_name;
    refusal.other = new_name;
    const std::string     old_folded = ascii_folded(old_name);
    const std::string     new_folded = ascii_folded(new_name);
    std::vector<uint32_t> found;
    for (uint32_t i = 0; i < plan->entries.size(); ++i)
        if (ascii_folded(plan->entries[i].name) == old_folded)
            found.push_back(i);
    if (found.empty()) {
        refusal.cause = EditCause::missing;
        return refusal;
    }
    if (found.size() > 1) {
        refusal.cause = EditCause::ambiguous;
        refusal.figure = found.size();
        return refusal;
    }
    if (new_name.empty()) {
        refusal.cause = EditCause::empty_name;
        return refusal;
    }
    if (new_name.size() > edit_name_limit(plan->kind)) {
        refusal.cause = EditCause::too_long;
        refusal.figure = edit_name_limit(plan->kind);
        return refusal;
    }
    EditEntry &entry = plan->entries[found[0]];
    if (entry.outside) {
        // Told by the name the archive gives it, which a later refusal
        // would no longer know.
        refusal.cause = EditCause::outside;
        refusal.name = entry.name;
        refusal.source = entry.source;
        refusal.index = entry.index;
        return refusal;
    }
    for (uint32_t i = 0; i < plan->entries.size(); ++i) {
        if (i == found[0])
            continue;
        const EditEntry &other = plan->entries[i];
        // In a WAD a name may stand for entries of other types; renaming one
        // onto another's name of the same type would hide one of them.
        if (edit_key(plan->kind, other.type, other.name) ==
            edit_key(plan->kind, entry.type, new_name)) {
            refusal.cause = EditCause::taken;
            refusal.index = i;
            refusal.what = other.name;
            return refusal;
        }
    }
    *change = EditChange{EditAction::renamed, new_name,     entry.name,
                         entry.type,          entry.source, entry.index};
    const bool texture =
        is_wad(plan->kind) &&
        picture_layout_is_texture(
            wad_entry_kind_of(entry.type, entry.name, magic_of(plan->kind)).layout) &&
        entry.size >= WAD_NAME_FIELD;
    // A WAD's record stays as it stood but for its name: a compressed
    // entry keeps its compression and its unpacked size.
    const bool plain = !entry.has_record || (entry.record.compression == 0 &&
                                             entry.record.disk_size == entry.record.size);
    if (texture && plain) {
        // A texture names itself in its first 16 bytes, which compilers copy
        // into maps: the entry's name and the texture's must agree. Bytes
        // stored compressed are no name field, and are left alone.
        entry.head.assign(new_name);
        entry.head.resize(WAD_NAME_FIELD, '\0');
    }
    change->field_left = texture && !plain;
    std::string wal_name;
    if (plan->kind == EditKind::pak && wal_name_follows(entry, new_name, &wal_name)) {
        entry.head.assign(wal_name);
        entry.head.resize(WAL_NAME_FIELD, '\0');
    }
    entry.name = new_name;
    if (is_wad(plan->kind) && entry.has_record) {
        std::memset(entry.record.name, 0, sizeof entry.record.name);
        std::memcpy(entry.record.name, new_name.data(), new_name.size());
    } else {
        forget_record(&entry);
    }
    return refusal;
}

std::vector<EditRefusal> edit_merge(std::vector<EditPlan> inputs, const EditMergeSettings &settings,
                                    EditPlan *merged, std::vector<EditChange> *changes)
{
    std::vector<EditRefusal> refusals;
    *merged = EditPlan{};
    if (inputs.empty())
        return refusals;
    // The kind is the first archive's; maps join a WAD of their kind, and
    // only maps make a WAD of their kind when no archive is given.
    size_t lead = 0;
    while (lead < inputs.size() && inputs[lead].from_map)
        lead = lead + 1;
    if (lead == inputs.size())
        lead = 0;
    merged->kind = inputs[lead].kind;
    merged->lead = inputs[lead].lead;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].kind != merged->kind) {
            EditRefusal refusal;
            refusal.cause = EditCause::kinds_differ;
            refusal.source = static_cast<uint32_t>(i);
            refusal.other_source = static_cast<uint32_t>(lead);
            refusals.push_back(std::move(refusal));
            return refusals;
        }
    }
    std::unordered_map<std::string, uint32_t> at; // key: the merged entry of it
    size_t                                    total = 0;
    for (const EditPlan &input : inputs)
        total += input.entries.size();
    at.reserve(total);
    merged->entries.reserve(total);
    changes->reserve(changes->size() + total);
    std::string key;
    for (EditPlan &input : inputs) {
        for (EditEntry &entry : input.entries) {
            if (settings.takes && !settings.takes(entry)) {
                changes->push_back(
                    {EditAction::removed, entry.name, {}, entry.type, entry.source, entry.index});
                continue;
            }
            key_into(merged->kind, entry.type, entry.name, &key);
            const auto found = at.find(key);
            if (found == at.end()) {
                at.emplace(key, static_cast<uint32_t>(merged->entries.size()));
                changes->push_back(
                    {EditAction::added, entry.name, {}, entry.type, entry.source, entry.index});
                merged->entries.push_back(std::move(entry));
                continue;
            }
            EditEntry &first = merged->entries[found->second];
            switch (settings.dedupe) {
            case EditDedupe::first:
                changes->push_back(
                    {EditAction::removed, entry.name, {}, entry.type, entry.source, entry.index});
                break;
            case EditDedupe::last:
                changes->push_back(
                    {EditAction::replaced, entry.name, {}, entry.type, entry.source, entry.index});
                first = std::move(entry);
                break;
            case EditDedupe::error: {
                EditRefusal refusal;
                refusal.cause = EditCause::duplicate;
                refusal.name = entry.name;
                refusal.source = entry.source;
                refusal.index = entry.index;
                refusal.other = first.name;
                refusal.other_source = first.source;
                refusal.other_index = first.index;
                refusals.push_back(std::move(refusal));
                break;
            }
            }
        }
    }
    return refusals;
}

std::vector<EditRefusal> edit_limits(const EditPlan &plan)
{
    std::vector<EditRefusal> refusals;
    if (plan.entries.empty() && is_wad(plan.kind)) {
        EditRefusal refusal;
        refusal.cause = EditCause::nothing_left;
        refusals.push_back(std::move(refusal));
        return refusals;
    }
    // A damaged entry may be removed or left out; one kept has no bytes to
    // copy.
    for (const EditEntry &entry : plan.entries) {
        if (entry.outside) {
            EditRefusal refusal;
            refusal.cause = EditCause::outside;
            refusal.name = entry.name;
            refusal.source = entry.source;
            refusal.index = entry.index;
            refusals.push_back(std::move(refusal));
        }
    }
    if (!refusals.empty())
        return refusals;
    for (uint32_t i = 0; i < plan.entries.size(); ++i) {
        const EditEntry &entry = plan.entries[i];
        // A name kept in its old record may fill its field: it was stored so.
        if (!entry.has_record && entry.name.size() > edit_name_limit(plan.kind)) {
            EditRefusal refusal;
            refusal.cause = EditCause::too_long;
            refusal.name = entry.name;
            refusal.index = i;
            refusal.source = entry.source;
            refusal.figure = edit_name_limit(plan.kind);
            refusals.push_back(std::move(refusal));
        }
    }
    if (!refusals.empty())
        return refusals;
    if (is_wad(plan.kind)) {
        if (plan.entries.size() > WAD_MAX_ENTRIES) {
            EditRefusal refusal;
            refusal.cause = EditCause::too_many;
            refusal.figure = plan.entries.size();
            refusals.push_back(std::move(refusal));
            return refusals;
        }
        const uint64_t size = edit_size(plan);
        if (size > UINT32_MAX) {
            EditRefusal refusal;
            refusal.cause = EditCause::too_large;
            refusal.figure = size;
            refusals.push_back(std::move(refusal));
        }
        return refusals;
    }
    PakWriter writer;
    for (const EditEntry &entry : plan.entries)
        writer.add_bytes(entry.name, nullptr, entry.size);
    for (const PakWriteProblem &problem : writer.refusals()) {
        EditRefusal refusal;
        refusal.cause = problem.cause == PakWriteCause::too_large       ? EditCause::too_large
                        : problem.cause == PakWriteCause::path_too_long ? EditCause::too_long
                                                                        : EditCause::path_refused;
        if (problem.index != PAK_NO_ENTRY && problem.index < plan.entries.size()) {
            const EditEntry &entry = plan.entries[problem.index];
            refusal.name = entry.name;
            refusal.source = entry.source;
            refusal.index = problem.index;
        }
        if (problem.other != PAK_NO_ENTRY && problem.other < plan.entries.size())
            refusal.other = plan.entries[problem.other].name;
        refusal.figure = problem.cause == PakWriteCause::path_too_long ? edit_name_limit(plan.kind)
                                                                       : problem.figure;
        refusal.what = problem.what;
        refusals.push_back(std::move(refusal));
    }
    return refusals;
}

uint64_t edit_size(const EditPlan &plan)
{
    uint64_t size = WAD2_HEADER_SIZE + (is_wad(plan.kind) ? plan.lead.size() : 0);
    for (const EditEntry &entry : plan.entries)
        size += entry.size + (is_wad(plan.kind) ? WAD2_ENTRY_SIZE : 64);
    return size;
}

namespace {

// Copies the entries' data in the plan's order. Entries that lie back to back
// in one stream go over as one run, so that an archive left as it was is
// read and written in a few large pieces however many entries it holds.
class DataWriter {
  public:
    explicit DataWriter(std::FILE *output) : output_(output) {}
    ~DataWriter() { platform_block_free(piece_, COPY_PIECE); }
    DataWriter(const DataWriter &) = delete;
    DataWriter &operator=(const DataWriter &) = delete;

    EditWriteProblem write(const EditPlan &plan)
    {
        for (uint32_t i = 0; i < plan.entries.size(); ++i) {
            const EditEntry &entry = plan.entries[i];
            if (entry.bytes || !entry.head.empty()) {
                if (!flush())
                    return problem_;
                if (!write_own(entry, i))
                    return problem_;
                continue;
            }
            if (run_stream_ == entry.stream && run_position_ + run_size_ == entry.position) {
                run_size_ += entry.size;
                continue;
            }
            if (!flush())
                return problem_;
            run_stream_ = entry.stream;
            run_position_ = entry.position;
            run_size_ = entry.size;
            run_entry_ = i;
        }
        flush();
        return problem_;
    }

  private:
    bool put(const void *bytes, size_t size)
    {
        if (size == 0 || std::fwrite(bytes, 1, size, output_) == size)
            return true;
        problem_.cause = EditWriteProblem::cannot_write;
        problem_.error = errno;
        return false;
    }

    bool copy(std::FILE *stream, uint64_t position, uint64_t size, uint32_t entry,
              uint64_t skip = 0)
    {
        if (size <= skip)
            return true;
        // Made when first needed, never cleared (the copy writes every byte
        // before it reads it), its pages present at once: a fault for each
        // page as it is first written cost more than the copy through it.
        if (!piece_) {
            piece_ = platform_block_new(COPY_PIECE);
            if (!piece_)
                throw std::bad_alloc();
        }
        bool read_failed = false;
        errno = 0;
        if (platform_copy_range(stream, position + skip, output_, size - skip, piece_, COPY_PIECE,
                                &read_failed) == 1)
            return true;
        if (read_failed)
            return fail_read(entry);
        problem_.cause = EditWriteProblem::cannot_write;
        problem_.error = errno;
        return false;
    }

    bool fail_read(uint32_t entry)
    {
        problem_.cause = EditWriteProblem::cannot_read;
        problem_.entry = entry;
        return false;
    }

    bool flush()
    {
        if (problem_.cause != EditWriteProblem::none)
            return false;
        if (run_stream_ == nullptr)
            return true;
        std::FILE *stream = run_stream_;
        run_stream_ = nullptr;
        return copy(stream, run_position_, run_size_, run_entry_);
    }

    bool write_own(const EditEntry &entry, uint32_t index)
    {
        const size_t head = static_cast<size_t>(std::min<uint64_t>(entry.head.size(), entry.size));
        if (!put(entry.head.data(), head))
            return false;
        if (entry.bytes) {
            const std::vector<uint8_t> &bytes = *entry.bytes;
            if (bytes.size() != entry.size)
                msg_fatal("BUG: an entry's bytes are not its size");
            return put(bytes.data() + head, bytes.size() - head);
        }
        return copy(entry.stream, entry.position, entry.size, index, head);
    }

    std::FILE       *output_;
    uint8_t         *piece_ = nullptr;
    EditWriteProblem problem_;
    std::FILE       *run_stream_ = nullptr;
    uint64_t         run_position_ = 0;
    uint64_t         run_size_ = 0;
    uint32_t         run_entry_ = 0;
};

EditWriteProblem write_wad(const EditPlan &plan, std::FILE *output)
{
    EditWriteProblem problem;
    const auto       fail = [&problem]() {
        problem.cause = EditWriteProblem::cannot_write;
        problem.error = errno;
        return problem;
    };
    const uint32_t lead = static_cast<uint32_t>(plan.lead.size());
    uint64_t       data = 0;
    for (const EditEntry &entry : plan.entries)
        data += entry.size;
    uint8_t header[WAD2_HEADER_SIZE];
    std::memcpy(header, plan.kind == EditKind::wad3 ? "WAD3" : "WAD2", 4);
    le32_put(header + 4, static_cast<uint32_t>(plan.entries.size()));
    le32_put(header + 8, static_cast<uint32_t>(WAD2_HEADER_SIZE + lead + data));
    if (std::fwrite(header, 1, sizeof header, output) != sizeof header ||
        std::fwrite(plan.lead.data(), 1, lead, output) != lead)
        return fail();
    DataWriter writer(output);
    problem = writer.write(plan);
    if (problem.cause != EditWriteProblem::none)
        return problem;
    // The directory: a record kept is written again as it stood, every byte
    // but its offset; a new one holds the name, zero-padded, the type and the
    // size twice, uncompressed.
    std::vector<uint8_t> directory(plan.entries.size() * size_t{WAD2_ENTRY_SIZE});
    uint32_t             offset = WAD2_HEADER_SIZE + lead;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const EditEntry &entry = plan.entries[i];
        uint8_t         *record = directory.data() + i * WAD2_ENTRY_SIZE;
        le32_put(record, offset);
        if (entry.has_record) {
            le32_put(record + 4, entry.record.disk_size);
            le32_put(record + 8, entry.record.size);
            std::memcpy(record + 12, &entry.record.type, WAD2_ENTRY_SIZE - 12);
        } else {
            le32_put(record + 4, static_cast<uint32_t>(entry.size));
            le32_put(record + 8, static_cast<uint32_t>(entry.size));
            record[12] = static_cast<uint8_t>(entry.type);
            std::memcpy(record + 16, entry.name.data(),
                        std::min<size_t>(entry.name.size(), WAD_NAME_FIELD));
        }
        offset += static_cast<uint32_t>(entry.size);
    }
    if (!directory.empty() &&
        std::fwrite(directory.data(), 1, directory.size(), output) != directory.size())
        return fail();
    return problem;
}

EditWriteProblem write_pak(const EditPlan &plan, std::FILE *output)
{
    // Entries held go through as bytes; one written over in part (a renamed
    // texture's name field) is read whole and changed first, being a
    // texture of a few pages; the rest are copied from their streams.
    PakWriter                         writer;
    std::vector<std::vector<uint8_t>> changed; // moved, never copied: their bytes stay put
    for (uint32_t i = 0; i < plan.entries.size(); ++i) {
        const EditEntry &entry = plan.entries[i];
        if (!entry.head.empty()) {
            std::vector<uint8_t> bytes;
            if (entry.bytes) {
                bytes = *entry.bytes;
            } else {
                bytes.resize(static_cast<size_t>(entry.size));
                if (entry.size > UINT32_MAX || entry.position > INT64_MAX ||
                    platform_seek(entry.stream, static_cast<int64_t>(entry.position), SEEK_SET) !=
                        0 ||
                    (entry.size > 0 && file_read(entry.stream, bytes.data(),
                                                 static_cast<uint32_t>(entry.size)) != 1)) {
                    EditWriteProblem problem;
                    problem.cause = EditWriteProblem::cannot_read;
                    problem.entry = i;
                    return problem;
                }
            }
            std::memcpy(bytes.data(), entry.head.data(), std::min(entry.head.size(), bytes.size()));
            changed.push_back(std::move(bytes));
            writer.add_bytes(entry.name, changed.back().data(), entry.size);
        } else if (entry.bytes)
            writer.add_bytes(entry.name, entry.bytes->data(), entry.size);
        else
            writer.add_copy(entry.name, entry.size, entry.stream, entry.position,
                            entry.field.size() == PAK_PATH_FIELD
                                ? reinterpret_cast<const uint8_t *>(entry.field.data())
                                : nullptr);
    }
    const PakWriteProblem written = writer.write(output);
    EditWriteProblem      problem;
    switch (written.cause) {
    case PakWriteCause::none:
        break;
    case PakWriteCause::cannot_read:
    case PakWriteCause::cannot_open:
        problem.cause = EditWriteProblem::cannot_read;
        problem.entry = written.index;
        break;
    case PakWriteCause::cannot_write:
        problem.cause = EditWriteProblem::cannot_write;
        problem.error = written.error;
        break;
    default:
        problem.cause = EditWriteProblem::refused;
        break;
    }
    return problem;
}

} // namespace

EditWriteProblem edit_write(const EditPlan &plan, std::FILE *output)
{
    if (!edit_limits(plan).empty()) {
        EditWriteProblem problem;
        problem.cause = EditWriteProblem::refused;
        return problem;
    }
    errno = 0;
    return is_wad(plan.kind) ? write_wad(plan, output) : write_pak(plan, output);
}
