// Fuzzes the OutGauge packet reader and the lamp map parser. The input's
// first byte splits it: the bytes after that many (up to 64) are the packet,
// the ones before the text of a lamp map. Promises checked:
//   - a packet is read only from 92 bytes on, and only with finite Speed,
//     RPM and EngTemp (read here from the layout's offsets);
//   - what is read is within the cluster's range, the display figure is the
//     needle's speed, and the lamps are the OR of the map's flags of the lit
//     lamps;
//   - a lamp map that parses formats to a text that parses to the same map;
//     one that does not leaves the map as it was.
#include "fuzz_check.h"
#include "outgauge.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

float floatAt(const uint8_t* data, size_t at)
{
    const uint32_t bits =
        static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
        static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const size_t split = 1 + (data[0] < size - 1 ? data[0] : size - 1) % 65;
    const size_t mapEnd = split < size ? split : size;
    const std::string mapText(reinterpret_cast<const char*>(data + 1), mapEnd - 1);
    lampMap map = defaultLampMap();
    std::string reason;
    if (parseLampMap(mapText, map, reason)) {
        lampMap again;
        std::string why;
        FUZZ_CHECK(parseLampMap(formatLampMap(map), again, why) || formatLampMap(map).empty(),
                   "the formatted map does not parse: %s", why.c_str());
        if (!formatLampMap(map).empty()) {
            FUZZ_CHECK(std::memcmp(again.m_flags, map.m_flags, sizeof map.m_flags) == 0,
                       "the map changed in a round trip");
        }
    } else {
        FUZZ_CHECK(!reason.empty(), "a refused map without a reason");
        FUZZ_CHECK(formatLampMap(map) == formatLampMap(defaultLampMap()),
                   "a refused map changed the map");
    }
    for (unsigned flags : map.m_flags) {
        FUZZ_CHECK(flags <= 0x7F, "lamp flags %#x", flags);
    }

    const uint8_t* packet = data + mapEnd;
    const size_t length = size - mapEnd;
    const outgaugeReading reading = readOutGauge(packet, length, map);
    const bool sized = length >= 92;
    if (!sized) {
        FUZZ_CHECK(!reading.m_ok, "a packet of %zu bytes read", length);
        return 0;
    }
    const bool finite = std::isfinite(floatAt(packet, 12)) && std::isfinite(floatAt(packet, 16)) &&
                        std::isfinite(floatAt(packet, 24));
    FUZZ_CHECK(reading.m_ok == finite, "read %d, finite %d", reading.m_ok, finite);
    if (!reading.m_ok) {
        FUZZ_CHECK(!reading.m_reason.empty() && reading.m_change.m_given == 0,
                   "an ignored packet without a reason or with values");
        return 0;
    }
    const driveValues& v = reading.m_change.m_values;
    FUZZ_CHECK(v.m_mph <= 255 && v.m_rpm <= 7000 && v.m_coolant <= 136,
               "out of range: %u mph, %u rpm, %u C", v.m_mph, v.m_rpm, v.m_coolant);
    FUZZ_CHECK(v.m_display_mph == v.m_mph, "figure %u, needle %u", v.m_display_mph, v.m_mph);
    FUZZ_CHECK(reading.m_clamped <= 3, "%u clamps", reading.m_clamped);
    const uint32_t lit = static_cast<uint32_t>(packet[44]) | static_cast<uint32_t>(packet[45]) << 8;
    unsigned lamps = 0;
    for (int i = 0; i < kOutGaugeLamps; ++i) {
        if ((lit >> i & 1U) != 0) {
            lamps |= map.m_flags[i];
        }
    }
    FUZZ_CHECK(v.m_lamps == lamps, "lamps %#x, the map gives %#x", v.m_lamps, lamps);
    return 0;
}
