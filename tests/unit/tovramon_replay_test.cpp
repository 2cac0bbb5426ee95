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
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using support::makeFrame;
using support::demoSets;
using support::MonitorRun;
using support::runMonitor;
using support::linesOf;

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

TEST(Replay, AMissingFileEndsWithOneLine)
{
    const MonitorRun run = runReplay({"--replay", "/nonexistent/run.log"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tovramon: /nonexistent/run.log: No such file or directory\n");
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
