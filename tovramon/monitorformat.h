// The monitor's text: candump log lines, plain decoded lines and the
// summary. Pure formatting, no I/O but the summary's FILE.
#ifndef MONITORFORMAT_H
#define MONITORFORMAT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <linux/can.h>
#include <string>
#include <sys/time.h>

#include "bustally.h"
#include "monitorclock.h"
#include "tovradec.h"

// km/h from mph, rounded.
unsigned int kmhOf(unsigned int mph);
// km/h from a speed in 1/25 mph (tovraGauges::m_speed_units), rounded.
unsigned int kmhOfSpeedUnits(unsigned int units);

// One frame in candump's log format, with its newline; the snprintf result
// (-1 if size is too small). fd: a CAN FD frame (len up to 64); otherwise a
// classic one (len is its can_dlc).
int formatLogLine(char* out, size_t size, const canfd_frame& frame, bool fd, const timeval& stamp,
                  const char* interface);

// A classic frame in that format.
int formatLogLine(char* out, size_t size, const can_frame& frame, const timeval& stamp,
                  const char* interface);

// One CAN FD frame in the same format, "123##<flags digit><data>".
int formatFdLogLine(char* out, size_t size, const canfd_frame& frame, const timeval& stamp,
                    const char* interface);

// One plain decoded line, with its newline; the snprintf result. The speed
// is whole mph ("mph=88") or, where the pair holds a fraction, mph to two
// places ("mph=88.40"); km/h, whole, from the exact speed.
int formatPlainLine(char* out, size_t size, const tovraGauges& g);

// What the summary tells beside the decoder's counts.
struct frameTally {
    bool m_fd_taken = false;   // CAN FD frames are taken (a log): their count is said apart
    uint64_t m_fd_frames = 0;  // ... this many
    int64_t m_dropped = -1;    // frames the kernel dropped; -1: not known
    // Frames sent from the monitoring machine itself (the kernel's local
    // copies, or a log's "T" lines): what was sent, not what the bus carried.
    // The summary says them apart, except on a virtual bus (busTally::m_virtual).
    uint64_t m_local_frames = 0;
    busTally m_bus;  // error frames, controller state and counters
};

// The interface's own line at the start, for a CAN controller: "slcan0:
// error-active at 125000 bit/s" and what else matters (listen-only, carrier
// off, the error counters). Empty for an interface without a controller
// (vcan), whose line would say nothing.
std::string linkLine(const std::string& interface, const bushealth::LinkHealth& health);

// Frames per identifier and the anomalies seen, over a run of seconds.
void printSummary(FILE* out, const tovradec& decoder, double seconds, const frameTally& tally);

#endif
