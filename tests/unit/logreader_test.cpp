// The candump log-line parser, as a table of lines and what they hold.
#include "linereader.h"
#include "logreader.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One row of the table below. m_kind decides which of the other fields TableOfLines compares: a
// kBad row only its reason, a kClassic or kFd row its identifier, length and data, a kBlank row
// nothing beyond the kind. Fields that are not compared are filled with 0, {} or "".
struct lineCase {
    const char* m_line;
    logRecord::kind m_kind;
    // Compared with can_id as a whole, so the flag bits belong in it: a row for "123#R" has to say
    // 0x123 | CAN_RTR_FLAG, not 0x123.
    canid_t m_id;              // for frames
    // May list fewer bytes than m_length, since only the bytes listed are compared; the 64-byte FD
    // row gives just its first two. It must never list more than the frame's data array holds,
    // because its size bounds the loop that indexes that array.
    std::vector<__u8> m_data;  // for frames
    // Kept apart from m_data.size() because the two can differ: "123#R4" has a length of 4 and no
    // data at all.
    unsigned int m_length;     // can_dlc or len (a remote frame's DLC)
    const char* m_reason;      // for kBad
};

// The number of identifier digits picks the format, not the value: "200" is a standard frame,
// "00000200" an extended one with CAN_EFF_FLAG, and two, four or nine digits are refused. Eight
// digits starting with 2 give an error frame, so 20000004 becomes 0x4 | CAN_ERR_FLAG without the
// extended flag, and the same identifier before ## is refused. After the data, "_C" is accepted
// behind eight bytes, while "_9" behind two bytes and "_5" behind eight are not.
const lineCase kCases[] = {
    // What the monitor's --log and candump -L write.
    {"(1700000000.123456) vcan0 200#0011223344556677",
     logRecord::kClassic,
     0x200,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
     8,
     ""},
    {"(1700000000.123456) can1 7FF#", logRecord::kClassic, 0x7FF, {}, 0, ""},
    {"(1700000000.123456) vcan0 12345678#DEAD",
     logRecord::kClassic,
     0x12345678 | CAN_EFF_FLAG,
     {0xDE, 0xAD},
     2,
     ""},
    {"(1700000000.123456) vcan0 00000200#0102",
     logRecord::kClassic,
     0x200 | CAN_EFF_FLAG,
     {0x01, 0x02},
     2,
     ""},
    {"(1700000000.123456) vcan0 123#R", logRecord::kClassic, 0x123 | CAN_RTR_FLAG, {}, 0, ""},
    {"(1700000000.123456) vcan0 123#R4", logRecord::kClassic, 0x123 | CAN_RTR_FLAG, {}, 4, ""},
    {"(1700000000.123456) vcan0 20000004#0004000000000000",
     logRecord::kClassic,
     0x4 | CAN_ERR_FLAG,
     {0, 4, 0, 0, 0, 0, 0, 0},
     8,
     ""},
    {"(1700000000.123456) vcan0 608#82", logRecord::kClassic, 0x608, {0x82}, 1, ""},
    {"(1700000000.123456) vcan0 308#ab.cd", logRecord::kClassic, 0x308, {0xAB, 0xCD}, 2, ""},
    {"(1700000000.123456) vcan0 200#0011223344556677_C",
     logRecord::kClassic,
     0x200,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
     8,
     ""},
    {"  (0000000001.000000)\tvcan0  200#00  \r", logRecord::kClassic, 0x200, {0x00}, 1, ""},
    // CAN FD: ## and the flags digit.
    {"(1700000000.123456) vcan0 123##1112233", logRecord::kFd, 0x123, {0x11, 0x22, 0x33}, 3, ""},
    {"(1700000000.123456) vcan0 200##0", logRecord::kFd, 0x200, {}, 0, ""},
    {"(1700000000.123456) vcan0 1ABCDEF0##4"
     "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"
     "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF",
     logRecord::kFd,
     0x1ABCDEF0 | CAN_EFF_FLAG,
     {0x00, 0x11},
     64,
     ""},
    // python-can's candump-style lines (its CanutilsLogWriter, python3-can 4.1): the
    // direction after the frame, R received, T sent from the machine that logged.
    {"(1700000000.123456) vcan0 200#0011223344556677 R",
     logRecord::kClassic,
     0x200,
     {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77},
     8,
     ""},
    {"(1700000000.223456) vcan0 308#010203 T", logRecord::kClassic, 0x308, {1, 2, 3}, 3, ""},
    {"(1700000000.323456) vcan0 001ABCDE#AA R",
     logRecord::kClassic,
     0x1ABCDE | CAN_EFF_FLAG,
     {0xAA},
     1,
     ""},
    {"(1700000000.423456) vcan0 123#R T", logRecord::kClassic, 0x123 | CAN_RTR_FLAG, {}, 0, ""},
    {"(1700000000.523456) vcan0 123##1000102030405060708090A0B R",
     logRecord::kFd,
     0x123,
     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B},
     12,
     ""},
    {"(1700000000.623456) vcan0 20000080#0000000000000000",
     logRecord::kClassic,
     0x80 | CAN_ERR_FLAG,
     {0, 0, 0, 0, 0, 0, 0, 0},
     8,
     ""},
    {"(1700000000.723456) vcan0 200# T", logRecord::kClassic, 0x200, {}, 0, ""},
    // Nothing to do.
    {"", logRecord::kBlank, 0, {}, 0, ""},
    {"   \t ", logRecord::kBlank, 0, {}, 0, ""},
    // Malformed, with the reason said.
    {"hello", logRecord::kBad, 0, {}, 0, "not a log line"},
    {"1700000000.123456 vcan0 200#00", logRecord::kBad, 0, {}, 0, "not a log line"},
    {"(1700000000.12345) vcan0 200#00", logRecord::kBad, 0, {}, 0, "bad time stamp"},
    {"(1700000000) vcan0 200#00", logRecord::kBad, 0, {}, 0, "bad time stamp"},
    {"(17x0000000.123456) vcan0 200#00", logRecord::kBad, 0, {}, 0, "bad time stamp"},
    {"(1700000000.123456)", logRecord::kBad, 0, {}, 0, "not a log line"},
    {"(1700000000.123456) vcan0", logRecord::kBad, 0, {}, 0, "not a log line"},
    {"(1700000000.123456) averyveryverylongname 200#00",
     logRecord::kBad,
     0,
     {},
     0,
     "bad interface name"},
    {"(1700000000.123456) vc\x01n0 200#00", logRecord::kBad, 0, {}, 0, "bad interface name"},
    {"(1700000000.123456) vcan0 800#00", logRecord::kBad, 0, {}, 0, "bad identifier"},
    {"(1700000000.123456) vcan0 20#00", logRecord::kBad, 0, {}, 0, "bad identifier"},
    {"(1700000000.123456) vcan0 1234#00", logRecord::kBad, 0, {}, 0, "bad identifier"},
    {"(1700000000.123456) vcan0 123456789#00", logRecord::kBad, 0, {}, 0, "bad identifier"},
    {"(1700000000.123456) vcan0 G00#00", logRecord::kBad, 0, {}, 0, "bad identifier"},
    {"(1700000000.123456) vcan0 200", logRecord::kBad, 0, {}, 0, "bad identifier"},
    {"(1700000000.123456) vcan0 #00", logRecord::kBad, 0, {}, 0, "bad identifier"},
    {"(1700000000.123456) vcan0 80000200#00", logRecord::kBad, 0, {}, 0, "bad identifier"},
    {"(1700000000.123456) vcan0 200#001", logRecord::kBad, 0, {}, 0, "odd number of hex digits"},
    {"(1700000000.123456) vcan0 200#0G", logRecord::kBad, 0, {}, 0, "bad data"},
    {"(1700000000.123456) vcan0 200#001122334455667788",
     logRecord::kBad,
     0,
     {},
     0,
     "more than 8 data bytes"},
    {"(1700000000.123456) vcan0 200#0011_9", logRecord::kBad, 0, {}, 0, "bad data length code"},
    {"(1700000000.123456) vcan0 200#0011223344556677_5",
     logRecord::kBad,
     0,
     {},
     0,
     "bad data length code"},
    {"(1700000000.123456) vcan0 200#00 X", logRecord::kBad, 0, {}, 0, "text after the frame"},
    {"(1700000000.123456) vcan0 200#00 R T", logRecord::kBad, 0, {}, 0, "text after the frame"},
    {"(1700000000.123456) vcan0 200#00 RT", logRecord::kBad, 0, {}, 0, "text after the frame"},
    {"(1700000000.123456) vcan0 200#00 t", logRecord::kBad, 0, {}, 0, "text after the frame"},
    {"(1700000000.123456) vcan0 123#R9", logRecord::kBad, 0, {}, 0, "bad remote frame"},
    {"(1700000000.123456) vcan0 123#R44", logRecord::kBad, 0, {}, 0, "bad remote frame"},
    {"(1700000000.123456) vcan0 123##", logRecord::kBad, 0, {}, 0, "bad FD flags"},
    {"(1700000000.123456) vcan0 123##X00", logRecord::kBad, 0, {}, 0, "bad FD flags"},
    {"(1700000000.123456) vcan0 123##1001", logRecord::kBad, 0, {}, 0, "odd number of hex digits"},
    {"(1700000000.123456) vcan0 20000004##100", logRecord::kBad, 0, {}, 0, "bad identifier"},
};

