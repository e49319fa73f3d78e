// Textures, the bare font and the WAD3 layouts. Every size an entry claims is
// held against the entry's own size before it is trusted, and against the
// stream's length before a buffer is taken for it.
#include "picture/texture.h"

#include "support/byteorder.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/msg.h"
#include "support/owned.h"
#include "support/platform.h"

#include <cstring>
#include <memory>

namespace {

// A Picture keeps its sides in 16 bits, and read_picture narrows to that width without a test of
// its own, so a larger side has to be refused before it gets there. The bound also keeps width x
// height at 4294836225 or less, within 32 bits.
constexpr uint32_t MAX_SIDE = 65535;
// Level 3 halves each side three times; a side below 8 would leave it none.
constexpr uint32_t MIN_TEXTURE_SIDE = 1u << (MIPTEX_LEVELS - 1);
constexpr uint32_t SIZED_HEADER = 8;
constexpr uint32_t COUNT_SIZE = 2;

// The count is compared with WAD3_COLOURS, but the colours are then read and written as one run of
// PAL_SIZE bytes. If the two constants drifted apart, an accepted count would no longer describe
// the bytes moved.
static_assert(uint32_t{WAD3_COLOURS} * 3 == PAL_SIZE, "a WAD3 palette fills a Palette exactly");
// The colour count, the colours and the 2 zero bytes the usual tools put after
// them, which keep the next entry's data on a 4-byte boundary in their files.
constexpr uint32_t PALETTE_BLOCK = COUNT_SIZE + PAL_SIZE + 2;
// The last 32 palette indices are full-bright: drawn at full brightness
// whatever the light.
constexpr int FIRST_FULL_BRIGHT = 224;
// The largest WAD3 picture, 65535 x 65535, still has an entry size that fits.
static_assert(uint64_t{SIZED_HEADER} + uint64_t{MAX_SIDE} * MAX_SIDE + PALETTE_BLOCK <= UINT32_MAX,
              "a WAD3 picture entry fits 32 bits");

// Indexed by level in check_header, so the order here must follow the level numbers.
const PictureProblem LEVEL_OUTSIDE[MIPTEX_LEVELS] = {
    PictureProblem::level_0_outside, PictureProblem::level_1_outside,
    PictureProblem::level_2_outside, PictureProblem::level_3_outside};

// No stream a platform can hold has a position of 2^63 or more; such a value
// is no position at all.
int seek_to(std::FILE *stream, uint64_t position)
{
    // This must come before the cast below, which would turn such a value into a negative offset.
    if (position > static_cast<uint64_t>(INT64_MAX))
        return 0;
    return platform_seek(stream, static_cast<int64_t>(position), SEEK_SET) == 0 ? 1 : 0;
}

// Nothing is read when the seek fails, so bytes from a wrong place never reach the buffer. On
// success the stream stands just past the count bytes, and read_palette_at relies on that to read
// on without another seek.
int read_at(std::FILE *stream, uint64_t position, void *buffer, uint32_t count)
{
    return seek_to(stream, position) && file_read(stream, buffer, count) ? 1 : 0;
}

// 1 when the stream is at least end bytes long. The entry's size comes from a
// directory that may claim far more than the file holds, so a pixel buffer is
// taken only after this.
int stream_holds(std::FILE *stream, uint64_t end)
{
    // A negative length means that it could not be learnt, and this counts as not holding the
    // bytes.
    const int64_t length = platform_length(stream);
    return length >= 0 && static_cast<uint64_t>(length) >= end ? 1 : 0;
}

// width x height bare pixels at position; the sides are already known to be 1
// to 65535, so their product fits 32 bits.
Picture *read_picture(std::FILE *stream, uint64_t position, uint32_t width, uint32_t height,
                      PictureProblem *problem)
{
    const uint32_t count = width * height;
    *problem = PictureProblem::cannot_read;
    // The position is bounded before count is added: a value up to 2^63 - 1 plus a 32-bit count
    // cannot wrap in 64 bits, so the sum given to stream_holds is the true end.
    if (position > static_cast<uint64_t>(INT64_MAX) || !stream_holds(stream, position + count))
        return nullptr;
    // From here the picture is owned, so a failed read below releases it together with its pixel
    // buffer.
    PicturePtr picture(pic_new());
    picture->width = static_cast<uint16_t>(width);
    picture->height = static_cast<uint16_t>(height);
    picture->pixels = static_cast<uint8_t *>(mem_alloc(count));
    if (!read_at(stream, position, picture->pixels, count))
        return nullptr;
    *problem = PictureProblem::none;
    return picture.release();
}

// Zero is tested first, so sides of 0 x 70000 give zero_size and not too_large. Both tests must
// pass before anyone multiplies the sides in 32 bits or stores them in a Picture.
PictureProblem check_sides(uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0)
        return PictureProblem::zero_size;
    if (width > MAX_SIDE || height > MAX_SIDE)
        return PictureProblem::too_large;
    return PictureProblem::none;
}

