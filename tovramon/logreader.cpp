/*
 * Parses one log line from left to right into a logRecord: time stamp, interface, identifier, an
 * optional direction taken off the end, then the data, whose first character tells FD, remote and
 * other frames apart. An index moves past each part, and the first part that does not fit ends the
 * parse with a reason. The record is reset at the start, but a bad line can leave earlier fields
 * filled in, so the kind must be looked at first. The interface name points into the caller's line
 * and is valid only as long as that is.
 */
#include "logreader.h"

#include <cstdint>
#include <net/if.h>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Carriage return counts as white space, so a line that ended in CR LF parses like one that ended
// in LF.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Keeps the reason as a pointer, so it must outlive the record: pass string literals. Returning
// the kind lets the parser fail in one statement.
logRecord::kind bad(logRecord& record, const char* reason)
{
    record.m_kind = logRecord::kBad;
    record.m_reason = reason;
    return record.m_kind;
}

// Reads digits into value, at most max_digits of them; returns how many.
size_t readDecimal(const char* text, size_t length, size_t max_digits, uint64_t& value)
{
    size_t n = 0;
    value = 0;
    // The cap keeps value from overflowing. A digit beyond it stays unread, and the caller then
    // rejects the line because the expected '.' or ')' is not there.
    while (n < length && n < max_digits && text[n] >= '0' && text[n] <= '9') {
        value = value * 10 + static_cast<uint64_t>(text[n] - '0');
        ++n;
    }
    return n;
}

// Hex data bytes text[0..length) into data; false for an odd count, a
// non-hex digit or more than max bytes. candump -L may put dots between
// bytes; they are skipped.
bool readData(const char* text, size_t length, __u8* data, size_t max, size_t& count,
              const char*& reason)
{
    count = 0;
    size_t i = 0;
    while (i < length) {
        if (text[i] == '.') {
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        if (high < 0) {
            reason = "bad data";
            return false;
        }
        // Both digits of a byte must be adjacent: "11.22" is two bytes, but "1.122" is bad data.
        if (i + 1 >= length || hexValue(text[i + 1]) < 0) {
            reason = i + 1 >= length ? "odd number of hex digits" : "bad data";
            return false;
        }
        // Checked only once a further whole byte is found, so exactly max bytes pass, even with a
        // dot after them.
        if (count == max) {
            reason = max == CAN_MAX_DLEN ? "more than 8 data bytes" : "more than 64 data bytes";
            return false;
        }
        data[count++] = static_cast<__u8>(high << 4 | hexValue(text[i + 1]));
        i += 2;
    }
    return true;
}

}  // namespace

