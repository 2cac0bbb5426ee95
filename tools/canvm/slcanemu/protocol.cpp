/*
 * Turns a host's command line into a Command or a reason for refusing it, and a frame back into
 * such a line. parseCommand chooses by the first character: bare letters go to simple, S to
 * bitrateOfSetting, and the four transmit letters to parseTransmit. Nothing is remembered between
 * calls, so whether a command fits the adapter's present state is left to the caller.
 */
#include "protocol.h"

namespace slcanemu {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The hex number in text, or -1 when a character is not a hex digit.
long hexNumber(std::string_view text)
{
    // Empty text gives 0, and overflow isn't checked: callers pass at most eight digits, which fit
    // a 64-bit long.
    long value = 0;
    for (char c : text) {
        int digit = hexValue(c);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

ParseResult refused(std::string error)
{
    ParseResult result;
    result.m_error = std::move(error);
    return result;
}

ParseResult accepted(Command command)
{
    ParseResult result;
    result.m_ok = true;
    result.m_command = command;
    return result;
}

ParseResult parseTransmit(std::string_view line)
{
    const char kind = line[0];
    const bool extended = kind == 'T' || kind == 'R';
    const bool remote = kind == 'r' || kind == 'R';
    const size_t idDigits = extended ? 8 : 3;
    // Must precede the reads below, which index up to the length digit; a 't' line needs at least
    // 5 characters.
    if (line.size() < 1 + idDigits + 1) return refused("too short for an identifier and a length");
    const long id = hexNumber(line.substr(1, idDigits));
    if (id < 0) return refused("identifier is not hex");
    if (id > (extended ? 0x1FFFFFFFL : 0x7FFL)) return refused("identifier out of range");
    const int dlc = hexValue(line[1 + idDigits]);
    if (dlc < 0 || dlc > 8) return refused("length is not 0..8");
    const std::string_view data = line.substr(2 + idDigits);
    const size_t dataDigits = remote ? 0 : static_cast<size_t>(dlc) * 2;
    // The match is exact, so surplus text is refused too. "t1232AABB" has length 2 and four data
    // digits; "r1232" keeps its length but may carry no data.
    if (data.size() != dataDigits) return refused("data does not match the length");

    Command command;
    command.m_kind = CommandKind::Transmit;
    command.m_frame.m_id = static_cast<uint32_t>(id);
    command.m_frame.m_extended = extended;
    command.m_frame.m_remote = remote;
    command.m_frame.m_dlc = static_cast<uint8_t>(dlc);
    // A length of at most 8 keeps i inside m_data.
    for (size_t i = 0; i < dataDigits / 2; ++i) {
        const long byte = hexNumber(data.substr(2 * i, 2));
        if (byte < 0) return refused("data is not hex");
        command.m_frame.m_data[i] = static_cast<uint8_t>(byte);
    }
    return accepted(command);
}

ParseResult simple(CommandKind kind, std::string_view line)
{
    if (line.size() != 1) return refused("unexpected text after the command");
    Command command;
    command.m_kind = kind;
    return accepted(command);
}

}  // namespace

long bitrateOfSetting(int setting)
{
    static const long rates[] = {10000,  20000,  50000,  100000, 125000,
                                 250000, 500000, 800000, 1000000};
    // The caller subtracts '0' from any character, so 'A' arrives as 17 and yields 0, which is no
    // real rate and can serve as the refusal.
    if (setting < 0 || setting > 8) return 0;
    return rates[setting];
}

ParseResult parseCommand(std::string_view line)
{
    // Has to come before line[0] is read.
    if (line.empty()) return accepted(Command{});
    switch (line[0]) {
    case 'O': return simple(CommandKind::Open, line);
    case 'L': return simple(CommandKind::ListenOnly, line);
    case 'C': return simple(CommandKind::Close, line);
    case 'V': return simple(CommandKind::Version, line);
    case 'N': return simple(CommandKind::Serial, line);
    case 'F': return simple(CommandKind::Flags, line);
    case 'S': {
        if (line.size() != 2) return refused("S takes one digit");
        const long bitrate = bitrateOfSetting(line[1] - '0');
        if (bitrate == 0) return refused("bit rate setting is not 0..8");
        Command command;
        command.m_kind = CommandKind::Bitrate;
        command.m_bitrate = bitrate;
        return accepted(command);
    }
    case 't':
    case 'T':
    case 'r':
    case 'R': return parseTransmit(line);
    default: return refused("unknown command");
    }
}

std::string encodeFrame(const Frame& frame)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string line;
    line += frame.m_extended ? (frame.m_remote ? 'R' : 'T') : (frame.m_remote ? 'r' : 't');
    const int idDigits = frame.m_extended ? 8 : 3;
    // Highest digit first with leading zeros kept, as the identifier's width is fixed: 0x12
    // becomes "012" in a standard frame.
    for (int i = idDigits - 1; i >= 0; --i)
        line += digits[(frame.m_id >> (4 * i)) & 0xF];
    line += digits[frame.m_dlc & 0xF];
    if (!frame.m_remote) {
        // Relies on m_dlc being at most 8, the size of m_data.
        for (int i = 0; i < frame.m_dlc; ++i) {
            line += digits[frame.m_data[i] >> 4];
            line += digits[frame.m_data[i] & 0xF];
        }
    }
    return line;
}

}  // namespace slcanemu
