// The rules of lint: each texture read once, judged on its sides, its name,
// its pixels and its palette, then the archive's names and animations as a
// whole; and a map's use of its set of WADs.
#include "lint/lint.h"

#include "archive/bsp.h"
#include "archive/map_use.h"
#include "picture/texture.h"
#include "support/ascii.h"
#include "support/byteorder.h"
#include "support/owned.h"
#include "support/path.h"
#include "support/platform.h"
#include "wad2/conventions.h"
#include "wad2/kinds.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <unordered_map>

namespace {

const char *const RULE_NAMES[LINT_RULES] = {
    "side-multiple",
    "side-limit",
    "name-length",
    "name-empty",
    "name-chars",
    "name-twin",
    "header-name",
    "not-texture",
    "fullbright",
    "animation",
    "mask",
    "decal",
    "spray",
    "missing",
    "wad-not-found",
    "shadowed",
    "embedded-also-in-wad",
};

// A texture name is a C string in a 16-byte field: 15 bytes and the zero.
constexpr size_t NAME_LIMIT = 15;
// The full-bright colours of the Quake palette: the last 32, drawn at full
// brightness whatever the light.
constexpr unsigned FIRST_FULLBRIGHT = 224;
// At most this share of pixels (per cent) full-bright, in a texture not
// meant to glow, is taken for an accident of conversion.
constexpr uint64_t FEW_PERCENT = 5;
// The largest entry read whole: past every texture of 65535 x 65535 sides
// that a 32-bit size can describe is not needed; the picture readers' own
// bound on pixels is 16384 x 16384 with levels and a palette.
constexpr uint64_t LOAD_LIMIT = uint64_t{16384} * 16384 * 2;

LintFigure number_figure(const char *key, int64_t value)
{
    LintFigure figure;
    figure.key = key;
    figure.number = value;
    return figure;
}

LintFigure text_figure(const char *key, const std::string &value)
{
    LintFigure figure;
    figure.key = key;
    figure.is_text = true;
    figure.text = value;
    return figure;
}

// One entry as the rules see it, read whole.
struct Texture {
    std::string          name;
    int64_t              index = -1;
    char                 type = 0;
    PictureLayout        layout = PictureLayout::none;
    bool                 texture = false; // a texture with levels (not the bare font)
    bool                 sound = false;   // header and level 0 readable
    bool                 external = false;
    MiptexHeader         header{};
    std::vector<uint8_t> own;            // the bytes, when read for this entry alone
    const uint8_t       *data = nullptr; // the entry's bytes (own, or the archive's)
    uint32_t             size = 0;
    const uint8_t       *pixels = nullptr;  // level 0, width x height
    const uint8_t       *palette = nullptr; // its own 256 colours (WAD3, BSP30)
};

// Where the findings of a set of textures go, and what they are judged by.
struct Judge {
    const LintSettings       &settings;
    std::vector<LintFinding> *findings;
    std::string               file; // the file to name in findings, or empty

