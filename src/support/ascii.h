// Case folding of the 26 ASCII letters and nothing else. Names inside archives
// may hold any byte, and the C library's toupper and tolower follow the
// locale, which in some locales pairs bytes above 127 as well: one archive
// would then match and be written differently from one machine to the next.
#pragma once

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
