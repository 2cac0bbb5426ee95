#include "pacer.h"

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