    LintFinding &add(LintRule rule, LintSeverity severity, LintCase what, const std::string &entry,
                     int64_t index)
    {
        LintFinding finding;
        finding.rule = rule;
        finding.severity = severity;
        finding.what = what;
        finding.file = file;
        finding.entry = entry;
        finding.index = index;
        findings->push_back(std::move(finding));
        return findings->back();
    }
    bool goldsrc() const { return settings.engine == LintEngine::goldsrc; }
    // An error where the engine stops, a warning where it goes on.
    LintSeverity fatal_for_goldsrc() const
    {
        return goldsrc() ? LintSeverity::error : LintSeverity::warning;
    }
};

bool texture_layout(PictureLayout layout)
{
    return layout == PictureLayout::miptex || layout == PictureLayout::wad3_miptex ||
           layout == PictureLayout::miptex_or_font;
}

const char *kind_words(PictureLayout layout, char type)
{
    if (type == '@')
        return "palette";
    switch (layout) {
    case PictureLayout::sized:
    case PictureLayout::wad3_sized:
    case PictureLayout::conback:
    case PictureLayout::unsized:
        return "picture";
    case PictureLayout::conchars:
    case PictureLayout::miptex_or_font:
        return "font";
    default:
        return "lump";
    }
}

// Decodes what the rules need of a texture read whole: its header, level 0
// and its own palette where the kind has one.
void decode(Texture *texture, unsigned magic)
{
    const uint32_t size = texture->size;
    if (texture->layout == PictureLayout::miptex_or_font &&
        tex_bytes_are_bare_font(texture->data, size))
        return;
    texture->texture = true;
    if (tex_parse_header(texture->data, size, &texture->header) != PictureProblem::none)
        return;
    texture->sound = true;
    const MiptexHeader &header = texture->header;
    texture->pixels = texture->data + header.offsets[0];
    if (magic != WAD_MAGIC_WAD3)
        return;
    // The palette follows level 3: a 16-bit count of 256 and the colours.
    const uint64_t end = uint64_t{header.offsets[3]} +
                         uint64_t{tex_level_width(header, 3)} * tex_level_height(header, 3);
    if (end + 2 + PAL_SIZE <= size && le16_get(texture->data + end) == WAD3_COLOURS)
        texture->palette = texture->data + end + 2;
}

// The archive's bytes read in large pieces, for entries taken in the order
// of their offsets: a few reads for a whole WAD of small entries, into one
// block reused from piece to piece (a fresh block for each archive or entry
// would cost a page fault for every 4 KiB of it).
class Window {
  public:
    explicit Window(const Archive &archive) : archive_(archive), block_(WINDOW) {}
    // The entry's bytes, or null when it is larger than a piece (it is then
    // read on its own); *failed when a read failed.
    const uint8_t *view(uint64_t offset, uint64_t size, bool *failed)
    {
        if (size > WINDOW)
            return nullptr;
        if (offset < start_ || offset + size > start_ + filled_) {
            const uint64_t left = archive_.length - offset;
            const size_t   want = static_cast<size_t>(left < WINDOW ? left : WINDOW);
            start_ = offset;
            filled_ = 0;
            if (platform_seek(archive_.stream, static_cast<int64_t>(archive_.base + offset),
                              SEEK_SET) != 0 ||
                std::fread(block_.data(), 1, want, archive_.stream) != want) {
                *failed = true;
                return nullptr;
            }
            filled_ = want;
        }
        return block_.data() + (offset - start_);
    }

  private:
    static constexpr uint64_t WINDOW = uint64_t{128} << 10;
    const Archive            &archive_;
    std::vector<uint8_t>      block_;
    uint64_t                  start_ = 0, filled_ = 0;
};

// Reads entry index of the archive as a Texture, through the window when
// one is given, else from the stream. 1, 0 when a read failed; an entry
// that cannot be read as it is (compressed, outside the archive, kept
// elsewhere) comes back with no bytes.
int load(const Archive &archive, uint32_t index, Texture *texture, Window *window = nullptr)
{
    const ArchiveEntry entry = archive_entry(archive, index);
    texture->name = entry.name;
    texture->index = index;
    texture->type = entry.type;
    texture->external = entry.external;
    Wad2Entry record{};
    record.type = entry.type;
    std::memcpy(record.name, entry.name.data(), std::min(entry.name.size(), sizeof record.name));
    record.size = static_cast<uint32_t>(std::min<uint64_t>(entry.size, UINT32_MAX));
    record.disk_size = record.size;
    texture->layout = wad_entry_kind(record, archive.magic).layout;
    if (entry.external) {
        texture->texture = true;
        return 1;
    }
    if (!texture_layout(texture->layout))
        return 1;
    // A texture whose bytes cannot be taken as they are is still a texture,
    // one no rule can judge.
    if (entry.compression != 0 || !archive_entry_inside(archive, entry) ||
        entry.size > LOAD_LIMIT) {
        texture->texture = true;
        return 1;
    }
    bool failed = false;
    texture->data = window ? window->view(entry.offset, entry.size, &failed) : nullptr;
    if (failed)
        return 0;
    if (!texture->data) {
        if (!archive_load_entry(archive.stream, archive, entry, LOAD_LIMIT, &texture->own))
            return 0;
        texture->data = texture->own.data();
    }
    texture->size = static_cast<uint32_t>(entry.size);
    decode(texture, archive.magic);
    return 1;
}

// Pixels of the full-bright colours (224 to 255: the three high bits set),
// eight at a time: a byte's bit 7 ends set in t exactly when its bits 7, 6
// and 5 are; bits shifted in from the byte below fall outside the mask.
uint64_t count_full_bright(const uint8_t *pixels, uint64_t count)
{
    static_assert(FIRST_FULLBRIGHT == 0xE0, "the full-bright colours are those of the high bits");
    constexpr uint64_t HIGH = 0x8080808080808080ull;
    uint64_t           total = 0, i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word;
        std::memcpy(&word, pixels + i, sizeof word);
        const uint64_t t = word & (word << 1) & (word << 2) & HIGH;
        // One bit a byte, added up by a multiply into the top byte (at
        // most 8, so no byte carries into the next).
        total += ((t >> 7) * 0x0101010101010101ull) >> 56;
    }
    for (; i < count; ++i)
        total += pixels[i] >= FIRST_FULLBRIGHT ? 1 : 0;
    return total;
}

