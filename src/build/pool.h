// The workers that convert a plan's entries ahead of the writer: the
// converted entries prepared on several threads at once and handed to the
// writer in the archive's order, within a memory budget, the same bytes for
// every number of workers. One narrow seam (a pool made for a plan, entries
// taken in order), so that another runner of ordered jobs can take its place.
#pragma once

#include "build/convert.h"
#include "build/plan.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The memory that conversions in flight may hold together, as the caller
// keeps it: the conversion of the entry written next never waits, others go
// in where their cost fits (take_in_order), and every share is given back.
class BuildBudget {
  public:
    virtual ~BuildBudget() = default;
    virtual void set_first_unwritten(uint64_t position) = 0;
    virtual bool take_in_order(uint64_t position, uint64_t bytes) = 0;
    virtual void take_now(uint64_t bytes) = 0;
    virtual void give_back(uint64_t bytes) = 0;
    virtual void abandon() = 0;
};

class BuildPool {
  public:
    // The plan's entries and context are the caller's, and the budget, for
    // as long as the pool lives. At most jobs workers, started as the work
    // shows they pay for their start.
    BuildPool(const BuildContext &context, const std::vector<BuildEntry> &entries, unsigned jobs,
              BuildBudget &budget);
    ~BuildPool();
    BuildPool(const BuildPool &) = delete;
    BuildPool &operator=(const BuildPool &) = delete;

    // Converted entry i (build_prepare), once every converted entry before
    // it was taken; converted here when no worker has taken it.
    std::unique_ptr<BuildPrepared> take(size_t i);

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
