#include "support/jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Work of uneven length, so that later jobs often end before earlier ones.
void busy(size_t i)
{
    std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 13 * 50));
}

// Raises *most to value if it is larger.
void raise_to(std::atomic<uint64_t> &most, uint64_t value)
{
    uint64_t seen = most.load();
    while (value > seen && !most.compare_exchange_weak(seen, value)) {
    }
}

} // namespace

// Outcomes come back in job order and each job runs once, however many
// workers there are and whatever order they finish in.
TEST(Jobs, OutcomesInOrderForEveryNumberOfWorkers)
{
    for (unsigned workers : {0u, 1u, 2u, 3u, 8u, 64u}) {
        SCOPED_TRACE(workers);
        const size_t                  count = 300;
        std::vector<std::atomic<int>> runs(count);
        JobSettings                   settings;
        settings.workers = workers;
        OrderedJobs<std::string> jobs(count, settings, [&](JobRun<JobNoState> &run) {
            busy(run.job);
            ++runs[run.job];
            return "job " + std::to_string(run.job);
        });
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(jobs.take(i), "job " + std::to_string(i));
        for (size_t i = 0; i < count; ++i)
            EXPECT_EQ(runs[i].load(), 1) << i;
    }
}

// Each worker has a state of its own: no two jobs use one at once.
TEST(Jobs, EachWorkerHasItsOwnState)
{
    struct State {
        std::atomic<int> users{0};
        int              jobs = 0;
    };
    std::atomic<bool> shared{false};
    JobSettings       settings;
    settings.workers = 8;
    OrderedJobs<int, State> jobs(200, settings, [&](JobRun<State> &run) {
        if (++run.state.users > 1)
            shared = true;
        busy(run.job);
        ++run.state.jobs;
        --run.state.users;
        return 0;
    });
    for (size_t i = 0; i < 200; ++i)
        jobs.take(i);
    EXPECT_FALSE(shared.load());
}

// What the jobs in flight hold stays within the budget. Shares given back
// when a job ends: the budget, or the largest job alone. Shares held until
// the outcome is taken: the budget and one job more, and the run never
// stalls on outcomes waiting to be taken.
TEST(Jobs, BudgetBoundsWhatJobsHold)
{
    struct Case {
        const char *what;
        bool        held_until_used;
    };
    for (const Case &c :
         {Case{"given back at the job's end", false}, Case{"held until taken", true}}) {
        SCOPED_TRACE(c.what);
        const uint64_t        budget = 1000;
        std::atomic<uint64_t> held{0}, most{0}, running{0}, most_running{0};
        const auto            cost = [](size_t i) { return uint64_t{100} + (i % 5) * 150; };
        JobSettings           settings;
        settings.workers = 8;
        settings.budget = budget;
        settings.held_until_used = c.held_until_used;
        using Held = std::unique_ptr<JobShare>;
        OrderedJobs<Held> jobs(120, settings, [&](JobRun<JobNoState> &run) {
            Held share = run.admit(cost(run.job));
            EXPECT_NE(share, nullptr);
            raise_to(most, held += cost(run.job));
            raise_to(most_running, ++running);
            // The first job waits a while for a worker's to join it, so
            // that the budget is shared however slowly threads start.
            for (int wait = 0; run.job == 0 && running.load() < 2 && wait < 5000; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            busy(run.job);
            --running;
            if (!c.held_until_used) {
                held -= cost(run.job);
                share.reset();
            }
            return share;
        });
        for (size_t i = 0; i < 120; ++i) {
            Held share = jobs.take(i);
            if (c.held_until_used) {
                held -= share->bytes();
                share.reset();
            }
        }
        const uint64_t largest = cost(4);
        EXPECT_LE(most.load(), c.held_until_used ? budget + largest : budget);
        // The workers did share the budget: two jobs held shares at once
        // (the first waits for that), though not always the largest ones.
        EXPECT_GT(most_running.load(), 1u);
    }
}

// Workers claim no job past the window ahead of the outcome taken next.
TEST(Jobs, WindowBoundsTheLookAhead)
{
    std::atomic<size_t>   taking{0};
    std::atomic<uint64_t> ahead{0};
    JobSettings           settings;
    settings.workers = 8;
    settings.window = 4;
    OrderedJobs<int> jobs(200, settings, [&](JobRun<JobNoState> &run) {
        const size_t taken = taking.load();
        raise_to(ahead, run.job > taken ? run.job - taken : 0);
        busy(run.job);
        return 0;
    });
    for (size_t i = 0; i < 200; ++i) {
        taking = i;
        jobs.take(i);
        busy(i + 3);
    }
    // Taken next is job i from the moment take(i) begins, which this count
    // can see one job late.
    EXPECT_LE(ahead.load(), 4u);
}

// A job that must follow another starts only once that one has ended.
TEST(Jobs, JobAfterAnotherStartsOnceItHasEnded)
{
    const size_t                  count = 100;
    std::vector<std::atomic<int>> ended(count);
    std::atomic<int>              early{0};
    JobSettings                   settings;
    settings.workers = 8;
    // Every job from 10 on follows the one ten before it.
    settings.after = [](size_t i) { return i >= 10 ? i - 10 : JOB_NONE; };
    OrderedJobs<int> jobs(count, settings, [&](JobRun<JobNoState> &run) {
        if (run.job >= 10 && ended[run.job - 10].load() == 0)
            ++early;
        busy(run.job * 3);
        ended[run.job] = 1;
        return 0;
    });
    for (size_t i = 0; i < count; ++i)
        jobs.take(i);
    EXPECT_EQ(early.load(), 0);
}

// A job that throws on a worker is run again by the taking thread, so its
// outcome still arrives in its turn; one that throws there too reaches the
// caller of take, and the runner still ends cleanly.
TEST(Jobs, FailingJobs)
{
    const std::thread::id taker = std::this_thread::get_id();
    JobSettings           settings;
    settings.workers = 4;
    {
        std::atomic<int>    thrown{0};
        OrderedJobs<size_t> jobs(50, settings, [&](JobRun<JobNoState> &run) {
            busy(run.job);
            if (run.job % 7 == 3 && std::this_thread::get_id() != taker) {
                ++thrown;
                throw std::runtime_error("worker out of memory");
            }
            return run.job;
        });
        for (size_t i = 0; i < 50; ++i)
            EXPECT_EQ(jobs.take(i), i);
    }
    OrderedJobs<size_t> jobs(50, settings, [&](JobRun<JobNoState> &run) {
        if (run.job == 20)
            throw std::runtime_error("always");
        busy(run.job);
        return run.job;
    });
    for (size_t i = 0; i < 20; ++i)
        EXPECT_EQ(jobs.take(i), i);
    EXPECT_THROW(jobs.take(20), std::runtime_error);
}

// Ended early (a caller gives up), the runner stops claiming jobs, ends the
// waits for room and joins its workers: jobs not begun never run, and those
// waiting for the budget (three hold it all) are told to stop.
TEST(Jobs, FinishedEarly)
{
    std::atomic<int> ran{0};
    JobSettings      settings;
    settings.workers = 4;
    settings.window = 8;
    settings.budget = 300;
    settings.held_until_used = true;
    using Held = std::unique_ptr<JobShare>;
    {
        OrderedJobs<Held> jobs(1000, settings, [&](JobRun<JobNoState> &run) {
            ++ran;
            return run.admit(100);
        });
        jobs.take(0);
        jobs.take(1);
    }
    // Two taken, the window ahead of them, nothing more.
    EXPECT_LE(ran.load(), 2 + 8);
    EXPECT_GE(ran.load(), 2);
}
