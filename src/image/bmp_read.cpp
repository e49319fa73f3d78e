// Uncompressed BMP files: the info header of 40 bytes and its longer 108-
// and 124-byte versions, indexed pictures of 1, 4 and 8 bits and true colour
// of 24 and 32 bits, rows bottom-up or top-down.
#include "image/image.h"
#include "image/image_internal.h"

#include "support/byteorder.h"
#include "support/mem.h"
#include "support/owned.h"

#include <cstring>

namespace {

constexpr uint32_t FILE_HEADER = 14;
constexpr uint32_t INFO_HEADER = 40;
constexpr uint32_t V4_HEADER = 108;
constexpr uint32_t V5_HEADER = 124;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
// Bit fields are only read in the layout of plain 32-bit pixels: blue, green,
// red and alpha (or nothing) from the low byte up.
constexpr uint32_t RED_MASK = 0x00FF0000;
constexpr uint32_t GREEN_MASK = 0x0000FF00;
constexpr uint32_t BLUE_MASK = 0x000000FF;
constexpr uint32_t ALPHA_MASK = 0xFF000000;

int32_t signed32(const uint8_t *p)
{
    return static_cast<int32_t>(le32_get(p));
}

} // namespace

int bmp_read_image(std::FILE *stream, Image *image, ImageProblem *problem)
{
    // The rest of the file header, then the info header's size.
    uint8_t file_header[FILE_HEADER - 2 + 4];
    if (!image_take(stream, file_header, sizeof file_header, problem))
        return 0;
    const uint32_t pixels_at = le32_get(file_header + 8);
    const uint32_t header_size = le32_get(file_header + 12);
    if (header_size != INFO_HEADER && header_size != V4_HEADER && header_size != V5_HEADER)
        return image_fail(problem, BMP_BAD_HEADER);

    uint8_t info[V5_HEADER];
    std::memset(info, 0, sizeof info);
    le32_put(info, header_size);
    if (!image_take(stream, info + 4, header_size - 4, problem))
        return 0;
    const int32_t  width = signed32(info + 4);
    const int32_t  height = signed32(info + 8);
    const uint16_t planes = le16_get(info + 12);
    const uint16_t bits = le16_get(info + 14);
    const uint32_t compression = le32_get(info + 16);
    const uint32_t colours_used = le32_get(info + 32);
    // A negative height stores the rows from the top; the most negative
    // value has no positive counterpart.
    if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1)
        return image_fail(problem, BMP_BAD_HEADER);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return image_fail(problem, BMP_BAD_DEPTH);
    const bool     top_down = height < 0;
    const uint32_t w = static_cast<uint32_t>(width);
    const uint32_t h = static_cast<uint32_t>(top_down ? -int64_t{height} : int64_t{height});
    uint64_t       position = FILE_HEADER + uint64_t{header_size};

    bool alpha_channel = false;
    if (compression == BI_BITFIELDS) {
        if (bits != 32)
            return image_fail(problem, BMP_BAD_MASKS);
        uint8_t masks[16];
        std::memset(masks, 0, sizeof masks);
        if (header_size == INFO_HEADER) {
            // The short header has the three colour masks after it.
            if (!image_take(stream, masks, 12, problem))
                return 0;
            position += 12;
        } else {
            std::memcpy(masks, info + 40, 16);
        }
        const uint32_t alpha = le32_get(masks + 12);
        if (le32_get(masks) != RED_MASK || le32_get(masks + 4) != GREEN_MASK ||
            le32_get(masks + 8) != BLUE_MASK || (alpha != 0 && alpha != ALPHA_MASK))
            return image_fail(problem, BMP_BAD_MASKS);
        alpha_channel = alpha == ALPHA_MASK;
    } else if (compression != BI_RGB) {
        return image_fail(problem, BMP_COMPRESSED);
    }
    if (!image_check_size(w, h, problem))
        return 0;

    const bool indexed = bits <= 8;
    uint32_t   colours = 0;
    if (indexed) {
        // No count means as many colours as the bits can index.
        const uint32_t most = 1u << bits;
        colours = colours_used == 0 ? most : colours_used;
        if (colours > most)
            return image_fail(problem, BMP_BAD_PALETTE);
        uint8_t table[4 * 256];
        if (!image_take(stream, table, 4 * colours, problem))
            return 0;
        position += 4 * colours;
        // Entries are blue, green, red and an unused byte.
        for (uint32_t i = 0; i < colours; ++i) {
            image->palette[3 * i] = table[4 * i + 2];
            image->palette[3 * i + 1] = table[4 * i + 1];
            image->palette[3 * i + 2] = table[4 * i];
        }
    }
    if (pixels_at < position)
        return image_fail(problem, BMP_BAD_OFFSET);
    if (!image_skip(stream, pixels_at - position, problem))
        return 0;

    // Rows are padded to whole 32-bit words. With both sides at most 65535
    // and 32 bits a pixel, a row is at most 262140 bytes.
    const uint32_t stride = static_cast<uint32_t>((uint64_t{w} * bits + 31) / 32 * 4);
    if (!image_stream_holds(stream, uint64_t{stride} * h))
        return image_fail(problem, IMAGE_TRUNCATED);
    const uint32_t  pixel_size = indexed ? 1 : 4;
    MemPtr<uint8_t> pixels(static_cast<uint8_t *>(mem_alloc(w * h * pixel_size)));
    MemPtr<uint8_t> row(static_cast<uint8_t *>(mem_alloc(stride)));
    bool            has_alpha = false;
    for (uint32_t stored = 0; stored < h; ++stored) {
        if (!image_take(stream, row.get(), stride, problem))
            return 0;
        const uint32_t y = top_down ? stored : h - 1 - stored;
        uint8_t       *out = pixels.get() + uint64_t{y} * w * pixel_size;
        const uint8_t *in = row.get();
        if (indexed) {
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t bit = x * bits;
                const uint32_t index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index >= colours)
                    return image_fail(problem, IMAGE_INDEX_PAST_PALETTE);
                out[x] = static_cast<uint8_t>(index);
            }
            continue;
        }
        const uint32_t step = bits / 8;
        for (uint32_t x = 0; x < w; ++x, in += step, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            // Without an alpha mask the fourth byte of a 32-bit pixel is
            // unused, and writers leave anything there.
            out[3] = alpha_channel ? in[3] : 255;
            if (out[3] != 255)
                has_alpha = true;
        }
    }

    image->width = w;
    image->height = h;
    image->indexed = indexed;
    image->palette_size = static_cast<uint16_t>(colours);
    image->has_alpha = has_alpha;
    image->pixels = pixels.release();
    return 1;
}
