/*
 * Reads a clock as one signed 64-bit count and sleeps towards absolute times on CLOCK_MONOTONIC.
 */
#include "monoclock.h"

#include <cerrno>

int64_t clockNs(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

int64_t clockUs(clockid_t clock)
{
    return clockNs(clock) / kNsPerUs;
}

int64_t monotonicNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

int64_t monotonicUs()
{
    return clockUs(CLOCK_MONOTONIC);
}

timespec toTimespec(int64_t ns)
{
    timespec when;
    when.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    // Below one second for ns not negative: 1500000000 gives 1 s and 500000000 ns.
    when.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return when;
}

int sleepUntil(int64_t deadline)
{
    const timespec when = toTimespec(deadline);
    return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
}

void pauseFor(int64_t ns)
{
    const int64_t until = monotonicNs() + ns;
    // The deadline is computed once, so going back to sleep after EINTR does not lengthen the
    // pause.
    while (sleepUntil(until) == EINTR) {
    }
}
