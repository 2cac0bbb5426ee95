#include "monitoroptions.h"

#include <vector>

#include "cmdline.h"

namespace {

const char kUsage[] =
    "usage: tovramon [-d=IFACE | -f=IFACE | -d IFACE | IFACE] [--log] [--svg FILE]\n"
    "                [--count N] [--seconds S] [-h | --help] [--version]\n"
    "Shows what the instrument cluster is told on the CAN interface IFACE\n"
    "(default can0), decoded from the frames 0x200 0x208 0x210 0x308 0x312\n"
    "0x550 0x608.\n"
    "\n"
    "On a terminal: a live dashboard (speed, engine speed, coolant, display,\n"
    "lamps, alert, each frame's rate and age; stale after 1 s without it),\n"
    "fitted to the terminal's size. Otherwise, and where the terminal cannot\n"
    "move the cursor (TERM=dumb), one line per change at the end of each frame\n"
    "set, e.g.\n"
    "  mph=57 kmh=92 rpm=3400 coolant=97 display=57 lamps=0x20 flags=0x05 alert=-\n"
    "lamps and flags are the flags of setLamps and setDisplay; alert is - while\n"
    "no 0x550 is sent, else the flags 0x02/0x04 it shows; - also stands for a\n"
    "value whose frame has not been seen yet.\n"
    "\n"
    "  --log        instead, one line per frame in candump's log format,\n"
    "               (1700000000.123456) vcan0 200#0011223344556677, from the\n"
    "               receive times; canplayer replays it. Logs every frame on\n"
    "               the interface, not only the cluster's seven.\n"
    "  --svg FILE   also keep a picture of the cluster's face in FILE,\n"
    "               rewritten at most once a second and at the end\n"
    "  --count N    end after N frames\n"
    "  --seconds S  end after S seconds\n"
    "At the end (also on Ctrl-C or SIGTERM) a summary goes to standard error:\n"
    "frames per identifier and the anomalies seen. Exits 0; 1 if reading\n"
    "fails (the interface was removed, for one); 2 for a bad option; 255 if the\n"
    "interface cannot be opened.\n"
    "example: tovramon -d=vcan0 --svg cluster.svg\n";

constexpr double kMaxSeconds = 1e9;  // about 31 years; keeps the microseconds in range

}  // namespace

int parseMonitorOptions(int argc, char** argv, std::string& interface, monitorOptions& options)
{
    enum { kLog, kSvg, kCount, kSeconds };
    static const std::vector<cmdline::optionSpec> specs = {
        {"log", false}, {"svg", true}, {"count", true}, {"seconds", true}};
    cmdline::commandLine line;
    const int status = cmdline::parse("tovramon", kUsage, argc, argv, specs, line);
    if (status >= 0) {
        return status;
    }
    interface = line.m_interface;
    for (const cmdline::givenOption& option : line.m_options) {
        const std::string& value = option.m_value;
        switch (option.m_index) {
        case kLog: options.m_log = true; break;
        case kSvg:
            if (value.empty()) {
                return cmdline::badValue("tovramon", "--svg", "a file name", value);
            }
            options.m_svg = value;
            break;
        case kCount:
            if (!cmdline::readUnsigned(value, 1, ~0ULL, options.m_count)) {
                return cmdline::badValue("tovramon", "--count", "a positive whole number", value);
            }
            break;
        case kSeconds:
            if (!cmdline::readNumber(value, 1e-6, kMaxSeconds, options.m_seconds)) {
                return cmdline::badValue("tovramon", "--seconds",
                                         "a number of seconds from 0.000001 to 1000000000", value);
            }
            break;
        }
    }
    return -1;
}
