// The start-up sweep: as a car's cluster does when the ignition comes on,
// the speed and engine speed needles rise to full scale in 0.75 s and fall
// back to zero in another 0.75 s, before the first set of values. Nothing
// else moves: the display, lamps, coolant and alert show the starting values.
#ifndef SWEEP_H
#define SWEEP_H

#include "drivecluster.h"
#include "drivevalues.h"
#include "monoclock.h"

#include <csignal>
#include <cstdint>

constexpr int64_t kSweepNs = 1500 * kNsPerMs;

// The values of the sweep since_ns after it began (0 to kSweepNs): the
// needles on straight lines, rounded to the nearest step.
driveValues sweepValues(const driveValues& start, int64_t since_ns);

// Sends the sweep's sets at first, first + period, ... up to first +
// kSweepNs, on those deadlines. Returns the first deadline after the last
// set, or at once when stop becomes non-zero.
int64_t runSweep(driveCluster& cluster, const driveValues& start, int64_t period, int64_t first,
                 const volatile sig_atomic_t& stop);

#endif
