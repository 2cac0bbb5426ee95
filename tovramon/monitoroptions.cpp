/*
 * Turns the command line into an interface name and a filled monitorOptions, or into an exit
 * status. cmdline::parse first splits argv by a table of the options; a loop then checks each
 * value and stores it, and stops at the first bad one. Only when the whole line has been read are
 * the options checked against each other, so their order on the command line does not matter.
 * Several fields use an empty string or 0 for "not asked for", and the value checks keep those
 * out.
 */
#include "monitoroptions.h"

#include <cstdio>
#include <vector>

#include "cmdline.h"

namespace {

// Handed to cmdline::parse as it stands. The text repeats names, defaults and rules that the code
// below enforces, and nothing ties the two together: a changed option has to be changed here as
// well.
const char kUsage[] =
    "usage: tovramon [-d=IFACE | -f=IFACE | -d IFACE | IFACE | --replay FILE\n"
    "                [--speed X | --fast]] [--log] [--svg FILE] [--plot FILE]\n"
    "                [--http [ADDR:]PORT [--linger]] [--count N] [--seconds S]\n"
    "                [--lamp-map MAP] [--wait] [-h | --help] [--version]\n"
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
    "value whose frame has not been seen yet. A speed with a fraction of a mph\n"
    "(the pair counts 1/25 mph) has two places, mph=88.40.\n"
    "\n"
    "  --log        instead, one line per frame in candump's log format,\n"
    "               (1700000000.123456) vcan0 200#0011223344556677, from the\n"
    "               receive times; canplayer replays it. Logs every frame on\n"
    "               the interface, not only the cluster's seven, CAN FD frames\n"
    "               too (123##1112233: flags digit, then the data).\n"
    "  --svg FILE   also keep a picture of the cluster's face in FILE,\n"
    "               rewritten at most once a second and at the end; a regular\n"
    "               file is replaced whole, a device or FIFO written in place\n"
    "  --plot FILE  at the end, a plot of the whole run in FILE (SVG, or PNG\n"
    "               for a name ending in .png): speed, engine speed, coolant,\n"
    "               lamps and alert over time, in seconds from the start with\n"
    "               the wall clock below; no frames (grey), stale frames\n"
    "               (amber), anomalies marked; written whole like --svg\n"
    "  --replay FILE  instead of a bus, the frames of a log in that format\n"
    "               (- for standard input; also candump -L's and python-can's,\n"
    "               whose T lines count as sent from here), decoded as\n"
    "               if they came from the bus, paced by the log's time stamps\n"
    "               (a jump of over a second is replayed as one second)\n"
    "  --speed X    replay X times as fast (0.5: at half speed)\n"
    "  --fast       replay without pauses\n"
    "  --http [ADDR:]PORT  also serve the cluster's face, live, as a web page\n"
    "               at http://ADDR:PORT/ (ADDR 127.0.0.1 unless given; port 0\n"
    "               picks a free one); /gauges.json the state, /face.svg the\n"
    "               picture; the URL goes to standard error\n"
    "  --linger     with --http, keep serving the final state after the run\n"
    "               ends, until Ctrl-C or SIGTERM\n"
    "  --lamp-map MAP  name the face's lamps (--svg, --http) after the game\n"
    "               lamps that light them, in tovradrive's --lamp-map form\n"
    "               NAME=FLAG,... (shift=0x20: the lamp 0x20 reads shift);\n"
    "               without it each lamp shows its flag\n"
    "  --count N    end after N frames (single CAN frames, not frame sets)\n"
    "  --seconds S  end after S seconds\n"
    "  --wait       an interface that does not exist yet, is removed or goes\n"
    "               down is waited for (one line each way), not the end\n"
    "At the end (also on Ctrl-C, SIGTERM or SIGHUP) a summary goes to standard\n"
    "error: frames per identifier, CAN FD frames (--log), frames the kernel\n"
    "dropped for a full receive queue, the controller's error frames, state and\n"
    "counters (received live, logged by --log), and the anomalies seen (a bus\n"
    "that went error-passive or bus-off among them). Exits 0; 1 if\n"
    "reading fails (the interface was removed, without --wait) or writing standard\n"
    "output does (a full disk) or the plot cannot be written; 2 for a bad\n"
    "option; 255 if the interface cannot be opened; 1 if the log to replay\n"
    "cannot be read or --http cannot listen.\n"
    "example: tovramon -d=vcan0 --svg cluster.svg\n"
    "         tovramon --replay run.log --http 8080\n";

// 1e9 seconds are 1e15 microseconds, against the roughly 9.2e18 an int64_t can hold, so there is
// room left for adding a start time. The error text for --seconds spells this bound out and must
// change with it.
constexpr double kMaxSeconds = 1e9;  // about 31 years; keeps the microseconds in range
// Above zero, so that an accepted factor is a positive one. Both speed bounds are written out
// again in the error text for --speed.
constexpr double kMinSpeed = 0.001;
constexpr double kMaxSpeed = 1e6;

// [ADDR:]PORT; the port may be 0 (the system picks a free one).
bool readHttpAddress(const std::string& text, std::string& address, int& port)
{
    std::string host;
    std::string number;
    // The text is split into two strings first; the port is still unchecked here and becomes a
    // number only in readPort below.
    cmdline::splitHostPort(text, host, number);
    unsigned value = 0;
    // An empty host must not get through: an empty m_http_address means that no web page is
    // wanted, so the option would be dropped without a word. The results are assigned only after
    // this test, so a refused text leaves the caller's address and port as they were.
    if (host.empty() || !cmdline::readPort(number, 0, value)) {
        return false;
    }
    address = host;
    port = static_cast<int>(value);
    return true;
}

}  // namespace

