// lumpkit lint: will the compiler and the engine be happy? The lint module
// finds (lint/lint.h); this file opens what is given, words each finding on
// one line or as JSON, and ends with the status: 1 for an error (or any
// finding with --strict), as for a file that cannot be read.
#include "lumpkit/lumpkit.h"

#include "archive/bsp.h"
#include "archive/map_use.h"
#include "image/image.h"
#include "lint/lint.h"
#include "lumpkit/budget.h"
#include "support/ascii.h"
#include "support/jobs.h"
#include "support/names.h"
#include "support/platform.h"
#include "wad2/conventions.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

namespace lumpkit {
namespace {

struct Totals {
    unsigned errors = 0, warnings = 0, notes = 0;
    int      status = STATUS_OK;
};

std::string hex(int64_t byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte & 0xFF));
    return text;
}

std::string num(const LintFinding &finding, const char *key)
{
    return std::to_string(finding.number(key));
}

std::string sides(const LintFinding &finding, const char *width = "width",
                  const char *height = "height")
{
    return num(finding, width) + " x " + num(finding, height);
}

std::string colour(const LintFinding &finding)
{
    return "(" + num(finding, "red") + ", " + num(finding, "green") + ", " + num(finding, "blue") +
           ")";
}

// The finding in words, after "FILE: ENTRY: RULE: ".
std::string message(const LintFinding &f)
{
    switch (f.what) {
    case LintCase::side_not_multiple:
        return sides(f) + ": a side is not a multiple of 16";
    case LintCase::side_over_limit:
        return sides(f) + ": a side is over " + num(f, "limit") + ", the engine's limit";
    case LintCase::name_too_long:
        return "the name is " + num(f, "length") + " bytes; " + num(f, "limit") +
               " is the most (compilers cut longer names)";
    case LintCase::name_empty:
        return "the name is empty";
    case LintCase::name_bad_byte:
        return "byte " + hex(f.number("byte")) + " at " + num(f, "position") +
               " is one that compilers or editors mishandle";
    case LintCase::name_twin_in_wad:
        return "a second entry of this name (any case); entry " + num(f, "first") +
               " comes first and wins";
    case LintCase::name_twin_in_set:
        return "also in " + shown(f.text("wad")) + ", the same pixels; " +
               shown(f.text("first_wad")) + " comes first and gives it";
    case LintCase::header_name_differs:
        return "its header names it " + name_printable(f.text("header_name")) +
               "; engines take the directory's name";
    case LintCase::not_texture:
        return "a " + f.text("kind") + " (type " + name_printable(f.text("type")) +
               ") in a texture WAD, which a compiler takes no texture from";
    case LintCase::fullbright_few:
        return num(f, "count") + " of " + num(f, "pixels") +
               " pixels are full-bright: few, likely left by a conversion";
    case LintCase::fullbright_glow:
        return num(f, "count") + " of " + num(f, "pixels") + " pixels are full-bright and glow";
    case LintCase::animation_gap:
        return "frame " + f.text("frame") + " is missing below " + f.text("last") +
               ": the engine stops on it";
    case LintCase::animation_sides:
        return sides(f) + ", but " + name_printable(f.text("first")) + " is " +
               sides(f, "first_width", "first_height") + ": frames should share their sides";
    case LintCase::animation_no_primary:
        return "an alternate set (+a to +j) without a frame +0";
    case LintCase::animation_bad_frame:
        return "no frame (0 to 9, a to j) follows the '+': the engine stops on it";
    case LintCase::mask_no_transparent:
        return "a '{' texture with no pixel of index 255: nothing is see-through";
    case LintCase::mask_colour:
        return "index 255 is " + colour(f) + ", not (0, 0, 255)";
    case LintCase::decal_not_grey:
        return "colour " + num(f, "index") + " " + colour(f) +
               " is not grey: a decal's pixels are greys, its colour at index 255";
    case LintCase::spray_no_logo:
        return "no {LOGO entry, the spray the engine draws";
    case LintCase::spray_extra_entry:
        return "an entry beside {LOGO: a spray's WAD holds the logo alone";
    case LintCase::spray_over_limit:
        return sides(f) + " is " + num(f, "pixels") + " pixels; a spray holds at most " +
               num(f, "limit");
    case LintCase::spray_side:
        return sides(f) + ": a side is not a multiple of 16";
    case LintCase::missing:
        return "in none of the WADs";
    case LintCase::wad_not_found:
        return "the WAD is not found (looked for " + shown(f.text("looked")) + ")";
    case LintCase::shadowed:
        return "also in " + shown(f.text("wad")) + " with other pixels; " +
               shown(f.text("first_wad")) + " comes first and gives it";
    case LintCase::embedded_in_wad:
        return "the same as in " + shown(f.text("wad")) + ": it can be left to the WAD";
    }
    return std::string();
}

