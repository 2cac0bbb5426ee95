// The monitor's log (--log), run as the program on the fake system calls:
// candump's format, CAN FD frames, the kernel's drops, a log cut short.
#include "fake_syscalls.h"
#include "frames.h"
#include "monitor_run.h"
#include "monitorformat.h"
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
#include <linux/can/error.h>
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
using support::runMonitorWith;
using support::runMonitor;
using support::runMonitorTo;
using support::linesOf;
using support::ScratchFolder;

// The run is checked on three sides: the text on standard output, the socket options set, and the
// counts in the summary on standard error. The five frames differ in identifier width, length and
// kind, so each expected line shows a different part of the format.
TEST(Monitor, LogLinesInCandumpFormatForEveryFrame)
{
    fake::reset();
    fake::queueFrame(makeFrame(0x200, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xAB}));
    fake::queueFrame(makeFrame(0x12345678 | CAN_EFF_FLAG, {0xDE, 0xAD}));
    fake::queueFrame(makeFrame(0x7FF, {}));
    // A remote frame asks for data and carries none, so the length is set by hand after building
    // it with no bytes. The log shows that length after the R: 4 gives "123#R4".
    can_frame remote = makeFrame(0x123 | CAN_RTR_FLAG, {});
    remote.can_dlc = 4;
    fake::queueFrame(remote);
    // The identifier's flag, not its value, sets the width: 1 fits in three digits, yet as an
    // extended identifier it is written 00000001.
    fake::queueFrame(makeFrame(0x001 | CAN_EFF_FLAG, {1, 2, 3, 4, 5, 6, 7, 8}));
    // The first stamp is 1 ms short of a full second and the frames come 1 ms apart, so the second
    // one must carry: .999000 is followed by 1700000001.000000, not by a seventh digit of
    // microseconds.
    const MonitorRun run = runMonitorWith({"-f=vcan0", "--log", "--count=5"}, true, nullptr,
                                          timeval{1700000000, 999000});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "(1700000000.999000) vcan0 200#00112233445566AB\n"
              "(1700000001.000000) vcan0 12345678#DEAD\n"
              "(1700000001.001000) vcan0 7FF#\n"
              "(1700000001.002000) vcan0 123#R4\n"
              "(1700000001.003000) vcan0 00000001#0102030405060708\n");
    // The log takes the whole bus: no rules for the kernel.
    for (const fake::Call& call : fake::calls("setsockopt")) {
        EXPECT_NE(call.option, CAN_RAW_FILTER);
    }
    // Of the five frames only the first has an identifier the cluster uses. The other four, the
    // remote frame among them, count both as other and as unknown-id.
    EXPECT_NE(run.err.find("0x200=1 0x208=0"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("other=4"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("unknown-id=4"), std::string::npos) << run.err;
}

// The length comes from the size of the data while the copy stops at the 64 bytes a frame can
// hold, so callers must pass 64 bytes at most for the two to agree. Bytes not given stay zero.
canfd_frame fdFrame(canid_t id, __u8 flags, std::vector<__u8> data)
{
    canfd_frame frame{};
    frame.can_id = id;
    frame.flags = flags;
    frame.len = static_cast<__u8>(data.size());
    for (size_t i = 0; i < data.size() && i < sizeof frame.data; ++i) {
        frame.data[i] = data[i];
    }
    return frame;
}

// The size of the message is what tells a CAN FD frame from a classic one on a raw socket:
// CANFD_MTU here, CAN_MTU for the classic kind.
void queueFd(const canfd_frame& frame)
{
    fake::queueMessage(&frame, CANFD_MTU);
}

// Answers from the first recorded call that matches level, option and the size of an int; later
// calls for the same option are not looked at. False also when the option was never set.
bool optionSet(int level, int option)
{
    for (const fake::Call& call : fake::calls("setsockopt")) {
        if (call.level == level && call.option == option && call.bytes.size() == sizeof(int)) {
            // The recorded value is raw bytes, so it is copied into an int instead of being read
            // through a cast pointer.
            int value;
            std::memcpy(&value, call.bytes.data(), sizeof value);
            return value == 1;
        }
    }
    return false;
}

// After "##" comes one hex digit of flags, then the data: BRS is 1, ESI is 2 and both are 3. So
// "123##1112233" reads as flags 1 and the bytes 11 22 33.
TEST(Monitor, LogTakesCanFdFramesAndLogsThemAsCandumpDoes)
{
    fake::reset();
    std::vector<__u8> sixtyFour;
    for (int i = 0; i < 64; ++i) {
        sixtyFour.push_back(static_cast<__u8>(i));
    }
    fake::queueFrame(makeFrame(0x100, {0xAA}));
    queueFd(fdFrame(0x123, CANFD_BRS, {0x11, 0x22, 0x33}));
    queueFd(fdFrame(0x200, 0, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xAB}));
    queueFd(fdFrame(0x1ABCDEF0 | CAN_EFF_FLAG, CANFD_BRS | CANFD_ESI, sixtyFour));
    queueFd(fdFrame(0x7FF, CANFD_ESI, {}));
    const MonitorRun run =
        runMonitorWith({"-d=vcan0", "--log", "--count=5"}, true, nullptr, timeval{1700000000, 0});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "(1700000000.000000) vcan0 100#AA\n"
              "(1700000000.001000) vcan0 123##1112233\n"
              "(1700000000.002000) vcan0 200##000112233445566AB\n"
              "(1700000000.003000) vcan0 1ABCDEF0##3"
              "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
              "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F\n"
              "(1700000000.004000) vcan0 7FF##2\n");
    EXPECT_TRUE(optionSet(SOL_CAN_RAW, CAN_RAW_FD_FRAMES));
    // The FD frame with the identifier 0x200 is not the cluster's: left aside.
    EXPECT_NE(run.err.find("tovramon: 5 frames in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" 0x200=0 "), std::string::npos) << run.err;
    // The two counts overlap: other holds the classic frame 0x100 and the four FD frames, fd only
    // those four.
    EXPECT_NE(run.err.find(" other=5 fd=4\n"), std::string::npos) << run.err;
}

// A decoded run must not ask the socket for FD frames, and its summary then has no fd field at
// all, not one of 0.
TEST(Monitor, DecodedRunsTakeNoCanFdFrames)
{
    const std::vector<can_frame> frames = demoSets(1);
    for (const can_frame& frame : frames) {
        fake::queueFrame(frame);
    }
    const MonitorRun run = runMonitor({"--count=6"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(optionSet(SOL_CAN_RAW, CAN_RAW_FD_FRAMES));
    EXPECT_EQ(run.err.find("fd="), std::string::npos) << run.err;
}

// Since the kernel's count is a running total, the summary must give the latest value, 12, and not
// the sum 7 + 12 = 19. The loop checks this both with and without the log.
TEST(Monitor, FramesTheKernelDroppedAreCounted)
{
    // The kernel's count is of the socket's life, and comes once it is not
    // 0: 7 before the second frame, 12 before the third.
    for (const char* mode : {"--count=4", "--log"}) {
        fake::reset();
        const can_frame frame = makeFrame(0x308, {0, 28, 1, 0, 0, 0, 0, 0});
        fake::queueFrame(frame);
        fake::queueMessage(&frame, CAN_MTU, 7);
        fake::queueMessage(&frame, CAN_MTU, 12);
        const MonitorRun first = runMonitor({mode, "--count=3"});
        EXPECT_NE(first.err.find("tovramon: dropped by the kernel (receive queue full): 12\n"),
                  std::string::npos)
            << mode << ": " << first.err;
        EXPECT_TRUE(optionSet(SOL_SOCKET, SO_RXQ_OVFL)) << mode;
    }
    // With no count ever received, the summary still has the line, with 0.
    fake::reset();
    fake::queueFrame(makeFrame(0x308, {0, 28, 1, 0, 0, 0, 0, 0}));
    const MonitorRun none = runMonitor({"--count=1"});
    EXPECT_NE(none.err.find("tovramon: dropped by the kernel (receive queue full): 0\n"),
              std::string::npos)
        << none.err;
}

// Calls the formatter directly, without a run, for stamps and identifiers at the edges:
// microseconds padded to six digits (5 becomes 000005), seconds beyond a signed 32-bit range or
// below zero, and an error frame, whose flag stays in the printed identifier: 0x20000000 | 0x40
// gives 20000040.
TEST(Monitor, LogLineCorners)
{
    struct Case {
        canid_t id;
        __u8 len;
        bool fd;
        timeval stamp;
        const char* line;
    };
    const Case cases[] = {
        {0x000, 0, false, {0, 0}, "(0.000000) can0 000#\n"},
        {0x7FF, 1, false, {9, 5}, "(9.000005) can0 7FF#AA\n"},
        {0x1FFFFFFF | CAN_EFF_FLAG,
         2,
         false,
         {4102444800, 999999},
         "(4102444800.999999) can0 1FFFFFFF#AABB\n"},
        {0x00000000 | CAN_EFF_FLAG,
         0,
         false,
         {1700000000, 10},
         "(1700000000.000010) can0 00000000#\n"},
        {0x123 | CAN_RTR_FLAG, 0, false, {1, 0}, "(1.000000) can0 123#R\n"},
        {CAN_ERR_FLAG | CAN_ERR_BUSOFF,
         8,
         false,
         {1, 0},
         "(1.000000) can0 20000040#AABBCCDDEEFF0011\n"},
        {0x5A5, 12, true, {1, 0}, "(1.000000) can0 5A5##0AABBCCDDEEFF001122334455\n"},
        {0x5A5, 0, false, {-1, 0}, "(-1.000000) can0 5A5#\n"},
    };
    const __u8 data[12] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (const Case& c : cases) {
        canfd_frame frame{};
        frame.can_id = c.id;
        frame.len = c.len;
        // All 12 bytes go in whatever the length says, so a formatter that ignored the length
        // would print bytes the expected line lacks.
        std::memcpy(frame.data, data, sizeof data);
        char line[256];
        const int n = formatLogLine(line, sizeof line, frame, c.fd, c.stamp, "can0");
        // A result of zero or less becomes an empty string, which fails the comparison; cast to
        // size_t, a negative one would be a huge length.
        EXPECT_EQ(std::string(line, n > 0 ? static_cast<size_t>(n) : 0), c.line);
    }
}

TEST(Monitor, ALogCutShortHoldsWholeLinesAndTheSummaryCountsThem)
{
    // A file that may not grow beyond 1,000 bytes takes about 20 log lines.
    ScratchFolder here;
    fake::reset();
    for (int i = 0; i < 5000; ++i) {
        fake::queueFrame(makeFrame(0x200, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}));
    }
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 1000;
    // By default SIGXFSZ ends the process. Ignored, it lets the write beyond the limit fail with
    // EFBIG, the "File too large" expected below.
    void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const MonitorRun run = runMonitorTo({"--log", "--count=5000"}, (here / "run.log").c_str());
    // Limit and signal belong to the whole process, so both are put back before the checks, where
    // a failed ASSERT would leave the test.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, was);

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("tovramon: standard output: File too large\n"), std::string::npos)
        << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n') << "a line cut in the middle";
    // The number in the message must equal the lines really in the file, not the frames read or
    // formatted before the write failed.
    EXPECT_NE(
        run.err.find("only the first " + std::to_string(lines.size()) + " frames were written"),
        std::string::npos)
        << lines.size() << " lines; " << run.err;
    // The last 26 characters are everything after the stamp: 6 for " can0 ", 4 for "200#" and 16
    // hex digits.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(line.size() - 26), " can0 200#0011223344556677") << line;
    }
    // The run ended at the failure, not after all 5000 frames.
    EXPECT_EQ(run.err.find("5000 frames in"), std::string::npos) << run.err;
}

}  // namespace
