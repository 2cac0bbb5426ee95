// Dralvo: one raw SocketCAN socket bound to one named CAN interface.
//
// Results are integers: zero or positive for success, negative for failure.
// A failing system call's own result is returned unchanged and errno is left
// as that call set it; a bad argument gives -1 with errno = EINVAL; an
// incomplete frame gives -2. While diagnostics are on (the default), every
// failure is also announced on standard error through perror with a fixed
// text "Dralvo::<operation>[, <system call>]". Results never depend on the
// diagnostics switch.
#ifndef DRALVO_H
#define DRALVO_H

#include <cstdint>
#include <linux/can.h>
#include <linux/can/error.h>
#include <sys/time.h>
#include <sys/types.h>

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
    //   "Dralvo::connect, socket"  socket failed (m_socket keeps that value)
    //   "Dralvo::connect, ioctl"   no such interface (ENODEV also for names
    //                              of 16 characters or more); socket closed
    //   "Dralvo::connect, bind"    bind failed; socket closed
    //   "Dralvo::connect"          null name: -1, EINVAL, nothing changed
    // A rule list the kernel refuses is reported as
    // "Dralvo::connect, setsockopt" but does not change the result.
    int connect(const char* interface);

    // Closes the socket if there is one. Returns 0, or the negative result
    // of close ("Dralvo::disconnect, close"); afterwards there is no socket.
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
    ssize_t readMsg(can_frame* frame, timeval* timestamp);

    // Appends size / 8 rules (size in bytes, as for setsockopt) and turns a
    // never configured filter on. Returns 0, or -1 with EINVAL
    // ("Dralvo::addFilter") for a null array, fewer than 8 bytes, or a list
    // that would grow past 65,535 rules; nothing changes then. Throws
    // std::bad_alloc if the larger array cannot be allocated, also with
    // nothing changed. The kernel gets the rules at the next connect, and
    // accepts at most 512 (CAN_RAW_FILTER_MAX).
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
    // "Dralvo::<operation>, setsockopt".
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
    int m_socket;                 // raw CAN socket; 0 means no socket
    char m_print_errors;          // non-zero: print diagnostics
    signed char m_filter_active;  // 0 never configured, 1 active, -1 disabled
    can_filter* m_filter;         // receive rules, owned; null when none
    uint16_t m_filter_size;       // number of rules in m_filter

private:
    // 1 if a frame with this identifier word passes the rule list.
    char isVisible(unsigned int id);
};

#endif
