// Textures, the bare font and the WAD3 layouts. Every size an entry claims is
// held against the entry's own size before it is trusted, and against the
// stream's length before a buffer is taken for it.
#include "picture/texture.h"

#include "support/byteorder.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/msg.h"
#include "support/platform.h"

#include <cstring>
#include <memory>

namespace {

constexpr uint32_t MAX_SIDE = 65535;
// Level 3 halves each side three times; a side below 8 would leave it none.
constexpr uint32_t MIN_TEXTURE_SIDE = 1u << (MIPTEX_LEVELS - 1);
constexpr uint32_t SIZED_HEADER = 8;
constexpr uint32_t COUNT_SIZE = 2;

static_assert(uint32_t{WAD3_COLOURS} * 3 == PAL_SIZE, "a WAD3 palette fills a Palette exactly");

const PictureProblem LEVEL_OUTSIDE[MIPTEX_LEVELS] = {
    PictureProblem::level_0_outside, PictureProblem::level_1_outside,
    PictureProblem::level_2_outside, PictureProblem::level_3_outside};

// No stream a platform can hold has a position of 2^63 or more; such a value
// is no position at all.
int seek_to(std::FILE *stream, uint64_t position)
{
    if (position > static_cast<uint64_t>(INT64_MAX))
        return 0;
    return platform_seek(stream, static_cast<int64_t>(position), SEEK_SET) == 0 ? 1 : 0;
}

int read_at(std::FILE *stream, uint64_t position, void *buffer, uint32_t count)
{
    return seek_to(stream, position) && file_read(stream, buffer, count) ? 1 : 0;
}

// 1 when the stream is at least end bytes long. The entry's size comes from a
// directory that may claim far more than the file holds, so a pixel buffer is
// taken only after this.
int stream_holds(std::FILE *stream, uint64_t end)
{
    if (platform_seek(stream, 0, SEEK_END) != 0)
        return 0;
    const int64_t length = platform_tell(stream);
    return length >= 0 && static_cast<uint64_t>(length) >= end ? 1 : 0;
}

// width x height bare pixels at position; the sides are already known to be 1
// to 65535, so their product fits 32 bits.
Picture *read_picture(std::FILE *stream, uint64_t position, uint32_t width, uint32_t height,
                      PictureProblem *problem)
{
    const uint32_t count = width * height;
    *problem = PictureProblem::cannot_read;
    if (position > static_cast<uint64_t>(INT64_MAX) || !stream_holds(stream, position + count))
        return nullptr;
    PicturePtr picture(pic_new());
    picture->width = static_cast<uint16_t>(width);
    picture->height = static_cast<uint16_t>(height);
    picture->pixels = static_cast<uint8_t *>(mem_alloc(count));
    if (!read_at(stream, position, picture->pixels, count))
        return nullptr;
    *problem = PictureProblem::none;
    return picture.release();
}

PictureProblem check_sides(uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0)
        return PictureProblem::zero_size;
    if (width > MAX_SIDE || height > MAX_SIDE)
        return PictureProblem::too_large;
    return PictureProblem::none;
}

PictureProblem check_header(const MiptexHeader &header, uint32_t entry_size)
{
    const PictureProblem sides = check_sides(header.width, header.height);
    if (sides != PictureProblem::none)
        return sides;
    if (header.width < MIN_TEXTURE_SIDE || header.height < MIN_TEXTURE_SIDE)
        return PictureProblem::below_8;
    for (int level = 0; level < MIPTEX_LEVELS; ++level) {
        // An offset near 2^32 plus the level's size must not wrap to a small
        // end that seems to fit.
        const uint64_t end =
            uint64_t{header.offsets[level]} +
            uint64_t{tex_level_width(header, level)} * tex_level_height(header, level);
        if (end > entry_size)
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
    return *pixels_end > entry_size ? PictureProblem::pixels_outside : PictureProblem::none;
}

// The colour count at `at` (counted from the entry's start) and, when palette
// is not null, the colours after it.
PictureProblem read_palette_at(std::FILE *stream, uint64_t position, uint32_t entry_size,
                               uint64_t at, Palette *palette)
{
    if (at + COUNT_SIZE > entry_size)
        return PictureProblem::palette_outside;
    uint8_t count[COUNT_SIZE];
    if (!read_at(stream, position + at, count, sizeof count))
        return PictureProblem::cannot_read;
    if (le16_get(count) != WAD3_COLOURS)
        return PictureProblem::not_256_colours;
    if (at + COUNT_SIZE + PAL_SIZE > entry_size)
        return PictureProblem::palette_outside;
    if (palette && !file_read(stream, palette, PAL_SIZE))
        return PictureProblem::cannot_read;
    return PictureProblem::none;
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
    }
    return "unknown problem";
}

PictureProblem tex_parse_header(const uint8_t *bytes, uint32_t entry_size, MiptexHeader *header)
{
    *header = MiptexHeader{};
    if (entry_size < MIPTEX_HEADER_SIZE)
        return PictureProblem::header_cut_short;
    std::memcpy(header->name, bytes, sizeof header->name);
    header->width = le32_get(bytes + 16);
    header->height = le32_get(bytes + 20);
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
    if (level < 0 || level >= MIPTEX_LEVELS)
        msg_fatal("BUG: Texture level %d is not 0 to 3", level);
    *problem = stream ? check_header(header, entry_size) : PictureProblem::cannot_read;
    if (*problem != PictureProblem::none)
        return nullptr;
    return read_picture(stream, position + header.offsets[level], tex_level_width(header, level),
                        tex_level_height(header, level), problem);
}

bool tex_bytes_are_bare_font(const uint8_t *bytes, uint32_t entry_size)
{
    MiptexHeader header;
    return entry_size == BARE_FONT_SIZE &&
           tex_parse_header(bytes, entry_size, &header) != PictureProblem::none;
}

bool tex_is_bare_font(std::FILE *stream, uint64_t position, uint32_t entry_size)
{
    uint8_t bytes[MIPTEX_HEADER_SIZE];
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
    return read_picture(stream, position + SIZED_HEADER, width, height, problem);
}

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
    if (problem == PictureProblem::none)
        problem = read_palette_at(stream, position, entry_size, pixels_end, nullptr);
    return problem;
}
