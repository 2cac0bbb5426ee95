// The sources in their threads, on the host: a script read from a file, and
// OutGauge packets over UDP on the loopback interface. Waits are bounded
// polls for a state, never assertions about time.
#include "fake_syscalls.h"
#include "outgaugesource.h"
#include "output_capture.h"
#include "pacer.h"
#include "scriptsource.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Polls until done() or 20 s have passed (valgrind is slow); returns done().
// It sleeps with pauseFor: usleep belongs to the fake, which does not sleep.
bool eventually(const std::function<bool()>& done)
{
    const int64_t until = monotonicNs() + 20 * kNsPerSecond;
    while (!done() && monotonicNs() < until) {
        pauseFor(kNsPerMs);
    }
    return done();
}

// A source that only notes the signal mask its thread runs with.
class maskSource : public driveSource {
public:
    const char* itemName() const override { return "masks"; }
    sigset_t m_mask{};

private:
    void run() override { pthread_sigmask(SIG_SETMASK, nullptr, &m_mask); }
};

// A stop signal that reaches the source's thread sets the flag but wakes
// nothing: the sending loop would sleep on to its next deadline.
TEST(DriveSources, TheThreadBlocksEveryStopSignal)
{
    liveValues live{driveValues()};
    maskSource source;
    ASSERT_TRUE(source.start(live));
    source.stop();
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        EXPECT_EQ(sigismember(&source.m_mask, signal), 1) << strsignal(signal);
    }
    sigset_t mine;
    pthread_sigmask(SIG_SETMASK, nullptr, &mine);
    EXPECT_EQ(sigismember(&mine, SIGHUP), 0) << "the starting thread's mask is as it was";
}

TEST(DriveSources, ScriptLinesApplyAsReadAndWaitHoldsTheReading)
{
    const std::string path = support::tempFileWith(
        "mph=10 coolant=90\n"
        "bogus\n"
        "wait 0.05\n"
        "mph=20 rpm=1000\n"
        "rpm=9000");  // the last line has no newline
    support::OutputCapture err(2);
    liveValues live{driveValues()};
    {
        scriptSource script;
        ASSERT_TRUE(script.open(path));
        ASSERT_TRUE(script.start(live));
        // Settled at the wait: the lines before it are in, none after it.
        script.waitUntilSettled(monotonicNs() + 20 * kNsPerSecond);
        EXPECT_EQ(live.get().m_mph, 10U);
        EXPECT_EQ(live.get().m_rpm, 0U);
        EXPECT_TRUE(eventually([&] { return script.taken() == 4; }));
        const driveValues end = live.get();
        EXPECT_EQ(end.m_mph, 20U);
        EXPECT_EQ(end.m_display_mph, 20U);
        EXPECT_EQ(end.m_rpm, 7000U);
        EXPECT_EQ(end.m_coolant, 90U);
        EXPECT_EQ(script.refused(), 1U);
        EXPECT_EQ(script.clamped(), 1U);
    }
    EXPECT_EQ(err.text(), "tovradrive: " + path + ":2: 'bogus' is no key=value pair\n");
    unlink(path.c_str());
}

TEST(DriveSources, StopEndsAWait)
{
    const std::string path = support::tempFileWith("mph=1\nwait 1000\nmph=2\n");
    liveValues live{driveValues()};
    scriptSource script;
    ASSERT_TRUE(script.open(path));
    ASSERT_TRUE(script.start(live));
    script.waitUntilSettled(monotonicNs() + 20 * kNsPerSecond);
    script.stop();  // returns instead of waiting 1000 s
    EXPECT_EQ(live.get().m_mph, 1U);
    unlink(path.c_str());
}

// A line one character over the limit (4096, the documented one) is refused
// whole, with its place; one at the limit is read; the lines after it count
// on.
TEST(DriveSources, AnOverlongLineIsRefusedWholeWithItsPlace)
{
    // Values at both ends, so that a line cut short would still apply one.
    const std::string over = "mph=99" + std::string(4096 - 10, ' ') + "rpm=5";
    const std::string atLimit = "coolant=70" + std::string(4096 - 10, ' ');
    ASSERT_EQ(over.size(), 4097U);
    ASSERT_EQ(atLimit.size(), 4096U);
    const std::string path =
        support::tempFileWith("mph=10\n" + over + "\n" + atLimit + "\nrpm=100\n" + over);
    support::OutputCapture err(2);
    liveValues live{driveValues()};
    {
        scriptSource script;
        ASSERT_TRUE(script.open(path));
        ASSERT_TRUE(script.start(live));
        EXPECT_TRUE(eventually([&] { return script.taken() + script.refused() == 5; }));
        EXPECT_EQ(script.taken(), 3U);
        EXPECT_EQ(script.refused(), 2U);
    }
    const driveValues end = live.get();
    EXPECT_EQ(end.m_mph, 10U);
    EXPECT_EQ(end.m_rpm, 100U);
    EXPECT_EQ(end.m_coolant, 70U);
    EXPECT_EQ(err.text(), "tovradrive: " + path + ":2: line longer than 4096 characters\n" +
                              "tovradrive: " + path + ":5: line longer than 4096 characters\n");
    unlink(path.c_str());
}

// A script that cannot be read fails the source, with the line naming the
// read, and asks for the end of the run; what was read before stays.
TEST(DriveSources, AScriptThatCannotBeReadFailsTheSource)
{
    char folder[] = "/tmp/tovra-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    support::OutputCapture err(2);
    liveValues live{driveValues()};
    std::atomic<int> asked{0};
    {
        scriptSource script;
        ASSERT_TRUE(script.open(folder)) << "a folder opens; reading it fails";
        ASSERT_TRUE(script.start(live, [&] { ++asked; }));
        EXPECT_TRUE(eventually([&] { return script.failed(); }));
        EXPECT_EQ(asked, 1);
    }
    EXPECT_EQ(err.text(), std::string("tovradrive: ") + folder + ": read: Is a directory\n");
    rmdir(folder);
}

