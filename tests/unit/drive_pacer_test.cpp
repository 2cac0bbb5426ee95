// The deadlines of the frame sets: on time, late by less than a period, and
// late by more: the overdue set goes at once, on the last deadline passed, and
// only the ones before it are skipped.
#include "pacer.h"

#include <gtest/gtest.h>

namespace {

TEST(Pacer, NextDeadline)
{
    const int64_t p = 100 * kNsPerMs;
    const struct {
        int64_t deadline, now;
        int64_t next;
        uint64_t skipped;
    } cases[] = {
        {0, 7 * kNsPerMs, p, 0},  // a set of 7 ms: the next at one period
        {0, p - 1, p, 0},
        {0, p, p, 0},      // exactly on it: sent now, nothing skipped
        {0, p + 1, p, 0},  // just past: that set goes at once, not a period later
        {0, 2 * p - 1, p, 0},
        {0, 2 * p, 2 * p, 1},          // exactly on the one after: that one, the first skipped
        {0, 2 * p + 1, 2 * p, 1},      // two passed: one set at once, never a burst
        {0, 35 * p / 2, 17 * p, 16},   // a stopped process: one set, 16 deadlines skipped
        {5 * p, 5 * p + 3, 6 * p, 0},  // the grid stays where it was
        {5 * p, 9 * p + 1, 9 * p, 3},
    };
    for (const auto& c : cases) {
        const nextSet next = nextDeadline(c.deadline, c.now, p);
        EXPECT_EQ(next.m_deadline, c.next) << c.deadline << " at " << c.now;
        EXPECT_EQ(next.m_skipped, c.skipped) << c.deadline << " at " << c.now;
        EXPECT_EQ((next.m_deadline - c.deadline) % p, 0) << "on the grid";
    }
}

TEST(Pacer, SleepUntilAPastDeadlineReturnsAtOnce)
{
    EXPECT_EQ(sleepUntil(monotonicNs() - kNsPerSecond), 0);
    const int64_t deadline = monotonicNs() + 2 * kNsPerMs;
    EXPECT_EQ(sleepUntil(deadline), 0);
    EXPECT_GE(monotonicNs(), deadline);
}

}  // namespace
