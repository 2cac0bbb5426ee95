// One line of a drive script, read without side effects:
//   mph=88 rpm=3200 lamps=0x21   values, all for the same frame set
//   wait 1.5                     pause reading for that many seconds
//   # a comment                  (also after the values), blank lines
// Numbers are whole, in decimal or with 0x in hex. A gauge's value beyond
// what the cluster shows is clamped and counted; anything else that is not
// as above refuses the whole line with a reason.
#ifndef SCRIPTLINE_H
#define SCRIPTLINE_H

#include "drivevalues.h"

#include <string>

// Lines longer than this are refused without being parsed.
constexpr size_t kMaxScriptLine = 4096;
// The longest wait, in seconds.
constexpr double kMaxWaitSeconds = 1e6;

struct scriptLine {
    enum kind { kSkip, kValues, kWait, kBad };
    kind m_kind = kSkip;
    valueChange m_change;    // kValues
    unsigned m_clamped = 0;  // kValues: values clamped to the cluster's range
    double m_wait = 0;       // kWait: seconds
    std::string m_reason;    // kBad: why the line is refused
};

// The line without its newline.
scriptLine parseScriptLine(const std::string& line);

#endif
