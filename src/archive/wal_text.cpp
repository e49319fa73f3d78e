// Wal.txt written and read.
#include "archive/wal_text.h"

#include "support/ascii.h"
#include "support/byteorder.h"
#include "support/file.h"
#include "support/platform.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <utility>

namespace {

constexpr char   FIRST_LINE[] = "lumpkit wal 1";
constexpr size_t NEXT_AT = 56;
constexpr size_t RUN_LINE_BYTES = 32;

bool printable_name_byte(uint8_t byte)
{
    return byte > 0x20 && byte < 0x7F;
}

// A name field as its text when that says all of it, else as its 32 bytes.
// "-" is how a missing next frame reads, so a next frame of that name goes
// as bytes.
std::string name_field_line(const char *key, const uint8_t *field, bool next)
{
    const void  *zero = std::memchr(field, 0, WAL_NAME_FIELD);
    const size_t used =
        zero ? static_cast<size_t>(static_cast<const uint8_t *>(zero) - field) : WAL_NAME_FIELD;
    bool plain = used < WAL_NAME_FIELD;
    for (size_t i = 0; plain && i < WAL_NAME_FIELD; ++i)
        plain = i < used ? printable_name_byte(field[i]) : field[i] == 0;
    const std::string text(reinterpret_cast<const char *>(field), plain ? used : 0);
    if (next && plain && used == 0)
        return "next -\n";
    if (plain && !(next && text == "-"))
        return std::string(key) + " " + text + "\n";
    return std::string(key) + "_bytes " + ascii_hex(field, WAL_NAME_FIELD) + "\n";
}

bool read_at(std::FILE *stream, uint64_t at, uint8_t *bytes, size_t size)
{
    return at <= INT64_MAX && platform_seek(stream, static_cast<int64_t>(at), SEEK_SET) == 0 &&
           file_read(stream, bytes, static_cast<uint32_t>(size)) == 1;
}

bool parse_hex(const std::string &text, std::string *bytes)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    bytes->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = ascii_hex_digit(text[i]), low = ascii_hex_digit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        *bytes += static_cast<char>(high << 4 | low);
    }
    return true;
}

bool parse_unsigned(const std::string &text, uint64_t most, uint64_t *value)
{
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (digit > most || number > (most - digit) / 10)
            return false;
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

bool parse_signed(const std::string &text, int32_t *value)
{
    const bool negative = !text.empty() && text[0] == '-';
    uint64_t   magnitude = 0;
    if (!parse_unsigned(negative ? text.substr(1) : text,
                        negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX}, &magnitude))
        return false;
    *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                      : static_cast<int32_t>(magnitude);
    return true;
}

std::vector<std::string> split_spaces(const std::string &text)
{
    std::vector<std::string> parts;
    size_t                   at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        if (end > at)
            parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

} // namespace

bool wal_describe(std::FILE *stream, uint64_t base, uint64_t length, const WalHeader &header,
                  const std::vector<std::string> &files, bool every_level, std::string *text)
{
    uint8_t raw[WAL_HEADER_SIZE];
    if (length < WAL_HEADER_SIZE || !read_at(stream, base, raw, sizeof raw))
        return false;
    WalLayout layout;
    layout.width = header.width;
    layout.height = header.height;
    for (int level = 0; level < WAL_LEVELS; ++level)
        layout.offsets[level] = header.offsets[level];
    layout.length = length;

    std::string out = std::string(FIRST_LINE) + "\n";
    out += name_field_line("name", raw, false);
    out += "width " + std::to_string(header.width) + "\n";
    out += "height " + std::to_string(header.height) + "\n";
    out += "offsets";
    for (int level = 0; level < WAL_LEVELS; ++level)
        out += " " + std::to_string(header.offsets[level]);
    out += "\n";
    out += name_field_line("next", raw + NEXT_AT, true);
    char number[32];
    std::snprintf(number, sizeof number, "0x%08" PRIx32, header.flags);
    out += "flags " + std::string(number) + "\n";
    std::snprintf(number, sizeof number, "0x%08" PRIx32, header.contents);
    out += "contents " + std::string(number) + "\n";
    out += "value " + std::to_string(header.value) + "\n";
    out += "length " + std::to_string(length) + "\n";
    for (size_t level = 0; level < files.size(); ++level)
        out += "level " + std::to_string(level) + " " + files[level] + "\n";

    // The bytes past the header that no level written holds: between levels,
    // after the last, and those of a level cut short or beginning inside the
    // header, which pack cannot make again. A whole level not written is
    // pack's to make only when just level 0 was asked for.
    std::vector<std::pair<uint64_t, uint64_t>> held;
    for (int level = 0; level < WAL_LEVELS; ++level) {
        const bool written = static_cast<size_t>(level) < files.size();
        if (wal_level_whole(layout, level) && (written || !every_level))
            held.emplace_back(layout.offsets[level],
                              layout.offsets[level] +
                                  uint64_t{layout.width >> level} * (layout.height >> level));
    }
    std::sort(held.begin(), held.end());
    uint64_t at = WAL_HEADER_SIZE;
    size_t   next_held = 0;
    uint8_t  chunk[RUN_LINE_BYTES];
    while (at < length) {
        while (next_held < held.size() && held[next_held].second <= at)
            ++next_held;
        if (next_held < held.size() && held[next_held].first <= at) {
            at = held[next_held].second;
            continue;
        }
        const uint64_t until = next_held < held.size() ? held[next_held].first : length;
        const size_t   size = static_cast<size_t>(std::min<uint64_t>(until - at, RUN_LINE_BYTES));
        if (!read_at(stream, base + at, chunk, size))
            return false;
        out += "bytes " + std::to_string(at) + " " + ascii_hex(chunk, size) + "\n";
        at += size;
    }
    *text = std::move(out);
    return true;
}

