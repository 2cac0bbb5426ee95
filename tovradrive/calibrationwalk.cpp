/*
 * Takes one gauge through a fixed row of marks and records what had to be sent at each. readKeys
 * turns terminal bytes into keys, press applies a key to the current mark, values gives the set to
 * send afterwards, and points gives the result. Marks and sent values are whole steps internally,
 * which keeps nudges exact; mark, sent and points convert to the gauge's unit.
 */
#include "calibrationwalk.h"

#include "gaugelimits.h"

namespace {

struct walkRule {
    unsigned m_first, m_step, m_last;  // the marks, in the gauge's unit
    unsigned m_per_unit;               // steps in one unit
    int m_fine, m_normal, m_large;     // nudges, in steps
    unsigned m_most;                   // the most sent, in steps
};

walkRule ruleFor(calibratedGauge gauge)
{
    switch (gauge) {
    case calibratedGauge::kSpeed:
        return {0, 10, 250, kSpeedStepsPerMph, 1, 25, 250, gauges::kMaxMph * kSpeedStepsPerMph};
    case calibratedGauge::kRpm: return {0, 500, 7000, 1, 10, 50, 500, gauges::kMaxRpm};
    case calibratedGauge::kCoolant: return {40, 10, 130, 1, 1, 1, 10, gauges::kMaxCoolant};
    }
    return {};
}

}  // namespace

std::vector<walkKey> readKeys(std::string& pending)
{
    std::vector<walkKey> keys;
    size_t i = 0;
    while (i < pending.size()) {
        const char c = pending[i];
        // Leaving the loop with i still on the ESC keeps a cut sequence in pending for the next
        // call. A lone ESC therefore waits until two more bytes have come.
        if (c == '\x1b') {
            // ESC [ A..D, ESC [ 5 ~, ESC [ 6 ~ (and ESC O A..D from a keypad
            // in application mode).
            if (i + 2 >= pending.size()) break;
            const char kind = pending[i + 1];
            const char what = pending[i + 2];
            if ((kind == '[' || kind == 'O') && what >= 'A' && what <= 'D') {
                // In the order of the final letters A to D: up, down, right, left.
                static const walkKey arrows[] = {walkKey::kUp, walkKey::kDown, walkKey::kFineUp,
                                                 walkKey::kFineDown};
                keys.push_back(arrows[what - 'A']);
                i += 3;
                continue;
            }
            if (kind == '[' && (what == '5' || what == '6')) {
                if (i + 3 >= pending.size()) break;
                if (pending[i + 3] == '~') {
                    keys.push_back(what == '5' ? walkKey::kLargeUp : walkKey::kLargeDown);
                    i += 4;
                    continue;
                }
            }
            // The bytes after it are then read as plain ones: in ESC [ 3 ~ none of them is a key,
            // so nothing comes out.
            ++i;  // an escape sequence the walk does not know: its ESC dropped
            continue;
        }
        switch (c) {
        case '\r':
        case '\n': keys.push_back(walkKey::kTake); break;
        case 's': keys.push_back(walkKey::kSkip); break;
        case 'b': keys.push_back(walkKey::kBack); break;
        case 'q': keys.push_back(walkKey::kQuit); break;
        default: break;
        }
        ++i;
    }
    pending.erase(0, i);
    return keys;
}

calibrationWalk::calibrationWalk(calibratedGauge gauge, const driveValues& start)
    : m_gauge(gauge), m_start(start)
{
    const walkRule rule = ruleFor(gauge);
    for (unsigned mark = rule.m_first; mark <= rule.m_last; mark += rule.m_step) {
        m_marks.push_back(mark * rule.m_per_unit);
    }
    m_taken.assign(m_marks.size(), -1);
    toMark(0);
}

void calibrationWalk::toMark(size_t index)
{
    m_index = index;
    // Starts from the mark itself, so earlier nudges do not carry over, not even on a return with
    // kBack.
    m_sent = m_marks[index];
}

void calibrationWalk::nudge(int steps)
{
    const int most = static_cast<int>(ruleFor(m_gauge).m_most);
    // Signed, so that going below zero can be caught: 10 steps less 25 gives -15 and then 0, where
    // unsigned would wrap.
    int sent = static_cast<int>(m_sent) + steps;
    sent = sent < 0 ? 0 : sent > most ? most : sent;
    m_sent = static_cast<unsigned>(sent);
}

bool calibrationWalk::press(walkKey key)
{
    if (m_done) {
        return false;
    }
    const walkRule rule = ruleFor(m_gauge);
    switch (key) {
    case walkKey::kFineUp: nudge(rule.m_fine); break;
    case walkKey::kFineDown: nudge(-rule.m_fine); break;
    case walkKey::kUp: nudge(rule.m_normal); break;
    case walkKey::kDown: nudge(-rule.m_normal); break;
    case walkKey::kLargeUp: nudge(rule.m_large); break;
    case walkKey::kLargeDown: nudge(-rule.m_large); break;
    case walkKey::kTake:
    case walkKey::kSkip:
        m_taken[m_index] = key == walkKey::kTake ? static_cast<int>(m_sent) : -1;
        // The index stays on the last mark at the end, so values, mark and sent can still be
        // called.
        if (m_index + 1 == m_marks.size()) {
            m_done = true;
        } else {
            toMark(m_index + 1);
        }
        break;
    case walkKey::kBack:
        if (m_index > 0) {
            toMark(m_index - 1);
            // While the walk runs, the current mark and those after it have no point; this keeps
            // it so.
            m_taken[m_index] = -1;
        }
        break;
    case walkKey::kQuit: m_done = true; break;
    case walkKey::kNone: break;
    }
    return !m_done;
}

driveValues calibrationWalk::values() const
{
    driveValues values = m_start;
    switch (m_gauge) {
    case calibratedGauge::kSpeed:
        setSpeedSteps(values, m_sent);
        // The display keeps the mark's figure while the needle is nudged. The division is exact,
        // as speed marks are multiples of 250 steps: 1500 gives 60.
        values.m_display_mph = m_marks[m_index] / kSpeedStepsPerMph;
        break;
    case calibratedGauge::kRpm: values.m_rpm = m_sent; break;
    case calibratedGauge::kCoolant: values.m_coolant = m_sent; break;
    }
    return values;
}

double calibrationWalk::mark() const
{
    return static_cast<double>(m_marks[m_index]) / ruleFor(m_gauge).m_per_unit;
}

double calibrationWalk::sent() const
{
    return static_cast<double>(m_sent) / ruleFor(m_gauge).m_per_unit;
}

std::vector<calibrationPoint> calibrationWalk::points() const
{
    const double perUnit = ruleFor(m_gauge).m_per_unit;
    std::vector<calibrationPoint> points;
    for (size_t i = 0; i < m_marks.size(); ++i) {
        if (m_taken[i] >= 0) {
            // A speed mark of 1500 sent as 1437 gives 60 and 57.48. Marks rise, so the points come
            // out in the order calibrationTable::apply needs. A single point is possible; apply
            // ignores it and parseCalibration refuses it.
            points.push_back({m_marks[i] / perUnit, m_taken[i] / perUnit});
        }
    }
    return points;
}
