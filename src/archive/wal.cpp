// The WAL reader, its bid and its check.
#include "archive/wal.h"

#include "archive/archive_internal.h"
#include "support/ascii.h"
#include "support/byteorder.h"
#include "support/mem.h"

#include <cstring>

namespace {

using archive_internal::inside;
using archive_internal::number;
using archive_internal::range_text;

constexpr uint32_t WIDTH_AT = WAL_NAME_FIELD;
constexpr uint32_t OFFSETS_AT = WIDTH_AT + 8;
constexpr uint32_t NEXT_AT = OFFSETS_AT + 4 * WAL_LEVELS;
constexpr uint32_t FLAGS_AT = NEXT_AT + WAL_NAME_FIELD;
static_assert(FLAGS_AT + 12 == WAL_HEADER_SIZE, "the header's fields fill its 100 bytes");
// A picture's sides are 16-bit everywhere else; no texture is larger.
constexpr uint32_t LARGEST_SIDE = 65535;
// A bid on consistent fields is weaker than one on a 32-bit magic.
constexpr int WAL_BID = 16;

// The game's names of the bits, without their prefix.
struct Bit {
    uint32_t    value;
    const char *name;
};
const Bit SURFACE_BITS[] = {
    {0x1, "LIGHT"},    {0x2, "SLICK"},    {0x4, "SKY"},     {0x8, "WARP"},   {0x10, "TRANS33"},
    {0x20, "TRANS66"}, {0x40, "FLOWING"}, {0x80, "NODRAW"}, {0x100, "HINT"}, {0x200, "SKIP"},
};
const Bit CONTENTS_BITS[] = {
    {0x1, "SOLID"},
    {0x2, "WINDOW"},
    {0x4, "AUX"},
    {0x8, "LAVA"},
    {0x10, "SLIME"},
    {0x20, "WATER"},
    {0x40, "MIST"},
    {0x8000, "AREAPORTAL"},
    {0x10000, "PLAYERCLIP"},
    {0x20000, "MONSTERCLIP"},
    {0x40000, "CURRENT_0"},
    {0x80000, "CURRENT_90"},
    {0x100000, "CURRENT_180"},
    {0x200000, "CURRENT_270"},
    {0x400000, "CURRENT_UP"},
    {0x800000, "CURRENT_DOWN"},
    {0x1000000, "ORIGIN"},
    {0x2000000, "MONSTER"},
    {0x4000000, "DEADMONSTER"},
    {0x8000000, "DETAIL"},
    {0x10000000, "TRANSLUCENT"},
    {0x20000000, "LADDER"},
};

template <size_t N> std::vector<std::string> names_of(uint32_t bits, const Bit (&table)[N])
{
    std::vector<std::string> names;
    for (uint32_t bit = 1; bit != 0; bit <<= 1) {
        if (!(bits & bit))
            continue;
        const char *name = nullptr;
        for (const Bit &known : table) {
            if (known.value == bit)
                name = known.name;
        }
        if (name) {
            names.push_back(name);
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(bit));
            names.push_back(hex);
        }
    }
    return names;
}

bool printable(uint8_t c)
{
    return c >= 0x20 && c < 0x7F;
}

// The field's text up to its first zero, and whether there is one.
std::string field_text(const uint8_t *field, bool *terminated)
{
    const void *zero = std::memchr(field, '\0', WAL_NAME_FIELD);
    *terminated = zero != nullptr;
    const size_t used =
        zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - field) : WAL_NAME_FIELD;
    return std::string(reinterpret_cast<const char *>(field), used);
}

// A WAL has no magic. What is taken for one: a name of printable characters
// ended by a zero inside its 32 bytes; sides of at most 65535; level 0 after
// the header; the levels that have an offset in ascending order; and as much
// of the next frame's name as the first bytes show, printable up to a zero.
// That much holds for every texture the tools write, cut short or not, and
// for nothing that begins with another kind's magic but by chance; the bid
// stays below theirs, so a magic always wins. Sides of 0 and levels outside
// the file are still bid on, so that the check says what is wrong.
int wal_bid(const uint8_t *head, size_t size, uint64_t /*length*/)
{
    if (size < NEXT_AT)
        return 0;
    size_t name = 0;
    while (name < WAL_NAME_FIELD && head[name] != 0) {
        if (!printable(head[name]))
            return 0;
        ++name;
    }
    if (name == 0 || name == WAL_NAME_FIELD)
        return 0;
    if (le32_get(head + WIDTH_AT) > LARGEST_SIDE || le32_get(head + WIDTH_AT + 4) > LARGEST_SIDE)
        return 0;
    uint32_t last = le32_get(head + OFFSETS_AT);
    if (last < WAL_HEADER_SIZE)
        return 0;
    for (int level = 1; level < WAL_LEVELS; ++level) {
        const uint32_t offset = le32_get(head + OFFSETS_AT + 4 * level);
        if (offset == 0)
            continue;
        if (offset < last)
            return 0;
        last = offset;
    }
    for (size_t i = NEXT_AT; i < size && i < NEXT_AT + WAL_NAME_FIELD && head[i] != 0; ++i) {
        if (!printable(head[i]))
            return 0;
    }
    return WAL_BID;
}

