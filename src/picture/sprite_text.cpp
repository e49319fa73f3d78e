// Sprite.txt written and read.
#include "picture/sprite_text.h"

#include "support/ascii.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

constexpr char   FIRST_LINE[] = "lumpkit sprite 1";
constexpr size_t BYTES_A_LINE = 32;

std::string hex_bits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08" PRIx32, bits);
    return text;
}

// The words of a line, split at spaces and tabs; rest is where the word
// after count words begins (a picture's file may hold spaces).
std::vector<std::string> words_of(const std::string &line, size_t count, std::string *rest)
{
    std::vector<std::string> words;
    size_t                   at = 0;
    auto                     blank = [](char c) { return c == ' ' || c == '\t'; };
    while (at < line.size()) {
        while (at < line.size() && blank(line[at]))
            ++at;
        if (at == line.size())
            break;
        if (rest && words.size() == count) {
            size_t end = line.size();
            while (end > at && blank(line[end - 1]))
                --end;
            *rest = line.substr(at, end - at);
            return words;
        }
        size_t end = at;
        while (end < line.size() && !blank(line[end]))
            ++end;
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// Whether a name is a file beside the description: extraction writes only
// such names, and pack reads nothing else (no folder, no "..", no absolute
// name), as Wal.txt's level files are judged.
bool plain_file_name(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos;
}

bool unsigned_of(const std::string &word, uint32_t *value)
{
    const char *end = word.data() + word.size();
    const auto  result = std::from_chars(word.data(), end, *value);
    return !word.empty() && result.ec == std::errc() && result.ptr == end;
}

bool signed_of(const std::string &word, int32_t *value)
{
    const char *end = word.data() + word.size();
    const auto  result = std::from_chars(word.data(), end, *value);
    return !word.empty() && result.ec == std::errc() && result.ptr == end;
}

// "0x" and eight hex digits are the float's bits; anything else a decimal.
bool float_of(const std::string &word, float *value)
{
    if (word.size() == 10 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        uint32_t    bits = 0;
        const char *end = word.data() + word.size();
        const auto  result = std::from_chars(word.data() + 2, end, bits, 16);
        if (result.ec != std::errc() || result.ptr != end)
            return false;
        std::memcpy(value, &bits, sizeof bits);
        return true;
    }
    const char *end = word.data() + word.size();
    const auto  result = std::from_chars(word.data(), end, *value);
    return !word.empty() && result.ec == std::errc() && result.ptr == end;
}

} // namespace

std::string sprite_description_text(const SpriteHeader             &header,
                                    const std::vector<SpriteFrame> &pictures,
                                    const std::vector<std::string> &files, const uint8_t *trailing,
                                    size_t trailing_size)
{
    std::string text = std::string(FIRST_LINE) + "\n";
    auto        line = [&text](const char *key, const std::string &value) {
        text += std::string(key) + " " + value + "\n";
    };
    line("version", std::to_string(header.version));
    line("type", std::to_string(header.type));
    line("format", std::to_string(header.format));
    line("radius", hex_bits(header.radius));
    line("max_width", std::to_string(header.max_width));
    line("max_height", std::to_string(header.max_height));
    line("beam_length", hex_bits(header.beam_length));
    line("sync", std::to_string(header.sync));
    line("palette", header.version == SPRITE_HALF_LIFE
                        ? "own " + std::to_string(header.colours) + " " + SPRITE_OWN_PALETTE_FILE
                    : header.version == SPRITE_QUAKE ? std::string("game")
                                                     : std::string("none"));
    line("frames", std::to_string(header.frame_count));
    for (size_t i = 0; i < pictures.size(); ++i) {
        const SpriteFrame &picture = pictures[i];
        const std::string  kind =
            picture.group_size == 0
                 ? std::string("single -")
                 : "group " + std::to_string(picture.group_size) + " " + hex_bits(picture.interval);
        text += "picture " + std::to_string(picture.group) + " " +
                std::to_string(picture.in_group) + " " + kind + " " +
                std::to_string(picture.origin_x) + " " + std::to_string(picture.origin_y) + " " +
                std::to_string(picture.width) + " " + std::to_string(picture.height) + " " +
                files[i] + "\n";
    }
    if (trailing_size > 0) {
        line("trailing", std::to_string(trailing_size));
        for (size_t at = 0; at < trailing_size; at += BYTES_A_LINE)
            text += "bytes " +
                    ascii_hex(trailing + at, std::min<size_t>(BYTES_A_LINE, trailing_size - at)) +
                    "\n";
    }
    return text;
}

bool sprite_description_parse(const std::string &text, SpriteDescription *description,
                              size_t *line_number, std::string *why)
{
    *description = SpriteDescription();
    SpriteHeader &header = description->header;
    *line_number = 0;
    std::map<std::string, bool> seen;
    bool                        first = true;
    uint64_t                    trailing_count = 0;
    bool                        has_trailing = false;
    auto                        fail = [why](const std::string &words) {
        *why = words;
        return false;
    };
    size_t at = 0;
    while (at < text.size()) {
        const size_t newline = text.find('\n', at);
        const size_t end = newline == std::string::npos ? text.size() : newline;
        std::string  line = text.substr(at, end - at);
        at = newline == std::string::npos ? text.size() : newline + 1;
        ++*line_number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first) {
            if (line != FIRST_LINE)
                return fail(std::string("not a sprite description (its first line is not \"") +
                            FIRST_LINE + "\")");
            first = false;
            continue;
        }
        std::vector<std::string> words = words_of(line, SIZE_MAX, nullptr);
        if (words.empty() || words[0][0] == '#')
            continue;
        const std::string &key = words[0];
        if (key == "picture") {
            if (!seen["frames"])
                return fail("a picture before the frames line");
            if (has_trailing)
                return fail("a picture after the trailing bytes");
            SpriteFrame picture{};
            picture.index = static_cast<uint32_t>(description->pictures.size());
            const bool single = words.size() > 3 && words[3] == "single";
            // The words before the file: 9 for a single picture, 10 for a
            // group's (its count and interval in place of "-").
            const size_t count = single ? 9 : 10;
            std::string  file;
            words = words_of(line, count, &file);
            if (words.size() < count || file.empty())
                return fail("a picture line is: picture FRAME PLACE single - X Y WIDTH HEIGHT "
                            "FILE, or with group COUNT INTERVAL in place of single -");
            if (!unsigned_of(words[1], &picture.group) || !unsigned_of(words[2], &picture.in_group))
                return fail("a frame or place that is not a number");
            if (single) {
                if (words[4] != "-")
                    return fail("a single picture has \"-\" for its interval");
            } else if (words[3] == "group") {
                if (!unsigned_of(words[4], &picture.group_size) || picture.group_size == 0)
                    return fail("a group's count that is not a number above 0");
                if (!float_of(words[5], &picture.interval))
                    return fail("an interval that is not a float (0x and 8 hex digits, or a "
                                "decimal)");
            } else {
                return fail("a picture's kind is single or group");
            }
            const size_t numbers = count - 4;
            if (!signed_of(words[numbers], &picture.origin_x) ||
                !signed_of(words[numbers + 1], &picture.origin_y))
                return fail("an origin that is not a signed 32-bit number");
            if (!unsigned_of(words[numbers + 2], &picture.width) ||
                !unsigned_of(words[numbers + 3], &picture.height) || picture.width > INT32_MAX ||
                picture.height > INT32_MAX)
                return fail("a side that is not a number from 0 to 2147483647");
            if (!plain_file_name(file))
                return fail("the picture's file is not a file name in the folder");
            description->pictures.push_back(picture);
            description->files.push_back(file);
            continue;
        }
        if (key == "bytes") {
            if (!has_trailing)
                return fail("bytes before the trailing line");
            if (words.size() != 2 || words[1].size() % 2 != 0)
                return fail("a bytes line is bytes and pairs of hex digits");
            for (size_t i = 0; i < words[1].size(); i += 2) {
                const int high = ascii_hex_digit(words[1][i]),
                          low = ascii_hex_digit(words[1][i + 1]);
                if (high < 0 || low < 0)
                    return fail("a bytes line is bytes and pairs of hex digits");
                description->trailing.push_back(static_cast<uint8_t>(high * 16 + low));
            }
            if (description->trailing.size() > trailing_count)
                return fail("more bytes than the trailing line says");
            continue;
        }
        if (seen[key])
            return fail("\"" + key + "\" given twice");
        seen[key] = true;
        if (key == "palette") {
            if (words.size() == 2 && (words[1] == "game" || words[1] == "none")) {
                if (words[1] == "game" ? header.version != SPRITE_QUAKE
                                       : header.version != SPRITE_RGBA)
                    return fail("the palette does not suit the version (1: game, 2: own, 32: "
                                "none)");
                continue;
            }
            if (words.size() < 4 || words[1] != "own" || !unsigned_of(words[2], &header.colours))
                return fail("a palette line is: palette own COUNT FILE, game or none");
            if (header.version != SPRITE_HALF_LIFE)
                return fail("the palette does not suit the version (1: game, 2: own, 32: none)");
            if (header.colours > SPRITE_MAX_COLOURS)
                return fail("a palette of more than 256 colours");
            std::string file;
            words_of(line, 3, &file);
            if (!plain_file_name(file))
                return fail("the palette's file is not a file name in the folder");
            description->palette_file = file;
            continue;
        }
        if (words.size() != 2)
            return fail("\"" + key + "\" takes one value");
        const std::string &value = words[1];
        bool               ok = true;
        if (key == "version") {
            ok = unsigned_of(value, &header.version) &&
                 (header.version == SPRITE_QUAKE || header.version == SPRITE_HALF_LIFE ||
                  header.version == SPRITE_RGBA);
            if (!ok)
                return fail("a version other than 1, 2 and 32");
        } else if (key == "type") {
            ok = unsigned_of(value, &header.type);
        } else if (key == "format") {
            ok = unsigned_of(value, &header.format);
        } else if (key == "radius") {
            ok = float_of(value, &header.radius);
        } else if (key == "max_width") {
            ok = unsigned_of(value, &header.max_width);
        } else if (key == "max_height") {
            ok = unsigned_of(value, &header.max_height);
        } else if (key == "beam_length") {
            ok = float_of(value, &header.beam_length);
        } else if (key == "sync") {
            ok = unsigned_of(value, &header.sync);
        } else if (key == "frames") {
            ok = unsigned_of(value, &header.frame_count);
        } else if (key == "trailing") {
            uint32_t count = 0;
            ok = unsigned_of(value, &count);
            trailing_count = count;
            has_trailing = true;
        } else {
            return fail("an unknown line \"" + key + "\"");
        }
        if (!ok)
            return fail("\"" + key + "\" of a value that is not its number");
        if (key == "version" && seen["palette"])
            return fail("the version comes before the palette");
    }
    *line_number = 0;
    if (first)
        return fail("an empty description");
    static const char *const REQUIRED[] = {"version",   "type",       "format",      "radius",
                                           "max_width", "max_height", "beam_length", "sync",
                                           "palette",   "frames"};
    for (const char *key : REQUIRED)
        if (!seen[key])
            return fail(std::string("no \"") + key + "\" line");
    if (header.version != SPRITE_HALF_LIFE && header.format != 0)
        return fail("a texture format for a sprite other than version 2, which has none");
    if (description->trailing.size() != trailing_count)
        return fail("fewer bytes than the trailing line says");
    return true;
}
