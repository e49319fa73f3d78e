// The sprite reader through the archive interface, its listing fields and
// its check.
#include "archive/spr.h"

#include "archive/archive_internal.h"
#include "support/byteorder.h"
#include "support/mem.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

using archive_internal::number;
using archive_internal::range_text;

// What the directory block begins with; the pictures follow it.
struct Directory {
    SpriteHeader header;
    uint64_t     end; // where the last frame ends
    uint32_t     count;
};

static_assert(sizeof(Directory) % alignof(SpriteFrame) == 0,
              "records follow the directory aligned");

const Directory &directory_of(const Archive &archive)
{
    return *static_cast<const Directory *>(archive.directory.get());
}

const SpriteFrame *frames_of(const Archive &archive)
{
    return reinterpret_cast<const SpriteFrame *>(
        static_cast<const uint8_t *>(archive.directory.get()) + sizeof(Directory));
}

bool known_version(uint32_t version)
{
    return version == SPRITE_QUAKE || version == SPRITE_HALF_LIFE || version == SPRITE_RGBA;
}

// "IDSP" alone says a sprite, or a damaged one; with a version the reader
// knows, more surely so. The magic is shared with nothing the other kinds
// read.
int bid_sprite(const uint8_t *head, size_t size, uint64_t /*length*/)
{
    if (size < 4 || std::memcmp(head, "IDSP", 4) != 0)
        return 0;
    return size >= 8 && known_version(le32_get(head + 4)) ? 64 : 32;
}

ArchiveProblem read_sprite(Archive *archive)
{
    SpriteHeader             header{};
    std::vector<SpriteFrame> frames;
    uint64_t                 end = 0;
    if (sprite_read_directory(archive->stream, archive->base, archive->length, &header, &frames,
                              &end) != SpriteProblem::none)
        return ArchiveProblem::bad_directory;
    const uint64_t bytes = sizeof(Directory) + uint64_t{frames.size()} * sizeof(SpriteFrame);
    if (bytes > UINT32_MAX)
        return ArchiveProblem::bad_directory;
    MemPtr<uint8_t> block(static_cast<uint8_t *>(mem_alloc(static_cast<uint32_t>(bytes))));
    const Directory directory{header, end, static_cast<uint32_t>(frames.size())};
    std::memcpy(block.get(), &directory, sizeof directory);
    if (!frames.empty())
        std::memcpy(block.get() + sizeof directory, frames.data(),
                    frames.size() * sizeof(SpriteFrame));
    archive->directory.reset(block.release());
    archive->count = directory.count;
    return ArchiveProblem::none;
}

std::string name_of(const SpriteFrame &frame)
{
    return number(frame.group) + "." + number(frame.in_group);
}

ArchiveEntry sprite_entry(const Archive &archive, uint32_t index)
{
    const SpriteFrame &frame = frames_of(archive)[index];
    ArchiveEntry       entry;
    entry.name = name_of(frame);
    entry.offset = frame.offset;
    entry.size = frame.size;
    entry.unpacked_size = frame.size;
    return entry;
}

// A Half-Life sprite's palette is part of its header, and a Quake sprite is
// drawn in the game's: no entry holds one.
uint32_t sprite_palette(const Archive &archive)
{
    return archive.count;
}

// The shortest text that reads back as the same float; JSON has no word for
// what is not a finite number, so those are texts.
ArchiveField float_field(const char *name, float value)
{
    if (std::isnan(value))
        return {name, "nan", ArchiveField::text};
    if (std::isinf(value))
        return {name, value < 0 ? "-inf" : "inf", ArchiveField::text};
    char       text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return {name, std::string(text, result.ptr), ArchiveField::number};
}

ArchiveField signed_field(const char *name, uint32_t bits)
{
    return {name, std::to_string(static_cast<int32_t>(bits)), ArchiveField::number};
}

// A known value by its name, another by its number.
ArchiveField named_field(const char *name, uint32_t value, const char *known)
{
    return {name, known ? known : std::to_string(static_cast<int32_t>(value)), ArchiveField::text};
}

const char *sync_name(uint32_t sync)
{
    return sync == 0 ? "synchronised" : sync == 1 ? "random" : nullptr;
}

