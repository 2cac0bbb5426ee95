#include "Dralvo.h"

#include "RuleIndex.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/can/raw.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The rule count is 16 bits wide.
constexpr unsigned int kMaxRules = 0xFFFF;

// perror(text) while diagnostics are on. perror does not change errno.
void report(char print_errors, const char* text)
{
    if (print_errors != 0) {
        perror(text);
    }
}

// 0 marks "no socket", and a failed socket() leaves its negative result:
// neither is a descriptor of ours, so no system call may use it.
bool isSocket(int descriptor)
{
    return descriptor > 0;
}

// What a call on a closed descriptor gives: -1 with EBADF, reported as text.
int noSocket(char print_errors, const char* text)
{
    errno = EBADF;
    report(print_errors, text);
    return -1;
}

// Error frames come by the error mask of showCanErrors, which the kernel
// applies instead of the rules: the rules do not judge them.
bool judgedByRules(canid_t id)
{
    return (id & CAN_ERR_FLAG) == 0;
}

// Room for the control messages of one received frame: its time stamp (a
// timespec for SO_TIMESTAMPNS, larger than SO_TIMESTAMP's timeval) and the
// drop count of SO_RXQ_OVFL.
constexpr size_t kControlBytes = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(uint32_t));

// Takes the time stamp and the drop count from the control messages of one
// received message into rx. False if no time stamp came with it.
bool takeControl(msghdr& msg, dralvoRx& rx)
{
    bool stamped = false;
    rx.m_drops = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET) {
            continue;
        }
        if (c->cmsg_type == SCM_TIMESTAMP && c->cmsg_len >= CMSG_LEN(sizeof(timeval))) {
            std::memcpy(&rx.m_stamp, CMSG_DATA(c), sizeof(timeval));
            stamped = true;
        } else if (c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            // The caller chose nanoseconds on the socket: the same instant.
            timespec stamp;
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            rx.m_stamp.tv_sec = stamp.tv_sec;
            rx.m_stamp.tv_usec = static_cast<suseconds_t>(stamp.tv_nsec / 1000);
            stamped = true;
        } else if (c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
            std::memcpy(&rx.m_drops, CMSG_DATA(c), sizeof(uint32_t));
        }
    }
    return stamped;
}

}  // namespace

Dralvo::Dralvo()
    : m_socket(0), m_print_errors(1), m_filter_active(0), m_filter(nullptr), m_filter_size(0)
{
}

Dralvo::~Dralvo()
{
    disconnect();
    dralvo_rules::release(m_filter);
}

int Dralvo::connect(const char* interface)
{
    if (interface == nullptr) {
        errno = EINVAL;
        report(m_print_errors, "Dralvo::connect");
        return -1;
    }

    if (m_socket != 0) {
        disconnect();
    }

    m_socket = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (m_socket < 0) {
        report(m_print_errors, "Dralvo::connect, socket");
        return m_socket;
    }
    if (m_socket == 0) {
        // Descriptor 0 is our mark for "no socket": move the socket above it
        // so that disconnect() and the destructor still close it.
        const int moved = fcntl(0, F_DUPFD, 1);
        const int saved = errno;
        close(0);
        if (moved < 0) {
            m_socket = -1;
            errno = saved;
            report(m_print_errors, "Dralvo::connect, socket");
            return -1;
        }
        m_socket = moved;
    }

    ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    int result;
    const size_t length = strnlen(interface, IFNAMSIZ);
    if (length >= IFNAMSIZ) {
        // Truncating the name could select another interface: a name that
        // does not fit is a name of no interface.
        errno = ENODEV;
        result = -1;
    } else {
        std::memcpy(ifr.ifr_name, interface, length);
        result = ioctl(m_socket, SIOCGIFINDEX, &ifr);
    }
    if (result < 0) {
        const int saved = errno;
        report(m_print_errors, "Dralvo::connect, ioctl");
        disconnect();
        errno = saved;
        return result;
    }

    if (m_filter_active != 0) {
        const socklen_t bytes = static_cast<socklen_t>(m_filter_size * sizeof(can_filter));
        if (setsockopt(m_socket, SOL_CAN_RAW, CAN_RAW_FILTER, m_filter, bytes) < 0) {
            // The connection goes on without the kernel rules, but the
            // caller learns that they are missing.
            report(m_print_errors, "Dralvo::connect, setsockopt");
        }
    }

    sockaddr_can addr;
    std::memset(&addr, 0, sizeof addr);
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    result = bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (result < 0) {
        const int saved = errno;
        report(m_print_errors, "Dralvo::connect, bind");
        disconnect();
        errno = saved;
        return result;
    }
    return result;
}

