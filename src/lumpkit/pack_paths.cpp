// lumpkit pack --pak: every regular file below a folder into a PAK, each
// under its path, in byte order of those paths. Everything that would refuse
// the archive is found before a byte is written, and the archive appears
// whole or not at all (OutputFile).
#include "lumpkit/lumpkit.h"

#include "archive/pak.h"
#include "archive/pak_write.h"
#include "build/plan.h"
#include "build/write.h"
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

// A file of the folder as messages name it.
std::string shown_source(const std::string &folder, const BuildFile &source)
{
    std::string native = source.file;
    std::replace(native.begin(), native.end(), '/', PLATFORM_SEPARATOR);
    return shown(join(folder, native));
}

// A refusal of the plan, naming the file each entry would be made of.
void say_refusal(const std::string &folder, const std::vector<BuildFile> &sources,
                 const PakWriteProblem &problem)
{
    switch (problem.cause) {
    case PakWriteCause::path_too_long:
        say("%s: its path is %zu bytes, more than a PAK holds (%u)",
            shown_source(folder, sources[problem.index]).c_str(),
            static_cast<size_t>(problem.figure), static_cast<unsigned>(PAK_PATH_FIELD - 1));
        return;
    case PakWriteCause::path_refused: {
        const std::string other = problem.other == PAK_NO_ENTRY
                                      ? std::string()
                                      : " (entry " + std::to_string(problem.other) + " is " +
                                            shown_source(folder, sources[problem.other]) + ")";
        say("%s: stored as \"%s\", which a PAK cannot hold: %s%s",
            shown_source(folder, sources[problem.index]).c_str(),
            name_printable(pak_stored_path(sources[problem.index].file)).c_str(),
            problem.what.c_str(), other.c_str());
        return;
    }
    case PakWriteCause::too_large:
        say("%s: the files add up to %" PRIu64 " bytes, more than a PAK holds (4 GiB)",
            shown(folder).c_str(), problem.figure);
        return;
    default:
        return;
    }
}

// A failure while writing: a file that cannot be opened (problem says why)
// or read whole, or the archive that cannot be written.
void say_failure(const std::string &folder, const std::string &archive,
                 const std::vector<BuildFile> &sources, const PakWriteProblem &failed,
                 InsideProblem problem)
{
    const std::string file =
        failed.index == PAK_NO_ENTRY ? std::string() : shown_source(folder, sources[failed.index]);
    switch (failed.cause) {
    case PakWriteCause::cannot_open:
        say("%s: %s", file.c_str(), problem == InsideProblem::link ? LINK_REFUSED : "cannot open");
        return;
    case PakWriteCause::cannot_read:
        say("%s: cannot read it whole (did it change during the run?)", file.c_str());
        return;
    case PakWriteCause::cannot_write:
        if (failed.index == PAK_NO_ENTRY)
            say("%s: %s", shown(archive).c_str(), cannot_write(failed.error).c_str());
        else
            say("cannot write the archive: %s",
                std::strerror(failed.error != 0 ? failed.error : EIO));
        return;
    default:
        say_refusal(folder, sources, failed);
        return;
    }
}

} // namespace

bool wants_pak(const PackOptions &options)
{
    const std::string &name = options.output;
    return options.pak || (name.size() > 4 && (name.compare(name.size() - 4, 4, ".pak") == 0 ||
                                               name.compare(name.size() - 4, 4, ".PAK") == 0));
}

int run_pack_paths(const PackOptions &options, const std::string &archive)
{
    const std::string     &folder = options.folder;
    std::vector<BuildFile> sources;
    BuildPlan              plan;
    const bool             planned = build_plan_pak(folder, archive, &sources, &plan);
    say_build_problems(plan);
    const size_t skipped = plan.skipped;
    if (!planned) {
        say("nothing was written");
        return STATUS_FAILED;
    }
    // Every refusal before a byte is written: a path the format cannot hold,
    // one that the check calls an error (the archive's entries are the
    // sources in this order), and an archive past what its 32-bit offsets
    // reach.
    PakWriter writer;
    build_pak_plan(sources, &writer);
    const std::vector<PakWriteProblem> refused = writer.refusals();
    for (const PakWriteProblem &problem : refused)
        say_refusal(folder, sources, problem);
    if (!refused.empty()) {
        say("nothing was written");
        return STATUS_FAILED;
    }
    if (sources.empty()) {
        say("%s: nothing to pack; nothing was written", shown(folder).c_str());
        return STATUS_FAILED;
    }

    const uint64_t end = writer.size();
    OutputFile     output;
    errno = 0;
    if (!output.create(archive, options.force, end)) {
        say("%s: cannot create: %s", shown(archive).c_str(), std::strerror(errno));
        return STATUS_FAILED;
    }
    InsideProblem         problem = InsideProblem::none;
    const PakWriteProblem failed =
        build_write_pak(folder, sources, writer, output.stream(), &problem);
    if (failed.cause != PakWriteCause::none)
        say_failure(folder, archive, sources, failed, problem);
    if (failed.cause != PakWriteCause::none || !commit_or_say(output, archive)) {
        output.abandon();
        say("nothing was written");
        return STATUS_FAILED;
    }
    options.report.summary("%zu %s, %" PRIu64 " bytes, written to %s%s", sources.size(),
                           sources.size() == 1 ? "entry" : "entries", end, shown(archive).c_str(),
                           skipped == 0 ? ""
                                        : (", " + std::to_string(skipped) + " not packed").c_str());
    return skipped == 0 ? STATUS_OK : STATUS_FAILED;
}

} // namespace lumpkit
