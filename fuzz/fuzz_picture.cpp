// Picture and palette lumps read from arbitrary bytes, and every writer run on
// what the readers hand out. Each result is checked against the input.
//
// Input: a 16-bit width and a 16-bit height for the headerless reader, then
// the stream that all readers read from at offset 4.
#include "fuzz_common.h"
#include "support/owned.h"

#include "picture/picture.h"
#include "support/mem.h"

#include <string>

namespace {

constexpr uint32_t LUMP = 4; // where the lumps begin in the input

uint32_t get32(const std::string &bytes, size_t at)
{
    return fuzz::le32(reinterpret_cast<const uint8_t *>(bytes.data()) + at);
}

// A palette whose colours differ, so the colour table shows any mix-up.
const Palette *test_palette()
{
    static uint8_t palette[PAL_SIZE];
    for (uint32_t i = 0; i < PAL_SIZE; ++i)
        palette[i] = static_cast<uint8_t>(i * 7 + 3);
    return palette;
}

void check_bmp(const Picture &picture)
{
    fuzz::OutputStream out;
    const uint32_t     written = pic_write_bmp(out.get(), &picture, test_palette());
    const std::string  bmp = out.close();
    const uint32_t     stride = (uint32_t{picture.width} + 3) & ~3u;
    const uint32_t     length = 1078 + stride * picture.height;
    FUZZ_CHECK(written == length, "pic_write_bmp result");
    FUZZ_CHECK(bmp.size() == length, "BMP length");
    FUZZ_CHECK(bmp.compare(0, 2, "BM") == 0, "BMP signature");
    FUZZ_CHECK(get32(bmp, 2) == length && get32(bmp, 10) == 1078, "BMP file header");
    FUZZ_CHECK(get32(bmp, 18) == picture.width && get32(bmp, 22) == picture.height, "BMP size");
    for (uint32_t row = 0; row < picture.height; ++row) {
        // Stored rows go bottom-up, each padded with zeros to the stride.
        const size_t   at = 1078 + size_t{stride} * (picture.height - 1 - row);
        const uint8_t *pixels = picture.pixels + size_t{row} * picture.width;
        FUZZ_CHECK(std::memcmp(bmp.data() + at, pixels, picture.width) == 0, "BMP row");
        for (uint32_t x = picture.width; x < stride; ++x)
            FUZZ_CHECK(bmp[at + x] == 0, "BMP row filler");
    }
}

void check_ppm_and_dump(const Picture &picture)
{
    const uint32_t pixels = uint32_t{picture.width} * picture.height;
    {
        fuzz::OutputStream out;
        const uint32_t     written = pic_write_ppm(out.get(), &picture, test_palette());
        const std::string  ppm = out.close();
        const std::string  header = "P6\n" + std::to_string(picture.width) + " " +
                                   std::to_string(picture.height) + "\n255\n";
        FUZZ_CHECK(written == header.size() + 3 * pixels && ppm.size() == written, "PPM length");
        FUZZ_CHECK(ppm.compare(0, header.size(), header) == 0, "PPM header");
        for (uint32_t i = 0; i < pixels; ++i) {
            const uint8_t *rgb = test_palette() + 3 * picture.pixels[i];
            FUZZ_CHECK(std::memcmp(ppm.data() + header.size() + 3 * i, rgb, 3) == 0, "PPM pixel");
        }
    }
    {
        fuzz::OutputStream out;
        pic_dump_text(out.get(), &picture);
        const std::string text = out.close();
        const std::string first = "Size = (" + std::to_string(picture.width) + " * " +
                                  std::to_string(picture.height) + "), " + std::to_string(pixels) +
                                  " bytes.\n";
        FUZZ_CHECK(text.compare(0, first.size(), first) == 0, "dump size line");
        FUZZ_CHECK(text.size() == first.size() + 3 * size_t{pixels} + picture.height,
                   "dump length");
    }
}

// Sized lump written and read back gives the same picture.
void check_round_trip(const Picture &picture)
{
    const uint32_t       pixels = uint32_t{picture.width} * picture.height;
    std::vector<uint8_t> buffer(8 + size_t{pixels} + 1);
    StreamPtr            stream(fmemopen(buffer.data(), buffer.size(), "w+b"));
    FUZZ_CHECK(stream, "fmemopen for writing");
    FUZZ_CHECK(pic_write_sized(stream.get(), &picture) == 8 + pixels, "pic_write_sized result");
    FUZZ_CHECK(std::fflush(stream.get()) == 0, "flush");
    PicturePtr back(pic_read_sized(stream.get(), 0));
    FUZZ_CHECK(back, "sized lump read back");
    FUZZ_CHECK(back->width == picture.width && back->height == picture.height, "size read back");
    FUZZ_CHECK(std::memcmp(back->pixels, picture.pixels, pixels) == 0, "pixels read back");
}

void check_picture(const Picture &picture)
{
    check_bmp(picture);
    check_ppm_and_dump(picture);
    check_round_trip(picture);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < LUMP)
        return 0;
    const uint16_t    raw_width = static_cast<uint16_t>(data[0] | (data[1] << 8));
    const uint16_t    raw_height = static_cast<uint16_t>(data[2] | (data[3] << 8));
    const uint8_t    *lump = data + LUMP;
    const size_t      rest = size - LUMP;
    fuzz::InputStream input(data, size);

