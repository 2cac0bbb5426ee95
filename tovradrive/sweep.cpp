/*
 * Moves the speed and engine speed needles along a triangle in time. Each set's position comes
 * from its deadline, not from the clock, so a late wake-up does not bend the motion.
 */
#include "sweep.h"

#include "gaugelimits.h"

#include <cerrno>

namespace {

// Of full, the share the needle shows since_ns into the sweep, to nearest.
unsigned along(unsigned full, int64_t since_ns)
{
    const int64_t half = kSweepNs / 2;
    const int64_t t = since_ns < 0 ? 0 : since_ns > kSweepNs ? kSweepNs : since_ns;
    // Past the middle the time left counts: at 1125 ms rise is 375 ms of 750, so a full of 100
    // gives 50.
    const int64_t rise = t <= half ? t : kSweepNs - t;
    return static_cast<unsigned>((static_cast<int64_t>(full) * rise + half / 2) / half);
}

}  // namespace

driveValues sweepValues(const driveValues& start, int64_t since_ns)
{
    driveValues values = start;
    setSpeedSteps(values, along(gauges::kMaxMph * kSpeedStepsPerMph, since_ns));
    values.m_rpm = along(gauges::kMaxRpm, since_ns);
    return values;
}

int64_t runSweep(driveCluster& cluster, const driveValues& start, int64_t period, int64_t first,
                 const volatile sig_atomic_t& stop)
{
    int64_t deadline = first;
    // The last set need not fall on the end: with a period of 40 ms it goes out at 1480 ms, and
    // 1520 ms is returned.
    while (deadline - first <= kSweepNs) {
        while (stop == 0 && sleepUntil(deadline) == EINTR) {
        }
        if (stop != 0) {
            return deadline;
        }
        cluster.show(sweepValues(start, deadline - first));
        cluster.sendSet();
        deadline += period;
    }
    return deadline;
}
