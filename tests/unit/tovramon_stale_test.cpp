// The one meaning of "stale": a frame seen, and not again for over a second.
// A frame never seen is not stale (it is "not seen yet"), in the dashboard
// and in the JSON of the web page alike.
#include "dashboardlayout.h"
#include "framestale.h"
#include "gaugesjson.h"
#include "tovradec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const int64_t kT = INT64_C(1700000000000000);

TEST(Stale, SeenAndThenSilentForOverASecond)
{
    struct {
        int64_t m_last;
        int64_t m_now;
        bool m_stale;
    } const cases[] = {
        {-1, kT, false},              // never seen: not seen yet
        {-1, 0, false},               // ... at any time
        {kT, kT, false},              // just now
        {kT, kT + 1000000, false},    // exactly a second ago
        {kT, kT + 1000001, true},     // a microsecond more
        {kT, kT + 3600000000, true},  // an hour
        {kT + 5, kT, false},          // a receive time after now (a clock step)
        {0, 1000001, true},           // seen at the clock's origin
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isStale(c.m_last, c.m_now), c.m_stale) << c.m_last << " at " << c.m_now;
    }
}

can_frame frameOf(canid_t id)
{
    can_frame frame{};
    frame.can_id = id;
    frame.can_dlc = 8;
    return frame;
}

// The frame table's row of each identifier, by its "0x..." start.
std::map<std::string, std::string> dashboardRows(const tovradec& decoder, int64_t now)
{
    const dashboardView view{decoder, "vcan0", now, 2000000, now};
    std::map<std::string, std::string> rows;
    for (const dashboardLine& line : dashboardLayout(view, 120, 60, dashboardStyle{false})) {
        const std::string text = plainText(line);
        if (text.rfind("0x", 0) == 0) {
            rows[text.substr(0, 5)] = text;
        }
    }
    return rows;
}

TEST(Stale, TheDashboardAndTheJsonAgreeAndANeverSeenFrameIsNotStale)
{
    // 0x200 seen 1.5 s before now, the others but 0x550 0.2 s before; 0x550
    // never (no alert).
    tovradec decoder;
    const int64_t now = kT + 1500000;
    decoder.feed(frameOf(0x200), kT);
    for (canid_t id : {0x208, 0x210, 0x308, 0x312, 0x608}) {
        decoder.feed(frameOf(id), kT + 1300000);
    }
    const std::map<std::string, bool> stale = {
        {"0x200", true},  {"0x208", false}, {"0x210", false}, {"0x308", false},
        {"0x312", false}, {"0x550", false}, {"0x608", false},
    };
    const nlohmann::json state = nlohmann::json::parse(gaugesJson(decoder, runState{}, now));
    const std::map<std::string, std::string> rows = dashboardRows(decoder, now);
    for (const auto& [id, expected] : stale) {
        ASSERT_TRUE(state["frames"].contains(id)) << id;
        EXPECT_EQ(state["frames"][id]["stale"], expected) << id;
        ASSERT_EQ(rows.count(id), 1U) << id;
        EXPECT_EQ(rows.at(id).find("stale") != std::string::npos, expected) << rows.at(id);
    }
    // Not seen yet is told by the age, not by "stale".
    EXPECT_TRUE(state["frames"]["0x550"]["age_ms"].is_null());
    EXPECT_NE(rows.at("0x550").find("never"), std::string::npos) << rows.at("0x550");
}

TEST(Stale, AStoppedFramesRateFallsToZeroAsItGoesStale)
{
    // 0x308 ten times a second for two seconds, then no more: seen at some
    // age, it came at most once per that age, and not at all once stale.
    tovradec decoder;
    int64_t last = 0;
    for (int i = 0; i <= 20; ++i) {
        last = kT + i * 100000;
        decoder.feed(frameOf(0x308), last);
    }
    struct {
        int64_t m_age_us;
        double m_rate;        // the JSON's
        const char* m_shown;  // the dashboard's
    } const cases[] = {
        {0, 10.0, "10.0/s"},    {50000, 10.0, "10.0/s"}, {100000, 10.0, "10.0/s"},
        {400000, 2.5, "2.5/s"}, {1000000, 1.0, "1.0/s"}, {1000001, 0.0, "-"},
        {3000000, 0.0, "-"},
    };
    for (const auto& c : cases) {
        const int64_t now = last + c.m_age_us;
        const nlohmann::json state = nlohmann::json::parse(gaugesJson(decoder, runState{}, now));
        EXPECT_DOUBLE_EQ(state["frames"]["0x308"]["rate"].get<double>(), c.m_rate) << c.m_age_us;
        const std::string row = dashboardRows(decoder, now).at("0x308");
        // The row: identifier, count (21), rate right-aligned in seven columns.
        char expected[64];
        snprintf(expected, sizeof expected, "0x308        21  %7s", c.m_shown);
        EXPECT_EQ(row.substr(0, strlen(expected)), expected) << c.m_age_us;
    }
}

}  // namespace
