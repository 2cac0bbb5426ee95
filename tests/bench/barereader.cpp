// barereader: the least a reader of a CAN interface can do, as a yardstick
// for the monitor in the readers-alone runs of tools/bench/guest.sh.
//
//   barereader IFACE COUNT          recvmmsg(2) in batches of 64 with
//                                   SO_TIMESTAMP, reading only
//   barereader --log IFACE COUNT    the same, writing each frame as a
//                                   `candump -L` line to standard output
//
// It ends after COUNT frames. The log lines are written digit by digit into
// a 64 KiB buffer that goes out with one write(2) when it is nearly full or
// when a batch found the queue empty, as the monitor does. Exit status 0, 1
// when a write failed, 2 when the interface cannot be used.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/can.h>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr unsigned int kBatch = 64;
constexpr size_t kOutBytes = 65536;
constexpr size_t kLongestLine = 64;  // "(sec.usec) iface 12345678#" and 16 hex digits
// A receive buffer that holds every queued frame of a run (the readers-alone
// runs queue 15,000 frames; skb truesize is about 770 bytes a frame).
constexpr int kReceiveBytes = 32 * 1024 * 1024;
// Where the reading-only loop leaves the sum of the stamps it took, so that
// taking them is not optimised away.
volatile unsigned long stamp_sink = 0;

[[noreturn]] void fail(const char* what)
{
    perror(what);
    exit(2);
}

int openInterface(const char* interface)
{
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0) {
        fail("barereader: socket");
    }
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &one, sizeof one) < 0) {
        fail("barereader: setsockopt SO_TIMESTAMP");
    }
    // Above the system's limit where root may (SO_RCVBUFFORCE), as candump -r.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBytes, sizeof kReceiveBytes) < 0 &&
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBytes, sizeof kReceiveBytes) < 0) {
        fail("barereader: setsockopt SO_RCVBUF");
    }
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", interface);
    if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
        fail("barereader: SIOCGIFINDEX");
    }
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        fail("barereader: bind");
    }
    return fd;
}

// Writes what is in buffer[0, used) to standard output.
bool flush(const char* buffer, size_t& used)
{
    size_t done = 0;
    while (done < used) {
        const ssize_t n = write(1, buffer + done, used - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            perror("barereader: write");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    used = 0;
    return true;
}

char* decimal(char* at, unsigned long value)
{
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) {
        *at++ = digits[--n];
    }
    return at;
}

char* hex(char* at, unsigned long value, int digits)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        *at++ = kHex[(value >> shift) & 0xF];
    }
    return at;
}

// One `candump -L` line of a classic frame: "(1700000000.000123) vcan0 123#1122".
char* logLine(char* at, const timeval& stamp, const std::string& interface, const can_frame& frame)
{
    *at++ = '(';
    at = decimal(at, static_cast<unsigned long>(stamp.tv_sec));
    *at++ = '.';
    for (long unit = 100000; unit > 0; unit /= 10) {
        *at++ = static_cast<char>('0' + stamp.tv_usec / unit % 10);
    }
    *at++ = ')';
    *at++ = ' ';
    std::memcpy(at, interface.data(), interface.size());
    at += interface.size();
    *at++ = ' ';
    if ((frame.can_id & CAN_EFF_FLAG) != 0) {
        at = hex(at, frame.can_id & CAN_EFF_MASK, 8);
    } else {
        at = hex(at, frame.can_id & CAN_SFF_MASK, 3);
    }
    *at++ = '#';
    if ((frame.can_id & CAN_RTR_FLAG) != 0) {
        *at++ = 'R';  // and the length asked for, as candump writes it
        if (frame.len > 0 && frame.len <= CAN_MAX_DLEN) {
            at = hex(at, frame.len, 1);
        }
    } else {
        const int length = frame.len > CAN_MAX_DLEN ? CAN_MAX_DLEN : frame.len;
        for (int i = 0; i < length; ++i) {
            at = hex(at, frame.data[i], 2);
        }
    }
    *at++ = '\n';
    return at;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool log = argc == 4 && std::strcmp(argv[1], "--log") == 0;
    char* end = nullptr;
    const long count = argc >= 3 ? std::strtol(argv[argc - 1], &end, 10) : 0;
    if ((argc != 3 && !log) || end == argv[argc - 1] || *end != '\0' || count <= 0) {
        std::fprintf(stderr, "usage: barereader [--log] IFACE COUNT\n");
        return 2;
    }
    const std::string interface = argv[argc - 2];
    if (interface.size() >= IFNAMSIZ) {
        std::fprintf(stderr, "barereader: interface name too long: %s\n", interface.c_str());
        return 2;
    }
    const int fd = openInterface(interface.c_str());

    static can_frame frames[kBatch];
    static iovec pieces[kBatch];
    static char controls[kBatch][CMSG_SPACE(sizeof(timeval))];
    static mmsghdr messages[kBatch];
    static char out[kOutBytes];
    size_t used = 0;
    unsigned long stamps = 0;  // the reading-only loop still takes every stamp
    for (long received = 0; received < count;) {
        for (unsigned int i = 0; i < kBatch; ++i) {
            pieces[i] = {&frames[i], sizeof frames[i]};
            messages[i].msg_hdr = {};
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = controls[i];
            messages[i].msg_hdr.msg_controllen = sizeof controls[i];
        }
        const long left = count - received;
        const unsigned int wanted = left < kBatch ? static_cast<unsigned int>(left) : kBatch;
        const int got = recvmmsg(fd, messages, wanted, MSG_WAITFORONE, nullptr);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("barereader: recvmmsg");
        }
        for (int i = 0; i < got; ++i) {
            timeval stamp{};
            for (cmsghdr* c = CMSG_FIRSTHDR(&messages[i].msg_hdr); c != nullptr;
                 c = CMSG_NXTHDR(&messages[i].msg_hdr, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP) {
                    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                }
            }
            if (!log) {
                stamps += static_cast<unsigned long>(stamp.tv_usec);
                continue;
            }
            if (used + kLongestLine + interface.size() > kOutBytes && !flush(out, used)) {
                return 1;
            }
            used = static_cast<size_t>(logLine(out + used, stamp, interface, frames[i]) - out);
        }
        received += got;
        if (static_cast<unsigned int>(got) < wanted && used > 0 && !flush(out, used)) {
            return 1;
        }
    }
    if (used > 0 && !flush(out, used)) {
        return 1;
    }
    close(fd);
    stamp_sink = stamps;
    return 0;
}
