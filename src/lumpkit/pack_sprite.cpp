// lumpkit pack of sprites: a folder that extract made of a sprite, built back
// from its Sprite.txt into the same bytes, or a new sprite of the frames
// given (--sprite q1, hl or 32), through the build module's sprites
// (build/sprite.h); here are the options, the words and the summary. The
// file appears under its name only whole.
#include "lumpkit/lumpkit.h"

#include "build/sprite.h"
#include "image/image.h"
#include "lumpkit/pictures.h"
#include "picture/sprite_write.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace lumpkit {
namespace {

// A problem of the sprite module in pack's words. folder: the described
// folder whose files the problem names, or empty for frames given.
void say_sprite_problem(const BuildSpriteProblem &problem, const std::string &folder,
                        const std::vector<std::string> &files = {})
{
    const std::string path = shown(folder.empty() ? problem.path : join(folder, problem.path));
    const char       *at = path.c_str();
    const std::string error = std::strerror(problem.error);
    switch (problem.cause) {
    case BuildSpriteCause::none:
        return;
    case BuildSpriteCause::not_a_type:
        say("--type %s: not a sprite type (%s)", problem.what.c_str(),
            build_sprite_type_names().c_str());
        return;
    case BuildSpriteCause::format_not_hl:
        say("--format is for Half-Life sprites (--sprite hl): the others have no texture "
            "format");
        return;
    case BuildSpriteCause::not_a_format:
        say("--format %s: not a texture format (%s)", problem.what.c_str(),
            build_sprite_format_names().c_str());
        return;
    case BuildSpriteCause::bad_origin:
        say("--origin %s: give centre, or X,Y (two whole numbers)", problem.what.c_str());
        return;
    case BuildSpriteCause::bad_interval:
        say("--interval %s: give each frame's time in seconds, a number above 0",
            problem.what.c_str());
        return;
    case BuildSpriteCause::bad_cells:
        say("--cells %s: give COLUMNSxROWS, two whole numbers above 0 (4x2)", problem.what.c_str());
        return;
    case BuildSpriteCause::palette_not_taken:
        say("-p: %s; nothing was written",
            problem.version == SPRITE_RGBA
                ? "a 32-bit sprite's frames keep their own colours"
                : "an index-alpha sprite's palette is its opacity ramp and its one colour");
        return;
    case BuildSpriteCause::no_such_file:
    case BuildSpriteCause::inside_missing:
        say("%s: no such file", at);
        return;
    case BuildSpriteCause::not_a_file:
    case BuildSpriteCause::inside_not_file:
        say("%s: not a file", at);
        return;
    case BuildSpriteCause::cannot_open:
    case BuildSpriteCause::inside_cannot_open:
        say("%s: cannot open: %s", at, error.c_str());
        return;
    case BuildSpriteCause::inside_link:
        say("%s: %s", at, LINK_REFUSED);
        return;
    case BuildSpriteCause::image_unreadable:
        say("%s: %s", at, image_problem_text(problem.image));
        return;
    case BuildSpriteCause::cells_uneven:
        say("%s: %" PRIu32 " x %" PRIu32 " pixels do not divide into %" PRIu32 " x %" PRIu32
            " cells of whole pixels",
            at, problem.width, problem.height, problem.columns, problem.rows);
        return;
    case BuildSpriteCause::too_many_pixels:
        say("the frames hold %" PRIu64 " pixels, more than one palette is chosen for (%" PRIu64
            "); nothing was written",
            problem.count, BUILD_SPRITE_QUANT_LIMIT);
        return;
    case BuildSpriteCause::interval_total:
        if (!std::isfinite(static_cast<float>(problem.total)))
            say("--interval %s: picture %zu would end at %g seconds, past the largest time a "
                "sprite stores (%g); nothing was written",
                problem.what.c_str(), problem.frame, problem.total,
                double{std::numeric_limits<float>::max()});
        else
            say("--interval %s: picture %zu would end at %.9g seconds, no later than the one "
                "before it, and never be shown; nothing was written",
                problem.what.c_str(), problem.frame, problem.total);
        return;
    case BuildSpriteCause::palette_refused:
        say_palette_refusal(problem.path, problem.found);
        return;
    case BuildSpriteCause::large_frame:
        say("warning: %s: %" PRIu32 " x %" PRIu32 " pixels; Half-Life draws no sprite frame "
            "larger than 512 x 512",
            files[problem.frame].c_str(), problem.width, problem.height);
        return;
    case BuildSpriteCause::cannot_read:
        say("%s: cannot read: %s", at, error.c_str());
        return;
    case BuildSpriteCause::description_too_large:
        say("%s: %" PRId64 " bytes is more than a sprite's description holds", at, problem.length);
        return;
    case BuildSpriteCause::description_line:
        if (problem.line > 0)
            say("%s: line %zu: %s", at, problem.line, problem.what.c_str());
        else
            say("%s: %s", at, problem.what.c_str());
        return;
    case BuildSpriteCause::description_refused:
        say("%s: %s%s", at,
            problem.has_pictures ? ("picture " + std::to_string(problem.at) + ": ").c_str() : "",
            sprite_write_problem_text(problem.write));
        return;
    case BuildSpriteCause::palette_size:
        say("%s: %" PRId64 " bytes, not the %zu of the %" PRIu32 " colours Sprite.txt says", at,
            problem.length, size_t{problem.colours} * 3, problem.colours);
        return;
    case BuildSpriteCause::raw_size:
        say("%s: %" PRId64 " bytes, not the %" PRIu64 " its %" PRIu32 " x %" PRIu32 " pixels take",
            at, problem.length, problem.size, problem.width, problem.height);
        return;
    case BuildSpriteCause::sides_differ:
        say("%s: %" PRIu32 " x %" PRIu32 " pixels, but Sprite.txt says %" PRIu32 " x %" PRIu32, at,
            problem.width, problem.height, problem.need_width, problem.need_height);
        return;
    }
}

// The sprite goes to a file whose name appears only once it is whole.
// files: each picture's file as said; a source's failure (no_pixels) is said
// by on_no_pixels.
int write_sprite(const PackOptions &options, const std::string &output, const SpriteHeader &header,
                 const std::vector<SpriteFrame> &pictures, const SpritePixels &pixels,
                 const std::vector<uint8_t> &trailing, const std::vector<std::string> &files,
                 const std::function<void()> &on_no_pixels)
{
    OutputFile file;
    errno = 0;
    if (!file.create(output, options.force)) {
        say("%s: cannot create: %s", shown(output).c_str(), std::strerror(errno ? errno : EIO));
        return STATUS_FAILED;
    }
    uint64_t bytes = 0;
    size_t   at = 0;
    errno = 0;
    const SpriteWriteProblem problem = sprite_write(file.stream(), header, pictures, pixels,
                                                    trailing.data(), trailing.size(), &bytes, &at);
    if (problem == SpriteWriteProblem::no_pixels) {
        on_no_pixels();
        return STATUS_FAILED;
    }
    if (problem == SpriteWriteProblem::cannot_write) {
        say("%s: %s", shown(output).c_str(), cannot_write(errno).c_str());
        return STATUS_FAILED;
    }
    if (problem != SpriteWriteProblem::none) {
        say("%s: %s", files.empty() ? shown(output).c_str() : files[at].c_str(),
            sprite_write_problem_text(problem));
        return STATUS_FAILED;
    }
    if (!commit_or_say(file, output))
        return STATUS_FAILED;
    size_t frames = header.frame_count;
    options.report.summary("%zu %s (%zu %s), %" PRIu64 " bytes, written to %s", frames,
                           frames == 1 ? "frame" : "frames", pictures.size(),
                           pictures.size() == 1 ? "picture" : "pictures", bytes,
                           shown(output).c_str());
    return STATUS_OK;
}

int pack_described(const PackOptions &options)
{
    const std::string &folder = options.folder;
    const char        *given = !options.sprite_type.empty()     ? "--type"
                               : !options.sprite_format.empty() ? "--format"
                               : !options.origin.empty()        ? "--origin"
                               : !options.interval.empty()      ? "--interval"
                               : options.sync                   ? "--sync"
                               : !options.cells.empty()         ? "--cells"
                                                                : nullptr;
    if (given) {
        say("%s: %s is for a sprite made of frames with --sprite; Sprite.txt gives this one's "
            "fields; nothing was written",
            shown(folder).c_str(), given);
        return STATUS_FAILED;
    }
    const std::string output =
        options.output.empty() ? build_sprite_name_of_folder(folder) : options.output;
    if (output.empty()) {
        say("%s: no name to give the sprite; name it with -o NAME.spr", shown(folder).c_str());
        return STATUS_FAILED;
    }
    if (!output_may_go(output, options.force))
        return STATUS_FAILED;
    BuildSpriteDescribed described;
    BuildSpriteProblem   problem;
    if (!build_sprite_described(folder, options.palette, &described, &problem)) {
        say_sprite_problem(problem, folder);
        return STATUS_FAILED;
    }
    const SpriteDescription &description = described.description;
    std::vector<std::string> shown_files;
    for (const std::string &file : description.files)
        shown_files.push_back(shown(join(folder, file)));
    return write_sprite(
        options, output, description.header, description.pictures,
        [&](size_t index, std::vector<uint8_t> *pixels) {
            return build_sprite_described_pixels(described, index, pixels);
        },
        description.trailing, shown_files, [&] { say_sprite_problem(described.problem, folder); });
}

int pack_frames(const PackOptions &options)
{
    if (!options.folder.empty()) {
        say(build_holds_sprite_description(options.folder)
                ? "%s: a folder that extract made packs back without --sprite; --sprite "
                  "takes the frames as files"
                : "%s: --sprite takes the frames as files, not a folder",
            shown(options.folder).c_str());
        return STATUS_FAILED;
    }
    if (options.pak || options.wad3) {
        say("%s and --sprite are two kinds of file; nothing was written",
            options.pak ? "--pak" : "--wad3");
        return STATUS_FAILED;
    }
    if (options.output.empty()) {
        say("--sprite needs -o NAME.spr to name the sprite");
        return STATUS_FAILED;
    }
    BuildSpriteRequest request;
    request.version = options.sprite == "q1"   ? SPRITE_QUAKE
                      : options.sprite == "hl" ? SPRITE_HALF_LIFE
                                               : SPRITE_RGBA;
    request.type = options.sprite_type;
    request.format = options.sprite_format;
    request.origin = options.origin;
    request.interval = options.interval;
    request.cells = options.cells;
    request.sync = options.sync;
    request.palette = options.palette;
    request.fullbright = options.fullbright;
    request.dither = options.dither == "fs";
    BuildSpriteSettings settings;
    BuildSpriteProblem  problem;
    if (!build_sprite_settings(request, &settings, &problem)) {
        say_sprite_problem(problem, std::string());
        return STATUS_USAGE;
    }
    if (!output_may_go(options.output, options.force))
        return STATUS_FAILED;

    BuildSpriteFrames frames;
    const bool        planned = build_sprite_frames(settings, options.files, &frames, &problem);
    std::vector<std::string> shown_files;
    shown_files.reserve(frames.frames.size());
    for (const BuildSpriteFrame &frame : frames.frames)
        shown_files.push_back(shown(options.files[frame.file]) +
                              (frame.cell ? " (cell " + std::to_string(frame.column) + "," +
                                                std::to_string(frame.row) + ")"
                                          : std::string()));
    for (const BuildSpriteProblem &warning : frames.warnings)
        say_sprite_problem(warning, std::string(), shown_files);
    if (!planned) {
        say_sprite_problem(problem, std::string());
        // The interval given cannot be stored for so many frames: the
        // command line is at fault, as for an interval that is no number.
        return problem.cause == BuildSpriteCause::interval_total ? STATUS_USAGE : STATUS_FAILED;
    }
    const SpriteHeader &header = frames.settings.header;
    const size_t        count = frames.frames.size();
    switch (frames.palette) {
    case BuildSpritePalette::none:
        break;
    case BuildSpritePalette::builtin:
        options.report.summary("palette: the built-in Quake palette");
        break;
    case BuildSpritePalette::named:
        options.report.summary("palette: %s", shown(options.palette).c_str());
        break;
    case BuildSpritePalette::ramp: {
        const uint8_t *colour = header.palette + 3 * SPRITE_SPECIAL_INDEX;
        options.report.summary("palette: an opacity ramp, drawn in %d %d %d", colour[0], colour[1],
                               colour[2]);
        break;
    }
    case BuildSpritePalette::chosen:
        options.report.summary("palette: %u colours chosen for %s", frames.colours,
                               count == 1
                                   ? "the frame"
                                   : ("all " + std::to_string(count) + " frames together").c_str());
        break;
    }
    return write_sprite(
        options, options.output, header, frames.pictures,
        [&](size_t index, std::vector<uint8_t> *pixels) {
            return build_sprite_frame_pixels(frames, index, pixels);
        },
        std::vector<uint8_t>(), shown_files, [] {});
}

} // namespace

bool wants_sprite(const PackOptions &options)
{
    if (!options.sprite.empty())
        return true;
    return !options.folder.empty() && build_holds_sprite_description(options.folder);
}

int run_pack_sprite(const PackOptions &options)
{
    if (options.sprite.empty())
        return pack_described(options);
    return pack_frames(options);
}

} // namespace lumpkit
