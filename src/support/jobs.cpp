#include "support/jobs.h"

#include "support/msg.h"
#include "support/platform.h"

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

// What starting a worker costs (a thread, its share of the allocator and its
// first pages of memory): about 0.1 ms on a loaded machine. Another worker
// must have at least twice that to do.
constexpr uint64_t WORKER_START_NS = 200000;

} // namespace

size_t JobScheduler::slots_for(size_t count, const JobSettings &settings)
{
    const size_t most = std::min<size_t>(settings.workers, count);
    return (most >= 2 ? most : 0) + 1;
}

JobScheduler::JobScheduler(size_t count, JobSettings settings, Body body)
    : count_(count), settings_(std::move(settings)), body_(std::move(body)),
      budget_(settings_.budget), states_(count, State::waiting)
{
    most_ = slots_for(count_, settings_) - 1;
    if (most_ == 0)
        return;
    // Room for every worker's thread, so that keeping one never fails.
    pool_.reserve(most_);
    std::unique_lock<std::mutex> lock(mutex_);
    start_worker(lock);
}

JobScheduler::~JobScheduler()
{
    finish();
}

void JobScheduler::finish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    lock.unlock();
    // The jobs waiting for room would wait behind outcomes never taken.
    budget_.abandon();
    lock.lock();
    // No worker starts another once stopping: those being started are the
    // last to join the pool.
    started_all_.wait(lock, [this] { return starting_ == 0; });
    lock.unlock();
    for (std::thread &thread : pool_)
        thread.join();
    pool_.clear();
}

// The lock held.
bool JobScheduler::may_start(size_t i) const
{
    return settings_.window == 0 || i < taken_ + settings_.window;
}

void JobScheduler::take(size_t i)
{
    if (i != taken_ || i >= count_)
        msg_fatal("BUG: job %lu taken out of order", static_cast<unsigned long>(i));
    budget_.set_first_unused(i);
    std::unique_lock<std::mutex> lock(mutex_);
    bool                         here = false;
    if (next_ == i) {
        // No worker has claimed it: it is quicker run here than waited for.
        ++next_;
        states_[i] = State::claimed;
        here = true;
    } else {
        awaited_ = i;
        ready_.wait(lock,
                    [&] { return states_[i] == State::stored || states_[i] == State::given_back; });
        awaited_ = JOB_NONE;
        // Its worker could not keep its outcome (memory ran out even for
        // that): run here, where a failure reaches the caller.
        here = states_[i] == State::given_back;
    }
    if (here) {
        lock.unlock();
        body_(i, 0);
        lock.lock();
    }
    states_[i] = State::ended;
    ++taken_;
    // The window moved, and a job waiting for this one may start.
    if (waiting_ > 0)
        changed_.notify_all();
}

std::unique_ptr<JobShare> JobScheduler::admit(size_t job, uint64_t bytes)
{
    const bool in =
        settings_.held_until_used ? budget_.take_in_order(job, bytes) : budget_.take(bytes);
    if (!in)
        return nullptr;
    try {
        return std::make_unique<JobShare>(budget_, bytes, JobShare::Taken{});
    } catch (...) {
        budget_.give_back(bytes);
        throw;
    }
}

// Whether one more worker pays for its start, the lock held: the jobs left
// beside the one about to be claimed, at the mean time of those run so far,
// shared among the workers with the new one. Before any job has run there
// is nothing to judge by, and one more starts.
bool JobScheduler::worth_another() const
{
    if (stopping_ || started_ >= most_ || count_ - next_ < 2)
        return false;
    if (ran_ == 0)
        return true;
    const uint64_t left = (count_ - next_ - 1) * (spent_ns_ / ran_);
    return left / (started_ + 1) >= WORKER_START_NS;
}

// Starts a worker, the lock held before and after (not while the system
// starts the thread). A thread the system will not start ends the starting:
// the workers running carry the run, and the taking thread with them.
void JobScheduler::start_worker(std::unique_lock<std::mutex> &lock)
{
    const size_t slot = ++started_;
    ++starting_;
    lock.unlock();
    std::thread thread;
    bool        ok = true;
    try {
        thread = platform_start_thread([this, slot] { work(slot); });
    } catch (const std::exception &) {
        ok = false;
    }
    lock.lock();
    if (ok)
        pool_.push_back(std::move(thread)); // within the room reserved
    else
        most_ = --started_;
    if (--starting_ == 0)
        started_all_.notify_all();
}

void JobScheduler::work(size_t slot)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (bool started = false;; started = false) {
        // One start at most before each job, so that the starts spread over
        // the workers as they run.
        for (;;) {
            if (stopping_ || next_ >= count_)
                return;
            if (!may_start(next_)) {
                ++waiting_;
                changed_.wait(lock);
                --waiting_;
                continue;
            }
            if (started || !worth_another())
                break;
            start_worker(lock);
            started = true;
        }
        const size_t i = next_++;
        states_[i] = State::claimed;
        const size_t after = settings_.after ? settings_.after(i) : JOB_NONE;
        if (after != JOB_NONE) {
            // Claimed before this one, so it never waits for this one.
            ++waiting_;
            changed_.wait(lock, [&] {
                return stopping_ || states_[after] == State::stored ||
                       states_[after] == State::ended;
            });
            --waiting_;
            if (stopping_) {
                states_[i] = State::given_back;
                if (awaited_ == i)
                    ready_.notify_one();
                return;
            }
        }
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        bool       stored = false;
        try {
            stored = body_(i, slot);
        } catch (...) {
        }
        const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - start);
        lock.lock();
        spent_ns_ += static_cast<uint64_t>(spent.count());
        ++ran_;
        states_[i] = stored ? State::stored : State::given_back;
        // Woken only by what they wait for: a wake-up for every job that
        // ends costs the taking thread as much as a small job.
        if (awaited_ == i)
            ready_.notify_one();
        if (waiting_ > 0)
            changed_.notify_all();
    }
}