// Gives the first problem found: the sides, then the levels from 0 up. For 16 x 16 with offsets
// 40, 296, 360 and 376, level 3 has 2 x 2 pixels and ends at 380. An entry of 380 bytes passes,
// and one of 379 gives level_3_outside.
PictureProblem check_header(const MiptexHeader &header, uint32_t entry_size)
{
    const PictureProblem sides = check_sides(header.width, header.height);
    if (sides != PictureProblem::none)
        return sides;
    // A side of 7 shifted right by 3 is 0, so level 3 would have no pixels, and its empty extent
    // would pass the loop below unless its offset lay beyond the entry.
    if (header.width < MIN_TEXTURE_SIDE || header.height < MIN_TEXTURE_SIDE)
        return PictureProblem::below_8;
    for (int level = 0; level < MIPTEX_LEVELS; ++level) {
        // An offset near 2^32 plus the level's size must not wrap to a small
        // end that seems to fit.
        const uint64_t pixels =
            uint64_t{tex_level_width(header, level)} * tex_level_height(header, level);
        if (uint64_t{header.offsets[level]} + pixels > entry_size)
            return LEVEL_OUTSIDE[level];
    }
    return PictureProblem::none;
}

// The width and height of a sized picture, checked against the entry: its
// header and pixels must lie inside. *pixels_end is where the pixels end,
// counted from the entry's start.
PictureProblem read_sized_header(std::FILE *stream, uint64_t position, uint32_t entry_size,
                                 uint32_t *width, uint32_t *height, uint64_t *pixels_end)
{
    if (!stream)
        return PictureProblem::cannot_read;
    // Tested before the read, so that bytes of whatever follows a short entry are not taken for
    // its header.
    if (entry_size < SIZED_HEADER)
        return PictureProblem::header_cut_short;
    uint8_t bytes[SIZED_HEADER];
    if (!read_at(stream, position, bytes, sizeof bytes))
        return PictureProblem::cannot_read;
    *width = le32_get(bytes);
    *height = le32_get(bytes + 4);
    const PictureProblem sides = check_sides(*width, *height);
    if (sides != PictureProblem::none)
        return sides;
    *pixels_end = SIZED_HEADER + uint64_t{*width} * *height;
    // Pixels that end exactly at the entry's end pass here. A WAD3 picture still needs room for
    // its palette after them, which read_palette_at checks.
    return *pixels_end > entry_size ? PictureProblem::pixels_outside : PictureProblem::none;
}

