// Dralvo: one raw SocketCAN socket bound to one named CAN interface.
//
// Results are integers: zero or positive for success, negative for failure.
// A failing system call's own result is returned unchanged and errno is left
// as that call set it; a bad argument gives -1 with errno = EINVAL; an
// incomplete frame gives -2. While diagnostics are on (the default), every
// failure is also announced on standard error through perror with a fixed
// text "Dralvo::<operation>[, <system call>]". Results never depend on the
// diagnostics switch.
//
// Without a socket (before connect, after disconnect, after a failed
// connect) no operation makes a system call on a descriptor: writeMsg,
// readMsg, readMsgs and the socket options return -1 with errno = EBADF and
// report their usual text, as a closed descriptor would
// ("Dralvo::writeMsg, write: Bad file descriptor").
#ifndef DRALVO_H
#define DRALVO_H

#include <cstdint>
#include <linux/can.h>
#include <linux/can/error.h>
#include <sys/time.h>
#include <sys/types.h>

// One frame taken by Dralvo::readMsgs.
struct dralvoRx {
    // The frame. A classic frame fills the first CAN_MTU bytes (its layout
    // is that of can_frame); the rest is left as it was.
    canfd_frame m_frame;
    // CAN_MTU for a classic frame; CANFD_MTU for a CAN FD frame, which the
    // kernel delivers only after the caller set CAN_RAW_FD_FRAMES.
    int m_mtu;
    // The kernel's receive time of the frame.
    timeval m_stamp;
    // The kernel's count of frames this socket dropped before this one was
    // queued (a running total), when the caller set SO_RXQ_OVFL; else 0.
    uint32_t m_drops;
    // The frame was sent from this machine: the kernel's local copy of a
    // frame that a socket here wrote (recvmmsg's MSG_DONTROUTE). It shows
    // what was sent, not necessarily what a bus carried. False for a frame
    // that came in through the interface, and for error frames.
    bool m_local;
};

// Frames Dralvo::readMsgs takes with one call at most.
constexpr int dralvoRxMax = 64;

class Dralvo {
public:
    // Not connected, diagnostics on, no receive filter. Opens nothing.
    Dralvo();
    // disconnect() (its result dropped), then releases the rule array.
    virtual ~Dralvo();

    Dralvo(const Dralvo&) = delete;
    Dralvo& operator=(const Dralvo&) = delete;

    // Opens a raw CAN socket, installs the receive rules in the kernel when
    // the filter was ever configured, and binds to the named interface
    // (at most 15 characters). A previous socket is closed first.
    // Returns 0, or the negative result of the failing call:
    //   "Dralvo::connect, socket"  socket failed (no socket then)
    //   "Dralvo::connect, ioctl"   no such interface (ENODEV also for names
    //                              of 16 characters or more); socket closed
    //   "Dralvo::connect, bind"    bind failed; socket closed
    //   "Dralvo::connect"          null name: -1, EINVAL, nothing changed
    // A rule list the kernel refuses is reported as
    // "Dralvo::connect, setsockopt" but does not change the result.
    int connect(const char* interface);

    // Closes the socket if there is one. Returns 0, or the negative result
    // of close ("Dralvo::disconnect, close"); afterwards there is no socket.
    // Without a socket (also after a failed socket()) it closes and prints
    // nothing and returns 0.
    int disconnect();

    // Writes one frame with a single write(2). Returns 16 on success, a short
    // count unchanged, the negative result of write ("Dralvo::writeMsg,
    // write"), or -1 with EINVAL for a null frame ("Dralvo::writeMsg").
    ssize_t writeMsg(const can_frame* frame);

    // Blocks until a frame that the active receive filter accepts has been
    // read into *frame; stores its receive time in *timestamp unless it is
    // null. Returns 0 on success; -1 with EINVAL for a null frame
    // ("Dralvo::readMsg"); the negative result of read ("Dralvo::readMsg,
    // read"); -2 for fewer than 16 bytes ("Dralvo::readMsg, read: incomplete
    // CAN frame."); the negative result of the SIOCGSTAMP ioctl
    // ("Dralvo::readMsg, ioctl").
    // Error frames (CAN_ERR_FLAG) pass without the rule check: the kernel
    // delivers them by the mask of showCanErrors, not by the rules, so they
    // only arrive when the caller asked for them.
    ssize_t readMsg(can_frame* frame, timeval* timestamp);

