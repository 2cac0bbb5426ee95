/*
 * Turns one error frame into a plain record. The class bits of the identifier decide which data
 * bytes are read, and the state is settled in order: controller bits, then restart, then bus-off,
 * a later step replacing an earlier one.
 */
#include "errorframe.h"

#include <linux/can/error.h>

namespace bushealth {

bool decodeErrorFrame(const can_frame& frame, ErrorFrame& decoded)
{
    if ((frame.can_id & CAN_ERR_FLAG) == 0 || frame.len != CAN_ERR_DLC) return false;
    const uint8_t* d = frame.data;
    // Starts from defaults, so nothing of an earlier frame survives in the caller's record.
    ErrorFrame e;
    e.m_classes = frame.can_id & CAN_ERR_MASK;
    e.m_txTimeout = (e.m_classes & CAN_ERR_TX_TIMEOUT) != 0;
    e.m_lostArbitration = (e.m_classes & CAN_ERR_LOSTARB) != 0;
    if (e.m_lostArbitration) e.m_arbitrationBit = d[0];
    e.m_noAck = (e.m_classes & CAN_ERR_ACK) != 0;
    e.m_busError = (e.m_classes & CAN_ERR_BUSERROR) != 0;
    e.m_busOff = (e.m_classes & CAN_ERR_BUSOFF) != 0;
    e.m_restarted = (e.m_classes & CAN_ERR_RESTARTED) != 0;
    if (e.m_classes & CAN_ERR_CRTL) {
        e.m_rxOverflow = (d[1] & CAN_ERR_CRTL_RX_OVERFLOW) != 0;
        e.m_txOverflow = (d[1] & CAN_ERR_CRTL_TX_OVERFLOW) != 0;
        const uint8_t passive = CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE;
        const uint8_t warning = CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING;
        // The worse of the two directions is the controller's state.
        if (d[1] & passive)
            e.m_state = CanState::ErrorPassive;
        else if (d[1] & warning)
            e.m_state = CanState::ErrorWarning;
        else if (d[1] & CAN_ERR_CRTL_ACTIVE)
            e.m_state = CanState::ErrorActive;
        // An overflow alone sets none of the state bits, so the state stays Unknown and is not
        // reported.
        e.m_hasState = e.m_state != CanState::Unknown;
    }
    if (e.m_classes & CAN_ERR_PROT) {
        e.m_protocolType = d[2];
        e.m_protocolLocation = d[3];
    }
    if (e.m_classes & CAN_ERR_TRX) e.m_transceiver = d[4];
    // Replaces a warning or passive state taken from d[1] above.
    if (e.m_restarted) {
        e.m_hasState = true;
        e.m_state = CanState::ErrorActive;
    }
    if (e.m_busOff) {  // bus-off outranks everything else in the same frame
        e.m_hasState = true;
        e.m_state = CanState::BusOff;
    }
    // Without this class the zero counters mean not reported, not free of errors.
    if (e.m_classes & CAN_ERR_CNT) {
        e.m_hasCounters = true;
        e.m_txErrors = d[6];
        e.m_rxErrors = d[7];
    }
    decoded = e;
    return true;
}

}  // namespace bushealth