// The rules of a name: empty, too long, bytes compilers and editors mishandle.
void judge_name(Judge &judge, const std::string &name, int64_t index)
{
    if (name.empty()) {
        if (judge.settings.on(LintRule::name_empty))
            judge.add(LintRule::name_empty, LintSeverity::error, LintCase::name_empty, name, index);
        return;
    }
    if (name.size() > NAME_LIMIT && judge.settings.on(LintRule::name_length)) {
        LintFinding &finding = judge.add(LintRule::name_length, LintSeverity::error,
                                         LintCase::name_too_long, name, index);
        finding.figures.push_back(number_figure("length", static_cast<int64_t>(name.size())));
        finding.figures.push_back(number_figure("limit", NAME_LIMIT));
    }
    if (!judge.settings.on(LintRule::name_chars))
        return;
    // A .map keeps names as bare tokens, so a blank or a quote splits or
    // opens one; control bytes and bytes past ASCII read differently in
    // every editor's code page.
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte <= 0x20 || byte >= 0x7F || byte == '"') {
            LintFinding &finding = judge.add(LintRule::name_chars, LintSeverity::warning,
                                             LintCase::name_bad_byte, name, index);
            finding.figures.push_back(number_figure("byte", byte));
            finding.figures.push_back(number_figure("position", static_cast<int64_t>(i)));
            return;
        }
    }
}

bool is_decal_file(const std::string &file, const char *name)
{
    return ascii_equal_nocase(path_base_name(file.c_str()), name);
}

// The rules of one texture's sides and pixels.
void judge_pixels(Judge &judge, const Texture &texture, bool spray_file, bool decal_file)
{
    const uint32_t width = texture.header.width, height = texture.header.height;
    const auto     add_sides = [&](LintFinding &finding) {
        finding.figures.push_back(number_figure("width", width));
        finding.figures.push_back(number_figure("height", height));
    };
    // In tempdecal.wad the spray rule judges the logo's sides.
    if (!spray_file && judge.settings.on(LintRule::side_multiple) &&
        (width % 16 != 0 || height % 16 != 0))
        add_sides(judge.add(LintRule::side_multiple, judge.fatal_for_goldsrc(),
                            LintCase::side_not_multiple, texture.name, texture.index));
    const uint32_t limit = lint_side_limit(judge.settings.engine);
    if (judge.settings.on(LintRule::side_limit) && (width > limit || height > limit)) {
        LintFinding &finding = judge.add(LintRule::side_limit, judge.fatal_for_goldsrc(),
                                         LintCase::side_over_limit, texture.name, texture.index);
        add_sides(finding);
        finding.figures.push_back(number_figure("limit", limit));
    }
    if (!texture.pixels)
        return;
    const uint64_t pixels = uint64_t{width} * height;

    if (!judge.goldsrc() && judge.settings.on(LintRule::fullbright)) {
        const uint64_t bright = count_full_bright(texture.pixels, pixels);
        if (bright > 0) {
            // Liquids and animated lights glow by design, and so does a
            // texture most of whose pixels glow; a few per cent elsewhere
            // are what a conversion to the palette leaves by accident.
            const bool meant =
                texture.name[0] == '*' || texture.name[0] == '+' || bright * 2 > pixels;
            const bool   few = !meant && bright * 100 <= pixels * FEW_PERCENT;
            LintFinding &finding = judge.add(
                LintRule::fullbright, few ? LintSeverity::warning : LintSeverity::information,
                few ? LintCase::fullbright_few : LintCase::fullbright_glow, texture.name,
                texture.index);
            finding.figures.push_back(number_figure("count", static_cast<int64_t>(bright)));
            finding.figures.push_back(number_figure("pixels", static_cast<int64_t>(pixels)));
        }
    }
    if (texture.name[0] == '{' && judge.settings.on(LintRule::mask)) {
        if (!std::memchr(texture.pixels, 255, static_cast<size_t>(pixels)))
            judge.add(LintRule::mask, LintSeverity::warning, LintCase::mask_no_transparent,
                      texture.name, texture.index);
        const uint8_t *last = texture.palette ? texture.palette + 3 * 255 : nullptr;
        if (judge.goldsrc() && last && (last[0] != 0 || last[1] != 0 || last[2] != 255)) {
            LintFinding &finding = judge.add(LintRule::mask, LintSeverity::warning,
                                             LintCase::mask_colour, texture.name, texture.index);
            finding.figures.push_back(number_figure("red", last[0]));
            finding.figures.push_back(number_figure("green", last[1]));
            finding.figures.push_back(number_figure("blue", last[2]));
        }
    }
    if (decal_file && texture.palette && judge.settings.on(LintRule::decal)) {
        // A decal's pixels are its opacity: indices into a grey ramp, the
        // decal's one colour standing at index 255.
        bool used[256] = {};
        for (uint64_t i = 0; i < pixels; ++i)
            used[texture.pixels[i]] = true;
        for (unsigned i = 0; i < 255; ++i) {
            const uint8_t *colour = texture.palette + 3 * i;
            if (!used[i] || (colour[0] == colour[1] && colour[1] == colour[2]))
                continue;
            LintFinding &finding = judge.add(LintRule::decal, LintSeverity::warning,
                                             LintCase::decal_not_grey, texture.name, texture.index);
            finding.figures.push_back(number_figure("index", i));
            finding.figures.push_back(number_figure("red", colour[0]));
            finding.figures.push_back(number_figure("green", colour[1]));
            finding.figures.push_back(number_figure("blue", colour[2]));
            break;
        }
    }
}

