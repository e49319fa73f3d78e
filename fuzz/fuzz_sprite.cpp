// The sprite reader over arbitrary bytes: its header and pictures against a
// plain walk of the format over the bytes in memory, every entry's bytes
// read through the archive interface, the pictures decoded, and the check
// against the reader's refusals.
//
// Input: the sprite. Its last byte also says at which base it is read a
// second time.
#include "fuzz_common.h"

#include "archive/archive.h"
#include "archive/spr.h"
#include "picture/sprite.h"
#include "picture/sprite_text.h"
#include "picture/sprite_write.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Plain {
    uint64_t offset, size;
    uint32_t width, height, group, in_group;
};

// The format read straight from memory: false where the reader must refuse.
bool plain_walk(const uint8_t *at, uint64_t length, std::vector<Plain> *pictures)
{
    if (length < 8 || std::memcmp(at, "IDSP", 4) != 0)
        return false;
    const uint32_t version = fuzz::le32(at + 4);
    if (version != 1 && version != 2 && version != 32)
        return false;
    uint64_t pos = version == 2 ? 42 : 36;
    if (length < pos)
        return false;
    if (version == 2) {
        const uint32_t colours = at[40] | (at[41] << 8);
        if (colours > 256 || length - pos < 3 * colours)
            return false;
        pos += 3 * colours;
    }
    const uint32_t count = fuzz::le32(at + (version == 2 ? 28 : 24));
    if (count > INT32_MAX || count > (length - pos) / 20)
        return false;
    const uint64_t depth = version == 32 ? 4 : 1;
    auto           picture = [&](uint32_t group, uint32_t in_group) {
        if (length - pos < 16)
            return false;
        const uint32_t w = fuzz::le32(at + pos + 8), h = fuzz::le32(at + pos + 12);
        pos += 16;
        if (w > INT32_MAX || h > INT32_MAX || uint64_t{w} * h * depth > length - pos)
            return false;
        pictures->push_back({pos, uint64_t{w} * h * depth, w, h, group, in_group});
        pos += uint64_t{w} * h * depth;
        return true;
    };
    for (uint32_t slot = 0; slot < count; ++slot) {
        if (length - pos < 4)
            return false;
        const uint32_t kind = fuzz::le32(at + pos);
        pos += 4;
        if (kind == 0) {
            if (!picture(slot, 0))
                return false;
            continue;
        }
        if (kind != 1 || length - pos < 4)
            return false;
        const uint32_t members = fuzz::le32(at + pos);
        pos += 4;
        if (members == 0 || members > INT32_MAX || members > (length - pos) / 20)
            return false;
        pos += uint64_t{members} * 4;
        for (uint32_t i = 0; i < members; ++i) {
            if (!picture(slot, i))
                return false;
        }
    }
    return true;
}

void check_pictures(std::FILE *stream, const Archive &archive, const uint8_t *data)
{
    SpriteHeader header{};
    FUZZ_CHECK(spr_archive_header(archive, &header), "a sprite's header");
    uint8_t palette[768];
    for (int i = 0; i < 768; ++i)
        palette[i] = static_cast<uint8_t>(i);
    for (uint32_t i = 0; i < archive.count && i < 16; ++i) {
        const SpriteFrame *frame = spr_archive_frame(archive, i);
        FUZZ_CHECK(frame && frame->index == i, "a record a picture");
        const uint8_t *pixels = data + archive.base + frame->offset;
        SpriteProblem  problem = SpriteProblem::none;
        if (header.version == SPRITE_RGBA) {
            std::vector<uint8_t> rgba;
            if (sprite_read_rgba(stream, archive.base, header, *frame, &rgba, &problem))
                FUZZ_CHECK(rgba.size() == frame->size &&
                               std::memcmp(rgba.data(), pixels, rgba.size()) == 0,
                           "the colours as stored");
            else
                FUZZ_CHECK(problem == SpriteProblem::zero_side ||
                               problem == SpriteProblem::too_large,
                           "only sides refuse a picture inside the sprite");
            continue;
        }
        PicturePtr picture(sprite_read_picture(stream, archive.base, header, *frame, &problem));
        if (!picture) {
            FUZZ_CHECK(problem == SpriteProblem::zero_side || problem == SpriteProblem::too_large,
                       "only sides refuse a picture inside the sprite");
            continue;
        }
        FUZZ_CHECK(picture->width == frame->width && picture->height == frame->height &&
                       std::memcmp(picture->pixels, pixels, frame->size) == 0,
                   "the indices as stored");
        std::vector<uint8_t> rgba(static_cast<size_t>(frame->size) * 4);
        sprite_picture_rgba(header, *picture, palette, rgba.data());
        for (uint64_t p = 0; p < frame->size; ++p) {
            const uint8_t alpha = rgba[p * 4 + 3];
            FUZZ_CHECK(alpha == 255 || alpha == 0 || header.format == SPRITE_INDEX_ALPHA,
                       "only index-alpha has partial alpha");
        }
    }
}

