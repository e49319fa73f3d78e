#include "build/pool.h"

#include "support/msg.h"
#include "support/platform.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A conversion's part of the budget, given back however its entry ends.
class Share : public BuildShare {
  public:
    Share(BuildBudget &budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ~Share() override { budget_.give_back(bytes_); }
    Share(const Share &) = delete;
    Share &operator=(const Share &) = delete;

  private:
    BuildBudget &budget_;
    uint64_t     bytes_;
};

} // namespace

// The converted entries prepared on several threads at once, and handed to
// the writer in the archive's order. What the preparations hold, from the
// moment one begins until its entry is written, stays within the memory
// budget: each is let in once its cost fits, and the entry to be written
// next at once (see budget.h), so that memory stays bounded however many
// files and workers there are. The writer prepares an entry itself when no worker has
// taken it (with -j 1, or when no thread could be started, or before the
// first worker is running).
//
// Workers are started as the work shows it is worth it, each by a worker
// already running, so that the starts overlap with the work and with one
// another: the first at once, then one more before a worker takes an entry
// while the entries left, at the mean time an entry has taken so far, would
// keep each worker busy for longer than a worker's start costs.
class BuildPool::Impl {
  public:
    Impl(const BuildContext &context, const std::vector<BuildEntry> &entries, unsigned jobs,
         BuildBudget &budget)
        : context_(context), entries_(entries), results_(entries.size()),
          given_back_(entries.size(), false), budget_(budget)
    {
        for (const BuildEntry &entry : entries)
            unclaimed_ += entry.converted ? 1 : 0;
        // No more workers than pictures.
        most_ = std::min<size_t>(jobs, unclaimed_);
        if (most_ < 2)
            return;
        // Room for every worker's thread, so that keeping one never fails.
        pool_.reserve(most_);
        std::unique_lock<std::mutex> lock(mutex_);
        start_worker(lock);
    }