// A name's place in an animation: '+' frames 0-9 and alternates a-j, '-'
// random tiles 0-9.
struct Frame {
    std::string name;
    int64_t     index;
    uint32_t    width, height;
    bool        has_sides;
};

void judge_animations(Judge &judge, const std::vector<Frame> &frames)
{
    if (!judge.settings.on(LintRule::animation))
        return;
    // By the kind of sequence and the name after the frame's byte, folded.
    struct Sequence {
        const Frame *primary[10] = {};
        const Frame *alternate[10] = {};
        const Frame *first = nullptr; // in the archive's order
        bool         random = false;
    };
    std::map<std::string, Sequence> sequences;
    std::vector<std::string>        order;
    for (const Frame &frame : frames) {
        const char lead = frame.name.empty() ? '\0' : frame.name[0];
        if (lead != '+' && lead != '-')
            continue;
        const char byte = frame.name.size() > 1 ? ascii_lower(frame.name[1]) : '\0';
        const bool digit = byte >= '0' && byte <= '9';
        const bool letter = byte >= 'a' && byte <= 'j';
        if (lead == '-' && !digit)
            continue; // a name that begins with '-' and is no tile: nothing special
        if (!digit && !letter) {
            // The engine stops on a '+' name it cannot read a frame from.
            judge.add(LintRule::animation, LintSeverity::error, LintCase::animation_bad_frame,
                      frame.name, frame.index);
            continue;
        }
        const std::string key = std::string(1, lead) + ascii_folded(frame.name.substr(2));
        auto              found = sequences.find(key);
        if (found == sequences.end()) {
            found = sequences.emplace(key, Sequence()).first;
            order.push_back(key);
        }
        Sequence &sequence = found->second;
        sequence.random = lead == '-';
        const Frame *&slot = digit ? sequence.primary[byte - '0'] : sequence.alternate[byte - 'a'];
        if (slot)
            continue; // a twin name, which name-twin reports
        slot = &frame;
        if (!sequence.first)
            sequence.first = &frame;
        else if (frame.has_sides && sequence.first->has_sides &&
                 (frame.width != sequence.first->width || frame.height != sequence.first->height)) {
            LintFinding &finding = judge.add(LintRule::animation, LintSeverity::warning,
                                             LintCase::animation_sides, frame.name, frame.index);
            finding.figures.push_back(number_figure("width", frame.width));
            finding.figures.push_back(number_figure("height", frame.height));
            finding.figures.push_back(text_figure("first", sequence.first->name));
            finding.figures.push_back(number_figure("first_width", sequence.first->width));
            finding.figures.push_back(number_figure("first_height", sequence.first->height));
        }
    }
    for (const std::string &key : order) {
        const Sequence &sequence = sequences[key];
        // Every frame below the highest must be there: the engine stops on
        // the first one missing. Random tiles are goldsrc's alone.
        const LintSeverity gap = sequence.random ? judge.fatal_for_goldsrc() : LintSeverity::error;
        for (const Frame *const *set : {sequence.primary, sequence.alternate}) {
            int last = -1;
            for (int i = 0; i < 10; ++i)
                if (set[i])
                    last = i;
            const char base = set == sequence.primary ? '0' : 'a';
            for (int i = 0; i < last; ++i) {
                if (set[i])
                    continue;
                const Frame &highest = *set[last];
                LintFinding &finding = judge.add(LintRule::animation, gap, LintCase::animation_gap,
                                                 highest.name, highest.index);
                finding.figures.push_back(
                    text_figure("frame", std::string(1, static_cast<char>(base + i))));
                finding.figures.push_back(
                    text_figure("last", std::string(1, static_cast<char>(base + last))));
            }
        }
        bool primary = false, alternate = false;
        for (int i = 0; i < 10; ++i) {
            primary = primary || sequence.primary[i];
            alternate = alternate || sequence.alternate[i];
        }
        if (alternate && !primary) {
            const Frame &first = *sequence.first;
            judge.add(LintRule::animation, LintSeverity::warning, LintCase::animation_no_primary,
                      first.name, first.index);
        }
    }
}