std::vector<ArchiveField> header_fields(const SpriteHeader &header)
{
    const bool half_life = header.version == SPRITE_HALF_LIFE;
    return {
        {"version", number(header.version), ArchiveField::number},
        named_field("sprite_type", header.type, sprite_type_name(header.type)),
        half_life ? named_field("texture_format", header.format, sprite_format_name(header.format))
                  : ArchiveField{"texture_format", "", ArchiveField::none},
        named_field("sync", header.sync, sync_name(header.sync)),
        float_field("radius", header.radius),
        signed_field("max_width", header.max_width),
        signed_field("max_height", header.max_height),
        float_field("beam_length", header.beam_length),
        half_life ? ArchiveField{"colours", number(header.colours), ArchiveField::number}
                  : ArchiveField{"colours", "", ArchiveField::none},
    };
}

std::vector<ArchiveField> sprite_fields(const Archive &archive, uint32_t index)
{
    if (index >= archive.count)
        return header_fields(directory_of(archive).header);
    const SpriteFrame &frame = frames_of(archive)[index];
    const bool         grouped = frame.group_size > 0;
    return {
        {"group", number(frame.group), ArchiveField::number},
        {"frame", number(frame.in_group), ArchiveField::number},
        {"origin_x", std::to_string(frame.origin_x), ArchiveField::number},
        {"origin_y", std::to_string(frame.origin_y), ArchiveField::number},
        {"width", number(frame.width), ArchiveField::number},
        {"height", number(frame.height), ArchiveField::number},
        grouped ? float_field("interval", frame.interval)
                : ArchiveField{"interval", "", ArchiveField::none},
    };
}

int check_sprite(std::FILE *stream, uint64_t base, uint64_t length,
                 std::vector<ArchiveFinding> *findings)
{
    return spr_check(stream, base, length, findings);
}

std::string float_text(float value)
{
    return float_field("", value).value;
}

// The words for a fault of the header or the walk, with its numbers.
std::string fault_text(SpriteProblem problem, const SpriteHeader &header, uint32_t slot,
                       uint64_t length)
{
    const std::string frame = "frame " + number(slot) + ": ";
    switch (problem) {
    case SpriteProblem::header_cut_short:
        return "header is cut short (file " + number(length) + " bytes)";
    case SpriteProblem::unknown_version:
        return "version " + std::to_string(static_cast<int32_t>(header.version)) +
               " is none of 1, 2 and 32";
    case SpriteProblem::too_many_colours:
        return "palette count " + number(header.colours) + " is over 256";
    case SpriteProblem::frame_count_past_end:
        return "frame count " + number(header.frame_count) +
               " runs past the end of the file (each frame takes at least 20 bytes, " +
               number(length - header.frames_offset) + " are left)";
    case SpriteProblem::frame_cut_short:
        return frame + "the file ends inside its header";
    case SpriteProblem::unknown_frame_kind:
        return frame + "neither a single picture (0) nor a group (1)";
    case SpriteProblem::empty_group:
        return frame + "group holds no pictures";
    case SpriteProblem::group_past_end:
        return frame + "group count runs past the end of the file";
    case SpriteProblem::negative_side:
        return frame + "a picture has a negative side";
    case SpriteProblem::pixels_past_end:
        return frame + "a picture's pixels run past the end of the file";
    default:
        return sprite_problem_text(problem);
    }
}

void check_header(const SpriteHeader &header, uint64_t end, uint64_t length,
                  std::vector<ArchiveFinding> *findings)
{
    auto report = [findings](Severity severity, std::string what) {
        findings->push_back({severity, false, 0, std::move(what)});
    };
    const auto signed_text = [](uint32_t bits) {
        return std::to_string(static_cast<int32_t>(bits));
    };
    if (!sprite_type_name(header.type))
        report(Severity::error, "sprite type " + signed_text(header.type) + " is none of 0 to 4");
    if (header.version == SPRITE_HALF_LIFE && !sprite_format_name(header.format))
        report(Severity::warning,
               "texture format " + signed_text(header.format) + " is none of 0 to 3");
    if (!sync_name(header.sync))
        report(Severity::warning, "sync type " + signed_text(header.sync) +
                                      " is neither 0 (synchronised) nor 1 (random)");
    if (header.frame_count == 0)
        report(Severity::error, "holds no frames");
    if (header.version == SPRITE_HALF_LIFE && header.colours != SPRITE_MAX_COLOURS)
        report(Severity::warning, "palette holds " + number(header.colours) + " colours, not 256");
    if (!(header.radius >= 0) || std::isinf(header.radius))
        report(Severity::warning,
               "radius " + float_text(header.radius) + " is not a finite number of 0 or more");
    if (end < length)
        report(Severity::warning, number(length - end) + (length - end == 1 ? " byte" : " bytes") +
                                      " after the last frame " +
                                      range_text(end, length - end, length));
}