void print(const LintOptions &options, const std::string &file, const LintFinding &finding,
           Totals *totals)
{
    const std::string where = finding.file.empty() ? file : finding.file;
    const std::string text = message(finding);
    switch (finding.severity) {
    case LintSeverity::error:
        ++totals->errors;
        break;
    case LintSeverity::warning:
        ++totals->warnings;
        break;
    case LintSeverity::information:
        ++totals->notes;
        break;
    }
    if (finding.severity == LintSeverity::error || options.strict)
        totals->status = STATUS_FAILED;
    if (!options.json) {
        const std::string entry = finding.entry.empty() && finding.index >= 0
                                      ? "entry " + std::to_string(finding.index)
                                      : name_printable(finding.entry);
        std::printf("%s: %s: %s: %s\n", shown(where).c_str(), entry.c_str(),
                    lint_rule_name(finding.rule), text.c_str());
        return;
    }
    std::string line =
        "{\"file\": " + name_json(where) + ", \"entry\": " + name_json(finding.entry);
    if (finding.index >= 0)
        line += ", \"index\": " + std::to_string(finding.index);
    line += std::string(", \"rule\": \"") + lint_rule_name(finding.rule) + "\", \"severity\": \"" +
            lint_severity_name(finding.severity) + "\", \"message\": " + name_json(text);
    for (const LintFigure &figure : finding.figures)
        line += ", \"" + figure.key +
                "\": " + (figure.is_text ? name_json(figure.text) : std::to_string(figure.number));
    std::printf("%s}\n", line.c_str());
}

struct Run {
    const LintOptions       &options;
    LintSettings             settings;
    Totals                   totals;
    std::vector<Archive>     given; // the -w WADs, open
    std::vector<OpenOperand> given_open;

    LintSettings for_engine(LintEngine engine) const
    {
        LintSettings each = settings;
        if (options.engine.empty())
            each.engine = engine;
        return each;
    }
    void report(const std::string &file, const std::vector<LintFinding> &findings)
    {
        for (const LintFinding &finding : findings)
            print(options, file, finding, &totals);
    }
};

// The set of a map: the -w WADs, then those of its "wad" key.
void key_wads(Run &run, const MapNames &key, const std::string &map_file,
              std::vector<std::unique_ptr<Archive>> *held, std::vector<LintWad> *set,
              std::vector<LintFinding> *findings, bool needed)
{
    std::vector<LintWad> given;
    for (size_t i = 0; i < run.given_open.size(); ++i)
        given.push_back(LintWad{run.options.wads[i], &run.given_open[i].archive()});
    lint_map_set(given, key, map_folder_of(map_file), needed, run.settings, held, set, findings);
}

// A WAD or a map's textures, and a map's use of its set.
void lint_typed(Run &run, const std::string &label, const std::string &file, const Archive &archive)
{
    const LintSettings       settings = run.for_engine(lint_engine_of(archive));
    std::vector<LintFinding> findings;
    std::vector<uint32_t>    unreadable;
    if (lint_archive(archive, label, settings, &findings, &unreadable) == 0) {
        say("%s: a read failed; the lint is incomplete", shown(label).c_str());
        run.totals.status = STATUS_FAILED;
    }
    for (const uint32_t index : unreadable) {
        say("%s: %s: cannot be read as a texture (lumpkit check tells why)", shown(label).c_str(),
            entry_label(index, archive_entry(archive, index).name).c_str());
        run.totals.status = STATUS_FAILED;
    }
    BspHeader header{};
    if (bsp_archive_header(archive, &header)) {
        MapNames         key;
        uint64_t         line = 0;
        const MapProblem problem = bsp_read_entities(archive, &key, &line);
        if (problem != MapProblem::none) {
            say("%s: its entities, line %" PRIu64 ": %s; its WADs are not looked at",
                shown(label).c_str(), line, map_problem_text(problem));
            run.totals.status = STATUS_FAILED;
        }
        bool                                  external = false;
        const std::vector<std::string>        used = lint_compiled_names(archive, &external);
        std::vector<std::unique_ptr<Archive>> held;
        std::vector<LintWad>                  set;
        key_wads(run, key, file, &held, &set, &findings, external);
        if (lint_map(used, set, &archive, settings, &findings) == 0) {
            say("%s: a read failed; the lint is incomplete", shown(label).c_str());
            run.totals.status = STATUS_FAILED;
        }
    }
    run.report(label, findings);
}

