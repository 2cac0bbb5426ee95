/*
 * Checks one packet and turns it into a gameReading: the size first, then the three floats used,
 * then the conversion to rpm and a digest for noticing a still game. m_ok is set last, after the
 * checks; a refused packet comes back with m_reason filled instead.
 */
#include "dirt.h"

#include "packetbytes.h"

#include <cmath>

namespace {

constexpr size_t kRunTimeEnd = 4;
constexpr size_t kSpeedAt = 28;
constexpr size_t kEngineRateAt = 148;
constexpr size_t kMaxRateAt = 252;
constexpr double kPi = 3.14159265358979323846;
constexpr double kRpmPerRadianPerSecond = 30 / kPi;

// FNV-1a, 64 bits.
uint64_t digest(const unsigned char* data, size_t size)
{
    uint64_t hash = 14695981039346656037ULL;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 1099511628211ULL;
    }
    return hash;
}

}  // namespace

gameReading readDirt(const unsigned char* data, size_t size)
{
    gameReading reading;
    reading.m_game = "DiRT";
    if (size < kDirtMinSize) {
        reading.m_reason = std::to_string(size) + " bytes, not 256 or more";
        return reading;
    }
    const struct {
        const char* m_name;
        float m_value;
    } used[] = {{"speed", f32At(data, kSpeedAt)},
                {"engine rate", f32At(data, kEngineRateAt)},
                {"max rpm", f32At(data, kMaxRateAt)}};
    for (const auto& field : used) {
        if (!std::isfinite(field.m_value)) {
            reading.m_reason = std::string(field.m_name) + " is not a finite number";
            return reading;
        }
    }
    reading.m_kind = "DiRT";
    reading.m_given = gameReading::kMotion | gameReading::kMaxRpm | gameReading::kStill;
    reading.m_speed = used[0].m_value;
    // 100 radians per second give about 954.9 rpm.
    reading.m_rpm = used[1].m_value * kRpmPerRadianPerSecond;
    reading.m_max_rpm = used[2].m_value * kRpmPerRadianPerSecond;
    // Leaves out the run time, which moves on even while the game is paused, so packets that
    // differ in nothing else give the same digest.
    reading.m_still = digest(data + kRunTimeEnd, size - kRunTimeEnd);
    reading.m_ok = true;
    return reading;
}
