// The shared readers of option values: what they take and what they refuse.
#include "cmdline.h"
#include "output_capture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The whole text must be a decimal number or a hexadecimal one after 0x or 0X. Signs, blanks,
// fractions and other prefixes are refused.
TEST(Cmdline, ReadUnsigned)
{
    struct Case {
        const char* text;
        bool ok;
        unsigned long long value;
    };
    // The largest accepted value is 2^64 - 1, in both notations. One more must be refused, not
    // wrapped round to 0.
    const Case cases[] = {
        {"0", true, 0},
        {"42", true, 42},
        {"0x2A", true, 42},
        {"0X2a", true, 42},
        {"007", true, 7},
        {"18446744073709551615", true, ~0ULL},
        {"0xFFFFFFFFFFFFFFFF", true, ~0ULL},
        {"18446744073709551616", false, 0},  // one more than fits
        {"0x10000000000000000", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"0x1G", false, 0},
        {"+5", false, 0},
        {"-5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"5.0", false, 0},
        {"1e3", false, 0},
        {"0b101", false, 0},
    };
    for (const Case& c : cases) {
        // No row expects 12345, so a refusal that wrote anything, even 0, would show.
        unsigned long long value = 12345;
        EXPECT_EQ(cmdline::readUnsigned(c.text, 0, ~0ULL, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345ULL) << c.text;  // untouched when refused
    }
    // Both limits belong to the range: with 10 to 20, the texts 10 and 20 pass while 9 and 21 do
    // not.
    unsigned long long value = 0;
    EXPECT_TRUE(cmdline::readUnsigned("10", 10, 20, value));
    EXPECT_TRUE(cmdline::readUnsigned("20", 10, 20, value));
    EXPECT_FALSE(cmdline::readUnsigned("9", 10, 20, value));
    EXPECT_FALSE(cmdline::readUnsigned("21", 10, 20, value));
}

TEST(Cmdline, ReadNumber)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Digits may be missing on one side of the point, but an exponent needs its own. 1e400 is well
    // formed yet too large for a double, and is refused like inf.
    const Case cases[] = {
        {"2", true, 2},      {"0.25", true, 0.25},    {".5", true, 0.5},  {"5.", true, 5},
        {"1e3", true, 1000}, {"1E-3", true, 0.001},   {"", false, 0},     {"-1", false, 0},
        {"+1", false, 0},    {" 1", false, 0},        {"1 ", false, 0},   {"inf", false, 0},
        {"nan", false, 0},   {"1e400", false, 0},     {"0x10", false, 0}, {"1e", false, 0},
        {"1,5", false, 0},   {"1e1000000", false, 0},
    };
    for (const Case& c : cases) {
        // -7 lies below the lower limit of 0, so no accepted text can produce it.
        double value = -7;
        EXPECT_EQ(cmdline::readNumber(c.text, 0, 1e9, value), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(value, c.ok ? c.value : -7) << c.text;
    }
    // Well-formed numbers outside the limits: 1e10 is above 1e9, and 0 is below 1e-6.
    double value = 0;
    EXPECT_FALSE(cmdline::readNumber("1e10", 0, 1e9, value));
    EXPECT_FALSE(cmdline::readNumber("0", 1e-6, 1e9, value));
}

TEST(Cmdline, SplitHostPortAndReadPort)
{
    struct Case {
        const char* text;
        const char* host;
        const char* port;
    };
    const Case splits[] = {
        {"8080", "127.0.0.1", "8080"},       {"0.0.0.0:4444", "0.0.0.0", "4444"},
        {"[::1]:8080", "::1", "8080"},       {":8080", "", "8080"},
        {"127.0.0.1:", "127.0.0.1", ""},     {"::1:4444", "::1", "4444"},
        {"localhost:80", "localhost", "80"},
    };
    for (const Case& c : splits) {
        std::string host;
        std::string port;
        cmdline::splitHostPort(c.text, host, port);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    struct PortCase {
        const char* text;
        unsigned min;
        bool ok;
        unsigned port;
    };
    // Ports are decimal only: 0x50 is refused here although readUnsigned takes hexadecimal. The
    // caller's minimum decides whether 0 is a port.
    const PortCase ports[] = {
        {"0", 0, true, 0},         {"0", 1, false, 0},     {"1", 1, true, 1},
        {"65535", 1, true, 65535}, {"65536", 0, false, 0}, {"0x50", 0, false, 0},
        {"+80", 0, false, 0},      {"", 0, false, 0},      {"80 ", 0, false, 0},
    };
    for (const PortCase& c : ports) {
        // No row accepts port 7, so a changed value after a refusal is noticed.
        unsigned port = 7;
        EXPECT_EQ(cmdline::readPort(c.text, c.min, port), c.ok) << c.text;
        EXPECT_EQ(port, c.ok ? c.port : 7U) << c.text;
    }
}

// Every refusal of every program comes out as one line in one form, with the
// hint, and the status of a bad command line.
TEST(Cmdline, RefusalLines)
{
    struct Case {
        const char* name;
        // A lambda without captures converts to this plain pointer, which lets each row call a
        // different function with its own arguments.
        int (*refusal)();
        const char* line;
    };
    const Case cases[] = {
        {"refuse",
         [] { return cmdline::refuse("tovradrive", "--kmh and --mph exclude each other"); },
         "tovradrive: --kmh and --mph exclude each other (see --help)\n"},
        {"badValue",
         [] { return cmdline::badValue("tovramon", "--seconds", "a number of seconds", "x"); },
         "tovramon: --seconds wants a number of seconds, not 'x' (see --help)\n"},
    };
    for (const Case& c : cases) {
        support::OutputCapture err(2);
        const int status = c.refusal();
        EXPECT_EQ(err.text(), c.line) << c.name;
        EXPECT_EQ(status, 2) << c.name;
    }
}

}  // namespace
