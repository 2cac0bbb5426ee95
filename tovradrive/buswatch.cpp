/*
 * Collects evidence about the bus into m_facts and hands it out by reference. open sets up a raw
 * CAN socket and takes a first health reading; after that each check drains the socket through
 * readFrames, reads the kernel's link health again when there is cause, and derives the
 * missing-ACK and full-buffer facts. What the error frames reported stays in members between
 * calls, so that check can combine it with the health reading.
 */
#include "buswatch.h"

#include "errorframe.h"
#include "frameset.h"
#include "monoclock.h"

#include <cerrno>
#include <cstring>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int64_t kHealthEveryNs = kNsPerSecond;

std::string failed(const char* call, const std::string& interface)
{
    // errno is read here, so this must directly follow the failing call, before anything else can
    // change it.
    return std::string(call) + " for " + interface + ": " + strerror(errno);
}

}  // namespace

busWatch::busWatch(std::string interface) : m_interface(std::move(interface))
{
}

busWatch::~busWatch()
{
    if (m_socket >= 0) {
        close(m_socket);
    }
}

bool busWatch::open(std::string& error)
{
    m_socket = socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (m_socket < 0) {
        error = failed("socket", m_interface);
        return false;
    }
    can_filter rules[frameset::kSlots];
    for (int i = 0; i < frameset::kSlots; ++i) {
        rules[i].can_id = frameset::kOrder[i].m_id;
        // With the two flags in the mask, an extended or remote frame cannot match a rule whose id
        // has them clear, even if its low 11 bits agree.
        rules[i].can_mask = CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG;
    }
    const can_err_mask_t errors = CAN_ERR_MASK;
    // Set before bind, so that the default filter, which takes every data frame, does not fill the
    // queue first.
    if (setsockopt(m_socket, SOL_CAN_RAW, CAN_RAW_FILTER, rules, sizeof rules) < 0 ||
        setsockopt(m_socket, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &errors, sizeof errors) < 0) {
        error = failed("setsockopt", m_interface);
        return false;
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(if_nametoindex(m_interface.c_str()));
    if (address.can_ifindex == 0) {
        error = failed("if_nametoindex", m_interface);
        return false;
    }
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        error = failed("bind", m_interface);
        return false;
    }
    // A driver with a device behind it can restart after bus-off; a line discipline (slcan)
    // has none and cannot.
    struct stat device;
    m_facts.m_canRestart =
        stat(("/sys/class/net/" + m_interface + "/device").c_str(), &device) == 0;
    m_facts.m_healthKnown = bushealth::readLinkHealth(m_interface, m_facts.m_health, error);
    // Starts the one-second wait, so that the first check does not read the health again without
    // cause.
    m_lastHealthRead = monotonicNs();
    return m_facts.m_healthKnown;
}

bool busWatch::readFrames(int64_t now)
{
    bool errorFrame = false;
    for (;;) {
        can_frame frame;
        iovec part{&frame, sizeof frame};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t got = recvmsg(m_socket, &message, MSG_DONTWAIT);
        if (got != static_cast<ssize_t>(sizeof frame)) {
            break;  // nothing more (EAGAIN), or a link gone down: the writes tell that
        }
        bushealth::ErrorFrame decoded;
        if (!bushealth::decodeErrorFrame(frame, decoded)) {
            // Copies of frames sent from this machine; others' frames with our identifiers
            // come without MSG_DONTROUTE.
            if ((message.msg_flags & MSG_DONTROUTE) != 0) {
                ++m_confirmed;
            }
            continue;
        }
        errorFrame = true;
        m_facts.m_errorFramesSeen = true;
        if (decoded.m_noAck) {
            m_lastAck = now;
        }
        // A frame without a state leaves the last reported one standing.
        if (decoded.m_hasState) {
            m_reportedState = decoded.m_state;
        }
        if (decoded.m_busOff) {
            m_facts.m_reportedBusOff = true;
        }
        // Comes after the bus-off test, so a frame that carries both ends with the flag cleared.
        if (decoded.m_restarted || decoded.m_state == bushealth::CanState::ErrorActive) {
            m_facts.m_reportedBusOff = false;
        }
        if (decoded.m_hasCounters) {
            m_facts.m_hasReportedCounters = true;
            m_facts.m_reportedTx = decoded.m_txErrors;
        }
    }
    return errorFrame;
}

const busFacts& busWatch::check(int64_t now, uint64_t framesFailed, int64_t noBufsSince)
{
    const bool errorFrame = m_socket >= 0 && readFrames(now);
    const bool writeFailed = framesFailed != m_lastFailed;
    // Remembered on each call, so that one failed write causes one extra reading, not one per
    // check.
    m_lastFailed = framesFailed;
    if (errorFrame || writeFailed || now - m_lastHealthRead >= kHealthEveryNs) {
        std::string ignored;  // a link that vanished: the writes' own line says so
        m_facts.m_healthKnown = bushealth::readLinkHealth(m_interface, m_facts.m_health, ignored);
        m_lastHealthRead = now;
    }
    const bool passive = m_reportedState == bushealth::CanState::ErrorPassive ||
                         m_facts.m_health.m_state == bushealth::CanState::ErrorPassive;
    m_facts.m_noAck = ackMissing(now, m_lastAck, passive, m_firstAck);
    // -1 means no run of ENOBUFS; without the first test it would pass for a start long ago. A run
    // begun at 10.0 s counts from 11.0 s on.
    m_facts.m_noBufsPersisting = noBufsSince >= 0 && now - noBufsSince >= kNsPerSecond;
    return m_facts;
}
