// cansock: a small SocketCAN probe used by canvm's self-test.
//
//   cansock send IFACE      open a raw socket bound to IFACE, write frame 123#1122334455667788,
//   read it
//                           back on a second socket and print "ok" (exit 0) when it arrived intact
//   cansock flood IFACE N   write N frames back to back; print "passed=P enobufs=E other=O", exit 0
//                           when at least one write failed with ENOBUFS, 3 when none did, 1 on
//                           other errors
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int open_bound(const char* ifname)
{
    int s = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (s < 0) {
        std::perror("socket(PF_CAN)");
        std::exit(1);
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, ifname, IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFINDEX, &ifr) < 0) {
        std::perror("SIOCGIFINDEX");
        std::exit(1);
    }
    sockaddr_can addr{};
    addr.can_family = AF_CAN;
    addr.can_ifindex = ifr.ifr_ifindex;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        std::perror("bind");
        std::exit(1);
    }
    return s;
}

can_frame test_frame()
{
    can_frame f{};
    f.can_id = 0x123;
    f.can_dlc = 8;
    const unsigned char data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    std::memcpy(f.data, data, 8);
    return f;
}

int do_send(const char* ifname)
{
    int tx = open_bound(ifname);
    int rx = open_bound(ifname);
    // Guard against a hang, not a timing check.
    timeval tv{10, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const can_frame f = test_frame();
    if (write(tx, &f, sizeof f) != static_cast<ssize_t>(sizeof f)) {
        std::perror("write");
        return 1;
    }
    can_frame got{};
    if (read(rx, &got, sizeof got) != static_cast<ssize_t>(sizeof got)) {
        std::perror("read");
        return 1;
    }
    if (got.can_id != f.can_id || got.can_dlc != f.can_dlc ||
        std::memcmp(got.data, f.data, 8) != 0) {
        std::fprintf(stderr, "received a different frame (id %x)\n", got.can_id);
        return 1;
    }
    std::printf("ok\n");
    return 0;
}

int do_flood(const char* ifname, int n)
{
    int s = open_bound(ifname);
    const can_frame f = test_frame();
    int passed = 0, enobufs = 0, other = 0;
    for (int i = 0; i < n; ++i) {
        if (write(s, &f, sizeof f) == static_cast<ssize_t>(sizeof f)) {
            ++passed;
        } else if (errno == ENOBUFS) {
            ++enobufs;
        } else {
            ++other;
            std::perror("write");
        }
    }
    std::printf("passed=%d enobufs=%d other=%d\n", passed, enobufs, other);
    if (other) return 1;
    return enobufs ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "send" && argc == 3) return do_send(argv[2]);
    if (cmd == "flood" && argc == 4) return do_flood(argv[2], std::atoi(argv[3]));
    std::fprintf(stderr, "usage: cansock send IFACE | cansock flood IFACE N\n");
    return 2;
}
