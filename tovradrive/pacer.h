// The rhythm of the frame sets: absolute deadlines on the monotonic clock
// (monoclock.h), first + k x period, so that the time a set takes never adds
// up to drift.
#ifndef PACER_H
#define PACER_H

#include <cstdint>

#include "monoclock.h"

struct nextSet {
    int64_t m_deadline;  // when the next set starts
    uint64_t m_skipped;  // deadlines already past, left out
};

// The deadline after this one; when now is already past it (a late
// wake-up), the first one still ahead, never a burst of the missed ones.
nextSet nextDeadline(int64_t deadline, int64_t now, int64_t period);

#endif