// A .map: its names against its set.
void lint_source(Run &run, const std::string &file)
{
    // A pipe or a device would keep the reads waiting, or end at once as
    // an empty map.
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(file), error)) {
        say("%s: not a file", shown(file).c_str());
        run.totals.status = STATUS_FAILED;
        return;
    }
    StreamPtr text(std::fopen(file.c_str(), "rb"));
    if (!text) {
        say("%s: cannot open: %s", shown(file).c_str(), std::strerror(errno != 0 ? errno : ENOENT));
        run.totals.status = STATUS_FAILED;
        return;
    }
    MapNames         names;
    uint64_t         line = 0;
    const MapProblem problem = map_scan_stream(text.get(), &names, &line);
    if (problem != MapProblem::none) {
        if (problem == MapProblem::cannot_read)
            say("%s: it cannot be read", shown(file).c_str());
        else
            say("%s:%" PRIu64 ": %s (not a map, nor an archive or an image)", shown(file).c_str(),
                line, map_problem_text(problem));
        run.totals.status = STATUS_FAILED;
        return;
    }
    if (!lint_scanned_a_map(names)) {
        say("%s: no faces and no \"wad\" key (not a map, nor an archive or an image)",
            shown(file).c_str());
        run.totals.status = STATUS_FAILED;
        return;
    }
    std::vector<LintFinding>              findings;
    std::vector<std::unique_ptr<Archive>> held;
    std::vector<LintWad>                  set;
    key_wads(run, names, file, &held, &set, &findings, true);
    // A source has no kind of its own: its first WAD's kind is the game's.
    const LintSettings settings =
        run.for_engine(!set.empty() ? lint_engine_of(*set.front().archive) : LintEngine::quake);
    if (lint_map(names.textures, set, nullptr, settings, &findings) == 0) {
        say("%s: a read failed; the lint is incomplete", shown(file).c_str());
        run.totals.status = STATUS_FAILED;
    }
    lint_long_names(names.long_textures, settings, &findings);
    run.report(file, findings);
}

// What reading one picture about to be packed came to: read, or not with
// the problem in words, or memory ran out even for that.
struct ArtRead {
    enum class Outcome : uint8_t { read, unreadable, out_of_memory };
    Outcome     outcome = Outcome::out_of_memory;
    LintArt     art;
    std::string problem;
};

// Decodes one picture, once the budget lets it in; the problem in words when
// it cannot be read.
bool read_art(const std::string &path, JobRun<JobNoState> &run, LintArt *art, std::string *problem)
{
    StreamPtr stream(std::fopen(path.c_str(), "rb"));
    if (!stream) {
        *problem = std::string("cannot open: ") + std::strerror(errno != 0 ? errno : ENOENT);
        return false;
    }
    const std::unique_ptr<JobShare> share = run.admit(image_decode_cost(stream.get()));
    ImageTransparency               read;
    ImageProblem                    cause{};
    if (image_read_transparency(stream.get(), &read, &cause) != 1) {
        *problem = image_problem_text(cause);
        return false;
    }
    art->width = read.width;
    art->height = read.height;
    art->transparent = read.transparent;
    return true;
}

// The job of one picture: whatever happens is its outcome, so that each is
// said in its turn, whichever worker ran it.
ArtRead read_art_job(const std::string &path, JobRun<JobNoState> &run)
{
    ArtRead outcome;
    try {
        outcome.art.file = path;
        outcome.outcome = read_art(path, run, &outcome.art, &outcome.problem)
                              ? ArtRead::Outcome::read
                              : ArtRead::Outcome::unreadable;
    } catch (const std::bad_alloc &) {
        outcome.outcome = ArtRead::Outcome::out_of_memory;
    } catch (const std::exception &e) {
        outcome.outcome = ArtRead::Outcome::out_of_memory;
        try {
            outcome.problem = e.what();
            outcome.outcome = ArtRead::Outcome::unreadable;
        } catch (const std::exception &) {
        }
    }
    return outcome;
}

// The file name of a path as pack reads it; empty when the system cannot
// give it.
std::string file_name_of(const std::string &path)
{
    try {
        return std::filesystem::path(path).filename().string();
    } catch (const std::exception &) {
        return std::string();
    }
}

