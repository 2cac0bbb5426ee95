// OutGauge packets and the listen address, read as pure
// functions. Packets are laid out here byte by byte from the packet
// description, independently of the reader.
#include "outgauge.h"
#include "outgaugesource.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Writes the word lowest byte first: 123456 is 0x0001E240 and becomes 40 E2 01 00. The caller must
// leave four bytes from at onwards, since nothing here checks the size.
void putWord(std::vector<unsigned char>& packet, size_t at, uint32_t word)
{
    for (int i = 0; i < 4; ++i) {
        // Shifting works on the value and not on its bytes in memory, so the packet comes out the
        // same on a machine of either byte order.
        packet[at + static_cast<size_t>(i)] = static_cast<unsigned char>(word >> (8 * i));
    }
}

void putFloat(std::vector<unsigned char>& packet, size_t at, float value)
{
    uint32_t word;
    // Copying the bits is the defined way to see a float as an integer; a pointer cast would break
    // the aliasing rules. 1.5 has the bits 0x3FC00000, so it goes out as 00 00 C0 3F.
    std::memcpy(&word, &value, sizeof word);
    putWord(packet, at, word);
}

// A packet with everything a game fills in: the fields read (Speed 12,
// RPM 16, EngTemp 24, ShowLights 44) and decoys in the others.
std::vector<unsigned char> packet(float speed, float rpm, float temp, uint32_t lights,
                                  size_t size = 92)
{
    // At least 96 bytes at first, whatever size is asked for, so that every field below can be
    // written without going past the end. The packet is cut to size last.
    std::vector<unsigned char> bytes(size > 96 ? size : 96, 0);
    putWord(bytes, 0, 123456);
    // Three letters only; the fourth byte of the field stays 0 and ends the text.
    std::memcpy(&bytes[4], "XFG", 3);
    bytes[8] = 0x00;
    bytes[9] = 0xC0;  // km/h and bar preferred: ignored
    bytes[10] = 4;
    putFloat(bytes, 12, speed);
    putFloat(bytes, 16, rpm);
    putFloat(bytes, 20, 1.5F);  // Turbo
    putFloat(bytes, 24, temp);
    putFloat(bytes, 28, 0.5F);    // Fuel
    putFloat(bytes, 36, 200.0F);  // OilTemp: not the coolant
    putWord(bytes, 40, 0x7FF);    // DashLights: every lamp exists
    putWord(bytes, 44, lights);
    putFloat(bytes, 48, 1.0F);
    std::memcpy(&bytes[60], "display one", 11);
    putWord(bytes, 92, 7);  // ID
    // Whole words only, so 400 bytes get 76 NaNs, from 96 up to 396. A reader that wrongly took
    // one of them for a value would have to refuse the packet.
    for (size_t at = 96; at + 4 <= bytes.size(); at += 4) {
        putFloat(bytes, at, std::numeric_limits<float>::quiet_NaN());  // a mod's fields
    }
    // This cut makes the short packets: 92 drops the ID, 93 keeps one byte of it, and 91 or 0 cut
    // into the standard fields.
    bytes.resize(size);
    return bytes;
}

// Joins the five values into one text, so a table row holds one expected string and a failure
// shows them all at once.
std::string shown(const outgaugeReading& reading)
{
    const driveValues& v = reading.m_change.m_values;
    return std::to_string(v.m_mph) + "/" + std::to_string(v.m_display_mph) + "/" +
           std::to_string(v.m_rpm) + "/" + std::to_string(v.m_coolant) + "/" +
           std::to_string(v.m_lamps);
}

