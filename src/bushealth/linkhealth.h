// What the kernel knows about a CAN interface's health, read through rtnetlink (RTM_GETLINK):
// up and carrier, whether the driver echoes only frames it transmitted (IFF_ECHO), and for a CAN
// controller (IFLA_INFO_DATA) its state, bit timing, control mode, restart-ms and error counters.
// Needs no privileges.
#ifndef BUSHEALTH_LINKHEALTH_H
#define BUSHEALTH_LINKHEALTH_H

#include "canstate.h"

#include <cstdint>
#include <string>

namespace bushealth {

struct LinkHealth {
    std::string m_kind;      // IFLA_INFO_KIND: "can" for a controller, "vcan", ...
    bool m_up = false;       // IFF_UP: configured up
    bool m_carrier = false;  // IFF_LOWER_UP: the driver says it is on a bus
    bool m_echo = false;     // IFF_ECHO: local copies of frames only once they were transmitted

    // The rest only for a CAN controller's interface (m_kind "can").
    bool m_hasController = false;
    CanState m_state = CanState::Unknown;
    uint32_t m_bitrate = 0;      // bit/s, 0 while none is set
    uint32_t m_samplePoint = 0;  // tenths of a percent (875 = 87.5 %), 0 when the driver gives none
    uint32_t m_controlMode = 0;  // CAN_CTRLMODE_* flags that are on
    bool m_hasRestartMs = false;
    uint32_t m_restartMs = 0;         // 0: no automatic restart after bus-off
    bool m_hasErrorCounters = false;  // the driver reports them (slcan does not)
    uint16_t m_txErrors = 0;
    uint16_t m_rxErrors = 0;

    bool listenOnly() const;
    bool loopback() const;
    bool oneShot() const;
};

// Reads interface name's health into health. False, with one line in error naming the call that
// failed and why (e.g. "RTM_GETLINK for can9: No such device"), when it cannot.
bool readLinkHealth(const std::string& name, LinkHealth& health, std::string& error);

}  // namespace bushealth

#endif
