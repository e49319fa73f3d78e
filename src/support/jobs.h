// An ordered job runner: jobs 0 to count - 1 run on a pool of workers, and
// their outcomes are handed back in job order, so that what a front end
// writes and prints from them is the same for every number of workers.
//
// - Workers start lazily, each started by one already running, while the
//   jobs left would keep one more busy for longer than its start costs; the
//   thread that takes the outcomes runs a job itself when no worker has
//   claimed it yet (so with one worker, or none started, it runs them all).
// - A look-ahead window bounds how far past the outcome taken next the
//   workers may claim jobs.
// - A memory budget (support/budget.h) bounds what the jobs in flight hold:
//   a job asks for its share (JobRun::admit) before it takes its memory.
// - A job may have to wait for an earlier one to end (two files that are one
//   on a disk that ignores case): it starts only once that one has ended.
// - A job that throws on a worker is given back and run again by the taking
//   thread, where the exception reaches the caller of take.
// Only the thread that made the runner calls take and finish.
#pragma once

#include "support/budget.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

constexpr size_t JOB_NONE = SIZE_MAX;

struct JobSettings {
    unsigned workers = 1; // threads at most; below 2, every job runs on the taking thread
    size_t   window = 0;  // jobs claimed at most past the one taken next; 0: no bound
    uint64_t budget = uint64_t{640} << 20; // bytes the jobs in flight hold at most
    // Shares held until the outcome is used (take_in_order) rather than
    // given back when the job ends (take); see support/budget.h.
    bool held_until_used = false;
    // The job that must have ended before job i starts, or JOB_NONE.
    std::function<size_t(size_t)> after;
};

// The scheduling of an ordered run, whatever its outcomes are: which job
// runs where and when. The typed runner below is what callers use.
class JobScheduler {
  public:
    // Runs job i on the worker slot given (0: the taking thread; 1 on: the
    // workers). True when its outcome was stored; false when it was given
    // back (the taking thread then runs it on slot 0).
    using Body = std::function<bool(size_t job, size_t slot)>;

    JobScheduler(size_t count, JobSettings settings, Body body);
    ~JobScheduler();
    JobScheduler(const JobScheduler &) = delete;
    JobScheduler &operator=(const JobScheduler &) = delete;

    // Worker slots a run of count jobs may use, the taking thread's among
    // them: no more workers than jobs, and none for fewer than two.
    static size_t slots_for(size_t count, const JobSettings &settings);

    // Waits until job i has ended, running it on the taking thread when no
    // worker has (or one gave it back). Jobs are taken in order, each once.
    void take(size_t i);
    // Stops claiming jobs, ends the budget's waits and joins the workers.
    // Jobs running end first; those not begun never run.
    void finish();

    // A job's share of the budget, by the rule of the settings; null once
    // the run is being given up (the job then stops).
    std::unique_ptr<JobShare> admit(size_t job, uint64_t bytes);

  private:
    enum class State : uint8_t { waiting, claimed, stored, given_back, ended };
    bool worth_another() const;
    void start_worker(std::unique_lock<std::mutex> &lock);
    void work(size_t slot);
    bool may_start(size_t i) const;

    const size_t            count_;
    JobSettings             settings_;
    Body                    body_;
    JobBudget               budget_;
    std::vector<State>      states_;
    size_t                  next_ = 0;  // the next job to claim
    size_t                  taken_ = 0; // jobs taken so far
    size_t                  most_ = 0;  // workers at most
    size_t                  started_ = 0;
    size_t                  starting_ = 0; // being started by the system
    uint64_t                spent_ns_ = 0; // by the workers, on...
    uint64_t                ran_ = 0;      // ...so many jobs
    bool                    stopping_ = false;
    std::mutex              mutex_;
    size_t                  awaited_ = JOB_NONE; // the job the taking thread waits for
    size_t                  waiting_ = 0;        // workers waiting on changed_
    std::condition_variable ready_;              // the awaited job ended
    std::condition_variable changed_; // for the workers: a job ended, the window moved, or stopping
    std::condition_variable started_all_;
    std::vector<std::thread> pool_;
};

// What a job is handed: its number, its worker's own state, and its way to
// the budget.
template <typename State> struct JobRun {
    size_t        job;
    State        &state;
    JobScheduler &scheduler;
    // The job's share of the budget (see JobScheduler::admit).
    std::unique_ptr<JobShare> admit(uint64_t bytes) { return scheduler.admit(job, bytes); }
};

// No state of a worker's own.
struct JobNoState {};

// Jobs whose outcomes (any movable type) are taken in order. State is each
// worker's own (a stream, a compressor, a cache), made empty and filled by
// the jobs as they need: the taking thread has one too.
template <typename Outcome, typename State = JobNoState> class OrderedJobs {
  public:
    using Work = std::function<Outcome(JobRun<State> &run)>;

    OrderedJobs(size_t count, JobSettings settings, Work work)
        : work_(std::move(work)), outcomes_(count),
          states_(JobScheduler::slots_for(count, settings)),
          scheduler_(count, std::move(settings),
                     [this](size_t job, size_t slot) { return run(job, slot); })
    {
    }
    // The outcomes never taken go first, once the workers are done: the
    // shares they hold go back to the scheduler's budget, destroyed after.
    ~OrderedJobs()
    {
        scheduler_.finish();
        outcomes_.clear();
    }
    OrderedJobs(const OrderedJobs &) = delete;
    OrderedJobs &operator=(const OrderedJobs &) = delete;

    // Job i's outcome, once the jobs before it were taken.
    Outcome take(size_t i)
    {
        scheduler_.take(i);
        Outcome outcome = std::move(*outcomes_[i]);
        outcomes_[i].reset();
        return outcome;
    }

    // Ends the run early: see JobScheduler::finish.
    void finish() { scheduler_.finish(); }

  private:
    bool run(size_t job, size_t slot)
    {
        JobRun<State> context{job, states_[slot], scheduler_};
        if (slot == 0) {
            outcomes_[job].emplace(work_(context));
            return true;
        }
        // Nothing may leave a worker: an exception there would end the
        // program at once.
        try {
            outcomes_[job].emplace(work_(context));
            return true;
        } catch (...) {
            outcomes_[job].reset();
            return false;
        }
    }

    Work                                work_;
    std::vector<std::optional<Outcome>> outcomes_;
    std::vector<State>                  states_;
    JobScheduler                        scheduler_; // last: its workers use the above
};
