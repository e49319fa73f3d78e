#include "archive/describe.h"

#include "picture/texture.h"
#include "wad2/kinds.h"
#include "wad2/pictures.h"

EntryDescription archive_describe_entry(const Archive &archive, const ArchiveEntry &entry)
{
    EntryDescription found;
    if (!archive.reader->has_types) {
        found.what = EntryWhat::file;
        return found;
    }
    if (entry.external) {
        found.what = EntryWhat::external_texture;
        return found;
    }
    const uint64_t position = archive_entry_position(archive, entry);
    if (position > UINT32_MAX) {
        found.what = EntryWhat::entry;
        return found;
    }
    const PictureLayout layout = wad_entry_kind_of(entry.type, entry.name, archive.magic).layout;
    const PictureEntry  place{position, static_cast<uint32_t>(entry.size), layout};
    switch (layout) {
    case PictureLayout::miptex:
    case PictureLayout::wad3_miptex:
        found.what = EntryWhat::texture;
        break;
    case PictureLayout::miptex_or_font:
        found.what = tex_is_bare_font(archive.stream, place.position, place.size)
                         ? EntryWhat::font
                         : EntryWhat::texture;
        break;
    case PictureLayout::conchars:
        found.what = EntryWhat::font;
        break;
    case PictureLayout::sized:
    case PictureLayout::wad3_sized:
    case PictureLayout::conback:
        found.what = EntryWhat::picture;
        break;
    default:
        found.what = entry.type == '@' ? EntryWhat::palette : EntryWhat::lump;
        return found;
    }
    if (entry.compression == 0 && wad_picture_check(archive.stream, place) == PictureProblem::none)
        found.sides = wad_picture_sides(archive.stream, place, &found.width, &found.height);
    return found;
}