// The colour count at `at` (counted from the entry's start) and, when palette
// is not null, the colours after it.
PictureProblem read_palette_at(std::FILE *stream, uint64_t position, uint32_t entry_size,
                               uint64_t at, Palette *palette)
{
    // The entry's size is tested twice, first for the count and then for the colours. An entry
    // that ends right after a count of 16 is thus reported as not_256_colours, while one that ends
    // after a count of 256 gives palette_outside.
    if (at + COUNT_SIZE > entry_size)
        return PictureProblem::palette_outside;
    uint8_t count[COUNT_SIZE];
    if (!read_at(stream, position + at, count, sizeof count))
        return PictureProblem::cannot_read;
    if (le16_get(count) != WAD3_COLOURS)
        return PictureProblem::not_256_colours;
    // Asks for 770 bytes from `at`, the count and the colours; the padding after them is not
    // demanded.
    if (at + COUNT_SIZE + PAL_SIZE > entry_size)
        return PictureProblem::palette_outside;
    // The stream already stands behind the count, where the colours begin. With a null palette the
    // colours are only known to lie inside the entry; the stream is not asked for them.
    if (palette && !file_read(stream, palette, PAL_SIZE))
        return PictureProblem::cannot_read;
    return PictureProblem::none;
}

// Earlier answers for a block's sums, so that a flat area costs one search of
// the palette rather than one for each pixel. Direct-mapped: a slot holds the
// last key that landed on it.
constexpr int      CACHE_BITS = 12;
// Zero could not mark an empty slot, because it is the real key of a black block matched without
// full-brights.
constexpr uint32_t NO_KEY = UINT32_MAX; // no key has its top bit set
// The key does not name the palette, so a cache is good for one palette only; tex_make_level takes
// a fresh one for each call. Its 4096 slots come from mem_alloc and not from the stack.
struct NearestCache {
    struct Slot {
        uint32_t key;
        uint8_t  index;
    } slots[1u << CACHE_BITS];
};

// Gives the palette index for a block's sums, searching with pal_nearest only when the slot does
// not hold them. full_bright is part of the key because the same sums may have a different answer
// among 224 colours than among 256.
uint8_t cached_nearest(NearestCache &cache, const Palette *palette, const uint32_t sum[3],
                       bool full_bright)
{
    // Each sum is at most 1020, so the key takes 10 bits a channel.
    const uint32_t key = sum[0] | (sum[1] << 10) | (sum[2] << 20) | (full_bright ? 1u << 30 : 0);
    // The product wraps at 32 bits and its top 12 bits choose the slot, so the index is always
    // within 0 to 4095. Key 1, for example, lands on slot 2531.
    NearestCache::Slot &slot = cache.slots[(key * 2654435761u) >> (32 - CACHE_BITS)];
    // Different keys can share a slot, so the whole key is compared. A clash replaces the older
    // answer, which costs another search later but never gives a wrong index.
    if (slot.key != key) {
        slot.key = key;
        // The sums are passed undivided with a count of 4, so the mean is not rounded. The limit
        // is exclusive: 224 leaves 0 to 223 to choose from.
        slot.index = pal_nearest(palette, full_bright ? 256 : FIRST_FULL_BRIGHT, sum, 4);
    }
    return slot.index;
}

// Writes exactly PALETTE_BLOCK bytes, 2 + 768 + 2 = 772. The sizes that tex_miptex_size and
// pic_wad3_sized_size announce count on that number, so the two must change together.
int write_palette_block(std::FILE *stream, const Palette *palette)
{
    uint8_t count[COUNT_SIZE];
    le16_put(count, WAD3_COLOURS);
    const uint8_t padding[2] = {0, 0};
    return file_write(stream, count, sizeof count) && file_write(stream, palette, PAL_SIZE) &&
           file_write(stream, padding, sizeof padding);
}

// Returns the 0 that stands for failure in tex_write_miptex, so that a refusal there is one
// statement. The caller's problem pointer may be null.
uint32_t refuse(PictureProblem *problem, PictureProblem why)
{
    if (problem)
        *problem = why;
    return 0;
}

} // namespace