int Dralvo::disconnect()
{
    if (!isSocket(m_socket)) {
        m_socket = 0;
        return 0;
    }
    const int result = close(m_socket);
    m_socket = 0;
    if (result < 0) {
        report(m_print_errors, "Dralvo::disconnect, close");
    }
    return result;
}

ssize_t Dralvo::writeMsg(const can_frame* frame)
{
    if (frame == nullptr) {
        errno = EINVAL;
        report(m_print_errors, "Dralvo::writeMsg");
        return -1;
    }
    if (!isSocket(m_socket)) {
        return noSocket(m_print_errors, "Dralvo::writeMsg, write");
    }
    const ssize_t result = write(m_socket, frame, sizeof(can_frame));
    if (result < 0) {
        report(m_print_errors, "Dralvo::writeMsg, write");
    }
    return result;
}

ssize_t Dralvo::readMsg(can_frame* frame, timeval* timestamp)
{
    if (frame == nullptr) {
        errno = EINVAL;
        report(m_print_errors, "Dralvo::readMsg");
        return -1;
    }
    if (!isSocket(m_socket)) {
        return noSocket(m_print_errors, "Dralvo::readMsg, read");
    }
    for (;;) {
        const ssize_t got = read(m_socket, frame, sizeof(can_frame));
        if (got < 0) {
            report(m_print_errors, "Dralvo::readMsg, read");
            return got;
        }
        if (got < static_cast<ssize_t>(sizeof(can_frame))) {
            if (m_print_errors != 0) {
                fprintf(stderr, "Dralvo::readMsg, read: incomplete CAN frame.\n");
            }
            return -2;
        }
        if (timestamp != nullptr) {
            const int result = ioctl(m_socket, SIOCGSTAMP, timestamp);
            if (result < 0) {
                report(m_print_errors, "Dralvo::readMsg, ioctl");
                return result;
            }
        }
        if (m_filter_active <= 0 || !judgedByRules(frame->can_id) ||
            isVisible(frame->can_id) != 0) {
            return 0;
        }
    }
}