    ~Impl()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        lock.unlock();
        // The entries the workers wait behind will not be written now.
        budget_.abandon();
        lock.lock();
        // No worker starts another once stopping: those being started are
        // the last to join the pool.
        started_all_.wait(lock, [this] { return starting_ == 0; });
        lock.unlock();
        for (std::thread &thread : pool_)
            thread.join();
    }

    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    // Entry i's preparation, once entries before it were taken.
    std::unique_ptr<BuildPrepared> take(size_t i)
    {
        budget_.set_first_unwritten(i);
        std::unique_lock<std::mutex> lock(mutex_);
        claim_to(i);
        if (next_ == i) {
            ++next_;
            --unclaimed_;
            lock.unlock();
            return prepare_in_order(cache(), i);
        }
        awaited_ = i;
        ready_.wait(lock, [&] { return results_[i] != nullptr || given_back_[i]; });
        awaited_ = NONE;
        if (results_[i])
            return std::move(results_[i]);
        // Its worker ran out of memory even for the entry's failure: the
        // writer prepares it again, where running out ends the run. Later
        // entries may hold the budget until this one is written, so it
        // takes its share without waiting.
        lock.unlock();
        return build_prepare(context_, cache(), entries_[i],
                             [this](uint64_t cost, BuildPrepared *out) {
                                 budget_.take_now(cost);
                                 out->share = std::make_unique<Share>(budget_, cost);
                                 return true;
                             });
    }

  private:
    // What starting a worker costs, measured here (a thread, its share of
    // the allocator and its first pages of memory): about 0.1 ms on a
    // loaded machine. Another worker must have at least twice that to do.
    static constexpr uint64_t WORKER_START_NS = 200000;

    // The writer's cache, made when it first prepares an entry.
    ColCache *cache()
    {
        if (!cache_)
            cache_.reset(col_cache_new());
        return cache_.get();
    }

    // Raw entries are the writer's own: the workers pass over them.
    // Every converted entry before i was taken, so what lies between the
    // workers' next and i is raw.
    void claim_to(size_t i)
    {
        while (next_ < i && !entries_[next_].converted)
            ++next_;
    }

    // Entry i prepared once the budget lets it in.
    std::unique_ptr<BuildPrepared> prepare_in_order(ColCache *cache, size_t i)
    {
        return build_prepare(context_, cache, entries_[i], [&](uint64_t cost, BuildPrepared *out) {
            if (!budget_.take_in_order(i, cost))
                return false;
            out->share = std::make_unique<Share>(budget_, cost);
            return true;
        });
    }

    // Whether one more worker pays for its start, the lock held: the entries
    // left beside the one about to be taken, at the mean time of those
    // prepared, shared among the workers with the new one. Before any entry
    // is prepared there is nothing to judge by, and one more starts.
    bool worth_another() const
    {
        if (stopping_ || started_ >= most_ || unclaimed_ < 2)
            return false;
        if (prepared_ == 0)
            return true;
        const uint64_t left = (unclaimed_ - 1) * (spent_ns_ / prepared_);
        return left / (started_ + 1) >= WORKER_START_NS;
    }

    // Starts a worker, the lock held before and after (not while the system
    // starts the thread). A thread the system will not start ends the
    // starting: the workers running carry the run.
    void start_worker(std::unique_lock<std::mutex> &lock)
    {
        ++started_;
        ++starting_;
        lock.unlock();
        std::thread thread;
        bool        ok = true;
        try {
            thread = platform_start_thread([this] { work(); });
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

    void work()
    {
        ColCachePtr                  cache; // made at the first picture: a worker may get none
        std::unique_lock<std::mutex> lock(mutex_);
        for (bool started = false;; started = false) {
            // One start at most before each entry, so that the starts spread
            // over the workers as they run.
            for (;;) {
                while (next_ < entries_.size() && !entries_[next_].converted)
                    ++next_;
                if (stopping_ || next_ >= entries_.size())
                    return;
                if (started || !worth_another())
                    break;
                start_worker(lock);
                started = true;
            }
            const size_t i = next_++;
            --unclaimed_;
            lock.unlock();
            // Nothing may leave the thread: an exception there would end the
            // program at once, the archive's temporary left behind.
            const auto                     start = std::chrono::steady_clock::now();
            std::unique_ptr<BuildPrepared> prepared;
            try {
                if (!cache)
                    cache.reset(col_cache_new());
            } catch (const std::exception &) {
            }
            try {
                if (cache)
                    prepared = prepare_in_order(cache.get(), i);
            } catch (const std::exception &) {
            }
            const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - start);
            lock.lock();
            spent_ns_ += static_cast<uint64_t>(spent.count());
            ++prepared_;
            if (prepared)
                results_[i] = std::move(prepared);
            else
                given_back_[i] = true;
            // Only the writer waits here, and only for the entry it writes.
            if (awaited_ == i)
                ready_.notify_one();
        }
    }

    const BuildContext                         &context_;
    const std::vector<BuildEntry>              &entries_;
    std::vector<std::unique_ptr<BuildPrepared>> results_;
    std::vector<bool>                           given_back_; // no result: the writer prepares it
    BuildBudget                                &budget_;
    size_t                                      next_ = 0;
    size_t                                      unclaimed_ = 0; // converted entries not yet taken
    bool                                        stopping_ = false;
    static constexpr size_t                     NONE = SIZE_MAX;
    size_t                                      awaited_ = NONE; // the entry the writer waits for
    size_t                                      most_ = 0;       // workers at most
    size_t                                      started_ = 0;
    size_t                                      starting_ = 0; // being started by the system
    uint64_t                                    spent_ns_ = 0; // by the workers, on...
    uint64_t                                    prepared_ = 0; // ...so many entries
    std::mutex                                  mutex_;
    std::condition_variable                     ready_;
    std::condition_variable                     started_all_;
    std::vector<std::thread>                    pool_;
    ColCachePtr                                 cache_; // the writer's own
};

BuildPool::BuildPool(const BuildContext &context, const std::vector<BuildEntry> &entries,
                     unsigned jobs, BuildBudget &budget)
    : impl_(std::make_unique<Impl>(context, entries, jobs, budget))
{
}

BuildPool::~BuildPool() = default;

std::unique_ptr<BuildPrepared> BuildPool::take(size_t i)
{
    return impl_->take(i);
}