// The header as read, kept as the directory.
const uint8_t *header_bytes(const Archive &archive)
{
    return static_cast<const uint8_t *>(archive.directory.get());
}

// Whether the header can be listed: sides of 1 to 65535 and level 0 inside
// the file. The smaller levels may be cut short, as they are in files that
// editors had to read anyway: only the check says so.
bool readable(const WalHeader &header, uint64_t length)
{
    return header.width >= 1 && header.height >= 1 && header.width <= LARGEST_SIDE &&
           header.height <= LARGEST_SIDE && wal_level_inside(header, 0, length);
}

ArchiveProblem read_wal(Archive *archive)
{
    if (archive->length < WAL_HEADER_SIZE)
        return ArchiveProblem::bad_directory;
    MemPtr<uint8_t> bytes(static_cast<uint8_t *>(mem_alloc(WAL_HEADER_SIZE)));
    if (!archive_internal::read_at(archive->stream, archive->base, 0, bytes.get(), WAL_HEADER_SIZE))
        return ArchiveProblem::bad_directory;
    WalHeader header;
    wal_parse_header(bytes.get(), &header);
    if (!readable(header, archive->length))
        return ArchiveProblem::bad_directory;
    archive->directory.reset(bytes.release());
    archive->count = 1;
    return ArchiveProblem::none;
}

ArchiveEntry wal_entry(const Archive &archive, uint32_t /*index*/)
{
    bool         terminated = false;
    ArchiveEntry entry;
    entry.name = field_text(header_bytes(archive), &terminated);
    entry.unterminated = !terminated;
    entry.offset = 0;
    entry.size = archive.length;
    entry.unpacked_size = entry.size;
    return entry;
}

// A texture is drawn in the game's palette, which it does not hold.
uint32_t wal_palette(const Archive &archive)
{
    return archive.count;
}

int check_wal(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings)
{
    return wal_check(stream, base, length, findings);
}

} // namespace

namespace archive_internal {

const ArchiveReader WAL_READER = {
    "WAL",    WAL_NAME_FIELD, false,       false,     wal_bid,
    read_wal, wal_entry,      wal_palette, check_wal, WAL_HEADER_SIZE,
};

} // namespace archive_internal

void wal_parse_header(const uint8_t *bytes, WalHeader *header)
{
    header->name = field_text(bytes, &header->name_terminated);
    header->width = le32_get(bytes + WIDTH_AT);
    header->height = le32_get(bytes + WIDTH_AT + 4);
    for (int level = 0; level < WAL_LEVELS; ++level)
        header->offsets[level] = le32_get(bytes + OFFSETS_AT + 4 * level);
    header->next = field_text(bytes + NEXT_AT, &header->next_terminated);
    header->flags = le32_get(bytes + FLAGS_AT);
    header->contents = le32_get(bytes + FLAGS_AT + 4);
    header->value = static_cast<int32_t>(le32_get(bytes + FLAGS_AT + 8));
}

uint64_t wal_level_size(const WalHeader &header, int level)
{
    return uint64_t{header.width >> level} * (header.height >> level);
}

bool wal_level_inside(const WalHeader &header, int level, uint64_t length)
{
    const uint32_t offset = header.offsets[level];
    return offset >= WAL_HEADER_SIZE && inside(offset, wal_level_size(header, level), length);
}

Picture *wal_read_level(std::FILE *stream, uint64_t base, uint64_t length, const WalHeader &header,
                        int level)
{
    if (!stream || level < 0 || level >= WAL_LEVELS || header.width > LARGEST_SIDE ||
        header.height > LARGEST_SIDE || !wal_level_inside(header, level, length))
        return nullptr;
    const uint32_t width = header.width >> level;
    const uint32_t height = header.height >> level;
    if (width == 0 || height == 0)
        return nullptr;
    PicturePtr picture(pic_new());
    picture->pixels = static_cast<uint8_t *>(mem_alloc(width * height));
    picture->width = static_cast<uint16_t>(width);
    picture->height = static_cast<uint16_t>(height);
    if (!archive_internal::read_at(stream, base, header.offsets[level], picture->pixels,
                                   uint64_t{width} * height))
        return nullptr;
    return picture.release();
}

