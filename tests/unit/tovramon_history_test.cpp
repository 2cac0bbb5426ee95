// The page's history ring: bounded (a long run keeps the newest window and
// allocates nothing once made), one sample per slot (the slot's last state,
// with any mark its frames raised), and the window asked for.
#include "counting_alloc.h"
#include "historyring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

gaugeSample at(int64_t time_us, unsigned mph, uint8_t flags = 0)
{
    gaugeSample s;
    s.m_time_us = time_us;
    s.m_mph = static_cast<uint16_t>(mph);
    s.m_known = tovradec::kKnowSpeed;
    s.m_flags = flags;
    return s;
}

constexpr int64_t kT0 = 1700000000000000LL;
constexpr int64_t kSlot = historyRing::kSlotUs;

struct boundCase {
    const char* name;
    size_t added;  // one a slot
    size_t kept;
};

// Named, so that gtest does not print the padding of the row.
void PrintTo(const boundCase& c, std::ostream* out)
{
    *out << c.name;
}

class HistoryBounds : public testing::TestWithParam<boundCase> {};

TEST_P(HistoryBounds, KeepsTheNewestSlotsAndNoMore)
{
    const boundCase& c = GetParam();
    historyRing ring;
    for (size_t i = 0; i < c.added; ++i) {
        ring.add(at(kT0 + static_cast<int64_t>(i) * kSlot, static_cast<unsigned>(i % 250)));
    }
    const historyRing::window all = ring.since(INT64_MIN);
    ASSERT_EQ(all.m_samples.size(), c.kept);
    // Oldest first, consecutive, ending with the last one added.
    for (size_t i = 0; i < all.m_samples.size(); ++i) {
        const size_t n = c.added - c.kept + i;
        EXPECT_EQ(all.m_samples[i].m_time_us, kT0 + static_cast<int64_t>(n) * kSlot) << i;
        EXPECT_EQ(all.m_samples[i].m_mph, n % 250) << i;
    }
    EXPECT_EQ(all.m_latest_us, kT0 + static_cast<int64_t>(c.added - 1) * kSlot);
}

// Five minutes at one sample a slot is 3000.
INSTANTIATE_TEST_SUITE_P(Ring, HistoryBounds,
                         testing::Values(boundCase{"few", 7, 7}, boundCase{"full", 3000, 3000},
                                         boundCase{"one_over", 3001, 3000},
                                         boundCase{"an_hour", 36000, 3000}),
                         [](const testing::TestParamInfo<boundCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(History, ALongRunAllocatesNothingOnceTheRingIsMade)
{
    SKIP_UNDER_VALGRIND();
    historyRing ring;
    const support::Counted c = support::counted([&ring] {
        for (int64_t i = 0; i < 20000; ++i) {
            ring.add(at(kT0 + i * kSlot, 10));
        }
    });
    EXPECT_EQ(c.allocations, 0);
}

struct slotCase {
    const char* name;
    std::vector<gaugeSample> added;
    std::vector<gaugeSample> kept;  // time, mph and flags compared
};

void PrintTo(const slotCase& c, std::ostream* out)
{
    *out << c.name;
}

class HistorySlots : public testing::TestWithParam<slotCase> {};

TEST_P(HistorySlots, OneSampleASlot)
{
    const slotCase& c = GetParam();
    historyRing ring;
    for (const gaugeSample& s : c.added) {
        ring.add(s);
    }
    const std::vector<gaugeSample> got = ring.since(INT64_MIN).m_samples;
    ASSERT_EQ(got.size(), c.kept.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].m_time_us, c.kept[i].m_time_us) << i;
        EXPECT_EQ(got[i].m_mph, c.kept[i].m_mph) << i;
        EXPECT_EQ(got[i].m_flags, c.kept[i].m_flags) << i;
    }
}

constexpr uint8_t kStale = gaugeSample::kStale;
constexpr uint8_t kAnomaly = gaugeSample::kAnomaly;
constexpr uint8_t kAlert = gaugeSample::kAlertOn;

INSTANTIATE_TEST_SUITE_P(
    Ring, HistorySlots,
    testing::Values(
        // Frames of one set, 1 ms apart, in one slot: its last state.
        slotCase{
            "one_set", {at(kT0, 10), at(kT0 + 1000, 11), at(kT0 + 5000, 12)}, {at(kT0 + 5000, 12)}},
        // A mark raised by any frame of the slot stays; the alert is the last state's.
        slotCase{"marks_stay",
                 {at(kT0, 10, kAnomaly | kAlert), at(kT0 + 2000, 10, kStale), at(kT0 + 3000, 9)},
                 {at(kT0 + 3000, 9, kAnomaly | kStale)}},
        // The next slot starts a sample of its own.
        slotCase{"two_slots",
                 {at(kT0 + 99999, 1), at(kT0 + 100000, 2)},
                 {at(kT0 + 99999, 1), at(kT0 + 100000, 2)}},
        // A stamp that goes back stays in the latest slot, at its time.
        slotCase{"back_in_time", {at(kT0 + 500000, 5), at(kT0 + 100000, 6)}, {at(kT0 + 500000, 6)}},
        // A gap leaves no samples in it.
        slotCase{"gap", {at(kT0, 1), at(kT0 + 5000000, 2)}, {at(kT0, 1), at(kT0 + 5000000, 2)}}),
    [](const testing::TestParamInfo<slotCase>& info) { return std::string(info.param.name); });

TEST(History, SinceGivesTheSamplesFromThatTimeOn)
{
    historyRing ring;
    EXPECT_TRUE(ring.since(INT64_MIN).m_samples.empty());
    EXPECT_EQ(ring.since(INT64_MIN).m_latest_us, -1);
    for (int64_t i = 0; i < 50; ++i) {
        ring.add(at(kT0 + i * kSlot, static_cast<unsigned>(i)));
    }
    const historyRing::window last = ring.since(kT0 + 45 * kSlot);
    ASSERT_EQ(last.m_samples.size(), 5U);
    EXPECT_EQ(last.m_samples.front().m_mph, 45U);
    EXPECT_EQ(last.m_samples.back().m_mph, 49U);
    EXPECT_TRUE(ring.since(kT0 + 50 * kSlot).m_samples.empty());
    EXPECT_EQ(ring.since(kT0 + 50 * kSlot).m_latest_us, kT0 + 49 * kSlot);
}

}  // namespace
