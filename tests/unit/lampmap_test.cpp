// The lamp map's text read and written, and the flags a map gives the lamps
// lit; the cases and the reasons are written by hand from the format.
#include "lampmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

TEST(LampMap, ParsedAndFormatted)
{
    const struct {
        const char* text;
        uint32_t lights;
        unsigned lamps;  // what those lights give through the map
    } cases[] = {
        {"shift=0x01", 1U << 0, 0x01},
        {"shift=0x01", 1U << 1, 0x00},  // fullbeam: no longer in the map
        {"fullbeam=2,abs=0x40", (1U << 1) | (1U << 10), 0x42},
        {"signal_l=0x08,signal_r=0x08", 1U << 6, 0x08},
        {"signal_any=0x7F", 1U << 7, 0x7F},
        {"tc=0", 1U << 4, 0},
    };
    for (const auto& c : cases) {
        lampMap map;
        std::string reason;
        ASSERT_TRUE(parseLampMap(c.text, map, reason)) << c.text << ": " << reason;
        EXPECT_EQ(lampFlags(c.lights, map), c.lamps) << c.text;
    }
    const struct {
        const char* text;
        const char* reason;
    } refused[] = {
        {"", "'' is no NAME=FLAG pair"},
        {"shift", "'shift' is no NAME=FLAG pair"},
        {"shift=0x20,", "'' is no NAME=FLAG pair"},
        {"shift=0x80", "shift wants lamp flags from 0 to 0x7F, not '0x80'"},
        {"shift=on", "shift wants lamp flags from 0 to 0x7F, not 'on'"},
        {"horn=1",
         "unknown lamp 'horn' (lamps: shift fullbeam handbrake pitspeed tc signal_l "
         "signal_r signal_any oilwarn battery abs)"},
    };
    for (const auto& c : refused) {
        lampMap map = defaultLampMap();
        std::string reason;
        EXPECT_FALSE(parseLampMap(c.text, map, reason)) << c.text;
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(formatLampMap(map), formatLampMap(defaultLampMap())) << "map unchanged";
    }
    lampMap back;
    std::string reason;
    ASSERT_TRUE(parseLampMap(formatLampMap(defaultLampMap()), back, reason)) << reason;
    EXPECT_EQ(formatLampMap(back), formatLampMap(defaultLampMap()));
    EXPECT_EQ(formatLampMap(defaultLampMap()).rfind("shift=0x20,", 0), 0U);
}
