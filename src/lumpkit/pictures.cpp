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
    switch (archive_typed_problem(archive)) {
    case ArchiveTypedProblem::none:
        return true;
    case ArchiveTypedProblem::untyped:
        say("%s: a %s archive holds no WAD entries", shown(operand).c_str(), archive.reader->name);
        return false;
    case ArchiveTypedProblem::too_many:
        say("%s: %lu entries, more than lumpkit reads as a WAD (65535)", shown(operand).c_str(),
            static_cast<unsigned long>(archive.count));
        return false;
    case ArchiveTypedProblem::past_4gib:
        say("%s: an entry lies past the first 4 GiB of the file, which lumpkit reads only "
            "once the archive is extracted",
            shown(operand).c_str());
        return false;
    }
    return false;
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
    case PaletteRefusal::colormap_outside:
        say("%s: its data lies outside the file", PAL_COLORMAP_ENTRY);
        return;
    case PaletteRefusal::colormap_bad:
        say("%s: %s", PAL_COLORMAP_ENTRY, pal_problem_text(found.error).c_str());
        return;
    case PaletteRefusal::no_wal_palette:
        return;
    }
}

namespace {

// Takes and says the palette a run of typed entries is drawn in.
void take_said(const std::string &file, const PaletteFound &found, const Archive *outer,
               bool needed, bool own_palettes, const Report &report, PaletteChoice *choice)
{
    if (found.origin != PaletteOrigin::none && take(found, choice)) {
        say_named(file, found, report);
        return;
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
}

} // namespace

bool choose_palette(const std::string &file, const Archive &archive, bool needed, bool own_palettes,
                    const Report &report, PaletteChoice *choice, const Archive *outer)
{
    PaletteFound found;
    if (!pal_choose(file, &archive, outer, needed, &found)) {
        say_palette_refusal(file, found);
        return false;
    }
    take_said(file, found, outer, needed, own_palettes, report, choice);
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
    PaletteFound found;
    if (!pal_choose_wal(file, outer, &found)) {
        if (found.refusal == PaletteRefusal::no_wal_palette)
            say("%s: Quake 2 textures are drawn in the game's palette, which lumpkit does not "
                "carry: give -p (a palette file, or pak0.pak:pics/colormap.pcx)",
                shown(what).c_str());
        else
            say_palette_refusal(file, found);
        return false;
    }
    take(found, choice);
    if (found.origin == PaletteOrigin::colormap)
        report.summary("palette: the %s's %s", outer->reader->name, PAL_COLORMAP_ENTRY);
    else
        say_named(file, found, report);
    return true;
}

bool choose_sprite_palette(const std::string &file, const SpriteHeader &header,
                           const Archive &archive, const Archive *outer, const Report &report,
                           PaletteChoice *choice)
{
    PaletteFound found;
    if (!pal_choose_sprite(file, header, &archive, outer, &found)) {
        say_palette_refusal(file, found);
        return false;
    }
    switch (found.origin) {
    case PaletteOrigin::frames_rgba:
        report.summary("palette: none (the frames are RGBA)");
        return true;
    case PaletteOrigin::sprite_own:
        take(found, choice);
        report.summary("palette: the sprite's own (%u colours)", header.colours);
        return true;
    default:
        take_said(file, found, outer, true, false, report, choice);
        return true;
    }
}

} // namespace lumpkit
