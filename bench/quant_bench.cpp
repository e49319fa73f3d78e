// The quantiser from the outside, for bench/quant.sh: it chooses a palette for
// a PNG file and writes the indexed picture, as any quantiser run on a file
// does (so that both are timed alike, reading and writing included), and it
// measures how far an indexed or truecolour PNG lies from the original.
// Asserts nothing.
//
//   quant_bench quantise IN.png OUT.png    256 colours of its own, no dithering
//   quant_bench measure ORIG.png OTHER.png prints the mean and the 95th
//                                          percentile of the CIE76 delta E
//                                          over the pixels, and the pixels
#include "colour/lab.h"
#include "colour/quantise.h"
#include "image/image.h"
#include "support/owned.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The picture's pixels as RGBA, whatever its form; false when it cannot be read.
bool read_rgba(const char *path, uint32_t *width, uint32_t *height, std::vector<uint8_t> *rgba)
{
    const StreamPtr stream(std::fopen(path, "rb"));
    if (!stream) {
        std::fprintf(stderr, "quant_bench: cannot open %s\n", path);
        return false;
    }
    Image        image{};
    ImageProblem problem{};
    if (!image_read(stream.get(), &image, &problem)) {
        std::fprintf(stderr, "quant_bench: %s: %s\n", path, image_problem_text(problem));
        return false;
    }
    *width = image.width;
    *height = image.height;
    const size_t pixels = size_t{image.width} * image.height;
    rgba->resize(4 * pixels);
    for (size_t i = 0; i < pixels; ++i) {
        if (image.indexed) {
            const uint8_t index = image.pixels[i];
            std::memcpy(rgba->data() + 4 * i, image.palette + 3 * index, 3);
            (*rgba)[4 * i + 3] = image.alpha[index];
        } else {
            std::memcpy(rgba->data() + 4 * i, image.pixels + 4 * i, 4);
        }
    }
    image_free(&image);
    return true;
}

int quantise(const char *in, const char *out)
{
    uint32_t             width = 0, height = 0;
    std::vector<uint8_t> rgba;
    if (!read_rgba(in, &width, &height, &rgba))
        return 1;
    if (width > 65535 || height > 65535) {
        std::fprintf(stderr, "quant_bench: %s is too large\n", in);
        return 1;
    }
    const QuantImagePtr  image(quant_image_new(rgba.data(), width, height, 4 * size_t{width}));
    const QuantResultPtr result(quant_quantise(QuantSettings{}, image.get()));
    std::vector<uint8_t> indices(size_t{width} * height);
    if (!result ||
        !quant_remap(result.get(), rgba.data(), width, height, 4 * size_t{width}, indices.data())) {
        std::fprintf(stderr, "quant_bench: %s: no palette\n", in);
        return 1;
    }
    Picture    picture{static_cast<uint16_t>(width), static_cast<uint16_t>(height), indices.data()};
    std::FILE *stream = std::fopen(out, "wb");
    if (!stream ||
        !pic_write_png(stream, &picture, quant_palette(result.get()), PNG_NO_TRANSPARENCY)) {
        std::fprintf(stderr, "quant_bench: cannot write %s\n", out);
        if (stream)
            std::fclose(stream);
        return 1;
    }
    return std::fclose(stream) == 0 ? 0 : 1;
}

int measure(const char *original, const char *other)
{
    uint32_t             w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    std::vector<uint8_t> a, b;
    if (!read_rgba(original, &w0, &h0, &a) || !read_rgba(other, &w1, &h1, &b))
        return 1;
    if (w0 != w1 || h0 != h1) {
        std::fprintf(stderr, "quant_bench: %s and %s differ in size\n", original, other);
        return 1;
    }
    std::vector<double> errors(size_t{w0} * h0);
    double              sum = 0;
    for (size_t i = 0; i < errors.size(); ++i) {
        const uint8_t *x = a.data() + 4 * i, *y = b.data() + 4 * i;
        errors[i] = std::sqrt(col_delta_e76_squared(col_lab_from_srgb(x[0], x[1], x[2]),
                                                    col_lab_from_srgb(y[0], y[1], y[2])));
        sum += errors[i];
    }
    std::sort(errors.begin(), errors.end());
    // The smallest error that at least 95 % of the pixels do not exceed.
    const size_t at = (errors.size() * 95 + 99) / 100 - 1;
    std::printf("%.4f %.4f %zu\n", sum / static_cast<double>(errors.size()), errors[at],
                errors.size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "quantise") == 0)
        return quantise(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "measure") == 0)
        return measure(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: quant_bench quantise IN.png OUT.png | measure ORIG.png OTHER.png\n");
    return 2;
}
