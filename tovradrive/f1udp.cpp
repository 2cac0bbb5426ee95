/*
 * Turns one F1 UDP packet into a gameReading: the header's format and id choose what is read, and
 * the player's index finds the car's record. A packet that fails a check comes back with m_reason
 * set and m_ok still false. No state is kept between packets, so a reading carries just what its
 * own packet tells, as named by m_given and m_lights_given. Speed, maximum rpm and pit limiter
 * arrive in different packets, and gameFollower joins them.
 */
#include "f1udp.h"

#include "gaugelimits.h"
#include "packetbytes.h"

namespace {

constexpr size_t kFormatAt = 0;
constexpr size_t kIdAt = 6;
constexpr size_t kPlayerAt = 27;
constexpr unsigned kCars = 22;

constexpr unsigned kSessionId = 1;
constexpr size_t kGamePausedAt = 43;

constexpr unsigned kTelemetryId = 6;
constexpr size_t kTelemetrySize = 1352;
constexpr size_t kTelemetryRecord = 60;
constexpr size_t kSpeedAt = 0;
constexpr size_t kRpmAt = 16;
constexpr size_t kRevLightsAt = 19;
constexpr size_t kEngineTemperatureAt = 38;
constexpr unsigned kRevLightsFull = 100;

constexpr unsigned kStatusId = 7;
constexpr size_t kStatusSize = 1239;
constexpr size_t kStatusRecord = 55;
constexpr size_t kPitLimiterAt = 4;
constexpr size_t kMaxRpmAt = 17;

bool knownFormat(unsigned format)
{
    return format == 2023 || format == 2024 || format == 2025;
}

}  // namespace

// Gives the format as it stands, known or not; readF1 does the check against the known ones.
unsigned f1PacketFormat(const unsigned char* data, size_t size)
{
    return size < kF1HeaderSize ? 0 : u16At(data, kFormatAt);
}

gameReading readF1(const unsigned char* data, size_t size)
{
    gameReading reading;
    reading.m_game = "F1";
    if (size < kF1HeaderSize) {
        reading.m_reason = std::to_string(size) + " bytes, shorter than the 29-byte header";
        return reading;
    }
    const unsigned format = u16At(data, kFormatAt);
    if (!knownFormat(format)) {
        reading.m_reason = "packet format " + std::to_string(format) + ", not 2023, 2024 or 2025";
        return reading;
    }
    const std::string game = "F1 " + std::to_string(format);
    const unsigned id = data[kIdAt];
    const unsigned player = data[kPlayerAt];
    const auto refuse = [&](const char* name, size_t wanted) {
        reading.m_reason = game + " " + name + " of " + std::to_string(size) + " bytes, not " +
                           std::to_string(wanted);
    };
    // Size and index are checked before a record is reached, which keeps the reads below inside
    // the packet: car 21's telemetry record starts at 29 + 60 x 21 = 1289 and ends at 1349 of 1352
    // bytes. Other ids skip this, since no car record is read for them.
    if (id == kTelemetryId || id == kStatusId) {
        const bool telemetry = id == kTelemetryId;
        const size_t wanted = telemetry ? kTelemetrySize : kStatusSize;
        if (size != wanted) {
            refuse(telemetry ? "Car Telemetry" : "Car Status", wanted);
            return reading;
        }
        if (player >= kCars) {
            reading.m_reason = game + " playerCarIndex " + std::to_string(player) + ", not 0 to 21";
            return reading;
        }
    }
    if (id == kTelemetryId) {
        const size_t car = kF1HeaderSize + kTelemetryRecord * player;
        reading.m_kind = game + " Car Telemetry";
        reading.m_given = gameReading::kMotion | gameReading::kCoolant;
        // From km/h to m/s, the unit gameReading holds: 180 becomes 50.
        reading.m_speed = u16At(data, car + kSpeedAt) / gauges::kKmhPerMetrePerSecond;
        reading.m_rpm = u16At(data, car + kRpmAt);
        reading.m_coolant = u16At(data, car + kEngineTemperatureAt);
        // Named as given even when unlit, so that gameFollower puts out a light lit earlier.
        reading.m_lights_given = kLightShift;
        reading.m_lights = data[car + kRevLightsAt] >= kRevLightsFull ? kLightShift : 0;
    } else if (id == kStatusId) {
        const size_t car = kF1HeaderSize + kStatusRecord * player;
        reading.m_kind = game + " Car Status";
        reading.m_given = gameReading::kMaxRpm;
        reading.m_max_rpm = u16At(data, car + kMaxRpmAt);
        reading.m_lights_given = kLightPitSpeed;
        reading.m_lights = data[car + kPitLimiterAt] != 0 ? kLightPitSpeed : 0;
    } else if (id == kSessionId) {
        if (size <= kGamePausedAt) {
            reading.m_reason =
                game + " Session of " + std::to_string(size) + " bytes, not 44 or more";
            return reading;
        }
        reading.m_kind = game + " Session";
        reading.m_given = gameReading::kRunning;
        reading.m_running = data[kGamePausedAt] == 0;
        reading.m_pause_signal = "gamePaused";
    } else {
        // Accepted with nothing given, so gameFollower applies nothing for it.
        reading.m_kind = game + " other";  // motion, laps, events: nothing for the gauges
    }
    reading.m_ok = true;
    return reading;
}
