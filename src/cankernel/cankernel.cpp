/*
 * Probes for CAN by opening a raw socket, and on failure tells a missing protocol family from
 * other errors by errno.
 */
#include "cankernel.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/can.h>
#include <sys/socket.h>
#include <unistd.h>

bool reportMissingCan(const char* program)
{
    const int probe = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (probe >= 0) {
        close(probe);
        return false;
    }
    // Running out of descriptors, for one, says nothing about CAN.
    if (errno != EAFNOSUPPORT) {
        return false;
    }
    fprintf(stderr,
            "%s: this kernel has no CAN support (socket(PF_CAN, SOCK_RAW, CAN_RAW): %s); try "
            "'sudo modprobe can-raw', or the VM of tools/canvm in tovra's source tree\n",
            program, strerror(errno));
    return true;
}
