// lumpkit add, remove, rename and merge: an archive edited without being
// unpacked. Each run is planned whole by the library's edit module (every
// refusal found before anything is written), then the archive is written
// anew where nobody sees it and put in place only once it is whole: in place
// (no -o) it then takes the old archive's place, which is untouched by any
// failure. This file is the options, the words and the summaries.
#include "lumpkit/lumpkit.h"

#include "archive/map_scan.h"
#include "archive/operand.h"
#include "archive/pak.h"
#include "build/convert.h"
#include "build/edit.h"
#include "build/plan.h"
#include "lumpkit/pictures.h"
#include "palette/choose.h"
#include "picture/picture.h"
#include "support/ascii.h"
#include "support/names.h"
#include "wad2/conventions.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace lumpkit {
namespace {

const char NOTHING_WRITTEN[] = "nothing was written";

// An input of the run: an archive, a REF of merge, or a file added.
struct Input {
    std::string operand;
    Archive     archive;
    Archive     outer; // the PAK that archive is an entry of, when it is one
};

// Opens an archive to edit (or, with maps, to take a map's textures from),
// saying why when it cannot be: false then. Only a merge (maps) reads an
// entry of a PAK, in place: an edit would have to rewrite the PAK.
bool open_input(const std::string &operand, bool maps, Input *input)
{
    input->operand = operand;
    const OperandParts parts = archive_split_operand_on_disk(operand);
    if (parts.inner && !maps) {
        say("%s: an entry inside a PAK is not edited in place; extract it (lumpkit extract %s "
            "%s), edit the file, then put it back with lumpkit add --as %s %s FILE",
            shown(operand).c_str(), shown(parts.archive).c_str(),
            name_printable(parts.entry).c_str(), name_printable(parts.entry).c_str(),
            shown(parts.archive).c_str());
        return false;
    }
    if (parts.inner) {
        OpenOperand opened;
        if (!open_operand(operand, &opened))
            return false;
        input->outer = std::move(opened.outer);
        input->archive = std::move(opened.inner);
    } else if (!open_archive(operand, &input->archive)) {
        return false;
    }
    if (!maps && input->archive.reader == archive_reader_named("BSP")) {
        say("%s: a map's textures are changed with 'lumpkit replace MAP WAD...'",
            shown(operand).c_str());
        return false;
    }
    return true;
}

// The words of a refusal about an entry of an input (or of the files added).
std::string where_from(const std::vector<Input> &inputs, uint32_t source, const std::string &added)
{
    return source < inputs.size() ? shown(inputs[source].operand) : added;
}

void say_refusal(const EditRefusal &refusal, const std::vector<Input> &inputs,
                 const std::string &archive)
{
    const std::string in = where_from(inputs, refusal.source, shown(archive));
    const std::string name = name_printable(refusal.name);
    switch (refusal.cause) {
    case EditCause::none:
        return;
    case EditCause::not_editable:
        say("%s: not a WAD2, WAD3 or PAK archive", in.c_str());
        return;
    case EditCause::cannot_read:
        say("%s: the directory cannot be read again", in.c_str());
        return;
    case EditCause::outside:
        say("%s: %s lies outside the archive (lumpkit check tells more); remove it, or leave "
            "it out of a merge with --exclude",
            in.c_str(), entry_label(refusal.index, refusal.name).c_str());
        return;
    case EditCause::kept:
        say("%s: %s is already there as %s; --keep replaces nothing", shown(archive).c_str(),
            name.c_str(), name_printable(refusal.other).c_str());
        return;
    case EditCause::given_twice:
        say("%s and %s are one entry (names compared in any case); add one of them", name.c_str(),
            name_printable(refusal.other).c_str());
        return;
    case EditCause::no_match:
        say("%s: no entry matches '%s'", shown(archive).c_str(), name.c_str());
        return;
    case EditCause::missing:
        say("%s: no entry is named %s", shown(archive).c_str(), name.c_str());
        return;
    case EditCause::ambiguous:
        say("%s: %lu entries are named %s (names compared in any case, of any type); rename "
            "which one cannot be told",
            shown(archive).c_str(), static_cast<unsigned long>(refusal.figure), name.c_str());
        return;
    case EditCause::taken:
        say("%s: %s is already an entry's name (%s; names compared in any case)",
            shown(archive).c_str(), name_printable(refusal.other).c_str(),
            entry_label(refusal.index, refusal.what).c_str());
        return;
    case EditCause::too_long:
        say("%s: the name %s is longer than %lu bytes, the most a name there holds",
            refusal.source == EDIT_ADDED ? shown(archive).c_str() : in.c_str(),
            name_printable(refusal.other.empty() ? refusal.name : refusal.other).c_str(),
            static_cast<unsigned long>(refusal.figure));
        return;
    case EditCause::empty_name:
        say("%s: the new name is empty", shown(archive).c_str());
        return;
    case EditCause::duplicate:
        say("%s: %s is also in %s (%s); --dedupe error takes no two entries of a name", in.c_str(),
            entry_label(refusal.index, refusal.name).c_str(),
            where_from(inputs, refusal.other_source, "").c_str(),
            entry_label(refusal.other_index, refusal.other).c_str());
        return;
    case EditCause::kinds_differ:
        say("%s is a %s archive and %s a %s one; merge takes archives of one kind (and a map's "
            "textures into a WAD of its kind)",
            in.c_str(), inputs[refusal.source].archive.reader->name,
            where_from(inputs, refusal.other_source, "").c_str(),
            inputs[refusal.other_source].archive.reader->name);
        return;
    case EditCause::too_many:
        say("%s: %lu entries, more than the 65535 a WAD holds", shown(archive).c_str(),
            static_cast<unsigned long>(refusal.figure));
        return;
    case EditCause::too_large:
        say("%s: it would reach 4 GiB, past what its offsets reach", shown(archive).c_str());
        return;
    case EditCause::path_refused:
        say("%s: the path %s: %s", shown(archive).c_str(), name.c_str(), refusal.what.c_str());
        return;
    case EditCause::nothing_left:
        say("%s: no entry would be left, and no reader takes an empty WAD", shown(archive).c_str());
        return;
    }
}

// Every refusal said, then that nothing was written; whether there was one.
bool refused(const std::vector<EditRefusal> &refusals, const std::vector<Input> &inputs,
             const std::string &archive)
{
    bool any = false;
    for (const EditRefusal &refusal : refusals) {
        say_refusal(refusal, inputs, archive);
        any = any || refusal.cause != EditCause::none;
    }
    if (!any)
        return false;
    say("%s", NOTHING_WRITTEN);
    return true;
}

// Where the archive goes, judged before anything is written: in place
// (output empty), or an OUT that is none of the inputs (by the file's
// identity, a link or another name among them) and that replaces a file only
// with --force. False when the run stops (said).
bool judge_output(const std::string &output, bool force, const std::vector<Input> &inputs,
                  const std::vector<std::string> &files)
{
    if (output.empty())
        return true;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (names_stream(output, inputs[i].archive.stream)) {
            if (i == 0)
                say("%s is the archive being read; nothing was written (without -o the archive "
                    "is edited in place)",
                    shown(output).c_str());
            else
                say("%s is a file being read; nothing was written", shown(output).c_str());
            return false;
        }
    }
    PlatformFileId target;
    if (platform_path_id(output.c_str(), &target) == 1) {
        for (const std::string &file : files) {
            PlatformFileId id;
            if (platform_path_id(file.c_str(), &id) == 1 && id == target) {
                say("%s is a file being read; nothing was written", shown(output).c_str());
                return false;
            }
        }
    }
    return output_may_go(output, force);
}

