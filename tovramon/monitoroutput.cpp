#include "monitoroutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <unistd.h>

#include "clusterface.h"

namespace {

constexpr int64_t kRedrawUs = 100000;      // dashboard: at most 10 per second
constexpr int64_t kIdleRedrawUs = 500000;  // ... and this often to age the frames
constexpr int64_t kSvgUs = 1000000;        // picture: at most once a second
constexpr int64_t kQuietUs = 200000;       // plain: a change outside a set shows after this
constexpr int64_t kSetWaitUs = 1000000;    // plain: sets count as flowing for this long

int64_t clockUs(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * kUsPerSecond + now.tv_nsec / 1000;
}

bool utf8Terminal()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return strstr(value, "UTF-8") != nullptr || strstr(value, "utf8") != nullptr ||
                   strstr(value, "utf-8") != nullptr || strstr(value, "UTF8") != nullptr;
        }
    }
    return false;
}

std::string svgCaption(const std::string& interface, const tovradec& decoder)
{
    char text[160];
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(text, sizeof text, "tovramon \u00B7 %s \u00B7 %s \u00B7 %llu frames",
             interface.c_str(), when, static_cast<unsigned long long>(decoder.totalCount()));
    return text;
}

}  // namespace

monitorOutput::monitorOutput(const monitorOptions& options, const std::string& interface,
                             tovradec& decoder)
    : m_options(options), m_interface(interface), m_decoder(decoder),
      m_dashboard(!options.m_log && m_screen.open(STDOUT_FILENO, getenv("TERM"))),
      m_style{utf8Terminal()}
{
}

void monitorOutput::begin(int64_t start_us)
{
    m_start = start_us;
    m_last_draw = -kRedrawUs;
    m_last_svg = start_us - kSvgUs;
    m_last_frame = clockUs(CLOCK_REALTIME);
    if (m_dashboard) {
        fputs(m_screen.begin().c_str(), stdout);
    } else if (!m_options.m_replay.empty()) {
        fprintf(stderr, "tovramon: replaying %s (%s), %s\n",
                m_options.m_replay == "-" ? "standard input" : m_options.m_replay.c_str(),
                m_interface.c_str(),
                m_options.m_fast ? "without pauses" : "paced by its time stamps");
    } else {
        fprintf(stderr, "tovramon: listening on %s (%s)\n", m_interface.c_str(),
                m_options.m_log ? "all frames" : "the cluster's seven frames");
    }
}

void monitorOutput::tick(int64_t now_us)
{
    const int64_t total = static_cast<int64_t>(m_decoder.totalCount());
    if (m_dashboard && (m_screen.resized() ||
                        (now_us - m_last_draw >= kRedrawUs &&
                         (total != m_drawn_total || now_us - m_last_draw >= kIdleRedrawUs)))) {
        drawDashboard(now_us);
        fflush(stdout);
        m_last_draw = now_us;
        m_drawn_total = total;
    }
    if (!m_dashboard && !m_options.m_log && total != 0 &&
        clockUs(CLOCK_REALTIME) - m_last_frame >= kQuietUs &&
        (!m_printed_any || m_decoder.gauges() != m_printed)) {
        printLine();
    }
    if (!m_options.m_svg.empty() && now_us - m_last_svg >= kSvgUs &&
        m_decoder.totalCount() != m_svg_total) {
        writeSvg();
        m_last_svg = now_us;
        m_svg_total = m_decoder.totalCount();
    }
}

void monitorOutput::frame(const receivedFrame& received)
{
    if (received.m_fd) {
        fdFrame(received);
        return;
    }
    const can_frame frame = classicOf(received);
    const timeval& stamp = received.m_stamp;
    const int64_t arrived = static_cast<int64_t>(stamp.tv_sec) * kUsPerSecond + stamp.tv_usec;
    m_last_frame = arrived;
    if (m_first_frame < 0) {
        m_first_frame = arrived;
    }
    m_decoder.feed(frame, stamp);

    if (m_options.m_log) {
        if (formatLogLine(m_line, sizeof m_line, frame, stamp, m_interface.c_str()) > 0) {
            fputs(m_line, stdout);
            m_unflushed = true;
        }
    } else if (!m_dashboard) {
        // A set ends with 0x608, and the alert frame after it. While sets
        // flow, a line shows each whole set; other senders get each change.
        const bool setEnd = frame.can_id == 0x608 || frame.can_id == 0x550;
        if (setEnd) {
            m_last_set_end = arrived;
        }
        const bool setsFlow = m_last_set_end >= 0 ? arrived - m_last_set_end < kSetWaitUs
                                                  : arrived - m_first_frame < kSetWaitUs;
        if ((setEnd || !setsFlow) && (!m_printed_any || m_decoder.gauges() != m_printed)) {
            printLine();
        }
    }
}

void monitorOutput::fdFrame(const receivedFrame& received)
{
    ++m_fd_frames;
    if (m_options.m_log) {
        char line[64 + 2 * CANFD_MAX_DLEN + IFNAMSIZ];
        if (formatFdLogLine(line, sizeof line, received.m_frame, received.m_stamp,
                            m_interface.c_str()) > 0) {
            fputs(line, stdout);
            m_unflushed = true;
        }
    }
}

void monitorOutput::flush()
{
    if (m_unflushed) {
        fflush(stdout);
        m_unflushed = false;
    }
}

void monitorOutput::finish(int64_t now_us)
{
    const double seconds = static_cast<double>(now_us - m_start) / kUsPerSecond;
    if (!m_dashboard && !m_options.m_log && m_decoder.totalCount() != 0 &&
        (!m_printed_any || m_decoder.gauges() != m_printed)) {
        printLine();
    }
    if (m_dashboard) {
        drawDashboard(now_us);
        fputs(m_screen.end().c_str(), stdout);
    }
    fflush(stdout);
    m_unflushed = false;
    if (!m_options.m_svg.empty()) {
        writeSvg();
    }
    printSummary(stderr, m_decoder, seconds, m_fd_frames);
}

void monitorOutput::drawDashboard(int64_t now_us)
{
    const dashboardView view{m_decoder, m_interface.c_str(), clockUs(CLOCK_REALTIME),
                             now_us - m_start, m_last_frame};
    fputs(m_screen.draw(view, m_style).c_str(), stdout);
}

void monitorOutput::printLine()
{
    formatPlainLine(m_line, sizeof m_line, m_decoder.gauges());
    fputs(m_line, stdout);
    m_printed = m_decoder.gauges();
    m_printed_any = true;
    m_unflushed = true;
}

void monitorOutput::writeSvg()
{
    if (writeClusterSvg(m_options.m_svg.c_str(), m_decoder.gauges(),
                        svgCaption(m_interface, m_decoder)) != 0) {
        fprintf(stderr, "tovramon: %s: %s\n", m_options.m_svg.c_str(), strerror(errno));
    }
}
