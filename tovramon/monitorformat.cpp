#include "monitorformat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gaugelimits.h"

unsigned int kmhOf(unsigned int mph)
{
    return static_cast<unsigned int>(std::lround(mph * gauges::kKmPerMile));
}

unsigned int kmhOfSpeedUnits(unsigned int units)
{
    return static_cast<unsigned int>(
        std::lround(units * gauges::kKmPerMile / tovradec::kSpeedUnitsPerMph));
}

// One frame in candump's log format, with its newline. Written digit by
// digit: this runs for every frame of a log.
int formatLogLine(char* out, size_t size, const canfd_frame& frame, bool fd, const timeval& stamp,
                  const char* interface)
{
    static const char hex[] = "0123456789ABCDEF";
    const size_t name = strnlen(interface, 64);
    // "(" 20 digits "." 6 digits ") " name " " 8 digits "##" flag, data, "\n\0"
    if (size < 40 + name + size_t{2} * CANFD_MAX_DLEN + 4) {
        return -1;
    }
    size_t at = 0;
    if (stamp.tv_sec < 0 || stamp.tv_usec < 0 || stamp.tv_usec > 999999) {
        // No kernel stamps so; printed as they are.
        at = static_cast<size_t>(snprintf(out, size, "(%lld.%06ld) %s ",
                                          static_cast<long long>(stamp.tv_sec),
                                          static_cast<long>(stamp.tv_usec), interface));
    } else {
        // The seconds' digits change once a second: kept from the last line.
        thread_local long long last_sec = -1;
        thread_local char sec_text[24];
        thread_local size_t sec_length = 0;
        if (stamp.tv_sec != last_sec) {
            char digits[24];
            int count = 0;
            for (unsigned long long sec = static_cast<unsigned long long>(stamp.tv_sec);
                 count == 0 || sec != 0; sec /= 10) {
                digits[count++] = static_cast<char>('0' + sec % 10);
            }
            sec_length = 0;
            sec_text[sec_length++] = '(';
            while (count > 0) {
                sec_text[sec_length++] = digits[--count];
            }
            sec_text[sec_length++] = '.';
            last_sec = stamp.tv_sec;
        }
        std::memcpy(out, sec_text, sec_length);
        at = sec_length;
        unsigned long usec = static_cast<unsigned long>(stamp.tv_usec);
        for (int i = 5; i >= 0; --i) {
            out[at + static_cast<size_t>(i)] = static_cast<char>('0' + usec % 10);
            usec /= 10;
        }
        at += 6;
        out[at++] = ')';
        out[at++] = ' ';
        std::memcpy(out + at, interface, name);
        at += name;
        out[at++] = ' ';
    }
    // Error frames keep their flag, like extended frames their eight digits.
    const bool error = (frame.can_id & CAN_ERR_FLAG) != 0;
    const bool extended = (frame.can_id & CAN_EFF_FLAG) != 0;
    const canid_t id = error      ? frame.can_id & (CAN_ERR_MASK | CAN_ERR_FLAG)
                       : extended ? frame.can_id & CAN_EFF_MASK
                                  : frame.can_id & CAN_SFF_MASK;
    for (int shift = error || extended ? 28 : 8; shift >= 0; shift -= 4) {
        out[at++] = hex[(id >> shift) & 0x0F];
    }
    out[at++] = '#';
    const unsigned int max = fd ? CANFD_MAX_DLEN : CAN_MAX_DLEN;
    const unsigned int length = frame.len > max ? max : frame.len;
    if (fd) {
        // A CAN FD frame: a second '#' and its flags (bit rate switch, error
        // state) as one hex digit before the data.
        out[at++] = '#';
        out[at++] = hex[frame.flags & 0x0F];
    }
    if (!fd && (frame.can_id & CAN_RTR_FLAG) != 0) {
        out[at++] = 'R';
        if (length > 0) {
            out[at++] = hex[length];
        }
    } else {
        for (unsigned int i = 0; i < length; ++i) {
            out[at++] = hex[frame.data[i] >> 4];
            out[at++] = hex[frame.data[i] & 0x0F];
        }
    }
    out[at++] = '\n';
    out[at] = '\0';
    return static_cast<int>(at);
}

int formatLogLine(char* out, size_t size, const can_frame& frame, const timeval& stamp,
                  const char* interface)
{
    canfd_frame classic{};
    std::memcpy(&classic, &frame, sizeof frame);
    return formatLogLine(out, size, classic, false, stamp, interface);
}

