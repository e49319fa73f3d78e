// What lumpkit's end-to-end tests share: running the built program in a
// folder, archives and pictures built byte by byte, the portable file names
// written from their rules, a JSON reader of the tests' own, and PNG files
// decoded by libspng (where the build has it) into indices and colours.
#pragma once

#include "common/testkit.h"
#include "tool/tool_fixtures.h"

#include <gtest/gtest.h>

#ifdef LUMPEX_HAVE_SPNG
#    include <spng.h>
#endif

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kit {

using testkit::le16;
using testkit::le32;
using testkit::Lump;
using toolkit::ToolRun;

// lumpkit run in dir, and every file found there afterwards.
inline ToolRun run(const testkit::TempDir &dir, const std::vector<std::string> &args,
                   testkit::RunOptions options = testkit::RunOptions())
{
    options.cwd = dir.path();
    ToolRun result;
    result.outcome = testkit::run_program(testkit::lumpkit_binary(), args, options);
    result.files = testkit::list_files(dir.path());
    return result;
}

// A folder and a file inside it, as lumpkit's messages print them.
inline std::string in(const std::string &folder, const std::string &file)
{
    return folder + testkit::SEP + file;
}

const char TRY_HELP[] = "Try 'lumpkit --help' for more information.\n";

// Every file under root with its bytes, to compare a folder before and after.
inline std::map<std::string, std::string> snapshot(const std::string &root)
{
    std::map<std::string, std::string> files;
    for (const std::string &file : testkit::list_files(root))
        files[file] = testkit::read_file(root + "/" + file);
    return files;
}

// The archive kinds by their magic.
inline std::string with_magic(std::string archive, const char *magic)
{
    archive.replace(0, 4, magic);
    return archive;
}

// An archive whose directory (entries as wad_entry builds them) comes right
// after the header and whose data comes last, so that an entry can end
// exactly at the end of the file, or past it.
inline std::string directory_first(const std::vector<std::string> &entries, const std::string &data,
                                   const char *magic = "WAD2")
{
    std::string bytes =
        std::string(magic, 4) + le32(static_cast<uint32_t>(entries.size())) + le32(12);
    for (const std::string &entry : entries)
        bytes += entry;
    return bytes + data;
}
inline uint32_t data_start(size_t entries)
{
    return static_cast<uint32_t>(12 + 32 * entries);
}

// A texture: 16-byte name field, width, height, the four offsets, then the
// levels back to back, level i being (width >> i) x (height >> i) pixels of
// pixel_bytes salted by the level. With a palette (WAD3), the colour count
// 256, the colours and 2 bytes of padding follow.
inline std::string level_pixels(uint32_t width, uint32_t height, int level, uint8_t salt = 0)
{
    return toolkit::pixel_bytes(width >> level, height >> level,
                                static_cast<uint8_t>(salt + 50 * level));
}
inline std::string miptex(const std::string &name, uint32_t width, uint32_t height,
                          uint8_t salt = 0, const std::string &palette = "")
{
    std::string field = name.substr(0, 16);
    field.resize(16, '\0');
    std::string bytes = field + le32(width) + le32(height);
    uint32_t    offset = 40;
    std::string levels;
    for (int level = 0; level < 4; ++level) {
        bytes += le32(offset);
        const std::string pixels = level_pixels(width, height, level, salt);
        levels += pixels;
        offset += static_cast<uint32_t>(pixels.size());
    }
    bytes += levels;
    if (!palette.empty())
        bytes += le16(256) + palette + std::string(2, '\0');
    return bytes;
}

// A WAD3 picture: width, height, the pixels, the colour count, the colours
// and 2 bytes of padding.
inline std::string wad3_picture(uint32_t width, uint32_t height, const std::string &pixels,
                                const std::string &palette)
{
    return le32(width) + le32(height) + pixels + le16(256) + palette + std::string(2, '\0');
}

// An entry name as the file stem it becomes, written from the naming rules:
// `*` as `#`; `#`, `%`, the bytes Windows forbids, bytes below 0x20, 0x7F and
// 0x80 and above as %HH; a device name's first byte and a trailing dot or
// space encoded; the empty name as %00.
inline bool is_device(const std::string &name)
{
    std::string head = name.substr(0, name.find('.'));
    while (!head.empty() && head.back() == ' ')
        head.pop_back();
    for (char &c : head)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL" || head == "CONIN$" ||
        head == "CONOUT$")
        return true;
    return head.size() == 4 && (head.compare(0, 3, "COM") == 0 || head.compare(0, 3, "LPT") == 0) &&
           head[3] >= '0' && head[3] <= '9';
}
inline std::string hex_byte(unsigned char byte)
{
    char text[4];
    std::snprintf(text, sizeof text, "%%%02X", byte);
    return text;
}
inline std::string portable_stem(const std::string &name)
{
    if (name.empty())
        return "%00";
    std::vector<std::string> parts;
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '*')
            parts.push_back("#");
        else if (byte < 0x20 || byte >= 0x7F ||
                 std::string("#%<>:\"/\\|?").find(c) != std::string::npos)
            parts.push_back(hex_byte(byte));
        else
            parts.push_back(std::string(1, c));
    }
    if (is_device(name))
        parts.front() = hex_byte(static_cast<unsigned char>(name.front()));
    if (name.back() == '.' || name.back() == ' ')
        parts.back() = hex_byte(static_cast<unsigned char>(name.back()));
    std::string stem;
    for (const std::string &part : parts)
        stem += part;
    return stem;
}

