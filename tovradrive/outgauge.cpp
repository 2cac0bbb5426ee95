/*
 * Turns the bytes of one packet into a change of the cluster's values, keeping no state between
 * calls. The size is checked first because the field reads do no bounds check of their own, and
 * the floats are checked before any is converted, so a refused packet comes back with m_ok false
 * and no values given.
 */
#include "outgauge.h"

#include "gaugelimits.h"
#include "packetbytes.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr size_t kSpeedAt = 12;
constexpr size_t kRpmAt = 16;
constexpr size_t kEngTempAt = 24;
// The last field read ends at byte 48, so the one size check covers all four.
constexpr size_t kShowLightsAt = 44;

}  // namespace

outgaugeReading readOutGauge(const unsigned char* data, size_t size, const lampMap& map)
{
    outgaugeReading reading;
    // Mods append their own fields after the standard ones: read those.
    if (size < kOutGaugeSize) {
        reading.m_reason = std::to_string(size) + " bytes, not 92 or more";
        return reading;
    }
    const struct {
        const char* m_name;
        float m_value;
    } used[] = {{"Speed", f32At(data, kSpeedAt)},
                {"RPM", f32At(data, kRpmAt)},
                {"EngTemp", f32At(data, kEngTempAt)}};
    for (const auto& field : used) {
        if (!std::isfinite(field.m_value)) {
            reading.m_reason = std::string(field.m_name) + " is not a finite number";
            return reading;
        }
    }
    valueChange& change = reading.m_change;
    change.m_given = valueChange::kMph | valueChange::kDisplayMph | valueChange::kRpm |
                     valueChange::kCoolant | valueChange::kLamps;
    driveValues& values = change.m_values;
    // 40 m/s, for example, goes in as about 89.48 mph.
    gameSpeed(static_cast<double>(used[0].m_value) * gauges::kMphPerMetrePerSecond, values,
              reading.m_clamped);
    values.m_rpm = gaugeValue(used[1].m_value, ruleOf(kKeyRpm).m_max, reading.m_clamped);
    values.m_coolant = gaugeValue(used[2].m_value, ruleOf(kKeyCoolant).m_max, reading.m_clamped);
    const uint32_t lit = u32At(data, kShowLightsAt);
    values.m_lamps = lampFlags(lit, map);
    reading.m_ok = true;
    return reading;
}
