// The monitor's command line: which interface and options each command line
// gives, or which error, read once by the shared parser.
#include "argv.h"
#include "monitoroptions.h"
#include "output_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// One parse seen from outside: the returned status, the interface and options the parser filled
// in, and what it wrote on each stream. The tests below expect -1 for a command line to run with,
// 0 for help or version, and 2 for a refused one.
struct Parsed {
    int status;
    std::string interface;
    monitorOptions options;
    std::string out;
    std::string err;
};

// Takes the arguments by value, so the program name can be put in front without touching the
// caller's table; the count handed to the parser includes that name.
Parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "tovramon");
    std::vector<char*> argv = support::argvOf(args);
    Parsed parsed;
    // Both captures start before the parser is called, so that whatever it prints ends up in the
    // result.
    support::OutputCapture out(1);
    support::OutputCapture err(2);
    parsed.status = parseMonitorOptions(static_cast<int>(args.size()), argv.data(),
                                        parsed.interface, parsed.options);
    parsed.err = err.text();
    parsed.out = out.text();
    return parsed;
}

// One command line with every value it must give. What the line does not mention is expected at
// its default: can0, no log, no file name, and 0 for count and seconds. Since --count=0 and
// --seconds=0 are refused, a 0 here can only mean that the option was absent.
struct Accepted {
    std::vector<std::string> args;
    std::string interface;
    bool log;
    std::string svg;
    unsigned long long count;
    double seconds;
};

// After -d or -f the value may be the next argument, or follow in the same one after a single
// character, which is dropped whatever it is: -dxcan1 gives can1. The largest count,
// 18446744073709551615, is the top of 64 unsigned bits; one more is refused in the next test.
TEST(MonitorOptions, AcceptedCommandLines)
{
    const Accepted cases[] = {
        {{}, "can0", false, "", 0, 0},
        {{"vcan0"}, "vcan0", false, "", 0, 0},
        {{"-d=vcan1"}, "vcan1", false, "", 0, 0},
        {{"-f:vcan1"}, "vcan1", false, "", 0, 0},
        {{"-dxcan1"}, "can1", false, "", 0, 0},
        {{"-d", "vcan1"}, "vcan1", false, "", 0, 0},
        {{"-f", "vcan1", "--log"}, "vcan1", true, "", 0, 0},
        {{"--log", "vcan0"}, "vcan0", true, "", 0, 0},
        {{"vcan0", "--count", "5"}, "vcan0", false, "", 5, 0},
        {{"--count=0x10"}, "can0", false, "", 16, 0},
        {{"--count", "18446744073709551615"}, "can0", false, "", 18446744073709551615ULL, 0},
        {{"--seconds", "0.5"}, "can0", false, "", 0, 0.5},
        {{"--seconds=1e3"}, "can0", false, "", 0, 1000},
        {{"--svg", "face.svg", "-d=vcan0"}, "vcan0", false, "face.svg", 0, 0},
        // A file name that starts with '-' is given with '=', never taken
        // from the argument after --svg.
        {{"--svg=-d=face.svg"}, "can0", false, "-d=face.svg", 0, 0},
        {{"--", "vcan0"}, "vcan0", false, "", 0, 0},
    };
    for (const Accepted& c : cases) {
        const Parsed p = parse(c.args);
        const std::string shown = testing::PrintToString(c.args);
        EXPECT_EQ(p.status, -1) << shown << ": " << p.err;
        EXPECT_EQ(p.err, "") << shown;
        EXPECT_EQ(p.interface, c.interface) << shown;
        EXPECT_EQ(p.options.m_log, c.log) << shown;
        EXPECT_EQ(p.options.m_svg, c.svg) << shown;
        EXPECT_EQ(p.options.m_count, c.count) << shown;
        EXPECT_DOUBLE_EQ(p.options.m_seconds, c.seconds) << shown;
    }
}