// File names for a directory in order, clashes (ASCII letters folded) taking
// the smallest free ~N before the extension.
class Names {
  public:
    std::string take(const std::string &name, const std::string &extension)
    {
        const std::string stem = portable_stem(name);
        std::string       file = stem + extension;
        for (unsigned n = 1; taken_.count(folded(file)) != 0; ++n)
            file = stem + "~" + std::to_string(n) + extension;
        taken_.insert(folded(file));
        return file;
    }
    void reserve(const std::string &file) { taken_.insert(folded(file)); }

  private:
    static std::string folded(std::string text)
    {
        for (char &c : text)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return text;
    }
    std::set<std::string> taken_;
};

// The raw file extension of an entry type in a WAD2 archive.
inline const char *raw_extension(char type)
{
    switch (type) {
    case '@':
        return ".lmp";
    case 'B':
        return ".pic";
    case 'E':
        return ".bit";
    case 'D':
        return ".mip";
    default:
        return ".xxx";
    }
}

// One JSON value of the kinds lumpkit writes: a string (its code points,
// each at most 0xFF, as bytes), a non-negative integer or a truth value
// (number 1 for true, 0 for false).
struct JsonValue {
    bool        is_string = false;
    bool        is_bool = false;
    std::string text;
    uint64_t    number = 0;
};
using JsonObject = std::vector<std::pair<std::string, JsonValue>>;

class JsonReader {
  public:
    explicit JsonReader(const std::string &text) : text_(text) {}

    // One object of string, number and truth members, and nothing after it but
    // blanks; false with *error set otherwise.
    bool object(JsonObject *members, std::string *error)
    {
        members->clear();
        if (!take('{'))
            return fail("expected {", error);
        blanks();
        if (peek() == '}') {
            ++at_;
        } else {
            for (;;) {
                std::string key;
                JsonValue   value;
                blanks();
                if (!string(&key))
                    return fail("expected a key", error);
                if (!take(':'))
                    return fail("expected :", error);
                blanks();
                if (peek() == '"') {
                    value.is_string = true;
                    if (!string(&value.text))
                        return fail("bad string", error);
                } else if (word("true")) {
                    value.is_bool = true;
                    value.number = 1;
                } else if (word("false")) {
                    value.is_bool = true;
                } else if (!number(&value.number)) {
                    return fail("expected a string, a number, true or false", error);
                }
                members->emplace_back(key, value);
                if (take(','))
                    continue;
                if (take('}'))
                    break;
                return fail("expected , or }", error);
            }
        }
        blanks();
        return at_ == text_.size() || fail("text after the object", error);
    }

