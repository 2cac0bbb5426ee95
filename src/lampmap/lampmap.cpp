/*
 * Maps OutGauge lamps to the cluster's lamp flags, and converts such a map to and from its
 * "NAME=FLAG,..." text. The position in kOutGaugeLampNames ties it together: it is the bit number
 * in the lit mask, the index into m_flags and the name used in text. parseLampMap and
 * formatLampMap use the same syntax, while namesOfFlags turns the map round, from flag to lamps.
 */
#include "lampmap.h"

#include "cmdline.h"
#include "gaugelimits.h"

#include <cstdio>

// The order matters: moving a name ties it to another bit of lit and another default flag.
const char* const kOutGaugeLampNames[kOutGaugeLamps] = {
    "shift",    "fullbeam",   "handbrake", "pitspeed", "tc", "signal_l",
    "signal_r", "signal_any", "oilwarn",   "battery",  "abs"};

namespace {

constexpr unsigned kMaxLampFlags = gauges::kLampFlags;
// Seven names give (1 << 7) - 1 = 0x7F. A flag added on one side only stops the build.
static_assert(kMaxLampFlags == (1U << std::tuple_size<lampNames>::value) - 1,
              "one name for each of setLamps' flags");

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

// Builds a fresh map and copies it out only at the end, so a refusal leaves the caller's map
// alone. Lamps not named do not keep the caller's flags, and a lamp named twice takes the last
// value. Empty text or a trailing comma gives an empty item, which is refused.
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

// Flags are ORed, so lamps may share one. With the default map, lit 0x21 (shift and signal_l)
// gives 0x20 | 0x08 = 0x28. Bits beyond the known lamps are ignored.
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
        // Lamps without a flag are left out, so a map without flags gives empty text.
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

// A flag that several lamps light gets their names in table order: tc and oilwarn both on 0x40
// give "tc/oilwarn" at index 6. A flag no lamp lights keeps an empty name.
lampNames namesOfFlags(const lampMap& map)
{
    lampNames names;
    for (size_t bit = 0; bit < names.size(); ++bit) {
        for (int lamp = 0; lamp < kOutGaugeLamps; ++lamp) {
            if ((map.m_flags[lamp] & (1U << bit)) == 0) {
                continue;
            }
            if (!names[bit].empty()) {
                names[bit] += '/';
            }
            names[bit] += kOutGaugeLampNames[lamp];
        }
    }
    return names;
}
