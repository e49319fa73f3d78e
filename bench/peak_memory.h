// The peak resident memory of the benchmark's own process, which the
// benchmarks print beside their times.
#pragma once

#if defined(__unix__) || defined(__APPLE__)
#    include <sys/resource.h>
#    define BENCH_HAVE_RUSAGE 1
#endif

// Peak resident set in KiB, or -1 where the platform does not say.
inline long peak_rss_kib()
{
#ifdef BENCH_HAVE_RUSAGE
    struct rusage usage {};
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return -1;
#    ifdef __APPLE__
    return usage.ru_maxrss / 1024;
#    else
    return usage.ru_maxrss;
#    endif
#else
    return -1;
#endif
}
