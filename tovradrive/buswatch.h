// Watches the interface tovradrive drives, on a socket of its own: the error frames the driver
// sends (CAN_RAW_ERR_FILTER), the local copies of the set's frames (on a driver with IFF_ECHO the
// kernel makes them only once the bus carried the frame, so they count confirmations), and the
// kernel's link health (rtnetlink), read when something happened or at most once a second.
#ifndef BUSWATCH_H
#define BUSWATCH_H

#include "busjudge.h"
#include "linkhealth.h"

#include <cstdint>
#include <string>

class busWatch {
public:
    explicit busWatch(std::string interface);
    ~busWatch();
    busWatch(const busWatch&) = delete;
    busWatch& operator=(const busWatch&) = delete;

    // Opens the socket and reads the link's health once. False, with a line naming the call
    // that failed, when it cannot.
    bool open(std::string& error);
    const bushealth::LinkHealth& health() const { return m_facts.m_health; }
    bool healthKnown() const { return m_facts.m_healthKnown; }

    // Takes what the socket holds and, when something happened (an error frame, a failed
    // write: framesFailed grew) or a second passed, reads the link's health again.
    // noBufsSince: monotonic time since which writes fail with ENOBUFS, -1 when they do not.
    const busFacts& check(int64_t now, uint64_t framesFailed, int64_t noBufsSince);

    // The set's frames the kernel copied back since open (confirmed by the bus where the driver
    // echoes, health().m_echo).
    uint64_t confirmed() const { return m_confirmed; }

private:
    bool readFrames(int64_t now);

    std::string m_interface;
    int m_socket = -1;
    busFacts m_facts;
    int64_t m_lastHealthRead = -1;
    uint64_t m_lastFailed = 0;
    int64_t m_lastAck = -1;   // monotonic time of the last ACK error frame
    int64_t m_firstAck = -1;  // of the first of the ACK errors going on now
    bushealth::CanState m_reportedState = bushealth::CanState::Unknown;
    uint64_t m_confirmed = 0;
};

#endif
