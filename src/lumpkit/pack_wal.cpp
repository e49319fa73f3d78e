// lumpkit pack --wal: Quake 2 textures (.wal files), one a picture or one a
// folder that extraction left with its Wal.txt, into a folder of .wal files
// (the folder plays textures/), one .wal file, or a PAK (each under
// textures/NAME.wal), through the build module's textures (build/wal.h); here
// are the options, the words, the summary and the files written. Every
// texture is made before anything is written to a PAK or a lone file; a
// folder's files appear whole or not at all.
#include "lumpkit/lumpkit.h"

#include "archive/pak_write.h"
#include "build/wal.h"
#include "lumpkit/pictures.h"
#include "support/file.h"
#include "support/names.h"
#include "support/platform.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

namespace lumpkit {
namespace {

std::string sides_text(uint32_t width, uint32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

void say_write_problem(const std::string &what, const WalWriteProblem &problem)
{
    switch (problem.cause) {
    case WalWriteCause::none:
        return;
    case WalWriteCause::bad_sides:
        say("%s: sides of 0 or above 65535", what.c_str());
        return;
    case WalWriteCause::level0_cut:
        say("%s: level 0 does not lie after the header and inside the length", what.c_str());
        return;
    case WalWriteCause::level_sides:
        say("%s: the picture of level %d does not have the level's sides", what.c_str(),
            problem.level);
        return;
    case WalWriteCause::level_cut:
        say("%s: a picture is given for level %d, which does not lie inside the length",
            what.c_str(), problem.level);
        return;
    case WalWriteCause::too_large:
        say("%s: the file would pass 4 GiB, more than a WAL's offsets reach", what.c_str());
        return;
    case WalWriteCause::run_outside:
        say("%s: the bytes at offset %" PRIu64 " lie inside the header or past the length",
            what.c_str(), problem.offset);
        return;
    case WalWriteCause::hole:
        say("%s: nothing gives the byte at offset %" PRIu64 " (a level's file or a bytes line)",
            what.c_str(), problem.offset);
        return;
    }
}

// A problem or notice of the texture module in pack's words.
void say_wal_problem(const BuildWalProblem &problem, const Report &report)
{
    const std::string path = shown(problem.path);
    const char       *at = path.c_str();
    switch (problem.cause) {
    case BuildWalCause::none:
        return;
    case BuildWalCause::bad_flags:
        say("--flags: \"%s\" is neither a number nor a surface flag (LIGHT, SLICK, SKY, WARP, "
            "TRANS33, TRANS66, FLOWING, NODRAW, HINT, SKIP)",
            problem.what.c_str());
        return;
    case BuildWalCause::bad_contents:
        say("--contents: \"%s\" is neither a number nor a contents bit (SOLID, WINDOW, AUX, "
            "LAVA, SLIME, WATER, MIST, ...)",
            problem.what.c_str());
        return;
    case BuildWalCause::bad_value:
        say("--value: \"%s\" is not a number of 32 bits", problem.what.c_str());
        return;
    case BuildWalCause::next_too_long:
        say("--next: \"%s\" is more than the 31 bytes a WAL keeps",
            name_printable(problem.what).c_str());
        return;
    case BuildWalCause::next_not_name:
        say("--next: \"%s\" cannot be a texture's name", name_printable(problem.what).c_str());
        return;
    case BuildWalCause::link:
        say("%s: %s", at, LINK_REFUSED);
        return;
    case BuildWalCause::no_such_operand:
        say("%s: no such file or folder", at);
        return;
    case BuildWalCause::name_unreadable:
        say("%s: a file name cannot be read", at);
        return;
    case BuildWalCause::not_a_picture:
        say("%s: not a PNG, BMP or PCX picture; not packed", at);
        return;
    case BuildWalCause::folder_unreadable:
        say("%s: cannot read the folder: %s", at, problem.what.c_str());
        return;
    case BuildWalCause::palette_chosen:
        say_named(problem.what, problem.found, report);
        return;
    case BuildWalCause::palette_refused:
        say_palette_refusal(problem.what, problem.found);
        return;
    case BuildWalCause::no_palette:
        say("%s: Quake 2 textures are drawn in the game's palette, which lumpkit does not carry: "
            "give -p (a palette file, or pak0.pak:pics/colormap.pcx)",
            at);
        return;
    case BuildWalCause::cannot_open:
        say("%s: cannot open", at);
        return;
    case BuildWalCause::image_unreadable:
        say("%s: %s", at, image_problem_text(problem.image));
        return;
    case BuildWalCause::description_too_large:
        say("%s: too large to be a texture's description", at);
        return;
    case BuildWalCause::description_unreadable:
        say("%s: cannot read", at);
        return;
    case BuildWalCause::description_line:
        if (problem.line != 0)
            say("%s: line %zu: %s", at, problem.line, problem.what.c_str());
        else
            say("%s: %s", at, problem.what.c_str());
        return;
    case BuildWalCause::laid_out_anew:
        report.summary("%s: level 0 is %s, Wal.txt says %s; laid out anew", at,
                       sides_text(problem.width, problem.height).c_str(),
                       sides_text(problem.need_width, problem.need_height).c_str());
        return;
    case BuildWalCause::levels_not_8:
        say("%s: levels 1 to 3 cannot be made from a picture of %s (sides not multiples of 8): "
            "give their files (extract --mips writes them)",
            at, sides_text(problem.width, problem.height).c_str());
        return;
    case BuildWalCause::name_too_long:
        say("%s: its texture name \"%s\" is %zu bytes; a WAL keeps %zu (rename the file)", at,
            name_printable(problem.what).c_str(), problem.what.size(), WAL_NAME_MOST);
        return;
    case BuildWalCause::name_not_path:
        say("%s: \"%s\" cannot be a texture's name", at, name_printable(problem.what).c_str());
        return;
    case BuildWalCause::sides_not_16:
        say("%s: %s; a Quake 2 texture's sides are multiples of %u", at,
            sides_text(problem.width, problem.height).c_str(), BUILD_WAL_SIDE_STEP);
        return;
    case BuildWalCause::level_sides:
        say("%s: %s for level %d of a texture of %s, which needs %s", at,
            sides_text(problem.width, problem.height).c_str(), problem.level,
            sides_text(problem.base_width, problem.base_height).c_str(),
            sides_text(problem.base_width >> problem.level, problem.base_height >> problem.level)
                .c_str());
        return;
    case BuildWalCause::write_refused:
        say_write_problem(path, problem.write);
        return;
    case BuildWalCause::same_output:
        say("%s and %s would both be %s", at, shown(problem.other).c_str(),
            name_printable(problem.what).c_str());
        return;
    }
}

std::string skipped_text(size_t skipped)
{
    return skipped == 0 ? std::string()
                        : ", " + std::to_string(skipped) +
                              (skipped == 1 ? " file not packed" : " files not packed");
}

} // namespace

bool pack_wants_wal(const PackOptions &options)
{
    return options.wal || (!options.folder.empty() && build_holds_wal_description(options.folder));
}

int run_pack_wal(const PackOptions &options)
{
    const std::string &output = options.output;
    if (output.empty()) {
        say("name the output with -o DIR (a folder of .wal files), -o NAME.wal or -o NAME.pak");
        return STATUS_FAILED;
    }
    if (options.pak || options.wad3 || options.fit || !options.fullbright.empty() ||
        !options.indexed.empty()) {
        say("%s: not an option for Quake 2 textures; nothing was written",
            options.pak    ? "--pak"
            : options.wad3 ? "--wad3"
            : options.fit  ? "--fit"
            : !options.fullbright.empty()
                ? "--fullbright (Quake 2's palette has no full-bright colours)"
                : "--indexed");
        return STATUS_FAILED;
    }
    const auto sink = [&](const BuildWalProblem &problem) {
        say_wal_problem(problem, options.report);
    };
    BuildWalRequest request;
    request.flags = options.wal_flags;
    request.contents = options.wal_contents;
    request.value = options.wal_value;
    request.next = options.wal_next;
    request.palette = options.palette;
    request.dither = options.dither == "fs";
    BuildWalRun     run;
    BuildWalProblem problem;
    if (!build_wal_settings(request, &run, &problem)) {
        sink(problem);
        return STATUS_FAILED;
    }

    std::vector<BuildWalSource> sources;
    size_t                      skipped = 0;
    bool                        sound = true;
    std::vector<std::string>    operands = options.files;
    if (!options.folder.empty())
        operands.insert(operands.begin(), options.folder);
    for (const std::string &operand : operands)
        sound = build_wal_gather(operand, &sources, &skipped, sink) && sound;
    if (!sound) {
        say("nothing was written");
        return STATUS_FAILED;
    }
    if (sources.empty()) {
        say("nothing to pack; nothing was written");
        return STATUS_FAILED;
    }
    const size_t pictures = static_cast<size_t>(std::count_if(
        sources.begin(), sources.end(), [](const BuildWalSource &s) { return s.folder.empty(); }));
    if (!request.next.empty() && pictures > 1) {
        say("--next names the next frame of one texture; %zu pictures were given (pack each with "
            "its own --next)",
            pictures);
        return STATUS_FAILED;
    }

    const bool to_pak = build_wal_output_of(output) == BuildWalOutput::pak;
    const bool to_file = build_wal_output_of(output) == BuildWalOutput::file;
    if (to_file && sources.size() != 1) {
        say("%s: one .wal file holds one texture; %zu were given (give -o DIR)",
            shown(output).c_str(), sources.size());
        return STATUS_FAILED;
    }
    if ((to_pak || to_file) && !output_may_go(output, options.force))
        return STATUS_FAILED;

    for (BuildWalSource &source : sources)
        sound = build_wal_make(&run, &source, sink) && sound;
    if (!sound) {
        say("nothing was written");
        return STATUS_FAILED;
    }
    // Where each goes: textures/NAME.wal in a PAK, NAME.wal below a folder.
    if (!build_wal_outputs(&sources, to_pak, sink)) {
        say("nothing was written");
        return STATUS_FAILED;
    }

    uint64_t total = 0;
    for (const BuildWalSource &source : sources)
        total += source.bytes.size();
    if (to_pak) {
        PakWriter writer;
        build_wal_pak_plan(sources, &writer);
        for (const PakWriteProblem &refusal : writer.refusals()) {
            const BuildWalSource &source =
                sources[refusal.index == PAK_NO_ENTRY ? 0 : refusal.index];
            say("%s: stored as \"%s\", which a PAK cannot hold%s%s",
                shown(source.said_as()).c_str(), name_printable(source.output).c_str(),
                refusal.what.empty() ? "" : ": ", refusal.what.c_str());
            sound = false;
        }
        if (!sound) {
            say("nothing was written");
            return STATUS_FAILED;
        }
        OutputFile file;
        errno = 0;
        if (!file.create(output, options.force, writer.size())) {
            say("%s: cannot create: %s", shown(output).c_str(), std::strerror(errno));
            return STATUS_FAILED;
        }
        const PakWriteProblem failed = writer.write(file.stream());
        if (failed.cause != PakWriteCause::none)
            say("%s: %s", shown(output).c_str(), cannot_write(failed.error).c_str());
        if (failed.cause != PakWriteCause::none || !commit_or_say(file, output)) {
            file.abandon();
            say("nothing was written");
            return STATUS_FAILED;
        }
        options.report.summary("%zu %s, %" PRIu64 " bytes, written to %s%s", sources.size(),
                               sources.size() == 1 ? "texture" : "textures", writer.size(),
                               shown(output).c_str(), skipped_text(skipped).c_str());
        return STATUS_OK;
    }

    size_t written = 0;
    for (const BuildWalSource &source : sources) {
        std::string native = source.output;
        std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
        const std::string path = to_file ? output : join(output, native);
        if (!to_file) {
            const std::string parent = path.substr(0, path.rfind(PLATFORM_SEPARATOR));
            errno = 0;
            if (!make_folders(parent)) {
                say("%s: cannot make the folder: %s", shown(parent).c_str(), std::strerror(errno));
                sound = false;
                break;
            }
        }
        if (!to_file && !output_may_go(path, options.force)) {
            sound = false;
            continue;
        }
        OutputFile file;
        errno = 0;
        if (!file.create(path, options.force, source.bytes.size())) {
            say("%s: cannot create: %s", shown(path).c_str(), std::strerror(errno));
            sound = false;
            continue;
        }
        errno = 0;
        if (!file_write(file.stream(), source.bytes.data(),
                        static_cast<uint32_t>(source.bytes.size()))) {
            say("%s: %s", shown(path).c_str(), cannot_write(errno).c_str());
            file.abandon();
            sound = false;
            continue;
        }
        if (!commit_or_say(file, path)) {
            file.abandon();
            sound = false;
            continue;
        }
        ++written;
    }
    options.report.summary("%zu %s, %" PRIu64 " bytes, written to %s%s", written,
                           written == 1 ? "texture" : "textures", total, shown(output).c_str(),
                           skipped_text(skipped).c_str());
    return sound ? STATUS_OK : STATUS_FAILED;
}

} // namespace lumpkit
