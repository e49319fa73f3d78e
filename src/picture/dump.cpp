// Pictures as hexadecimal text and as true-colour PPM files.
#include "picture/picture.h"

#include "support/file.h"

void pic_dump_text(std::FILE *stream, const Picture *picture)
{
    if (!stream || !picture)
        return;
    const uint32_t width = picture->width;
    const uint32_t height = picture->height;
    std::fprintf(stream, "Size = (%u * %u), %lu bytes.\n", static_cast<unsigned>(width),
                 static_cast<unsigned>(height), static_cast<unsigned long>(width) * height);
    const uint8_t *pixel = picture->pixels;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            std::fprintf(stream, "%02x ", static_cast<unsigned>(*pixel++));
        std::fputc('\n', stream);
    }
}

uint32_t pic_write_ppm(std::FILE *stream, const Picture *picture, const Palette *palette)
{
    if (!stream || !picture || !palette || picture->width == 0 || picture->height == 0)
        return 0;
    // "P6\n65535 65535\n255\n" is 19 characters, the longest header there is.
    char      header[20];
    const int length = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n",
                                     static_cast<unsigned>(picture->width),
                                     static_cast<unsigned>(picture->height));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof header)
        return 0;
    // Beyond about 1.43 billion pixels the file outgrows the 32-bit count.
    // Such a file is refused before anything is written, rather than written
    // whole under a count that would be wrong.
    const uint32_t pixels = uint32_t{picture->width} * picture->height;
    const uint64_t total = static_cast<uint64_t>(length) + 3 * uint64_t{pixels};
    if (total > UINT32_MAX)
        return 0;
    if (!file_write(stream, header, static_cast<uint32_t>(length)))
        return 0;
    // The stream's own buffer gathers the 3-byte writes.
    const uint8_t *pixel = picture->pixels;
    for (uint32_t i = 0; i < pixels; ++i) {
        if (!file_write(stream, palette + 3 * static_cast<uint32_t>(*pixel++), 3))
            return 0;
    }
    return static_cast<uint32_t>(total);
}
