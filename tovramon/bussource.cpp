#include "bussource.h"

#include <cerrno>
#include <cstdio>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "tovradec.h"

namespace {

// Room for a second of a saturated 1 Mbit/s bus (~9,000 frames of ~800 bytes).
constexpr int kReceiveBuffer = 8 * 1024 * 1024;

}  // namespace

busSource::busSource(bool allFrames)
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
    const int connected = m_can.connect(interface.c_str());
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
    // Receive time stamps are taken only once a socket asked for one: ask now
    // (nothing was read yet, so it fails) so that frames carry their arrival.
    timeval ignored;
    ioctl(fd, SIOCGSTAMP, &ignored);
    return 0;
}

frameSource::result busSource::next(receivedFrame& received, int64_t wait_us)
{
    pollfd ready{m_can.descriptor(), POLLIN, 0};
    const int got = poll(&ready, 1, static_cast<int>((wait_us + 999) / 1000));
    if (got < 0) {
        if (errno == EINTR) {
            return kNone;
        }
        perror("tovramon: poll");
        return kFailed;
    }
    if (got == 0) {
        return kNone;
    }
    can_frame frame;
    const ssize_t result = m_can.readMsg(&frame, &received.m_stamp);
    if (result < 0) {
        // Reported by the socket layer. A link that went down fails one
        // read; a short frame is dropped; anything else ends the run.
        if (result == -2 || errno == ENETDOWN || errno == EINTR || errno == EAGAIN) {
            return kNone;
        }
        if (errno == ENODEV || errno == ENXIO) {
            fprintf(stderr, "tovramon: %s is gone\n", m_interface.c_str());
        }
        return kFailed;
    }
    received.m_frame = canfd_frame{};
    received.m_frame.can_id = frame.can_id;
    received.m_frame.len = frame.can_dlc;
    for (int i = 0; i < CAN_MAX_DLEN; ++i) {
        received.m_frame.data[i] = frame.data[i];
    }
    received.m_fd = false;
    return kFrame;
}
