// Pictures of archive entries as lumpkit's commands take them: whether an
// archive's entries are read as a WAD's, and the palette of a run, said as
// lumpkit says it. Which entries are pictures and whether one can be read
// are the library's (extract/extract.h).
#pragma once

#include "extract/extract.h"
#include "lumpkit/lumpkit.h"
#include "palette/choose.h"
#include "palette/palette.h"
#include "picture/picture.h"
#include "picture/sprite.h"
#include "picture/texture.h"
#include "wad2/kinds.h"
#include "wad2/pictures.h"

#include <string>

namespace lumpkit {

// Whether an archive's entries are read as a WAD's (typed, each a lump or a
// picture), saying why not when they cannot be: a kind of other entries, more
// than 65535 of them, or one past the first 4 GiB of the file.
bool typed_entries(const std::string &operand, const Archive &archive);

// Says why the palette the user named (file) was refused.
void say_palette_refusal(const std::string &file, const PaletteFound &found);
// Says the palette the user named (file) as chosen: its name and form.
void say_named(const std::string &file, const PaletteFound &found, const Report &report);

// The palette of a run, first match wins: the file the user named ("quake":
// the built-in one), else (when some picture needs one) the archive's '@'
// PALETTE entry, else the built-in Quake palette. Says which was used unless
// quiet; false when the named file is refused (said; the run stops).
struct PaletteChoice {
    Palette        storage[PAL_SIZE];
    const Palette *palette = nullptr; // null: none needed and none named
    bool           named = false;     // from the user's file: it wins over WAD3's own
};
// A WAD inside a PAK (outer) without a PALETTE of its own takes the PAK's
// palette entry before the built-in one.
bool choose_palette(const std::string &file, const Archive &archive, bool needed, bool own_palettes,
                    const Report &report, PaletteChoice *choice, const Archive *outer = nullptr);

// The same for an archive of any kind whose pictures need a palette: the
// named file, else the entry its reader finds when it holds 768 bytes, else
// the built-in one.
bool choose_palette(const std::string &file, const Archive &archive, const Report &report,
                    PaletteChoice *choice);

// The palette of Quake 2 textures: the file the user named, else the
// enclosing PAK's pics/colormap.pcx; there is no built-in one, so without
// either the run is refused with a message naming -p (said; false). what
// names the pictures for that message ("x.wal").
bool choose_wal_palette(const std::string &file, const std::string &what, const Archive *outer,
                        const Report &report, PaletteChoice *choice);

// The palette a sprite's frames are drawn in: none for 32-bit frames; the
// file the user named, else a Half-Life sprite's own colours, else (Quake
// sprites) the enclosing PAK's palette entry, else the built-in Quake
// palette. Said as choose_palette says it; false when the named file is
// refused.
bool choose_sprite_palette(const std::string &file, const SpriteHeader &header,
                           const Archive &archive, const Archive *outer, const Report &report,
                           PaletteChoice *choice);

} // namespace lumpkit
