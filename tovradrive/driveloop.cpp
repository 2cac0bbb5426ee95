/*
 * Each pass shows the live values and sends one set, works out the next deadline and sleeps until
 * it, until the count, the end time or the stop flag ends the loop. The park set then goes out
 * through the same cluster, unless the limits leave it out or the keeper finds the interface away.
 */
#include "driveloop.h"

#include "pacer.h"

#include <cerrno>

runResult runSets(driveCluster& cluster, const liveValues& live, const runLimits& limits,
                  int64_t first, const volatile sig_atomic_t& stop, linkKeeper* keeper)
{
    const auto waitUntil = [keeper](int64_t deadline) {
        return keeper != nullptr ? keeper->waitUntil(deadline) : sleepUntil(deadline);
    };
    runResult result;
    int64_t deadline = first;
    bool stopped = false;
    for (;;) {
        if (keeper == nullptr || keeper->present()) {
            cluster.show(live.get());
            cluster.sendSet();
            if (keeper == nullptr || keeper->afterSet()) {
                ++result.m_sets;
            }
        } else {
            keeper->notSent();
        }
        const nextSet next = nextDeadline(deadline, monotonicNs(), limits.m_period_ns);
        if (limits.m_count != 0 && result.m_sets >= limits.m_count) {
            deadline = next.m_deadline;  // the park set's; no set was due before it
            break;
        }
        if (limits.m_end_ns >= 0 && next.m_deadline >= limits.m_end_ns) {
            // Of the deadlines skipped, only those before the end were due.
            const int64_t firstSkipped = deadline + limits.m_period_ns;
            // Rounded up, so that a deadline exactly at the end is not counted: with the first
            // skipped at 800, the end at 1000 and a period of 100, (200 + 99) / 100 = 2, for 800
            // and 900.
            const uint64_t due = firstSkipped < limits.m_end_ns
                                     ? static_cast<uint64_t>((limits.m_end_ns - firstSkipped +
                                                              limits.m_period_ns - 1) /
                                                             limits.m_period_ns)
                                     : 0;
            result.m_skipped += due < next.m_skipped ? due : next.m_skipped;
            deadline = limits.m_end_ns;
            break;
        }
        deadline = next.m_deadline;
        result.m_skipped += next.m_skipped;
        // A signal that leaves stop at zero only interrupts the sleep, so the wait resumes for the
        // same deadline.
        while (stop == 0 && waitUntil(deadline) == EINTR) {
        }
        if (stop != 0) {
            stopped = true;
            break;
        }
    }
    if (limits.m_park) {
        // A stop during this wait ends it too.
        while (!stopped && stop == 0 && waitUntil(deadline) == EINTR) {
        }
        if (keeper != nullptr && !keeper->present()) {
            keeper->tellNoPark();
            return result;
        }
        cluster.show(parkValues(live.get()));
        cluster.sendSet();
        result.m_parked = true;
    }
    return result;
}
