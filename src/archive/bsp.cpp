// The texture lump of a compiled map as an archive, its check, and the map
// written anew around a rebuilt texture lump.
#include "archive/bsp.h"

#include "archive/archive_internal.h"
#include "picture/texture.h"
#include "support/ascii.h"
#include "support/byteorder.h"
#include "support/file.h"
#include "support/mem.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

using archive_internal::inside;
using archive_internal::number;
using archive_internal::range_text;

// The engines read every offset and length as a signed 32-bit number.
constexpr uint32_t LARGEST = INT32_MAX;
// A slot the compiler left empty: a texture the map uses and does not hold.
constexpr uint32_t MISSING_SLOT = 0xFFFFFFFFu;
// Every slot costs a read and a record of the directory, ten times its 4
// bytes: a hostile lump of millions of slots would cost gigabytes and
// minutes. No engine takes more than a few thousand textures, and no WAD
// holds more than this many entries, so a map's textures fit one.
constexpr uint32_t MAX_TEXTURES = 65535;

// One texture of the lump, as the directory keeps it.
struct Record {
    uint32_t slot;   // its place in the lump's offset table
    uint32_t offset; // from the lump's start
    uint32_t extent; // bytes up to the next texture or the lump's end
    uint32_t width, height;
    uint8_t  external; // version 30, level offsets all 0
    char     name[16];
};

// What the directory block begins with; the records follow it.
struct Directory {
    BspHeader header;
    uint32_t  count;
};

static_assert(sizeof(Directory) % alignof(Record) == 0, "records follow the directory aligned");

bool is_version_30(const BspHeader &header)
{
    return header.form == BspForm::bsp30;
}

const Directory &directory_of(const Archive &archive)
{
    return *static_cast<const Directory *>(archive.directory.get());
}

const Record *records_of(const Archive &archive)
{
    return reinterpret_cast<const Record *>(static_cast<const uint8_t *>(archive.directory.get()) +
                                            sizeof(Directory));
}

int bid_bsp(const uint8_t *head, size_t size, uint64_t /*length*/)
{
    if (size < 4)
        return 0;
    const uint32_t version = le32_get(head);
    return version == 29 || version == 30 || std::memcmp(head, "BSP2", 4) == 0 ||
                   std::memcmp(head, "2PSB", 4) == 0
               ? 32
               : 0;
}

bool read_header(std::FILE *stream, uint64_t base, BspHeader *header, bool *known)
{
    uint8_t bytes[BSP_HEADER_SIZE] = {};
    if (!archive_internal::read_at(stream, base, 0, bytes, sizeof bytes))
        return false;
    *known = bsp_parse_header(bytes, header);
    return true;
}

bool lump_is_sound(const BspLump &lump, uint64_t length)
{
    return lump.offset <= LARGEST && lump.length <= LARGEST &&
           inside(lump.offset, lump.length, length);
}

// The lump's offset table, when its count fits the lump. An empty lump holds
// no textures.
bool read_slots(std::FILE *stream, uint64_t base, const BspLump &lump, std::vector<uint32_t> *slots)
{
    slots->clear();
    if (lump.length == 0)
        return true;
    uint8_t count_bytes[4];
    if (lump.length < 4 || !archive_internal::read_at(stream, base, lump.offset, count_bytes, 4))
        return false;
    const uint32_t count = le32_get(count_bytes);
    if (count > LARGEST || uint64_t{count} * 4 > lump.length - 4 || count > MAX_TEXTURES)
        return false;
    std::vector<uint8_t> table(size_t{count} * 4);
    if (count > 0 && !archive_internal::read_at(stream, base, uint64_t{lump.offset} + 4,
                                                table.data(), table.size()))
        return false;
    slots->resize(count);
    for (uint32_t i = 0; i < count; ++i)
        (*slots)[i] = le32_get(table.data() + size_t{i} * 4);
    return true;
}

// Whether a slot's texture header lies inside the lump (a -1 slot holds none).
bool slot_is_sound(uint32_t offset, const BspLump &lump)
{
    return offset <= LARGEST && inside(offset, MIPTEX_HEADER_SIZE, lump.length);
}

