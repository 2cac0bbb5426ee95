// From what is known about the bus, the condition tovradrive reports and the line that names it,
// with what to check and the command to paste. A pure function: tovradrive's bus watch gathers
// the facts (the kernel's link health, the error frames, the writes' results).
#ifndef BUSJUDGE_H
#define BUSJUDGE_H

#include "busreport.h"
#include "linkhealth.h"

#include <cstdint>
#include <string>

struct busFacts {
    bool m_healthKnown = false;
    bushealth::LinkHealth m_health;
    // Error frames: nobody acknowledged lately (an ACK error within the last seconds, or the
    // controller still error-passive since the last one).
    bool m_noAck = false;
    bool m_errorFramesSeen = false;      // the adapter reported anything during the run
    bool m_hasReportedCounters = false;  // counters from the last error frame that had them
    uint16_t m_reportedTx = 0;
    bool m_reportedBusOff = false;  // a bus-off error frame with no restart after it
    // Writes have failed with ENOBUFS for a second or more, none passing between.
    bool m_noBufsPersisting = false;
    // The driver can restart after bus-off (ip link set IF type can restart); a line
    // discipline such as slcan's cannot: only down and up help.
    bool m_canRestart = true;
};

struct busVerdict {
    busCondition m_condition = busCondition::Normal;
    std::string m_line;  // empty for Normal
};

busVerdict judgeBus(const std::string& interface, const busFacts& facts);

// Whether the ACK errors seen mean that nobody acknowledges: once the controller is error-passive
// after them (a few ms after a cluster goes missing), or after a second of them (one lost ACK is
// no missing cluster). lastAck: monotonic time of the last ACK error frame, -1 for none; an error
// more than 2 s old no longer counts unless the controller is still error-passive. firstAck
// holds the first of the errors going on now (-1 at the start), kept here from call to call.
bool ackMissing(int64_t now, int64_t lastAck, bool passive, int64_t& firstAck);

#endif
