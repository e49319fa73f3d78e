// Sprites measured, for bench/sprite.sh (make bench):
//
//   sprite_bench frames DIR N SIDE   N truecolour PNG frames of SIDE x SIDE
//                                    (f000.png ...): a gradient that turns
//                                    and a disc that moves, frame by frame
//   sprite_bench deltae SPR DIR N    the mean CIE76 delta E of a Half-Life
//                                    sprite's pictures against the frames it
//                                    was made of, and the quantiser's figure
//                                    on one picture of the same pixels (the
//                                    frames stacked), and their ratio
//
// Prints; asserts nothing.
#include "colour/lab.h"
#include "colour/quantise.h"
#include "image/image.h"
#include "picture/sprite.h"
#include "support/owned.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string frame_name(const std::string &dir, int index)
{
    char name[32];
    std::snprintf(name, sizeof name, "/f%03d.png", index);
    return dir + name;
}

int write_frames(const std::string &dir, int count, uint32_t side)
{
    std::vector<uint8_t> row(size_t{side} * 3);
    for (int f = 0; f < count; ++f) {
        StreamPtr  stream(std::fopen(frame_name(dir, f).c_str(), "wb"));
        PngWriter *png =
            stream ? png_open(stream.get(), side, side, true, nullptr, PNG_NO_TRANSPARENCY)
                   : nullptr;
        if (!png)
            return 1;
        const double turn = f * 0.07, cx = side * (0.3 + 0.4 * std::sin(f * 0.13)),
                     cy = side * (0.5 + 0.3 * std::cos(f * 0.11));
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t x = 0; x < side; ++x) {
                const double u = (x * std::cos(turn) + y * std::sin(turn)) / side;
                const double d = std::hypot(x - cx, y - cy) / side;
                const double disc = d < 0.15 ? 1 - d / 0.15 : 0;
                row[x * 3] = static_cast<uint8_t>(std::lround(255 * std::fmod(std::fabs(u), 1.0)));
                row[x * 3 + 1] = static_cast<uint8_t>(std::lround(120 + 100 * disc));
                row[x * 3 + 2] = static_cast<uint8_t>(std::lround(255 * (1 - disc) * y / side));
            }
            png_write_row(png, row.data());
        }
        if (png_close(png) == 0)
            return 1;
    }
    return 0;
}

double delta_e(const uint8_t *x, const uint8_t *y)
{
    return std::sqrt(col_delta_e76_squared(col_lab_from_srgb(x[0], x[1], x[2]),
                                           col_lab_from_srgb(y[0], y[1], y[2])));
}

bool read_rgba(const std::string &path, Image *image)
{
    StreamPtr    stream(std::fopen(path.c_str(), "rb"));
    ImageProblem problem{};
    return stream && image_read(stream.get(), image, &problem) && !image->indexed;
}

int measure(const std::string &sprite, const std::string &dir, int count)
{
    StreamPtr stream(std::fopen(sprite.c_str(), "rb"));
    if (!stream)
        return 1;
    std::fseek(stream.get(), 0, SEEK_END);
    const long               length = std::ftell(stream.get());
    SpriteHeader             header{};
    std::vector<SpriteFrame> frames;
    uint64_t                 end = 0;
    if (sprite_read_directory(stream.get(), 0, static_cast<uint64_t>(length), &header, &frames,
                              &end) != SpriteProblem::none ||
        frames.size() != static_cast<size_t>(count))
        return 1;
    std::vector<uint8_t> stacked;
    double               ours = 0;
    uint64_t             total = 0;
    uint32_t             width = 0;
    for (int f = 0; f < count; ++f) {
        Image image{};
        if (!read_rgba(frame_name(dir, f), &image))
            return 1;
        SpriteProblem problem = SpriteProblem::none;
        PicturePtr    picture(sprite_read_picture(stream.get(), 0, header, frames[f], &problem));
        if (!picture)
            return 1;
        const size_t   n = size_t{image.width} * image.height;
        const uint8_t *rgba = image.pixels;
        for (size_t i = 0; i < n; ++i)
            ours += delta_e(rgba + i * 4, header.palette + 3 * picture->pixels[i]);
        total += n;
        width = image.width;
        stacked.insert(stacked.end(), image.pixels, image.pixels + n * 4);
        image_free(&image);
    }
    if (width == 0)
        return 1;
    const uint32_t       height = static_cast<uint32_t>(total / width);
    QuantImagePtr        image(quant_image_new(stacked.data(), width, height, size_t{width} * 4));
    QuantResultPtr       result(quant_quantise(QuantSettings(), image.get()));
    std::vector<uint8_t> indices(total);
    quant_remap(result.get(), stacked.data(), width, height, size_t{width} * 4, indices.data());
    const Palette *palette = quant_palette(result.get());
    double         single = 0;
    for (size_t i = 0; i < total; ++i)
        single += delta_e(stacked.data() + i * 4, palette + 3 * indices[i]);
    std::printf("%.4f %.4f %.3f\n", ours / static_cast<double>(total),
                single / static_cast<double>(total), single > 0 ? ours / single : 1.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "frames" && argc == 5)
        return write_frames(argv[2], std::atoi(argv[3]), static_cast<uint32_t>(std::atoi(argv[4])));
    if (mode == "deltae" && argc == 5)
        return measure(argv[2], argv[3], std::atoi(argv[4]));
    std::fprintf(stderr, "usage: sprite_bench frames DIR N SIDE | deltae SPR DIR N\n");
    return 2;
}