// Every sprite the reader takes is written back to the same bytes by the
// writer, from the reader's records and through Sprite.txt's text alike.
void check_rewritten(const Archive &archive, const uint8_t *sprite, uint64_t length)
{
    SpriteHeader header{};
    FUZZ_CHECK(spr_archive_header(archive, &header), "a sprite's header");
    std::vector<SpriteFrame> frames;
    std::vector<std::string> files;
    for (uint32_t i = 0; i < archive.count; ++i) {
        frames.push_back(*spr_archive_frame(archive, i));
        files.push_back(std::to_string(i) + ".raw");
    }
    const uint64_t end = spr_archive_end(archive);
    FUZZ_CHECK(end <= length, "the frames end inside");
    const std::string text =
        sprite_description_text(header, frames, files, sprite + end, length - end);
    SpriteDescription read;
    size_t            line = 0;
    std::string       why;
    FUZZ_CHECK(sprite_description_parse(text, &read, &line, &why), "the description reads back");
    std::memcpy(read.header.palette, header.palette, sizeof header.palette);
    for (int pass = 0; pass < 2; ++pass) {
        const SpriteHeader             &h = pass == 0 ? header : read.header;
        const std::vector<SpriteFrame> &f = pass == 0 ? frames : read.pictures;
        FUZZ_CHECK(f.size() == frames.size() && read.files == files, "every picture described");
        StreamPtr out(std::tmpfile());
        FUZZ_CHECK(out != nullptr, "a scratch stream");
        const SpriteWriteProblem problem = sprite_write(
            out.get(), h, f,
            [&](size_t index, std::vector<uint8_t> *pixels) {
                const SpriteFrame &frame = frames[index];
                pixels->assign(sprite + frame.offset, sprite + frame.offset + frame.size);
                return true;
            },
            pass == 0 ? sprite + end : read.trailing.data(),
            pass == 0 ? length - end : read.trailing.size());
        // A group's interval that is not a time after its start (0, negative,
        // not a number) stops the engines' loaders; the writer refuses to
        // make such a sprite, and only that is refused.
        bool intervals_sound = true;
        for (const SpriteFrame &frame : f)
            intervals_sound =
                intervals_sound &&
                (frame.group_size == 0 || (std::isfinite(frame.interval) && frame.interval > 0));
        if (!intervals_sound) {
            FUZZ_CHECK(problem == SpriteWriteProblem::bad_interval, "a bad interval is refused");
            return;
        }
        FUZZ_CHECK(problem == SpriteWriteProblem::none, "a sprite read is written");
        std::vector<uint8_t> bytes(static_cast<size_t>(length) + 1);
        std::rewind(out.get());
        const size_t got = std::fread(bytes.data(), 1, bytes.size(), out.get());
        FUZZ_CHECK(got == length && std::memcmp(bytes.data(), sprite, got) == 0,
                   "written back to the same bytes");
    }
}

void check_sprite(const uint8_t *data, size_t size, uint64_t base)
{
    fuzz::InputStream    input(data, size);
    const uint64_t       length = size - base;
    Archive              archive;
    const ArchiveProblem problem = archive_open_stream(input.get(), base, length, &archive);
    const bool           is_sprite = length >= 4 && std::memcmp(data + base, "IDSP", 4) == 0;
    if (!is_sprite) {
        FUZZ_CHECK(problem != ArchiveProblem::none ||
                       std::strcmp(archive.reader->name, "SPRITE") != 0,
                   "only IDSP is a sprite");
        return;
    }
    std::vector<Plain> plain;
    const bool         valid = plain_walk(data + base, length, &plain);
    FUZZ_CHECK((problem == ArchiveProblem::none) == valid, "sprite acceptance");

    std::vector<ArchiveFinding> findings;
    FUZZ_CHECK(spr_check(input.get(), base, length, &findings) == 1, "the check runs");
    bool header_error = false;
    for (const ArchiveFinding &f : findings) {
        header_error =
            header_error || (!f.about_entry && f.severity == Severity::error &&
                             f.what != "holds no frames" && f.what.rfind("sprite type", 0) != 0);
        FUZZ_CHECK(!f.about_entry || f.index < archive.count, "finding index");
        FUZZ_CHECK(!f.what.empty(), "finding text");
    }
    FUZZ_CHECK(header_error == !valid, "the check's fatal errors are the reader's refusals");
    FUZZ_CHECK(!header_error || findings.size() == 1, "a fatal error ends the check");
    if (!valid) {
        FUZZ_CHECK(!archive.reader && archive.count == 0, "a refused sprite is empty");
        return;
    }

    FUZZ_CHECK(archive.count == plain.size(), "a record a picture");
    for (uint32_t i = 0; i < archive.count; ++i) {
        const ArchiveEntry entry = archive_entry(archive, i);
        const Plain       &p = plain[i];
        FUZZ_CHECK(entry.offset == p.offset && entry.size == p.size &&
                       entry.name == std::to_string(p.group) + "." + std::to_string(p.in_group),
                   "entry numbers");
        FUZZ_CHECK(archive_entry_inside(archive, entry), "every picture lies inside");
        if (i < 16) {
            std::string got;
            FUZZ_CHECK(archive_read_entry(input.get(), archive, entry,
                                          [&](const uint8_t *bytes, size_t piece) {
                                              got.append(reinterpret_cast<const char *>(bytes),
                                                         piece);
                                              return 1;
                                          }) == 1,
                       "an entry inside reads");
            FUZZ_CHECK(got == std::string(reinterpret_cast<const char *>(data + base + p.offset),
                                          static_cast<size_t>(p.size)),
                       "the entry's bytes");
        }
        const std::vector<ArchiveField> fields = archive.reader->fields(archive, i);
        FUZZ_CHECK(!fields.empty() && fields[4].value == std::to_string(p.width) &&
                       fields[5].value == std::to_string(p.height),
                   "the listed sides");
    }
    FUZZ_CHECK(!archive.reader->fields(archive, archive.count).empty(), "the header's fields");
    check_pictures(input.get(), archive, data);
    check_rewritten(archive, data + base, length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    check_sprite(data, size, 0);
    if (size > 0)
        check_sprite(data, size, data[size - 1] % size);
    return 0;
}
