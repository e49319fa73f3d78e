// Texture hygiene: what a map compiler or an engine will refuse, cut or draw
// wrongly in a WAD, a map's textures, a map's set of WADs or art about to be
// packed, found before the compiler or the game finds it. Each finding is a
// record (a rule, a severity, the entry and the figures it names) that the
// caller words; the module prints nothing and writes nothing.
//
// The rules judge what the archive readers and picture readers give: an
// entry that cannot be read as its kind is the check's business (wad_check,
// bsp_check), and is passed over here.
#pragma once

#include "archive/archive.h"
#include "archive/map_scan.h"

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

enum class LintEngine { quake, goldsrc };

enum class LintSeverity { error, warning, information };

enum class LintRule : unsigned {
    side_multiple,
    side_limit,
    name_length,
    name_empty,
    name_chars,
    name_twin,
    header_name,
    not_texture,
    fullbright,
    animation,
    mask,
    decal,
    spray,
    missing,
    wad_not_found,
    shadowed,
    embedded_also_in_wad,
};
constexpr unsigned LINT_RULES = 17;

// The rule's name as users type it ("side-multiple"); never null.
const char *lint_rule_name(LintRule rule);
// The rule of a name (exactly as lint_rule_name gives it); false for none.
bool lint_rule_named(const std::string &name, LintRule *rule);
// The severity words: "error", "warning", "information".
const char *lint_severity_name(LintSeverity severity);

// The case of a rule a finding is, which says what its figures are.
enum class LintCase {
    side_not_multiple,   // width, height
    side_over_limit,     // width, height, limit
    name_too_long,       // length (bytes), limit
    name_empty,          //
    name_bad_byte,       // byte (its value), position (from 0)
    name_twin_in_wad,    // first (the index of the entry that wins)
    name_twin_in_set,    // wad (where this one is), first_wad (the one that wins)
    header_name_differs, // header_name
    not_texture,         // kind ("palette", "picture", "font", "lump"), type
    fullbright_few,      // count, pixels
    fullbright_glow,     // count, pixels
    animation_gap,       // frame (the one missing), last (the highest present)
    animation_sides,     // width, height, first (the first frame's name), first_width, first_height
    animation_no_primary, // (an alternate set +a.. with no +0)
    animation_bad_frame,  // (a '+' name whose second byte is no frame)
    mask_no_transparent,  //
    mask_colour,          // red, green, blue (index 255's colour)
    decal_not_grey,       // index, red, green, blue (the first colour used that is not grey)
    spray_no_logo,        //
    spray_extra_entry,    //
    spray_over_limit,     // width, height, pixels, limit
    spray_side,           // width, height
    missing,              //
    wad_not_found,        // looked (the paths tried, joined by ", ")
    shadowed,             // wad (where this one is), first_wad (the one that wins)
    embedded_in_wad,      // wad
};

struct LintFigure {
    std::string key;
    bool        is_text = false;
    int64_t     number = 0;
    std::string text;
};

struct LintFinding {
    LintRule     rule;
    LintSeverity severity;
    LintCase     what;
    std::string  file;                  // the file the entry is in, when not the one linted
                                        // (a WAD of a map's set); empty otherwise
    std::string             entry;      // the entry's name; for wad_not_found the key's part
    int64_t                 index = -1; // the entry's index in its archive; -1 for none
    std::vector<LintFigure> figures;

    // The figure of a key; 0 or "" when the finding has none.
    int64_t            number(const char *key) const;
    const std::string &text(const char *key) const;
};

struct LintSettings {
    LintEngine engine = LintEngine::quake;
    bool       selected[LINT_RULES] = {};
    LintSettings()
    {
        for (bool &each : selected)
            each = true;
    }
    bool on(LintRule rule) const { return selected[static_cast<unsigned>(rule)]; }
};

// The sides past which an engine refuses a texture: 512 for goldsrc, 1024
// for quake.
uint32_t lint_side_limit(LintEngine engine);
// The most pixels of a spray (tempdecal.wad's {LOGO).
constexpr uint32_t LINT_SPRAY_PIXELS = 12288;

// The engine an archive's kind implies: WAD3 and BSP30 textures goldsrc,
// every other kind quake.
LintEngine lint_engine_of(const Archive &archive);