// A CAN FD frame's log line: the one format of formatLogLine.
int formatFdLogLine(char* out, size_t size, const canfd_frame& frame, const timeval& stamp,
                    const char* interface)
{
    return formatLogLine(out, size, frame, true, stamp, interface);
}

namespace {

// Appends to a plain line: a name, '=', and a value or '-'.
class lineWriter {
public:
    explicit lineWriter(char* out) : m_out(out) {}

    // The name's length is known where it is written: one copy, no scan.
    template <size_t N>
    void name(const char (&text)[N])
    {
        if (m_at != 0) {
            m_out[m_at++] = ' ';
        }
        std::memcpy(m_out + m_at, text, N - 1);
        m_at += N - 1;
        m_out[m_at++] = '=';
    }
    void unknown() { m_out[m_at++] = '-'; }
    void number(long value)
    {
        if (value < 0) {
            m_out[m_at++] = '-';
        }
        unsigned long magnitude =
            value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        char digits[24];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (count > 0) {
            m_out[m_at++] = digits[--count];
        }
    }
    // A speed in 1/25 mph: whole mph, or mph and two decimals (a step is
    // 0.04 mph, so two places are exact).
    void speed(unsigned int units)
    {
        number(units / tovradec::kSpeedUnitsPerMph);
        const unsigned int hundredths = units % tovradec::kSpeedUnitsPerMph * 4;
        if (hundredths != 0) {
            m_out[m_at++] = '.';
            m_out[m_at++] = static_cast<char>('0' + hundredths / 10);
            m_out[m_at++] = static_cast<char>('0' + hundredths % 10);
        }
    }
    // 0x and lower-case hex digits, at least two.
    void hexByte(unsigned int value)
    {
        static const char hex[] = "0123456789abcdef";
        m_out[m_at++] = '0';
        m_out[m_at++] = 'x';
        int shift = 4;
        while (shift < 28 && (value >> (shift + 4)) != 0) {
            shift += 4;
        }
        for (; shift >= 0; shift -= 4) {
            m_out[m_at++] = hex[(value >> shift) & 0x0F];
        }
    }
    int end()
    {
        m_out[m_at++] = '\n';
        m_out[m_at] = '\0';
        return static_cast<int>(m_at);
    }

private:
    char* m_out;
    size_t m_at = 0;
};

}  // namespace

// The decoded gauges as one plain line, with its newline. Written digit by
// digit: it runs for every frame set.
int formatPlainLine(char* out, size_t size, const tovraGauges& g)
{
    // Eight names, numbers of at most 10 digits and a sign: well within this.
    if (size < 160) {
        return -1;
    }
    lineWriter line(out);
    const bool speed = (g.m_known & tovradec::kKnowSpeed) != 0;
    const bool display = (g.m_known & tovradec::kKnowDisplay) != 0;
    line.name("mph");
    speed ? line.speed(g.m_speed_units) : line.unknown();
    line.name("kmh");
    speed ? line.number(kmhOfSpeedUnits(g.m_speed_units)) : line.unknown();
    line.name("rpm");
    (g.m_known & tovradec::kKnowRpm) != 0 ? line.number(g.m_rpm) : line.unknown();
    line.name("coolant");
    (g.m_known & tovradec::kKnowCoolant) != 0 ? line.number(g.m_coolant) : line.unknown();
    line.name("display");
    display ? line.number(g.m_display_mph) : line.unknown();
    line.name("lamps");
    (g.m_known & tovradec::kKnowLamps) != 0 ? line.hexByte(g.m_lamps) : line.unknown();
    line.name("flags");
    display ? line.hexByte(g.m_display_flags) : line.unknown();
    line.name("alert");
    g.m_alert_on ? line.hexByte(g.m_alert) : line.unknown();
    return line.end();
}