// Pictures about to be packed: decoded by as many workers as there are
// cores, judged together (their names meet in one WAD). A mip level that
// pack attaches to one of them is part of it, not a picture of its own.
void lint_pictures(Run &run, const std::vector<std::string> &given)
{
    std::vector<std::string> files(given.size());
    for (size_t i = 0; i < given.size(); ++i)
        files[i] = file_name_of(given[i]);
    const std::vector<WadMipAttachment> mips = wad_mip_levels_among(given, files);
    std::vector<std::string>            paths;
    for (size_t i = 0; i < given.size(); ++i)
        if (mips[i].level == 0)
            paths.push_back(given[i]);
    // Each picture's decoding holds its share of the budget only while it
    // runs; what is kept of it (sides and a count) is small, so the workers
    // may run as far ahead as they like.
    JobSettings settings;
    settings.workers = worker_count(0);
    settings.budget = picture_budget();
    OrderedJobs<ArtRead> reading(paths.size(), settings, [&](JobRun<JobNoState> &job) {
        return read_art_job(paths[job.job], job);
    });
    std::vector<LintArt> named;
    for (size_t i = 0; i < paths.size(); ++i) {
        ArtRead read = reading.take(i);
        if (read.outcome != ArtRead::Outcome::read) {
            say("%s: %s", shown(paths[i]).c_str(),
                read.outcome == ArtRead::Outcome::out_of_memory ? "out of memory"
                                                                : read.problem.c_str());
            run.totals.status = STATUS_FAILED;
            continue;
        }
        const std::string file = file_name_of(paths[i]);
        bool              full_bright = false;
        if (!wad_entry_name_of_file(file, false, &read.art.name, &full_bright)) {
            say("%s: the file name does not read back as an entry name", shown(paths[i]).c_str());
            run.totals.status = STATUS_FAILED;
            continue;
        }
        named.push_back(std::move(read.art));
    }
    std::vector<LintFinding> findings;
    lint_art(named, run.for_engine(LintEngine::quake), &findings);
    run.report(std::string(), findings);
}

// A folder about to be packed: its images, as pack takes them.
void lint_folder(Run &run, const std::string &folder)
{
    std::vector<std::string> paths;
    std::error_code          error;
    if (!lint_folder_pictures(folder, &paths, &error)) {
        say("%s: cannot read the folder: %s", shown(folder).c_str(), error.message().c_str());
        run.totals.status = STATUS_FAILED;
        return;
    }
    if (paths.empty()) {
        say("%s: no PNG or BMP pictures to lint", shown(folder).c_str());
        run.totals.status = STATUS_FAILED;
        return;
    }
    lint_pictures(run, paths);
}

} // namespace

int run_lint(const LintOptions &options)
{
    Run run{options, LintSettings(), Totals(), {}, {}};
    if (options.engine == "goldsrc")
        run.settings.engine = LintEngine::goldsrc;
    if (!options.select.empty())
        for (bool &each : run.settings.selected)
            each = false;
    for (const std::string &name : options.select) {
        LintRule rule;
        if (lint_rule_named(name, &rule))
            run.settings.selected[static_cast<unsigned>(rule)] = true;
    }
    for (const std::string &name : options.ignore) {
        LintRule rule;
        if (lint_rule_named(name, &rule))
            run.settings.selected[static_cast<unsigned>(rule)] = false;
    }
    run.given_open.resize(options.wads.size());
    for (size_t i = 0; i < options.wads.size(); ++i) {
        if (!open_operand(options.wads[i], &run.given_open[i]))
            return STATUS_FAILED;
        const Archive &wad = run.given_open[i].archive();
        BspHeader      header{};
        if (wad.magic == 0 || bsp_archive_header(wad, &header)) {
            say("%s: a %s archive, not a WAD", shown(options.wads[i]).c_str(), wad.reader->name);
            return STATUS_FAILED;
        }
    }

    std::vector<std::string> pictures; // image files given one by one
    for (const std::string &file : options.files) {
        Archive archive;
        switch (lint_file_kind(file, &archive)) {
        case LintFileKind::folder:
            lint_folder(run, file);
            break;
        case LintFileKind::archive:
            if (!walk_inside(file, archive, [&](const std::string &label, const Archive &each) {
                    if (each.reader->has_types)
                        lint_typed(run, label, file, each);
                }))
                run.totals.status = STATUS_FAILED;
            break;
        case LintFileKind::unreadable:
            open_archive(file, &archive);
            run.totals.status = STATUS_FAILED;
            break;
        case LintFileKind::picture:
            pictures.push_back(file);
            break;
        case LintFileKind::source:
            lint_source(run, file);
            break;
        }
    }
    if (!pictures.empty())
        lint_pictures(run, pictures);

    options.report.summary("%u %s, %u %s, %u information", run.totals.errors,
                           run.totals.errors == 1 ? "error" : "errors", run.totals.warnings,
                           run.totals.warnings == 1 ? "warning" : "warnings", run.totals.notes);
    return finish_output(run.totals.status);
}

} // namespace lumpkit