    // Takes up to count queued frames (at most dralvoRxMax) with one
    // recvmmsg(2), each with its kernel receive time stamp and the mark of a
    // frame sent from this machine (m_local), and stores those that the
    // receive filter passes (as readMsg does, error frames included) at the
    // front of msgs, in arrival order. With wait, blocks until at least one
    // frame is queued; without, takes what is queued.
    // Time stamps come as SO_TIMESTAMP (or, if the caller chose it,
    // SO_TIMESTAMPNS) control messages: a batch that lacks them turns
    // SO_TIMESTAMP on and carries the time it was read, as SIOCGSTAMP gives
    // it for frames queued before its first use (a failure to turn it on is
    // reported as "Dralvo::readMsgs, setsockopt" but does not change the
    // result). Returns the number of frames stored, 0 when the filter passed
    // none of the batch; -1 with EINVAL for a null msgs or count < 1
    // ("Dralvo::readMsgs"); the negative result of recvmmsg
    // ("Dralvo::readMsgs, recvmmsg"), except that -1 with EAGAIN without
    // wait means that nothing was queued and is not reported. A message that
    // is no whole frame (never sent by a raw CAN socket) is left out and
    // reported as "Dralvo::readMsgs, recvmmsg: incomplete CAN frame."; the
    // result is -2 if no frame was stored besides it.
    int readMsgs(dralvoRx* msgs, int count, bool wait);

    // Appends size / 8 rules (size in bytes, as for setsockopt) and turns a
    // never configured filter on. Returns 0, or -1 with EINVAL
    // ("Dralvo::addFilter") for a null array, fewer than 8 bytes, or a list
    // that would grow past 65,535 rules; nothing changes then. Allocates at
    // most once: the array grows geometrically, so that rules added one at
    // a time cost constant time each. Throws std::bad_alloc if the larger
    // array cannot be allocated, also with nothing changed. The kernel gets
    // the rules at the next connect, and accepts at most 512
    // (CAN_RAW_FILTER_MAX).
    int addFilter(const can_filter* filter, unsigned int size);
    // Drops every rule; the filter state stays as it is. Returns 0.
    int clearFilter();
    // Filter state active: readMsg passes only matching frames. Returns 0.
    int enableFilter();
    // Filter state disabled: readMsg passes everything, but connect still
    // installs the rules in the kernel. Returns 0.
    int disableFilter();

    // Socket options on the open socket; not remembered across connect.
    // Each returns 0 or the negative result of setsockopt, reported as
    // "Dralvo::<operation>, setsockopt"; without a socket, -1 with EBADF.
    int enableLoopBack();      // CAN_RAW_LOOPBACK = 1
    int disableLoopBack();     // CAN_RAW_LOOPBACK = 0
    int enableRecvOwnMsgs();   // CAN_RAW_RECV_OWN_MSGS = 1
    int disableRecvOwnMsgs();  // CAN_RAW_RECV_OWN_MSGS = 0
    // CAN_RAW_ERR_FILTER = err_mask; 0 selects every class (CAN_ERR_MASK).
    int showCanErrors(can_err_mask_t err_mask);
    int hideCanErrors();  // CAN_RAW_ERR_FILTER = 0

    // Diagnostics switch: off, on.
    void hideErrors();
    void showErrors();

protected:
    int m_socket;                 // raw CAN socket; 0 (or negative) means no socket
    char m_print_errors;          // non-zero: print diagnostics
    signed char m_filter_active;  // 0 never configured, 1 active, -1 disabled
    can_filter* m_filter;         // receive rules, owned, with the matcher's
                                  // lookup tables after them; null when none
    uint16_t m_filter_size;       // number of rules in m_filter

private:
    // 1 if a frame with this identifier word passes the rule list.
    char isVisible(unsigned int id);
};

#endif