// Each record's extent: up to the next texture's offset, or the lump's end.
void settle_extents(std::vector<Record> *records, uint32_t lump_length)
{
    std::vector<uint32_t> starts;
    starts.reserve(records->size());
    for (const Record &r : *records)
        starts.push_back(r.offset);
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    for (Record &r : *records) {
        const auto next = std::upper_bound(starts.begin(), starts.end(), r.offset);
        r.extent = (next == starts.end() ? lump_length : *next) - r.offset;
    }
}

// The textures of a map whose header is sound: every lump inside the file, a
// texture lump whose count fits it and each of whose offsets leaves room for
// a header inside the lump and before the next texture. False when it is
// not (*cramped, when given, then names the slot whose header runs into the
// next texture), or a read fails.
bool read_records(std::FILE *stream, uint64_t base, const BspHeader &header,
                  std::vector<Record> *records, uint32_t *cramped = nullptr)
{
    const BspLump        &lump = header.lumps[BSP_TEXTURE_LUMP];
    std::vector<uint32_t> slots;
    if (!read_slots(stream, base, lump, &slots))
        return false;
    records->clear();
    for (uint32_t slot = 0; slot < slots.size(); ++slot) {
        const uint32_t offset = slots[slot];
        if (offset == MISSING_SLOT)
            continue;
        if (!slot_is_sound(offset, lump))
            return false;
        uint8_t bytes[MIPTEX_HEADER_SIZE] = {};
        if (!archive_internal::read_at(stream, base, uint64_t{lump.offset} + offset, bytes,
                                       sizeof bytes))
            return false;
        Record r{};
        r.slot = slot;
        r.offset = offset;
        std::memcpy(r.name, bytes, sizeof r.name);
        r.width = le32_get(bytes + 16);
        r.height = le32_get(bytes + 20);
        bool no_levels = true;
        for (int level = 0; level < MIPTEX_LEVELS; ++level)
            no_levels = no_levels && le32_get(bytes + 24 + 4 * level) == 0;
        r.external = is_version_30(header) && no_levels;
        records->push_back(r);
    }
    settle_extents(records, lump.length);
    // A header that runs into the next texture would be two textures' bytes
    // at once: neither could be replaced without changing the other.
    for (const Record &r : *records) {
        if (r.extent < MIPTEX_HEADER_SIZE) {
            if (cramped)
                *cramped = r.slot;
            return false;
        }
    }
    return true;
}

// Where the header's lumps stand against the file: sound when every one lies
// inside it and the texture lump does not begin inside the header.
bool header_is_sound(const BspHeader &header, uint64_t length)
{
    for (const BspLump &lump : header.lumps) {
        if (!lump_is_sound(lump, length))
            return false;
    }
    const BspLump &textures = header.lumps[BSP_TEXTURE_LUMP];
    return textures.length == 0 || textures.offset >= BSP_HEADER_SIZE;
}

ArchiveProblem read_bsp(Archive *archive)
{
    BspHeader header{};
    bool      known = false;
    if (archive->length < BSP_HEADER_SIZE ||
        !read_header(archive->stream, archive->base, &header, &known) || !known ||
        !header_is_sound(header, archive->length))
        return ArchiveProblem::bad_directory;
    std::vector<Record> records;
    if (!read_records(archive->stream, archive->base, header, &records))
        return ArchiveProblem::bad_directory;
    const size_t bytes = sizeof(Directory) + records.size() * sizeof(Record);
    if (bytes > UINT32_MAX)
        return ArchiveProblem::bad_directory;
    MemPtr<uint8_t> block(static_cast<uint8_t *>(mem_alloc(static_cast<uint32_t>(bytes))));
    Directory       directory{header, static_cast<uint32_t>(records.size())};
    std::memcpy(block.get(), &directory, sizeof directory);
    if (!records.empty())
        std::memcpy(block.get() + sizeof directory, records.data(),
                    records.size() * sizeof(Record));
    archive->directory.reset(block.release());
    archive->count = directory.count;
    archive->magic = is_version_30(header) ? WAD_MAGIC_WAD3 : WAD_MAGIC_WAD2;
    return ArchiveProblem::none;
}

std::string name_of(const char (&field)[16])
{
    return std::string(field, strnlen(field, sizeof field));
}

