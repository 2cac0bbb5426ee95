// The one owner of tovradrive's lines about the bus's condition: it is told each condition as
// it is judged, prints one line when the condition changes and one when the bus is back to
// normal (how long the condition lasted, how many frames were lost meanwhile). Conditions that
// other parts find (an interface down or gone) go through it too.
#ifndef BUSREPORT_H
#define BUSREPORT_H

#include <cstdint>
#include <cstdio>
#include <string>

enum class busCondition {
    Normal,
    NoAck,       // nobody acknowledges the frames
    BusOff,      // the controller left the bus: the kernel drops writes with success
    ListenOnly,  // the controller only listens: the kernel drops writes with success
    Away,        // the interface does not exist, is gone or is down (linkKeeper waits for it)
};

// "no ACK", "bus-off", "listen-only", "normal": the name in the line of a return.
const char* conditionName(busCondition condition);

class busReport {
public:
    busReport(std::string interface, FILE* out);

    // The condition now, with the line that names it (printed only when condition differs from
    // the one before; ignored for Normal). lostSoFar: the run's frames failed or lost up to now,
    // from which a return's line counts the frames lost during the condition. now: monotonic ns.
    void judge(busCondition condition, const std::string& line, uint64_t lostSoFar, int64_t now);

    // The interface away, with its line (the keeper's, one per change while it is away). A
    // condition it ends gets no line of return: nothing was sent to judge it by.
    void away(const std::string& line, int64_t now);
    // Its return, with the keeper's line; normal until the next judgement.
    void back(const std::string& line);

    busCondition current() const { return m_current; }

private:
    std::string m_interface;
    FILE* m_out;
    busCondition m_current = busCondition::Normal;
    int64_t m_since = 0;         // when the current condition began
    uint64_t m_lostAtStart = 0;  // lostSoFar when it began
};

#endif
