#include "wad2/kinds.h"

#include "wad2/wad2_internal.h"

namespace {

constexpr unsigned ANY_ARCHIVE = WAD_MAGIC_WAD2 | WAD_MAGIC_WAD3;

// First match wins, so a row with a name comes before the row for its type.
// WAD3 reuses 'B' (0x42) and 'C' (0x43) for pictures and textures that carry
// their own palette after the pixels; 0x46, its fonts, is plain data here. A
// 'D' texture in a WAD3 archive is read as in WAD2.
const EntryKind KINDS[] = {
    {'@', nullptr, ANY_ARCHIVE, ".lmp", ".lmp", PictureLayout::none, false},
    {'B', nullptr, WAD_MAGIC_WAD2, ".pic", ".pic", PictureLayout::sized, true},
    {'B', nullptr, WAD_MAGIC_WAD3, ".pic", ".pic", PictureLayout::wad3_sized, false},
    {'C', nullptr, WAD_MAGIC_WAD3, ".mip", ".xxx", PictureLayout::wad3_miptex, false},
    {'E', "CONCHARS", ANY_ARCHIVE, ".bit", ".bit", PictureLayout::conchars, true},
    {'E', "CONBACK", ANY_ARCHIVE, ".bit", ".bit", PictureLayout::conback, true},
    {'E', nullptr, ANY_ARCHIVE, ".bit", ".bit", PictureLayout::unsized, true},
    {'D', "CONCHARS", WAD_MAGIC_WAD2, ".mip", ".xxx", PictureLayout::miptex_or_font, false},
    {'D', nullptr, ANY_ARCHIVE, ".mip", ".xxx", PictureLayout::miptex, false},
};

const EntryKind OTHER = {'\0', nullptr, ANY_ARCHIVE, ".xxx", ".xxx", PictureLayout::none, false};

} // namespace

const EntryKind &wad_entry_kind(const Wad2Entry &entry, unsigned magic)
{
    for (const EntryKind &kind : KINDS) {
        if (kind.type == entry.type && (kind.archives & magic) != 0 &&
            (!kind.name || wad2_internal::field_equals_nocase(entry.name, kind.name)))
            return kind;
    }
    return OTHER;
}