const char *pic_problem_text(PictureProblem problem)
{
    switch (problem) {
    case PictureProblem::none:
        return "no problem";
    case PictureProblem::cannot_read:
        return "cannot be read";
    case PictureProblem::header_cut_short:
        return "header is cut short";
    case PictureProblem::zero_size:
        return "width or height is 0";
    case PictureProblem::too_large:
        return "width or height is above 65535";
    case PictureProblem::below_8:
        return "width or height is below 8, leaving level 3 without pixels";
    case PictureProblem::level_0_outside:
        return "level 0 lies outside the entry";
    case PictureProblem::level_1_outside:
        return "level 1 lies outside the entry";
    case PictureProblem::level_2_outside:
        return "level 2 lies outside the entry";
    case PictureProblem::level_3_outside:
        return "level 3 lies outside the entry";
    case PictureProblem::pixels_outside:
        return "pixels lie outside the entry";
    case PictureProblem::palette_outside:
        return "palette lies outside the entry";
    case PictureProblem::not_256_colours:
        return "palette does not have 256 colours";
    case PictureProblem::not_multiple_of_8:
        return "width or height is not a multiple of 8";
    case PictureProblem::wrong_level_size:
        return "a level's sides do not match level 0's";
    case PictureProblem::entry_too_large:
        return "entry would be 4 GiB or more";
    case PictureProblem::cannot_write:
        return "cannot be written";
    }
    // Reached only by a value that is none of the enumerators, which keeps the result from ever
    // being null.
    return "unknown problem";
}

PictureProblem tex_parse_header(const uint8_t *bytes, uint32_t entry_size, MiptexHeader *header)
{
    *header = MiptexHeader{};
    if (entry_size < MIPTEX_HEADER_SIZE)
        return PictureProblem::header_cut_short;
    // The field is copied as its 16 raw bytes, and no zero is added. A name that fills the field
    // has no terminator, so it must not be handed on as a C string.
    std::memcpy(header->name, bytes, sizeof header->name);
    header->width = le32_get(bytes + 16);
    header->height = le32_get(bytes + 20);
    // The four offsets stand at bytes 24, 28, 32 and 36, and so end at MIPTEX_HEADER_SIZE.
    for (int level = 0; level < MIPTEX_LEVELS; ++level)
        header->offsets[level] = le32_get(bytes + 24 + 4 * level);
    return check_header(*header, entry_size);
}

PictureProblem tex_read_header(std::FILE *stream, uint64_t position, uint32_t entry_size,
                               MiptexHeader *header)
{
    *header = MiptexHeader{};
    if (!stream)
        return PictureProblem::cannot_read;
    // tex_parse_header makes the same test, but here it has to come before the read, which would
    // otherwise run past a short entry.
    if (entry_size < MIPTEX_HEADER_SIZE)
        return PictureProblem::header_cut_short;
    uint8_t bytes[MIPTEX_HEADER_SIZE];
    if (!read_at(stream, position, bytes, sizeof bytes))
        return PictureProblem::cannot_read;
    return tex_parse_header(bytes, entry_size, header);
}

Picture *tex_read_level(std::FILE *stream, uint64_t position, uint32_t entry_size,
                        const MiptexHeader &header, int level, PictureProblem *problem)
{
    // The level serves as an index into offsets and as a shift count below, so it is settled
    // before either use.
    if (level < 0 || level >= MIPTEX_LEVELS)
        msg_fatal("BUG: Texture level %d is not 0 to 3", level);
    *problem = stream ? check_header(header, entry_size) : PictureProblem::cannot_read;
    if (*problem != PictureProblem::none)
        return nullptr;
    // The header check has just shown that both sides of this level are 1 to 65535, which
    // read_picture takes for granted. Offsets count from the entry's start, hence the added
    // position.
    return read_picture(stream, position + header.offsets[level], tex_level_width(header, level),
                        tex_level_height(header, level), problem);
}

