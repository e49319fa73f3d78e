// Case folding of the 26 ASCII letters and nothing else. Names inside archives
// may hold any byte, and the C library's toupper and tolower follow the
// locale, which in some locales pairs bytes above 127 as well: one archive
// would then match and be written differently from one machine to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The letter a to z as A to Z; every other byte unchanged.
inline char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The letter A to Z as a to z; every other byte unchanged.
inline char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether two zero-terminated texts are equal but for the case of the ASCII
// letters. Neither is read past its terminator.
inline bool ascii_equal_nocase(const char *a, const char *b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (ascii_lower(*a) != ascii_lower(*b))
            return false;
    }
    return *a == *b;
}

// The text with every ASCII letter as lower case: the key under which names
// that differ only in case meet.
inline std::string ascii_folded(std::string text)
{
    for (char &c : text)
        c = ascii_lower(c);
    return text;
}

// The value of a hex digit of either case; -1 for any other byte.
inline int ascii_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Bytes as lower-case hex digits, two a byte: how the description files
// beside extracted pictures keep bytes that no picture holds.
inline std::string ascii_hex(const uint8_t *bytes, size_t size)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string       text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0xF];
    }
    return text;
}