    // The palette: its first 768 bytes, or nothing when fewer follow.
    MemPtr<uint8_t> palette(pal_read(input.get(), LUMP));
    FUZZ_CHECK((palette != nullptr) == (rest >= PAL_SIZE), "pal_read acceptance");
    if (palette)
        FUZZ_CHECK(std::memcmp(palette.get(), lump, PAL_SIZE) == 0, "palette bytes");

    // The sized lump: both sides 1 to 65535 and all pixels present.
    PicturePtr sized(pic_read_sized(input.get(), LUMP));
    bool       valid = rest >= 8;
    uint32_t   w = 0, h = 0;
    if (valid) {
        w = fuzz::le32(lump);
        h = fuzz::le32(lump + 4);
        valid = w >= 1 && w <= 65535 && h >= 1 && h <= 65535 && rest - 8 >= uint64_t{w} * h;
    }
    FUZZ_CHECK((sized != nullptr) == valid, "pic_read_sized acceptance");
    if (sized) {
        FUZZ_CHECK(sized->width == w && sized->height == h, "sized lump size");
        FUZZ_CHECK(std::memcmp(sized->pixels, lump + 8, size_t{w} * h) == 0, "sized lump pixels");
        check_picture(*sized);
    }

    // The headerless lump; the caller promises sides of at least 1.
    if (raw_width >= 1 && raw_height >= 1) {
        PicturePtr     raw(pic_read_raw(input.get(), LUMP, raw_width, raw_height));
        const uint64_t need = uint64_t{raw_width} * raw_height;
        FUZZ_CHECK((raw != nullptr) == (rest >= need), "pic_read_raw acceptance");
        if (raw) {
            FUZZ_CHECK(raw->width == raw_width && raw->height == raw_height, "raw lump size");
            FUZZ_CHECK(std::memcmp(raw->pixels, lump, need) == 0, "raw lump pixels");
            check_picture(*raw);
        }
    }

    // Offsets beyond the end, up to the last 32-bit one, read nothing.
    const uint32_t far = 0xFFFFFFFFu - (data[0] & 0x0F);
    FUZZ_CHECK(pal_read(input.get(), far) == nullptr, "palette past the end");
    FUZZ_CHECK(pic_read_sized(input.get(), far) == nullptr, "sized lump past the end");
    FUZZ_CHECK(pic_read_raw(input.get(), far, 1, 1) == nullptr, "raw lump past the end");
    return 0;
}
