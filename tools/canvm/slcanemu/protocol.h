// The serial-line CAN protocol as an adapter reads it from its host: one command per line, ended
// by CR. The adapter answers CR for a command it took, BEL for one it refused.
#pragma once

#include "frame.h"

#include <string>
#include <string_view>

namespace slcanemu {

enum class CommandKind {
    Empty,       // a lone CR: hosts send a few to flush the adapter's line
    Open,        // O: join the bus
    ListenOnly,  // L: join the bus without ever driving it (no ACK, no frames)
    Close,       // C: leave the bus
    Bitrate,     // Sn: one of the nine standard bit rates, only while closed
    Transmit,    // t, T, r, R: a frame to send
    Version,     // V
    Serial,      // N
    Flags,       // F: status flags
};

struct Command {
    CommandKind m_kind = CommandKind::Empty;
    long m_bitrate = 0;  // for Bitrate, in bit/s
    Frame m_frame;       // for Transmit
};

struct ParseResult {
    bool m_ok = false;
    Command m_command;
    std::string m_error;  // why the line was refused
};

// One command line, without its CR.
ParseResult parseCommand(std::string_view line);

// The line an adapter sends its host for a frame it received, without the CR:
// "t1232AABB", "T123456788...", "r1230", "R123456780".
std::string encodeFrame(const Frame& frame);

// Bit rate of "Sn" (S0 = 10 kbit/s ... S8 = 1 Mbit/s), or 0 for a digit out of range.
long bitrateOfSetting(int setting);

}  // namespace slcanemu
