// Forza "Data Out" packets read as a pure function. The packets are laid out
// here from the byte layout (Sled at 0, Dash at 232 or 244), with decoys at
// the offsets the other sizes use, so that a reader looking at the wrong
// layout reads the decoy.
#include "forza.h"

#include "packet_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using support::packetWriter;

// Sled fields, velocity (3, 4, 12) m/s (length 13), and both Dash positions
// filled: the real one with speed and handbrake, the other with decoys.
packetWriter forza(size_t size, int32_t raceOn, float speed, unsigned handbrake, unsigned gear)
{
    packetWriter p(size);
    p.u32(0, static_cast<uint32_t>(raceOn)).u32(4, 987654);
    p.f32(8, 8000).f32(12, 800).f32(16, 3000);
    p.f32(32, 3).f32(36, 4).f32(40, 12);
    const size_t dash = size == 324 ? 244 : 232;
    const size_t decoy = size == 324 ? 232 : 244;
    if (decoy + 75 <= size) {
        p.f32(decoy + 12, 77).u8(decoy + 74, handbrake ? 0 : 1);
    }
    if (size > 232) {
        p.f32(dash + 12, speed).f32(dash + 44, 0.5F).u8(dash + 74, handbrake).u8(dash + 75, gear);
    }
    return p;
}

TEST(Forza, PacketsOfEachSize)
{
    const struct {
        size_t size;
        int32_t raceOn;
        float speed;  // the Dash's
        unsigned handbrake, gear;
        const char* kind;
        double wantSpeed;
        bool running;
        unsigned lightsGiven, lights;
    } cases[] = {
        {232, 1, 0, 0, 0, "Forza (Sled only)", 13, true, 0, 0},  // speed from the velocity
        {311, 1, 39.5F, 0, 3, "Forza Motorsport 7", 39.5, true, kLightHandbrake, 0},
        {311, 1, 2.5F, 1, 0, "Forza Motorsport 7", 2.5, true, kLightHandbrake,
         kLightHandbrake},  // reverse
        {324, 1, 50.25F, 1, 1, "Forza Horizon", 50.25, true, kLightHandbrake, kLightHandbrake},
        {324, 0, 0, 0, 0, "Forza Horizon", 0, false, kLightHandbrake, 0},  // race off
        {331, 1, 10, 255, 11, "Forza Motorsport", 10, true, kLightHandbrake, kLightHandbrake},
        {331, 0, 10, 0, 0, "Forza Motorsport", 10, false, kLightHandbrake, 0},
        {232, -1, 0, 0, 0, "Forza (Sled only)", 13, true, 0, 0},  // any non-zero races
    };
    for (const auto& c : cases) {
        const packetWriter p = forza(c.size, c.raceOn, c.speed, c.handbrake, c.gear);
        const gameReading r = readForza(p.data(), p.size());
        const std::string label =
            std::to_string(c.size) + " bytes, speed " + std::to_string(c.speed);
        ASSERT_TRUE(r.m_ok) << label << ": " << r.m_reason;
        EXPECT_EQ(r.m_kind, c.kind) << label;
        EXPECT_DOUBLE_EQ(r.m_speed, c.wantSpeed) << label;
        EXPECT_DOUBLE_EQ(r.m_rpm, 3000) << label;
        EXPECT_DOUBLE_EQ(r.m_max_rpm, 8000) << label;
        EXPECT_EQ(r.m_running, c.running) << label;
        EXPECT_EQ(r.m_lights_given, c.lightsGiven) << label;
        EXPECT_EQ(r.m_lights, c.lights) << label;
        EXPECT_EQ(r.m_given, gameReading::kMotion | gameReading::kMaxRpm | gameReading::kRunning)
            << label;
    }
}

TEST(Forza, RefusedPackets)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        packetWriter packet;
        const char* reason;
    } cases[] = {
        {packetWriter(231), "231 bytes, not 232, 311, 324 or 331"},
        {packetWriter(233), "233 bytes, not 232, 311, 324 or 331"},
        {packetWriter(310), "310 bytes, not 232, 311, 324 or 331"},
        {packetWriter(312), "312 bytes, not 232, 311, 324 or 331"},
        {packetWriter(323), "323 bytes, not 232, 311, 324 or 331"},
        {packetWriter(325), "325 bytes, not 232, 311, 324 or 331"},
        {packetWriter(330), "330 bytes, not 232, 311, 324 or 331"},
        {packetWriter(332), "332 bytes, not 232, 311, 324 or 331"},
        {packetWriter(0), "0 bytes, not 232, 311, 324 or 331"},
        {forza(311, 1, nan, 0, 1), "Speed is not a finite number"},
        {forza(324, 1, -inf, 0, 1), "Speed is not a finite number"},
        {forza(331, 1, 10, 0, 1).f32(16, inf), "CurrentEngineRpm is not a finite number"},
        {forza(324, 1, 10, 0, 1).f32(8, nan), "EngineMaxRpm is not a finite number"},
        {forza(232, 1, 0, 0, 0).f32(36, inf), "the velocity is not a finite number"},
        {forza(232, 1, 0, 0, 0).f32(40, nan), "the velocity is not a finite number"},
    };
    for (const auto& c : cases) {
        const gameReading r = readForza(c.packet.data(), c.packet.size());
        EXPECT_FALSE(r.m_ok) << c.reason;
        EXPECT_EQ(r.m_reason, c.reason);
        EXPECT_EQ(r.m_given, 0U) << c.reason;
    }
    // NaN in a field not used (the last of the Sled) is no reason to refuse.
    const packetWriter sled = forza(232, 1, 0, 0, 0).f32(232 - 4, nan);
    EXPECT_TRUE(readForza(sled.data(), sled.size()).m_ok);
}

}  // namespace
