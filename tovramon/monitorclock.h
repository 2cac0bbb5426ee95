// The monitor's receive times in microseconds: the clocks are monoclock.h's
// (the monotonic clock for every duration, the wall clock only for the
// times it prints); these turn a kernel's or a log's time stamp into
// microseconds and back.
#ifndef MONITORCLOCK_H
#define MONITORCLOCK_H

#include <cstdint>
#include <ctime>
#include <sys/time.h>

#include "monoclock.h"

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