ArchiveEntry bsp_entry(const Archive &archive, uint32_t index)
{
    const Directory &directory = directory_of(archive);
    const Record    &r = records_of(archive)[index];
    ArchiveEntry     entry;
    entry.name = name_of(r.name);
    entry.unterminated = entry.name.size() == sizeof r.name;
    entry.type = is_version_30(directory.header) ? 'C' : 'D';
    entry.offset = uint64_t{directory.header.lumps[BSP_TEXTURE_LUMP].offset} + r.offset;
    entry.external = r.external != 0;
    entry.size = entry.external ? 0 : r.extent;
    entry.unpacked_size = entry.size;
    return entry;
}

// A map's textures are drawn in the game's palette, or (version 30) each in
// its own: the map holds no palette entry.
uint32_t bsp_palette(const Archive &archive)
{
    return archive.count;
}

// The header's findings; false when one of them is an error.
bool check_lumps(const BspHeader &header, uint64_t length,
                 const std::function<void(Severity, std::string)> &report)
{
    bool sound = true;
    auto error = [&](std::string what) {
        report(Severity::error, std::move(what));
        sound = false;
    };
    for (uint32_t i = 0; i < BSP_LUMPS; ++i) {
        const BspLump    &lump = header.lumps[i];
        const std::string which = "lump " + number(i);
        if (lump.offset > LARGEST)
            error(which + " has a negative offset");
        else if (lump.length > LARGEST)
            error(which + " has a negative length");
        else if (!inside(lump.offset, lump.length, length))
            error(which + " lies outside the file " + range_text(lump.offset, lump.length, length));
        else if (lump.length > 0 && lump.offset < BSP_HEADER_SIZE)
            error(which + " begins inside the header");
        else if (lump.length > 0 && lump.offset % BSP_LUMP_ALIGN != 0)
            report(Severity::warning, which + " does not begin on a 4-byte boundary");
    }
    if (!sound)
        return false;
    // Each lump that begins inside one seen before it, in offset order, is
    // paired once with the one reaching furthest.
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < BSP_LUMPS; ++i) {
        if (header.lumps[i].length > 0)
            order.push_back(i);
    }
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return header.lumps[a].offset != header.lumps[b].offset
                   ? header.lumps[a].offset < header.lumps[b].offset
                   : a < b;
    });
    uint64_t reach_end = 0;
    uint32_t reach = 0;
    for (const uint32_t i : order) {
        const BspLump &lump = header.lumps[i];
        if (reach_end > lump.offset)
            error("lump " + number(std::max(i, reach)) + " overlaps lump " +
                  number(std::min(i, reach)));
        if (uint64_t{lump.offset} + lump.length > reach_end) {
            reach_end = uint64_t{lump.offset} + lump.length;
            reach = i;
        }
    }
    return sound;
}

// The texture lump's count and offsets; false when one is an error (or a
// read failed: *failed).
bool check_slots(std::FILE *stream, uint64_t base, const BspLump &lump,
                 const std::function<void(Severity, std::string)> &report, bool *failed)
{
    *failed = false;
    if (lump.length == 0) {
        report(Severity::warning, "texture lump is empty");
        return true;
    }
    if (lump.length < 4) {
        report(Severity::error, "texture lump is cut short (" + number(lump.length) + " bytes)");
        return false;
    }
    uint8_t count_bytes[4];
    if (!archive_internal::read_at(stream, base, lump.offset, count_bytes, 4)) {
        *failed = true;
        return false;
    }
    const uint32_t count = le32_get(count_bytes);
    if (count > LARGEST || uint64_t{count} * 4 > lump.length - 4) {
        report(Severity::error,
               "texture count " + (count > LARGEST ? "is negative"
                                                   : number(count) + " runs past the lump's end (" +
                                                         number(lump.length) + " bytes)"));
        return false;
    }
    if (count > MAX_TEXTURES) {
        report(Severity::error, "texture count " + number(count) + " is past " +
                                    number(MAX_TEXTURES) + ", more than a WAD can hold");
        return false;
    }
    std::vector<uint32_t> slots;
    if (!read_slots(stream, base, lump, &slots)) {
        *failed = true;
        return false;
    }
    bool sound = true;
    for (uint32_t slot = 0; slot < slots.size(); ++slot) {
        const std::string which = "texture slot " + number(slot);
        if (slots[slot] == MISSING_SLOT) {
            report(Severity::warning, which + " is empty (offset -1)");
        } else if (slots[slot] > LARGEST) {
            report(Severity::error, which + " has a negative offset");
            sound = false;
        } else if (!slot_is_sound(slots[slot], lump)) {
            report(Severity::error, which + " leaves no room for a texture in the lump (offset " +
                                        number(slots[slot]) + ", lump " + number(lump.length) +
                                        " bytes)");
            sound = false;
        }
    }
    return sound;
}