const char *action_word(EditAction action)
{
    switch (action) {
    case EditAction::added:
        return "added";
    case EditAction::replaced:
        return "replaced";
    case EditAction::removed:
        return "removed";
    case EditAction::renamed:
        return "renamed";
    }
    return "?";
}

// The lines of a dry run on standard output: one a change. In a merge, the
// archive each entry comes from follows its name.
void print_changes(const std::vector<EditChange> &changes, const std::vector<Input> *merged)
{
    for (const EditChange &change : changes) {
        if (change.action == EditAction::renamed) {
            std::printf("renamed %s to %s\n", name_printable(change.old_name).c_str(),
                        name_printable(change.name).c_str());
            continue;
        }
        if (merged && change.source < merged->size())
            std::printf("%s %s (%s)\n", action_word(change.action),
                        name_printable(change.name).c_str(),
                        shown((*merged)[change.source].operand).c_str());
        else
            std::printf("%s %s\n", action_word(change.action), name_printable(change.name).c_str());
    }
}

struct Counts {
    unsigned added = 0, replaced = 0, removed = 0, renamed = 0;
};

Counts count(const std::vector<EditChange> &changes)
{
    Counts counts;
    for (const EditChange &change : changes) {
        switch (change.action) {
        case EditAction::added:
            ++counts.added;
            break;
        case EditAction::replaced:
            ++counts.replaced;
            break;
        case EditAction::removed:
            ++counts.removed;
            break;
        case EditAction::renamed:
            ++counts.renamed;
            break;
        }
    }
    return counts;
}