// Entries of one name but for case: the first wins, each later one is said.
void judge_twins(Judge &judge, const std::vector<Frame> &entries)
{
    if (!judge.settings.on(LintRule::name_twin))
        return;
    std::unordered_map<std::string, const Frame *> first;
    for (const Frame &entry : entries) {
        if (entry.name.empty())
            continue;
        const auto claim = first.emplace(ascii_folded(entry.name), &entry);
        if (claim.second)
            continue;
        LintFinding &finding = judge.add(LintRule::name_twin, LintSeverity::warning,
                                         LintCase::name_twin_in_wad, entry.name, entry.index);
        finding.figures.push_back(number_figure("first", claim.first->second->index));
    }
}

bool same_pixels(const Texture &a, const Texture &b)
{
    if (!a.sound || !b.sound || a.header.width != b.header.width ||
        a.header.height != b.header.height)
        return false;
    const size_t pixels = size_t{a.header.width} * a.header.height;
    if (std::memcmp(a.pixels, b.pixels, pixels) != 0)
        return false;
    if ((a.palette == nullptr) != (b.palette == nullptr))
        return false;
    return !a.palette || std::memcmp(a.palette, b.palette, PAL_SIZE) == 0;
}

// A texture of a WAD of the set, by folded name: the first of its name of
// the WAD's texture type, as compilers take it.
struct SetWad {
    const LintWad                            *wad;
    std::unordered_map<std::string, uint32_t> textures;
};

} // namespace

const char *lint_rule_name(LintRule rule)
{
    const auto index = static_cast<unsigned>(rule);
    return index < LINT_RULES ? RULE_NAMES[index] : "unknown";
}

bool lint_rule_named(const std::string &name, LintRule *rule)
{
    for (unsigned i = 0; i < LINT_RULES; ++i) {
        if (name == RULE_NAMES[i]) {
            *rule = static_cast<LintRule>(i);
            return true;
        }
    }
    return false;
}

const char *lint_severity_name(LintSeverity severity)
{
    switch (severity) {
    case LintSeverity::error:
        return "error";
    case LintSeverity::warning:
        return "warning";
    case LintSeverity::information:
        return "information";
    }
    return "error";
}

int64_t LintFinding::number(const char *key) const
{
    for (const LintFigure &figure : figures)
        if (figure.key == key)
            return figure.number;
    return 0;
}

const std::string &LintFinding::text(const char *key) const
{
    static const std::string NONE;
    for (const LintFigure &figure : figures)
        if (figure.key == key)
            return figure.text;
    return NONE;
}

uint32_t lint_side_limit(LintEngine engine)
{
    return engine == LintEngine::goldsrc ? 512 : 1024;
}

LintEngine lint_engine_of(const Archive &archive)
{
    return archive.magic == WAD_MAGIC_WAD3 ? LintEngine::goldsrc : LintEngine::quake;
}