// Puts each row through parseLogLine and then reads only the part of the record that its kind
// fills: m_reason, m_frame or m_fd. A new row needs no code here unless it brings a new kind.
TEST(LogLine, TableOfLines)
{
    for (const lineCase& c : kCases) {
        logRecord record;
        const logRecord::kind kind = parseLogLine(c.m_line, strlen(c.m_line), record);
        // ASSERT, not EXPECT: the checks below choose a member by kind, so with the wrong kind
        // they would compare the wrong one. It leaves the whole test, so the rows after the first
        // wrong kind are not tried in that run.
        ASSERT_EQ(kind, c.m_kind) << c.m_line << " -> " << record.m_reason;
        // The kind is handed out twice, as the return value and in the record, and the two have to
        // agree.
        EXPECT_EQ(record.m_kind, kind) << c.m_line;
        if (kind == logRecord::kBad) {
            // STREQ compares the characters; EXPECT_EQ on two C strings would compare their
            // addresses.
            EXPECT_STREQ(record.m_reason, c.m_reason) << c.m_line;
        } else if (kind == logRecord::kClassic) {
            EXPECT_EQ(record.m_frame.can_id, c.m_id) << c.m_line;
            EXPECT_EQ(record.m_frame.can_dlc, c.m_length) << c.m_line;
            // Runs over the expected bytes, so a remote frame, which lists none, is checked by its
            // identifier and length alone.
            for (size_t i = 0; i < c.m_data.size(); ++i) {
                EXPECT_EQ(record.m_frame.data[i], c.m_data[i]) << c.m_line << " byte " << i;
            }
        } else if (kind == logRecord::kFd) {
            EXPECT_EQ(record.m_fd.can_id, c.m_id) << c.m_line;
            EXPECT_EQ(record.m_fd.len, c.m_length) << c.m_line;
            // For the 64-byte row this compares 0x00 and 0x11 only; that the rest was counted
            // shows in len above.
            for (size_t i = 0; i < c.m_data.size(); ++i) {
                EXPECT_EQ(record.m_fd.data[i], c.m_data[i]) << c.m_line << " byte " << i;
            }
        }
    }
}

