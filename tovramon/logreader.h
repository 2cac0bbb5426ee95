// One line of candump's log format, as tovramon --log and candump -L write
// it: "(1700000000.123456) vcan0 200#0011223344556677". Classic data, remote
// ("123#R", "123#R4") and error frames ("20000004#..."), and CAN FD frames
// ("123##1112233", the digit after ## being the FD flags). python-can's
// candump-style lines are the same with " R" (received) or " T" (sent from
// the machine that logged) after the frame.
#ifndef LOGREADER_H
#define LOGREADER_H

#include <cstddef>
#include <linux/can.h>
#include <sys/time.h>

struct logRecord {
    enum kind {
        kClassic,  // m_frame holds the frame
        kFd,       // m_fd holds the frame; the cluster never uses one
        kBlank,    // an empty line (only white space): nothing to do
        kBad,      // not a log line: m_reason says why
    };
    enum direction {
        kUnsaid,    // candump's lines say nothing
        kReceived,  // " R"
        kSent,      // " T": the logging machine sent it
    };
    kind m_kind = kBlank;
    direction m_direction = kUnsaid;
    timeval m_stamp{};
    can_frame m_frame{};
    canfd_frame m_fd{};
    // The interface name, within the parsed line (not terminated).
    const char* m_interface = nullptr;
    size_t m_interface_length = 0;
    const char* m_reason = "";  // for kBad: a short phrase, "bad identifier"
};

// Parses line[0..length), without its newline. No allocation, no I/O.
logRecord::kind parseLogLine(const char* line, size_t length, logRecord& record);

#endif
