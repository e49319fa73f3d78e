// The size of lumpkit's memory budget of pictures in flight (the runner's
// JobBudget, support/budget.h).
#pragma once

#include <cstdint>
#include <cstdlib>

namespace lumpkit {

// Two pictures of the largest size extract converts (16384 x 16384) at once.
constexpr uint64_t PICTURE_BUDGET = uint64_t{640} << 20;

// The budget in bytes: PICTURE_BUDGET, or the MiB that the environment
// variable LUMPKIT_MEMORY_BUDGET gives (a whole number from 1 on; anything
// else is ignored). A knob for the tests, which show the budget at work on
// small pictures; not in the manual.
inline uint64_t picture_budget()
{
    const char *text = std::getenv("LUMPKIT_MEMORY_BUDGET");
    if (!text || *text == '\0')
        return PICTURE_BUDGET;
    uint64_t mib = 0;
    for (const char *c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || mib > (uint64_t{1} << 30))
            return PICTURE_BUDGET;
        mib = mib * 10 + static_cast<uint64_t>(*c - '0');
    }
    return mib == 0 ? PICTURE_BUDGET : mib << 20;
}

} // namespace lumpkit
