#include "pacer.h"

nextSet nextDeadline(int64_t deadline, int64_t now, int64_t period)
{
    nextSet next{deadline + period, 0};
    if (next.m_deadline < now) {
        // The last deadline already passed: its set goes at once, the ones
        // before it are left out.
        const int64_t missed = (now - next.m_deadline) / period;
        next.m_deadline += missed * period;
        next.m_skipped = static_cast<uint64_t>(missed);
    }
    return next;
}