int lint_archive(const Archive &archive, const std::string &file_name, const LintSettings &settings,
                 std::vector<LintFinding> *findings, std::vector<uint32_t> *unreadable)
{
    if (!archive.reader || !archive.reader->has_types || archive.magic == 0)
        return -1;
    BspHeader  header{};
    const bool map = bsp_archive_header(archive, &header);
    const bool spray_file =
        is_decal_file(file_name, "tempdecal.wad") || is_decal_file(file_name, "pldecal.wad");
    const bool   decal_file = is_decal_file(file_name, "decals.wad");
    Judge        judge{settings, findings, std::string()};
    const size_t start = findings->size();

    // Entries are read in the order of their offsets, so that the window
    // reads the file front to back; what is judged of the archive as a whole
    // (twins, animations) takes them in directory order.
    std::vector<uint32_t> order(archive.count);
    std::vector<uint64_t> offsets(archive.count);
    for (uint32_t i = 0; i < archive.count; ++i) {
        order[i] = i;
        offsets[i] = archive_entry(archive, i).offset;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return offsets[a] < offsets[b]; });
    std::vector<Frame>   all(archive.count);
    std::vector<char>    seen(archive.count, 0), is_texture(archive.count, 0);
    std::vector<Texture> others; // entries that are no texture, for not-texture
    int64_t              logo = -1;
    bool                 read_all = true;
    Window               window(archive);
    for (const uint32_t i : order) {
        Texture texture;
        if (load(archive, i, &texture, &window) == 0) {
            read_all = false;
            break;
        }
        seen[i] = 1;
        all[i] = Frame{texture.name, texture.index, texture.header.width, texture.header.height,
                       texture.sound};
        if (!texture.texture) {
            texture.own.clear();
            others.push_back(std::move(texture));
            continue;
        }
        is_texture[i] = 1;
        if (!texture.sound && !texture.external)
            unreadable->push_back(i);
        judge_name(judge, texture.name, texture.index);
        if (!map && texture.sound && settings.on(LintRule::header_name)) {
            // The directory's name is the one engines and compilers look
            // up; a map takes the header's, so the two should agree.
            std::string own(texture.header.name, strnlen(texture.header.name, 16));
            if (ascii_folded(own) != ascii_folded(texture.name)) {
                LintFinding &finding =
                    judge.add(LintRule::header_name, LintSeverity::warning,
                              LintCase::header_name_differs, texture.name, texture.index);
                finding.figures.push_back(text_figure("header_name", own));
            }
        }
        if (texture.sound)
            judge_pixels(judge, texture, spray_file, decal_file);
        if (spray_file && ascii_folded(texture.name) == "{logo") {
            if (logo < 0 && texture.sound && settings.on(LintRule::spray)) {
                const uint32_t w = texture.header.width, h = texture.header.height;
                if (w % 16 != 0 || h % 16 != 0) {
                    LintFinding &finding = judge.add(LintRule::spray, LintSeverity::error,
                                                     LintCase::spray_side, texture.name, i);
                    finding.figures.push_back(number_figure("width", w));
                    finding.figures.push_back(number_figure("height", h));
                }
                if (uint64_t{w} * h > LINT_SPRAY_PIXELS) {
                    LintFinding &finding = judge.add(LintRule::spray, LintSeverity::error,
                                                     LintCase::spray_over_limit, texture.name, i);
                    finding.figures.push_back(number_figure("width", w));
                    finding.figures.push_back(number_figure("height", h));
                    finding.figures.push_back(
                        number_figure("pixels", static_cast<int64_t>(uint64_t{w} * h)));
                    finding.figures.push_back(number_figure("limit", LINT_SPRAY_PIXELS));
                }
            }
            if (logo < 0 || i < logo)
                logo = i;
        }
    }
    std::vector<Frame> entries, textures;
    for (uint32_t i = 0; i < archive.count; ++i) {
        if (!seen[i])
            continue;
        entries.push_back(all[i]);
        if (is_texture[i])
            textures.push_back(all[i]);
    }
    std::sort(others.begin(), others.end(),
              [](const Texture &a, const Texture &b) { return a.index < b.index; });
    std::sort(unreadable->begin(), unreadable->end());
    // A WAD that holds textures is one a compiler reads for them; what else
    // it holds the compiler passes over or stops on. A WAD of pictures alone
    // (the game's gfx.wad) is no texture WAD.
    if (!map && !textures.empty() && settings.on(LintRule::not_texture)) {
        for (const Texture &other : others) {
            LintFinding &finding = judge.add(LintRule::not_texture, LintSeverity::warning,
                                             LintCase::not_texture, other.name, other.index);
            finding.figures.push_back(text_figure("kind", kind_words(other.layout, other.type)));
            finding.figures.push_back(text_figure("type", std::string(1, other.type)));
        }
    }
    if (spray_file && settings.on(LintRule::spray)) {
        if (logo < 0 && read_all)
            judge.add(LintRule::spray, LintSeverity::error, LintCase::spray_no_logo, "{LOGO", -1);
        // The engine takes the first entry as the logo, whatever its name.
        for (const Frame &entry : entries)
            if (entry.index != logo && entry.index != -1)
                judge.add(LintRule::spray, LintSeverity::warning, LintCase::spray_extra_entry,
                          entry.name, entry.index);
    }
    judge_twins(judge, entries);
    judge_animations(judge, textures);
    // Findings by entry, each entry's in the order the rules found them;
    // those about the whole archive first.
    std::stable_sort(findings->begin() + static_cast<std::ptrdiff_t>(start), findings->end(),
                     [](const LintFinding &a, const LintFinding &b) { return a.index < b.index; });
    return read_all ? 1 : 0;
}