// A texture's own findings; false when the stream failed.
// The first earlier entry with the same offset, and with the same name but for
// case (or the entry itself when none), found by hash so that a hostile lump
// of many slots costs no quadratic time.
struct Earlier {
    std::vector<uint32_t> by_offset, by_name;
};

Earlier earlier_entries(const std::vector<Record> &records)
{
    Earlier                                   e;
    std::unordered_map<uint32_t, uint32_t>    offsets;
    std::unordered_map<std::string, uint32_t> names;
    for (uint32_t i = 0; i < records.size(); ++i) {
        e.by_offset.push_back(offsets.emplace(records[i].offset, i).first->second);
        e.by_name.push_back(names.emplace(ascii_folded(name_of(records[i].name)), i).first->second);
    }
    return e;
}

bool check_texture(std::FILE *stream, uint64_t base, const BspHeader &header,
                   const std::vector<Record> &records, const Earlier &earlier, uint32_t index,
                   std::vector<ArchiveFinding> *findings)
{
    auto finding = [&](Severity severity, std::string what) {
        findings->push_back({severity, true, index, std::move(what)});
    };
    const Record     &r = records[index];
    const std::string name = name_of(r.name);
    if (name.empty())
        finding(Severity::warning, "name is empty");
    else if (name.size() == sizeof r.name)
        finding(Severity::warning, "name fills all 16 bytes with no zero");
    if (earlier.by_offset[index] != index)
        finding(Severity::warning,
                "shares its data with entry " + number(earlier.by_offset[index]));
    else if (!name.empty() && earlier.by_name[index] != index)
        finding(Severity::warning,
                "name is equal to entry " + number(earlier.by_name[index]) + "'s ignoring case");
    if (r.external)
        return true;
    const uint64_t position = base + uint64_t{header.lumps[BSP_TEXTURE_LUMP].offset} + r.offset;
    uint8_t        bytes[MIPTEX_HEADER_SIZE] = {};
    if (!archive_internal::read_at(stream, position, 0, bytes, sizeof bytes))
        return false;
    MiptexHeader         texture{};
    const PictureProblem problem = tex_parse_header(bytes, r.extent, &texture);
    if (problem != PictureProblem::none) {
        const bool no_levels = texture.offsets[0] == 0 && texture.offsets[1] == 0 &&
                               texture.offsets[2] == 0 && texture.offsets[3] == 0;
        finding(Severity::error, no_levels ? std::string("texture has no pixels (level offsets 0)")
                                           : pic_problem_text(problem));
        return true;
    }
    if (is_version_30(header)) {
        Palette              palette[PAL_SIZE];
        const PictureProblem colours =
            tex_read_wad3_palette(stream, position, r.extent, texture, palette);
        if (colours == PictureProblem::cannot_read)
            return false;
        if (colours != PictureProblem::none)
            finding(Severity::error, pic_problem_text(colours));
    }
    return true;
}

int check_bsp(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings)
{
    return bsp_check(stream, base, length, findings);
}

// --- Writing a map anew ---

// How far the lumps after the texture lump move when it changes by delta
// bytes: the change rounded up to a multiple of 4, so each keeps its
// alignment and the new lump always fits.
int64_t shift_for(int64_t delta)
{
    return delta >= 0 ? (delta + 3) / 4 * 4 : -((-delta) / 4 * 4);
}

bool copy_range(std::FILE *stream, uint64_t base, uint64_t from, uint64_t size, std::FILE *output,
                BspReplaceProblem *problem)
{
    if (!archive_internal::seek(stream, base, from)) {
        *problem = BspReplaceProblem::cannot_read;
        return false;
    }
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, ARCHIVE_PIECE)));
    while (size > 0) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(size, ARCHIVE_PIECE));
        if (!file_read(stream, piece.data(), count)) {
            *problem = BspReplaceProblem::cannot_read;
            return false;
        }
        if (!file_write(output, piece.data(), count)) {
            *problem = BspReplaceProblem::cannot_write;
            return false;
        }
        size -= count;
    }
    return true;
}