namespace {

// The bus's own line, where error frames came or the interface has a
// controller: "bus: error frames 4 (no ACK 2, bus-off 1), last state bus-off
// (worst bus-off), tx errors 128, rx errors 0".
void printBusLine(FILE* out, const busTally& bus)
{
    if (bus.m_error_frames == 0 && !bus.m_has_state) {
        return;
    }
    fprintf(out, "tovramon: bus: error frames %llu",
            static_cast<unsigned long long>(bus.m_error_frames));
    if (bus.m_no_ack != 0 || bus.m_bus_off != 0) {
        const char* between = " (";
        if (bus.m_no_ack != 0) {
            fprintf(out, "%sno ACK %llu", between, static_cast<unsigned long long>(bus.m_no_ack));
            between = ", ";
        }
        if (bus.m_bus_off != 0) {
            fprintf(out, "%sbus-off %llu", between, static_cast<unsigned long long>(bus.m_bus_off));
        }
        fprintf(out, ")");
    }
    if (bus.m_has_state) {
        fprintf(out, ", last state %s (worst %s)", bushealth::stateName(bus.m_state),
                bushealth::stateName(bus.m_worst));
    }
    if (bus.m_has_counters) {
        fprintf(out, ", tx errors %u, rx errors %u", bus.m_tx_errors, bus.m_rx_errors);
    }
    fprintf(out, "\n");
}

}  // namespace

std::string linkLine(const std::string& interface, const bushealth::LinkHealth& health)
{
    if (!health.m_hasController) {
        return "";
    }
    std::string line = interface + ": " + bushealth::stateName(health.m_state);
    line += health.m_bitrate != 0 ? " at " + std::to_string(health.m_bitrate) + " bit/s"
                                  : ", no bit rate set";
    if (health.m_hasErrorCounters) {
        line += ", tx errors " + std::to_string(health.m_txErrors) + ", rx errors " +
                std::to_string(health.m_rxErrors);
    }
    if (health.m_up && !health.m_carrier) {
        line += ", carrier off: frames are not carried";
    }
    if (health.listenOnly()) {
        line += ", listen-only: this controller acknowledges nothing";
    }
    return line;
}

void printSummary(FILE* out, const tovradec& decoder, double seconds, const frameTally& tally)
{
    const busTally& bus = tally.m_bus;
    const uint64_t frames = decoder.totalCount() + tally.m_fd_frames + bus.m_error_frames;
    fprintf(out, "tovramon: %llu frames in %.1f s:", static_cast<unsigned long long>(frames),
            seconds);
    for (int i = 0; i < tovradec::kIdCount; ++i) {
        fprintf(out, " 0x%03X=%u", static_cast<unsigned int>(tovradec::kIds[i]),
                decoder.frameCount(i));
    }
    // CAN FD frames are not the cluster's: counted with the others, and
    // apart where a log takes them.
    fprintf(out, " other=%llu",
            static_cast<unsigned long long>(decoder.unknownCount()) + tally.m_fd_frames);
    if (tally.m_fd_taken) {
        fprintf(out, " fd=%llu", static_cast<unsigned long long>(tally.m_fd_frames));
    }
    if (bus.m_error_frames != 0) {
        fprintf(out, " error-frames=%llu", static_cast<unsigned long long>(bus.m_error_frames));
    }
    fprintf(out, "\n");
    // Only where a controller stands between this machine and the bus: on
    // vcan every frame comes from here and is what the bus carried.
    if (tally.m_local_frames != 0 && !bus.m_virtual) {
        fprintf(out,
                "tovramon: %llu frames were sent from the monitoring machine itself: they show "
                "what was sent, not necessarily what the bus carried\n",
                static_cast<unsigned long long>(tally.m_local_frames));
    }
    printBusLine(out, bus);
    if (tally.m_dropped >= 0) {
        fprintf(out, "tovramon: dropped by the kernel (receive queue full): %lld\n",
                static_cast<long long>(tally.m_dropped));
    }
    fprintf(out, "tovramon: anomalies:");
    // A troubled bus is an anomaly too: "none" never hides a bus-off.
    if (decoder.anomaliesSeen() == 0 && !bus.troubled() && bus.m_no_ack == 0) {
        fprintf(out, " none");
    }
    for (unsigned int bit = 1; bit < (1U << tovradec::kAnomalyKinds); bit <<= 1) {
        if ((decoder.anomaliesSeen() & bit) != 0) {
            fprintf(out, " %s=%u", tovradec::anomalyName(bit), decoder.anomalyCount(bit));
        }
    }
    if (bus.troubled()) {
        fprintf(out, " bus=%s", bushealth::stateName(bus.m_worst));
    }
    if (bus.m_no_ack != 0) {
        fprintf(out, " no-ack=%llu", static_cast<unsigned long long>(bus.m_no_ack));
    }
    fprintf(out, "\n");
}
