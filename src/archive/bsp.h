// Compiled maps (BSP files): their texture lump as an archive, its check, and
// a map written anew with some of its textures' bytes replaced.
//
// Layout: a header of a version (29 for Quake, 30 for Half-Life) or a magic
// ("BSP2", "2PSB": Quake maps past the old limits) and 15 lumps, each a
// 32-bit offset and length from the file's first byte. Lump 2 holds the
// textures: a 32-bit count, that many 32-bit offsets from the lump's start
// (-1 for a texture the compiler did not find), and at each offset a texture
// as a WAD holds it (a 40-byte header of name, sides and four level offsets
// counted from the texture's start, then the levels; in a version 30 map the
// texture's own palette after them). A version 30 texture whose level
// offsets are all 0 carries no pixels: a WAD holds them. Every number is
// little-endian and signed as the engines read it; the other lumps are only
// ever ranges of bytes here.
//
// Entries are the textures, in the order of the lump's offset table,
// without the -1 slots. An entry's type is that of the texture in a WAD of
// the map's kind ('D' as in a WAD2, 'C' as in a WAD3, and the archive's magic
// says which), so that entry kinds, picture readers and an Index.txt work on
// a map as on a WAD. An entry's bytes run from its texture's offset to the
// next texture's (or the lump's end): what the map holds for it.
#pragma once

#include "archive/archive.h"
#include "archive/map_scan.h"
#include "wad2/wad2.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

constexpr uint32_t BSP_LUMPS = 15;
constexpr uint32_t BSP_HEADER_SIZE = 4 + BSP_LUMPS * 8;
constexpr uint32_t BSP_TEXTURE_LUMP = 2;
// Lumps begin on 4-byte boundaries, as the compilers place them.
constexpr uint32_t BSP_LUMP_ALIGN = 4;

enum class BspForm {
    bsp29,   // Quake
    bsp2,    // "BSP2"
    bsp2rmq, // "2PSB", the first form of BSP2
    bsp30,   // Half-Life: textures with palettes, or kept in WADs
};

struct BspLump {
    uint32_t offset, length;
};

struct BspHeader {
    BspForm form;
    BspLump lumps[BSP_LUMPS];
};

// The form's name as people know it: "BSP29", "BSP2", "2PSB", "BSP30".
const char *bsp_form_name(BspForm form);

// Decodes a header from its first BSP_HEADER_SIZE bytes; false when the
// version or magic is none of the forms.
bool bsp_parse_header(const uint8_t *bytes, BspHeader *header);

// Whether the archive is a map, and then its header.
bool bsp_archive_header(const Archive &archive, BspHeader *header);

// The worldspawn's "wad" key of a compiled map, from its entity lump (text of
// the .map's key and value form, entities without brushes), read in pieces.
// The scanner's problem, none when read, cannot_read when the archive is no
// map or its lump cannot be read whole; *line where a problem was found.
MapProblem bsp_read_entities(const Archive &map, MapNames *names, uint64_t *line);

// The sides a map's texture (an entry below the count) states in its header,
// also for one kept in a WAD. False when the archive is no map.
bool bsp_entry_sides(const Archive &archive, uint32_t index, uint32_t *width, uint32_t *height);

// Checks the map at base in a stream of which length bytes belong to it,
// appending findings: those about the header and the texture lump's offsets
// first (an error there ends the check), then by entry index.
// Errors: a header cut short, or no known version; a lump with a negative
// offset or length, outside the file, beginning inside the header, or
// overlapping another; a texture lump too short for its count, or whose count
// runs past its end; a texture offset that is negative (but -1) or leaves no
// room for a texture header inside the lump or before the next texture; a texture whose header or levels
// are unsound, or (version 30) whose palette is missing or not 256 colours; a
// version 29 or BSP2 texture with no pixels (level offsets all 0).
// Warnings: a lump not on a 4-byte boundary; a -1 slot (a texture the map
// uses and does not hold); a name that is empty, fills its 16 bytes, or
// equals an earlier texture's ignoring case; a texture that shares its bytes
// with an earlier one. After the lumps: a BSPX block at the 4-aligned end of
// the last lump has its table checked (errors: a count past the file, an
// unterminated name, a lump outside the file or over the block's own table or
// what lies before it); a "BSPX" elsewhere in the first bytes after the lumps
// is an error (engines would not find it), other bytes there a warning.
// Memory: the texture lump's offsets and a record an entry. 1 when the check
// ran to its end, 0 when the stream failed inside the length.
int bsp_check(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings);

// A texture offered to a map: a name and the bytes of a texture as a WAD of
// the map's kind holds it. An offer whose bytes no texture of the map can
// take (none has its name and sides) need not carry them: with sides_only it
// is a sound texture of the sides given, which bsp_replace reports and never
// writes, so a caller keeps in memory only what the new map holds.
struct BspOffer {
    std::string          name;
    std::vector<uint8_t> bytes;
    bool                 sides_only = false;
    uint32_t             width = 0, height = 0; // with sides_only
};

// The offer's sides, when it is a sound texture for a map of this form: its
// header and levels lie inside its bytes and, for BSP30, 256 colours follow
// level 3 (a sides_only offer is sound by its caller's word). False otherwise.
bool bsp_offer_sides(const BspOffer &offer, BspForm form, uint32_t *width, uint32_t *height);

