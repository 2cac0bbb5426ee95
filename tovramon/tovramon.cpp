// tovramon: shows what the instrument cluster is told, decoded from the
// frames on one CAN interface: a live dashboard on a terminal, one line per
// change otherwise, or a candump-style log; optionally a picture of the
// cluster's face.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/sockios.h>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cmdline.h"
#include "Dralvo.h"
#include "clusterface.h"
#include "monitorformat.h"
#include "tovradec.h"

namespace {

const char kUsage[] =
    "usage: tovramon [-d=IFACE | -f=IFACE | -d IFACE | IFACE] [--log] [--svg FILE]\n"
    "                [--count N] [--seconds S] [-h | --help] [--version]\n"
    "Shows what the instrument cluster is told on the CAN interface IFACE\n"
    "(default can0), decoded from the frames 0x200 0x208 0x210 0x308 0x312\n"
    "0x550 0x608.\n"
    "\n"
    "On a terminal: a live dashboard (speed, engine speed, coolant, display,\n"
    "lamps, alert, each frame's rate and age; stale after 1 s without it).\n"
    "Otherwise one line per change, at the end of each frame set, e.g.\n"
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

constexpr int64_t kRedrawUs = 100000;      // dashboard: at most 10 per second
constexpr int64_t kIdleRedrawUs = 500000;  // ... and this often to age the frames
constexpr int64_t kSvgUs = 1000000;        // picture: at most once a second
constexpr int64_t kQuietUs = 200000;       // plain: a change outside a set shows after this
constexpr int64_t kSetWaitUs = 1000000;    // plain: sets count as flowing for this long
constexpr int kMaxWaitMs = 100;
constexpr double kMaxSeconds = 1e9;  // about 31 years; keeps the microseconds in range
// Room for a second of a saturated 1 Mbit/s bus (~9,000 frames of ~800 bytes).
constexpr int kReceiveBuffer = 8 * 1024 * 1024;

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

struct monitorOptions {
    bool m_log = false;
    std::string m_svg;               // empty: no picture
    unsigned long long m_count = 0;  // 0: no limit
    double m_seconds = 0;            // 0: no limit
};

// The socket layer, with its descriptor for poll() and the options it has
// no call for.
class monitorSocket : public Dralvo {
public:
    int descriptor() const { return m_socket; }
};

int64_t clockUs(clockid_t clock)
{
    timespec now;
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * kUsPerSecond + now.tv_nsec / 1000;
}

// The monitor's options, after the shared command-line rules. Returns -1 to
// run, or the exit status after the usage, the version or an error line.
int parseOptions(int argc, char** argv, std::string& interface, monitorOptions& options)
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
        case kLog:
            options.m_log = true;
            break;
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

bool utf8Terminal()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return strstr(value, "UTF-8") != nullptr || strstr(value, "utf8") != nullptr ||
                   strstr(value, "utf-8") != nullptr || strstr(value, "UTF8") != nullptr;
        }
    }
    return false;
}

