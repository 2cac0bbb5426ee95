// An interface a program waits for, and the lines that tell its comings and goings: one when it
// is found absent at the start, gone (deleted, unplugged) or down, one on each change while it is
// away, and one when it is there and up again, with how long it was away. Waits on the kernel's
// link notifications (LinkWatch), never by asking again and again. The lines, "PROGRAM: IFACE
// ...", go to standard error, or to the program's own owner of such lines.
#ifndef BUSHEALTH_LINKABSENCE_H
#define BUSHEALTH_LINKABSENCE_H

#include "linkwatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace bushealth {

class LinkAbsence {
public:
    // A line about the interface; back: the one of its return.
    using lineSink = std::function<void(const std::string& line, bool back)>;

    // sink: where the lines go; empty: standard error.
    LinkAbsence(std::string program, std::string name, lineSink sink = lineSink());
    ~LinkAbsence();
    LinkAbsence(const LinkAbsence&) = delete;
    LinkAbsence& operator=(const LinkAbsence&) = delete;

    // At the start: looks at the interface and, when it is absent or down, begins the absence
    // (its line comes with tellStart). False, after the line saying why, when it cannot watch.
    bool lookAtStart();
    void tellStart();

    // A read or write failed with error: ENODEV, ENXIO or ENETDOWN begin the absence, with its
    // line, which says what the interface is now (gone or down). False for any other error, and,
    // after the line saying why, when the interface cannot be watched.
    bool lostOn(int error);

    bool away() const { return m_watch != nullptr; }
    // It exists (present, or away but down).
    bool exists() const { return !m_watch || m_watch->exists(); }
    // For poll() while away.
    int descriptor() const;

    // After the descriptor was readable: takes the notifications, tells a change in one line.
    // True when the interface is there and up: the caller connects again and calls back().
    // False, with a line, also when the notifications broke (then away() is false too, and the
    // caller goes on as if it were back).
    bool follow();
    // The line that it is back ("... is up after 2.5 s" and detail), and the end of the absence.
    void back(const std::string& detail);

    // What keeps it from being used: "does not exist", "is gone" or "is down".
    const char* why() const;

private:
    enum class state { present, absent, gone, down };
    bool watch();
    void tell(state now);

    void say(const std::string& line, bool back) const;

    std::string m_program;
    std::string m_name;
    lineSink m_sink;
    std::unique_ptr<LinkWatch> m_watch;  // while away
    state m_state = state::present;
    int64_t m_since_ns = 0;  // CLOCK_MONOTONIC when the absence began
};

}  // namespace bushealth

#endif
