/*
 * Gathers error frames and the interface's own report into one running tally. Both paths hand
 * their state to noteState, which keeps the latest and the worst apart, while the error counters
 * are simply those of whichever source gave them last.
 */
#include "bustally.h"

#include "errorframe.h"

namespace {

// How bad a state is; 0 for those that say nothing of the bus.
int severity(bushealth::CanState state)
{
    switch (state) {
    case bushealth::CanState::ErrorActive: return 1;
    case bushealth::CanState::ErrorWarning: return 2;
    case bushealth::CanState::ErrorPassive: return 3;
    case bushealth::CanState::BusOff: return 4;
    default: return 0;
    }
}

}  // namespace

void busTally::noteErrorFrame(const can_frame& frame)
{
    ++m_error_frames;
    bushealth::ErrorFrame decoded;
    if (!bushealth::decodeErrorFrame(frame, decoded)) {
        return;
    }
    m_no_ack += decoded.m_noAck ? 1 : 0;
    m_bus_off += decoded.m_busOff ? 1 : 0;
    if (decoded.m_hasState) {
        noteState(decoded.m_state);
    }
    if (decoded.m_hasCounters) {
        m_has_counters = true;
        m_tx_errors = decoded.m_txErrors;
        m_rx_errors = decoded.m_rxErrors;
    }
}

void busTally::noteLink(const bushealth::LinkHealth& health)
{
    m_virtual = !health.m_hasController;
    if (m_virtual) {
        return;
    }
    noteState(health.m_state);
    if (health.m_hasErrorCounters) {
        m_has_counters = true;
        m_tx_errors = health.m_txErrors;
        m_rx_errors = health.m_rxErrors;
    }
}

bool busTally::troubled() const
{
    // Error-active ranks 1 and Unknown 0, so neither counts as trouble.
    return severity(m_worst) > 1;
}

void busTally::noteState(bushealth::CanState state)
{
    m_has_state = true;
    m_state = state;
    // The worst state does not go back: after bus-off and a recovery to error-active, m_state is
    // ErrorActive and m_worst still BusOff.
    if (severity(state) > severity(m_worst)) {
        m_worst = state;
    }
}