// The fields are written while the options are being read, so after a return other than -1 some
// may be set and others not; options is complete only on -1. If an option is given twice, the
// later entry in m_options overwrites the earlier one.
int parseMonitorOptions(int argc, char** argv, std::string& interface, monitorOptions& options)
{
    // The positions of the options in defs, matched against m_index in the switch below. Both
    // lists must keep the same order: kCount is 2 and defs[2] is "count". A new option inserted in
    // only one of them would shift the ones after it to the wrong case.
    enum {
        kLog,
        kSvg,
        kCount,
        kSeconds,
        kReplay,
        kSpeed,
        kFast,
        kHttp,
        kLinger,
        kPlot,
        kWait,
        kLampMap
    };
    // The second member is true for an option that takes a value.
    static const std::vector<cmdline::optionDef> defs = {
        {"log", false},    {"svg", true},   {"count", true}, {"seconds", true},
        {"replay", true},  {"speed", true}, {"fast", false}, {"http", true},
        {"linger", false}, {"plot", true},  {"wait", false}, {"lamp-map", true}};
    // m_speed is 1 by default and also after --speed 1, so the number cannot tell whether the
    // option was given. The conflict checks need to know that, hence the separate flag.
    bool speed_given = false;
    bool lamp_map_given = false;
    cmdline::commandLine line;
    const int status = cmdline::parse("tovramon", kUsage, argc, argv, defs, line);
    // The usage, the version or an error line has already been written, and options is still
    // untouched.
    if (status >= 0) {
        return status;
    }
    interface = line.m_interface;
    for (const cmdline::givenOption& option : line.m_options) {
        const std::string& value = option.m_value;
        switch (option.m_index) {
        case kLog: options.m_log = true; break;
        case kSvg:
            // An empty m_svg stands for no picture, so an empty name is an error here instead of
            // an option that does nothing.
            if (value.empty()) {
                return cmdline::badValue("tovramon", "--svg", "a file name", value);
            }
            options.m_svg = value;
            break;
        case kCount:
            // 0 is refused because m_count uses it for no limit; the upper bound is the largest
            // unsigned long long.
            if (!cmdline::readUnsigned(value, 1, ~0ULL, options.m_count)) {
                return cmdline::badValue("tovramon", "--count", "a positive whole number", value);
            }
            break;
        case kSeconds:
            // The least value is one microsecond, the unit of the run's clocks. Zero stays out
            // because in m_seconds it means no limit.
            if (!cmdline::readNumber(value, 1e-6, kMaxSeconds, options.m_seconds)) {
                return cmdline::badValue("tovramon", "--seconds",
                                         "a number of seconds from 0.000001 to 1000000000", value);
            }
            break;
        case kReplay:
            // With an empty m_replay the run would read the bus instead of a log.
            if (value.empty()) {
                return cmdline::badValue("tovramon", "--replay", "a file name or -", value);
            }
            options.m_replay = value;
            break;
        case kSpeed:
            if (!cmdline::readNumber(value, kMinSpeed, kMaxSpeed, options.m_speed)) {
                return cmdline::badValue("tovramon", "--speed", "a factor from 0.001 to 1000000",
                                         value);
            }
            speed_given = true;
            break;
        case kFast: options.m_fast = true; break;
        case kHttp:
            if (!readHttpAddress(value, options.m_http_address, options.m_http_port)) {
                return cmdline::badValue("tovramon", "--http", "[ADDR:]PORT, PORT from 0 to 65535",
                                         value);
            }
            break;
        case kLinger: options.m_linger = true; break;
        case kPlot:
            if (value.empty()) {
                return cmdline::badValue("tovramon", "--plot", "a file name", value);
            }
            options.m_plot = value;
            break;
        case kWait: options.m_wait = true; break;
        case kLampMap: {
            lampMap map;
            std::string reason;
            if (!parseLampMap(value, map, reason)) {
                // The parser's own reason is passed on, since a map can be wrong in more ways than
                // one fixed text could describe.
                return cmdline::refuse("tovramon", "--lamp-map: " + reason);
            }
            // The names are replaced as a whole, so a second --lamp-map does not add to the first.
            options.m_lamp_names = namesOfFlags(map);
            lamp_map_given = true;
            break;
        }
        }
    }
    // The first conflict found is the one reported, so the order of the tests picks the message.
    // For example, --speed 2 --fast without --replay stops at the second test and says that both
    // are for --replay; with --replay run.log the same pair reaches the third and is told that
    // they exclude each other.
    const char* conflict = nullptr;
    // The interface has a default, so its name alone does not show whether one was typed;
    // m_interface_given does.
    if (!options.m_replay.empty() && line.m_interface_given) {
        conflict = "--replay reads a log, not an interface";
    } else if ((speed_given || options.m_fast) && options.m_replay.empty()) {
        conflict = "--speed and --fast are for --replay";
    } else if (speed_given && options.m_fast) {
        conflict = "--speed and --fast exclude each other";
    } else if (options.m_linger && options.m_http_address.empty()) {
        conflict = "--linger is for --http";
    } else if (options.m_wait && !options.m_replay.empty()) {
        conflict = "--wait is for an interface, not --replay";
    } else if (lamp_map_given && options.m_svg.empty() && options.m_http_address.empty()) {
        // Either of the two outputs is enough; the map is refused only when neither was asked for.
        conflict = "--lamp-map names the face's lamps: it is for --svg and --http";
    }
    if (conflict != nullptr) {
        return cmdline::refuse("tovramon", conflict);
    }
    return -1;
}
