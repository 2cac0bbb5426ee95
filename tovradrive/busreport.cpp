/*
 * Turns a stream of judgements into lines on m_out by holding one current condition. judge handles
 * what is measured while the interface is there; away and back bracket the time without it, during
 * which judge does nothing. Output is flushed after each change, so a line is not held back in the
 * stream's buffer.
 */
#include "busreport.h"

#include "monoclock.h"

#include <utility>

const char* conditionName(busCondition condition)
{
    switch (condition) {
    case busCondition::NoAck: return "no ACK";
    case busCondition::BusOff: return "bus-off";
    case busCondition::ListenOnly: return "listen-only";
    case busCondition::Away: return "the interface away";
    case busCondition::Normal: break;
    }
    return "normal";
}

busReport::busReport(std::string interface, FILE* out)
    : m_interface(std::move(interface)), m_out(out)
{
}

void busReport::judge(busCondition condition, const std::string& line, uint64_t lostSoFar,
                      int64_t now)
{
    // While the interface is away only its return ends that (back).
    if (condition == m_current || m_current == busCondition::Away) {
        return;
    }
    if (m_current != busCondition::Normal) {
        // Both start values were stored when the condition began: a start at 10 s with 40 frames
        // lost and an end at 12.5 s with 65 print 2.5 s and 25 frames.
        const double lasted = static_cast<double>(now - m_since) / kNsPerSecond;
        fprintf(m_out, "tovradrive: %s is back to normal after %.1f s of %s, %llu frames lost\n",
                m_interface.c_str(), lasted, conditionName(m_current),
                static_cast<unsigned long long>(lostSoFar - m_lostAtStart));
    }
    m_current = condition;
    if (condition != busCondition::Normal) {
        fprintf(m_out, "%s\n", line.c_str());
        m_since = now;
        m_lostAtStart = lostSoFar;
    }
    fflush(m_out);
}

void busReport::away(const std::string& line, int64_t now)
{
    // A repeated call while already away prints its line but keeps the first start time.
    if (m_current != busCondition::Away) {
        m_since = now;
    }
    m_current = busCondition::Away;
    fprintf(m_out, "%s\n", line.c_str());
    fflush(m_out);
}

void busReport::back(const std::string& line)
{
    m_current = busCondition::Normal;
    fprintf(m_out, "%s\n", line.c_str());
    fflush(m_out);
}
