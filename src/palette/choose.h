// Which palette a run draws its pictures in, first match wins: the one the
// user named (a palette file, an entry of a PAK named "pak0.pak:entry", or
// "quake" for the built-in one), else the archive's own palette entry, else
// the palette entry of the PAK the archive lies in, else the built-in Quake
// palette. Every command chooses through here and words the choice its own
// way.
#pragma once

#include "archive/archive.h"
#include "palette/palette.h"
#include "picture/sprite.h"

#include <cstdint>
#include <string>

enum class PaletteOrigin {
    none,        // nothing named, and no default was wanted
    quake_named, // "quake"
    file,        // a palette file; form says what it was taken for
    named_entry, // an entry of a PAK; form is raw or pcx
    own,         // the archive's own palette entry (entry)
    enclosing,   // the enclosing archive's palette entry (entry)
    quake,       // the built-in one, for want of any other
    colormap,    // Quake 2 textures: the enclosing PAK's PAL_COLORMAP_ENTRY
    sprite_own,  // a Half-Life sprite's own colours (the sprite's colour count)
    frames_rgba, // a 32-bit sprite: its frames need none (no colours)
};

// Why the palette the user named is refused.
enum class PaletteRefusal {
    none,
    archive_unopened, // the PAK of "pak:entry": open_problem, open_cause
    no_entry,         // no entry of that name in it
    not_palette,      // neither 768 bytes nor a PCX picture: entry_size
    entry_unreadable, // 768 bytes that cannot be read
    bad_pcx,          // a PCX entry without its palette: error
    bad_file,         // a palette file refused: error
    // Quake 2 textures, named nothing:
    colormap_outside, // the enclosing PAK's PAL_COLORMAP_ENTRY lies outside the file
    colormap_bad,     // ... is no PCX picture with a palette: error
    no_wal_palette,   // no such entry: there is no built-in Quake 2 palette
};

struct PaletteFound {
    Palette       colours[PAL_SIZE] = {};
    PaletteOrigin origin = PaletteOrigin::none;
    PaletteForm   form = PaletteForm::raw;
    std::string   entry; // own, enclosing: the entry's stored name

    // When refused:
    PaletteRefusal refusal = PaletteRefusal::none;
    std::string    archive_part;                        // a named "pak:entry": the file...
    std::string    entry_part;                          // ... and the entry
    ArchiveProblem open_problem = ArchiveProblem::none; // archive_unopened
    int            open_cause = 0;                      // errno after opening
    uint64_t       entry_size = 0;                      // not_palette
    PaletteError   error{};                             // bad_pcx, bad_file
};

// Chooses as the header says. named is the user's text, empty when none;
// archive is the archive whose pictures are drawn and enclosing the one it
// lies in (either may be null). The archive's and the enclosing one's entries
// count only when they hold 768 bytes that can be read. Without a name and
// unless wanted, nothing is chosen (origin none). 1 with *found filled, or 0
// with found->refusal set. Prints nothing.
int pal_choose(const std::string &named, const Archive *archive, const Archive *enclosing,
               bool wanted, PaletteFound *found);

// Where a Quake 2 PAK keeps the game's palette: the palette of this PCX
// picture.
constexpr char PAL_COLORMAP_ENTRY[] = "pics/colormap.pcx";

// The palette of Quake 2 textures: the one named, else the enclosing PAK's
// PAL_COLORMAP_ENTRY (origin colormap); the built-in palette is Quake's, not
// theirs, so without either the choice is refused (no_wal_palette).
// enclosing may be null. 1 or 0 as pal_choose.
int pal_choose_wal(const std::string &named, const Archive *enclosing, PaletteFound *found);

// The palette a sprite's frames are drawn in: none for 32-bit frames
// (frames_rgba); the one named, else a Half-Life sprite's own colours
// (sprite_own), else as pal_choose chooses for a picture that needs one.
// 1 or 0 as pal_choose.
int pal_choose_sprite(const std::string &named, const SpriteHeader &header, const Archive *archive,
                      const Archive *enclosing, PaletteFound *found);