int Dralvo::readMsgs(dralvoRx* msgs, int count, bool wait)
{
    if (msgs == nullptr || count < 1) {
        errno = EINVAL;
        report(m_print_errors, "Dralvo::readMsgs");
        return -1;
    }
    if (!isSocket(m_socket)) {
        return noSocket(m_print_errors, "Dralvo::readMsgs, recvmmsg");
    }
    const unsigned int batch = static_cast<unsigned int>(count < dralvoRxMax ? count : dralvoRxMax);
    mmsghdr headers[dralvoRxMax];
    iovec vectors[dralvoRxMax];
    alignas(cmsghdr) unsigned char control[dralvoRxMax][kControlBytes];
    std::memset(headers, 0, batch * sizeof headers[0]);
    for (unsigned int i = 0; i < batch; ++i) {
        // Straight into the caller's frames: nothing is copied afterwards.
        vectors[i].iov_base = &msgs[i].m_frame;
        vectors[i].iov_len = sizeof(canfd_frame);
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_control = control[i];
        headers[i].msg_hdr.msg_controllen = kControlBytes;
    }
    // MSG_WAITFORONE: block for the first frame only, then take what is queued.
    const int got =
        recvmmsg(m_socket, headers, batch, wait ? MSG_WAITFORONE : MSG_DONTWAIT, nullptr);
    if (got < 0) {
        // Without wait an empty queue is an answer, not a failure.
        if (wait || errno != EAGAIN) {
            report(m_print_errors, "Dralvo::readMsgs, recvmmsg");
        }
        return got;
    }

    uint64_t unstamped = 0;  // bit i: message i came without a time stamp
    for (int i = 0; i < got; ++i) {
        if (!takeControl(headers[i].msg_hdr, msgs[i])) {
            unstamped |= uint64_t{1} << i;
        }
    }
    if (unstamped != 0) {
        // Stamping was off while these frames were queued: from now on the
        // kernel adds its receive time to every frame; these carry the
        // time they were read.
        const int on = 1;
        const int saved = errno;
        if (setsockopt(m_socket, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) < 0) {
            report(m_print_errors, "Dralvo::readMsgs, setsockopt");
        }
        errno = saved;
        timeval now;
        gettimeofday(&now, nullptr);
        for (int i = 0; i < got; ++i) {
            if ((unstamped & (uint64_t{1} << i)) != 0) {
                msgs[i].m_stamp = now;
            }
        }
    }

    int stored = 0;
    bool incomplete = false;
    for (int i = 0; i < got; ++i) {
        const unsigned int length = headers[i].msg_len;
        if ((length != CAN_MTU && length != CANFD_MTU) ||
            (headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
            incomplete = true;
            continue;
        }
        msgs[i].m_mtu = static_cast<int>(length);
        // The kernel marks its local copies of frames that a socket on this
        // machine sent; those that came in through the interface carry no mark.
        msgs[i].m_local = (headers[i].msg_hdr.msg_flags & MSG_DONTROUTE) != 0;
        const canid_t id = msgs[i].m_frame.can_id;
        if (m_filter_active > 0 && judgedByRules(id) && isVisible(id) == 0) {
            continue;
        }
        if (stored != i) {
            msgs[stored] = msgs[i];
        }
        ++stored;
    }
    if (incomplete) {
        if (m_print_errors != 0) {
            fprintf(stderr, "Dralvo::readMsgs, recvmmsg: incomplete CAN frame.\n");
        }
        if (stored == 0) {
            return -2;
        }
    }
    return stored;
}

int Dralvo::addFilter(const can_filter* filter, unsigned int size)
{
    const unsigned int added = size / sizeof(can_filter);
    if (filter == nullptr || added == 0 || added > kMaxRules - m_filter_size) {
        errno = EINVAL;
        report(m_print_errors, "Dralvo::addFilter");
        return -1;
    }
    const unsigned int count = m_filter_size + added;
    if (!dralvo_rules::fits(m_filter_size, added)) {
        // Allocate before touching anything, so that a failing allocation
        // leaves the list, the count and the state as they were.
        can_filter* grown = dralvo_rules::allocate(count);
        if (m_filter_size != 0) {
            std::memcpy(grown, m_filter, m_filter_size * sizeof(can_filter));
        }
        dralvo_rules::release(m_filter);
        m_filter = grown;
    }
    std::memcpy(m_filter + m_filter_size, filter, added * sizeof(can_filter));
    m_filter_size = static_cast<uint16_t>(count);
    if (m_filter_active == 0) {
        m_filter_active = 1;
    }
    return 0;
}

int Dralvo::clearFilter()
{
    m_filter_size = 0;
    dralvo_rules::release(m_filter);
    m_filter = nullptr;
    return 0;
}

int Dralvo::enableFilter()
{
    m_filter_active = 1;
    return 0;
}

int Dralvo::disableFilter()
{
    m_filter_active = -1;
    return 0;
}

char Dralvo::isVisible(unsigned int id)
{
    return dralvo_rules::matches(m_filter, m_filter_size, id) ? 1 : 0;
}

namespace {

int setRawOption(int socket, char print_errors, int option, uint32_t value, const char* text)
{
    if (!isSocket(socket)) {
        return noSocket(print_errors, text);
    }
    const int result = setsockopt(socket, SOL_CAN_RAW, option, &value, sizeof value);
    if (result < 0) {
        report(print_errors, text);
    }
    return result;
}

}  // namespace

int Dralvo::enableLoopBack()
{
    return setRawOption(m_socket, m_print_errors, CAN_RAW_LOOPBACK, 1,
                        "Dralvo::enableLoopBack, setsockopt");
}

int Dralvo::disableLoopBack()
{
    return setRawOption(m_socket, m_print_errors, CAN_RAW_LOOPBACK, 0,
                        "Dralvo::disableLoopBack, setsockopt");
}

int Dralvo::enableRecvOwnMsgs()
{
    return setRawOption(m_socket, m_print_errors, CAN_RAW_RECV_OWN_MSGS, 1,
                        "Dralvo::enableRecvOwnMsgs, setsockopt");
}

int Dralvo::disableRecvOwnMsgs()
{
    return setRawOption(m_socket, m_print_errors, CAN_RAW_RECV_OWN_MSGS, 0,
                        "Dralvo::disableRecvOwnMsgs, setsockopt");
}

int Dralvo::showCanErrors(can_err_mask_t err_mask)
{
    const can_err_mask_t mask = err_mask == 0 ? CAN_ERR_MASK : err_mask;
    return setRawOption(m_socket, m_print_errors, CAN_RAW_ERR_FILTER, mask,
                        "Dralvo::showCanErrors, setsockopt");
}

int Dralvo::hideCanErrors()
{
    return setRawOption(m_socket, m_print_errors, CAN_RAW_ERR_FILTER, 0,
                        "Dralvo::hideCanErrors, setsockopt");
}

void Dralvo::hideErrors()
{
    m_print_errors = 0;
}

void Dralvo::showErrors()
{
    m_print_errors = 1;
}