bool wal_read_description(const std::string &text, WalDescription *description,
                          WalTextProblem *problem)
{
    *description = WalDescription();
    WalLayout               &layout = description->layout;
    std::vector<std::string> seen;
    bool                     named = false;
    size_t                   line_number = 0;
    size_t                   at = 0;
    const auto               fail = [&](const std::string &what) {
        problem->line = line_number;
        problem->what = what;
        return false;
    };
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line_number == 1) {
            if (line != FIRST_LINE)
                return fail(std::string("the first line is not \"") + FIRST_LINE + "\"");
            continue;
        }
        if (line.empty())
            continue;
        const size_t      space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value =
            space == std::string::npos ? std::string() : line.substr(space + 1);
        std::string once = key;
        if (key == "level" || key == "bytes") {
            const std::vector<std::string> parts = split_spaces(value);
            if (parts.size() < 2)
                return fail(key + " needs " +
                            (key == "level" ? "a level and a file" : "an offset and bytes"));
            if (key == "level") {
                uint64_t level = 0;
                if (!parse_unsigned(parts[0], WAL_LEVELS - 1, &level))
                    return fail("the level is not 0 to 3");
                const std::string file = value.substr(value.find(parts[0]) + parts[0].size() + 1);
                if (file.empty() || file == "." || file == ".." ||
                    file.find_first_of("/\\") != std::string::npos)
                    return fail("the level's file is not a file name in the folder");
                once = "level " + parts[0];
                description->files[level] = file;
            } else {
                WalRun run;
                if (parts.size() != 2 || !parse_unsigned(parts[0], UINT32_MAX, &run.offset) ||
                    !parse_hex(parts[1], &run.bytes))
                    return fail("bytes needs an offset and an even number of hex digits");
                description->kept.push_back(std::move(run));
                continue;
            }
        } else if (key == "name" || key == "name_bytes" || key == "next" || key == "next_bytes") {
            const bool next = key[1] == 'e' && key[2] == 'x';
            once = next ? "next" : "name";
            uint8_t *field = next ? layout.next : layout.name;
            if (key.size() > 4) {
                std::string bytes;
                if (!parse_hex(value, &bytes) || bytes.size() != WAL_NAME_FIELD)
                    return fail(key + " needs 32 bytes in hex");
                std::memcpy(field, bytes.data(), WAL_NAME_FIELD);
            } else if (!(next && value == "-")) {
                for (char c : value) {
                    if (!printable_name_byte(static_cast<uint8_t>(c))) {
                        std::string what = key;
                        what += " holds a space or a byte that is not printable; give ";
                        what += key;
                        what += "_bytes";
                        return fail(what);
                    }
                }
                if (!wal_set_name(field, value))
                    return fail(key + " is " + std::to_string(value.size()) +
                                " bytes; the field keeps 31 and a zero");
            }
            named = named || !next;
        } else if (key == "width" || key == "height" || key == "length") {
            uint64_t number = 0;
            if (!parse_unsigned(value, key == "length" ? UINT32_MAX : 65535, &number))
                return fail(
                    key + " is not a number" +
                    (key == "length" ? std::string(" below 2^32") : std::string(" of 0 to 65535")));
            if (key == "length") {
                layout.length = number;
                description->has_length = true;
            } else {
                (key == "width" ? layout.width : layout.height) = static_cast<uint32_t>(number);
            }
        } else if (key == "offsets") {
            const std::vector<std::string> parts = split_spaces(value);
            if (parts.size() != WAL_LEVELS)
                return fail("offsets needs four numbers");
            for (int level = 0; level < WAL_LEVELS; ++level) {
                uint64_t number = 0;
                if (!parse_unsigned(parts[level], UINT32_MAX, &number))
                    return fail("offsets needs four numbers below 2^32");
                layout.offsets[level] = static_cast<uint32_t>(number);
            }
            description->has_offsets = true;
        } else if (key == "flags" || key == "contents") {
            std::string bad;
            if (!(key == "flags" ? wal_parse_flags(value, &layout.flags, &bad)
                                 : wal_parse_contents(value, &layout.contents, &bad))) {
                std::string what = key;
                what += ": \"";
                what += bad;
                what += "\" is neither a number nor a name of a bit";
                return fail(what);
            }
        } else if (key == "value") {
            if (!parse_signed(value, &layout.value))
                return fail("value is not a number of 32 bits");
        } else {
            return fail("\"" + key + "\" is no key of Wal.txt");
        }
        if (std::find(seen.begin(), seen.end(), once) != seen.end())
            return fail(once + " is given twice");
        seen.push_back(once);
    }
    line_number = 0;
    if (text.empty())
        return fail(std::string("empty; its first line is \"") + FIRST_LINE + "\"");
    if (!named)
        return fail("no name is given");
    if (description->files[0].empty())
        return fail("no \"level 0\" file is given");
    description->has_sides = std::find(seen.begin(), seen.end(), "width") != seen.end() &&
                             std::find(seen.begin(), seen.end(), "height") != seen.end();
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    for (const WalRun &run : description->kept)
        runs.emplace_back(run.offset, run.offset + run.bytes.size());
    std::sort(runs.begin(), runs.end());
    for (size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].first < runs[i - 1].second)
            return fail("two bytes lines overlap at offset " + std::to_string(runs[i].first));
    }
    return true;
}