std::string summary(const Counts &counts)
{
    if (counts.renamed > 0)
        return std::to_string(counts.renamed) + " renamed";
    return std::to_string(counts.added) + " added, " + std::to_string(counts.replaced) +
           " replaced, " + std::to_string(counts.removed) + " removed";
}

// The end of every edit: the dry run's lines, or the archive written and put
// in place, then the summary.
int finish(const EditPlan &plan, const std::vector<EditChange> &changes, std::vector<Input> &inputs,
           const std::string &archive, const std::string &output, bool force, bool dry_run,
           const Report &report, bool merge)
{
    if (refused(edit_limits(plan), inputs, archive))
        return STATUS_FAILED;
    const std::string target = output.empty() ? archive : output;
    const Counts      counts = count(changes);
    if (dry_run) {
        print_changes(changes, merge ? &inputs : nullptr);
        report.summary("%s; nothing was written (--dry-run)", summary(counts).c_str());
        return finish_output(STATUS_OK);
    }
    OutputFile file;
    errno = 0;
    // In place, an archive reached through a link is replaced by a file under
    // the link's name, as any renaming into place does (replace does too).
    if (!file.create(target, output.empty() || force, 0, output.empty())) {
        say("%s: cannot create: %s", shown(target).c_str(), std::strerror(errno));
        return STATUS_FAILED;
    }
    const EditWriteProblem problem = edit_write(plan, file.stream());
    if (output.empty())
        file.take_mode_of(inputs[0].archive.stream);
    // Closed before the new archive is put in place: Windows renames nothing
    // over a file that is open.
    for (Input &input : inputs) {
        input.archive.owned.reset();
        input.archive.stream = nullptr;
        input.outer.owned.reset();
    }
    switch (problem.cause) {
    case EditWriteProblem::none:
        break;
    case EditWriteProblem::refused:
        say("BUG: a plan refused after it was judged; %s", NOTHING_WRITTEN);
        return STATUS_FAILED;
    case EditWriteProblem::cannot_read: {
        const EditEntry &entry = plan.entries[problem.entry];
        say("%s: %s cannot be read (did it change during the run?); %s",
            where_from(inputs, entry.source, shown(archive)).c_str(),
            entry_label(entry.index, entry.name).c_str(), NOTHING_WRITTEN);
        return STATUS_FAILED;
    }
    case EditWriteProblem::cannot_write:
        say("%s: %s; %s", shown(target).c_str(), cannot_write(problem.error).c_str(),
            NOTHING_WRITTEN);
        return STATUS_FAILED;
    }
    if (!commit_or_say(file, target)) {
        say("%s", NOTHING_WRITTEN);
        return STATUS_FAILED;
    }
    report.summary("%s, written to %s", summary(counts).c_str(), shown(target).c_str());
    return STATUS_OK;
}

// A path given for a PAK entry (--as, rename's NEW), cleaned as a file's
// path is; one that is absolute or leads above the root is left as typed,
// for the PAK check to refuse in its own words.
std::string pak_path_given(const std::string &given)
{
    std::string stored;
    return pak_path_of_file(given, &stored) ? stored : given;
}

