// startreader: the floor of a program's start-up, for the start-up part of
// tools/bench/guest.sh (canbench start): it opens a CAN_RAW socket on IFACE,
// reads one frame, writes it as a `candump -L`-style line and ends.
//
//   startreader IFACE
//
// Built twice from this file: startreader_c uses the C library only (linked
// without the C++ runtime), startreader_cxx also keeps its arguments in
// std::string, so that it loads libstdc++ as every C++ program does; the
// difference between the two is what the C++ runtime alone costs a start.
// Exit status 0, 2 when the interface cannot be used.
#include <cstdio>
#include <cstring>
#include <linux/can.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef STARTREADER_CXX
#include <string>
#include <vector>
#endif

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: startreader IFACE\n", stderr);
        return 2;
    }
#ifdef STARTREADER_CXX
    const std::vector<std::string> words(argv, argv + argc);
    const char* interface = words[1].c_str();
#else
    const char* interface = argv[1];
#endif
    const int fd = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    sockaddr_can address;
    std::memset(&address, 0, sizeof address);
    address.can_family = AF_CAN;
    address.can_ifindex = static_cast<int>(if_nametoindex(interface));
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
        perror("startreader: socket or bind");
        return 2;
    }
    can_frame frame;
    if (read(fd, &frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
        perror("startreader: read");
        return 2;
    }
    printf("%s %03X#", interface, frame.can_id & CAN_EFF_MASK);
    for (int i = 0; i < frame.can_dlc && i < CAN_MAX_DLEN; ++i) {
        printf("%02X", frame.data[i]);
    }
    printf("\n");
    close(fd);
    return 0;
}
