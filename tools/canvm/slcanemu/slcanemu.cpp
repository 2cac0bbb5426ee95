// slcanemu: serial-line CAN adapters on one simulated bus, each behind a pseudo-terminal for
// the kernel's slcan driver (attached with slcand), paced at the bit rate.
//
// usage: slcanemu --pty PATH [--pty PATH] [--cluster MODE] [--cluster-bitrate BITS]
//                 [--reports] [--buffer FRAMES] [--when-full stop|bell] [--log FILE]
//   --pty PATH       one adapter per --pty (one or two): PATH becomes a symbolic link to the
//                    terminal the host opens, e.g. slcand -F PATH slcan0
//   --cluster MODE   present (default), absent, fault, or a timeline such as
//                    present:2000,absent:3000,present (milliseconds from the first time the
//                    host opens an adapter)
//   --cluster-bitrate BITS  the cluster's bit rate: an adapter at another rate meets errors on
//                    every frame it sends (default: the cluster follows the adapters)
//   --reports        the adapters send state and error reports (sp000128, e1a)
//   --buffer FRAMES  frames an adapter holds (default 16); when it is full the adapter stops
//                    reading its host (--when-full stop, default) or answers BEL and drops
//   --log FILE       one line per event on the bus; on exit, the counts of each adapter
// Prints "slcanemu: ready" on standard output once the links exist; runs until SIGTERM or
// SIGINT, then writes the counts ("adapter 0: queued 10 sent 10 ...") to the log or standard
// error. Exit 0, 1 for a failed call (named), 2 for bad usage.
#include "bus.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int)
{
    g_stop = 1;
}

int64_t nowUs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

int usage(const char* why)
{
    std::fprintf(stderr, "slcanemu: %s\n", why);
    std::fprintf(
        stderr,
        "usage: slcanemu --pty PATH [--pty PATH] [--cluster MODE] [--cluster-bitrate BITS]\n"
        "                [--reports] [--buffer FRAMES] [--when-full stop|bell] [--log FILE]\n");
    return 2;
}

int failed(const char* call, const std::string& what)
{
    std::fprintf(stderr, "slcanemu: %s %s: %s\n", call, what.c_str(), std::strerror(errno));
    return 1;
}

struct Terminal {
    int m_master = -1;
    int m_slave = -1;  // held open so the master never sees a hang-up between hosts
    std::string m_link;
    std::string m_out;  // bytes for the host not yet written
};

bool positive(const char* text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value > 0;
}

void writeCounts(std::FILE* to, const slcanemu::Bus& bus, int adapters)
{
    for (int i = 0; i < adapters; ++i) {
        const slcanemu::AdapterCounts& c = bus.counts(i);
        std::fprintf(to,
                     "adapter %d: queued %ld sent %ld dropped-full %ld dropped-bus-off %ld "
                     "dropped-close %ld refused %ld ack-errors %ld bit-errors %ld received %ld\n",
                     i, c.m_queued, c.m_sent, c.m_droppedFull, c.m_droppedBusOff, c.m_droppedClose,
                     c.m_refused, c.m_ackErrors, c.m_bitErrors, c.m_received);
    }
    std::fflush(to);
}

}  // namespace

