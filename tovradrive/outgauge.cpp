#include "outgauge.h"

#include "cmdline.h"
#include "gaugelimits.h"
#include "packetbytes.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

const char* const kOutGaugeLampNames[kOutGaugeLamps] = {
    "shift",    "fullbeam",   "handbrake", "pitspeed", "tc", "signal_l",
    "signal_r", "signal_any", "oilwarn",   "battery",  "abs"};

namespace {

constexpr size_t kSpeedAt = 12;
constexpr size_t kRpmAt = 16;
constexpr size_t kEngTempAt = 24;
constexpr size_t kShowLightsAt = 44;
constexpr unsigned kMaxLampFlags = gauges::kLampFlags;

int lampIndex(const std::string& name)
{
    for (int i = 0; i < kOutGaugeLamps; ++i) {
        if (name == kOutGaugeLampNames[i]) {
            return i;
        }
    }
    return -1;
}

}  // namespace

lampMap defaultLampMap()
{
    lampMap map;
    map.m_flags[0] = 0x20;  // shift: the lamp the demo lights above 6000 rpm
    map.m_flags[1] = 0x01;  // fullbeam
    map.m_flags[2] = 0x04;  // handbrake
    map.m_flags[5] = 0x08;  // signal_l
    map.m_flags[6] = 0x10;  // signal_r
    map.m_flags[8] = 0x40;  // oilwarn
    map.m_flags[9] = 0x02;  // battery
    return map;
}

bool parseLampMap(const std::string& text, lampMap& map, std::string& reason)
{
    lampMap result;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t equals = item.find('=');
        if (equals == std::string::npos) {
            reason = "'" + item + "' is no NAME=FLAG pair";
            return false;
        }
        const std::string name = item.substr(0, equals);
        const std::string flag = item.substr(equals + 1);
        const int lamp = lampIndex(name);
        if (lamp < 0) {
            reason = "unknown lamp '" + name + "' (lamps:";
            for (const char* known : kOutGaugeLampNames) {
                reason += std::string(" ") + known;
            }
            reason += ")";
            return false;
        }
        unsigned long long value = 0;
        if (!cmdline::readUnsigned(flag, 0, kMaxLampFlags, value)) {
            char wants[48];
            snprintf(wants, sizeof wants, " wants lamp flags from 0 to 0x%02X, not '",
                     kMaxLampFlags);
            reason = name;
            reason += wants;
            reason += flag;
            reason += "'";
            return false;
        }
        result.m_flags[lamp] = static_cast<unsigned>(value);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    map = result;
    return true;
}

unsigned lampFlags(uint32_t lit, const lampMap& map)
{
    unsigned flags = 0;
    for (int i = 0; i < kOutGaugeLamps; ++i) {
        if ((lit & (1U << i)) != 0) {
            flags |= map.m_flags[i];
        }
    }
    return flags;
}

std::string formatLampMap(const lampMap& map)
{
    std::string text;
    for (int i = 0; i < kOutGaugeLamps; ++i) {
        if (map.m_flags[i] == 0) {
            continue;
        }
        char item[48];
        snprintf(item, sizeof item, "%s%s=0x%02X", text.empty() ? "" : ",", kOutGaugeLampNames[i],
                 map.m_flags[i]);
        text += item;
    }
    return text;
}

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
    gameSpeed(static_cast<double>(used[0].m_value) * gauges::kMphPerMetrePerSecond, values,
              reading.m_clamped);
    values.m_rpm = gaugeValue(used[1].m_value, ruleOf(kKeyRpm).m_max, reading.m_clamped);
    values.m_coolant = gaugeValue(used[2].m_value, ruleOf(kKeyCoolant).m_max, reading.m_clamped);
    const uint32_t lit = u32At(data, kShowLightsAt);
    values.m_lamps = lampFlags(lit, map);
    reading.m_ok = true;
    return reading;
}
