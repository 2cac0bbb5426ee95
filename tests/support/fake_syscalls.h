// A recorder for the system calls of the socket layer, bound at link time
// with -Wl,--wrap. Calls on descriptors the fake did not hand out go to the
// real functions; socket() is faked for PF_CAN only.
//
// Every faked call is recorded in order. Results are scripted per call name
// with next(); without a script the call succeeds the way the kernel would.
#ifndef FAKE_SYSCALLS_H
#define FAKE_SYSCALLS_H

#include "output_capture.h"

#include <cstdint>
#include <functional>
#include <linux/can.h>
#include <string>
#include <sys/time.h>
#include <sys/types.h>
#include <vector>

namespace fake {

struct Call {
    std::string name;                        // "socket", "ioctl", "bind", ...
    int fd = -1;                             // descriptor the call was made on
    int domain = 0, type = 0, protocol = 0;  // socket
    unsigned long request = 0;               // ioctl
    std::string ifname;                      // ioctl SIOCGIFINDEX: the name asked for
    int family = 0, ifindex = 0;             // bind: the sockaddr_can
    unsigned int addrlen = 0;                // bind
    int level = 0, option = 0;               // setsockopt
    bool null_value = false;                 // setsockopt with a null value pointer
    std::vector<unsigned char> bytes;        // write: data; setsockopt: value
    size_t length = 0;                       // write/read: count; setsockopt: optlen
    int cmd = 0;                             // fcntl
    long arg = 0;                            // fcntl
    unsigned int vlen = 0;                   // recvmmsg: messages asked for
    int flags = 0;                           // recvmmsg
    unsigned int useconds = 0;               // usleep
};

// Forgets all calls, scripts, queued frames and hooks; descriptors restart.
void reset();

// The system's own read, past the record: for a helper thread of a test,
// which must not touch the fake's state while the code under test does.
ssize_t realRead(int fd, void* buf, size_t count);

// All recorded calls, or those of one name, in order.
const std::vector<Call>& calls();
std::vector<Call> calls(const std::string& name);

// The next call of this name returns ret and, if err is not 0, sets errno.
// Scripts queue up in order; a scripted write or read of ret >= 0 still
// records its data. For "socket" and "fcntl", ret is the descriptor handed
// out (it then belongs to the fake).
void next(const std::string& name, long ret, int err = 0);

// The frame a recorded write carried (zero-filled if it was shorter).
can_frame frameOf(const Call& write);

// A program's main checks the kernel's CAN support (src/cankernel) with a
// socket of its own, opened and closed before the connection's: this scripts
// that first socket() a descriptor of the fake's, so that a script queued
// after it (next("socket", ...)) is the connection's.
void nextCanCheck();

// Descriptor the next unscripted socket() hands out, once (0 included).
// Otherwise socket() and fcntl(F_DUPFD) hand out 1000, 1001, ...
void nextSocketFd(int fd);

// The fake takes this descriptor (0 or a negative one included): calls on it
// are recorded and faked from now on, so that a test sees any that is made.
void own(int fd);

// Interface index that SIOCGIFINDEX reports (default 7).
void interfaceIndex(int index);

// Frames handed out by read() and recvmmsg(), in order. When the queue is
// empty, both fail with EAGAIN so that a test can never block.
void queueFrame(const can_frame& frame);
// A message of any size up to CANFD_MTU (a CAN FD frame, a short one); drops
// is the count recvmmsg reports in an SO_RXQ_OVFL control message with it,
// once that option is on (none for 0, as the kernel does); flags are the
// msg_flags the kernel sets on it (MSG_DONTROUTE for a frame sent from this
// machine, MSG_CONFIRM besides for the reading socket's own).
void queueMessage(const void* bytes, size_t size, uint32_t drops = 0, int flags = 0);
// recvmmsg() adds an SCM_TIMESTAMP control message with the SIOCGSTAMP time
// of each frame while SO_TIMESTAMP is on (by setsockopt, or by this).
void timestamping(bool on);
// The time stamp SIOCGSTAMP (or recvmmsg) reports for the n-th frame read
// counts up from this value by 1 ms per frame.
void stampBase(const timeval& base);

// Called after each usleep() was recorded.
void onUsleep(std::function<void(unsigned int)> hook);

// Whether the fake currently owns this descriptor.
bool owns(int fd);

// The capture and the perror line, by the names the tests of the fake
// have always used; they live in output_capture.h.
using support::OutputCapture;
using support::perrorLine;

}  // namespace fake

#endif
