// Palettes and pictures in memory, and their lumps inside archives.
#include "picture/picture.h"

#include "support/byteorder.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/owned.h"
#include "support/platform.h"

#include <memory>
#include <utility>

namespace {

constexpr uint32_t MAX_SIDE = 65535;

// Offsets are 32-bit archive positions; the 64-bit seek reaches those past
// 2 GiB on every platform.
int seek_to(std::FILE *stream, uint32_t offset)
{
    return platform_seek(stream, static_cast<int64_t>(offset), SEEK_SET) == 0 ? 1 : 0;
}

// 1 when at least count bytes follow the current position. A lump's header
// may claim up to 4 GiB of pixels in a file of a few bytes; asking the stream
// first keeps such a lump from costing an allocation of the claimed size.
int bytes_remain(std::FILE *stream, uint32_t count)
{
    const int64_t here = platform_tell(stream);
    if (here < 0 || platform_seek(stream, 0, SEEK_END) != 0)
        return 0;
    const int64_t end = platform_tell(stream);
    if (end < 0 || platform_seek(stream, here, SEEK_SET) != 0)
        return 0;
    return end >= here && static_cast<uint64_t>(end - here) >= count ? 1 : 0;
}

// The product of two 16-bit sides is at most 4294836225, so it fits 32 bits.
uint32_t pixel_count(const Picture *picture)
{
    return static_cast<uint32_t>(picture->width) * picture->height;
}

// Gives the picture its sides and a buffer of width x height bytes filled
// from the stream's position. The picture, handed out whole, or null with it
// and its pixels released.
Picture *read_pixels(std::FILE *stream, PicturePtr picture, uint16_t width, uint16_t height)
{
    picture->width = width;
    picture->height = height;
    const uint32_t count = pixel_count(picture.get());
    if (!bytes_remain(stream, count))
        return nullptr;
    picture->pixels = static_cast<uint8_t *>(mem_alloc(count));
    if (!file_read(stream, picture->pixels, count))
        return nullptr;
    return picture.release();
}

// A side of a sized lump; 0 when the stream ends or the value is out of range.
uint16_t read_side(std::FILE *stream)
{
    uint8_t bytes[4];
    if (!file_read(stream, bytes, sizeof bytes))
        return 0;
    const uint32_t value = le32_get(bytes);
    return value <= MAX_SIDE ? static_cast<uint16_t>(value) : 0;
}
} // namespace

Palette *pal_read(std::FILE *stream, uint32_t offset)
{
    if (!stream || !seek_to(stream, offset))
        return nullptr;
    MemPtr<Palette> palette(static_cast<Palette *>(mem_alloc(PAL_SIZE)));
    if (!file_read(stream, palette.get(), PAL_SIZE))
        return nullptr;
    return palette.release();
}

uint32_t pal_write(std::FILE *stream, const Palette *palette)
{
    if (!stream || !palette)
        return 0;
    return file_write(stream, palette, PAL_SIZE) ? PAL_SIZE : 0;
}

uint8_t pal_nearest(const Palette *palette, int limit, const uint32_t sum[3], uint32_t count)
{
    // 3 x (4 x 255) squared: every distance fits 32 bits.
    uint32_t best_distance = UINT32_MAX;
    int      best = 0;
    for (int i = 0; i < limit; ++i) {
        uint32_t distance = 0;
        for (int channel = 0; channel < 3; ++channel) {
            const int32_t d = static_cast<int32_t>(count * palette[3 * i + channel]) -
                              static_cast<int32_t>(sum[channel]);
            distance += static_cast<uint32_t>(d * d);
        }
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

Picture *pic_new()
{
    Picture *picture = static_cast<Picture *>(mem_alloc(sizeof(Picture)));
    picture->width = 0;
    picture->height = 0;
    picture->pixels = nullptr;
    return picture;
}

void PictureFreer::operator()(Picture *picture) const
{
    pic_free(picture);
}

void pic_free(Picture *picture)
{
    if (!picture)
        return;
    mem_free(picture->pixels);
    mem_free(picture);
}

Picture *pic_read_sized(std::FILE *stream, uint32_t offset)
{
    if (!stream)
        return nullptr;
    PicturePtr picture(pic_new());
    if (!seek_to(stream, offset))
        return nullptr;
    // The height is read only after the width passed.
    const uint16_t width = read_side(stream);
    if (width == 0)
        return nullptr;
    const uint16_t height = read_side(stream);
    if (height == 0)
        return nullptr;
    return read_pixels(stream, std::move(picture), width, height);
}

Picture *pic_read_raw(std::FILE *stream, uint32_t offset, uint16_t width, uint16_t height)
{
    if (!stream)
        return nullptr;
    PicturePtr picture(pic_new());
    if (!seek_to(stream, offset))
        return nullptr;
    return read_pixels(stream, std::move(picture), width, height);
}

uint32_t pic_write_sized(std::FILE *stream, const Picture *picture)
{
    if (!stream || !picture || picture->width == 0 || picture->height == 0)
        return 0;
    uint8_t width[4];
    uint8_t height[4];
    le32_put(width, picture->width);
    le32_put(height, picture->height);
    const uint32_t count = pixel_count(picture);
    if (!file_write(stream, width, sizeof width) || !file_write(stream, height, sizeof height) ||
        !file_write(stream, picture->pixels, count))
        return 0;
    // At most 8 + 4294836225, which still fits 32 bits.
    return 8 + count;
}

uint32_t pic_write_raw(std::FILE *stream, const Picture *picture)
{
    if (!stream || !picture || picture->width == 0 || picture->height == 0)
        return 0;
    const uint32_t count = pixel_count(picture);
    return file_write(stream, picture->pixels, count) ? count : 0;
}
