// Fuzzes the Forza packet reader and the mapping of its readings onto the
// gauges. Promises checked, with the fields read here from the layout:
//   - a packet is read only at 232, 311, 324 or 331 bytes, and only with a
//     finite speed (the Dash's, or the velocity's length), CurrentEngineRpm
//     and EngineMaxRpm; a refused one has a reason and gives nothing;
//   - IsRaceOn, the handbrake and the speed come from their offsets;
//   - what the follower makes of it is within the cluster's range.
#include "forza.h"
#include "fuzz_check.h"
#include "gamefollower.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

float floatAt(const uint8_t* data, size_t at)
{
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) {
        bits = bits << 8 | data[at + static_cast<size_t>(i)];
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const gameReading r = readForza(data, size);
    const bool sized = size == 232 || size == 311 || size == 324 || size == 331;
    if (!sized) {
        FUZZ_CHECK(!r.m_ok && !r.m_reason.empty(), "a packet of %zu bytes read", size);
        return 0;
    }
    const size_t dash = size == 324 ? 244 : size == 232 ? 0 : 232;
    double speed;
    if (dash == 0) {
        const double x = floatAt(data, 32), y = floatAt(data, 36), z = floatAt(data, 40);
        speed = std::sqrt(x * x + y * y + z * z);
    } else {
        speed = floatAt(data, dash + 12);
    }
    const bool finite =
        std::isfinite(speed) && std::isfinite(floatAt(data, 16)) && std::isfinite(floatAt(data, 8));
    FUZZ_CHECK(r.m_ok == finite, "read %d, finite %d", r.m_ok, finite);
    if (!r.m_ok) {
        FUZZ_CHECK(!r.m_reason.empty() && r.m_given == 0,
                   "refused without a reason, or with values");
        return 0;
    }
    FUZZ_CHECK(r.m_speed == speed, "speed %g, the layout gives %g", r.m_speed, speed);
    const bool raceOn = (data[0] | data[1] | data[2] | data[3]) != 0;
    FUZZ_CHECK(r.m_running == raceOn, "running %d, IsRaceOn %d", r.m_running, raceOn);
    if (dash != 0) {
        const bool handbrake = data[dash + 74] != 0;
        FUZZ_CHECK(r.m_lights_given == kLightHandbrake &&
                       (r.m_lights == kLightHandbrake) == handbrake,
                   "lights %#x of %#x, handbrake %d", r.m_lights, r.m_lights_given, handbrake);
    } else {
        FUZZ_CHECK(r.m_lights_given == 0, "lights from a packet without a Dash");
    }
    gameFollower follower{followRules()};
    const followStep step = follower.take(r);
    const driveValues& v = step.m_change.m_values;
    FUZZ_CHECK(v.m_mph <= 255 && v.m_rpm <= 7000 && v.m_lamps <= 0x7F,
               "out of range: %u mph, %u rpm, lamps %#x", v.m_mph, v.m_rpm, v.m_lamps);
    FUZZ_CHECK(step.m_apply != !raceOn, "applied %d with IsRaceOn %d", step.m_apply, raceOn);
    return 0;
}
