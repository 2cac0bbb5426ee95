/*
 * Keeps the dashboard current on standard output while the run goes on. open() has to succeed
 * before begin() prepares the screen; then tick() redraws when a redraw is due, and finish() draws
 * once more and gives the terminal back. Each redraw passes through draw(), which writes the bytes
 * the screen object makes and flushes them. tick() and nextDue() apply the same two intervals to
 * m_last_draw and m_drawn_total, so a change to one needs the other.
 */
#include "dashboardoutput.h"

#include "terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int64_t kRedrawUs = 100000;      // at most 10 per second
constexpr int64_t kIdleRedrawUs = 500000;  // ... and this often to age the frames

// The first variable that is set and not empty decides alone, in the locale's own order of
// precedence: LC_ALL=C gives false even with LANG=en_US.UTF-8.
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

}  // namespace

dashboardOutput::dashboardOutput(outputShared& shared) : m_shared(shared), m_style{utf8Terminal()}
{
}

bool dashboardOutput::open()
{
    const char* term = getenv("TERM");
    if (m_screen.open(STDOUT_FILENO, term)) {
        return true;
    }
    // Output that is not a terminal sets neither reason, so open() then fails without a message.
    if (!m_screen.loadFailure().empty()) {
        fprintf(stderr, "tovramon: no dashboard, plain lines instead: %s\n",
                m_screen.loadFailure().c_str());
    } else if (m_screen.unknownType()) {
        fprintf(stderr,
                "tovramon: no dashboard, plain lines instead: terminfo has no entry for "
                "TERM=%s (setupterm); Debian's %s brings it\n",
                term, terminfoPackageFor(term));
    }
    return false;
}

void dashboardOutput::begin()
{
    // With m_drawn_total at -1, which no count equals, this makes the first tick draw even before
    // a frame has come.
    m_last_draw = -kRedrawUs;
    fputs(m_screen.begin().c_str(), stdout);
}

void dashboardOutput::tick(int64_t now_us)
{
    const int64_t total = static_cast<int64_t>(m_shared.m_decoder.totalCount());
    if (m_screen.resized() || (now_us - m_last_draw >= kRedrawUs &&
                               (total != m_drawn_total || now_us - m_last_draw >= kIdleRedrawUs))) {
        draw(now_us, "");
        m_last_draw = now_us;
        m_drawn_total = total;
    }
}

int64_t dashboardOutput::nextDue() const
{
    const bool fresh = static_cast<int64_t>(m_shared.m_decoder.totalCount()) != m_drawn_total;
    // After a draw at 2000000 us the next is due at 2100000 with new frames, at 2500000 without.
    return m_last_draw + (fresh ? kRedrawUs : kIdleRedrawUs);
}

void dashboardOutput::finish(int64_t now_us)
{
    draw(now_us, m_screen.end());
    m_shared.flushLines();
}

void dashboardOutput::draw(int64_t now_us, const std::string& after)
{
    // After one failed flush nothing more is drawn.
    if (m_shared.m_draw_error != 0) {
        return;
    }
    dashboardView view{m_shared.m_decoder, m_shared.m_interface.c_str(), m_shared.m_frames_now,
                       now_us - m_shared.m_start, m_shared.m_last_frame};
    view.m_dropped = m_shared.m_tally.m_dropped;
    view.m_bus = &m_shared.m_tally.m_bus;
    fputs(m_screen.draw(view, m_style).c_str(), stdout);
    fputs(after.c_str(), stdout);
    if (fflush(stdout) != 0) {
        m_shared.m_draw_error = errno;
        m_shared.reportFailure(m_shared.m_draw_error);
    }
}
