// Error frames, as a raw socket receives them with CAN_RAW_ERR_FILTER: the classes in the
// identifier (CAN_ERR_* of <linux/can/error.h>) and the details in the eight data bytes.
#ifndef BUSHEALTH_ERRORFRAME_H
#define BUSHEALTH_ERRORFRAME_H

#include "canstate.h"

#include <cstdint>
#include <linux/can.h>

namespace bushealth {

struct ErrorFrame {
    uint32_t m_classes = 0;  // the CAN_ERR_* class bits of the identifier
    bool m_txTimeout = false;
    bool m_lostArbitration = false;
    uint8_t m_arbitrationBit = 0;  // with m_lostArbitration, 0 when unknown
    bool m_noAck = false;          // CAN_ERR_ACK: nobody acknowledged a frame
    bool m_busError = false;
    bool m_busOff = false;
    bool m_restarted = false;  // the controller was restarted after bus-off
    bool m_rxOverflow = false;
    bool m_txOverflow = false;
    uint8_t m_protocolType = 0;      // CAN_ERR_PROT_* of data[2] (bit, form, stuff ...)
    uint8_t m_protocolLocation = 0;  // CAN_ERR_PROT_LOC_* of data[3] (ACK slot ...)
    uint8_t m_transceiver = 0;       // CAN_ERR_TRX_* of data[4]
    // The state the frame reports, when it reports one: bus-off, a restart (error-active), or
    // a controller state change (CAN_ERR_CRTL: warning, passive, back to active).
    bool m_hasState = false;
    CanState m_state = CanState::Unknown;
    bool m_hasCounters = false;  // CAN_ERR_CNT: data[6] and data[7] hold the counters
    uint8_t m_txErrors = 0;
    uint8_t m_rxErrors = 0;
};

// Decodes frame into decoded. False (decoded untouched) for a frame that is not an error frame:
// CAN_ERR_FLAG clear, or not the eight bytes every error frame has.
bool decodeErrorFrame(const can_frame& frame, ErrorFrame& decoded);

}  // namespace bushealth

#endif
