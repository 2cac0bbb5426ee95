// Codemasters extradata=3 packets read as a pure function, laid out here as
// 66 floats (field n at 4n). The engine fields are radians per second: the
// expected rpm are rate x 30 / pi, worked out by hand below.
#include "dirt.h"

#include "packet_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using support::packetWriter;

// Every field a game fills in, with the ones read set from the arguments:
// speed #7, gear #33, engine rate #37, max rpm #63, idle rpm #64.
packetWriter dirt(float runTime, float speed, float gear, float rate, float maxRate,
                  size_t size = 264)
{
    packetWriter p(size);
    for (size_t field = 0; field * 4 + 4 <= size; ++field) {
        p.f32(field * 4, 1000.0F + static_cast<float>(field));  // decoys
    }
    p.f32(0, runTime).f32(28, speed).f32(132, gear).f32(148, rate).f32(252, maxRate);
    if (size >= 260) {
        p.f32(256, 83.775804F);  // idle: 800 rpm
    }
    return p;
}

TEST(Dirt, PacketsToReadings)
{
    const struct {
        size_t size;
        float speed, gear, rate, maxRate;
        double rpm, maxRpm;  // rate x 30 / pi
    } cases[] = {
        // 314.159265 rad/s x 30 / pi = 3000 rpm; 785.398163 rad/s = 7500 rpm.
        {264, 39.5F, 3, 314.159265F, 785.398163F, 3000, 7500},
        {256, 20, 0, 104.719755F, 733.038286F, 1000, 7000},  // neutral; no idle field
        {264, 2, 10, 209.439510F, 942.477796F, 2000, 9000},  // reverse in DiRT Rally 1
        {264, 2, -1, 209.439510F, 942.477796F, 2000, 9000},  // reverse in 2.0
        {1000, 0, 1, 0, 0, 0, 0},                            // longer: read too
        {260, 55.5F, 6, 1047.197551F, 1047.197551F, 10000, 10000},
    };
    for (const auto& c : cases) {
        const packetWriter p = dirt(12.5F, c.speed, c.gear, c.rate, c.maxRate, c.size);
        const gameReading r = readDirt(p.data(), p.size());
        const std::string label = std::to_string(c.size) + " bytes, gear " + std::to_string(c.gear);
        ASSERT_TRUE(r.m_ok) << label << ": " << r.m_reason;
        EXPECT_EQ(r.m_kind, "DiRT") << label;
        EXPECT_EQ(r.m_given, gameReading::kMotion | gameReading::kMaxRpm | gameReading::kStill)
            << label;
        EXPECT_DOUBLE_EQ(r.m_speed, c.speed) << label;
        EXPECT_NEAR(r.m_rpm, c.rpm, 0.01) << label;
        EXPECT_NEAR(r.m_max_rpm, c.maxRpm, 0.01) << label;
    }
}

TEST(Dirt, FrozenPacketsDifferOnlyInTheRunTime)
{
    const packetWriter first = dirt(10, 20, 3, 300, 800);
    const packetWriter later = dirt(10.5F, 20, 3, 300, 800);  // paused: run time only
    const packetWriter moved = dirt(10.5F, 20, 3, 300, 800).f32(4 * 20, 1.25F);  // another field
    const packetWriter last = dirt(10.5F, 20, 3, 300, 800).u8(263, 0x3F);
    const uint64_t still = readDirt(first.data(), first.size()).m_still;
    EXPECT_EQ(readDirt(later.data(), later.size()).m_still, still);
    EXPECT_NE(readDirt(moved.data(), moved.size()).m_still, still);
    EXPECT_NE(readDirt(last.data(), last.size()).m_still, still);
}

TEST(Dirt, RefusedPackets)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        packetWriter packet;
        const char* reason;
    } cases[] = {
        {packetWriter(255), "255 bytes, not 256 or more"},
        {packetWriter(0), "0 bytes, not 256 or more"},
        {dirt(1, nan, 1, 300, 800), "speed is not a finite number"},
        {dirt(1, 10, 1, inf, 800), "engine rate is not a finite number"},
        {dirt(1, 10, 1, 300, -inf), "max rpm is not a finite number"},
    };
    for (const auto& c : cases) {
        const gameReading r = readDirt(c.packet.data(), c.packet.size());
        EXPECT_FALSE(r.m_ok) << c.reason;
        EXPECT_EQ(r.m_reason, c.reason);
        EXPECT_EQ(r.m_given, 0U) << c.reason;
    }
    // NaN in a field not read (the run time, the gear) is no reason to refuse.
    const packetWriter unread = dirt(nan, 10, nan, 300, 800);
    EXPECT_TRUE(readDirt(unread.data(), unread.size()).m_ok);
}

}  // namespace
