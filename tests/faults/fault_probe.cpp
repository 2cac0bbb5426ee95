// fault_probe: drives the socket layer into the rule-list limits on a real
// kernel and prints what it answered, one "key value" line per fact, for
// run-fault-tests to check.
//
//   fault_probe rules N IFACE
//     addFilter with N rules (identifiers 0x100..0x1FF, mask 0x7FF, repeated),
//     connect to IFACE, then send frames 0x100 and 0x7FF from a second
//     socket and count what readMsg delivers, first with the filter active
//     (user space filters), then disabled (only the kernel filters, if it
//     took the rules). Diagnostics of the socket layer go to stderr.
//   fault_probe limit
//     addFilter up to 65,535 rules (accepted) and one more (refused).
#include "Dralvo.h"
#include "probe.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

// The socket layer with its descriptor in reach, for a receive time-out.
using support::Probe;

std::vector<can_filter> rules(unsigned int count)
{
    std::vector<can_filter> list(count);
    for (unsigned int i = 0; i < count; ++i) {
        list[i].can_id = 0x100 + i % 0x100;  // 0x100..0x1FF, repeated
        list[i].can_mask = CAN_SFF_MASK;
    }
    return list;
}

// Frames 0x7FF and 0x100, `pairs` times, from another socket on the bus.
bool sendPairs(const char* interface, int pairs)
{
    Dralvo writer;
    if (writer.connect(interface) != 0) {
        return false;
    }
    for (int i = 0; i < pairs; ++i) {
        for (canid_t id : {0x7FFU, 0x100U}) {
            can_frame frame{};
            frame.can_id = id;
            frame.can_dlc = 1;
            frame.data[0] = static_cast<__u8>(i);
            if (writer.writeMsg(&frame) != static_cast<ssize_t>(sizeof frame)) {
                return false;
            }
        }
    }
    return true;
}

// readMsg until it times out; counts the frames by identifier.
void drain(Probe& probe, const char* label)
{
    probe.hideErrors();  // the time-out at the end is expected
    int with_100 = 0, with_7ff = 0, other = 0;
    for (;;) {
        can_frame frame;
        const ssize_t result = probe.readMsg(&frame, nullptr);
        if (result != 0) {
            std::printf("%s_end %zd %s\n", label, result, result == -1 ? std::strerror(errno) : "");
            break;
        }
        if (frame.can_id == 0x100) {
            ++with_100;
        } else if (frame.can_id == 0x7FF) {
            ++with_7ff;
        } else {
            ++other;
        }
    }
    std::printf("%s_0x100 %d\n%s_0x7ff %d\n%s_other %d\n", label, with_100, label, with_7ff, label,
                other);
    probe.showErrors();
}

int rulesMode(unsigned int count, const char* interface)
{
    Probe probe;
    const std::vector<can_filter> list = rules(count);
    const int added =
        probe.addFilter(list.data(), static_cast<unsigned int>(list.size() * sizeof(can_filter)));
    std::printf("addFilter %d\n", added);
    std::fflush(stdout);
    const int connected = probe.connect(interface);
    std::fflush(stderr);
    std::printf("connect %d\n", connected);
    if (connected != 0) {
        return 1;
    }
    // Two seconds without a frame end each count.
    timeval timeout{2, 0};
    if (setsockopt(probe.m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        std::perror("fault_probe: SO_RCVTIMEO");
        return 1;
    }
    const int pairs = 5;
    std::printf("sent_pairs %d\n", pairs);
    if (!sendPairs(interface, pairs)) {
        std::printf("send failed\n");
        return 1;
    }
    drain(probe, "active");
    probe.disableFilter();
    if (!sendPairs(interface, pairs)) {
        std::printf("send failed\n");
        return 1;
    }
    drain(probe, "disabled");
    return 0;
}

int limitMode()
{
    Dralvo can;
    const std::vector<can_filter> list = rules(65535);
    std::printf("addFilter_65535 %d\n", can.addFilter(list.data(), 65535 * sizeof(can_filter)));
    errno = 0;
    const can_filter one = list[0];
    std::fflush(stdout);
    const int more = can.addFilter(&one, sizeof one);
    const int err = errno;
    std::fflush(stderr);
    std::printf("addFilter_one_more %d %s\n", more, std::strerror(err));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "rules") == 0) {
        return rulesMode(static_cast<unsigned int>(std::strtoul(argv[2], nullptr, 10)), argv[3]);
    }
    if (argc == 2 && std::strcmp(argv[1], "limit") == 0) {
        return limitMode();
    }
    std::fprintf(stderr, "usage: fault_probe rules N IFACE | fault_probe limit\n");
    return 2;
}
