// The rhythm of the frame sets: absolute deadlines on the monotonic clock,
// first + k x period, so that the time a set takes never adds up to drift.
#ifndef PACER_H
#define PACER_H

#include <cstdint>
#include <ctime>

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

// ns nanoseconds (not negative) as a timespec.
timespec toTimespec(int64_t ns);

// CLOCK_MONOTONIC in nanoseconds.
int64_t monotonicNs();

struct nextSet {
    int64_t m_deadline;  // when the next set starts
    uint64_t m_skipped;  // deadlines already past, left out
};

// The deadline after this one; when now is already past it (a late
// wake-up), the first one still ahead, never a burst of the missed ones.
nextSet nextDeadline(int64_t deadline, int64_t now, int64_t period);

// Sleeps until the monotonic clock reads deadline (clock_nanosleep,
// TIMER_ABSTIME). Returns 0, or EINTR when a signal handler ran first.
int sleepUntil(int64_t deadline);

// Sleeps ns nanoseconds whatever signals arrive meanwhile.
void pauseFor(int64_t ns);

#endif