// A file added to a PAK: its bytes go over as they are, read when the
// archive is written; as is --as, cleaned.
bool pak_entries(const AddOptions &options, const std::string &as, std::vector<StreamPtr> *held,
                 std::vector<EditEntry> *entries)
{
    bool ok = true;
    for (const std::string &file : options.files) {
        EditEntry entry;
        if (!as.empty()) {
            entry.name = as;
        } else if (!pak_path_of_file(file, &entry.name)) {
            say("%s: not below the current folder, so no path in the PAK; name it with --as PATH",
                shown(file).c_str());
            ok = false;
            continue;
        }
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::path(file), error)) {
            say("%s: %s", shown(file).c_str(),
                platform_path_exists(file.c_str()) ? "not a file" : "no such file");
            ok = false;
            continue;
        }
        StreamPtr     stream(std::fopen(file.c_str(), "rb"));
        const int64_t length = stream ? platform_length(stream.get()) : -1;
        if (length < 0) {
            say("%s: cannot read: %s", shown(file).c_str(), std::strerror(errno));
            ok = false;
            continue;
        }
        std::setvbuf(stream.get(), nullptr, _IONBF, 0);
        entry.stream = stream.get();
        entry.size = static_cast<uint64_t>(length);
        entry.source = EDIT_ADDED;
        entry.index = static_cast<uint32_t>(entries->size());
        held->push_back(std::move(stream));
        entries->push_back(std::move(entry));
    }
    return ok;
}

// The files added to a WAD, each made into an entry exactly as pack makes
// it from that file (build_convert_file): named by pack's rules, pictures
// converted in -p, else (a WAD2) the archive's own PALETTE entry, else the
// built-in palette, a WAD3's truecolour pictures given palettes of their
// own. Each entry's bytes wait in a scratch stream of its own, which the
// archive's writer copies from; messages name the user's files.
bool wad_entries(const AddOptions &options, EditKind kind, const Archive &archive,
                 std::vector<StreamPtr> *held, std::vector<EditEntry> *entries)
{
    BuildPlan plan;
    plan.magic = kind == EditKind::wad3 ? WAD_MAGIC_WAD3 : WAD_MAGIC_WAD2;
    if (options.as.empty()) {
        const bool planned = build_plan_from_files(options.files, false, &plan);
        say_build_problems(plan);
        if (!planned || plan.skipped > 0)
            return false;
    } else {
        // Converted as a file of that name would be (the name decides a
        // texture's see-through index, a console picture's sides), taken
        // literally: no prefix or _fbr is read from it.
        const std::string &file = options.files[0];
        BuildProblem       problem;
        std::error_code    error;
        if (!std::filesystem::is_regular_file(std::filesystem::path(file), error)) {
            problem.cause = BuildCause::not_regular;
            problem.path = file;
            problem.kind = platform_path_exists(file.c_str()) ? PathKind::other : PathKind::none;
            say_build_problem(problem);
            return false;
        }
        const std::string extension = wad_file_extension(file);
        BuildEntry        entry;
        if (!build_entry_of_file(
                file, name_encode(options.as) + (extension.empty() ? "" : "." + extension),
                plan.magic, true, &entry, &problem)) {
            say_build_problem(problem);
            return false;
        }
        entry.files[0] = file;
        plan.entries.push_back(std::move(entry));
    }

    PaletteFound found;
    if (!pal_choose(options.palette, kind == EditKind::wad2 ? &archive : nullptr, nullptr, true,
                    &found)) {
        say_palette_refusal(options.palette, found);
        return false;
    }
    BuildColours colours;
    std::memcpy(colours.palette, found.colours, PAL_SIZE);
    colours.origin = found.origin;
    colours.builtin =
        found.origin == PaletteOrigin::quake || found.origin == PaletteOrigin::quake_named;
    BuildSettings settings;
    settings.policy_given = !options.fullbright.empty();
    settings.policy = options.fullbright == "all"     ? ColFullBright::all
                      : options.fullbright == "exact" ? ColFullBright::exact
                                                      : ColFullBright::never;
    settings.indexed = options.indexed == "keep"  ? BuildIndexed::keep
                       : options.indexed == "map" ? BuildIndexed::map
                                                  : BuildIndexed::by_colours;
    settings.fit = options.fit;
    settings.palette_named = !options.palette.empty();
    BuildContext context;
    build_context_init(&context, plan, colours, settings);

    bool palette_said = false;
    for (const BuildEntry &entry : plan.entries) {
        StreamPtr stream(platform_scratch_stream());
        if (!stream) {
            say("%s: no scratch file to convert it in: %s", shown(entry.files[0]).c_str(),
                std::strerror(errno));
            return false;
        }
        uint32_t      size = 0;
        BuildProblem  problem;
        BuildPrepared info;
        errno = 0;
        const bool converted =
            build_convert_file(context, entry, stream.get(), &size, &problem, &info);
        if (converted ? std::fflush(stream.get()) != 0
                      : problem.cause == BuildCause::cannot_write_archive) {
            say("%s: its converted bytes cannot be held: %s", shown(entry.files[0]).c_str(),
                std::strerror(errno != 0 ? errno : EIO));
            return false;
        }
        if (!converted) {
            say_build_problem(problem);
            return false;
        }
        // As pack says it: the built-in palette is the one a user may not
        // have meant (a WAD2 without a PALETTE entry, and no -p).
        if (info.used_palette && colours.builtin && !palette_said) {
            options.report.summary("palette: the built-in Quake palette");
            palette_said = true;
        }
        EditEntry added;
        added.name = entry.name;
        added.type = entry.type;
        added.stream = stream.get();
        added.size = size;
        added.source = EDIT_ADDED;
        added.index = static_cast<uint32_t>(entries->size());
        held->push_back(std::move(stream));
        entries->push_back(std::move(added));
    }
    return true;
}

} // namespace

