// Pictures as uncompressed 8-bit BMP files.
#include "picture/picture.h"

#include "support/byteorder.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/owned.h"

#include <cstring>

namespace {

constexpr uint32_t FILE_HEADER = 14;
constexpr uint32_t INFO_HEADER = 40;
constexpr uint32_t COLOUR_TABLE = 256 * 4;
constexpr uint32_t PIXELS_OFFSET = FILE_HEADER + INFO_HEADER + COLOUR_TABLE; // 1078
// About 30 pixels per inch.
constexpr uint32_t PIXELS_PER_METRE = 1181;

// Rows are stored in whole 32-bit words. Width + 3 stays below 2^32, and the
// widest picture (65535) gets a stride of 65536.
constexpr uint32_t row_stride(uint32_t width)
{
    return (width + 3) & ~static_cast<uint32_t>(3);
}

// The biggest picture, 65535 x 65535, makes a file of 1078 + 65536 x 65535
// bytes, which still fits the 32-bit size fields and the 32-bit result.
static_assert(uint64_t{PIXELS_OFFSET} + uint64_t{row_stride(65535)} * 65535 <= UINT32_MAX,
              "a BMP of any picture fits 32-bit sizes");

// Both headers, offsets 0 to 53 of the file.
void put_headers(uint8_t *out, const Picture *picture, uint32_t image_size)
{
    std::memset(out, 0, FILE_HEADER + INFO_HEADER);
    out[0] = 'B';
    out[1] = 'M';
    le32_put(out + 2, PIXELS_OFFSET + image_size);
    le32_put(out + 10, PIXELS_OFFSET);
    le32_put(out + 14, INFO_HEADER);
    le32_put(out + 18, picture->width);
    // A positive height stores the rows bottom-up.
    le32_put(out + 22, picture->height);
    le16_put(out + 26, 1);
    le16_put(out + 28, 8);
    le32_put(out + 34, image_size);
    le32_put(out + 38, PIXELS_PER_METRE);
    le32_put(out + 42, PIXELS_PER_METRE);
    le32_put(out + 46, 256);
}

// BMP colour entries are blue, green, red and a zero byte; the table keeps the
// palette's order, so pixel bytes go out unchanged as their own indices.
void put_colour_table(uint8_t *out, const Palette *palette)
{
    for (uint32_t i = 0; i < 256; ++i) {
        out[4 * i] = palette[3 * i + 2];
        out[4 * i + 1] = palette[3 * i + 1];
        out[4 * i + 2] = palette[3 * i];
        out[4 * i + 3] = 0;
    }
}
} // namespace

uint32_t pic_write_bmp(std::FILE *stream, const Picture *picture, const Palette *palette)
{
    if (!stream || !picture || !palette || picture->width == 0 || picture->height == 0)
        return 0;
    const uint32_t width = picture->width;
    const uint32_t height = picture->height;
    const uint32_t stride = row_stride(width);
    const uint32_t image_size = stride * height;

    uint8_t headers[FILE_HEADER + INFO_HEADER];
    put_headers(headers, picture, image_size);
    if (!file_write(stream, headers, 2) || !file_write(stream, headers + 2, sizeof headers - 2))
        return 0;

    // One buffer serves the colour table and then every stored row.
    const uint32_t  scratch_size = stride > COLOUR_TABLE ? stride : COLOUR_TABLE;
    MemPtr<uint8_t> scratch(static_cast<uint8_t *>(mem_alloc(scratch_size)));
    uint8_t        *buffer = scratch.get();
    put_colour_table(buffer, palette);
    if (!file_write(stream, buffer, COLOUR_TABLE))
        return 0;

    // The filler after the pixels of a row is the same for every row.
    std::memset(buffer + width, 0, stride - width);
    for (uint32_t r = height; r-- > 0;) {
        std::memcpy(buffer, picture->pixels + static_cast<size_t>(r) * width, width);
        if (!file_write(stream, buffer, stride))
            return 0;
    }
    return PIXELS_OFFSET + image_size;
}