// The same judgement of a texture of size bytes at a stream position,
// reading only its header and (BSP30) its colour count, so that a WAD's
// offers are judged without holding their bytes. 1 when sound, with the
// sides set; 0 when not; -1 when a read failed.
int bsp_texture_sides(std::FILE *stream, uint64_t position, uint64_t size, BspForm form,
                      uint32_t *width, uint32_t *height);

// Whether a WAD can offer textures to a map of this form: a WAD2 gives a
// Quake map its textures and a WAD3 a Half-Life one. A WAD of the other kind
// offers none the map can take (a WAD3 texture's palette would be lost in a
// Quake map; a WAD2 one has none to give a Half-Life map).
enum class BspWadFit { fits, not_a_wad, other_kind };
BspWadFit bsp_wad_fits(BspForm form, const Archive &wad);

// The WAD kind a map of this form takes its textures from.
const char *bsp_wad_kind_name(BspForm form);

// The most bytes one offer is read with: a texture of 16384 x 16384 with
// its levels and palette fits. Larger entries are no texture a map takes,
// and reading one would only take the memory.
constexpr uint64_t BSP_MAX_OFFER_BYTES = uint64_t{512} << 20;

// What the offers of one name came from, for the words about the textures
// left: indices into the WADs given to bsp_gather_offers.
struct BspNameOffers {
    size_t first_wad = 0; // of any entry of the name
    bool   sound = false; // some offer is a sound texture
    size_t sound_wad = 0; // of the first sound one
};

struct BspOffers {
    std::vector<BspOffer> offers;
    // By name, ASCII letters folded: only names the map has.
    std::unordered_map<std::string, BspNameOffers> by_name;

    // The record of a name as a map stores it; null when no WAD has it.
    const BspNameOffers *of(const std::string &name) const;
};

// The offers of open WADs (each bsp_wad_fits) for the map, in the WADs'
// order: only entries of the map's texture type whose name the map has, and
// of those only what can change an outcome. bsp_replace takes, for each
// texture, the first sound offer of its name and sides, or reports the first
// sound one's other sides, or (all unsound) that none can be read. So each
// entry is judged by its header alone (and a BSP30 one by its colour count);
// bytes are read only for the first sound offer of a name and sides that a
// texture of the map has, the first sound one of a name otherwise offers
// only its sides, and a name whose offers are all unreadable gets one empty
// offer to say so. Memory is then the textures the new map can hold,
// whatever the WADs offer. Names the map uses only for textures kept in
// WADs need no bytes without embed: one empty offer says that a WAD has
// them. Bytes outside the file, a compressed entry or one past
// BSP_MAX_OFFER_BYTES are no texture. 1; 0 when a read of a WAD failed, with
// *failed its index.
int bsp_gather_offers(const Archive &map, BspForm form, bool embed,
                      const std::vector<const Archive *> &wads, BspOffers *offers, size_t *failed);

// Whether the file's first bytes are a map's, for a map whose directory
// could not be read.
bool bsp_file_bids_as_map(const std::string &path);

enum class BspTextureOutcome {
    kept,          // no offer has its name
    replaced,      // took an offer's bytes
    other_sides,   // offers of its name have other sides; it was left
    unsound,       // the only offers of its name are no sound texture of the
                   // map's kind; it was left
    external_kept, // a version 30 texture kept in a WAD, and embedding was not asked
};

struct BspTextureResult {
    uint32_t          index; // the entry
    std::string       name;  // as the map stores it
    BspTextureOutcome outcome;
    uint32_t          width, height;             // the map's texture's sides
    uint32_t          offer_width, offer_height; // the first offer's of its name (other_sides)
};

enum class BspReplaceProblem {
    none,
    not_a_map,    // the archive is no map
    overlapping,  // a lump overlaps the header or the texture lump, which are
                  // written anew
    too_large,    // the new map would pass the offsets' 2 GiB
    tail_moves,   // bytes after the lumps that are no sound BSPX block would
                  // move, or no longer follow the lumps' end as they did
    cannot_read,  // a seek or read of the map failed
    cannot_write, // a write failed
};

// Writes the map anew into output, from its position on: every texture for
// which an offer (first wins) has the same name (ASCII letters folded) and
// the same sides takes that offer's bytes, under the map's own name field;
// with embed, a version 30 texture kept in a WAD takes them too and is then
// held in the map. The texture lump is rebuilt (the same count and slots, -1
// slots kept, textures in the order of their offsets, each on a 4-byte
// boundary; textures that shared bytes still do). Every byte outside the
// texture lump is copied: the lumps after it move by its change in size
// rounded up to 4, so each keeps its alignment, and the header's offsets
// follow; nothing before it moves. A BSPX block after the lumps is carried
// whole to the 4-aligned end of the new last lump, its table's offsets moved
// with it; any other bytes after the lumps are carried only where neither
// they nor the lumps' end move (else tail_moves, nothing written). An offer
// is sound when it is a texture whose header and levels lie inside its bytes
// and, for a version 30 map, with 256 colours after level 3. results gets
// one record per entry. Offers are looked up by name and sides, so time is
// linear in the offers and the textures. Memory: the texture lump's table,
// a record a texture and the offers; every byte of the map is copied in
// pieces.
// Prints nothing; output is the caller's to close.
BspReplaceProblem bsp_replace(const Archive &map, const std::vector<BspOffer> &offers, bool embed,
                              std::FILE *output, std::vector<BspTextureResult> *results);