// The one archive an add, remove or rename edits, opened and planned.
bool open_to_edit(const std::string &archive, std::vector<Input> *inputs, EditPlan *plan)
{
    inputs->clear();
    inputs->resize(1);
    return open_input(archive, false, &inputs->front()) &&
           !refused({edit_plan_of(inputs->front().archive, false, 0, plan)}, *inputs, archive);
}

int run_add(const AddOptions &options)
{
    std::vector<Input> inputs;
    EditPlan           plan;
    if (!open_to_edit(options.archive, &inputs, &plan))
        return STATUS_FAILED;
    const std::string as =
        plan.kind == EditKind::pak && !options.as.empty() ? pak_path_given(options.as) : options.as;
    if (!as.empty() && as.size() > edit_name_limit(plan.kind)) {
        say("%s: the name %s is longer than %lu bytes, the most a name there holds; %s",
            shown(options.archive).c_str(), name_printable(as).c_str(),
            static_cast<unsigned long>(edit_name_limit(plan.kind)), NOTHING_WRITTEN);
        return STATUS_FAILED;
    }
    // The palette named is read too: OUT must not be it.
    std::vector<std::string> read = options.files;
    if (!options.palette.empty() && options.palette != "quake")
        read.push_back(options.palette);
    if (!judge_output(options.output, options.force, inputs, read))
        return STATUS_FAILED;

    std::vector<EditEntry> added;
    std::vector<StreamPtr> held;
    if (plan.kind == EditKind::pak) {
        if (!pak_entries(options, as, &held, &added)) {
            say("%s", NOTHING_WRITTEN);
            return STATUS_FAILED;
        }
    } else {
        if (!wad_entries(options, plan.kind, inputs[0].archive, &held, &added)) {
            say("%s", NOTHING_WRITTEN);
            return STATUS_FAILED;
        }
    }
    std::vector<EditChange> changes;
    if (refused(edit_add(&plan, std::move(added), options.keep, &changes), inputs, options.archive))
        return STATUS_FAILED;
    return finish(plan, changes, inputs, options.archive, options.output, options.force,
                  options.dry_run, options.report, false);
}

int run_remove(const RemoveOptions &options)
{
    std::vector<Input> inputs;
    EditPlan           plan;
    if (!open_to_edit(options.archive, &inputs, &plan) ||
        !judge_output(options.output, options.force, inputs, {}))
        return STATUS_FAILED;
    std::vector<EditChange> changes;
    if (refused(edit_remove(&plan, options.patterns, name_pattern_matches, name_pattern_literal,
                            &changes),
                inputs, options.archive))
        return STATUS_FAILED;
    return finish(plan, changes, inputs, options.archive, options.output, options.force,
                  options.dry_run, options.report, false);
}

