#include "monitoroutput.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <net/if.h>
#include <unistd.h>

#include "clusterface.h"
#include "wholefile.h"

namespace {

constexpr int64_t kRedrawUs = 100000;      // dashboard: at most 10 per second
constexpr int64_t kIdleRedrawUs = 500000;  // ... and this often to age the frames
constexpr int64_t kSvgUs = 1000000;        // picture: at most once a second
constexpr int64_t kQuietUs = 200000;       // plain: a change outside a set shows after this
constexpr int64_t kSetWaitUs = 1000000;    // plain: sets count as flowing for this long
constexpr int64_t kAlertWaitUs = 20000;    // plain: a set's alert frame follows its end by ~1 ms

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
    m_last_frame = start_us;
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
        drawDashboard(now_us, "");
        m_last_draw = now_us;
        m_drawn_total = total;
    }
    if (m_line_due >= 0 && now_us >= m_line_due) {
        printChange();
    }
    if (!m_dashboard && !m_options.m_log && total != 0 && now_us - m_last_frame >= kQuietUs) {
        printChange();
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
    const timeval& stamp = received.m_stamp;
    const int64_t arrived = received.m_mono_us;
    m_last_frame = arrived;
    if (m_first_frame < 0) {
        m_first_frame = arrived;
    }
    if (received.m_fd) {
        // The cluster uses no CAN FD frame: logged and counted, not decoded.
        ++m_tally.m_fd_frames;
        if (m_options.m_log) {
            addLine(m_line, formatLogLine(m_line, sizeof m_line, received.m_frame, true, stamp,
                                          m_interface.c_str()));
        }
        return;
    }
    const can_frame frame = classicOf(received);
    // A set ends with 0x608 unless its alert frame follows: the set's line
    // waits for that, or for any other frame.
    const tovradec::setEnd end = tovradec::endOfSet(frame.can_id);
    const bool plain = !m_options.m_log && !m_dashboard;
    if (plain && m_line_due >= 0 && end != tovradec::setEnd::kYes) {
        printChange();
    }
    m_decoder.feed(frame, arrived);

    if (m_options.m_log) {
        addLine(m_line, formatLogLine(m_line, sizeof m_line, received.m_frame, false, stamp,
                                      m_interface.c_str()));
    } else if (plain) {
        // While sets flow, a line shows each whole set; other senders get
        // each change.
        if (end == tovradec::setEnd::kUnlessAlertFollows) {
            m_last_set_end = arrived;
            m_line_due = arrived + kAlertWaitUs;
            return;
        }
        if (end == tovradec::setEnd::kYes) {
            m_last_set_end = arrived;
            printChange();
            return;
        }
        const bool setsFlow = m_last_set_end >= 0 ? arrived - m_last_set_end < kSetWaitUs
                                                  : arrived - m_first_frame < kSetWaitUs;
        if (!setsFlow) {
            printChange();
        }
    }
}

int64_t monitorOutput::nextDue() const
{
    int64_t due = INT64_MAX;
    const auto consider = [&due](int64_t at) { due = at < due ? at : due; };
    if (m_line_due >= 0) {
        consider(m_line_due);
    }
    if (!m_dashboard && !m_options.m_log && m_decoder.totalCount() != 0 && changed()) {
        consider(m_last_frame + kQuietUs);
    }
    if (m_dashboard) {
        const bool fresh = static_cast<int64_t>(m_decoder.totalCount()) != m_drawn_total;
        consider(m_last_draw + (fresh ? kRedrawUs : kIdleRedrawUs));
    }
    if (!m_options.m_svg.empty() && m_decoder.totalCount() != m_svg_total) {
        consider(m_last_svg + kSvgUs);
    }
    return due;
}

void monitorOutput::flush()
{
    if (!m_lines.flush()) {
        reportFailure(m_lines.error());
    }
}

void monitorOutput::finish(int64_t now_us)
{
    const double seconds = static_cast<double>(now_us - m_start) / kUsPerSecond;
    if (!m_dashboard && !m_options.m_log && m_decoder.totalCount() != 0) {
        printChange();
    }
    if (m_dashboard) {
        drawDashboard(now_us, m_screen.end());
    }
    flush();
    if (!m_options.m_svg.empty()) {
        writeSvg();
    }
    m_tally.m_fd_taken = m_options.m_log;
    printSummary(stderr, m_decoder, seconds, m_tally);
    if (m_lines.failed()) {
        fprintf(stderr, "tovramon: only the first %llu %s written: standard output failed\n",
                static_cast<unsigned long long>(m_lines.linesWritten()),
                m_options.m_log ? "frames were" : "lines were");
    }
}

bool monitorOutput::changed() const
{
    return !m_printed_any || m_decoder.gauges() != m_printed;
}

// The line of the state, unless it is the one shown last.
void monitorOutput::printChange()
{
    m_line_due = -1;
    if (changed()) {
        printLine();
    }
}

void monitorOutput::printLine()
{
    addLine(m_line, formatPlainLine(m_line, sizeof m_line, m_decoder.gauges()));
    m_printed = m_decoder.gauges();
    m_printed_any = true;
}

void monitorOutput::addLine(const char* line, int length)
{
    if (length > 0 && static_cast<size_t>(length) < sizeof m_line &&
        !m_lines.add(line, static_cast<size_t>(length))) {
        reportFailure(m_lines.error());
    }
}

// The dashboard, then after (what ends it, if anything).
void monitorOutput::drawDashboard(int64_t now_us, const std::string& after)
{
    if (m_draw_error != 0) {
        return;
    }
    dashboardView view{m_decoder, m_interface.c_str(), now_us, now_us - m_start, m_last_frame};
    view.m_dropped = m_tally.m_dropped;
    fputs(m_screen.draw(view, m_style).c_str(), stdout);
    fputs(after.c_str(), stdout);
    if (fflush(stdout) != 0) {
        m_draw_error = errno;
        reportFailure(m_draw_error);
    }
}

// The first failed write is said once; the run then ends.
void monitorOutput::reportFailure(int err)
{
    if (!m_reported) {
        m_reported = true;
        fprintf(stderr, "tovramon: standard output: %s\n", strerror(err));
    }
}

void monitorOutput::writeSvg()
{
    std::string failure;
    if (!writeWholeFile(m_options.m_svg,
                        clusterSvg(m_decoder.gauges(), svgCaption(m_interface, m_decoder)),
                        failure)) {
        fprintf(stderr, "tovramon: %s: %s\n", m_options.m_svg.c_str(), failure.c_str());
    }
}