// The size alone does not decide, since a texture may also take 16384 bytes. The first pixels are
// therefore read as if they were a header: if they start with 40 zero bytes, for example, the
// width is 0, the check fails and the entry counts as the font.
bool tex_bytes_are_bare_font(const uint8_t *bytes, uint32_t entry_size)
{
    MiptexHeader header;
    return entry_size == BARE_FONT_SIZE &&
           tex_parse_header(bytes, entry_size, &header) != PictureProblem::none;
}

bool tex_is_bare_font(std::FILE *stream, uint64_t position, uint32_t entry_size)
{
    uint8_t bytes[MIPTEX_HEADER_SIZE];
    // The size is compared first, so an entry of any other size costs no seek or read.
    return stream && entry_size == BARE_FONT_SIZE &&
           read_at(stream, position, bytes, sizeof bytes) &&
           tex_bytes_are_bare_font(bytes, entry_size);
}

Picture *tex_read_bare_font(std::FILE *stream, uint64_t position, uint32_t entry_size,
                            PictureProblem *problem)
{
    *problem = PictureProblem::cannot_read;
    if (!stream)
        return nullptr;
    // A longer entry is accepted, and only its first 16384 bytes are read.
    if (entry_size < BARE_FONT_SIZE) {
        *problem = PictureProblem::pixels_outside;
        return nullptr;
    }
    return read_picture(stream, position, BARE_FONT_SIDE, BARE_FONT_SIDE, problem);
}

PictureProblem tex_read_wad3_palette(std::FILE *stream, uint64_t position, uint32_t entry_size,
                                     const MiptexHeader &header, Palette *palette)
{
    if (!stream)
        return PictureProblem::cannot_read;
    const PictureProblem problem = check_header(header, entry_size);
    if (problem != PictureProblem::none)
        return problem;
    // The palette is found from where the header puts level 3, not from the sum of the level
    // sizes. With level 3 of a 16 x 16 texture at 376, the count is at 380 and the colours run
    // from 382 to 1150.
    const uint64_t after_level_3 =
        uint64_t{header.offsets[3]} +
        uint64_t{tex_level_width(header, 3)} * tex_level_height(header, 3);
    return read_palette_at(stream, position, entry_size, after_level_3, palette);
}

Picture *pic_read_wad3_sized(std::FILE *stream, uint64_t position, uint32_t entry_size,
                             Palette *palette, PictureProblem *problem)
{
    uint32_t width = 0, height = 0;
    uint64_t pixels_end = 0;
    *problem = read_sized_header(stream, position, entry_size, &width, &height, &pixels_end);
    if (*problem != PictureProblem::none)
        return nullptr;
    *problem = read_palette_at(stream, position, entry_size, pixels_end, palette);
    if (*problem != PictureProblem::none)
        return nullptr;
    // read_picture seeks by itself, so it does not matter that the palette read left the stream
    // behind the pixels. If this last step fails, the caller's palette buffer has already been
    // filled.
    return read_picture(stream, position + SIZED_HEADER, width, height, problem);
}

// Holds the claimed pixels against the entry's size only. The stream's real length is not looked
// at, so a later read of the pixels can still give cannot_read.
PictureProblem pic_check_sized(std::FILE *stream, uint64_t position, uint32_t entry_size)
{
    uint32_t width = 0, height = 0;
    uint64_t pixels_end = 0;
    return read_sized_header(stream, position, entry_size, &width, &height, &pixels_end);
}

PictureProblem pic_check_wad3_sized(std::FILE *stream, uint64_t position, uint32_t entry_size)
{
    uint32_t       width = 0, height = 0;
    uint64_t       pixels_end = 0;
    PictureProblem problem =
        read_sized_header(stream, position, entry_size, &width, &height, &pixels_end);
    // pixels_end has a meaning only when the header passed, so the palette is not looked for
    // otherwise.
    if (problem == PictureProblem::none)
        problem = read_palette_at(stream, position, entry_size, pixels_end, nullptr);
    return problem;
}

