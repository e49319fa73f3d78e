// The memory that pictures in flight may hold together, whatever the number
// of workers: a job whose picture would carry them past the budget waits
// until others have given their share back.
//
// Two rules of admission, for the two ways results are used:
// - take: for work that gives its share back when it ends (an extraction's
//   file, written and closed by the job itself). A picture is let in
//   whenever nothing else is held, so the largest one always gets its turn,
//   alone if need be: the peak is the budget or the largest picture's own
//   cost, whichever is more.
// - take_in_order: for work whose results are held until they are used in
//   order (an archive's entries, each written in its turn). The work at
//   position first_unused never waits, and no other waits for it, so that
//   nothing waits on a share that waits on it; other work goes in only where
//   its bytes fit beside what is held. The peak is then the budget and one
//   picture more.
// Both end every wait, now and later, once the budget is abandoned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class JobBudget {
  public:
    explicit JobBudget(uint64_t limit) : limit_(limit) {}
    JobBudget(const JobBudget &) = delete;
    JobBudget &operator=(const JobBudget &) = delete;

    uint64_t limit() const { return limit_; }

    // Waits until the bytes fit beside what is held, or nothing is. False,
    // with nothing taken, once the budget is abandoned.
    bool take(uint64_t bytes)
    {
        std::unique_lock<std::mutex> hold(lock_);
        room_.wait(hold, [&] { return abandoned_ || held_ == 0 || held_ + bytes <= limit_; });
        if (abandoned_)
            return false;
        held_ += bytes;
        return true;
    }

    // Waits until the work at position may go in (see above). False, with
    // nothing taken, once the budget is abandoned.
    bool take_in_order(uint64_t position, uint64_t bytes)
    {
        std::unique_lock<std::mutex> hold(lock_);
        room_.wait(hold, [&] {
            return abandoned_ || position <= first_unused_ || held_ + bytes <= limit_;
        });
        if (abandoned_)
            return false;
        held_ += bytes;
        return true;
    }

    // The position of the work whose result is used next.
    void set_first_unused(uint64_t position)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            first_unused_ = position;
        }
        room_.notify_all();
    }
    void give_back(uint64_t bytes)
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            held_ -= bytes;
        }
        room_.notify_all();
    }

    // Ends every wait, now and later: the work is being given up, and what
    // holds the budget may never give it back.
    void abandon()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            abandoned_ = true;
        }
        room_.notify_all();
    }

    // What is held now.
    uint64_t held() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return held_;
    }

  private:
    const uint64_t          limit_;
    mutable std::mutex      lock_;
    std::condition_variable room_;
    uint64_t                held_ = 0;
    uint64_t                first_unused_ = 0;
    bool                    abandoned_ = false;
};

// A share of the budget, given back however the work ends.
class JobShare {
  public:
    // Bytes already taken (take or take_in_order), to be given back.
    struct Taken {};
    JobShare(JobBudget &budget, uint64_t bytes, Taken) : budget_(budget), bytes_(bytes) {}
    ~JobShare() { budget_.give_back(bytes_); }
    JobShare(const JobShare &) = delete;
    JobShare &operator=(const JobShare &) = delete;

    uint64_t bytes() const { return bytes_; }

  private:
    JobBudget &budget_;
    uint64_t   bytes_;
};