int run_rename(const RenameOptions &options)
{
    std::vector<Input> inputs;
    EditPlan           plan;
    if (!open_to_edit(options.archive, &inputs, &plan) ||
        !judge_output(options.output, options.force, inputs, {}))
        return STATUS_FAILED;
    EditChange        change{};
    const std::string new_name =
        plan.kind == EditKind::pak ? pak_path_given(options.new_name) : options.new_name;
    if (refused({edit_rename(&plan, options.old_name, new_name, &change)}, inputs, options.archive))
        return STATUS_FAILED;
    if (change.field_left)
        options.report.summary("%s: stored compressed, so the texture's own name field is left "
                               "as it was",
                               name_printable(change.name).c_str());
    return finish(plan, {change}, inputs, options.archive, options.output, options.force,
                  options.dry_run, options.report, false);
}

namespace {

// The names of each REF of --without, folded: a WAD's, a PAK's paths, a
// compiled map's textures, a .map source's texture names. False when one
// cannot be read (said).
bool names_of_refs(const std::vector<std::string> &refs, std::vector<Input> *inputs,
                   std::unordered_set<std::string> *names)
{
    for (const std::string &ref : refs) {
        if (wad_file_extension(ref) == "map") {
            StreamPtr stream(std::fopen(ref.c_str(), "rb"));
            if (!stream) {
                say("%s: cannot open: %s", shown(ref).c_str(), std::strerror(errno));
                return false;
            }
            MapNames         found;
            uint64_t         line = 0;
            const MapProblem problem = map_scan_stream(stream.get(), &found, &line);
            if (problem != MapProblem::none) {
                say("%s: line %lu: %s", shown(ref).c_str(), static_cast<unsigned long>(line),
                    map_problem_text(problem));
                return false;
            }
            for (const std::string &name : found.textures)
                names->insert(ascii_folded(name));
            continue;
        }
        Input input;
        input.operand = ref;
        if (!open_archive(ref, &input.archive))
            return false;
        for (uint32_t i = 0; i < input.archive.count; ++i)
            names->insert(ascii_folded(archive_entry(input.archive, i).name));
        inputs->push_back(std::move(input));
    }
    return true;
}

} // namespace

int run_merge(const MergeOptions &options)
{
    std::vector<Input> inputs(options.archives.size());
    for (size_t i = 0; i < options.archives.size(); ++i)
        if (!open_input(options.archives[i], true, &inputs[i]))
            return STATUS_FAILED;
    std::vector<EditPlan> plans(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (refused({edit_plan_of(inputs[i].archive, true, static_cast<uint32_t>(i), &plans[i])},
                    inputs, options.output))
            return STATUS_FAILED;
    }
    // REFs are read and kept open only so that OUT can be told apart from
    // them; their names are all that the merge takes.
    std::vector<Input>              refs;
    std::unordered_set<std::string> without;
    if (!names_of_refs(options.without, &refs, &without))
        return STATUS_FAILED;
    if (!judge_output(options.output, options.force, inputs, options.without))
        return STATUS_FAILED;
    EditMergeSettings settings;
    settings.dedupe = options.dedupe == "last"    ? EditDedupe::last
                      : options.dedupe == "error" ? EditDedupe::error
                                                  : EditDedupe::first;
    // No filter: every entry is taken, and none is asked about.
    if (!options.only.empty() || !options.exclude.empty() || !without.empty())
        settings.takes = [&options, &without](const EditEntry &entry) {
            if (!options.only.empty()) {
                bool any = false;
                for (const std::string &pattern : options.only)
                    any = any || name_pattern_matches(pattern, entry.name);
                if (!any)
                    return false;
            }
            for (const std::string &pattern : options.exclude)
                if (name_pattern_matches(pattern, entry.name))
                    return false;
            return without.count(ascii_folded(entry.name)) == 0;
        };
    EditPlan                merged;
    std::vector<EditChange> changes;
    if (refused(edit_merge(std::move(plans), settings, &merged, &changes), inputs, options.output))
        return STATUS_FAILED;
    for (Input &ref : refs)
        inputs.push_back(std::move(ref));
    return finish(merged, changes, inputs, options.output, options.output, options.force,
                  options.dry_run, options.report, true);
}

} // namespace lumpkit