int main(int argc, char** argv)
{
    slcanemu::BusConfig config;
    std::vector<Terminal> terminals;
    std::string logPath;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        long number = 0;
        if (option == "--reports") {
            config.m_reports = true;
        } else if (!hasValue) {
            return usage(("unknown option or missing value: " + option).c_str());
        } else if (option == "--pty") {
            terminals.push_back(Terminal{});
            terminals.back().m_link = argv[++i];
        } else if (option == "--cluster") {
            std::string error;
            if (!slcanemu::parseTimeline(argv[++i], config.m_timeline, error))
                return usage(("--cluster: " + error).c_str());
        } else if (option == "--cluster-bitrate") {
            if (!positive(argv[++i], number)) return usage("--cluster-bitrate wants bit/s");
            config.m_clusterBitrate = number;
        } else if (option == "--buffer") {
            if (!positive(argv[++i], number) || number > 100000)
                return usage("--buffer wants 1..100000 frames");
            config.m_bufferFrames = static_cast<size_t>(number);
        } else if (option == "--when-full") {
            const std::string how = argv[++i];
            if (how == "stop")
                config.m_whenFull = slcanemu::WhenFull::StopReading;
            else if (how == "bell")
                config.m_whenFull = slcanemu::WhenFull::Bell;
            else
                return usage("--when-full wants stop or bell");
        } else if (option == "--log") {
            logPath = argv[++i];
        } else {
            return usage(("unknown option: " + option).c_str());
        }
    }
    if (terminals.empty() || terminals.size() > 2) return usage("one or two --pty");
    config.m_adapters = static_cast<int>(terminals.size());

    std::FILE* log = nullptr;
    if (!logPath.empty() && !(log = std::fopen(logPath.c_str(), "w")))
        return failed("fopen", logPath);

    for (Terminal& t : terminals) {
        t.m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (t.m_master < 0) return failed("posix_openpt", "for " + t.m_link);
        if (grantpt(t.m_master) != 0 || unlockpt(t.m_master) != 0)
            return failed("grantpt/unlockpt", "for " + t.m_link);
        const std::string slave = ptsname(t.m_master);
        t.m_slave = open(slave.c_str(), O_RDWR | O_NOCTTY);
        if (t.m_slave < 0) return failed("open", slave);
        termios raw{};
        if (tcgetattr(t.m_slave, &raw) != 0) return failed("tcgetattr", slave);
        cfmakeraw(&raw);
        if (tcsetattr(t.m_slave, TCSANOW, &raw) != 0) return failed("tcsetattr", slave);
        unlink(t.m_link.c_str());
        if (symlink(slave.c_str(), t.m_link.c_str()) != 0) return failed("symlink", t.m_link);
    }
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    slcanemu::Bus bus(config, nowUs());
    std::printf("slcanemu: ready\n");
    std::fflush(stdout);

    const int count = config.m_adapters;
    while (!g_stop) {
        std::vector<pollfd> fds(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            short events = 0;
            if (bus.wantsInput(i)) events |= POLLIN;
            if (!terminals[i].m_out.empty()) events |= POLLOUT;
            fds[i] = pollfd{terminals[i].m_master, events, 0};
        }
        timespec wait{1, 0};
        const int64_t next = bus.nextEventUs();
        if (next >= 0) {
            const int64_t left = std::max<int64_t>(0, next - nowUs());
            wait = timespec{static_cast<time_t>(left / 1000000),
                            static_cast<long>(left % 1000000) * 1000};
        }
        if (ppoll(fds.data(), fds.size(), &wait, nullptr) < 0 && errno != EINTR)
            return failed("ppoll", "on the terminals");
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents & POLLIN) {
                // Small reads: an adapter that stops reading leaves the rest in the terminal.
                char bytes[64];
                const ssize_t got = read(terminals[i].m_master, bytes, sizeof bytes);
                if (got > 0)
                    bus.feed(i, std::string_view(bytes, static_cast<size_t>(got)), nowUs());
                else if (got < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                    return failed("read", terminals[i].m_link);
            }
        }
        bus.advance(nowUs());
        for (int i = 0; i < count; ++i) {
            Terminal& t = terminals[i];
            t.m_out += bus.takeOutput(i);
            if (t.m_out.empty()) continue;
            const ssize_t put = write(t.m_master, t.m_out.data(), t.m_out.size());
            if (put > 0)
                t.m_out.erase(0, static_cast<size_t>(put));
            else if (put < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                return failed("write", t.m_link);
        }
        if (log) {
            for (const std::string& line : bus.takeLog())
                std::fprintf(log, "%s\n", line.c_str());
            std::fflush(log);
        }
    }
    writeCounts(log ? log : stderr, bus, count);
    // Only links that still lead to this emulator's terminals: a successor may have made new ones.
    for (Terminal& t : terminals) {
        char target[256] = {};
        const ssize_t length = readlink(t.m_link.c_str(), target, sizeof target - 1);
        if (length > 0 && ptsname(t.m_master) == std::string(target, static_cast<size_t>(length)))
            unlink(t.m_link.c_str());
    }
    return 0;
}
