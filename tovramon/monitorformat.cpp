#include "monitorformat.h"

#include <cstdio>
#include <cstring>

unsigned int kmhOf(unsigned int mph)
{
    return (mph * 1609344U + 500000U) / 1000000U;
}

// One frame in candump's log format, with its newline.
int formatLogLine(char* out, size_t size, const can_frame& frame, const timeval& stamp,
                  const char* interface)
{
    // Error frames keep their flag, like extended frames their eight digits.
    const bool error = (frame.can_id & CAN_ERR_FLAG) != 0;
    const bool extended = (frame.can_id & CAN_EFF_FLAG) != 0;
    const canid_t id = error      ? frame.can_id & (CAN_ERR_MASK | CAN_ERR_FLAG)
                       : extended ? frame.can_id & CAN_EFF_MASK
                                  : frame.can_id & CAN_SFF_MASK;
    const int n =
        snprintf(out, size, error || extended ? "(%lld.%06ld) %s %08X#" : "(%lld.%06ld) %s %03X#",
                 static_cast<long long>(stamp.tv_sec), static_cast<long>(stamp.tv_usec), interface,
                 static_cast<unsigned int>(id));
    if (n < 0 || static_cast<size_t>(n) >= size) {
        return -1;
    }
    static const char hex[] = "0123456789ABCDEF";
    const unsigned int length = frame.can_dlc > CAN_MAX_DLEN ? CAN_MAX_DLEN : frame.can_dlc;
    size_t at = static_cast<size_t>(n);
    if (size - at < 2 * CAN_MAX_DLEN + 3) {
        return -1;
    }
    if ((frame.can_id & CAN_RTR_FLAG) != 0) {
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

int formatFdLogLine(char* out, size_t size, const canfd_frame& frame, const timeval& stamp,
                    const char* interface)
{
    const bool extended = (frame.can_id & CAN_EFF_FLAG) != 0;
    const canid_t id = extended ? frame.can_id & CAN_EFF_MASK : frame.can_id & CAN_SFF_MASK;
    const int n =
        snprintf(out, size, extended ? "(%lld.%06ld) %s %08X##%X" : "(%lld.%06ld) %s %03X##%X",
                 static_cast<long long>(stamp.tv_sec), static_cast<long>(stamp.tv_usec), interface,
                 static_cast<unsigned int>(id), frame.flags & 0x0FU);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        return -1;
    }
    static const char hex[] = "0123456789ABCDEF";
    const unsigned int length = frame.len > CANFD_MAX_DLEN ? CANFD_MAX_DLEN : frame.len;
    size_t at = static_cast<size_t>(n);
    if (size - at < 2 * length + 2) {
        return -1;
    }
    for (unsigned int i = 0; i < length; ++i) {
        out[at++] = hex[frame.data[i] >> 4];
        out[at++] = hex[frame.data[i] & 0x0F];
    }
    out[at++] = '\n';
    out[at] = '\0';
    return static_cast<int>(at);
}

// The decoded gauges as one plain line, with its newline.
int formatPlainLine(char* out, size_t size, const tovraGauges& g)
{
    char mph[16] = "-", kmh[16] = "-", rpm[16] = "-", coolant[16] = "-", display[16] = "-";
    char lamps[16] = "-", flags[16] = "-", alert[16] = "-";
    if ((g.m_known & tovradec::kKnowSpeed) != 0) {
        snprintf(mph, sizeof mph, "%u", g.m_mph);
        snprintf(kmh, sizeof kmh, "%u", kmhOf(g.m_mph));
    }
    if ((g.m_known & tovradec::kKnowRpm) != 0) {
        snprintf(rpm, sizeof rpm, "%u", g.m_rpm);
    }
    if ((g.m_known & tovradec::kKnowCoolant) != 0) {
        snprintf(coolant, sizeof coolant, "%d", g.m_coolant);
    }
    if ((g.m_known & tovradec::kKnowDisplay) != 0) {
        snprintf(display, sizeof display, "%u", g.m_display_mph);
        snprintf(flags, sizeof flags, "0x%02x", g.m_display_flags);
    }
    if ((g.m_known & tovradec::kKnowLamps) != 0) {
        snprintf(lamps, sizeof lamps, "0x%02x", g.m_lamps);
    }
    if (g.m_alert_on) {
        snprintf(alert, sizeof alert, "0x%02x", g.m_alert);
    }
    return snprintf(out, size,
                    "mph=%s kmh=%s rpm=%s coolant=%s display=%s lamps=%s flags=%s alert=%s\n", mph,
                    kmh, rpm, coolant, display, lamps, flags, alert);
}

void printSummary(FILE* out, const tovradec& decoder, double seconds, uint64_t fd_frames)
{
    fprintf(out, "tovramon: %llu frames in %.1f s:",
            static_cast<unsigned long long>(decoder.totalCount()) + fd_frames, seconds);
    for (int i = 0; i < tovradec::kIdCount; ++i) {
        fprintf(out, " 0x%03X=%u", static_cast<unsigned int>(tovradec::kIds[i]),
                decoder.frameCount(i));
    }
    fprintf(out, " other=%llu\n",
            static_cast<unsigned long long>(decoder.unknownCount()) + fd_frames);
    fprintf(out, "tovramon: anomalies:");
    if (decoder.anomaliesSeen() == 0) {
        fprintf(out, " none");
    }
    for (unsigned int bit = 1; bit < (1U << tovradec::kAnomalyKinds); bit <<= 1) {
        if ((decoder.anomaliesSeen() & bit) != 0) {
            fprintf(out, " %s=%u", tovradec::anomalyName(bit), decoder.anomalyCount(bit));
        }
    }
    fprintf(out, "\n");
}
