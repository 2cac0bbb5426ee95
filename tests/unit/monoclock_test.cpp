// The programs' one monotonic clock: its nanoseconds and microseconds are
// one reading in two units, and its timespec splits a count exactly.
#include "monoclock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

namespace {

TEST(MonoClock, MicrosecondsAndNanosecondsReadTheSameClock)
{
    for (int i = 0; i < 1000; ++i) {
        const int64_t before = monotonicNs();
        const int64_t us = monotonicUs();
        const int64_t after = monotonicNs();
        ASSERT_LE(before / 1000, us);
        ASSERT_LE(us, after / 1000);
    }
    // And it is the kernel's CLOCK_MONOTONIC, read here independently.
    timespec kernel;
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &kernel), 0);
    const int64_t ns = monotonicNs();
    const int64_t read = static_cast<int64_t>(kernel.tv_sec) * 1000000000 + kernel.tv_nsec;
    EXPECT_GE(ns, read);
    EXPECT_LT(ns - read, INT64_C(1000000000)) << "a second is far more than a reading takes";
}

TEST(MonoClock, TimespecOfNanoseconds)
{
    struct {
        int64_t m_ns;
        time_t m_sec;
        long m_nsec;
    } const cases[] = {
        {0, 0, 0},
        {999999999, 0, 999999999},
        {1000000000, 1, 0},
        {INT64_C(1700000000123456789), 1700000000, 123456789},
    };
    for (const auto& c : cases) {
        const timespec when = toTimespec(c.m_ns);
        EXPECT_EQ(when.tv_sec, c.m_sec) << c.m_ns;
        EXPECT_EQ(when.tv_nsec, c.m_nsec) << c.m_ns;
    }
}

}  // namespace