  private:
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool word(const std::string &literal)
    {
        if (text_.compare(at_, literal.size(), literal) != 0)
            return false;
        at_ += literal.size();
        return true;
    }
    void blanks()
    {
        while (at_ < text_.size() && std::string(" \t\r\n").find(text_[at_]) != std::string::npos)
            ++at_;
    }
    bool take(char c)
    {
        blanks();
        if (peek() != c)
            return false;
        ++at_;
        return true;
    }
    bool fail(const std::string &what, std::string *error)
    {
        *error = what + " at byte " + std::to_string(at_);
        return false;
    }
    bool hex4(unsigned *value)
    {
        *value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = peek();
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return false;
            *value = *value * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                             ? c - '0'
                                                             : std::tolower(c) - 'a' + 10);
            ++at_;
        }
        return true;
    }
    // A code point from UTF-8; JSON text is UTF-8, and lumpkit's names need
    // no more than two bytes of it.
    bool utf8(unsigned *value)
    {
        const unsigned char lead = static_cast<unsigned char>(text_[at_++]);
        if (lead < 0x80) {
            *value = lead;
            return true;
        }
        if ((lead & 0xE0) != 0xC0 || at_ >= text_.size())
            return false;
        const unsigned char next = static_cast<unsigned char>(text_[at_++]);
        if ((next & 0xC0) != 0x80)
            return false;
        *value = (lead & 0x1Fu) << 6 | (next & 0x3Fu);
        return *value >= 0x80;
    }
    bool string(std::string *out)
    {
        out->clear();
        if (peek() != '"')
            return false;
        ++at_;
        for (;;) {
            if (at_ >= text_.size())
                return false;
            unsigned   code = 0;
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return false; // control characters must be escaped
            if (c == '\\') {
                ++at_;
                const char        e = text_[at_++];
                const std::string shorts = "\"\\/bfnrt";
                const std::string values = "\"\\/\b\f\n\r\t";
                if (e == 'u') {
                    if (!hex4(&code))
                        return false;
                } else if (shorts.find(e) != std::string::npos) {
                    code = static_cast<unsigned char>(values[shorts.find(e)]);
                } else {
                    return false;
                }
            } else if (!utf8(&code)) {
                return false;
            }
            if (code > 0xFF)
                return false;
            *out += static_cast<char>(code);
        }
    }
    bool number(uint64_t *value)
    {
        *value = 0;
        if (!std::isdigit(static_cast<unsigned char>(peek())))
            return false;
        if (peek() == '0' && at_ + 1 < text_.size() &&
            std::isdigit(static_cast<unsigned char>(text_[at_ + 1])))
            return false; // JSON has no leading zeros
        while (std::isdigit(static_cast<unsigned char>(peek())))
            *value = *value * 10 + static_cast<unsigned>(text_[at_++] - '0');
        return true;
    }

    const std::string &text_;
    size_t             at_ = 0;
};

#ifdef LUMPEX_HAVE_SPNG
// A PNG written by libspng: 8-bit indexed (with a PLTE of the given
// colours, and a tRNS of the given alpha when there is any), RGB or RGBA.
inline std::string encode_png(uint32_t width, uint32_t height, uint8_t colour_type,
                              const std::string &pixels, const std::string &palette = "",
                              const std::string &alpha = "")
{
    spng_ctx *context = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr header{};
    header.width = width;
    header.height = height;
    header.bit_depth = 8;
    header.color_type = colour_type;
    spng_set_ihdr(context, &header);
    if (colour_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(palette.size() / 3);
        for (uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i].red = static_cast<uint8_t>(palette[3 * i]);
            plte.entries[i].green = static_cast<uint8_t>(palette[3 * i + 1]);
            plte.entries[i].blue = static_cast<uint8_t>(palette[3 * i + 2]);
        }
        spng_set_plte(context, &plte);
        if (!alpha.empty()) {
            spng_trns trns{};
            trns.n_type3_entries = static_cast<uint32_t>(alpha.size());
            std::memcpy(trns.type3_alpha, alpha.data(), alpha.size());
            spng_set_trns(context, &trns);
        }
    }
    std::string bytes;
    if (spng_encode_image(context, pixels.data(), pixels.size(), SPNG_FMT_PNG,
                          SPNG_ENCODE_FINALIZE) == 0) {
        size_t length = 0;
        int    error = 0;
        void  *buffer = spng_get_png_buffer(context, &length, &error);
        if (buffer)
            bytes.assign(static_cast<const char *>(buffer), length);
        std::free(buffer);
    }
    spng_ctx_free(context);
    EXPECT_FALSE(bytes.empty()) << "libspng could not write the PNG";
    return bytes;
}
constexpr uint8_t INDEXED = SPNG_COLOR_TYPE_INDEXED;
constexpr uint8_t RGB = SPNG_COLOR_TYPE_TRUECOLOR;
constexpr uint8_t RGBA = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
#else
inline std::string encode_png(uint32_t, uint32_t, uint8_t, const std::string &,
                              const std::string & = "", const std::string & = "")
{
    return std::string();
}
constexpr uint8_t INDEXED = 3;
constexpr uint8_t RGB = 2;
constexpr uint8_t RGBA = 6;
#endif

