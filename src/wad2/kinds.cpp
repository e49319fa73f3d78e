#include "wad2/kinds.h"

#include "support/ascii.h"

#include <cstring>

namespace {

constexpr unsigned ANY_ARCHIVE = WAD_MAGIC_WAD2 | WAD_MAGIC_WAD3;

// First match wins, so a row with a name comes before the row for its type.
// WAD3 reuses 'B' (0x42) and 'C' (0x43) for pictures and textures that carry
// their own palette after the pixels; 0x46, its fonts, is plain data here.
const EntryKind KINDS[] = {
    {'@', nullptr, ANY_ARCHIVE, ".lmp", ".lmp", PictureLayout::none, false},
    {'B', nullptr, WAD_MAGIC_WAD2, ".pic", ".pic", PictureLayout::sized, true},
    {'B', nullptr, WAD_MAGIC_WAD3, ".pic", ".pic", PictureLayout::wad3_sized, false},
    {'C', nullptr, WAD_MAGIC_WAD3, ".mip", ".xxx", PictureLayout::wad3_miptex, false},
    {'E', "CONCHARS", ANY_ARCHIVE, ".bit", ".bit", PictureLayout::conchars, true},
    {'E', "CONBACK", ANY_ARCHIVE, ".bit", ".bit", PictureLayout::conback, true},
    {'E', nullptr, ANY_ARCHIVE, ".bit", ".bit", PictureLayout::unsized, true},
    {'D', "CONCHARS", WAD_MAGIC_WAD2, ".mip", ".xxx", PictureLayout::miptex_or_font, false},
    {'D', nullptr, WAD_MAGIC_WAD2, ".mip", ".xxx", PictureLayout::miptex, false},
};

const EntryKind OTHER = {'\0', nullptr, ANY_ARCHIVE, ".xxx", ".xxx", PictureLayout::none, false};

// The whole name up to its first zero, at most 16 bytes, against a row's name.
bool name_is(const Wad2Entry &entry, const char *wanted)
{
    const size_t length = std::strlen(wanted);
    if (length > sizeof entry.name || (length < sizeof entry.name && entry.name[length] != '\0'))
        return false;
    for (size_t i = 0; i < length; ++i) {
        if (ascii_upper(entry.name[i]) != ascii_upper(wanted[i]))
            return false;
    }
    return true;
}

} // namespace

const EntryKind &wad_entry_kind(const Wad2Entry &entry, unsigned magic)
{
    for (const EntryKind &kind : KINDS) {
        if (kind.type == entry.type && (kind.archives & magic) != 0 &&
            (!kind.name || name_is(entry, kind.name)))
            return kind;
    }
    return OTHER;
}