// The direction python-can writes after a frame; candump's lines say none.
TEST(LogLine, DirectionOfPythonCanLines)
{
    // An R touching the # marks a remote frame and one after white space is the direction, so
    // "123#R" alone stays kUnsaid while "123#R T" is a remote frame that was sent. A tab separates
    // as well as a space, and a carriage return at the end does not count as text.
    const struct {
        const char* m_line;
        logRecord::direction m_direction;
    } cases[] = {
        {"(1700000000.123456) vcan0 200#0011223344556677 R", logRecord::kReceived},
        {"(1700000000.223456) vcan0 308#010203 T", logRecord::kSent},
        {"(1700000000.423456) vcan0 123#R T", logRecord::kSent},
        {"(1700000000.523456) vcan0 123##1000102030405060708090A0B R", logRecord::kReceived},
        {"(1700000000.723456) vcan0 200# T", logRecord::kSent},
        {"(1700000000.723456) vcan0 200#\tT\r", logRecord::kSent},
        {"(1700000000.123456) vcan0 200#0011223344556677", logRecord::kUnsaid},
        {"(1700000000.123456) vcan0 123#R", logRecord::kUnsaid},
        {"(1700000000.623456) vcan0 20000080#0000000000000000", logRecord::kUnsaid},
    };
    for (const auto& c : cases) {
        logRecord record;
        // A direction means something only for a line that parsed; which kind it parsed to is the
        // table's concern.
        ASSERT_NE(parseLogLine(c.m_line, strlen(c.m_line), record), logRecord::kBad)
            << c.m_line << " -> " << record.m_reason;
        EXPECT_EQ(record.m_direction, c.m_direction) << c.m_line;
    }
}

