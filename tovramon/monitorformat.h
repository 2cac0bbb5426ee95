// The monitor's text: candump log lines, plain decoded lines, the summary
// and the terminal dashboard. Pure formatting, no I/O but the summary's FILE.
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
constexpr int64_t kStaleUs = 1000000;  // a frame older than this is stale

struct dashboardStyle {
    bool m_utf8;
};

// km/h from mph, rounded.
unsigned int kmhOf(unsigned int mph);

// One frame in candump's log format, with its newline; the snprintf result.
int formatLogLine(char* out, size_t size, const can_frame& frame, const timeval& stamp,
                  const char* interface);

// One plain decoded line, with its newline; the snprintf result.
int formatPlainLine(char* out, size_t size, const tovraGauges& g);

// Frames per identifier and the anomalies seen, over a run of seconds.
void printSummary(FILE* out, const tovradec& decoder, double seconds);

// The whole dashboard, for a terminal: each line clears its rest, the screen
// below is cleared at the end. now_us is on the clock of the receive times;
// up_us is how long the monitor runs.
std::string dashboard(const tovradec& decoder, const char* interface, int64_t now_us, int64_t up_us,
                      int64_t last_frame_us, const dashboardStyle& style);

#endif
