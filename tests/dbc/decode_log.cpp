// Reads a candump -L log on standard input, feeds every frame to tovradec,
// and prints the decoded gauges after each frame, one line per frame:
//   ID known=K mph=M rpm=R coolant=C lamps=L display=D flags=F alert=A
// with K, L, F and A in hex. Exits 1 on a line it cannot read.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "tovradec.h"

namespace {

// "(1797932723.775302) vcan0 200#0000001900190000" into frame and stamp.
bool readLine(const char* line, can_frame& frame, int64_t& stamp_us)
{
    long long seconds = 0;
    long micros = 0;
    char ifname[32];
    char payload[64];
    if (sscanf(line, "(%lld.%ld) %31s %63s", &seconds, &micros, ifname, payload) != 4) {
        return false;
    }
    const char* hash = strchr(payload, '#');
    if (hash == nullptr) {
        return false;
    }
    frame = can_frame{};
    unsigned int id = 0;
    if (sscanf(payload, "%x#", &id) != 1) {
        return false;
    }
    frame.can_id = id;
    const char* data = hash + 1;
    const size_t digits = strlen(data);
    if (digits % 2 != 0 || digits > 16) {
        return false;
    }
    for (size_t i = 0; i < digits / 2; ++i) {
        unsigned int byte = 0;
        if (sscanf(data + 2 * i, "%2x", &byte) != 1) {
            return false;
        }
        frame.data[i] = static_cast<__u8>(byte);
    }
    frame.can_dlc = static_cast<__u8>(digits / 2);
    stamp_us = seconds * 1000000 + micros;
    return true;
}

}  // namespace

int main()
{
    tovradec decoder;
    char line[256];
    int number = 0;
    while (fgets(line, sizeof line, stdin) != nullptr) {
        ++number;
        can_frame frame;
        int64_t stamp_us = 0;
        if (!readLine(line, frame, stamp_us)) {
            fprintf(stderr, "decode_log: line %d is no candump -L line: %s", number, line);
            return 1;
        }
        decoder.feed(frame, stamp_us);
        const tovraGauges& g = decoder.gauges();
        printf("%03X known=%x mph=%u rpm=%u coolant=%d lamps=%x display=%u flags=%x alert=%x\n",
               frame.can_id, g.m_known, g.m_mph, g.m_rpm, g.m_coolant, g.m_lamps, g.m_display_mph,
               g.m_display_flags, g.m_alert_on ? g.m_alert : 0);
    }
    return 0;
}