// Covers the record's fields that the table does not compare: the time stamp, the interface name
// and the FD flags.
TEST(LogLine, StampInterfaceAndFdFlags)
{
    // The six digits after the point are microseconds, so 000042 has to come out as 42 despite its
    // leading zeros. The digit right after ## is the flags, here 5, which leaves AB as the one
    // data byte.
    const std::string line = "(1700000001.000042) vcan12 123##5AB";
    logRecord record;
    ASSERT_EQ(parseLogLine(line.data(), line.size(), record), logRecord::kFd);
    EXPECT_EQ(record.m_stamp.tv_sec, 1700000001);
    EXPECT_EQ(record.m_stamp.tv_usec, 42);
    // The name is taken with its length, so the check does not count on a terminator after it.
    EXPECT_EQ(std::string(record.m_interface, record.m_interface_length), "vcan12");
    EXPECT_EQ(record.m_fd.flags, 5);
    // Only the given length is read: no terminator is needed.
    const char unterminated[] = {'(', '1', '.', '0', '0', '0', '0', '0', '0', ')',
                                 ' ', 'c', ' ', '2', '0', '0', '#', '1', '2', '3'};
    // The length leaves out the final '3', so the parser is given "(1.000000) c 200#12" and must
    // find the single byte 0x12. Reading one character too far would make it three digits and turn
    // the line into a kBad one. The record still holds the FD frame from above, so this also shows
    // that it can be used again.
    ASSERT_EQ(parseLogLine(unterminated, sizeof unterminated - 1, record), logRecord::kClassic);
    EXPECT_EQ(record.m_frame.can_dlc, 1);
    EXPECT_EQ(record.m_frame.data[0], 0x12);
}

// What a line reader hands out for a file, in order: "line:TEXT", "long",
// "end", "failed:CALL". Lines that are not whole yet (kNone) are read on.
std::vector<std::string> readerSays(int fd)
{
    lineReader reader(fd);
    std::vector<std::string> said;
    // The limit makes a reader that never reports an end or a failure give "no end" instead of
    // looping for good. It is far above what the files here need, the longest list being a hundred
    // lines.
    for (int calls = 0; calls < 100000; ++calls) {
        const char* line = nullptr;
        size_t length = 0;
        switch (reader.next(line, length, 0)) {
        // The text is copied at once by pointer and length, so the list does not depend on what
        // the next call does to the reader's buffer.
        case lineReader::kLine: said.push_back("line:" + std::string(line, length)); break;
        case lineReader::kLong: said.emplace_back("long"); break;
        case lineReader::kNone: break;
        case lineReader::kEnd: said.emplace_back("end"); return said;
        case lineReader::kFailed:
            said.push_back(std::string("failed:") + reader.failedCall());
            return said;
        }
    }
    said.emplace_back("no end");
    return said;
}

// A line of kMaxLine characters, its newline not counted, comes out whole; one character more
// gives a single "long", and reading goes on behind the next newline. Each text is read back
// through a real file descriptor.
TEST(LineReader, LinesUpToTheLimitWholeLongerOnesSkippedToTheirNewline)
{
    const std::string limit(lineReader::kMaxLine, 'x');
    std::string many;  // lines that cross the buffer's end many times
    std::vector<std::string> many_said;
    for (int i = 0; i < 100; ++i) {
        // The number in front makes every line different, so a lost, repeated or swapped line
        // shows up. Lines are 191 characters up to 9 and 192 from 10 on, which makes the file
        // 19290 bytes with its newlines.
        const std::string line = std::to_string(i) + std::string(190, 'm');
        many += line + "\n";
        many_said.push_back("line:" + line);
    }
    many_said.emplace_back("end");
    struct Case {
        std::string text;
        std::vector<std::string> said;
    };
    for (const Case& c : {
             // An empty file holds no line, not an empty one; two newlines alone hold two empty
             // lines. A last line without a newline still counts, as "b" does, and the 100000
             // characters give one "long", not one for each read.
             Case{"", {"end"}},
             Case{"a\nb", {"line:a", "line:b", "end"}},
             Case{"\n\n", {"line:", "line:", "end"}},
             Case{limit + "\ny\n", {"line:" + limit, "line:y", "end"}},
             Case{limit + "x\ny\n", {"long", "line:y", "end"}},
             Case{std::string(100000, 'z') + "\nafter", {"long", "line:after", "end"}},
             Case{limit + "x", {"long", "end"}},  // too long, and cut off by the end
             Case{many, many_said},
         }) {
        const std::string path = support::tempFileWith(c.text);
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        // EXPECT lets the loop go on to close and remove the file after a mismatch. The label is
        // cut to 40 characters because some of the texts are very long.
        EXPECT_EQ(readerSays(fd), c.said) << c.text.substr(0, 40);
        close(fd);
        unlink(path.c_str());
    }
    // A descriptor that cannot be read names the call.
    const int folder = open("/tmp", O_RDONLY | O_DIRECTORY);
    // Opening a directory for reading works and only read() on it fails, so the failure reaches
    // the reader in the call the test names.
    ASSERT_GE(folder, 0);
    EXPECT_EQ(readerSays(folder), std::vector<std::string>{"failed:read"});
    close(folder);
}

}  // namespace
