// Fuzzes the F1 packet reader and the mapping of its readings onto the
// gauges. Promises checked, with the fields read here from the layout:
//   - only formats 2023 to 2025 are read; Car Telemetry only at 1352 bytes
//     and Car Status only at 1239, with a player index below 22; Session
//     from 44 bytes; a refused packet has a reason and gives nothing;
//   - the player's speed, engine speed and coolant come from the player's
//     record, the shift light from rev lights at 100 %;
//   - what the follower makes of it is within the cluster's range.
#include "f1udp.h"
#include "fuzz_check.h"
#include "gamefollower.h"

#include <cstdint>

namespace {

unsigned u16(const uint8_t* data, size_t at)
{
    return data[at] | static_cast<unsigned>(data[at + 1]) << 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const gameReading r = readF1(data, size);
    if (size < 29) {
        FUZZ_CHECK(!r.m_ok && !r.m_reason.empty(), "a %zu-byte packet read", size);
        return 0;
    }
    const unsigned format = u16(data, 0);
    const unsigned id = data[6];
    const unsigned player = data[27];
    bool readable = format >= 2023 && format <= 2025;
    if (id == 6) {
        readable = readable && size == 1352 && player < 22;
    } else if (id == 7) {
        readable = readable && size == 1239 && player < 22;
    } else if (id == 1) {
        readable = readable && size >= 44;
    }
    FUZZ_CHECK(r.m_ok == readable, "read %d, readable %d (format %u, id %u, %zu bytes)", r.m_ok,
               readable, format, id, size);
    if (!r.m_ok) {
        FUZZ_CHECK(!r.m_reason.empty() && r.m_given == 0,
                   "refused without a reason, or with values");
        return 0;
    }
    if (id == 6) {
        const size_t car = 29 + 60 * player;
        FUZZ_CHECK(r.m_speed * 3.6 > u16(data, car) - 0.001 &&
                       r.m_speed * 3.6 < u16(data, car) + 0.001,
                   "speed %g m/s, the record says %u km/h", r.m_speed, u16(data, car));
        FUZZ_CHECK(r.m_rpm == u16(data, car + 16) && r.m_coolant == u16(data, car + 38),
                   "rpm %g, coolant %g", r.m_rpm, r.m_coolant);
        FUZZ_CHECK((r.m_lights == kLightShift) == (data[car + 19] >= 100),
                   "shift %#x, rev lights %u", r.m_lights, data[car + 19]);
    } else if (id == 7) {
        const size_t car = 29 + 55 * player;
        FUZZ_CHECK(r.m_max_rpm == u16(data, car + 17), "max rpm %g", r.m_max_rpm);
        FUZZ_CHECK((r.m_lights == kLightPitSpeed) == (data[car + 4] != 0), "pit limiter %#x",
                   r.m_lights);
    } else if (id == 1) {
        FUZZ_CHECK(r.m_running == (data[43] == 0), "running %d, gamePaused %u", r.m_running,
                   data[43]);
    } else {
        FUZZ_CHECK(r.m_given == 0 && r.m_lights_given == 0, "values from packet id %u", id);
    }
    gameFollower follower{followRules()};
    const driveValues& v = follower.take(r).m_change.m_values;
    FUZZ_CHECK(v.m_mph <= 255 && v.m_rpm <= 7000 && v.m_coolant <= 136 && v.m_lamps <= 0x7F,
               "out of range: %u mph, %u rpm, %u C, lamps %#x", v.m_mph, v.m_rpm, v.m_coolant,
               v.m_lamps);
    return 0;
}
