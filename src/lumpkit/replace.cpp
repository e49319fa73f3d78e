// lumpkit replace: a compiled map written anew with the textures of WADs
// that have a map texture's name and sides. The map is never left half
// written: the new one is a whole file (OutputFile) or nothing, and the map
// itself is replaced only when asked to (--force), by a rename once the new
// one is complete.
#include "lumpkit/lumpkit.h"

#include "archive/bsp.h"
#include "archive/operand.h"
#include "support/names.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace lumpkit {
namespace {

struct Wad {
    std::string operand;
    OpenOperand opened; // its outer stream reads the WAD's file, or the PAK's it lies in
};

std::string label(const std::string &map, const BspTextureResult &result)
{
    return shown(map) + ": " + entry_label(result.index, result.name);
}

std::string sides_text(uint32_t width, uint32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// Opens each WAD and judges it for the map: one of the other kind offers no
// texture the map can take, which is taken for a mistaken operand and stops
// the run before anything is written.
bool open_wads(const std::vector<std::string> &operands, BspForm form, std::vector<Wad> *wads)
{
    wads->resize(operands.size());
    for (size_t i = 0; i < operands.size(); ++i) {
        Wad &wad = (*wads)[i];
        wad.operand = operands[i];
        if (!open_operand(wad.operand, &wad.opened))
            return false;
        const Archive &archive = wad.opened.archive();
        switch (bsp_wad_fits(form, archive)) {
        case BspWadFit::fits:
            break;
        case BspWadFit::not_a_wad:
            say("%s: not a WAD2 or WAD3 archive; nothing was written", shown(wad.operand).c_str());
            return false;
        case BspWadFit::other_kind:
            say("%s: a %s map takes the textures of a %s, not of a %s; nothing was written",
                shown(wad.operand).c_str(), bsp_form_name(form), bsp_wad_kind_name(form),
                archive.reader->name);
            return false;
        }
    }
    return true;
}

// Where the new map goes, judged before anything is written: never over the
// map through -o (a link or another name of it would be replaced while it
// is read; in place is without -o) nor over a WAD being read, and over an
// existing file only with --force. False when the run stops (said).
bool judge_output(const ReplaceOptions &options, const std::string &output, std::FILE *map,
                  const std::vector<Wad> &wads)
{
    if (options.output.empty()) {
        if (!options.force) {
            say("%s: without -o the map itself is replaced, which needs --force; nothing was "
                "written",
                shown(output).c_str());
            return false;
        }
        return true;
    }
    if (names_stream(output, map)) {
        say("%s is the map being read; nothing was written (without -o, --force replaces "
            "the map itself)",
            shown(output).c_str());
        return false;
    }
    for (const Wad &wad : wads) {
        if (names_stream(output, wad.opened.outer.stream)) {
            say("%s is a file being read; nothing was written", shown(output).c_str());
            return false;
        }
    }
    // The map itself, reached through a link, is replaced by a file under
    // the link's name, as any renaming into place does.
    if (!output_may_go(output, options.force, options.output.empty()))
        return false;
    return true;
}

void say_problem(BspReplaceProblem problem, const std::string &map, const std::string &output)
{
    switch (problem) {
    case BspReplaceProblem::none:
        return;
    case BspReplaceProblem::not_a_map:
        say("%s: not a BSP map; nothing was written", shown(map).c_str());
        return;
    case BspReplaceProblem::overlapping:
        say("%s: a lump lies over the header or the texture lump, which are written anew; "
            "nothing was written (lumpkit check tells more)",
            shown(map).c_str());
        return;
    case BspReplaceProblem::tail_moves:
        say("%s: data after the lumps would move, and only a BSPX block is known to move "
            "with them; nothing was written (lumpkit check tells more)",
            shown(map).c_str());
        return;
    case BspReplaceProblem::too_large:
        say("%s: with the new textures the map would pass 2 GiB, the most its offsets reach; "
            "nothing was written",
            shown(map).c_str());
        return;
    case BspReplaceProblem::cannot_read:
        say("%s: a read failed; nothing was written", shown(map).c_str());
        return;
    case BspReplaceProblem::cannot_write:
        say("%s: %s; nothing was written", shown(output).c_str(), cannot_write(errno).c_str());
        return;
    }
}

// One line for each texture left that had an offer of its name. Whether a
// WAD's texture could not be read (a failure); the rest are reports.
bool say_outcomes(const std::string &map, const std::vector<BspTextureResult> &results,
                  const std::vector<Wad> &wads, const BspOffers &offers, unsigned counts[5])
{
    bool unreadable = false;
    for (const BspTextureResult &result : results) {
        ++counts[static_cast<int>(result.outcome)];
        const BspNameOffers *found = offers.of(result.name);
        if (!found)
            continue;
        const BspNameOffers &seen = *found;
        switch (result.outcome) {
        case BspTextureOutcome::kept:
        case BspTextureOutcome::replaced:
            break;
        case BspTextureOutcome::other_sides:
            say("%s: the map's is %s, %s's is %s; left", label(map, result).c_str(),
                sides_text(result.width, result.height).c_str(),
                shown(wads[seen.sound_wad].operand).c_str(),
                sides_text(result.offer_width, result.offer_height).c_str());
            break;
        case BspTextureOutcome::unsound:
            unreadable = true;
            say("%s: %s's texture of that name cannot be read (lumpkit check tells why); left",
                label(map, result).c_str(), shown(wads[seen.first_wad].operand).c_str());
            break;
        case BspTextureOutcome::external_kept:
            say("%s: the map takes it from a WAD as it runs; left so (--embed puts %s's into the "
                "map)",
                label(map, result).c_str(), shown(wads[seen.first_wad].operand).c_str());
            break;
        }
    }
    return unreadable;
}

std::string summary(const std::vector<BspTextureResult> &results, const unsigned counts[5])
{
    const auto count = [counts](BspTextureOutcome outcome) {
        return counts[static_cast<int>(outcome)];
    };
    std::string text = std::to_string(count(BspTextureOutcome::replaced)) + " of " +
                       std::to_string(results.size()) +
                       (results.size() == 1 ? " texture replaced" : " textures replaced");
    const std::pair<BspTextureOutcome, const char *> others[] = {
        {BspTextureOutcome::other_sides, " of other sides"},
        {BspTextureOutcome::unsound, " unreadable in the WADs"},
        {BspTextureOutcome::external_kept, " left in WADs"},
        {BspTextureOutcome::kept, " in none of the WADs"},
    };
    for (const auto &[outcome, words] : others)
        if (count(outcome) > 0)
            text += ", " + std::to_string(count(outcome)) + words;
    return text;
}

} // namespace

int run_replace(const ReplaceOptions &options)
{
    if (archive_split_operand_on_disk(options.map).inner) {
        say("%s: a map inside a PAK is not rewritten in place; extract it, replace, and pack "
            "it again",
            shown(options.map).c_str());
        return STATUS_FAILED;
    }
    Archive map;
    errno = 0;
    const ArchiveProblem opened = archive_open(options.map.c_str(), &map);
    if (opened == ArchiveProblem::cannot_open) {
        // Said in the words of every command's opening.
        Archive again;
        open_archive(options.map, &again);
        return STATUS_FAILED;
    }
    BspHeader header{};
    if (opened == ArchiveProblem::bad_directory && bsp_file_bids_as_map(options.map)) {
        say("%s: the header or texture lump cannot be read (lumpkit check tells why)",
            shown(options.map).c_str());
        return STATUS_FAILED;
    }
    if (opened != ArchiveProblem::none || !bsp_archive_header(map, &header)) {
        say("%s: not a BSP map", shown(options.map).c_str());
        return STATUS_FAILED;
    }

    const std::string output = options.output.empty() ? options.map : options.output;
    std::vector<Wad>  wads;
    if (!open_wads(options.wads, header.form, &wads) ||
        !judge_output(options, output, map.stream, wads))
        return STATUS_FAILED;

    std::vector<const Archive *> archives;
    archives.reserve(wads.size());
    for (const Wad &wad : wads)
        archives.push_back(&wad.opened.archive());
    BspOffers offers;
    size_t    failed = 0;
    if (bsp_gather_offers(map, header.form, options.embed, archives, &offers, &failed) == 0) {
        say("%s: a read failed; nothing was written", shown(wads[failed].operand).c_str());
        return STATUS_FAILED;
    }

    OutputFile file;
    errno = 0;
    if (!file.create(output, options.force, map.length, options.output.empty())) {
        say("%s: cannot create: %s", shown(output).c_str(), std::strerror(errno));
        return STATUS_FAILED;
    }
    std::vector<BspTextureResult> results;
    errno = 0;
    const BspReplaceProblem problem =
        bsp_replace(map, offers.offers, options.embed, file.stream(), &results);
    const int cause = errno; // of a write that failed, said with it
    if (options.output.empty())
        file.take_mode_of(map.stream);
    // Closed before the new map is put into place, since Windows renames
    // nothing over a file that is open.
    map.owned.reset();
    map.stream = nullptr;
    if (problem != BspReplaceProblem::none) {
        errno = cause;
        say_problem(problem, options.map, output);
        return STATUS_FAILED;
    }

    unsigned   counts[5] = {};
    const bool unreadable = say_outcomes(options.map, results, wads, offers, counts);
    const bool replaced = counts[static_cast<int>(BspTextureOutcome::replaced)] > 0;
    if (options.output.empty() && !replaced) {
        // Nothing to change: the map keeps its file, and its time.
        file.abandon();
        options.report.summary("%s; %s is left as it was", summary(results, counts).c_str(),
                               shown(output).c_str());
        return unreadable ? STATUS_FAILED : STATUS_OK;
    }
    if (!commit_or_say(file, output))
        return STATUS_FAILED;
    options.report.summary("%s; written to %s", summary(results, counts).c_str(),
                           shown(output).c_str());
    return unreadable ? STATUS_FAILED : STATUS_OK;
}

} // namespace lumpkit