void check_picture(const SpriteHeader &header, const SpriteFrame *frames, uint32_t index,
                   std::vector<ArchiveFinding> *findings)
{
    auto finding = [&](Severity severity, std::string what) {
        findings->push_back({severity, true, index, std::move(what)});
    };
    const SpriteFrame &frame = frames[index];
    const std::string  sides = number(frame.width) + " x " + number(frame.height);
    if (frame.width == 0 || frame.height == 0)
        finding(Severity::error, "picture has a side of 0 (" + sides + ")");
    else if (frame.width > UINT16_MAX || frame.height > UINT16_MAX)
        finding(Severity::error, "picture has a side above 65535 (" + sides + ")");
    // Signed as stored: a negative largest side is passed by every picture.
    if (static_cast<int64_t>(frame.width) > static_cast<int32_t>(header.max_width) ||
        static_cast<int64_t>(frame.height) > static_cast<int32_t>(header.max_height))
        finding(Severity::warning, "sides " + sides + " pass the header's largest, " +
                                       std::to_string(static_cast<int32_t>(header.max_width)) +
                                       " x " +
                                       std::to_string(static_cast<int32_t>(header.max_height)));
    if (frame.group_size == 0)
        return;
    // The engines refuse a group whose interval is 0 or less; NaN passes
    // their test but stops the animation, so it is refused here too.
    if (!(frame.interval > 0) || std::isinf(frame.interval))
        finding(Severity::error,
                "interval " + float_text(frame.interval) + " is not a positive number");
    else if (frame.in_group > 0 && frames[index - 1].interval > 0 &&
             !(frame.interval > frames[index - 1].interval))
        finding(Severity::warning,
                "interval " + float_text(frame.interval) + " does not pass the one before it, " +
                    float_text(frames[index - 1].interval) + ": the picture is never shown");
}

} // namespace

namespace archive_internal {

// A picture's record is its header of origin and sides; the name is made.
const ArchiveReader SPRITE_READER = {
    "SPRITE",     0,
    false,        false,
    bid_sprite,   read_sprite,
    sprite_entry, sprite_palette,
    check_sprite, SPRITE_PICTURE_HEADER,
    nullptr,      sprite_fields,
};

} // namespace archive_internal

bool spr_archive_header(const Archive &archive, SpriteHeader *header)
{
    if (archive.reader != &archive_internal::SPRITE_READER || !archive.directory)
        return false;
    *header = directory_of(archive).header;
    return true;
}

const SpriteFrame *spr_archive_frame(const Archive &archive, uint32_t index)
{
    if (archive.reader != &archive_internal::SPRITE_READER || !archive.directory ||
        index >= archive.count)
        return nullptr;
    return frames_of(archive) + index;
}

uint64_t spr_archive_end(const Archive &archive)
{
    if (archive.reader != &archive_internal::SPRITE_READER || !archive.directory)
        return archive.length;
    return directory_of(archive).end;
}

int spr_check(std::FILE *stream, uint64_t base, uint64_t length,
              std::vector<ArchiveFinding> *findings)
{
    SpriteHeader             header{};
    std::vector<SpriteFrame> frames;
    uint64_t                 end = 0;
    uint32_t                 slot = 0;
    const SpriteProblem      problem =
        sprite_read_directory(stream, base, length, &header, &frames, &end, &slot);
    if (problem == SpriteProblem::cannot_read)
        return 0;
    if (problem != SpriteProblem::none) {
        findings->push_back({Severity::error, false, 0, fault_text(problem, header, slot, length)});
        return 1;
    }
    check_header(header, end, length, findings);
    for (uint32_t i = 0; i < frames.size(); ++i)
        check_picture(header, frames.data(), i, findings);
    return 1;
}
