#include "pacer.h"

#include <cerrno>
#include <ctime>

timespec toTimespec(int64_t ns)
{
    timespec when;
    when.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
    when.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return when;
}

int64_t monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

nextSet nextDeadline(int64_t deadline, int64_t now, int64_t period)
{
    nextSet next{deadline + period, 0};
    if (next.m_deadline < now) {
        const int64_t late = now - next.m_deadline;
        const int64_t missed = (late + period - 1) / period;
        next.m_deadline += missed * period;
        next.m_skipped = static_cast<uint64_t>(missed);
    }
    return next;
}

int sleepUntil(int64_t deadline)
{
    const timespec when = toTimespec(deadline);
    return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
}

void pauseFor(int64_t ns)
{
    const int64_t until = monotonicNs() + ns;
    while (sleepUntil(until) == EINTR) {
    }
}
