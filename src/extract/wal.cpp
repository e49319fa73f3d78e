// A Quake 2 texture as files: its levels as pictures in the game's palette
// and its header's every field beside them, for pack to build it again.
#include "extract/extract.h"
#include "extract/extract_internal.h"

#include "archive/wal_text.h"
#include "support/file.h"
#include "support/mem.h"
#include "support/path.h"
#include "wad2/conventions.h"

#include <cerrno>

using extract_internal::not_created;
using extract_internal::Output;
using extract_internal::run_jobs;

namespace {

// A level's picture or the description into its open file.
void fill(const ExtractRun &run, std::FILE *stream, PngCompressor *compressor,
          const WalHeader &header, const ExtractWalPlan &plan, const ExtractWalJob &job,
          std::FILE *output, ExtractOutcome *outcome)
{
    const Archive &archive = *run.archive;
    if (job.level != WAL_DESCRIPTION_LEVEL) {
        PicturePtr picture(wal_read_level(stream, archive.base, archive.length, header, job.level));
        if (!picture) {
            outcome->failure = ExtractFailure::unreadable_picture;
            return;
        }
        outcome->bytes = extract_write_picture(run.format, compressor, output, picture.get(),
                                               run.palette, PNG_NO_TRANSPARENCY);
        if (outcome->bytes == 0) {
            outcome->failure = ExtractFailure::cannot_write;
            outcome->cause = errno;
        }
        return;
    }
    std::string text;
    if (!wal_describe(stream, archive.base, archive.length, header, plan.names, plan.mips, &text)) {
        outcome->failure = ExtractFailure::texture_unreadable;
        return;
    }
    outcome->bytes = text.size();
    if (!file_write(output, text.data(), static_cast<uint32_t>(text.size()))) {
        outcome->failure = ExtractFailure::cannot_write;
        outcome->cause = errno;
    }
}

} // namespace

ExtractWalPlan extract_plan_wal(const Archive &archive, const WalHeader &header,
                                const std::string &base, ExtractFormat format, bool mips)
{
    ExtractWalPlan plan;
    plan.mips = mips;
    if (format == ExtractFormat::raw || format == ExtractFormat::pcx) {
        plan.refusal = ExtractWalRefusal::format;
        return plan;
    }
    int levels = mips ? WAL_LEVELS : 1;
    for (int level = 0; level < levels; ++level) {
        if (!wal_level_inside(header, level, archive.length) || header.width >> level == 0 ||
            header.height >> level == 0 ||
            uint64_t{header.width} * header.height > EXTRACT_MAX_PIXELS) {
            if (level > 0) {
                levels = level;
                break;
            }
            plan.refusal = ExtractWalRefusal::level_unreadable;
            plan.level = level;
            return plan;
        }
    }
    uint8_t raw[WAL_HEADER_SIZE];
    if (archive.base > INT64_MAX ||
        platform_seek(archive.stream, static_cast<int64_t>(archive.base), SEEK_SET) != 0 ||
        !file_read(archive.stream, raw, sizeof raw)) {
        plan.refusal = ExtractWalRefusal::header_unreadable;
        return plan;
    }
    MemPtr<char> stem(path_change_extension(path_base_name(base.c_str()), nullptr, ""));
    std::string  name = stem.get();
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        name = "texture";
    const std::string level0 = name + extract_format_extension(format);
    for (int level = 0; level < levels; ++level) {
        plan.names.push_back(level == 0 ? level0 : wad_mip_file(level0, level));
        plan.jobs.push_back(
            {level, plan.names.back(),
             extract_picture_memory(header.width >> level, header.height >> level)});
    }
    plan.jobs.push_back({WAL_DESCRIPTION_LEVEL, WAL_DESCRIPTION_NAME, archive.length});
    return plan;
}

void extract_run_wal(const ExtractRun &run, const WalHeader &header, const ExtractWalPlan &plan,
                     const ExtractReport &report)
{
    // One file at a time, so that no file after a failure has been written.
    ExtractRun one = run;
    one.workers = 1;
    run_jobs(
        one, plan.jobs,
        [&](std::FILE *stream, PngCompressor *compressor, const ExtractWalJob &job) {
            ExtractOutcome outcome;
            Output         output;
            errno = 0;
            if (!output.create(extract_join(run.folder, job.file), run.force, 0))
                return not_created(run, ExtractFailure::cannot_create, errno);
            errno = 0;
            fill(run, stream, compressor, header, plan, job, output.stream(), &outcome);
            if (outcome.failure == ExtractFailure::none)
                outcome.ok = output.commit(&outcome);
            return outcome;
        },
        report, true);
}
