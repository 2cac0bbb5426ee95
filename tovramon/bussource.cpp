#include "bussource.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/can/raw.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include "monitorclock.h"
#include "tovradec.h"

namespace {

// Room for a second of a saturated 1 Mbit/s bus (~9,000 frames of ~800 bytes).
constexpr int kReceiveBuffer = 8 * 1024 * 1024;

// Turns a socket option on; says so when the kernel refuses.
bool enable(int fd, int level, int option, const char* name)
{
    const int on = 1;
    if (setsockopt(fd, level, option, &on, sizeof on) == 0) {
        return true;
    }
    fprintf(stderr, "tovramon: setsockopt %s: %s\n", name, strerror(errno));
    return false;
}

// Waits up to wait_us for fd to be readable: 1 when it is; 0 when the time
// passed or a signal came; -1 after a failed poll, said.
int waitReadable(int fd, int64_t wait_us)
{
    pollfd ready{fd, POLLIN, 0};
    const int events = poll(&ready, 1, static_cast<int>((wait_us + 999) / 1000));
    if (events < 0 && errno != EINTR) {
        perror("tovramon: poll");
        return -1;
    }
    return events > 0 ? 1 : 0;
}

}  // namespace

busSource::busSource(bool allFrames) : m_all_frames(allFrames)
{
    if (!allFrames) {
        can_filter rules[tovradec::kIdCount];
        for (int i = 0; i < tovradec::kIdCount; ++i) {
            rules[i].can_id = tovradec::kIds[i];
            rules[i].can_mask = CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG;
        }
        m_can.addFilter(rules, sizeof rules);
    }
}

int busSource::open(const std::string& interface)
{
    m_interface = interface;
    if (m_wait && !interface.empty() && interface.size() < IFNAMSIZ) {
        m_absence = std::make_unique<bushealth::LinkAbsence>("tovramon", interface);
        if (!m_absence->lookAtStart()) {
            return -1;
        }
        if (m_absence->away()) {
            m_absence->tellStart();
            m_queue_empty = true;
            return 0;
        }
    }
    return connectSocket();
}

int busSource::connectSocket()
{
    const int connected = m_can.connect(m_interface.c_str());
    if (connected < 0) {
        return connected;
    }
    const int fd = m_can.descriptor();
    // A larger receive queue, beyond rmem_max where we may; either may fail.
    const int buffer = kReceiveBuffer;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) < 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    int granted = 0;
    socklen_t length = sizeof granted;
    // The kernel reports twice what it grants.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) == 0 && granted / 2 < buffer) {
        fprintf(stderr,
                "tovramon: receive queue only %d KiB (net.core.rmem_max); a burst may lose "
                "frames\n",
                granted / 2 / 1024);
    }
    // Each frame comes with its receive time and the count of frames the
    // kernel dropped for want of room, as control messages.
    if (!enable(fd, SOL_SOCKET, SO_TIMESTAMP, "SO_TIMESTAMP")) {
        return -1;
    }
    m_drops_counted = enable(fd, SOL_SOCKET, SO_RXQ_OVFL, "SO_RXQ_OVFL");
    m_kernel_drops = 0;  // a new socket counts from 0
    // Error frames of every class: the controller's state, its counters, no
    // ACK, bus-off. Free where the bus is healthy (the kernel makes none, and
    // vcan never does); a failure is said by the socket layer and only costs
    // the bus's news.
    m_can.showCanErrors(CAN_ERR_MASK);
    if (m_all_frames) {
        enable(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, "CAN_RAW_FD_FRAMES");
    }
    return 0;
}

frameSource::result busSource::next(receivedFrame& received, int64_t wait_us)
{
    // Frames already queued are taken in batches without a poll; poll waits
    // only when the queue is empty. A batch that was not full emptied the
    // queue: then the next read waits for poll, and a look without waiting
    // finds nothing without a system call.
    if (m_absence && m_absence->away()) {
        return waitForLink(wait_us);
    }
    bool polled = false;
    for (;;) {
        if (m_next < m_count) {
            take(m_next++, received);
            return kFrame;
        }
        result got = kNone;
        if (!m_queue_empty || polled) {
            got = fill();
            if (got == kFrame) {
                continue;
            }
        }
        if (got == kFailed || wait_us <= 0 || polled) {
            return got;
        }
        const int readable = waitReadable(m_can.descriptor(), wait_us);
        if (readable <= 0) {
            return readable < 0 ? kFailed : kNone;
        }
        polled = true;
    }
}