TEST(DriveSources, AReadErrorLaterInTheScriptFailsTheSource)
{
    // Standard input a pipe that stays readable, its reads faked: the first
    // gives two lines, the second fails as a hung-up terminal does.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
    const int savedStdin = dup(0);
    ASSERT_EQ(dup2(pipeEnds[0], 0), 0);
    fake::reset();
    fake::own(0);
    const std::string lines = "mph=10\nrpm=2000\n";
    fake::queueMessage(lines.data(), lines.size());
    fake::next("read", static_cast<long>(lines.size()));
    fake::next("read", -1, EIO);
    support::OutputCapture err(2);
    liveValues live{driveValues()};
    std::atomic<int> asked{0};
    {
        scriptSource script;
        ASSERT_TRUE(script.open("-"));
        ASSERT_TRUE(script.start(live, [&] { ++asked; }));
        EXPECT_TRUE(eventually([&] { return script.failed(); }));
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(script.taken(), 2U);
    }
    fake::reset();
    dup2(savedStdin, 0);
    close(savedStdin);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    EXPECT_EQ(live.get().m_mph, 10U);
    EXPECT_EQ(live.get().m_rpm, 2000U);
    EXPECT_EQ(err.text(), "tovradrive: stdin: read: Input/output error\n");
}

TEST(DriveSources, AMissingScriptIsNotOpened)
{
    scriptSource script;
    EXPECT_FALSE(script.open("/nonexistent/drive.txt"));
    EXPECT_EQ(errno, ENOENT);
}

// A free UDP port on the loopback interface.
sockaddr_in freePort()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(fd);
    return address;
}

void sendPacket(const sockaddr_in& to, float speed, float rpm, size_t size = 92)
{
    std::vector<unsigned char> packet(96, 0);
    std::memcpy(&packet[12], &speed, 4);  // the host is little-endian, as the packet
    std::memcpy(&packet[16], &rpm, 4);
    packet.resize(size);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to),
              static_cast<ssize_t>(size));
    close(fd);
}

TEST(DriveSources, OutGaugePacketsRestOnSilenceAndComeBack)
{
    const sockaddr_in address = freePort();
    support::OutputCapture err(2);
    driveValues start;
    start.m_coolant = 80;
    start.m_mph = 5;
    liveValues live{start};
    {
        outgaugeSource packets(defaultLampMap(), 1.0);
        ASSERT_TRUE(packets.open(address));
        outgaugeSource second(defaultLampMap(), 1.0);
        EXPECT_FALSE(second.open(address));
        EXPECT_EQ(errno, EADDRINUSE);
        ASSERT_TRUE(packets.start(live));
        sendPacket(address, 10, 3000, 50);  // ignored
        sendPacket(address, 39.33912F, 3000);
        EXPECT_TRUE(eventually([&] { return live.get().m_mph == 88; }));
        EXPECT_EQ(live.get().m_rpm, 3000U);
        EXPECT_EQ(live.get().m_coolant, 0U);  // the packet's EngTemp
        EXPECT_TRUE(eventually([&] { return live.get().m_rpm == 0; })) << "at rest";
        EXPECT_EQ(live.get().m_mph, 0U);
        sendPacket(address, 10, 2000);
        EXPECT_TRUE(eventually([&] { return live.get().m_rpm == 2000; }));
        EXPECT_EQ(packets.refused(), 1U);
        EXPECT_TRUE(eventually([&] { return packets.taken() == 2; }));
    }
    const std::string text = err.text();
    EXPECT_NE(text.find("tovradrive: OutGauge packet ignored: 50 bytes, not 92 or more (more are "
                        "only counted)\n"),
              std::string::npos)
        << text;
    const size_t rest = text.find("tovradrive: no OutGauge packet for 1 s, gauges at rest\n");
    const size_t back = text.find("tovradrive: OutGauge packets again, gauges follow them\n");
    EXPECT_NE(rest, std::string::npos) << text;
    EXPECT_NE(back, std::string::npos) << text;
    EXPECT_LT(rest, back);
}

// Bad packets of every kind: one line for the first, the rest only counted.
TEST(DriveSources, OneLineForManyIgnoredOutGaugePackets)
{
    const sockaddr_in address = freePort();
    support::OutputCapture err(2);
    liveValues live{driveValues()};
    {
        outgaugeSource packets(defaultLampMap(), 100.0);
        ASSERT_TRUE(packets.open(address));
        ASSERT_TRUE(packets.start(live));
        sendPacket(address, 10, 3000, 91);
        sendPacket(address, NAN, 3000);
        sendPacket(address, 10, INFINITY);
        sendPacket(address, 10, 3000, 0);
        sendPacket(address, 10, 1234);  // the last, taken: all before it were read
        EXPECT_TRUE(eventually([&] { return packets.taken() == 1; }));
        EXPECT_EQ(packets.refused(), 4U);
        EXPECT_EQ(live.get().m_rpm, 1234U);
        // A mod's longer packet is read whole, its standard fields taken.
        sendPacket(address, 10, 4321, 1400);
        EXPECT_TRUE(eventually([&] { return packets.taken() == 2; }));
        EXPECT_EQ(live.get().m_rpm, 4321U);
    }
    EXPECT_EQ(err.text(),
              "tovradrive: OutGauge packet ignored: 91 bytes, not 92 or more (more are only "
              "counted)\n");
}

}  // namespace