struct Decision {
    BspTextureOutcome outcome = BspTextureOutcome::kept;
    const BspOffer   *offer = nullptr;
    uint32_t          offer_width = 0, offer_height = 0;
};

Decision decide(const Record &r, const std::vector<const BspOffer *> &candidates, BspForm form,
                bool embed)
{
    Decision d;
    if (candidates.empty())
        return d;
    if (r.external && !embed) {
        d.outcome = BspTextureOutcome::external_kept;
        return d;
    }
    d.outcome = BspTextureOutcome::unsound;
    bool sides_seen = false;
    for (const BspOffer *offer : candidates) {
        uint32_t width = 0, height = 0;
        if (!bsp_offer_sides(*offer, form, &width, &height))
            continue;
        if (width == r.width && height == r.height) {
            d.outcome = BspTextureOutcome::replaced;
            d.offer = offer;
            d.offer_width = width;
            d.offer_height = height;
            return d;
        }
        if (!sides_seen) {
            sides_seen = true;
            d.outcome = BspTextureOutcome::other_sides;
            d.offer_width = width;
            d.offer_height = height;
        }
    }
    return d;
}

uint32_t align_up(uint32_t value)
{
    return (value + BSP_LUMP_ALIGN - 1) / BSP_LUMP_ALIGN * BSP_LUMP_ALIGN;
}

// The new texture lump: the same count and slots, the textures in the order
// of their old offsets, each group of slots that shared bytes as one.
bool build_lump(const std::vector<uint8_t> &old_lump, uint32_t slot_count,
                const std::vector<Record> &records, const std::vector<Decision> &decisions,
                std::vector<uint8_t> *lump)
{
    std::vector<uint32_t> order(records.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return records[a].offset < records[b].offset; });
    std::vector<uint32_t> new_offsets(records.size());
    lump->assign(4 + size_t{slot_count} * 4, 0);
    le32_put(lump->data(), slot_count);
    for (size_t k = 0; k < order.size(); ++k) {
        const Record &r = records[order[k]];
        if (k > 0 && records[order[k - 1]].offset == r.offset) {
            new_offsets[order[k]] = new_offsets[order[k - 1]];
            continue;
        }
        if (lump->size() > LARGEST)
            return false;
        lump->resize(align_up(static_cast<uint32_t>(lump->size())), 0);
        new_offsets[order[k]] = static_cast<uint32_t>(lump->size());
        const Decision &d = decisions[order[k]];
        const size_t    at = lump->size();
        if (d.outcome == BspTextureOutcome::replaced) {
            lump->insert(lump->end(), d.offer->bytes.begin(), d.offer->bytes.end());
            std::memcpy(lump->data() + at, r.name, sizeof r.name);
        } else {
            lump->insert(lump->end(), old_lump.begin() + r.offset,
                         old_lump.begin() + r.offset + r.extent);
        }
    }
    if (lump->size() > LARGEST)
        return false;
    std::vector<uint32_t> slots(slot_count, MISSING_SLOT);
    for (size_t i = 0; i < records.size(); ++i)
        slots[records[i].slot] = new_offsets[i];
    for (uint32_t s = 0; s < slot_count; ++s)
        le32_put(lump->data() + 4 + size_t{s} * 4, slots[s]);
    return true;
}

// A texture as a WAD's directory record, its offset a position in the stream.
bool bsp_record(const Archive &archive, uint32_t index, Wad2Entry *entry)
{
    const ArchiveEntry found = bsp_entry(archive, index);
    const uint64_t     position = archive_entry_position(archive, found);
    if (found.external || position > UINT32_MAX)
        return false;
    Wad2Entry result{};
    result.offset = static_cast<uint32_t>(position);
    result.disk_size = static_cast<uint32_t>(found.size);
    result.size = result.disk_size;
    result.type = found.type;
    std::memcpy(result.name, records_of(archive)[index].name, sizeof result.name);
    *entry = result;
    return true;
}

} // namespace

