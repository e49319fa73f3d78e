// A sprite's pictures as files, and the description and colours beside them
// that pack reads back to build the same sprite.
#include "extract/extract.h"
#include "extract/extract_internal.h"

#include "archive/spr.h"
#include "picture/sprite_text.h"
#include "support/file.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>

using extract_internal::copy_failed;
using extract_internal::not_created;
using extract_internal::Output;
using extract_internal::run_jobs;

namespace {

size_t digits(uint64_t value)
{
    size_t count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

std::string frame_file_name(const SpriteFrame &frame, size_t group_width, size_t place_width,
                            const char *extension)
{
    char text[64];
    std::snprintf(text, sizeof text, "%0*" PRIu32 ".%0*" PRIu32 "%s", static_cast<int>(group_width),
                  frame.group, static_cast<int>(place_width), frame.in_group, extension);
    return text;
}

bool has_alpha(const SpriteHeader &header)
{
    return header.version == SPRITE_RGBA || header.format == SPRITE_INDEX_ALPHA;
}

// A picture that cannot be read, with the sprite reader's reason.
ExtractOutcome unreadable(SpriteProblem problem)
{
    ExtractOutcome outcome;
    outcome.failure = ExtractFailure::unreadable_picture;
    outcome.detail = sprite_problem_text(problem);
    return outcome;
}

ExtractOutcome cannot_write()
{
    ExtractOutcome outcome;
    outcome.failure = ExtractFailure::cannot_write;
    outcome.cause = errno;
    return outcome;
}

// The picture's pixels into its open file; bytes written, or the failure.
ExtractOutcome fill_frame(const ExtractRun &run, std::FILE *stream, PngCompressor *compressor,
                          const SpriteHeader &header, const SpriteFrame &frame, uint32_t entry,
                          std::FILE *output)
{
    ExtractOutcome outcome;
    const Archive &archive = *run.archive;
    if (run.format == ExtractFormat::raw) {
        const ArchiveEntry stored = archive_entry(archive, entry);
        outcome.bytes = stored.size;
        if (archive_copy_entry(stream, archive, stored, output) != 1)
            copy_failed(output, &outcome);
        return outcome;
    }
    SpriteProblem problem = SpriteProblem::none;
    if (!has_alpha(header)) {
        PicturePtr picture(sprite_read_picture(stream, archive.base, header, frame, &problem));
        if (!picture)
            return unreadable(problem);
        outcome.bytes = run.format == ExtractFormat::png
                            ? pic_write_png_with(compressor, output, picture.get(), run.palette,
                                                 sprite_transparent_index(header))
                            : pic_write_bmp(output, picture.get(), run.palette);
        return outcome.bytes != 0 ? outcome : cannot_write();
    }
    std::vector<uint8_t> colours;
    if (header.version == SPRITE_RGBA) {
        if (!sprite_read_rgba(stream, archive.base, header, frame, &colours, &problem))
            return unreadable(problem);
    } else {
        PicturePtr picture(sprite_read_picture(stream, archive.base, header, frame, &problem));
        if (!picture)
            return unreadable(problem);
        colours.resize(size_t{frame.width} * frame.height * 4);
        sprite_picture_rgba(header, *picture, run.palette, colours.data());
    }
    PngWriter *png = png_open_rgba(output, frame.width, frame.height);
    bool       ok = png != nullptr;
    for (uint32_t y = 0; ok && y < frame.height; ++y)
        ok = png_write_row(png, &colours[size_t{y} * frame.width * 4]) == 1;
    outcome.bytes = png_close(png);
    return ok && outcome.bytes != 0 ? outcome : cannot_write();
}

// A file of the run: made where nobody sees it until fill has written it
// whole.
template <typename Fill>
ExtractOutcome make_file(const ExtractRun &run, const std::string &file, Fill fill)
{
    Output output;
    errno = 0;
    if (!output.create(extract_join(run.folder, file), run.force, 0))
        return not_created(run, ExtractFailure::cannot_create, errno);
    errno = 0;
    ExtractOutcome outcome = fill(output.stream());
    if (outcome.failure != ExtractFailure::none)
        return outcome;
    outcome.ok = output.commit(&outcome);
    return outcome;
}

// Bytes as the whole of a file.
ExtractOutcome put(std::FILE *output, const std::string &bytes)
{
    ExtractOutcome outcome;
    outcome.bytes = bytes.size();
    if (!file_write(output, bytes.data(), static_cast<uint32_t>(bytes.size())))
        return cannot_write();
    return outcome;
}

} // namespace

ExtractSpriteRefusal extract_sprite_format_refusal(const SpriteHeader &header, ExtractFormat format)
{
    if (format == ExtractFormat::pcx)
        return ExtractSpriteRefusal::pcx;
    if (format == ExtractFormat::bmp && has_alpha(header))
        return ExtractSpriteRefusal::bmp_alpha;
    return ExtractSpriteRefusal::none;
}

ExtractSpritePlan extract_plan_sprite(const Archive &archive, const SpriteHeader &header,
                                      const std::vector<uint32_t> &selected, ExtractFormat format)
{
    ExtractSpritePlan plan;
    plan.frames.reserve(archive.count);
    uint32_t widest_group = 0;
    for (uint32_t i = 0; i < archive.count; ++i) {
        plan.frames.push_back(*spr_archive_frame(archive, i));
        widest_group = std::max(widest_group, plan.frames.back().group_size);
    }
    const size_t group_width =
        std::max<size_t>(3, digits(header.frame_count > 0 ? header.frame_count - 1 : 0));
    const size_t place_width = digits(widest_group > 0 ? widest_group - 1 : 0);
    const char  *extension =
        format == ExtractFormat::raw ? ".raw" : extract_format_extension(format);
    plan.names.reserve(plan.frames.size());
    for (const SpriteFrame &frame : plan.frames)
        plan.names.push_back(frame_file_name(frame, group_width, place_width, extension));
    const uint64_t depth = has_alpha(header) ? 4 : 1;
    for (uint32_t index : selected) {
        const SpriteFrame &frame = plan.frames[index];
        if (format != ExtractFormat::raw &&
            (frame.width == 0 || frame.height == 0 ||
             uint64_t{frame.width} * frame.height > EXTRACT_MAX_PIXELS)) {
            plan.refusal = ExtractSpriteRefusal::too_large;
            plan.entry = index;
            plan.width = frame.width;
            plan.height = frame.height;
            plan.jobs.clear();
            return plan;
        }
        plan.jobs.push_back(
            {index, plan.names[index], extract_picture_memory(frame.width, frame.height) * depth});
    }
    if (selected.size() == archive.count) {
        plan.extras.emplace_back(SPRITE_DESCRIPTION_FILE);
        if (header.version == SPRITE_HALF_LIFE)
            plan.extras.emplace_back(SPRITE_OWN_PALETTE_FILE);
    }
    return plan;
}

void extract_run_sprite(const ExtractRun &run, const SpriteHeader &header,
                        const ExtractSpritePlan &plan, const ExtractReport &report)
{
    run_jobs(
        run, plan.jobs,
        [&](std::FILE *stream, PngCompressor *compressor, const ExtractSpriteJob &job) {
            return make_file(run, job.file, [&](std::FILE *output) {
                return fill_frame(run, stream, compressor, header, plan.frames[job.entry],
                                  job.entry, output);
            });
        },
        report);
}

ExtractOutcome extract_sprite_extra(const ExtractRun &run, const SpriteHeader &header,
                                    const ExtractSpritePlan &plan, size_t k)
{
    const Archive &archive = *run.archive;
    if (plan.extras[k] == SPRITE_OWN_PALETTE_FILE)
        return make_file(run, plan.extras[k], [&](std::FILE *output) {
            return put(output, std::string(reinterpret_cast<const char *>(header.palette),
                                           size_t{header.colours} * 3));
        });
    // The description, with the bytes after the last frame.
    const uint64_t       end = spr_archive_end(archive);
    std::vector<uint8_t> trailing(end < archive.length ? archive.length - end : 0);
    const bool           read =
        trailing.empty() ||
        (platform_seek(archive.stream, static_cast<int64_t>(archive.base + end), SEEK_SET) == 0 &&
         file_read(archive.stream, trailing.data(), static_cast<uint32_t>(trailing.size())));
    const std::string text = read ? sprite_description_text(header, plan.frames, plan.names,
                                                            trailing.data(), trailing.size())
                                  : std::string();
    return make_file(run, plan.extras[k], [&](std::FILE *output) {
        if (text.empty()) {
            ExtractOutcome outcome;
            outcome.failure = ExtractFailure::trailing_unreadable;
            return outcome;
        }
        return put(output, text);
    });
}
