#include "monitorformat.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A bar of width cells for value in [0, max], with eighth-cell steps.
std::string bar(double value, double max, int width, const dashboardStyle& style)
{
    static const char* const eighths[] = {"",       "\u258F", "\u258E", "\u258D",
                                          "\u258C", "\u258B", "\u258A", "\u2589"};
    const double f = value <= 0 ? 0 : (value >= max ? 1 : value / max);
    const int total = static_cast<int>(std::lround(f * width * 8));
    std::string out = "\x1b[36m";
    int cells = 0;
    for (; cells < total / 8; ++cells) {
        out += style.m_utf8 ? "\u2588" : "#";
    }
    if (cells < width && total % 8 != 0) {
        out += style.m_utf8 ? eighths[total % 8] : (total % 8 >= 4 ? "+" : "");
        if (style.m_utf8 || total % 8 >= 4) {
            ++cells;
        }
    }
    out += "\x1b[2m";
    for (; cells < width; ++cells) {
        out += style.m_utf8 ? "\u00B7" : ".";
    }
    out += "\x1b[0m";
    return out;
}

std::string flagRow(unsigned int flags, int count, bool known)
{
    std::string out;
    for (int i = 0; i < count; ++i) {
        const unsigned int flag = 1U << i;
        char label[16];
        snprintf(label, sizeof label, " 0x%02X ", flag);
        out += known && (flags & flag) != 0 ? "\x1b[1;30;43m" : "\x1b[2m";
        out += label;
        out += "\x1b[0m ";
    }
    return out;
}

std::string ageText(int64_t age_us)
{
    char text[32];
    if (age_us < 0) {
        age_us = 0;
    }
    if (age_us < kUsPerSecond) {
        snprintf(text, sizeof text, "%lld ms", static_cast<long long>(age_us / 1000));
    } else {
        snprintf(text, sizeof text, "%.1f s", static_cast<double>(age_us) / kUsPerSecond);
    }
    return text;
}

}  // namespace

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

void printSummary(FILE* out, const tovradec& decoder, double seconds)
{
    fprintf(out, "tovramon: %llu frames in %.1f s:",
            static_cast<unsigned long long>(decoder.totalCount()), seconds);
    for (int i = 0; i < tovradec::kIdCount; ++i) {
        fprintf(out, " 0x%03X=%u", static_cast<unsigned int>(tovradec::kIds[i]),
                decoder.frameCount(i));
    }
    fprintf(out, " other=%u\n", decoder.unknownCount());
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

// The whole dashboard, for a terminal: each line clears its rest, the screen
// below is cleared at the end. now_us is on the clock of the receive times;
// up_us is how long the monitor runs.
std::string dashboard(const tovradec& decoder, const char* interface, int64_t now_us, int64_t up_us,
                      int64_t last_frame_us, const dashboardStyle& style)
{
    const tovraGauges& g = decoder.gauges();
    std::string out = "\x1b[H";
    char line[256];
    const auto put = [&out](const std::string& text) {
        out += text;
        out += "\x1b[K\n";
    };
    snprintf(line, sizeof line, "\x1b[1mtovramon\x1b[0m  %s   frames %llu   sets %u   up %.0f s",
             interface, static_cast<unsigned long long>(decoder.totalCount()), decoder.setCount(),
             static_cast<double>(up_us) / kUsPerSecond);
    put(line);
    put("");
    const bool speed = (g.m_known & tovradec::kKnowSpeed) != 0;
    if (speed) {
        snprintf(line, sizeof line, "Speed    %5u mph %5u km/h  ", g.m_mph, kmhOf(g.m_mph));
    } else {
        snprintf(line, sizeof line, "Speed       -- mph    -- km/h  ");
    }
    put(line + bar(speed ? g.m_mph : 0, 180, 36, style) + " 180");
    const bool rpm = (g.m_known & tovradec::kKnowRpm) != 0;
    if (rpm) {
        snprintf(line, sizeof line, "Engine   %5u rpm             ", g.m_rpm);
    } else {
        snprintf(line, sizeof line, "Engine      -- rpm             ");
    }
    put(line + bar(rpm ? g.m_rpm : 0, 8000, 36, style) + " 8000");
    const bool coolant = (g.m_known & tovradec::kKnowCoolant) != 0;
    if (coolant) {
        snprintf(line, sizeof line, "Coolant  %5d %s              ", g.m_coolant,
                 style.m_utf8 ? "\u00B0C" : " C");
    } else {
        snprintf(line, sizeof line, "Coolant     -- %s              ",
                 style.m_utf8 ? "\u00B0C" : " C");
    }
    put(line + bar(coolant ? g.m_coolant - 40 : 0, 100, 36, style) + " 40-140");
    const bool display = (g.m_known & tovradec::kKnowDisplay) != 0;
    if (display) {
        snprintf(line, sizeof line, "Display  %5u                   ", g.m_display_mph);
    } else {
        snprintf(line, sizeof line, "Display     --                   ");
    }
    put(line + bar(display ? g.m_display_mph : 0, 180, 36, style) + " 180");
    put("");
    put("Lamps    " + flagRow(g.m_lamps, 7, (g.m_known & tovradec::kKnowLamps) != 0));
    put("Flags    " + flagRow(g.m_display_flags, 6, display));
    if (g.m_alert_on) {
        snprintf(line, sizeof line, "Alert     \x1b[1;37;41m ON \x1b[0m  flags 0x%02X", g.m_alert);
    } else {
        snprintf(line, sizeof line, "Alert     off");
    }
    put(line);
    put("");
    put("\x1b[1mFrame     count     rate        age\x1b[0m");
    for (int i = 0; i < tovradec::kIdCount; ++i) {
        const int64_t last = decoder.lastSeenUs(i);
        std::string age = last < 0 ? "never" : ageText(now_us - last);
        const bool stale = last >= 0 && now_us - last > kStaleUs;
        char rate[32] = "-";
        if (decoder.rateMilliHz(i) != 0) {
            snprintf(rate, sizeof rate, "%.1f/s", decoder.rateMilliHz(i) / 1000.0);
        }
        snprintf(line, sizeof line, "0x%03X  %8u  %7s  %9s  %s",
                 static_cast<unsigned int>(tovradec::kIds[i]), decoder.frameCount(i), rate,
                 age.c_str(), stale ? "\x1b[1;33mstale\x1b[0m" : "");
        put(line);
    }
    snprintf(line, sizeof line, "other  %8u", decoder.unknownCount());
    put(line);
    put("");
    std::string anomalies = "Anomalies";
    if (decoder.anomaliesSeen() == 0) {
        anomalies += "  none";
    }
    for (unsigned int bit = 1; bit < (1U << tovradec::kAnomalyKinds); bit <<= 1) {
        if ((decoder.anomaliesSeen() & bit) != 0) {
            snprintf(line, sizeof line, "  \x1b[1;31m%s\x1b[0m %u", tovradec::anomalyName(bit),
                     decoder.anomalyCount(bit));
            anomalies += line;
        }
    }
    put(anomalies);
    put("");
    if (decoder.totalCount() == 0) {
        snprintf(line, sizeof line,
                 "\x1b[1;33mNothing received on %s yet.\x1b[0m Is the sender running and "
                 "the interface up?",
                 interface);
        put(line);
    } else if (now_us - last_frame_us > kStaleUs) {
        snprintf(line, sizeof line, "\x1b[1;33mNothing received for %s.\x1b[0m",
                 ageText(now_us - last_frame_us).c_str());
        put(line);
    } else {
        put("\x1b[2mCtrl-C ends\x1b[0m");
    }
    out += "\x1b[J";
    return out;
}
