// lumpkit pack: a folder back into an archive. An extraction's Index.txt
// gives every entry's name, type and file, so that extract then pack gives
// the archive back; a folder without one is packed file by file, its images
// becoming textures. The plan, the conversion and the writing are the build
// module's (src/build/); this file is the options, the words and the
// progress around them.
//
// A run is planned whole (every line read, every file found) before the
// archive is begun, so that a refusal of the folder writes nothing. The
// archive is then written an entry at a time where nobody sees it, and put
// in place only once it is complete: a picture that cannot be packed stops
// the run and leaves nothing behind.
#include "lumpkit/lumpkit.h"

#include "build/convert.h"
#include "build/plan.h"
#include "build/write.h"
#include "image/image.h"
#include "lumpkit/budget.h"
#include "lumpkit/pictures.h"
#include "palette/choose.h"
#include "support/ascii.h"
#include "support/names.h"
#include "support/platform.h"
#include "wad2/index.h"
#include "wad2/kinds.h"
#include "wad2/wad2.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace lumpkit {
namespace {

std::string type_text(char type)
{
    return name_printable(std::string(1, type));
}

std::string sides(uint32_t width, uint32_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// A problem of the folder's files in words; errno tells the other kind.
std::string inside_problem_text(InsideProblem problem, int cause)
{
    switch (problem) {
    case InsideProblem::none:
        break;
    case InsideProblem::link:
        return LINK_REFUSED;
    case InsideProblem::not_file:
        return "not a file";
    case InsideProblem::missing:
        return "no such file";
    case InsideProblem::other:
        break;
    }
    return std::string("cannot open: ") + std::strerror(cause != 0 ? cause : EIO);
}

// What a thing below a folder that is no file is, for a message.
const char *kind_text(PathKind kind)
{
    switch (kind) {
    case PathKind::pipe:
        return "a named pipe";
    case PathKind::device:
        return "a device";
    case PathKind::socket:
        return "a socket";
    default:
        return "of a kind pack does not read";
    }
}

// The palette's origin for messages.
std::string colours_source(const BuildColours &colours, const BuildPlan &plan,
                           const std::string &named)
{
    if (colours.builtin)
        return "the built-in Quake palette";
    if (!colours.palette_file.empty())
        return "the PALETTE entry (" + shown(build_where(plan.folder, colours.palette_file)) + ")";
    return shown(named);
}

// Where a path has its last separator: one of the system's.
size_t last_separator(const std::string &path)
{
    for (size_t i = path.size(); i-- > 0;) {
        if (platform_is_separator(path[i]))
            return i;
    }
    return std::string::npos;
}

// The archive's default name: the folder's with a trailing ".dir" replaced
// by ".wad", or ".wad" added, beside the folder. Empty when the folder has
// no name of its own (a root).
std::string derive_archive(const std::string &folder)
{
    std::string path = folder;
    while (!path.empty() && platform_is_separator(path.back()))
        path.pop_back();
    const size_t      sep = last_separator(path);
    const std::string component = sep == std::string::npos ? path : path.substr(sep + 1);
    if (component.empty() || component == "." || component == "..") {
        // "." names the folder one stands in: take the name it has.
        std::error_code             error;
        const std::filesystem::path real = std::filesystem::canonical(folder, error);
        if (error)
            return std::string();
        try {
            path = real.string();
        } catch (const std::exception &) {
            return std::string();
        }
        while (!path.empty() && platform_is_separator(path.back()))
            path.pop_back();
        const size_t last = last_separator(path);
        if (path.empty() || last + 1 == path.size() ||
            (last == std::string::npos ? path : path.substr(last + 1)).find(':') !=
                std::string::npos)
            return std::string();
    }
    static const std::string DIR_SUFFIX = ".dir";
    if (path.size() > DIR_SUFFIX.size() &&
        ascii_equal_nocase(path.c_str() + path.size() - DIR_SUFFIX.size(), DIR_SUFFIX.c_str()) &&
        !platform_is_separator(path[path.size() - DIR_SUFFIX.size() - 1]))
        path.resize(path.size() - DIR_SUFFIX.size());
    return path + ".wad";
}

} // namespace

void say_build_problem(const BuildProblem &problem)
{
    const std::string path = shown(problem.path);
    const char       *at = path.c_str();
    const char       *name = nullptr;
    std::string       printable = name_printable(problem.name);
    name = printable.c_str();
    switch (problem.cause) {
    case BuildCause::none:
        return;
    case BuildCause::open_failed:
        if (problem.given)
            say("%s: cannot open: %s", at, std::strerror(problem.error));
        else
            say("%s: %s", at, inside_problem_text(problem.inside, problem.error).c_str());
        return;
    case BuildCause::cannot_read:
        say("%s: cannot read", at);
        return;
    case BuildCause::index_too_large:
        say("%s: too large for an index file", at);
        return;
    case BuildCause::index_problem:
        if (problem.line != 0)
            say("%s: line %u: %s", at, problem.line, wad_index_problem_text(problem.index));
        else
            say("%s: %s", at, wad_index_problem_text(problem.index));
        return;
    case BuildCause::index_not_picture:
        say("%s: line %u: type %s entry %s holds no picture of a known size", at, problem.line,
            type_text(problem.type).c_str(), name);
        return;
    case BuildCause::index_file:
        say("%s: line %u: %s: %s", at, problem.line, shown(problem.other).c_str(),
            inside_problem_text(problem.inside, problem.error).c_str());
        return;
    case BuildCause::folder_unreadable:
        say("%s: cannot read the folder: %s", at, problem.what.c_str());
        return;
    case BuildCause::link:
        if (problem.path.empty())
            say("%s: a file: %s", shown(problem.other).c_str(), LINK_REFUSED);
        else
            say("%s: %s", at, LINK_REFUSED);
        return;
    case BuildCause::name_unreadable:
        say("%s: a file name cannot be read", at);
        return;
    case BuildCause::name_skipped:
        say("%s: a file name cannot be read; skipped", at);
        return;
    case BuildCause::not_a_file:
        say("%s: %s, not a file; not packed", at, kind_text(problem.kind));
        return;
    case BuildCause::size_unreadable:
        say("%s: cannot read its size: %s", at, problem.what.c_str());
        return;
    case BuildCause::not_regular:
        say("%s: %s", at, problem.kind == PathKind::none ? "no such file" : "not a file");
        return;
    case BuildCause::not_a_kind:
        say("%s: not a kind of file pack takes (%s); skipped", at, wad_file_kinds_text().c_str());
        return;
    case BuildCause::name_not_entry:
        say("%s: the file name does not read back as an entry name ('%%', '#' and bytes "
            "outside ASCII are written %%HH)",
            at);
        return;
    case BuildCause::name_too_long:
        say("%s: the entry name %s is longer than 16 bytes", at, name);
        return;
    case BuildCause::name_fills_field:
        // Engines read the field as a string ended by a zero byte.
        say("%s: the entry name %s is 16 bytes; engines need a zero byte after it, so 15 is the "
            "most",
            at, name);
        return;
    case BuildCause::same_file_twice:
        say("%s: the same file as %s, given twice; an archive holds it once", at,
            shown(problem.other).c_str());
        return;
    case BuildCause::same_name:
        say("%s: gives the entry name %s, as %s does (engines ignore case); rename one of them", at,
            name, shown(problem.other).c_str());
        return;
    case BuildCause::record_too_large:
        say("%s: too large to be extraction's record of converted pictures", at);
        return;
    case BuildCause::record_unreadable:
        say("%s: cannot read extraction's record of converted pictures", at);
        return;
    case BuildCause::record_not_record:
        say("%s: not extraction's record of converted pictures (its first line is not \"%s\")", at,
            PAK_CONVERTED_HEADER);
        return;
    case BuildCause::record_bad_line:
        say("%s: line %zu cannot be read", at, static_cast<size_t>(problem.line));
        return;
    case BuildCause::converted_picture:
        say("%s: a picture that extraction converted from %s; a PAK takes files as they are, so "
            "put the lump back (extract without -f gives it)",
            at, problem.other.c_str());
        return;
    case BuildCause::record_left_out:
        say("%s: extraction's record of converted pictures; not packed", at);
        return;
    case BuildCause::image_unreadable:
        say("%s: %s", at, image_problem_text(problem.image));
        return;
    case BuildCause::sides_too_large:
        say("%s: %" PRIu32 " x %" PRIu32 " is too large for an entry", at, problem.width,
            problem.height);
        return;
    case BuildCause::sides_must_be:
        // Console fonts and backgrounds hold no size of their own, so their
        // files must have the one the engine draws them at.
        say("%s: %s: the entry %s must be %u x %u", at,
            sides(problem.width, problem.height).c_str(), name,
            static_cast<unsigned>(problem.need_width), static_cast<unsigned>(problem.need_height));
        return;
    case BuildCause::not_multiple_of_8:
        say("%s: %s: a texture's width and height must be multiples of 8 (--fit scales them to "
            "multiples of 16)",
            at, sides(problem.width, problem.height).c_str());
        return;
    case BuildCause::texture_refused:
        say("%s: %s: %s", at, sides(problem.width, problem.height).c_str(),
            pic_problem_text(problem.picture));
        return;
    case BuildCause::no_picture:
        say("%s: type %s entry %s holds no picture of a known size", at,
            type_text(problem.type).c_str(), name);
        return;
    case BuildCause::level_sides:
        say("%s: %s: level %d of a %s texture must be %u x %u", at,
            sides(problem.width, problem.height).c_str(), problem.level,
            sides(problem.base_width, problem.base_height).c_str(),
            static_cast<unsigned>(problem.need_width), static_cast<unsigned>(problem.need_height));
        return;
    case BuildCause::out_of_memory:
        say("%s: out of memory", at);
        return;
    case BuildCause::failed:
        say("%s: %s", at, problem.what.c_str());
        return;
    case BuildCause::raw_too_large:
        say("%s: 4 GiB or more, too large for an entry", at);
        return;
    case BuildCause::not_wad3_picture:
        say("%s: not a WAD3 %s (%s); a WAD3 archive's pictures carry their own palette", at,
            problem.texture ? "texture" : "picture", pic_problem_text(problem.picture));
        return;
    case BuildCause::archive_full:
        say("%s: the archive would reach 4 GiB or hold more than 65535 entries", at);
        return;
    case BuildCause::cannot_write_archive:
        say("cannot write the archive: %s",
            std::strerror(problem.error != 0 ? problem.error : EIO));
        return;
    case BuildCause::changed:
        say("%s: cannot read it whole (did it change during the run?)", at);
        return;
    case BuildCause::cannot_write_entry:
        say("%s: cannot write it into the archive", at);
        return;
    }
}

void say_build_problems(const BuildPlan &plan)
{
    for (const BuildProblem &problem : plan.problems)
        say_build_problem(problem);
}

const char LINK_REFUSED[] = "a symbolic link or behind one; pack follows no link in the folder";

int run_pack(const PackOptions &options)
{
    if (pack_wants_wal(options))
        return run_pack_wal(options);
    if (wants_sprite(options))
        return run_pack_sprite(options);
    const std::string &folder = options.folder;
    const bool         from_files = folder.empty();
    std::error_code    error;
    if (!from_files && !std::filesystem::is_directory(std::filesystem::path(folder), error)) {
        // One operand that is no regular file was taken for a folder: say
        // what it is instead.
        namespace fs = std::filesystem;
        const fs::file_type type = fs::status(fs::path(folder), error).type();
        const char         *what = type == fs::file_type::not_found ? "no such file or folder"
                                   : type == fs::file_type::fifo ? "a named pipe, not a folder or a file"
                                   : type == fs::file_type::character || type == fs::file_type::block
                                       ? "a device, not a folder or a file"
                                   : type == fs::file_type::socket ? "a socket, not a folder or a file"
                                                                   : "not a folder";
        say("%s: %s", shown(folder).c_str(), what);
        return STATUS_FAILED;
    }
    if (from_files && options.output.empty()) {
        say("files given one by one need -o ARCHIVE to name the archive");
        return STATUS_FAILED;
    }
    const bool  pak = wants_pak(options);
    std::string archive = options.output.empty() ? derive_archive(folder) : options.output;
    if (pak && options.output.empty() && !archive.empty())
        archive.replace(archive.size() - 4, 4, ".pak");
    if (pak && (from_files || options.wad3)) {
        say(from_files ? "--pak packs a folder, not files given one by one; nothing was written"
                       : "--pak and --wad3 are two kinds of archive; nothing was written");
        return STATUS_FAILED;
    }
    if (archive.empty()) {
        say("%s: no name to give the archive; name it with -o ARCHIVE", shown(folder).c_str());
        return STATUS_FAILED;
    }
    if (!output_may_go(archive, options.force))
        return STATUS_FAILED;
    if (pak)
        return run_pack_paths(options, archive);

    BuildPlan plan;
    if (options.wad3)
        plan.magic = WAD_MAGIC_WAD3;
    bool planned = false;
    bool from_index = false;
    if (from_files) {
        planned = build_plan_from_files(options.files, options.literal_names, &plan);
    } else {
        const std::string index_path = build_in_folder(folder, BUILD_INDEX_NAME);
        const bool        indexed = platform_path_exists(index_path.c_str());
        if (indexed && options.wad3) {
            // The index says which kind the archive is, block by block.
            say("%s: --wad3 is for a folder without Index.txt or for files; the index gives the "
                "archive's kind; nothing was written",
                shown(index_path).c_str());
            return STATUS_FAILED;
        }
        from_index = indexed;
        planned = indexed ? build_plan_from_index(folder, index_path, &plan)
                          : build_plan_from_folder(folder, archive, options.literal_names, &plan);
    }
    say_build_problems(plan);
    // A file passed over fails the run, though the rest is packed.
    const int status = plan.skipped > 0 ? STATUS_FAILED : STATUS_OK;
    if (!planned) {
        say("nothing was written");
        return STATUS_FAILED;
    }
    if (plan.entries.empty()) {
        // An archive of no entries is one that no reader takes.
        say("%s: nothing to pack; nothing was written",
            shown(from_files ? archive : folder).c_str());
        return STATUS_FAILED;
    }

    // Not even --force writes the archive over a file it is made from (the
    // index, an entry's file, the palette): the file would be lost to it.
    PlatformFileId target;
    if (options.force && platform_path_id(archive.c_str(), &target) == 1) {
        std::vector<std::string> sources{options.palette == "quake" ? "" : options.palette};
        if (!from_files)
            sources.push_back(build_in_folder(folder, BUILD_INDEX_NAME));
        for (const BuildEntry &entry : plan.entries)
            for (const std::string &file : entry.files)
                if (!file.empty())
                    sources.push_back(build_where(folder, file));
        for (const std::string &source : sources) {
            PlatformFileId id;
            if (!source.empty() && platform_path_id(source.c_str(), &id) == 1 && id == target) {
                say("%s is a file being read; nothing was written", shown(archive).c_str());
                return STATUS_FAILED;
            }
        }
    }

    plan.folder = folder;
    BuildColours colours;
    PaletteFound found;
    if (!build_choose_colours(options.palette, plan, &colours, &found)) {
        say_palette_refusal(options.palette, found);
        return STATUS_FAILED;
    }
    const std::string source = colours_source(colours, plan, options.palette);
    BuildSettings     settings;
    settings.policy_given = !options.fullbright.empty();
    settings.policy = options.fullbright == "all"     ? ColFullBright::all
                      : options.fullbright == "exact" ? ColFullBright::exact
                                                      : ColFullBright::never;
    settings.dither = options.dither == "fs" ? ColDither::floyd_steinberg : ColDither::none;
    // An extraction being put back keeps its indices whatever its PNG
    // palette holds: that is the palette the extraction used, which may be
    // another than this run's, and the round trip must give the same bytes.
    settings.indexed = options.indexed == "keep"  ? BuildIndexed::keep
                       : options.indexed == "map" ? BuildIndexed::map
                       : from_index               ? BuildIndexed::keep
                                                  : BuildIndexed::by_colours;
    settings.fit = options.fit;
    settings.palette_named = !options.palette.empty();
    BuildContext context;
    build_context_init(&context, plan, colours, settings);

    OutputFile output;
    errno = 0;
    if (!output.create(archive, options.force)) {
        say("%s: cannot create: %s", shown(archive).c_str(), std::strerror(errno));
        return STATUS_FAILED;
    }
    HeldWadWriter held;
    Wad2Writer   &writer = held.writer;
    errno = 0;
    bool ok = wad2_writer_begin(output.stream(), &writer, plan.magic) == 1;
    if (!ok)
        say("%s: %s", shown(archive).c_str(), cannot_write(errno).c_str());
    size_t truecolour = 0, chosen = 0, mapped_indexed = 0;
    bool   palette_said = false;
    {
        BuildConversions conversions(context, plan.entries, worker_count(options.jobs),
                                     picture_budget());
        for (size_t i = 0; ok && i < plan.entries.size(); ++i) {
            const BuildEntry &entry = plan.entries[i];
            BuildProblem      problem;
            if (!entry.converted) {
                ok = build_write_raw(output.stream(), &writer, folder, entry, plan.magic, &problem);
                if (!ok)
                    say_build_problem(problem);
                continue;
            }
            const std::unique_ptr<BuildPrepared> prepared = conversions.take(i);
            if (prepared->used_palette && colours.builtin && !palette_said) {
                options.report.summary("palette: %s", source.c_str());
                palette_said = true;
            }
            if (!prepared->ok)
                say_build_problem(prepared->problem);
            ok = prepared->ok &&
                 build_write_prepared(output.stream(), &writer, folder, entry, *prepared, &problem);
            if (prepared->ok && !ok)
                say_build_problem(problem);
            if (ok && options.verbose && prepared->old_width != 0)
                options.report.summary(
                    "%s: %s resized to %s", shown(build_where(folder, entry.files[0])).c_str(),
                    sides(prepared->old_width, prepared->old_height).c_str(),
                    sides(prepared->levels[0]->width, prepared->levels[0]->height).c_str());
            if (ok && prepared->mapped_indexed) {
                ++mapped_indexed;
                if (options.verbose)
                    options.report.summary("%s: indexed picture; its colours were mapped to "
                                           "the nearest of %s",
                                           shown(build_where(folder, entry.files[0])).c_str(),
                                           source.c_str());
            } else if (ok && prepared->truecolour && prepared->chosen) {
                ++chosen;
                if (options.verbose)
                    options.report.summary("%s: truecolour picture; given a palette of its own",
                                           shown(build_where(folder, entry.files[0])).c_str());
            } else if (ok && prepared->truecolour) {
                ++truecolour;
                if (options.verbose)
                    options.report.summary("%s: truecolour picture; its colours were mapped to "
                                           "the nearest of %s",
                                           shown(build_where(folder, entry.files[0])).c_str(),
                                           source.c_str());
            }
        }
    }
    const size_t count = writer.count;
    errno = 0;
    const uint32_t length = ok ? wad2_writer_finish(output.stream(), &writer) : 0;
    if (ok && length == 0)
        say("%s: cannot write the directory%s%s", shown(archive).c_str(), errno != 0 ? ": " : "",
            errno != 0 ? std::strerror(errno) : "");
    ok = ok && length != 0;
    ok = ok && commit_or_say(output, archive);
    if (!ok) {
        output.abandon();
        say("%s was not written", shown(archive).c_str());
        return STATUS_FAILED;
    }

    if (truecolour > 0 || mapped_indexed > 0) {
        std::string counts;
        if (truecolour > 0)
            counts = std::to_string(truecolour) +
                     (truecolour == 1 ? " truecolour picture" : " truecolour pictures");
        if (truecolour > 0 && mapped_indexed > 0)
            counts += " and ";
        if (mapped_indexed > 0)
            counts += std::to_string(mapped_indexed) +
                      (mapped_indexed == 1 ? " indexed picture" : " indexed pictures");
        options.report.summary("%s mapped to %s", counts.c_str(), source.c_str());
    }
    if (chosen > 0)
        options.report.summary("%zu truecolour %s", chosen,
                               chosen == 1 ? "picture given a palette of its own"
                                           : "pictures given palettes of their own");
    std::string tail;
    if (plan.skipped > 0)
        tail = ", " + std::to_string(plan.skipped) + (plan.skipped == 1 ? " file" : " files") +
               " skipped";
    options.report.summary("%zu %s, %" PRIu32 " bytes, written to %s%s", count,
                           count == 1 ? "entry" : "entries", length, shown(archive).c_str(),
                           tail.c_str());
    return status;
}

} // namespace lumpkit
