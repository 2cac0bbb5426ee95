/*
 * Follows one interface through an absence and words the lines about it. lookAtStart or lostOn
 * opens a watch and starts the clock; the caller then polls the descriptor, calls follow when it
 * is readable, and calls back once follow returns true. The watch is held only during an absence,
 * and follow uses it unchecked, so follow may be called only while away.
 */
#include "linkabsence.h"

#include "bringup.h"
#include "linkhealth.h"
#include "monoclock.h"

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

namespace bushealth {

LinkAbsence::LinkAbsence(std::string program, std::string name, lineSink sink)
    : m_program(std::move(program)), m_name(std::move(name)), m_sink(std::move(sink))
{
}

void LinkAbsence::say(const std::string& line, bool back) const
{
    if (m_sink) {
        m_sink(line, back);
    } else {
        fprintf(stderr, "%s\n", line.c_str());
    }
}

LinkAbsence::~LinkAbsence() = default;

int LinkAbsence::descriptor() const
{
    return m_watch ? m_watch->descriptor() : -1;
}

bool LinkAbsence::lookAtStart()
{
    if (!watch()) return false;
    // An interface that is already up needs no watch; dropping it makes away() false.
    if (m_watch->exists() && m_watch->up()) {
        m_watch.reset();
        return true;
    }
    m_state = m_watch->exists() ? state::down : state::absent;
    return true;
}

void LinkAbsence::tellStart()
{
    if (m_state != state::present) tell(m_state);
}

bool LinkAbsence::lostOn(int error)
{
    if (error != ENODEV && error != ENXIO && error != ENETDOWN) return false;
    if (!watch()) return false;
    // The interface as it is now rather than the error: a socket on one being removed fails with
    // ENETDOWN first. Back already (a short flap): as the error says.
    const bool down = m_watch->exists() && (!m_watch->up() || error == ENETDOWN);
    // With the interface already up again, ENETDOWN is told as down and ENODEV as gone.
    tell(down ? state::down : state::gone);
    return true;
}

bool LinkAbsence::follow()
{
    std::vector<LinkEvent> changes;
    std::string error;
    if (!m_watch->take(changes, error)) {
        fprintf(stderr, "%s: cannot wait for %s: %s\n", m_program.c_str(), m_name.c_str(),
                error.c_str());
        m_watch.reset();
        m_state = state::present;
        return false;
    }
    if (!m_watch->exists()) {
        // One that was never there stays absent rather than gone. Found absent, then created but
        // down, then deleted, it is told as absent, down and gone.
        if (m_state != state::absent && m_state != state::gone) tell(state::gone);
        return false;
    }
    if (!m_watch->up()) {
        if (m_state != state::down) tell(state::down);
        return false;
    }
    // The watch is kept until back(), so a caller whose reconnect fails is still away.
    return true;
}

void LinkAbsence::back(const std::string& detail)
{
    char lasted[32];
    snprintf(lasted, sizeof lasted, "%.1f",
             static_cast<double>(monotonicNs() - m_since_ns) / kNsPerSecond);
    say(m_program + ": " + m_name + " is up after " + lasted + " s" + detail, true);
    m_watch.reset();
    m_state = state::present;
}

const char* LinkAbsence::why() const
{
    switch (m_state) {
    case state::absent: return "does not exist";
    case state::down: return "is down";
    default: return "is gone";
    }
}

bool LinkAbsence::watch()
{
    // Replaces m_watch only once it is open: a failure leaves the earlier watch and start time
    // alone, while a success restarts the clock.
    auto watcher = std::make_unique<LinkWatch>(m_name);
    std::string error;
    if (!watcher->open(error)) {
        fprintf(stderr, "%s: cannot wait for %s: %s\n", m_program.c_str(), m_name.c_str(),
                error.c_str());
        return false;
    }
    m_watch = std::move(watcher);
    m_since_ns = monotonicNs();
    return true;
}

void LinkAbsence::tell(state now)
{
    m_state = now;
    const std::string start = m_program + ": " + m_name;
    if (now == state::absent) {
        say(start + " does not exist; waiting for it", false);
    } else if (now == state::gone) {
        say(start + " is gone; waiting for it to come back", false);
    } else if (now == state::down) {
        // A failed read is not reported; the null passed on then gives the command with the
        // BITRATE placeholder.
        LinkHealth health;
        std::string error;
        const bool known = readLinkHealth(m_name, health, error);
        say(start +
                " is down; bring it up with: " + bringUpCommand(m_name, known ? &health : nullptr),
            false);
    }
}

}  // namespace bushealth