// Lints an open WAD or map's texture lump (any archive of typed entries),
// whose file is named file_name (its last component decides decals.wad and
// tempdecal.wad). Every entry is read once, in the order of their offsets.
// Findings are appended by entry. A texture that cannot be read as one (its
// header or levels unsound, its bytes outside the archive, compressed) is
// judged by no rule and its index goes to *unreadable, in directory order:
// the check tells why. 1 when every entry could be read, 0 when a read
// failed (the findings up to it are kept); -1 for an archive of another kind.
int lint_archive(const Archive &archive, const std::string &file_name, const LintSettings &settings,
                 std::vector<LintFinding> *findings, std::vector<uint32_t> *unreadable);

// A picture about to be packed: the entry name it takes, its sides and how
// many of its pixels are fully transparent. file is what findings name.
struct LintArt {
    std::string file;
    std::string name;
    uint32_t    width = 0, height = 0;
    uint64_t    transparent = 0;
};

// The rules that apply before packing: sides, names and their twins,
// animations and masks. Findings name each art's file.
void lint_art(const std::vector<LintArt> &art, const LintSettings &settings,
              std::vector<LintFinding> *findings);

// A WAD of a map's set, open.
struct LintWad {
    std::string    name; // as given, or the path it was found at
    const Archive *archive = nullptr;
};

// The set of a map: the WADs given (with -w), then those of its "wad" key,
// each part looked for as collect looks for it (map_find_key_wad), a
// compiled map not being a WAD. A WAD reached twice (given and named again,
// or named twice) is one WAD of the set: seen twice, each of its textures
// would be its own twin. A part found nowhere is a wad-not-found finding
// when needed (a map that keeps textures in WADs) and the rule is on; the
// WADs found are held open in *held for as long as the set is used.
void lint_map_set(const std::vector<LintWad> &given, const MapNames &key,
                  const std::string &map_folder, bool needed, const LintSettings &settings,
                  std::vector<std::unique_ptr<Archive>> *held, std::vector<LintWad> *set,
                  std::vector<LintFinding> *findings);

// The textures a compiled map uses (its own, in its order), and whether it
// keeps any of them in WADs.
std::vector<std::string> lint_compiled_names(const Archive &map, bool *external);

// What a file given to lint is, by its kind and its first bytes: a folder
// of art; an archive (opened into *archive); one that bids as an archive but
// cannot be read, or a name that does not exist (the opener tells why); a
// PNG or BMP picture about to be packed; else a map's source.
enum class LintFileKind { folder, archive, unreadable, picture, source };
LintFileKind lint_file_kind(const std::string &path, Archive *archive);

// The PNG and BMP pictures directly in a folder, as pack takes them (links
// and other than regular files passed over), sorted by name. False when the
// folder cannot be read, with *error why.
bool lint_folder_pictures(const std::string &folder, std::vector<std::string> *paths,
                          std::error_code *error);

// Whether a .map's scan found a map at all: an empty file, or text of no
// braces, scans as a map of nothing.
bool lint_scanned_a_map(const MapNames &names);

// A map's use of its set: the names it uses (as map_scan gives them, or a
// compiled map's textures) and its WADs, searched in order (first wins).
// compiled, when not null, is the map's own texture lump: its textures kept
// in WADs (BSP30 external ones) must be found in the set, the others are
// compared with the set's. For each name used: missing when no WAD holds it
// (and the map does not), name-length past 15 bytes (a .map's names), the
// texture rules on the texture the set gives it (findings name its WAD),
// name-twin for a later WAD's copy of the same pixels, shadowed for one of
// other pixels, embedded-also-in-wad for a map's texture equal to the set's.
// 1, or 0 when a read failed.
int lint_map(const std::vector<std::string> &used, const std::vector<LintWad> &wads,
             const Archive *compiled, const LintSettings &settings,
             std::vector<LintFinding> *findings);

// The names of a .map longer than any WAD's name field, which the scan kept
// by their beginnings: each is too long and in no WAD. Their entries are
// the beginning and "...".
void lint_long_names(const std::vector<MapNames::LongName> &names, const LintSettings &settings,
                     std::vector<LintFinding> *findings);
