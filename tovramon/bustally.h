// What the monitor learns about the bus itself rather than the cluster: the
// error frames it received (or a log holds), the controller state and error
// counters they and the interface report, for the summary and the screens.
#ifndef BUSTALLY_H
#define BUSTALLY_H

#include <cstdint>
#include <linux/can.h>

#include "canstate.h"
#include "linkhealth.h"

struct busTally {
    uint64_t m_error_frames = 0;
    uint64_t m_no_ack = 0;   // of them, those that said nobody acknowledged a frame
    uint64_t m_bus_off = 0;  // ... that said the controller went bus-off
    bool m_has_state = false;
    bushealth::CanState m_state = bushealth::CanState::Unknown;  // the latest one said
    bushealth::CanState m_worst = bushealth::CanState::Unknown;  // the worst one said
    bool m_has_counters = false;
    unsigned int m_tx_errors = 0;
    unsigned int m_rx_errors = 0;
    // The interface said it has no CAN controller (vcan): the kernel is its
    // bus, so a frame sent from this machine is what that bus carried.
    bool m_virtual = false;

    // Takes one error frame (CAN_ERR_FLAG set); one that cannot be decoded
    // is still counted.
    void noteErrorFrame(const can_frame& frame);
    // Takes what the interface said of itself (its state and counters, for a
    // controller; or that it has none).
    void noteLink(const bushealth::LinkHealth& health);
    // Whether the worst state is a problem: warning, passive or bus-off.
    bool troubled() const;

private:
    void noteState(bushealth::CanState state);
};

#endif