bool wal_archive_header(const Archive &archive, WalHeader *header)
{
    if (archive.reader != &archive_internal::WAL_READER || !archive.directory)
        return false;
    wal_parse_header(header_bytes(archive), header);
    return true;
}

std::vector<std::string> wal_flag_names(uint32_t flags)
{
    return names_of(flags, SURFACE_BITS);
}

std::vector<std::string> wal_contents_names(uint32_t contents)
{
    return names_of(contents, CONTENTS_BITS);
}

namespace {

// A number of 32 bits: decimal, or hexadecimal after 0x.
bool parse_bits_number(const std::string &text, uint32_t *value)
{
    const bool   hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t from = hex ? 2 : 0;
    if (text.size() == from || text.size() - from > (hex ? 8u : 10u))
        return false;
    uint64_t number = 0;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = ascii_lower(text[i]);
        int        digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            return false;
        number = number * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    if (number > UINT32_MAX)
        return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

template <size_t N>
bool parse_bits(const std::string &text, const Bit (&table)[N], uint32_t *bits, std::string *bad)
{
    uint32_t result = 0;
    size_t   start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(",|", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string part = text.substr(start, end - start);
        uint32_t          value = 0;
        bool              known = parse_bits_number(part, &value);
        for (const Bit &bit : table) {
            if (!known && ascii_equal_nocase(part.c_str(), bit.name)) {
                value = bit.value;
                known = true;
            }
        }
        if (!known) {
            *bad = part;
            return false;
        }
        result |= value;
        start = end + 1;
    }
    *bits = result;
    return true;
}

} // namespace

bool wal_parse_flags(const std::string &text, uint32_t *flags, std::string *bad)
{
    return parse_bits(text, SURFACE_BITS, flags, bad);
}

bool wal_parse_contents(const std::string &text, uint32_t *contents, std::string *bad)
{
    return parse_bits(text, CONTENTS_BITS, contents, bad);
}

int wal_check(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings)
{
    auto report = [findings](Severity severity, std::string what) {
        findings->push_back({severity, false, 0, std::move(what)});
    };
    if (length < WAL_HEADER_SIZE) {
        report(Severity::error, "header cut short: " + number(length) + " bytes, expected " +
                                    number(WAL_HEADER_SIZE));
        return 1;
    }
    uint8_t bytes[WAL_HEADER_SIZE];
    if (!archive_internal::read_at(stream, base, 0, bytes, sizeof bytes))
        return 0;
    WalHeader header;
    wal_parse_header(bytes, &header);

    if (!header.name_terminated)
        report(Severity::error, "the name fills its 32 bytes with no terminating zero");
    else if (header.name.empty())
        report(Severity::warning, "the name is empty");
    if (!header.next_terminated)
        report(Severity::error,
               "the next frame's name fills its 32 bytes with no terminating zero");
    if (header.width == 0 || header.height == 0 || header.width > LARGEST_SIDE ||
        header.height > LARGEST_SIDE) {
        report(Severity::error, "sides of " + number(header.width) + " x " + number(header.height) +
                                    ": expected 1 to 65535 each");
        return 1;
    }
    bool placed[WAL_LEVELS] = {};
    for (int level = 0; level < WAL_LEVELS; ++level) {
        const uint32_t    offset = header.offsets[level];
        const uint64_t    size = wal_level_size(header, level);
        const Severity    severity = level == 0 ? Severity::error : Severity::warning;
        const std::string which = "level " + number(static_cast<uint64_t>(level));
        if (offset < WAL_HEADER_SIZE) {
            report(severity, which + " begins inside the header (offset " + number(offset) + ")");
            continue;
        }
        if (!inside(offset, size, length)) {
            report(severity, which + " lies outside the file " + range_text(offset, size, length));
            continue;
        }
        placed[level] = true;
        // Levels sharing bytes draw wrongly at some distance, whatever their order.
        for (int earlier = 0; earlier < level; ++earlier) {
            const uint64_t start = header.offsets[earlier];
            const uint64_t end = start + wal_level_size(header, earlier);
            if (placed[earlier] && size > 0 && start < end && offset < end &&
                start < offset + size) {
                report(Severity::warning,
                       which + " overlaps level " + number(static_cast<uint64_t>(earlier)));
                break;
            }
        }
    }
    return 1;
}