logRecord::kind parseLogLine(const char* line, size_t length, logRecord& record)
{
    record = logRecord{};
    while (length > 0 && isSpace(line[length - 1])) {
        --length;
    }
    size_t at = 0;
    while (at < length && isSpace(line[at])) {
        ++at;
    }
    if (at == length) {
        return record.m_kind = logRecord::kBlank;
    }

    // (seconds.microseconds)
    if (line[at] != '(') {
        return bad(record, "not a log line");
    }
    ++at;
    uint64_t seconds = 0;
    const size_t whole = readDecimal(line + at, length - at, 12, seconds);
    at += whole;
    if (whole == 0 || at >= length || line[at] != '.') {
        return bad(record, "bad time stamp");
    }
    ++at;
    uint64_t micros = 0;
    const size_t fraction = readDecimal(line + at, length - at, 6, micros);
    at += fraction;
    // Exactly six digits, because the value is taken as microseconds unscaled: ".5" would
    // otherwise mean 5 us instead of 500000.
    if (fraction != 6 || at >= length || line[at] != ')') {
        return bad(record, "bad time stamp");
    }
    ++at;
    record.m_stamp.tv_sec = static_cast<time_t>(seconds);
    record.m_stamp.tv_usec = static_cast<suseconds_t>(micros);

    // interface
    if (at >= length || !isSpace(line[at])) {
        return bad(record, "not a log line");
    }
    while (at < length && isSpace(line[at])) {
        ++at;
    }
    const size_t name = at;
    while (at < length && !isSpace(line[at])) {
        ++at;
    }
    // IFNAMSIZ includes the terminating null, so a name has at most 15 characters. Something must
    // also follow the name.
    if (at == name || at - name >= IFNAMSIZ || at >= length) {
        return bad(record, at == name || at >= length ? "not a log line" : "bad interface name");
    }
    for (size_t i = name; i < at; ++i) {
        // Without the cast, bytes from 0x80 on would be negative where char is signed, and be
        // refused as control characters.
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) {
            return bad(record, "bad interface name");
        }
    }
    record.m_interface = line + name;
    record.m_interface_length = at - name;
    while (at < length && isSpace(line[at])) {
        ++at;
    }

    // identifier#data; nothing may follow
    const size_t id_start = at;
    canid_t id = 0;
    while (at < length && hexValue(line[at]) >= 0) {
        id = id << 4 | static_cast<canid_t>(hexValue(line[at]));
        ++at;
        // A ninth digit ends the parse at once, as it has shifted the first one out of the 32-bit
        // identifier.
        if (at - id_start > 8) {
            return bad(record, "bad identifier");
        }
    }
    const size_t id_digits = at - id_start;
    if (at >= length || line[at] != '#') {
        // White space after some hex digits means a line of another layout; a missing '#' is
        // otherwise blamed on the identifier.
        return bad(record, id_digits == 0 || at >= length || !isSpace(line[at]) ? "bad identifier"
                                                                                : "not a log line");
    }
    // The number of digits, not the value, tells standard from extended: "123" stays 0x123, while
    // "00000123" becomes 0x80000123.
    if (id_digits == 3) {
        if (id > CAN_SFF_MASK) {
            return bad(record, "bad identifier");
        }
    } else if (id_digits == 8) {
        // Eight digits: extended, or an error frame with its flag.
        if ((id & (CAN_EFF_FLAG | CAN_RTR_FLAG)) != 0) {
            return bad(record, "bad identifier");
        }
        // An error frame such as 20000004 already carries its flag and is kept as it is; 18DB33F1
        // gets the extended flag and becomes 0x98DB33F1.
        id = (id & CAN_ERR_FLAG) != 0 ? id : (id | CAN_EFF_FLAG);
    } else {
        return bad(record, "bad identifier");
    }
    ++at;
    // python-can's lines end in the direction, " R" or " T", after white space.
    if (length - at >= 2 && isSpace(line[length - 2]) &&
        (line[length - 1] == 'R' || line[length - 1] == 'T')) {
        // The white space before the letter tells a direction from a remote frame's own R: "123#R"
        // has no direction, "123#R R" is a remote frame received. The suffix is cut off so that
        // the checks below see only the frame.
        record.m_direction = line[length - 1] == 'R' ? logRecord::kReceived : logRecord::kSent;
        length -= 2;
        while (length > at && isSpace(line[length - 1])) {
            --length;
        }
    }
    const char* rest = line + at;
    const size_t rest_length = length - at;
    for (size_t i = 0; i < rest_length; ++i) {
        if (isSpace(rest[i])) {
            return bad(record, "text after the frame");
        }
    }

    // The first '#' is already passed, so one here is the second of "##" and marks an FD frame.
    if (rest_length > 0 && rest[0] == '#') {
        if ((id & CAN_ERR_FLAG) != 0) {
            return bad(record, "bad identifier");
        }
        // FD: ##<flags digit><data>
        if (rest_length < 2 || hexValue(rest[1]) < 0) {
            return bad(record, "bad FD flags");
        }
        size_t count = 0;
        if (!readData(rest + 2, rest_length - 2, record.m_fd.data, CANFD_MAX_DLEN, count,
                      record.m_reason)) {
            return bad(record, record.m_reason);
        }
        record.m_fd.can_id = id;
        record.m_fd.len = static_cast<__u8>(count);
        record.m_fd.flags = static_cast<__u8>(hexValue(rest[1]));
        return record.m_kind = logRecord::kFd;
    }

    record.m_frame.can_id = id;
    // R is no hex digit, so this cannot be mistaken for data. "R4" gives length 4 and a plain "R"
    // gives 0.
    if (rest_length > 0 && (rest[0] == 'R' || rest[0] == 'r')) {
        if ((id & CAN_ERR_FLAG) != 0 || rest_length > 2 ||
            (rest_length == 2 && (rest[1] < '0' || rest[1] > '8'))) {
            return bad(record, "bad remote frame");
        }
        record.m_frame.can_id |= CAN_RTR_FLAG;
        record.m_frame.can_dlc = static_cast<__u8>(rest_length == 2 ? rest[1] - '0' : 0);
        return record.m_kind = logRecord::kClassic;
    }
    // candump -8 writes a DLC above 8 as _<digit> after eight bytes; the
    // frame still holds eight.
    size_t data_length = rest_length;
    if (data_length >= 2 && rest[data_length - 2] == '_') {
        const int dlc = hexValue(rest[data_length - 1]);
        // Accepts 9 to F; hexValue's -1 for any other character fails here too.
        if (dlc < 9) {
            return bad(record, "bad data length code");
        }
        data_length -= 2;
    }
    size_t count = 0;
    if (!readData(rest, data_length, record.m_frame.data, CAN_MAX_DLEN, count, record.m_reason)) {
        return bad(record, record.m_reason);
    }
    // The two lengths differ only if a "_" suffix was cut off, and that is valid only after a full
    // eight bytes: "1122_9" is refused.
    if (data_length != rest_length && count != CAN_MAX_DLEN) {
        return bad(record, "bad data length code");
    }
    record.m_frame.can_dlc = static_cast<__u8>(count);
    return record.m_kind = logRecord::kClassic;
}
