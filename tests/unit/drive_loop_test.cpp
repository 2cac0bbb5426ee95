// The sending loop on the fake system calls: how many sets go out for a
// count, an end time and a stop, and that the park set comes last. Which
// deadlines a slow machine skips is left to time; the totals are not.
#include "driveloop.h"
#include "fake_syscalls.h"
#include "pacer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using fake::frameOf;

constexpr int64_t kPeriod = 10 * kNsPerMs;

driveValues driving()
{
    driveValues values;
    values.m_mph = 88;
    values.m_display_mph = 88;
    values.m_rpm = 3200;
    values.m_coolant = 90;
    values.m_lamps = 0x20;
    values.m_alert = 0x02;
    return values;
}

// The 0x200 frames written, as their speed byte pair d2 d3 ("08C8" for
// 88 mph: 25 x 88 = 2200 = 8 x 250 + 200), one per set.
std::vector<std::string> speeds()
{
    std::vector<std::string> out;
    for (const fake::Call& call : fake::calls("write")) {
        const can_frame frame = frameOf(call);
        if (frame.can_id == 0x200) {
            char text[8];
            snprintf(text, sizeof text, "%02X%02X", frame.data[2], frame.data[3]);
            out.emplace_back(text);
        }
    }
    return out;
}

struct loopRun {
    runResult result;
    std::vector<can_frame> frames;
};

// endAfter >= 0: the run ends that long after the first set's deadline.
loopRun run(runLimits limits, sig_atomic_t stopAtOnce = 0, int64_t endAfter = -1)
{
    fake::reset();
    driveCluster cluster("vcan0");
    EXPECT_EQ(cluster.connect("vcan0"), 0);
    const liveValues live(driving());
    volatile sig_atomic_t stop = stopAtOnce;
    loopRun out;
    const int64_t first = monotonicNs();
    if (endAfter >= 0) {
        limits.m_end_ns = first + endAfter;
    }
    out.result = runSets(cluster, live, limits, first, stop);
    for (const fake::Call& call : fake::calls("write")) {
        out.frames.push_back(frameOf(call));
    }
    return out;
}

TEST(DriveLoop, CountSetsThenThePark)
{
    runLimits limits;
    limits.m_period_ns = kPeriod;
    limits.m_count = 3;
    const loopRun r = run(limits);
    EXPECT_EQ(r.result.m_sets, 3U);
    EXPECT_TRUE(r.result.m_parked);
    ASSERT_EQ(r.frames.size(), 3 * 7 + 6U) << "three sets with the alert, the park set without";
    EXPECT_EQ(speeds(), (std::vector<std::string>{"08C8", "08C8", "08C8", "0000"}));
    // The park set: speed, figure, engine speed and lamps 0, coolant kept.
    const can_frame* park = &r.frames[21];
    EXPECT_EQ(park[0].data[0], 0);                    // 0x200 lamps
    EXPECT_EQ(park[2].data[7], 0);                    // 0x210 figure
    EXPECT_EQ(park[3].data[1] + park[3].data[2], 0);  // 0x308 rpm
    EXPECT_EQ(park[5].can_id, 0x608U);
    EXPECT_EQ(park[5].data[0], 130);  // 90 + 40
}

TEST(DriveLoop, NoParkEndsWithTheLastSet)
{
    runLimits limits;
    limits.m_period_ns = kPeriod;
    limits.m_count = 2;
    limits.m_park = false;
    const loopRun r = run(limits);
    EXPECT_EQ(r.result.m_sets, 2U);
    EXPECT_FALSE(r.result.m_parked);
    EXPECT_EQ(speeds(), (std::vector<std::string>{"08C8", "08C8"}));
}

// Deadlines at 0, 10, 20, 30, 40 ms are due before an end at 45 ms; an end
// at 50 ms is the park set's time, not a sixth set's; one just after it is.
TEST(DriveLoop, EveryDeadlineBeforeTheEndIsSentOrSkipped)
{
    const struct {
        int64_t end;
        uint64_t due;
    } cases[] = {{45 * kNsPerMs, 5}, {50 * kNsPerMs, 5}, {50 * kNsPerMs + 1000, 6}};
    for (const auto& c : cases) {
        runLimits limits;
        limits.m_period_ns = kPeriod;
        const loopRun r = run(limits, 0, c.end);
        EXPECT_EQ(r.result.m_sets + r.result.m_skipped, c.due)
            << "end at " << c.end << " ns: " << r.result.m_sets << " sent, " << r.result.m_skipped
            << " skipped";
        EXPECT_TRUE(r.result.m_parked);
        EXPECT_EQ(speeds().back(), "0000");
    }
}

TEST(DriveLoop, AStopSendsThePark)
{
    runLimits limits;
    // A loop that waited for the next deadline before parking would take 10 s here.
    limits.m_period_ns = 10 * kNsPerSecond;
    const loopRun r = run(limits, 1);
    EXPECT_EQ(r.result.m_sets, 1U);
    EXPECT_TRUE(r.result.m_parked);
    EXPECT_EQ(speeds(), (std::vector<std::string>{"08C8", "0000"}));
}

}  // namespace
