#include "lumpkit/pictures.h"

#include "archive/operand.h"
#include "image/image.h"
#include "palette/palette.h"
#include "support/byteorder.h"
#include "support/file.h"
#include "support/names.h"
#include "support/owned.h"
#include "support/platform.h"

#include <cinttypes>
#include <cstring>
#include <vector>

namespace lumpkit {

bool typed_entries(const std::string &operand, const Archive &archive)
{
    if (!archive.reader->has_types) {
        say("%s: a %s archive holds no WAD entries", shown(operand).c_str(), archive.reader->name);
        return false;
    }
    if (archive.count > UINT16_MAX) {
        say("%s: %lu entries, more than lumpkit reads as a WAD (65535)", shown(operand).c_str(),
            static_cast<unsigned long>(archive.count));
        return false;
    }
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        if (!entry.external && archive_entry_position(archive, entry) > UINT32_MAX) {
            say("%s: an entry lies past the first 4 GiB of the file, which lumpkit reads only "
                "once the archive is extracted",
                shown(operand).c_str());
            return false;
        }
    }
    return true;
}

void say_named(const std::string &file, const PaletteFound &found, const Report &report)
{
    if (found.origin == PaletteOrigin::quake_named)
        report.summary("palette: the built-in Quake palette");
    else
        report.summary("palette: %s (%s)", shown(file).c_str(), pal_form_name(found.form));
}

namespace {

bool take(const PaletteFound &found, PaletteChoice *choice)
{
    std::memcpy(choice->storage, found.colours, PAL_SIZE);
    choice->palette = choice->storage;
    choice->named = found.origin == PaletteOrigin::quake_named ||
                    found.origin == PaletteOrigin::file ||
                    found.origin == PaletteOrigin::named_entry;
    return choice->named;
}

} // namespace

void say_palette_refusal(const std::string &file, const PaletteFound &found)
{
    switch (found.refusal) {
    case PaletteRefusal::none:
        return;
    case PaletteRefusal::archive_unopened:
        say_open_problem(found.archive_part, found.open_problem, found.open_cause);
        return;
    case PaletteRefusal::no_entry:
        say("%s: no entry named %s", shown(found.archive_part).c_str(),
            name_printable(found.entry_part).c_str());
        return;
    case PaletteRefusal::not_palette:
        say("%s: not a palette (%" PRIu64 " bytes): expected a 768-byte palette or a PCX picture",
            shown(file).c_str(), found.entry_size);
        return;
    case PaletteRefusal::entry_unreadable:
        say("%s: cannot read the entry", shown(file).c_str());
        return;
    case PaletteRefusal::bad_pcx:
    case PaletteRefusal::bad_file:
        say("%s: %s", shown(file).c_str(), pal_problem_text(found.error).c_str());
        return;
    }
}

bool choose_palette(const std::string &file, const Archive &archive, bool needed, bool own_palettes,
                    const Report &report, PaletteChoice *choice, const Archive *outer)
{
    PaletteFound found;
    if (!pal_choose(file, &archive, outer, needed, &found)) {
        say_palette_refusal(file, found);
        return false;
    }
    if (found.origin != PaletteOrigin::none && take(found, choice)) {
        say_named(file, found, report);
        return true;
    }
    if (found.origin == PaletteOrigin::own)
        report.summary("palette: the archive's PALETTE entry");
    else if (found.origin == PaletteOrigin::enclosing)
        // A WAD inside a PAK is drawn in the PAK's own colours.
        report.summary("palette: the %s's %s", outer->reader->name,
                       name_printable(found.entry).c_str());
    else if (found.origin == PaletteOrigin::quake)
        report.summary("palette: the built-in Quake palette");
    if (own_palettes)
        report.summary(needed ? "palette: WAD3 pictures and textures keep their own"
                              : "palette: each picture's own");
    return true;
}

bool choose_palette(const std::string &file, const Archive &archive, const Report &report,
                    PaletteChoice *choice)
{
    PaletteFound found;
    if (!pal_choose(file, &archive, nullptr, true, &found)) {
        say_palette_refusal(file, found);
        return false;
    }
    if (take(found, choice))
        say_named(file, found, report);
    else if (found.origin == PaletteOrigin::own)
        report.summary("palette: the archive's %s", name_printable(found.entry).c_str());
    else
        report.summary("palette: the built-in Quake palette");
    return true;
}

bool choose_wal_palette(const std::string &file, const std::string &what, const Archive *outer,
                        const Report &report, PaletteChoice *choice)
{
    if (!file.empty()) {
        PaletteFound found;
        if (!pal_choose(file, nullptr, nullptr, true, &found)) {
            say_palette_refusal(file, found);
            return false;
        }
        take(found, choice);
        say_named(file, found, report);
        return true;
    }
    static const char COLORMAP[] = "pics/colormap.pcx";
    const uint32_t    index = outer ? archive_find_entry(*outer, COLORMAP) : UINT32_MAX;
    if (outer && index < outer->count) {
        const ArchiveEntry entry = archive_entry(*outer, index);
        PaletteError       error{};
        if (!archive_entry_inside(*outer, entry)) {
            say("%s: its data lies outside the file", COLORMAP);
            return false;
        }
        if (!pal_read_pcx(outer->stream, archive_entry_position(*outer, entry), entry.size,
                          choice->storage, &error)) {
            say("%s: %s", COLORMAP, pal_problem_text(error).c_str());
            return false;
        }
        choice->palette = choice->storage;
        choice->named = false;
        report.summary("palette: the %s's %s", outer->reader->name, COLORMAP);
        return true;
    }
    say("%s: Quake 2 textures are drawn in the game's palette, which lumpkit does not carry: "
        "give -p (a palette file, or pak0.pak:pics/colormap.pcx)",
        shown(what).c_str());
    return false;
}

bool choose_sprite_palette(const std::string &file, const SpriteHeader &header,
                           const Archive &archive, const Archive *outer, const Report &report,
                           PaletteChoice *choice)
{
    if (header.version == SPRITE_RGBA) {
        report.summary("palette: none (the frames are RGBA)");
        return true;
    }
    if (header.version == SPRITE_HALF_LIFE && file.empty()) {
        std::memcpy(choice->storage, header.palette, PAL_SIZE);
        choice->palette = choice->storage;
        report.summary("palette: the sprite's own (%u colours)", header.colours);
        return true;
    }
    return choose_palette(file, archive, true, false, report, choice, outer);
}

} // namespace lumpkit
