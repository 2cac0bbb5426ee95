// The sending loop: one frame set per period on absolute deadlines of the
// monotonic clock, then the park set.
#ifndef DRIVELOOP_H
#define DRIVELOOP_H

#include "drivecluster.h"
#include "linkkeeper.h"
#include "livevalues.h"

#include <csignal>
#include <cstdint>

struct runLimits {
    int64_t m_period_ns = 0;
    uint64_t m_count = 0;   // sets of values; 0: no limit
    int64_t m_end_ns = -1;  // monotonic time the run ends at; -1: no limit
    bool m_park = true;
};

struct runResult {
    uint64_t m_sets = 0;     // sets of values sent, the park set not counted
    uint64_t m_skipped = 0;  // deadlines left out after late wake-ups
    bool m_parked = false;
};

// Sends the live values at first, first + period, ... until the count or the
// end is reached or stop becomes non-zero (a signal handler's flag; a signal
// interrupts the sleep). Then, unless limits say not to, the park set: at
// the next deadline (or at the end) after a limit, at once after stop.
// With a keeper, a set due while the interface is away is not sent (and not
// counted in m_sets, nor towards the count), the wait for the next deadline
// is the keeper's, and a park set that cannot go out is told instead.
runResult runSets(driveCluster& cluster, const liveValues& live, const runLimits& limits,
                  int64_t first, const volatile sig_atomic_t& stop, linkKeeper* keeper = nullptr);

#endif