PictureProblem tex_miptex_size(uint32_t width, uint32_t height, bool own_palette, uint32_t *size)
{
    *size = 0;
    const PictureProblem sides = check_sides(width, height);
    if (sides != PictureProblem::none)
        return sides;
    // With multiples of 8 all three halvings are exact, so no row or column of a level is dropped
    // when the next one is made from it.
    if (width % MIN_TEXTURE_SIDE != 0 || height % MIN_TEXTURE_SIDE != 0)
        return PictureProblem::not_multiple_of_8;
    // Summed in 64 bits because sides that pass the tests above can still be too much: 65528 x
    // 65528 needs 5702860925 bytes with its four levels and header. A 16 x 16 texture with its own
    // palette takes 40 + 340 + 772 = 1152.
    uint64_t total = MIPTEX_HEADER_SIZE + (own_palette ? PALETTE_BLOCK : 0);
    for (int level = 0; level < MIPTEX_LEVELS; ++level)
        total += uint64_t{width >> level} * (height >> level);
    if (total > UINT32_MAX)
        return PictureProblem::entry_too_large;
    *size = static_cast<uint32_t>(total);
    return PictureProblem::none;
}

uint32_t tex_write_miptex(std::FILE *stream, const char *name_field, const Picture *const levels[4],
                          const Palette *palette, bool own_palette, PictureProblem *problem)
{
    if (!stream || !name_field || !levels || !levels[0] || !levels[0]->pixels ||
        (own_palette && !palette))
        return refuse(problem, PictureProblem::cannot_write);
    const uint32_t       width = levels[0]->width;
    const uint32_t       height = levels[0]->height;
    uint32_t             size = 0;
    // Besides refusing bad sides, this proves that the whole entry fits 32 bits, so the 32-bit
    // offsets and level sizes computed below cannot overflow.
    const PictureProblem sides = tex_miptex_size(width, height, own_palette, &size);
    if (sides != PictureProblem::none)
        return refuse(problem, sides);

    // Every level is settled before the first byte goes out, so a refusal
    // writes nothing.
    const Picture *use[MIPTEX_LEVELS] = {levels[0], nullptr, nullptr, nullptr};
    // Owns the levels made here until the function returns. The use array only borrows, from the
    // caller's levels and from these, so made has to live until the last level is written.
    PicturePtr     made[MIPTEX_LEVELS];
    // Runs from the larger level to the smaller, because a missing level is made from use[level -
    // 1], which may itself have been made one step earlier.
    for (int level = 1; level < MIPTEX_LEVELS; ++level) {
        const Picture *given = levels[level];
        if (given) {
            // For a 64 x 32 texture, a given level 2 has to be 16 x 8.
            if (given->width != (width >> level) || given->height != (height >> level) ||
                !given->pixels)
                return refuse(problem, PictureProblem::wrong_level_size);
            use[level] = given;
            continue;
        }
        // A null palette is acceptable as long as every level was given and none has to be written
        // to the entry.
        if (!palette)
            return refuse(problem, PictureProblem::cannot_write);
        // The result is not null: sides of at least 8 leave the level above at 2 x 2 or more,
        // which is all tex_make_level needs besides its pointers. A texture with its own palette
        // has no full-bright colours, hence the negation.
        made[level].reset(tex_make_level(use[level - 1], palette, !own_palette));
        use[level] = made[level].get();
    }

    uint8_t header[MIPTEX_HEADER_SIZE];
    // All 16 bytes are copied, whatever follows a zero among them, so name_field must point at a
    // full field and not at a shorter string.
    std::memcpy(header, name_field, sizeof MiptexHeader::name);
    le32_put(header + 16, width);
    le32_put(header + 20, height);
    // Each level begins where the one before it ends. For 16 x 16 the offsets are 40, 296, 360 and
    // 376, the same order in which the loop further down writes the pixels.
    uint32_t offset = MIPTEX_HEADER_SIZE;
    for (int level = 0; level < MIPTEX_LEVELS; ++level) {
        le32_put(header + 24 + 4 * level, offset);
        offset += (width >> level) * (height >> level);
    }
    if (!file_write(stream, header, sizeof header))
        return refuse(problem, PictureProblem::cannot_write);
    for (int level = 0; level < MIPTEX_LEVELS; ++level) {
        if (!file_write(stream, use[level]->pixels, (width >> level) * (height >> level)))
            return refuse(problem, PictureProblem::cannot_write);
    }
    if (own_palette && !write_palette_block(stream, palette))
        return refuse(problem, PictureProblem::cannot_write);
    if (problem)
        *problem = PictureProblem::none;
    return size;
}

