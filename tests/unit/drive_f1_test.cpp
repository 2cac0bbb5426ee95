// F1 UDP packets read as a pure function. The packets are laid out here
// from the byte layout: the 29-byte header, the player's record at
// 29 + record size x playerCarIndex, and a decoy record for car 0 (or car 1
// when the player is car 0), so that a reader of the wrong car reads the decoy.
#include "f1udp.h"

#include "packet_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::packetWriter;

// Writes the three header fields these tests set: the format at 0, the packet id at 6 and the
// player's car index at 27. The size is that of the whole packet and must be at least 28 to hold
// them. The writer is returned, so a case can chain more fields onto it.
packetWriter header(size_t size, unsigned format, unsigned id, unsigned player)
{
    packetWriter p(size);
    p.u16(0, format).u8(6, id).u8(27, player);
    return p;
}

// Car Telemetry: speed u16 @+0, gear s8 @+15, engineRPM u16 @+16,
// revLightsPercent u8 @+19, engineTemperature u16 @+38; records of 60 bytes.
packetWriter telemetry(unsigned format, unsigned player, unsigned kmh, int gear, unsigned rpm,
                       unsigned revLights, unsigned temperature, size_t size = 1352)
{
    packetWriter p = header(size, format, 6, player);
    // With the player in car 0 the decoy goes to car 1, at 29 + 60 = 89; otherwise it is car 0, at
    // 29. It is written before the player's record and never overlaps it.
    const size_t decoy = 29 + 60 * (player == 0 ? 1 : 0);
    // No case expects 12345 rpm or 130 degrees, so a reading taken from the decoy cannot pass by
    // chance.
    p.u16(decoy, 300).u16(decoy + 16, 12345).u8(decoy + 19, 100).u16(decoy + 38, 130);
    const size_t car = 29 + 60 * player;
    // The last field read ends at +40. Car 21 starts at 29 + 60 x 21 = 1289 and fits in 1352
    // bytes; index 22 would start at 1349 and run past the end, so its record is left out and only
    // the header carries the bad index.
    if (car + 40 <= size) {
        // The mask makes one byte of a negative gear: -1 becomes 0xFF, which is -1 again when read
        // as a signed byte.
        p.u16(car, kmh).u8(car + 15, static_cast<unsigned>(gear) & 0xFF).u16(car + 16, rpm);
        p.u8(car + 19, revLights).u16(car + 38, temperature);
    }
    return p;
}

// Car Status: pitLimiterStatus u8 @+4, maxRPM u16 @+17; records of 55 bytes.
packetWriter status(unsigned format, unsigned player, unsigned pit, unsigned maxRpm,
                    size_t size = 1239)
{
    packetWriter p = header(size, format, 7, player);
    const size_t decoy = 29 + 55 * (player == 0 ? 1 : 0);
    // The decoy's limiter is the opposite of the player's, so reading the wrong car flips the pit
    // lamp whichever way the case has it. No case expects 15000 rpm.
    p.u8(decoy + 4, pit ? 0 : 1).u16(decoy + 17, 15000);
    const size_t car = 29 + 55 * player;
    // The 22 records fill the packet exactly: 29 + 55 x 22 = 1239. An index of 22 or more, such as
    // the 255 among the refused packets, therefore has no record to write.
    if (car + 19 <= size) {
        p.u8(car + 4, pit).u16(car + 17, maxRpm);
    }
    return p;
}

TEST(F1, CarTelemetry)
{
    // The extremes matter here: 65535 is the largest value of the 16-bit fields and must come
    // through unclamped, since this stage only reads. The rev lights at 99 and 100 stand on either
    // side of the shift limit.
    const struct {
        unsigned format, player, kmh;
        int gear;
        unsigned rpm, revLights, temperature;
        bool shift;
    } cases[] = {
        {2023, 0, 142, 4, 9500, 60, 98, false},
        {2024, 5, 300, 8, 11800, 100, 105, true},  // rev lights full: shift
        {2025, 21, 10, -1, 4000, 0, 90, false},    // the last car; reverse
        {2025, 19, 0, 0, 3500, 99, 65535, false},  // neutral; 99 %: no shift
        {2024, 1, 65535, 1, 65535, 255, 0, true},
    };
    for (const auto& c : cases) {
        const packetWriter p =
            telemetry(c.format, c.player, c.kmh, c.gear, c.rpm, c.revLights, c.temperature);
        const gameReading r = readF1(p.data(), p.size());
        const std::string label = std::to_string(c.format) + " car " + std::to_string(c.player);
        ASSERT_TRUE(r.m_ok) << label << ": " << r.m_reason;
        EXPECT_EQ(r.m_kind, "F1 " + std::to_string(c.format) + " Car Telemetry") << label;
        EXPECT_EQ(r.m_given, gameReading::kMotion | gameReading::kCoolant) << label;
        // The packet has km/h and a reading has m/s: 142 km/h becomes 142 / 3.6 = 39.44 m/s.
        EXPECT_DOUBLE_EQ(r.m_speed, c.kmh / 3.6) << label;
        EXPECT_DOUBLE_EQ(r.m_rpm, c.rpm) << label;
        EXPECT_DOUBLE_EQ(r.m_coolant, c.temperature) << label;
        // The shift light is named as given even when it is off. That tells "off" apart from "not
        // told", and gameFollower applies its own rpm rule only in the second case.
        EXPECT_EQ(r.m_lights_given, kLightShift) << label;
        EXPECT_EQ(r.m_lights, c.shift ? kLightShift : 0U) << label;
    }
}

