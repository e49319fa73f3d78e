#include "support/names.h"

#include "support/ascii.h"
#include "support/platform.h"

#include <cstring>

namespace {

const char HEX[] = "0123456789ABCDEF";

void append_hex_escape(std::string &out, char prefix, unsigned char c)
{
    out += prefix;
    out += HEX[c >> 4];
    out += HEX[c & 0x0F];
}

// The bytes that become %HH. The separators are among Windows' forbidden
// bytes, so a name can neither make a subfolder nor leave the folder, on any
// system; bytes of 0x80 and above have no meaning that every system shares.
bool needs_escape(unsigned char c)
{
    return c < 0x20 || c >= 0x7F || std::strchr("#%<>:\"/\\|?*", c) != nullptr;
}

// Upper-case hex digits only: those are what the encoder writes.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string folded(const std::string &text)
{
    std::string out(text);
    for (char &c : out)
        c = ascii_lower(c);
    return out;
}

} // namespace

bool name_is_device(const std::string &file_name)
{
    return platform_is_device_name(file_name);
}

std::string name_encode(const std::string &name)
{
    if (name.empty())
        return "%00";
    std::string out;
    out.reserve(name.size() * 3);
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '*')
            out += '#';
        else if (needs_escape(byte))
            append_hex_escape(out, '%', byte);
        else
            out += c;
    }
    // Device names begin with a letter, and a trailing dot or space is kept
    // as it is above, so both fixes below replace one raw byte by its escape
    // and never touch the same byte (a device name has three bytes or more).
    if (name_is_device(out)) {
        std::string escaped;
        append_hex_escape(escaped, '%', static_cast<unsigned char>(out[0]));
        out.replace(0, 1, escaped);
    }
    const char last = out.back();
    if (last == '.' || last == ' ') {
        out.pop_back();
        append_hex_escape(out, '%', static_cast<unsigned char>(last));
    }
    return out;
}

bool name_decode(const std::string &stem, std::string *name)
{
    if (stem == "%00") {
        name->clear();
        return true;
    }
    std::string decoded;
    decoded.reserve(stem.size());
    for (size_t i = 0; i < stem.size(); ++i) {
        if (stem[i] == '#') {
            decoded += '*';
        } else if (stem[i] == '%') {
            const int high = i + 2 < stem.size() ? hex_value(stem[i + 1]) : -1;
            const int low = high >= 0 ? hex_value(stem[i + 2]) : -1;
            if (low < 0)
                return false;
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += stem[i];
        }
    }
    // Every other way to be wrong (a raw byte that needs its escape, an
    // escape that is not needed, a device name or a trailing dot left raw, a
    // zero inside a name) shows as a stem that the encoder would not write.
    if (decoded.find('\0') != std::string::npos || name_encode(decoded) != stem)
        return false;
    name->swap(decoded);
    return true;
}

std::string FileNamer::take(const std::string &entry_name, const std::string &extension)
{
    const std::string stem = name_encode(entry_name);
    if (reserve(stem + extension))
        return stem + extension;
    // The set of taken names only grows, so every N below the one stored for
    // this stem and extension is still taken and need not be tried again.
    unsigned &n = next_.emplace(Key(folded(stem), folded(extension)), 1u).first->second;
    for (;; ++n) {
        std::string candidate = stem;
        candidate += '~';
        candidate += std::to_string(n);
        candidate += extension;
        if (reserve(candidate)) {
            ++n;
            return candidate;
        }
    }
}

bool FileNamer::reserve(const std::string &file_name)
{
    return taken_.insert(folded(file_name)).second;
}

std::string name_printable(const std::string &name)
{
    std::string out;
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E) {
            out += c;
        } else {
            out += '\\';
            append_hex_escape(out, 'x', byte);
        }
    }
    return out;
}

std::string name_json(const std::string &name)
{
    // The bytes that JSON gives a short escape, and the letter of each.
    static const char SHORT_BYTES[] = {'"', '\\', '\b', '\t', '\n', '\f', '\r'};
    static const char SHORT_LETTERS[] = {'"', '\\', 'b', 't', 'n', 'f', 'r'};
    std::string       out = "\"";
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const void         *found = std::memchr(SHORT_BYTES, c, sizeof SHORT_BYTES);
        if (found) {
            out += '\\';
            out += SHORT_LETTERS[static_cast<const char *>(found) - SHORT_BYTES];
        } else if (byte < 0x20 || (byte >= 0x7F && byte <= 0x9F)) {
            // Delete and the C1 controls are valid in a JSON string, but
            // terminals act on them raw and line splitters (Python's
            // splitlines) break a record at some. Each byte is one code point
            // of at most U+00FF, so U+2028 and U+2029 never arise.
            out += "\\u00";
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        } else if (byte >= 0x80) {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The usual single-backtrack walk: linear in practice, never exponential.
bool name_pattern_matches(const std::string &pattern, const std::string &name)
{
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            resume = n;
            continue;
        }
        if (p < pattern.size()) {
            const bool escaped = pattern[p] == '\\' && p + 1 < pattern.size();
            const char want = pattern[escaped ? p + 1 : p];
            if ((!escaped && want == '?') || ascii_lower(want) == ascii_lower(name[n])) {
                p += escaped ? 2 : 1;
                ++n;
                continue;
            }
        }
        if (star == std::string::npos)
            return false;
        p = star;
        n = ++resume;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool name_pattern_literal(const std::string &pattern, std::string *name)
{
    name->clear();
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '*' || c == '?')
            return false;
        if (c == '\\' && i + 1 < pattern.size())
            ++i;
        *name += pattern[i];
    }
    return true;
}