// Each row pairs a command line with the start of its message. A leading space changes the reason:
// "-1" is refused as an option standing where a value belongs, while " -1" is taken as the value
// and then refused as a count.
TEST(MonitorOptions, RefusedCommandLinesNameWhatWasWrong)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        // One argument is never read two ways: not as a value and an interface.
        {{"--svg", "-d=face.svg"}, "--svg wants a value, not the option -d=face.svg"},
        {{"--svg="}, "--svg wants a file name"},
        {{"--svg"}, "--svg wants a value"},
        {{"--count", " -1"}, "--count wants a positive whole number, not ' -1'"},
        {{"--count", "-1"}, "--count wants a value, not the option -1"},
        {{"--count=0"}, "--count wants a positive whole number"},
        {{"--count=18446744073709551616"}, "--count wants a positive whole number"},
        {{"--count=5x"}, "--count wants a positive whole number"},
        {{"--seconds", "9.22337203685e12"}, "--seconds wants a number of seconds"},
        {{"--seconds", "1e300"}, "--seconds wants a number of seconds"},
        {{"--seconds", "inf"}, "--seconds wants a number of seconds"},
        {{"--seconds", "nan"}, "--seconds wants a number of seconds"},
        {{"--seconds=0"}, "--seconds wants a number of seconds"},
        {{"--seconds= 1"}, "--seconds wants a number of seconds"},
        {{"-count", "1"}, "unknown option -count (long options take two dashes: --count)"},
        {{"-seconds", "1"}, "unknown option -seconds (long options take two dashes: --seconds)"},
        {{"--log=no"}, "--log takes no value, not --log=no"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"-x"}, "unknown option -x"},
        {{"-d"}, "-d wants an interface name"},
        {{"-d", "--log"}, "-d wants an interface name"},
        {{"-f="}, "-f wants an interface name"},
        {{"vcan0", "vcan1"}, "two interfaces named: vcan0 and vcan1"},
        {{"-d=vcan0", "-f=vcan1"}, "two interfaces named: vcan0 and vcan1"},
        {{"--log", "vcan0", "stray"}, "two interfaces named: vcan0 and stray"},
        {{"-"}, "unexpected argument -"},
        {{""}, "an empty interface name"},
        {{"--version=2"}, "--version=2 takes no value"},
        {{"--wait", "--replay", "run.log"}, "--wait is for an interface, not --replay"},
        {{"--wait=yes"}, "--wait takes no value"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.first);
        const std::string shown = testing::PrintToString(c.first);
        EXPECT_EQ(p.status, 2) << shown;
        // rfind with position 0 can only match at the very front, so this is a prefix test. A row
        // may therefore leave out the end of the message, such as the quoted value.
        EXPECT_EQ(p.err.rfind("tovramon: " + c.second, 0), 0U) << shown << ": " << p.err;
        const std::string hint = " (see --help)\n";
        // The size is tested first because the subtraction is unsigned: for a message shorter than
        // the hint it would wrap, and compare would throw.
        EXPECT_TRUE(p.err.size() > hint.size() &&
                    p.err.compare(p.err.size() - hint.size(), hint.size(), hint) == 0)
            << shown << ": " << p.err;
        // Together with the hint's own newline at the end, this holds each error to a single line.
        EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << shown << ": " << p.err;
        EXPECT_EQ(p.out, "") << shown;
    }
}

// A monitor in a terminal ends when its interface goes; --wait waits for it.
TEST(MonitorOptions, WaitOnlyWhenAsked)
{
    EXPECT_FALSE(parse({"vcan5"}).options.m_wait);
    const Parsed p = parse({"--wait", "-d=vcan5", "--log"});
    EXPECT_EQ(p.status, -1) << p.err;
    EXPECT_TRUE(p.options.m_wait);
    EXPECT_EQ(p.interface, "vcan5");
}

TEST(MonitorOptions, HelpAndVersion)
{
    // Help wins although an interface is named as well, and it goes to standard output because it
    // was asked for.
    const Parsed help = parse({"-d=vcan0", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tovramon", 0), 0U) << help.out;
    EXPECT_EQ(help.err, "");

    const Parsed version = parse({"--version"});
    EXPECT_EQ(version.status, 0);
    // The whole text is compared here, so nothing may be printed beside the version; help is
    // checked by its first words only.
    EXPECT_EQ(version.out, std::string("tovramon ") + EXPECTED_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

}  // namespace