frameSource::result busSource::fill()
{
    m_next = 0;
    m_count = 0;
    const int got = m_can.readMsgs(m_batch, dralvoRxMax, false);
    if (got < 0) {
        // Said by the socket layer, but for an empty queue. A link that went
        // down fails one read, an incomplete frame is left out; anything
        // else ends the run.
        if (got != -2 && m_absence && m_absence->lostOn(errno)) {
            m_can.disconnect();
            m_queue_empty = true;
            return kNone;
        }
        if (got == -2 || errno == EAGAIN || errno == EINTR || errno == ENETDOWN) {
            m_queue_empty = true;
            return kNone;
        }
        if (errno == ENODEV || errno == ENXIO) {
            fprintf(stderr, "tovramon: %s is gone\n", m_interface.c_str());
        }
        return kFailed;
    }
    m_count = got;
    m_queue_empty = got < dralvoRxMax;
    // The clocks once per batch: its frames arrived before this moment.
    m_read_mono = clockUs(CLOCK_MONOTONIC);
    m_wall_ahead = clockUs(CLOCK_REALTIME) - m_read_mono;
    return kFrame;
}

frameSource::result busSource::waitForLink(int64_t wait_us)
{
    const int readable = waitReadable(m_absence->descriptor(), wait_us);
    if (readable <= 0) {
        return readable < 0 ? kFailed : kNone;
    }
    if (!m_absence->follow()) {
        // Still away; or the notifications broke (said): then the run ends.
        return m_absence->away() ? kNone : kFailed;
    }
    // The socket layer says why it cannot connect; the next notification tries again.
    if (connectSocket() < 0) {
        return kNone;
    }
    m_absence->back("");
    m_queue_empty = false;
    return kNone;
}

void busSource::take(int index, receivedFrame& received)
{
    const dralvoRx& got = m_batch[index];
    received.m_fd = got.m_mtu == CANFD_MTU;
    if (received.m_fd) {
        received.m_frame = got.m_frame;
    } else {
        // What follows a classic frame's 8 data bytes is not its own.
        std::memcpy(&received.m_frame, &got.m_frame, CAN_MTU);
        std::memset(received.m_frame.data + CAN_MAX_DLEN, 0,
                    sizeof received.m_frame.data - CAN_MAX_DLEN);
    }
    received.m_stamp = got.m_stamp;
    received.m_local = got.m_local;
    // The count comes only once the kernel has dropped a frame.
    if (got.m_drops != 0) {
        countDrops(got.m_drops);
    }
    received.m_mono_us = monotonicOf(received.m_stamp);
}

// Frames dropped after the last one received carry no count of their own:
// the socket's current count is asked for as well (SO_MEMINFO).
int64_t busSource::dropped() const
{
    if (!m_drops_counted) {
        return -1;
    }
    if (m_can.descriptor() <= 0) {
        return m_dropped;  // no socket while the interface is away
    }
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (getsockopt(m_can.descriptor(), SOL_SOCKET, SO_MEMINFO, info, &length) == 0 &&
        length > SK_MEMINFO_DROPS * sizeof info[0]) {
        return m_dropped +
               static_cast<int64_t>(static_cast<uint32_t>(info[SK_MEMINFO_DROPS] - m_kernel_drops));
    }
    return m_dropped;
}

// The kernel's count is of the socket's whole life and wraps at 2^32.
void busSource::countDrops(uint32_t kernel_count)
{
    m_dropped += static_cast<int64_t>(static_cast<uint32_t>(kernel_count - m_kernel_drops));
    m_kernel_drops = kernel_count;
}

// The kernel stamps frames on the wall clock, which may be stepped (NTP,
// date -s). The stamp is moved to the monotonic clock by the clocks'
// difference when its batch was read, and kept between the previous frame's
// time and that read: a step is then at most the time a frame waited in the
// queue.
int64_t busSource::monotonicOf(const timeval& stamp)
{
    const int64_t stamp_us = microsOf(stamp);
    int64_t at = stamp_us - m_wall_ahead;
    if (at > m_read_mono) {
        at = m_read_mono;
    }
    if (at < m_last_mono) {
        at = m_last_mono;
    }
    m_last_mono = at;
    return at;
}
