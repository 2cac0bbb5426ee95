// The rhythm of the frame sets: absolute deadlines on the monotonic clock
// (monoclock.h), first + k x period, so that the time a set takes never adds
// up to drift.
#ifndef PACER_H
#define PACER_H

#include <cstdint>

#include "monoclock.h"

struct nextSet {
    int64_t m_deadline;  // when the next set starts
    uint64_t m_skipped;  // deadlines already past before it, left out
};

// The deadline after this one. When now is already past it (a set that ran
// long, a late wake-up), the last deadline passed: that set goes at once,
// late, and the grid stays; the deadlines before it are skipped, never sent
// in a burst. A packet that came while a set ran long then waits for that
// set, not for a whole period more.
nextSet nextDeadline(int64_t deadline, int64_t now, int64_t period);

#endif