void lint_art(const std::vector<LintArt> &art, const LintSettings &settings,
              std::vector<LintFinding> *findings)
{
    Judge              judge{settings, findings, std::string()};
    std::vector<Frame> frames;
    for (size_t i = 0; i < art.size(); ++i) {
        const LintArt &each = art[i];
        judge.file = each.file;
        Texture texture;
        texture.name = each.name;
        texture.header.width = each.width;
        texture.header.height = each.height;
        judge_name(judge, each.name, -1);
        judge_pixels(judge, texture, false, false);
        if (!each.name.empty() && each.name[0] == '{' && each.transparent == 0 &&
            settings.on(LintRule::mask))
            judge.add(LintRule::mask, LintSeverity::warning, LintCase::mask_no_transparent,
                      each.name, -1);
        frames.push_back(Frame{each.name, static_cast<int64_t>(i), each.width, each.height, true});
    }
    // Twins and animations name the art's files rather than indexes.
    std::vector<LintFinding> later;
    Judge                    whole{settings, &later, std::string()};
    judge_twins(whole, frames);
    judge_animations(whole, frames);
    for (LintFinding &finding : later) {
        const auto index = static_cast<size_t>(finding.index);
        finding.file = art[index].file;
        finding.index = -1;
        if (finding.what == LintCase::name_twin_in_wad) {
            const auto first = static_cast<size_t>(finding.number("first"));
            finding.figures.clear();
            finding.figures.push_back(text_figure("first_file", art[first].file));
        }
        findings->push_back(std::move(finding));
    }
}

void lint_map_set(const std::vector<LintWad> &given, const MapNames &key,
                  const std::string &map_folder, bool needed, const LintSettings &settings,
                  std::vector<std::unique_ptr<Archive>> *held, std::vector<LintWad> *set,
                  std::vector<LintFinding> *findings)
{
    std::vector<PlatformFileId> seen;
    const auto                  first_time = [&seen](const std::string &path) {
        PlatformFileId id;
        if (platform_path_id(path.c_str(), &id) == 0)
            return true;
        for (const PlatformFileId &other : seen)
            if (other == id)
                return false;
        seen.push_back(id);
        return true;
    };
    for (const LintWad &wad : given)
        if (first_time(wad.name))
            set->push_back(wad);
    for (const std::string &part : key.wads) {
        auto             archive = std::make_unique<Archive>();
        const KeyWadLook look = map_find_key_wad(part, map_folder, false, nullptr, archive.get());
        if (look.cause != KeyWadCause::found) {
            if (needed && settings.on(LintRule::wad_not_found)) {
                std::string looked;
                for (const std::string &candidate : look.candidates)
                    looked += (looked.empty() ? "" : ", ") + candidate;
                LintFinding finding;
                finding.rule = LintRule::wad_not_found;
                finding.severity = LintSeverity::warning;
                finding.what = LintCase::wad_not_found;
                finding.entry = part;
                finding.figures.push_back(text_figure("looked", looked));
                findings->push_back(std::move(finding));
            }
            continue;
        }
        if (!first_time(look.path))
            continue;
        set->push_back(LintWad{look.path, archive.get()});
        held->push_back(std::move(archive));
    }
}

std::vector<std::string> lint_compiled_names(const Archive &map, bool *external)
{
    std::vector<std::string> used;
    *external = false;
    for (uint32_t i = 0; i < map.count; ++i) {
        const ArchiveEntry entry = archive_entry(map, i);
        used.push_back(entry.name);
        *external = *external || entry.external;
    }
    return used;
}

LintFileKind lint_file_kind(const std::string &path, Archive *archive)
{
    if (platform_is_directory(path.c_str()))
        return LintFileKind::folder;
    errno = 0;
    const ArchiveProblem problem = archive_open(path.c_str(), archive);
    if (problem == ArchiveProblem::none)
        return LintFileKind::archive;
    if (problem == ArchiveProblem::bad_directory || !platform_path_exists(path.c_str()))
        return LintFileKind::unreadable;
    StreamPtr stream(std::fopen(path.c_str(), "rb"));
    uint8_t   head[8] = {};
    if (!stream || std::fread(head, 1, sizeof head, stream.get()) < 2)
        return LintFileKind::source;
    static const uint8_t PNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return std::memcmp(head, PNG, sizeof PNG) == 0 || (head[0] == 'B' && head[1] == 'M')
               ? LintFileKind::picture
               : LintFileKind::source;
}

