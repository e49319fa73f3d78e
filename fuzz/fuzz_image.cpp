// PNG and BMP files read from arbitrary bytes. What the reader hands out is
// checked against its promises, and every picture it accepts is written
// again by the PNG writer and read back unchanged.
#include "fuzz_common.h"

#include "image/image.h"

#include <string>

namespace {

// Pictures up to this size are written again; larger ones would only slow
// the run down.
constexpr uint64_t REWRITE_PIXELS = uint64_t{1} << 20;

void check_image(const Image &image)
{
    FUZZ_CHECK(image.pixels, "pixels of an accepted image");
    FUZZ_CHECK(image.width >= 1 && image.width <= 65535, "width within the limit");
    FUZZ_CHECK(image.height >= 1 && image.height <= 65535, "height within the limit");
    const uint64_t count = uint64_t{image.width} * image.height;
    FUZZ_CHECK(count <= uint64_t{1} << 26, "pixel count within the limit");
    bool any_alpha = false;
    if (image.indexed) {
        FUZZ_CHECK(image.palette_size >= 1 && image.palette_size <= 256, "palette size");
        for (uint32_t i = 3 * image.palette_size; i < 768; ++i)
            FUZZ_CHECK(image.palette[i] == 0, "palette zero-filled past its size");
        for (uint64_t i = 0; i < count; ++i) {
            FUZZ_CHECK(image.pixels[i] < image.palette_size, "index inside the palette");
            any_alpha |= image.alpha[image.pixels[i]] != 255;
        }
    } else {
        FUZZ_CHECK(image.palette_size == 0, "no palette for true colour");
        for (uint64_t i = 0; i < count; ++i)
            any_alpha |= image.pixels[4 * i + 3] != 255;
    }
    FUZZ_CHECK(image.has_alpha == any_alpha, "has_alpha tells the pixels");
}

// The picture through the writer (indices, or the colours without alpha)
// and back through the reader.
void check_rewrite(const Image &image)
{
    const uint64_t count = uint64_t{image.width} * image.height;
    if (count > REWRITE_PIXELS)
        return;
    fuzz::OutputStream out;
    uint64_t           written = 0;
    if (image.indexed) {
        const Picture picture{static_cast<uint16_t>(image.width),
                              static_cast<uint16_t>(image.height), image.pixels};
        written = pic_write_png(out.get(), &picture, image.palette, PNG_NO_TRANSPARENCY);
    } else {
        PngWriter *writer =
            png_open(out.get(), image.width, image.height, true, nullptr, PNG_NO_TRANSPARENCY);
        FUZZ_CHECK(writer, "png_open for RGB");
        std::string row(size_t{3} * image.width, '\0');
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x)
                std::memcpy(&row[3 * size_t{x}], image.pixels + 4 * (size_t{y} * image.width + x),
                            3);
            FUZZ_CHECK(png_write_row(writer, reinterpret_cast<const uint8_t *>(row.data())),
                       "png_write_row");
        }
        written = png_close(writer);
    }
    const std::string png = out.close();
    FUZZ_CHECK(written == png.size() && written > 0, "writer's count");

    fuzz::InputStream in(reinterpret_cast<const uint8_t *>(png.data()), png.size());
    Image             back{};
    ImageProblem      problem{};
    FUZZ_CHECK(image_read(in.get(), &back, &problem) == 1, "own PNG read back");
    FUZZ_CHECK(back.width == image.width && back.height == image.height, "size read back");
    FUZZ_CHECK(back.indexed == image.indexed, "kind read back");
    if (image.indexed) {
        FUZZ_CHECK(std::memcmp(back.pixels, image.pixels, count) == 0, "indices read back");
        FUZZ_CHECK(std::memcmp(back.palette, image.palette, 768) == 0, "palette read back");
    } else {
        for (uint64_t i = 0; i < count; ++i) {
            FUZZ_CHECK(std::memcmp(back.pixels + 4 * i, image.pixels + 4 * i, 3) == 0,
                       "colours read back");
            FUZZ_CHECK(back.pixels[4 * i + 3] == 255, "opaque read back");
        }
    }
    image_free(&back);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::InputStream input(data, size);
    Image             image{};
    ImageProblem      problem{};
    const int         read = image_read(input.get(), &image, &problem);
    FUZZ_CHECK(image_problem_text(problem) != nullptr, "a text for every problem");
    if (!read) {
        FUZZ_CHECK(problem.cause != IMAGE_OK, "a cause for a refusal");
        FUZZ_CHECK(image.pixels == nullptr && image.width == 0, "a refused image is empty");
        return 0;
    }
    FUZZ_CHECK(problem.cause == IMAGE_OK, "no cause for success");
    check_image(image);
    check_rewrite(image);
    image_free(&image);
    FUZZ_CHECK(image.pixels == nullptr, "image_free empties the image");
    return 0;
}
