// The monitor's replay of a log (--replay), run as the program on the fake
// system calls: the same decoding as live, the pace, malformed lines.
#include "argv.h"
#include "fake_syscalls.h"
#include "frames.h"
#include "monitor_run.h"
#include "output_capture.h"
#include "temp_file.h"
#include "tovradec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/can/raw.h>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using support::makeFrame;
using support::demoSets;
using support::MonitorRun;
using support::runMonitor;
using support::linesOf;
using support::fileText;
using support::ScratchFolder;

// Runs the monitor on a log (no socket is opened), with its output captured.
MonitorRun runReplay(std::vector<std::string> args)
{
    fake::reset();
    args.insert(args.begin(), "tovramon");
    std::vector<char*> argv = support::argvOf(args);
    MonitorRun run;
    {
        support::OutputCapture out(1);
        support::OutputCapture err(2);
        run.status = tovramon_main(static_cast<int>(args.size()), argv.data());
        run.err = err.text();
        run.out = out.text();
    }
    EXPECT_TRUE(fake::calls("socket").empty()) << "a replay opens no socket";
    return run;
}

// The microseconds of a log line's time stamp.
long long stampOf(const std::string& line)
{
    long long seconds = 0;
    long long micros = 0;
    EXPECT_EQ(sscanf(line.c_str(), "(%lld.%lld)", &seconds, &micros), 2) << line;
    return seconds * 1000000 + micros;
}

std::string withoutStamp(const std::string& line)
{
    return line.substr(line.find(')') + 1);
}

TEST(Replay, TheReplayOfALogDecodesAsTheLiveRunThatWroteIt)
{
    std::vector<can_frame> frames = demoSets(6);
    frames.insert(frames.begin() + 4, makeFrame(0x123, {1, 2, 3}));
    frames.insert(frames.begin() + 9, makeFrame(0x608, {0x50}));  // wrong length
    frames.insert(frames.begin() + 15, makeFrame(0x200 | CAN_EFF_FLAG, {0, 0, 9, 9, 9, 9, 0, 0}));
    for (const can_frame& frame : frames) {
        fake::queueFrame(frame);
    }
    const std::string count = "--count=" + std::to_string(frames.size());
    const MonitorRun logged = runMonitor({"-d=vcan0", "--log", count});
    ASSERT_EQ(logged.status, 0) << logged.err;
    ASSERT_EQ(linesOf(logged.out).size(), frames.size());

    fake::reset();
    for (const can_frame& frame : frames) {
        fake::queueFrame(frame);
    }
    const MonitorRun live = runMonitor({"-d=vcan0", "--count=37"});  // the 37 it takes
    ASSERT_EQ(live.status, 0) << live.err;
    ASSERT_GE(linesOf(live.out).size(), 6U) << live.out;

    const std::string log = support::tempFileWith(logged.out);
    for (const std::vector<std::string>& pace :
         {std::vector<std::string>{"--fast"}, std::vector<std::string>{},
          std::vector<std::string>{"--speed=3"}}) {
        std::vector<std::string> args = {"--replay", log};
        args.insert(args.end(), pace.begin(), pace.end());
        const MonitorRun replayed = runReplay(args);
        EXPECT_EQ(replayed.status, 0) << replayed.err;
        EXPECT_EQ(replayed.out, live.out) << (pace.empty() ? "paced" : pace[0]);
        EXPECT_NE(replayed.err.find("anomalies: bad-length=1 unknown-id=2"), std::string::npos)
            << replayed.err;
    }

    // Logged again: the same frames, the same intervals, from a new start.
    const MonitorRun relogged = runReplay({"--replay", log, "--fast", "--log"});
    const std::vector<std::string> before = linesOf(logged.out);
    const std::vector<std::string> after = linesOf(relogged.out);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(withoutStamp(after[i]), withoutStamp(before[i]));
        EXPECT_EQ(stampOf(after[i]) - stampOf(after[0]), stampOf(before[i]) - stampOf(before[0]));
    }
    unlink(log.c_str());
}

