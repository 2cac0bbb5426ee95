// Fuzzes the DiRT (extradata=3) packet reader and the mapping of its
// readings onto the gauges. Promises checked, with the fields read here
// from the layout:
//   - a packet is read only from 256 bytes on, and only with finite speed
//     (#7), engine rate (#37) and max rpm (#63);
//   - the engine fields are radians per second turned into rpm;
//   - the digest does not depend on the run time (#0);
//   - what the follower makes of it is within the cluster's range.
#include "dirt.h"
#include "fuzz_check.h"
#include "gamefollower.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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
    const gameReading r = readDirt(data, size);
    if (size < 256) {
        FUZZ_CHECK(!r.m_ok && !r.m_reason.empty(), "a %zu-byte packet read", size);
        return 0;
    }
    const float speed = floatAt(data, 28), rate = floatAt(data, 148), maxRate = floatAt(data, 252);
    const bool finite = std::isfinite(speed) && std::isfinite(rate) && std::isfinite(maxRate);
    FUZZ_CHECK(r.m_ok == finite, "read %d, finite %d", r.m_ok, finite);
    if (!r.m_ok) {
        FUZZ_CHECK(!r.m_reason.empty() && r.m_given == 0,
                   "refused without a reason, or with values");
        return 0;
    }
    const double pi = 3.14159265358979323846;
    FUZZ_CHECK(r.m_speed == speed, "speed %g, #7 is %g", r.m_speed, speed);
    FUZZ_CHECK(std::fabs(r.m_rpm - static_cast<double>(rate) * 30 / pi) <=
                   1e-9 * (1 + std::fabs(r.m_rpm)),
               "rpm %g of %g rad/s", r.m_rpm, rate);
    std::vector<uint8_t> otherTime(data, data + size);
    otherTime[0] ^= 0xFF;
    FUZZ_CHECK(readDirt(otherTime.data(), size).m_still == r.m_still,
               "the run time changed the digest");
    gameFollower follower{followRules()};
    const driveValues& v = follower.take(r).m_change.m_values;
    FUZZ_CHECK(v.m_mph <= 255 && v.m_rpm <= 7000 && v.m_lamps <= 0x7F,
               "out of range: %u mph, %u rpm, lamps %#x", v.m_mph, v.m_rpm, v.m_lamps);
    return 0;
}