namespace archive_internal {

// A texture's directory record is its slot in the lump's offset table; its
// header is part of its bytes, as in a WAD.
const ArchiveReader BSP_READER = {
    "BSP", 16, true, false, bid_bsp, read_bsp, bsp_entry, bsp_palette, check_bsp, 4, bsp_record,
};

} // namespace archive_internal

const char *bsp_form_name(BspForm form)
{
    switch (form) {
    case BspForm::bsp29:
        return "BSP29";
    case BspForm::bsp2:
        return "BSP2";
    case BspForm::bsp2rmq:
        return "2PSB";
    case BspForm::bsp30:
        return "BSP30";
    }
    return "BSP";
}

bool bsp_parse_header(const uint8_t *bytes, BspHeader *header)
{
    const uint32_t version = le32_get(bytes);
    if (version == 29)
        header->form = BspForm::bsp29;
    else if (version == 30)
        header->form = BspForm::bsp30;
    else if (std::memcmp(bytes, "BSP2", 4) == 0)
        header->form = BspForm::bsp2;
    else if (std::memcmp(bytes, "2PSB", 4) == 0)
        header->form = BspForm::bsp2rmq;
    else
        return false;
    for (uint32_t i = 0; i < BSP_LUMPS; ++i) {
        header->lumps[i].offset = le32_get(bytes + 4 + 8 * i);
        header->lumps[i].length = le32_get(bytes + 8 + 8 * i);
    }
    return true;
}

bool bsp_archive_header(const Archive &archive, BspHeader *header)
{
    if (archive.reader != &archive_internal::BSP_READER || !archive.directory)
        return false;
    *header = directory_of(archive).header;
    return true;
}

bool bsp_offer_sides(const BspOffer &offer, BspForm form, uint32_t *width, uint32_t *height)
{
    const bool version_30 = form == BspForm::bsp30;
    if (offer.bytes.size() > UINT32_MAX)
        return false;
    const auto   size = static_cast<uint32_t>(offer.bytes.size());
    MiptexHeader header{};
    if (size < MIPTEX_HEADER_SIZE ||
        tex_parse_header(offer.bytes.data(), size, &header) != PictureProblem::none)
        return false;
    if (version_30) {
        const uint64_t colours =
            uint64_t{header.offsets[3]} + uint64_t{header.width >> 3} * (header.height >> 3);
        if (!inside(colours, 2 + PAL_SIZE, size) ||
            le16_get(offer.bytes.data() + colours) != WAD3_COLOURS)
            return false;
    }
    *width = header.width;
    *height = header.height;
    return true;
}

int bsp_check(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings)
{
    auto report = [findings](Severity severity, std::string what) {
        findings->push_back({severity, false, 0, std::move(what)});
    };
    if (length < BSP_HEADER_SIZE) {
        report(Severity::error, "header is cut short (file " + number(length) + " bytes)");
        return 1;
    }
    BspHeader header{};
    bool      known = false;
    if (!read_header(stream, base, &header, &known))
        return 0;
    if (!known) {
        report(Severity::error, "not a BSP map");
        return 1;
    }
    if (!check_lumps(header, length, report))
        return 1;
    bool failed = false;
    if (!check_slots(stream, base, header.lumps[BSP_TEXTURE_LUMP], report, &failed))
        return failed ? 0 : 1;
    std::vector<Record> records;
    uint32_t            cramped = MISSING_SLOT;
    if (!read_records(stream, base, header, &records, &cramped)) {
        if (cramped == MISSING_SLOT)
            return 0;
        report(Severity::error, "texture slot " + number(cramped) +
                                    " leaves no room for its header before the next texture");
        return 1;
    }
    const Earlier earlier = earlier_entries(records);
    for (uint32_t i = 0; i < records.size(); ++i) {
        if (!check_texture(stream, base, header, records, earlier, i, findings))
            return 0;
    }
    return 1;
}