TEST(Replay, PacedByTheStampsWithJumpsCutAndSpeedScaled)
{
    const std::string log = support::tempFileWith(
        "(1700000000.000000) vcan0 7DF#01\n"
        "(1700000000.100000) vcan0 7DF#02\n"
        "(1699999999.000000) vcan0 7DF#03\n"  // back in time: not slept on
        "(1700000005.000000) vcan0 7DF#04\n"  // a jump: one second
        "(1700000005.200000) vcan0 7DF#05\n"
        "(1700000095.000000) vcan0 7DF#06\n");  // said only once
    const MonitorRun run = runReplay({"--replay", log, "--speed=4", "--log"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 6U) << run.out;
    const long long t0 = stampOf(lines[0]);
    const std::vector<long long> offsets = {0, 25000, 25000, 275000, 325000, 575000};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(stampOf(lines[i]) - t0, offsets[i]) << lines[i];
    }
    EXPECT_NE(run.err.find(log + ":4: the time stamps jump by 6.0 s; each jump of over a second "
                                 "is replayed as one second\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find(":6: the time stamps jump"), std::string::npos) << run.err;
    unlink(log.c_str());
}

TEST(Replay, MalformedLinesAreSkippedAndCountedAndFdFramesOnlyCounted)
{
    const std::string log = support::tempFileWith(
        "(1700000000.000000) vcan0 308#00000C1C00000000\n"
        "this is no log line\n"
        "(1700000000.001000) vcan0 200##1640100000000000000\n"  // FD: never decoded
        "(1700000000.002000) vcan0 200#001\n"
        "\n"
        "(1700000000.003000) vcan0 2000#00\n"
        "(1700000000.004000) vcan0 200#000000000000000000\n"
        "(1700000000.005000) vcan0 608#8200000000000000\n");
    const MonitorRun run = runReplay({"--replay", log, "--fast"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The speed stays unknown: the FD frame of 0x200 was not decoded.
    const std::vector<std::string> shown = linesOf(run.out);
    ASSERT_EQ(shown.size(), 1U) << run.out;
    EXPECT_EQ(shown[0].rfind("mph=- kmh=- rpm=", 0), 0U) << shown[0];
    EXPECT_NE(shown[0].find(" coolant=90 "), std::string::npos) << shown[0];
    for (const std::string& said :
         {log + ":2: not a log line\n", log + ":4: odd number of hex digits\n",
          log + ":6: bad identifier\n", log + ":7: more than 8 data bytes\n",
          std::string("tovramon: 3 frames in "), std::string(" 0x200=0 "), std::string(" 0x308=1 "),
          std::string(" other=1\n"),
          std::string("tovramon: 4 of 8 lines were not log lines, skipped\n")}) {
        EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
    }

    // --log passes the FD frame through, in its own format.
    const MonitorRun logged = runReplay({"--replay", log, "--fast", "--log"});
    const std::vector<std::string> lines = linesOf(logged.out);
    ASSERT_EQ(lines.size(), 3U) << logged.out;
    EXPECT_EQ(withoutStamp(lines[1]), " vcan0 200##1640100000000000000");
    unlink(log.c_str());
}

// Error frames and python-can's directions in a log, and what the summary
// makes of them. The error frames are written by hand from <linux/can/error.h>:
// 0x20 ACK, 0x08 protocol, 0x80 bus error, 0x04 controller (data[1]: 0x20 tx
// passive, 0x40 back to active), 0x200 counters (data[6] tx, data[7] rx),
// 0x40 bus-off.
TEST(Replay, ErrorFramesAndFramesSentHereAreCountedApart)
{
    const struct {
        const char* m_name;
        const char* m_log;
        std::vector<std::string> m_said;
        std::vector<std::string> m_not_said;
    } cases[] = {
        {"no ACK, passive, bus-off",
         "(1700000000.000000) vcan0 308#00000C1C00000000\n"
         "(1700000000.001000) vcan0 200000A8#0000000019000000\n"
         "(1700000000.002000) vcan0 200000A8#0000000019000000\n"
         "(1700000000.003000) vcan0 20000204#0020000000008000\n"
         "(1700000000.004000) vcan0 20000040#0000000000000000\n",
         {"tovramon: 5 frames in ", " other=0 error-frames=4\n",
          "tovramon: bus: error frames 4 (no ACK 2, bus-off 1), last state bus-off (worst "
          "bus-off), tx errors 128, rx errors 0\n",
          " bus=bus-off no-ack=2\n"},
         {"unknown-id", "anomalies: none", "sent from"}},
        {"back to error-active only",
         "(1700000000.000000) vcan0 20000004#0040000000000000\n",
         {" other=0 error-frames=1\n",
          "tovramon: bus: error frames 1, last state error-active (worst error-active)\n",
          "tovramon: anomalies: none\n"},
         {"unknown-id", "bus="}},
        {"python-can, sent and received",
         "(1700000000.000000) vcan0 308#00000C1C00000000 T\n"
         "(1700000000.001000) vcan0 608#8200000000000000 T\n"
         "(1700000000.002000) vcan0 7FF#01 R\n"
         "(1700000000.003000) vcan0 20000080#0000000000000000\n",
         {"tovramon: 4 frames in ", " 0x308=1 ", " 0x608=1 ", " other=1 error-frames=1\n",
          "tovramon: 2 frames were sent from the monitoring machine itself: they show what was "
          "sent, not necessarily what the bus carried\n"},
         {"not log lines", "text after the frame"}},
    };
    for (const auto& c : cases) {
        const std::string log = support::tempFileWith(c.m_log);
        const MonitorRun run = runReplay({"--replay", log, "--fast"});
        EXPECT_EQ(run.status, 0) << c.m_name << "\n" << run.err;
        for (const std::string& said : c.m_said) {
            EXPECT_NE(run.err.find(said), std::string::npos) << c.m_name << ": " << said << "\n"
                                                             << run.err;
        }
        for (const std::string& said : c.m_not_said) {
            EXPECT_EQ(run.err.find(said), std::string::npos) << c.m_name << ": " << said << "\n"
                                                             << run.err;
        }
        unlink(log.c_str());
    }
}

// The monitor's main in a child process, with standard input on input and
// its output in files; during runs in the parent while the child does. Gives
// the exit status (-1 if it was killed: it did not end within ending_ms of
// during's end) and the child's peak memory (KiB).
struct ChildRun {
    int status = -1;
    std::string out;
    std::string err;
    long peak_kib = 0;
};

// Whether the tests run under AddressSanitizer, which reserves far more
// address space than any limit on it would leave.
#if defined(__SANITIZE_ADDRESS__)
#define TOVRAMON_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVRAMON_TEST_SANITIZED 1
#endif
#endif
#ifndef TOVRAMON_TEST_SANITIZED
#define TOVRAMON_TEST_SANITIZED 0
#endif
constexpr bool kSanitized = TOVRAMON_TEST_SANITIZED;

// A real pause: usleep is the fake's.
void sleepMs(int ms)
{
    const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

ChildRun runInChild(std::vector<std::string> args, int input,
                    const std::function<void(pid_t)>& during, int ending_ms)
{
    ScratchFolder here;
    const std::string out_path = here / "out";
    const std::string err_path = here / "err";
    fake::reset();
    args.insert(args.begin(), "tovramon");
    std::vector<char*> argv = support::argvOf(args);
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        // A limit on the address space, where it can be had: a monitor that
        // grows without bound fails early instead of taking the machine.
        if (!kSanitized) {
            const rlimit space{rlim_t{2} << 30, rlim_t{2} << 30};
            setrlimit(RLIMIT_AS, &space);
        }
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(input, 0);
        dup2(out, 1);
        dup2(err, 2);
        // An exception must end the child as it ends the program, not
        // return into the test framework, which would run on in the child.
        int status = 127;
        try {
            status = tovramon_main(static_cast<int>(args.size()), argv.data());
        } catch (...) {
            abort();
        }
        _exit(status & 0xFF);
    }
    during(child);
    ChildRun run;
    int status = 0;
    rusage usage{};
    pid_t ended = 0;
    for (int waited = 0; waited <= ending_ms; waited += 10) {
        ended = wait4(child, &status, WNOHANG, &usage);
        if (ended != 0) {
            break;
        }
        sleepMs(10);
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        wait4(child, &status, 0, &usage);
    }
    run.status = ended == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peak_kib = usage.ru_maxrss;
    run.out = fileText(out_path);
    run.err = fileText(err_path);
    return run;
}

// The peak memory of this process so far (KiB), which a child starts from.
long ownPeakKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(Replay, ALineOfAnyLengthIsSkippedToItsNewlineInBoundedMemory)
{
    // 256 MiB of zeros without a newline between two frames (a hole in a
    // sparse file): skipped as one line, counted, and the frame after it is
    // replayed, with no more memory than a line's worth.
    ScratchFolder here;
    const std::string log = here / "long.log";
    const std::string first = "(1700000000.000000) vcan0 308#00000C1C00000000\n";
    const std::string last = "\n(1700000000.001000) vcan0 308#0000181C00000000\n";
    const off_t hole = off_t{256} << 20;
    {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        ASSERT_EQ(pwrite(fd, last.data(), last.size(), static_cast<off_t>(first.size()) + hole),
                  static_cast<ssize_t>(last.size()));
        close(fd);
    }
    const int input = open("/dev/null", O_RDONLY);
    const long before = ownPeakKib();
    const ChildRun run = runInChild(
        {"--replay", log, "--fast", "--log"}, input, [](pid_t) {}, 30000);
    close(input);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2U) << run.err;
    EXPECT_EQ(withoutStamp(lines[1]), " vcan0 308#0000181C00000000");
    for (const std::string& said :
         {log + ":2: longer than 256 bytes, not a log line\n",
          std::string("tovramon: 1 of 3 lines were not log lines, skipped\n")}) {
        EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
    }
    EXPECT_LT(run.peak_kib - before, 64 * 1024) << "KiB more than this process's peak";
}

TEST(Replay, ASignalEndsAWaitOnAnIdlePipeOrAnEndlessLine)
{
    // Stopped while it waits for its first frame: on a pipe no one writes to
    // (but keeps open), or within a line that never ends. The run ends within
    // a second of the signal, with its summary, and exit status 0.
    struct Case {
        const char* what;
        int signal;
    };
    for (const Case& c : {Case{"an idle pipe", SIGTERM}, Case{"an idle pipe", SIGINT},
                          Case{"/dev/zero", SIGTERM}}) {
        int ends[2] = {-1, -1};
        int input = -1;
        if (std::strcmp(c.what, "/dev/zero") == 0) {
            input = open("/dev/zero", O_RDONLY);
        } else {
            ASSERT_EQ(pipe(ends), 0);
            input = ends[0];
        }
        ASSERT_GE(input, 0);
        bool running_before = false;
        const long before = ownPeakKib();
        const ChildRun run = runInChild(
            {"--replay", "-"}, input,
            [&](pid_t child) {
                sleepMs(500);
                int status = 0;
                running_before = waitpid(child, &status, WNOHANG) == 0;
                kill(child, c.signal);
            },
            1000);
        close(input);
        if (ends[1] >= 0) {
            close(ends[1]);
        }
        EXPECT_TRUE(running_before) << c.what << ": ended before the signal: " << run.err;
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find("tovramon: 0 frames in "), std::string::npos)
            << c.what << ": " << run.err;
        EXPECT_EQ(run.err.find("read"), std::string::npos) << c.what << ": " << run.err;
        EXPECT_LT(run.peak_kib - before, 64 * 1024) << c.what << ": KiB more than this process's";
    }
}

TEST(Replay, PacedThroughTheRunLoopGapsLongerThanItsWaitAreKept)
{
    // Gaps of 0.5 s and 0.3 s, each longer than the loop's 100 ms wait: the
    // replay takes their sum on the monotonic clock, and the stamps show them.
    const std::string log = support::tempFileWith(
        "(1700000000.000000) vcan0 7DF#01\n"
        "(1700000000.500000) vcan0 7DF#02\n"
        "(1700000000.800000) vcan0 7DF#03\n");
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const MonitorRun run = runReplay({"--replay", log, "--log"});
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double took = static_cast<double>(end.tv_sec - start.tv_sec) +
                        static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GE(took, 0.75);
    EXPECT_LT(took, 3.0);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3U) << run.out;
    EXPECT_EQ(stampOf(lines[1]) - stampOf(lines[0]), 500000);
    EXPECT_EQ(stampOf(lines[2]) - stampOf(lines[0]), 800000);
    unlink(log.c_str());
}

TEST(Replay, TheWebPageOfALogNotNamedInUtf8)
{
    // The JSON writer takes only UTF-8: a log named otherwise must not end
    // the monitor (it aborted, status 134).
    ScratchFolder here;
    const std::string log = here / "run\xff\xfe.log";
    std::ofstream(log) << "(1700000000.000000) vcan0 308#00000C1C00000000\n";
    const int input = open("/dev/null", O_RDONLY);
    const ChildRun run = runInChild(
        {"--replay", log, "--fast", "--http", "127.0.0.1:0"}, input, [](pid_t) {}, 10000);
    close(input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("tovramon: 1 frames in "), std::string::npos) << run.err;
}

TEST(Replay, AMissingFileEndsWithOneLine)
{
    const MonitorRun run = runReplay({"--replay", "/nonexistent/run.log"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tovramon: /nonexistent/run.log: No such file or directory\n");
    EXPECT_EQ(run.out, "");
}

TEST(Replay, ALogThatCannotBeReadEndsWithOneLineNamingTheCall)
{
    ScratchFolder here;
    const MonitorRun run = runReplay({"--replay", here / ""});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tovramon: " + (here / "") + ": read: Is a directory\n");
    EXPECT_EQ(run.out, "");
}

TEST(Replay, OptionsThatDoNotGoTogether)
{
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--replay", "x.log", "-d=vcan0"},
          std::vector<std::string>{"--replay", "x.log", "vcan0"},
          std::vector<std::string>{"--speed=2"}, std::vector<std::string>{"--fast"},
          std::vector<std::string>{"--replay=x.log", "--fast", "--speed=2"},
          std::vector<std::string>{"--replay=x.log", "--speed=0"},
          std::vector<std::string>{"--replay="}, std::vector<std::string>{"--linger"},
          std::vector<std::string>{"--http=70000"}, std::vector<std::string>{"--http=web"},
          std::vector<std::string>{"--http=:8080"},
          std::vector<std::string>{"--http=127.0.0.1:"}}) {
        const MonitorRun run = runReplay(bad);
        EXPECT_EQ(run.status, 2) << bad[0];
        EXPECT_EQ(run.err.rfind("tovramon: ", 0), 0U) << bad[0] << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