TEST(OutGauge, PacketsToValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Values are rounded first and then held to their range. 114.3 m/s is 255.68 mph, which rounds
    // to 256 and is clamped to 255, while -0.1 m/s rounds to 0 and does not count as clamped. The
    // rows expecting 3 have speed, engine speed and temperature all out of range.
    const struct {
        float speed, rpm, temp;
        uint32_t lights;
        size_t size;
        // A null pointer marks a packet that must be refused.
        const char* values;  // mph/figure/rpm/coolant/lamps
        unsigned clamped;
    } cases[] = {
        {39.33912F, 3200, 90, 0, 92, "88/88/3200/90/0", 0},   // 88.000 mph
        {39.33912F, 3200, 90, 0, 96, "88/88/3200/90/0", 0},   // with the ID
        {39.33912F, 3200, 90, 0, 93, "88/88/3200/90/0", 0},   // a mod's byte after them
        {39.33912F, 3200, 90, 0, 400, "88/88/3200/90/0", 0},  // a mod's fields after the ID
        {0, 0, 0, 0, 92, "0/0/0/0/0", 0},
        {0.2235F, 0.49F, 0.49F, 0, 92, "0/0/0/0/0", 0},  // 0.4999 mph: rounds down
        {0.2236F, 0.5F, 89.5F, 0, 92, "1/1/1/90/0", 0},  // 0.50017 mph: rounds up
        {113.9956F, 7000, 136, 0, 92, "255/255/7000/136/0", 0},
        {114.3F, 7000.6F, 136.6F, 0, 92, "255/255/7000/136/0", 3},
        {1e30F, 1e30F, 1e30F, 0, 92, "255/255/7000/136/0", 3},
        {inf, 3000, 90, 0, 92, nullptr, 0},
        {-5, -1, -10, 0, 92, "0/0/0/0/0", 3},                  // never a wrapped needle
        {-0.1F, 0, 0, 0, 92, "0/0/0/0/0", 0},                  // -0.22 mph rounds to 0
        {10, 2000, 90, 1U << 0, 92, "22/22/2000/90/32", 0},    // shift
        {10, 2000, 90, 0x7FF, 92, "22/22/2000/90/127", 0},     // every lamp
        {10, 2000, 90, 0xFFFFF800, 92, "22/22/2000/90/0", 0},  // no lamp of ours
    };
    // Under this map shift alone gives 32 (0x20) and all eleven lamp bits give 127 (0x7F). The
    // bits above those eleven must add nothing.
    const lampMap map = defaultLampMap();
    for (const auto& c : cases) {
        const std::vector<unsigned char> bytes = packet(c.speed, c.rpm, c.temp, c.lights, c.size);
        const outgaugeReading reading = readOutGauge(bytes.data(), bytes.size(), map);
        if (c.values == nullptr) {
            EXPECT_FALSE(reading.m_ok) << c.speed;
            continue;
        }
        ASSERT_TRUE(reading.m_ok) << c.speed << ": " << reading.m_reason;
        EXPECT_EQ(shown(reading), c.values) << c.speed << " m/s, " << c.rpm << " rpm";
        EXPECT_EQ(reading.m_clamped, c.clamped) << c.speed << " m/s, " << c.rpm << " rpm";
    }
}

TEST(OutGauge, BadPacketsAreIgnoredWithTheReason)
{
    // Sizes just short of 92, and a non-finite number in each of the three float fields that are
    // read.
    const lampMap map = defaultLampMap();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        std::vector<unsigned char> bytes;
        const char* reason;
    } cases[] = {
        {packet(10, 2000, 90, 0, 0), "0 bytes, not 92 or more"},
        {packet(10, 2000, 90, 0, 91), "91 bytes, not 92 or more"},
        {packet(nan, 2000, 90, 0), "Speed is not a finite number"},
        {packet(10, -inf, 90, 0), "RPM is not a finite number"},
        {packet(10, 2000, nan, 0), "EngTemp is not a finite number"},
    };
    for (const auto& c : cases) {
        const outgaugeReading reading = readOutGauge(c.bytes.data(), c.bytes.size(), map);
        EXPECT_FALSE(reading.m_ok) << c.reason;
        EXPECT_EQ(reading.m_reason, c.reason);
        // A refused packet must mark no value as given, or a caller could apply part of it.
        EXPECT_EQ(reading.m_change.m_given, 0U) << c.reason;
    }
    // Shorter than the standard fields: refused before a byte is read.
    const unsigned char one = 0;
    EXPECT_FALSE(readOutGauge(&one, 1, map).m_ok);
}

TEST(OutGauge, ListenAddress)
{
    const struct {
        const char* text;
        const char* address;  // nullptr: refused
    } cases[] = {
        {"4444", "127.0.0.1:4444"},
        {"127.0.0.1:4444", "127.0.0.1:4444"},
        {"0.0.0.0:30000", "0.0.0.0:30000"},
        {"192.168.1.20:1", "192.168.1.20:1"},
        {"65535", "127.0.0.1:65535"},
        {"0", nullptr},
        {"65536", nullptr},
        {"0x10", nullptr},
        {"+80", nullptr},
        {"", nullptr},
        {":4444", nullptr},
        {"localhost:4444", nullptr},
        {"127.0.0.1:", nullptr},
        {"127.0.0.1", nullptr},
        {"::1:4444", nullptr},
    };
    for (const auto& c : cases) {
        sockaddr_in address{};
        std::string reason;
        const bool ok = parseListenAddress(c.text, address, reason);
        if (c.address == nullptr) {
            EXPECT_FALSE(ok) << c.text;
            // A refusal without a reason would leave the user with an empty message.
            EXPECT_FALSE(reason.empty()) << c.text;
        } else {
            ASSERT_TRUE(ok) << c.text << ": " << reason;
            EXPECT_EQ(formatAddress(address), c.address);
        }
    }
}

}  // namespace
