// The sprite writer: the header, the frames and their pictures, as the
// reader walks them.
#include "picture/sprite_write.h"

#include "support/byteorder.h"
#include "support/file.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t LARGEST = INT32_MAX;

uint32_t bits_of(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Writes in pieces, counting what went out.
struct Out {
    std::FILE *stream;
    uint64_t   written = 0;

    bool put(const void *data, size_t size)
    {
        const auto *at = static_cast<const uint8_t *>(data);
        while (size > 0) {
            const uint32_t piece = size > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(size);
            if (!file_write(stream, at, piece))
                return false;
            written += piece;
            at += piece;
            size -= piece;
        }
        return true;
    }

    bool put32(uint32_t value)
    {
        uint8_t bytes[4];
        le32_put(bytes, value);
        return put(bytes, sizeof bytes);
    }
};

} // namespace

const char *sprite_write_problem_text(SpriteWriteProblem problem)
{
    switch (problem) {
    case SpriteWriteProblem::none:
        return "no problem";
    case SpriteWriteProblem::unknown_version:
        return "a version other than 1, 2 and 32";
    case SpriteWriteProblem::too_many_colours:
        return "a palette of more than 256 colours";
    case SpriteWriteProblem::wrong_frame_count:
        return "the pictures do not make the header's frame count";
    case SpriteWriteProblem::bad_group:
        return "a picture out of order in its frames and groups";
    case SpriteWriteProblem::side_too_large:
        return "a side above 2147483647";
    case SpriteWriteProblem::bad_interval:
        return "a group's interval that is not a finite number above 0";
    case SpriteWriteProblem::wrong_pixel_count:
        return "a picture's pixels are not its width x height";
    case SpriteWriteProblem::no_pixels:
        return "a picture's pixels could not be had";
    case SpriteWriteProblem::cannot_write:
        return "a write failed";
    }
    return "unknown problem";
}

SpriteWriteProblem sprite_write_check(const SpriteHeader             &header,
                                      const std::vector<SpriteFrame> &pictures, size_t *at)
{
    size_t where = 0;
    if (!at)
        at = &where;
    *at = 0;
    if (header.version != SPRITE_QUAKE && header.version != SPRITE_HALF_LIFE &&
        header.version != SPRITE_RGBA)
        return SpriteWriteProblem::unknown_version;
    if (header.version == SPRITE_HALF_LIFE && header.colours > SPRITE_MAX_COLOURS)
        return SpriteWriteProblem::too_many_colours;
    if (pictures.empty())
        return header.frame_count == 0 ? SpriteWriteProblem::none
                                       : SpriteWriteProblem::wrong_frame_count;
    if (header.frame_count > LARGEST)
        return SpriteWriteProblem::wrong_frame_count;
    uint32_t frame = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        *at = i;
        const SpriteFrame &picture = pictures[i];
        const bool         first = picture.in_group == 0;
        if (first && i > 0)
            ++frame;
        const SpriteFrame *previous = i > 0 ? &pictures[i - 1] : nullptr;
        const bool         follows =
            picture.group == frame && (first ? picture.group_size <= LARGEST
                                             : previous && previous->group == frame &&
                                                   previous->group_size == picture.group_size &&
                                                   picture.in_group == previous->in_group + 1 &&
                                                   picture.in_group < picture.group_size);
        if (!follows)
            return SpriteWriteProblem::bad_group;
        // The group before this frame must have been complete.
        if (first && previous && previous->group_size > 0 &&
            previous->in_group + 1 != previous->group_size)
            return SpriteWriteProblem::bad_group;
        if (picture.width > LARGEST || picture.height > LARGEST)
            return SpriteWriteProblem::side_too_large;
        if (picture.group_size > 0 && !(std::isfinite(picture.interval) && picture.interval > 0))
            return SpriteWriteProblem::bad_interval;
    }
    const SpriteFrame &last = pictures.back();
    *at = pictures.size() - 1;
    if (last.group_size > 0 && last.in_group + 1 != last.group_size)
        return SpriteWriteProblem::bad_group;
    if (frame + 1 != header.frame_count)
        return SpriteWriteProblem::wrong_frame_count;
    return SpriteWriteProblem::none;
}

SpriteWriteProblem sprite_write(std::FILE *stream, const SpriteHeader &header,
                                const std::vector<SpriteFrame> &pictures,
                                const SpritePixels &pixels, const uint8_t *trailing,
                                size_t trailing_size, uint64_t *bytes, size_t *at)
{
    size_t where = 0;
    if (!at)
        at = &where;
    if (bytes)
        *bytes = 0;
    const SpriteWriteProblem problem = sprite_write_check(header, pictures, at);
    if (problem != SpriteWriteProblem::none)
        return problem;
    Out  out{stream};
    bool ok = out.put("IDSP", 4) && out.put32(header.version) && out.put32(header.type);
    if (header.version == SPRITE_HALF_LIFE)
        ok = ok && out.put32(header.format);
    ok = ok && out.put32(bits_of(header.radius)) && out.put32(header.max_width) &&
         out.put32(header.max_height) && out.put32(header.frame_count) &&
         out.put32(bits_of(header.beam_length)) && out.put32(header.sync);
    if (header.version == SPRITE_HALF_LIFE) {
        uint8_t count[2];
        le16_put(count, static_cast<uint16_t>(header.colours));
        ok = ok && out.put(count, sizeof count) && out.put(header.palette, header.colours * 3);
    }
    if (!ok)
        return SpriteWriteProblem::cannot_write;
    const uint64_t       depth = sprite_pixel_bytes(header);
    std::vector<uint8_t> held;
    for (size_t i = 0; i < pictures.size(); ++i) {
        *at = i;
        const SpriteFrame &picture = pictures[i];
        if (picture.in_group == 0) {
            ok = out.put32(picture.group_size == 0 ? 0 : 1);
            if (ok && picture.group_size > 0) {
                ok = out.put32(picture.group_size);
                for (uint32_t k = 0; ok && k < picture.group_size; ++k)
                    ok = out.put32(bits_of(pictures[i + k].interval));
            }
            if (!ok)
                return SpriteWriteProblem::cannot_write;
        }
        held.clear();
        if (!pixels(i, &held))
            return SpriteWriteProblem::no_pixels;
        if (held.size() != uint64_t{picture.width} * picture.height * depth)
            return SpriteWriteProblem::wrong_pixel_count;
        if (!out.put32(static_cast<uint32_t>(picture.origin_x)) ||
            !out.put32(static_cast<uint32_t>(picture.origin_y)) || !out.put32(picture.width) ||
            !out.put32(picture.height) || !out.put(held.data(), held.size()))
            return SpriteWriteProblem::cannot_write;
        if (bytes)
            *bytes = out.written;
    }
    if (trailing_size > 0 && !out.put(trailing, trailing_size))
        return SpriteWriteProblem::cannot_write;
    if (bytes)
        *bytes = out.written;
    return SpriteWriteProblem::none;
}

float sprite_radius(uint32_t max_width, uint32_t max_height)
{
    const double half_width = max_width / 2.0, half_height = max_height / 2.0;
    return static_cast<float>(std::sqrt(half_width * half_width + half_height * half_height));
}
