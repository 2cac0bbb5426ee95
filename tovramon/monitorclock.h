// The monitor's clocks in microseconds: the monotonic clock for every
// duration, the wall clock only for the times it prints.
#ifndef MONITORCLOCK_H
#define MONITORCLOCK_H

#include <cstdint>
#include <ctime>
#include <sys/time.h>

constexpr int64_t kUsPerSecond = 1000000;

// Now on clock (CLOCK_MONOTONIC or CLOCK_REALTIME).
inline int64_t clockUs(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * kUsPerSecond + now.tv_nsec / 1000;
}

inline int64_t monotonicUs()
{
    return clockUs(CLOCK_MONOTONIC);
}

inline int64_t microsOf(const timeval& stamp)
{
    return static_cast<int64_t>(stamp.tv_sec) * kUsPerSecond + stamp.tv_usec;
}

inline timeval stampOf(int64_t us)
{
    timeval stamp;
    stamp.tv_sec = static_cast<time_t>(us / kUsPerSecond);
    stamp.tv_usec = static_cast<suseconds_t>(us % kUsPerSecond);
    return stamp;
}

#endif
