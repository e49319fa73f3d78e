// What lint asks of art about to be packed: its sides and its see-through
// pixels, read without holding a truecolour picture whole.
#include "image/image.h"

#include <algorithm>

namespace {

// Counts the fully transparent pixels of a truecolour picture as its rows
// are decoded.
struct TransparentCounter : ImageRowSink {
    uint64_t transparent = 0;
    uint32_t width = 0;
    int      begin(const Image &image) override
    {
        width = image.width;
        return 1;
    }
    int row(uint32_t, const uint8_t *rgba) override
    {
        for (uint32_t x = 0; x < width; ++x)
            transparent += rgba[4 * x + 3] == 0 ? 1 : 0;
        return 1;
    }
};

} // namespace

uint64_t image_decode_cost(std::FILE *stream)
{
    constexpr uint64_t LARGEST = uint64_t{8192} * 8192; // the most pixels a reader takes
    ImageShape         shape{};
    if (image_read_shape(stream, &shape) != 1)
        shape = ImageShape{8192, 8192, false, true};
    const uint64_t pixels = std::min(uint64_t{shape.width} * shape.height, LARGEST);
    const uint64_t whole = shape.whole ? (shape.indexed ? pixels : 4 * pixels) : 0;
    return whole + 128 * uint64_t{std::min<uint32_t>(shape.width, 8192)} + (uint64_t{256} << 10);
}

int image_read_transparency(std::FILE *stream, ImageTransparency *result, ImageProblem *problem)
{
    Image              image{};
    TransparentCounter counter;
    if (image_read_rows(stream, &image, &counter, problem) != 1)
        return 0;
    result->width = image.width;
    result->height = image.height;
    result->transparent = counter.transparent;
    if (image.pixels) {
        const uint64_t pixels = uint64_t{image.width} * image.height;
        if (image.indexed) {
            for (uint64_t i = 0; i < pixels; ++i)
                result->transparent +=
                    image.pixels[i] == 255 || image.alpha[image.pixels[i]] == 0 ? 1 : 0;
        } else {
            for (uint64_t i = 0; i < pixels; ++i)
                result->transparent += image.pixels[4 * i + 3] == 0 ? 1 : 0;
        }
    }
    image_free(&image);
    return 1;
}