// A PNG file as libspng reads it: the header's fields, the 256 colours of
// PLTE, whether a tRNS chunk is there and the alpha of each index (255 where
// it gives none), and the pixels as palette indices.
struct DecodedPng {
    std::string error; // empty when decoded
    uint32_t    width = 0, height = 0;
    int         bit_depth = 0, colour_type = 0;
    std::string palette; // 3 bytes a colour, as many colours as PLTE has
    bool        has_trns = false;
    std::string alpha = std::string(256, '\xFF');
    std::string indices;
};

#ifdef LUMPEX_HAVE_SPNG
constexpr bool    HAVE_SPNG = true;
inline DecodedPng decode_png(const std::string &bytes)
{
    DecodedPng png;
    spng_ctx  *context = spng_ctx_new(0);
    if (!context) {
        png.error = "spng_ctx_new failed";
        return png;
    }
    auto failed = [&](const char *step, int code) {
        png.error = std::string(step) + ": " + spng_strerror(code);
        spng_ctx_free(context);
        return png;
    };
    int code = spng_set_png_buffer(context, bytes.data(), bytes.size());
    if (code != 0)
        return failed("buffer", code);
    spng_ihdr header{};
    if ((code = spng_get_ihdr(context, &header)) != 0)
        return failed("IHDR", code);
    png.width = header.width;
    png.height = header.height;
    png.bit_depth = header.bit_depth;
    png.colour_type = header.color_type;
    spng_plte plte{};
    if ((code = spng_get_plte(context, &plte)) != 0)
        return failed("PLTE", code);
    for (uint32_t i = 0; i < plte.n_entries; ++i) {
        png.palette += static_cast<char>(plte.entries[i].red);
        png.palette += static_cast<char>(plte.entries[i].green);
        png.palette += static_cast<char>(plte.entries[i].blue);
    }
    spng_trns trns{};
    code = spng_get_trns(context, &trns);
    if (code == 0) {
        png.has_trns = true;
        for (uint32_t i = 0; i < trns.n_type3_entries && i < 256; ++i)
            png.alpha[i] = static_cast<char>(trns.type3_alpha[i]);
    } else if (code != SPNG_ECHUNKAVAIL) {
        return failed("tRNS", code);
    }
    size_t size = 0;
    if ((code = spng_decoded_image_size(context, SPNG_FMT_PNG, &size)) != 0)
        return failed("size", code);
    png.indices.assign(size, '\0');
    if ((code = spng_decode_image(context, &png.indices[0], size, SPNG_FMT_PNG, 0)) != 0)
        return failed("decode", code);
    spng_ctx_free(context);
    return png;
}
#else
constexpr bool    HAVE_SPNG = false;
inline DecodedPng decode_png(const std::string &)
{
    DecodedPng png;
    png.error = "libspng is not in this build";
    return png;
}
#endif

// Skips the rest of a test that must decode PNG files.
#define LUMPKIT_NEED_SPNG()                                                                        \
    do {                                                                                           \
        if (!kit::HAVE_SPNG)                                                                       \
            GTEST_SKIP() << "libspng is missing from this build: PNG files are not decoded here";  \
    } while (0)

// No transparency, or index 255 see-through.
constexpr int OPAQUE = -1;

// A PNG file that must be 8-bit indexed, width x height, with these indices,
// these 256 colours, and tRNS making exactly `transparent` see-through (or no
// tRNS chunk at all).
inline void expect_png(const std::string &bytes, uint32_t width, uint32_t height,
                       const std::string &indices, const std::string &palette, int transparent)
{
    const DecodedPng png = decode_png(bytes);
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png.width, width);
    EXPECT_EQ(png.height, height);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.colour_type, 3); // indexed
    EXPECT_EQ(png.palette, palette);
    EXPECT_EQ(png.has_trns, transparent != OPAQUE);
    std::string alpha(256, '\xFF');
    if (transparent != OPAQUE)
        alpha[static_cast<size_t>(transparent)] = '\0';
    EXPECT_EQ(png.alpha, alpha);
    EXPECT_TRUE(png.indices == indices) << "the decoded indices differ";
}

} // namespace kit