std::string svgCaption(const char* interface, const tovradec& decoder)
{
    char text[160];
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(text, sizeof text, "tovramon \u00B7 %s \u00B7 %s \u00B7 %llu frames", interface, when,
             static_cast<unsigned long long>(decoder.totalCount()));
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    monitorOptions options;
    std::string name;
    const int parsed = parseOptions(argc, argv, name, options);
    if (parsed >= 0) {
        return parsed;
    }
    const char* interface = name.c_str();

    g_stop = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;  // no SA_RESTART: poll returns at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    monitorSocket can;
    if (!options.m_log) {
        // The seven standard data frames only, in the kernel and in readMsg.
        can_filter rules[tovradec::kIdCount];
        for (int i = 0; i < tovradec::kIdCount; ++i) {
            rules[i].can_id = tovradec::kIds[i];
            rules[i].can_mask = CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG;
        }
        can.addFilter(rules, sizeof rules);
    }
    if (can.connect(interface) < 0) {
        return -1;
    }
    const int fd = can.descriptor();
    // A larger receive queue, beyond rmem_max where we may; either may fail.
    const int buffer = kReceiveBuffer;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) < 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    int granted = 0;
    socklen_t length = sizeof granted;
    // The kernel reports twice what it grants.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) == 0 && granted / 2 < buffer) {
        fprintf(stderr,
                "tovramon: receive queue only %d KiB (net.core.rmem_max); a burst may lose "
                "frames\n",
                granted / 2 / 1024);
    }
    // Receive time stamps are taken only once a socket asked for one: ask now
    // (nothing was read yet, so it fails) so that frames carry their arrival.
    timeval ignored;
    ioctl(fd, SIOCGSTAMP, &ignored);

    const bool dashboardMode = !options.m_log && isatty(1) != 0;
    const dashboardStyle style{utf8Terminal()};
    if (dashboardMode) {
        fputs("\x1b[2J\x1b[?25l", stdout);
    } else {
        fprintf(stderr, "tovramon: listening on %s (%s)\n", interface,
                options.m_log ? "all frames" : "the cluster's seven frames");
    }

    tovradec decoder;
    tovraGauges printed;  // plain: the state of the latest line
    bool printedAny = false;
    const int64_t start = clockUs(CLOCK_MONOTONIC);
    const int64_t deadline =
        options.m_seconds > 0 ? start + static_cast<int64_t>(options.m_seconds * kUsPerSecond) : -1;
    int64_t lastDraw = -kRedrawUs;
    int64_t drawnTotal = -1;
    int64_t lastSvg = start - kSvgUs;
    uint64_t svgTotal = 0;
    // Receive times: of the first frame, of the latest, of the latest set end.
    int64_t firstFrame = -1;
    int64_t lastFrame = clockUs(CLOCK_REALTIME);
    int64_t lastSetEnd = -1;
    bool unflushed = false;
    int status = 0;
    char line[128];

    const auto printLine = [&]() {
        formatPlainLine(line, sizeof line, decoder.gauges());
        fputs(line, stdout);
        printed = decoder.gauges();
        printedAny = true;
        unflushed = true;
    };

    while (g_stop == 0) {
        const int64_t now = clockUs(CLOCK_MONOTONIC);
        if (deadline >= 0 && now >= deadline) {
            break;
        }
        if (dashboardMode && now - lastDraw >= kRedrawUs &&
            (static_cast<int64_t>(decoder.totalCount()) != drawnTotal ||
             now - lastDraw >= kIdleRedrawUs)) {
            fputs(dashboard(decoder, interface, clockUs(CLOCK_REALTIME), now - start, lastFrame,
                            style)
                      .c_str(),
                  stdout);
            fflush(stdout);
            lastDraw = now;
            drawnTotal = static_cast<int64_t>(decoder.totalCount());
        }
        if (!dashboardMode && !options.m_log && decoder.totalCount() != 0 &&
            clockUs(CLOCK_REALTIME) - lastFrame >= kQuietUs &&
            (!printedAny || decoder.gauges() != printed)) {
            printLine();
        }
        if (!options.m_svg.empty() && now - lastSvg >= kSvgUs && decoder.totalCount() != svgTotal) {
            if (writeClusterSvg(options.m_svg.c_str(), decoder.gauges(),
                                svgCaption(interface, decoder)) != 0) {
                fprintf(stderr, "tovramon: %s: %s\n", options.m_svg.c_str(), strerror(errno));
            }
            lastSvg = now;
            svgTotal = decoder.totalCount();
        }

        pollfd ready{fd, POLLIN, 0};
        int got = unflushed ? poll(&ready, 1, 0) : 0;
        if (got == 0) {
            if (unflushed) {
                fflush(stdout);
                unflushed = false;
            }
            int64_t wait = static_cast<int64_t>(kMaxWaitMs) * 1000;
            if (deadline >= 0 && deadline - now < wait) {
                wait = deadline - now;
            }
            got = poll(&ready, 1, static_cast<int>((wait + 999) / 1000));
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            perror("tovramon: poll");
            status = 1;
            break;
        }
        if (got == 0) {
            continue;
        }

        can_frame frame;
        timeval stamp;
        const ssize_t result = can.readMsg(&frame, &stamp);
        if (result < 0) {
            // Reported by the socket layer. A link that went down fails one
            // read; a short frame is dropped; anything else ends the run.
            if (result == -2 || errno == ENETDOWN || errno == EINTR || errno == EAGAIN) {
                continue;
            }
            if (errno == ENODEV || errno == ENXIO) {
                fprintf(stderr, "tovramon: %s is gone\n", interface);
            }
            status = 1;
            break;
        }
        const int64_t arrived = static_cast<int64_t>(stamp.tv_sec) * kUsPerSecond + stamp.tv_usec;
        lastFrame = arrived;
        if (firstFrame < 0) {
            firstFrame = arrived;
        }
        decoder.feed(frame, stamp);

        if (options.m_log) {
            if (formatLogLine(line, sizeof line, frame, stamp, interface) > 0) {
                fputs(line, stdout);
                unflushed = true;
            }
        } else if (!dashboardMode) {
            // A set ends with 0x608, and the alert frame after it. While sets
            // flow, a line shows each whole set; other senders get each change.
            const bool setEnd = frame.can_id == 0x608 || frame.can_id == 0x550;
            if (setEnd) {
                lastSetEnd = arrived;
            }
            const bool setsFlow = lastSetEnd >= 0 ? arrived - lastSetEnd < kSetWaitUs
                                                  : arrived - firstFrame < kSetWaitUs;
            if ((setEnd || !setsFlow) && (!printedAny || decoder.gauges() != printed)) {
                printLine();
            }
        }
        if (options.m_count != 0 && decoder.totalCount() >= options.m_count) {
            break;
        }
    }

    const double seconds = static_cast<double>(clockUs(CLOCK_MONOTONIC) - start) / kUsPerSecond;
    if (!dashboardMode && !options.m_log && decoder.totalCount() != 0 &&
        (!printedAny || decoder.gauges() != printed)) {
        printLine();
    }
    if (dashboardMode) {
        fputs(dashboard(decoder, interface, clockUs(CLOCK_REALTIME),
                        clockUs(CLOCK_MONOTONIC) - start, lastFrame, style)
                  .c_str(),
              stdout);
        fputs("\x1b[?25h", stdout);
    }
    fflush(stdout);
    if (!options.m_svg.empty() && writeClusterSvg(options.m_svg.c_str(), decoder.gauges(),
                                                  svgCaption(interface, decoder)) != 0) {
        fprintf(stderr, "tovramon: %s: %s\n", options.m_svg.c_str(), strerror(errno));
    }
    printSummary(stderr, decoder, seconds);
    return status;
}
