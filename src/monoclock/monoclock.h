// The programs' clocks: CLOCK_MONOTONIC for every duration, deadline and
// pause, in nanoseconds (the driver's deadlines) or microseconds (the
// monitor's receive times), and the wall clock in microseconds for the
// times that are printed.
#ifndef MONOCLOCK_H
#define MONOCLOCK_H

#include <cstdint>
#include <ctime>

constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kUsPerSecond = 1000000;

// Now on clock (CLOCK_MONOTONIC or CLOCK_REALTIME), in nanoseconds and in
// whole microseconds.
int64_t clockNs(clockid_t clock);
int64_t clockUs(clockid_t clock);

// CLOCK_MONOTONIC in nanoseconds and in microseconds.
int64_t monotonicNs();
int64_t monotonicUs();

// ns nanoseconds (not negative) as a timespec.
timespec toTimespec(int64_t ns);

// Sleeps until the monotonic clock reads deadline, in nanoseconds
// (clock_nanosleep, TIMER_ABSTIME). Returns 0, or EINTR when a signal
// handler ran first.
int sleepUntil(int64_t deadline);

// Sleeps ns nanoseconds whatever signals arrive meanwhile.
void pauseFor(int64_t ns);

#endif