uint32_t pic_wad3_sized_size(uint16_t width, uint16_t height)
{
    if (width == 0 || height == 0)
        return 0;
    // Widening the width first makes the product unsigned 32-bit; two uint16_t factors would be
    // multiplied as int, which 65535 x 65535 overflows. For 320 x 200 the result is 8 + 64000 +
    // 772 = 64780.
    return SIZED_HEADER + uint32_t{width} * height + PALETTE_BLOCK;
}

uint32_t pic_write_wad3_sized(std::FILE *stream, const Picture *picture, const Palette *palette)
{
    if (!stream || !picture || !palette || !picture->pixels)
        return 0;
    // A size of 0 can only mean a side of 0, so this call also serves as the check of the sides.
    const uint32_t size = pic_wad3_sized_size(picture->width, picture->height);
    if (size == 0)
        return 0;
    uint8_t header[SIZED_HEADER];
    le32_put(header, picture->width);
    le32_put(header + 4, picture->height);
    if (!file_write(stream, header, sizeof header) ||
        !file_write(stream, picture->pixels, uint32_t{picture->width} * picture->height) ||
        !write_palette_block(stream, palette))
        return 0;
    return size;
}

Picture *tex_make_level(const Picture *above, const Palette *palette, bool full_brights)
{
    // A side of 1 would halve to 0 and leave a picture without pixels.
    if (!above || !palette || !above->pixels || above->width < 2 || above->height < 2)
        return nullptr;
    const uint32_t stride = above->width;
    // Halving rounds down, so the last column or row of an odd side goes into no block: 5 x 3
    // gives 2 x 1.
    const uint32_t width = above->width / 2u;
    const uint32_t height = above->height / 2u;
    PicturePtr     level(pic_new());
    level->width = static_cast<uint16_t>(width);
    level->height = static_cast<uint16_t>(height);
    level->pixels = static_cast<uint8_t *>(mem_alloc(width * height));

    MemPtr<NearestCache> cache(static_cast<NearestCache *>(mem_alloc(sizeof(NearestCache))));
    // Every slot must be marked empty before the first lookup, since cached_nearest compares the
    // keys it finds there.
    for (NearestCache::Slot &slot : cache->slots)
        slot.key = NO_KEY;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *top = above->pixels + static_cast<size_t>(2 * y) * stride;
        const uint8_t *bottom = top + stride;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t block[4] = {top[2 * x], top[2 * x + 1], bottom[2 * x], bottom[2 * x + 1]};
            uint32_t      sum[3] = {0, 0, 0};
            // Starting at true when the palette has no full-bright colours opens all 256 indices
            // to every block. Otherwise it starts at false, and a single pixel of index 224 or
            // above sets it for its block.
            bool          full_bright = !full_brights;
            // Adds up the four colours channel by channel. Reds of 10, 10, 11 and 12 give 43, and
            // pal_nearest compares four times each palette red with that: 11 is off by 1 and 10 by
            // 3, so 11 is nearer to the mean of 10.75.
            for (const uint8_t index : block) {
                full_bright = full_bright || index >= FIRST_FULL_BRIGHT;
                for (int channel = 0; channel < 3; ++channel)
                    sum[channel] += palette[3 * index + channel];
            }
            level->pixels[static_cast<size_t>(y) * width + x] =
                cached_nearest(*cache, palette, sum, full_bright);
        }
    }
    return level.release();
}
