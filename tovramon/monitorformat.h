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

#include "tovradec.h"

constexpr int64_t kUsPerSecond = 1000000;
// km/h from mph, rounded.
unsigned int kmhOf(unsigned int mph);

// One frame in candump's log format, with its newline; the snprintf result.
int formatLogLine(char* out, size_t size, const can_frame& frame, const timeval& stamp,
                  const char* interface);

// One CAN FD frame in the same format, "123##<flags digit><data>".
int formatFdLogLine(char* out, size_t size, const canfd_frame& frame, const timeval& stamp,
                    const char* interface);

// One plain decoded line, with its newline; the snprintf result.
int formatPlainLine(char* out, size_t size, const tovraGauges& g);

// Frames per identifier and the anomalies seen, over a run of seconds; the
// CAN FD frames, which the decoder never sees, count with the others.
void printSummary(FILE* out, const tovradec& decoder, double seconds, uint64_t fd_frames = 0);

#endif