BspReplaceProblem bsp_replace(const Archive &map, const std::vector<BspOffer> &offers, bool embed,
                              std::FILE *output, std::vector<BspTextureResult> *results)
{
    results->clear();
    BspHeader header{};
    if (!bsp_archive_header(map, &header))
        return BspReplaceProblem::not_a_map;
    const BspLump &textures = header.lumps[BSP_TEXTURE_LUMP];
    const uint64_t old_end = uint64_t{textures.offset} + textures.length;
    for (uint32_t i = 0; i < BSP_LUMPS; ++i) {
        const BspLump &lump = header.lumps[i];
        if (i == BSP_TEXTURE_LUMP || lump.length == 0)
            continue;
        // The header is written anew, and the texture lump moves what follows it.
        const bool over_header = lump.offset < BSP_HEADER_SIZE;
        const bool over_textures = textures.length > 0 && lump.offset < old_end &&
                                   textures.offset < uint64_t{lump.offset} + lump.length;
        if (over_header || over_textures)
            return BspReplaceProblem::overlapping;
    }

    std::unordered_map<std::string, std::vector<const BspOffer *>> by_name;
    for (const BspOffer &offer : offers)
        by_name[ascii_folded(offer.name)].push_back(&offer);
    const std::vector<const BspOffer *> none;
    const Record                       *records = records_of(map);
    std::vector<Decision>               decisions;
    bool                                changed = false;
    for (uint32_t i = 0; i < map.count; ++i) {
        const Record  &r = records[i];
        const auto     found = by_name.find(ascii_folded(name_of(r.name)));
        const Decision d =
            decide(r, found == by_name.end() ? none : found->second, header.form, embed);
        changed = changed || d.outcome == BspTextureOutcome::replaced;
        decisions.push_back(d);
        results->push_back(
            {i, name_of(r.name), d.outcome, r.width, r.height, d.offer_width, d.offer_height});
    }

    BspReplaceProblem problem = BspReplaceProblem::none;
    if (!changed) {
        copy_range(map.stream, map.base, 0, map.length, output, &problem);
        return problem;
    }

    std::vector<uint8_t> old_lump(textures.length);
    if (!archive_internal::read_at(map.stream, map.base, textures.offset, old_lump.data(),
                                   old_lump.size()))
        return BspReplaceProblem::cannot_read;
    std::vector<uint8_t> lump;
    std::vector<Record>  kept(records, records + map.count);
    const uint32_t       slot_count = le32_get(old_lump.data());
    if (!build_lump(old_lump, slot_count, kept, decisions, &lump))
        return BspReplaceProblem::too_large;

    const int64_t shift = shift_for(static_cast<int64_t>(lump.size()) - textures.length);
    if (static_cast<int64_t>(map.length) + shift > static_cast<int64_t>(LARGEST))
        return BspReplaceProblem::too_large;
    uint8_t head[BSP_HEADER_SIZE] = {};
    if (!archive_internal::read_at(map.stream, map.base, 0, head, sizeof head))
        return BspReplaceProblem::cannot_read;
    for (uint32_t i = 0; i < BSP_LUMPS; ++i) {
        BspLump lump_i = header.lumps[i];
        if (i == BSP_TEXTURE_LUMP)
            lump_i.length = static_cast<uint32_t>(lump.size());
        else if (lump_i.offset >= old_end)
            lump_i.offset = static_cast<uint32_t>(lump_i.offset + shift);
        else if (lump_i.offset > textures.offset)
            // An empty lump inside the old texture lump's bytes: right after
            // the new one, so that it still lies inside a shrunken map.
            lump_i.offset = static_cast<uint32_t>(static_cast<int64_t>(old_end) + shift);
        le32_put(head + 4 + 8 * i, lump_i.offset);
        le32_put(head + 8 + 8 * i, lump_i.length);
    }
    const uint64_t fill =
        static_cast<uint64_t>(static_cast<int64_t>(textures.length) + shift) - lump.size();
    const uint8_t zeros[BSP_LUMP_ALIGN] = {};
    if (!file_write(output, head, sizeof head))
        return BspReplaceProblem::cannot_write;
    if (!copy_range(map.stream, map.base, BSP_HEADER_SIZE, textures.offset - BSP_HEADER_SIZE,
                    output, &problem))
        return problem;
    if (!file_write(output, lump.data(), static_cast<uint32_t>(lump.size())) ||
        !file_write(output, zeros, static_cast<uint32_t>(fill)))
        return BspReplaceProblem::cannot_write;
    if (!copy_range(map.stream, map.base, old_end, map.length - old_end, output, &problem))
        return problem;
    return BspReplaceProblem::none;
}
