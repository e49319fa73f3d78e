// What the files of extraction share inside the extract module: the output
// that is thrown away unless committed, the outcome of a file that could not
// be made, and the runs of jobs on the job runner with each worker's own
// stream of the archive. No other module includes it.
#pragma once

#include "extract/extract.h"

#include "support/jobs.h"
#include "support/owned.h"

#include <cerrno>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace extract_internal {

// An output whose unfinished file is thrown away however the job ends.
class Output {
  public:
    Output() = default;
    ~Output() { platform_output_abandon(&output_); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    bool create(const std::string &path, bool replace, uint64_t expected_bytes)
    {
        return platform_output_open(&output_, path.c_str(), replace, expected_bytes) == 1;
    }
    std::FILE *stream() const { return output_.stream; }
    void       abandon() { platform_output_abandon(&output_); }
    // Puts the file in place; else the outcome says why.
    bool commit(ExtractOutcome *outcome)
    {
        errno = 0;
        if (platform_output_commit(&output_) == 1)
            return true;
        outcome->failure = ExtractFailure::commit;
        outcome->cause = errno;
        outcome->in_the_way = output_.in_the_way;
        return false;
    }

  private:
    PlatformOutput output_;
};

// The outcome of a file that could not be made: the output folder gone
// (removed or renamed during the run) is said before the system's reason.
inline ExtractOutcome not_created(const ExtractRun &run, ExtractFailure failure, int cause)
{
    ExtractOutcome outcome;
    if (!platform_is_directory(run.folder.c_str())) {
        outcome.failure = ExtractFailure::folder_gone;
        return outcome;
    }
    outcome.failure = failure;
    outcome.cause = cause;
    return outcome;
}

// A copy that failed: the file's stream says whether the write failed, and
// errno why; otherwise it was the read.
inline void copy_failed(std::FILE *output, ExtractOutcome *outcome)
{
    if (std::ferror(output)) {
        outcome->failure = ExtractFailure::cannot_write;
        outcome->cause = errno;
    } else {
        outcome->failure = ExtractFailure::read_failed;
    }
}

// What each worker holds of its own: a stream of the archive and a PNG
// compressor, made at its first job.
struct Worker {
    bool             opened = false;
    StreamPtr        archive;
    bool             same = false; // the file first opened, not another under its name
    PngCompressorPtr compressor;
};

// The job that must end before this one starts (JOB_NONE: none). Only an
// archive of paths has such jobs: an entry whose path differs from an
// earlier one's only in case.
template <typename AnyJob> size_t job_after(const AnyJob &)
{
    return JOB_NONE;
}
inline size_t job_after(const ExtractPathJob &job)
{
    return job.twin;
}

// Runs the jobs on the job runner, work_on(stream, compressor, job) making
// each job's file, and hands each outcome to report in job order. With
// stop_at_failure the outcomes end at the first failure; run.workers must
// then be 1, so that no later job has run ahead of it.
template <typename AnyJob, typename Work>
void run_jobs(const ExtractRun &run, const std::vector<AnyJob> &jobs, Work work_on,
              const ExtractReport &report, bool stop_at_failure = false)
{
    auto work = [&](JobRun<Worker> &job_run) {
        Worker       &worker = job_run.state;
        const AnyJob &job = jobs[job_run.job];
        if (!worker.opened) {
            // Each worker reads the archive through a stream of its own: a
            // shared one would need every seek and read held under a lock.
            // It must be the file first opened, not whatever has the name
            // now (another program may have put a file in its place).
            worker.opened = true;
            worker.archive.reset(std::fopen(run.file.c_str(), "rb"));
            PlatformFileId identity;
            worker.same =
                worker.archive &&
                (!run.identity_known || (platform_stream_id(worker.archive.get(), &identity) == 1 &&
                                         identity == run.identity));
        }
        ExtractOutcome outcome;
        // An exception must not leave a worker: it would end the program.
        try {
            if (!worker.archive) {
                outcome.failure = ExtractFailure::cannot_open_again;
            } else if (!worker.same) {
                outcome.failure = ExtractFailure::replaced;
            } else {
                if (!worker.compressor)
                    worker.compressor.reset(png_compressor_new());
                const std::unique_ptr<JobShare> share = job_run.admit(job.memory);
                outcome = work_on(worker.archive.get(), worker.compressor.get(), job);
            }
        } catch (const std::exception &e) {
            outcome = ExtractOutcome();
            outcome.failure = ExtractFailure::exception;
            // Keeping the text may itself run out of memory; then it goes.
            try {
                outcome.detail = e.what();
            } catch (const std::exception &) {
                outcome.detail.clear();
            }
        }
        return outcome;
    };
    JobSettings settings;
    settings.workers = run.workers;
    settings.budget = run.budget;
    // A job's share goes back when its file is written; the outcomes waiting
    // to be reported are a few words each, so workers need no window.
    settings.after = [&jobs](size_t i) { return job_after(jobs[i]); };
    OrderedJobs<ExtractOutcome, Worker> pool(jobs.size(), settings, work);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const ExtractOutcome outcome = pool.take(i);
        report(i, outcome);
        if (stop_at_failure && !outcome.ok)
            break;
    }
}

} // namespace extract_internal