// For a session, byte 43 alone decides whether the game runs. One case sets bytes 42 and 44 to 1
// around a 0, so a reader off by one would report a pause. The sizes differ on purpose, as a
// session needs only 44 bytes or more.
TEST(F1, CarStatusAndSession)
{
    const struct {
        packetWriter packet;
        const char* kind;
        unsigned given;
        double maxRpm;
        unsigned lights;
        bool running;
    } cases[] = {
        {status(2024, 3, 1, 13000), "F1 2024 Car Status", gameReading::kMaxRpm, 13000,
         kLightPitSpeed, true},
        {status(2023, 0, 0, 11000), "F1 2023 Car Status", gameReading::kMaxRpm, 11000, 0, true},
        {status(2025, 21, 2, 12500), "F1 2025 Car Status", gameReading::kMaxRpm, 12500,
         kLightPitSpeed, true},
        {header(753, 2024, 1, 0).u8(43, 1), "F1 2024 Session", gameReading::kRunning, 0, 0, false},
        {header(644, 2023, 1, 0).u8(43, 0).u8(42, 1).u8(44, 1), "F1 2023 Session",
         gameReading::kRunning, 0, 0, true},
        {header(44, 2025, 1, 0).u8(43, 1), "F1 2025 Session", gameReading::kRunning, 0, 0, false},
        // Motion, lap data: known, nothing for the gauges.
        {header(1349, 2024, 0, 0), "F1 2024 other", 0, 0, 0, true},
        {header(29, 2025, 3, 0), "F1 2025 other", 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        const gameReading r = readF1(c.packet.data(), c.packet.size());
        ASSERT_TRUE(r.m_ok) << c.kind << ": " << r.m_reason;
        EXPECT_EQ(r.m_kind, c.kind);
        EXPECT_EQ(r.m_given, c.given) << c.kind;
        EXPECT_DOUBLE_EQ(r.m_max_rpm, c.maxRpm) << c.kind;
        // Only the pit lamp is compared, lit by a limiter value of 1 or 2 alike.
        EXPECT_EQ(r.m_lights & kLightPitSpeed, c.lights) << c.kind;
        // Packets that say nothing about pausing leave m_running true; kRunning in m_given shows
        // whether the value came from the game.
        EXPECT_EQ(r.m_running, c.running) << c.kind;
    }
}

// The sizes of 1351 and 1353, and of 1238 and 1240, miss the exact length by one byte each way,
// with the player's record whole, so the length alone is the reason. The 28-byte packet has a good
// format, yet must be refused for its length.
TEST(F1, RefusedPackets)
{
    const struct {
        packetWriter packet;
        const char* reason;
    } cases[] = {
        {packetWriter(28).u16(0, 2024), "28 bytes, shorter than the 29-byte header"},
        {packetWriter(0), "0 bytes, shorter than the 29-byte header"},
        {telemetry(2022, 0, 100, 1, 5000, 0, 90), "packet format 2022, not 2023, 2024 or 2025"},
        {telemetry(2026, 0, 100, 1, 5000, 0, 90), "packet format 2026, not 2023, 2024 or 2025"},
        {telemetry(2024, 0, 100, 1, 5000, 0, 90, 1351),
         "F1 2024 Car Telemetry of 1351 bytes, not 1352"},
        {telemetry(2024, 0, 100, 1, 5000, 0, 90, 1353),
         "F1 2024 Car Telemetry of 1353 bytes, not 1352"},
        {status(2025, 0, 0, 11000, 1238), "F1 2025 Car Status of 1238 bytes, not 1239"},
        {status(2025, 0, 0, 11000, 1240), "F1 2025 Car Status of 1240 bytes, not 1239"},
        // The status size is no telemetry size, and the other way round.
        {header(1239, 2024, 6, 0), "F1 2024 Car Telemetry of 1239 bytes, not 1352"},
        {header(1352, 2024, 7, 0), "F1 2024 Car Status of 1352 bytes, not 1239"},
        {telemetry(2024, 22, 100, 1, 5000, 0, 90), "F1 2024 playerCarIndex 22, not 0 to 21"},
        {status(2023, 255, 0, 11000), "F1 2023 playerCarIndex 255, not 0 to 21"},
        {header(43, 2024, 1, 0), "F1 2024 Session of 43 bytes, not 44 or more"},
    };
    for (const auto& c : cases) {
        const gameReading r = readF1(c.packet.data(), c.packet.size());
        EXPECT_FALSE(r.m_ok) << c.reason;
        EXPECT_EQ(r.m_reason, c.reason);
        // A refused packet must offer no values, so a caller that goes by m_given takes nothing
        // from it.
        EXPECT_EQ(r.m_given, 0U) << c.reason;
    }
}

}  // namespace