bool lint_folder_pictures(const std::string &folder, std::vector<std::string> *paths,
                          std::error_code *error)
{
    std::filesystem::directory_iterator it(std::filesystem::path(folder), *error), end;
    for (; !*error && it != end; it.increment(*error)) {
        std::error_code status_error;
        if (it->is_symlink(status_error) || !it->is_regular_file(status_error))
            continue;
        try {
            const std::string file = it->path().filename().string();
            if (wad_file_is_picture(wad_file_extension(file))) {
                std::string path = folder;
                if (!path.empty() && !platform_is_separator(path.back()))
                    path += PLATFORM_SEPARATOR;
                paths->push_back(path + file);
            }
        } catch (const std::exception &) {
        }
    }
    if (*error)
        return false;
    std::sort(paths->begin(), paths->end());
    return true;
}

bool lint_scanned_a_map(const MapNames &names)
{
    return names.faces != 0 || names.has_wad_key;
}

int lint_map(const std::vector<std::string> &used, const std::vector<LintWad> &wads,
             const Archive *compiled, const LintSettings &settings,
             std::vector<LintFinding> *findings)
{
    std::vector<SetWad> set;
    for (const LintWad &wad : wads) {
        SetWad         each{&wad, {}};
        const Archive &archive = *wad.archive;
        const char     type = archive.magic == WAD_MAGIC_WAD3 ? 'C' : 'D';
        for (uint32_t i = 0; i < archive.count; ++i) {
            const ArchiveEntry entry = archive_entry(archive, i);
            if (entry.type == type && !entry.external && entry.compression == 0)
                each.textures.emplace(ascii_folded(entry.name), i);
        }
        set.push_back(std::move(each));
    }
    std::unordered_map<std::string, uint32_t> own; // a compiled map's textures
    if (compiled)
        for (uint32_t i = 0; i < compiled->count; ++i)
            own.emplace(ascii_folded(archive_entry(*compiled, i).name), i);

    Judge judge{settings, findings, std::string()};
    for (const std::string &name : used) {
        const std::string key = ascii_folded(name);
        judge.file.clear();
        Texture    mine;
        const auto held = own.find(key);
        const bool embedded = compiled && held != own.end();
        if (embedded && load(*compiled, held->second, &mine) == 0)
            return 0;
        const bool in_map = embedded && !mine.external;
        if (!compiled)
            judge_name(judge, name, -1);

        Texture       winner;
        const SetWad *first = nullptr;
        for (const SetWad &wad : set) {
            const auto found = wad.textures.find(key);
            if (found == wad.textures.end())
                continue;
            Texture copy;
            if (load(*wad.wad->archive, found->second, &copy) == 0)
                return 0;
            if (!first) {
                first = &wad;
                winner = std::move(copy);
                continue;
            }
            const bool     same = same_pixels(winner, copy);
            const LintRule rule = same ? LintRule::name_twin : LintRule::shadowed;
            if (!settings.on(rule))
                continue;
            judge.file = wad.wad->name;
            LintFinding &finding = judge.add(
                rule, same ? LintSeverity::information : LintSeverity::warning,
                same ? LintCase::name_twin_in_set : LintCase::shadowed, copy.name, copy.index);
            finding.figures.push_back(text_figure("wad", wad.wad->name));
            finding.figures.push_back(text_figure("first_wad", first->wad->name));
            judge.file.clear();
        }
        if (!first) {
            if (!in_map && settings.on(LintRule::missing))
                judge.add(LintRule::missing, LintSeverity::error, LintCase::missing, name, -1);
            continue;
        }
        if (in_map) {
            if (settings.on(LintRule::embedded_also_in_wad) && same_pixels(mine, winner)) {
                LintFinding &finding =
                    judge.add(LintRule::embedded_also_in_wad, LintSeverity::information,
                              LintCase::embedded_in_wad, mine.name, mine.index);
                finding.figures.push_back(text_figure("wad", first->wad->name));
            }
            continue;
        }
        // The texture the compiler or the engine will take: judged as it
        // stands in its WAD.
        judge.file = first->wad->name;
        if (winner.sound)
            judge_pixels(judge, winner, false, false);
    }
    return 1;
}

void lint_long_names(const std::vector<MapNames::LongName> &names, const LintSettings &settings,
                     std::vector<LintFinding> *findings)
{
    Judge judge{settings, findings, std::string()};
    for (const MapNames::LongName &name : names) {
        const std::string shown = name.beginning + "...";
        if (settings.on(LintRule::name_length)) {
            LintFinding &finding = judge.add(LintRule::name_length, LintSeverity::error,
                                             LintCase::name_too_long, shown, -1);
            finding.figures.push_back(number_figure("length", static_cast<int64_t>(name.size)));
            finding.figures.push_back(number_figure("limit", NAME_LIMIT));
        }
        if (settings.on(LintRule::missing))
            judge.add(LintRule::missing, LintSeverity::error, LintCase::missing, shown, -1);
    }
}
