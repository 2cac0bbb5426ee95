#include "plainoutput.h"

namespace {

constexpr int64_t kQuietUs = 200000;     // a change outside a set shows after this
constexpr int64_t kSetWaitUs = 1000000;  // sets count as flowing for this long
constexpr int64_t kAlertWaitUs = 20000;  // a set's alert frame follows its end by ~1 ms

}  // namespace

void plainOutput::arriving(const receivedFrame&, tovradec::setEnd end)
{
    // A set that ended waits for its alert frame, or for any other frame.
    if (m_line_due >= 0 && end != tovradec::setEnd::kYes) {
        printChange();
    }
}

void plainOutput::frame(const receivedFrame& received, tovradec::setEnd end)
{
    if (received.m_fd) {
        return;
    }
    // While sets flow, a line shows each whole set; other senders get each
    // change.
    const int64_t arrived = received.m_mono_us;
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
                                              : arrived - m_shared.m_first_frame < kSetWaitUs;
    if (!setsFlow) {
        printChange();
    }
}

// The set's line and the quiet time are told by the frames' clock.
void plainOutput::tick(int64_t)
{
    const int64_t now = m_shared.m_frames_now;
    if (m_line_due >= 0 && now >= m_line_due) {
        printChange();
    }
    if (m_shared.m_decoder.totalCount() != 0 && now - m_shared.m_last_frame >= kQuietUs) {
        printChange();
    }
}

// On the monotonic clock: as far from now as the moment is on the frames'.
int64_t plainOutput::nextDue() const
{
    const int64_t due = nextDueByFrames();
    return due == INT64_MAX ? due : due - m_shared.m_frames_now + m_shared.m_now;
}

int64_t plainOutput::nextDueByFrames() const
{
    int64_t due = INT64_MAX;
    if (m_line_due >= 0) {
        due = m_line_due;
    }
    if (m_shared.m_decoder.totalCount() != 0 && changed()) {
        const int64_t quiet = m_shared.m_last_frame + kQuietUs;
        due = quiet < due ? quiet : due;
    }
    return due;
}

void plainOutput::finish(int64_t)
{
    if (m_shared.m_decoder.totalCount() != 0) {
        printChange();
    }
    m_shared.flushLines();
}

bool plainOutput::changed() const
{
    return !m_printed_any || m_shared.m_decoder.gauges() != m_printed;
}

// The line of the state, unless it is the one shown last.
void plainOutput::printChange()
{
    m_line_due = -1;
    if (!changed()) {
        return;
    }
    const tovraGauges& gauges = m_shared.m_decoder.gauges();
    m_shared.addLine(m_line, formatPlainLine(m_line, sizeof m_line, gauges), sizeof m_line);
    m_printed = gauges;
    m_printed_any = true;
}
