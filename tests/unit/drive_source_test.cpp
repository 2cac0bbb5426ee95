// The sources in their threads, on the host: a script read from a file, and
// OutGauge packets over UDP on the loopback interface. Waits are bounded
// polls for a state, never assertions about time.
#include "fake_syscalls.h"
#include "outgaugesource.h"
#include "output_capture.h"
#include "pacer.h"
#include "packet_writer.h"
#include "scriptsource.h"
#include "telemetrysource.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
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

// A UDP socket on the loopback interface that sends the test's packets from
// a port of its own, named in the driver's lines.
class udpSender {
public:
    udpSender() : m_fd(socket(AF_INET, SOCK_DGRAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_name = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        m_port = ntohs(address.sin_port);
    }
    ~udpSender() { close(m_fd); }
    udpSender(const udpSender&) = delete;
    udpSender& operator=(const udpSender&) = delete;

    void send(const sockaddr_in& to, const support::packetWriter& packet) const
    {
        EXPECT_EQ(sendto(m_fd, packet.data(), packet.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(packet.size()));
    }

    std::string m_name;
    unsigned m_port = 0;

private:
    int m_fd;
};

// A Forza Horizon packet (324 bytes): IsRaceOn @0, EngineMaxRpm @8,
// CurrentEngineRpm @16, the Dash at 244 with Speed @256, HandBrake @318.
support::packetWriter horizon(int raceOn, float speed, float rpm, float maxRpm, unsigned handbrake)
{
    support::packetWriter p(324);
    p.u32(0, static_cast<uint32_t>(raceOn)).f32(8, maxRpm).f32(16, rpm);
    p.f32(256, speed).u8(318, handbrake);
    return p;
}

// An F1 Car Telemetry packet (1352 bytes) for player 2, record at 29 + 120:
// speed u16 @+0 km/h, engineRPM @+16, revLightsPercent @+19, engineTemperature @+38.
support::packetWriter f1Telemetry(unsigned format, unsigned kmh, unsigned rpm, unsigned revLights,
                                  unsigned temperature)
{
    support::packetWriter p(1352);
    p.u16(0, format).u8(6, 6).u8(27, 2);
    p.u16(149, kmh).u16(165, rpm).u8(168, revLights).u16(187, temperature);
    return p;
}

// An F1 Session packet: gamePaused @43.
support::packetWriter f1Session(unsigned paused)
{
    support::packetWriter p(753);
    p.u16(0, 2025).u8(6, 1).u8(43, paused);
    return p;
}

// An OutGauge packet of 96 bytes: Speed @12, RPM @16, EngTemp @24.
support::packetWriter outgauge(float speed, float rpm, float temp)
{
    support::packetWriter p(96);
    p.f32(12, speed).f32(16, rpm).f32(24, temp);
    return p;
}

telemetryRules rulesWithTimeout(double seconds)
{
    telemetryRules rules;
    rules.m_timeout_seconds = seconds;
    return rules;
}

std::string valuesOf(const liveValues& live)
{
    const driveValues v = live.get();
    return std::to_string(v.m_mph) + "/" + std::to_string(v.m_rpm) + "/" +
           std::to_string(v.m_coolant) + "/" + std::to_string(v.m_lamps);
}

// Four games on one port, told apart packet by packet: the values each
// gives (mph/rpm/coolant/lamps, worked out from the layouts), one line for
// the first packet of each kind, and one for the first that fits none.
TEST(TelemetrySource, FourGamesOnOnePort)
{
    const sockaddr_in address = freePort();
    support::OutputCapture err(2);
    driveValues start;
    start.m_coolant = 80;
    liveValues live{start};
    udpSender game;
    {
        telemetrySource packets(rulesWithTimeout(100));
        ASSERT_TRUE(packets.open(address));
        ASSERT_TRUE(packets.start(live));
        // 39.33912 m/s = 88 mph; 3000 of 8000 rpm onto the dial: 2625; the
        // handbrake lights 0x04; Forza has no coolant: the start's stays.
        game.send(address, horizon(1, 39.33912F, 3000, 8000, 1));
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "88/2625/80/4"; })) << valuesOf(live);
        game.send(address, horizon(1, 39.33912F, 7200, 8000, 0));  // 90 %: shift, 0x20
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "88/6300/80/32"; }))
            << valuesOf(live);
        // 100 km/h = 62 mph; F1's maximum is not known yet: true rpm; rev lights full.
        game.send(address, f1Telemetry(2024, 100, 5000, 100, 95));
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "62/5000/95/32"; }))
            << valuesOf(live);
        support::packetWriter junk(50);
        game.send(address, junk);
        game.send(address, f1Telemetry(2026, 100, 5000, 100, 95));  // counted only
        game.send(address, outgauge(10, 1234, 70));                 // 22 mph
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "22/1234/70/0"; })) << valuesOf(live);
        EXPECT_EQ(packets.taken(), 4U);
        EXPECT_EQ(packets.refused(), 2U);
    }
    EXPECT_EQ(err.text(), "tovradrive: Forza Horizon packets (324 bytes) from " + game.m_name +
                              "\n"
                              "tovradrive: F1 2024 Car Telemetry packets (1352 bytes) from " +
                              game.m_name +
                              "\n"
                              "tovradrive: packet from " +
                              game.m_name +
                              " ignored: 50 bytes, no packet of OutGauge, Forza, F1 or DiRT (more "
                              "are only counted)\n"
                              "tovradrive: OutGauge packets (96 bytes) from " +
                              game.m_name + "\n");
}

// With --game, every packet is read as that game's: the first refused
// one is named with the game's reason (a Forza packet's IsRaceOn 1 is read
// as F1's packetFormat).
TEST(TelemetrySource, AGameNamedRefusesTheOthers)
{
    const sockaddr_in address = freePort();
    support::OutputCapture err(2);
    liveValues live{driveValues()};
    udpSender game;
    {
        telemetryRules rules = rulesWithTimeout(100);
        rules.m_game = telemetryGame::kF1;
        telemetrySource packets(rules);
        ASSERT_TRUE(packets.open(address));
        ASSERT_TRUE(packets.start(live));
        game.send(address, horizon(1, 39.33912F, 3000, 8000, 1));
        game.send(address, f1Telemetry(2026, 100, 5000, 100, 95));
        game.send(address, f1Telemetry(2023, 100, 5000, 100, 95));
        EXPECT_TRUE(eventually([&] { return packets.taken() == 1; }));
        EXPECT_EQ(packets.refused(), 2U);
    }
    EXPECT_EQ(err.text(), "tovradrive: F1 packet from " + game.m_name +
                              " ignored: packet format 1, not 2023, 2024 or 2025 (more are only "
                              "counted)\n"
                              "tovradrive: F1 2023 Car Telemetry packets (1352 bytes) from " +
                              game.m_name + "\n");
}

// Each game's pause parks the gauges, with one line when it starts and one
// when driving resumes; silence for the timeout does too.
TEST(TelemetrySource, PausesParkTheGauges)
{
    const sockaddr_in address = freePort();
    support::OutputCapture err(2);
    liveValues live{driveValues()};
    udpSender game;
    {
        telemetrySource packets(rulesWithTimeout(0.5));
        ASSERT_TRUE(packets.open(address));
        ASSERT_TRUE(packets.start(live));
        game.send(address, horizon(1, 39.33912F, 3000, 8000, 0));
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "88/2625/0/0"; })) << valuesOf(live);
        // In a menu the game sends its last speed with IsRaceOn 0: ignored.
        game.send(address, horizon(0, 39.33912F, 3000, 8000, 0));
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "0/0/0/0"; })) << valuesOf(live);
        game.send(address, horizon(0, 39.33912F, 3000, 8000, 0));
        game.send(address, horizon(1, 20, 4000, 8000, 0));  // 44.7 mph, 3500 rpm
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "45/3500/0/0"; })) << valuesOf(live);
        // F1: gamePaused in Session; telemetry while paused moves nothing.
        game.send(address, f1Telemetry(2025, 100, 5000, 0, 90));
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "62/5000/90/0"; })) << valuesOf(live);
        game.send(address, f1Session(1));
        game.send(address, f1Telemetry(2025, 200, 9000, 0, 90));
        EXPECT_TRUE(eventually([&] { return packets.taken() == 7; }));
        EXPECT_EQ(valuesOf(live), "0/0/90/0");
        game.send(address, f1Session(0));
        game.send(address, f1Telemetry(2025, 200, 6000, 0, 91));
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "124/6000/91/0"; }))
            << valuesOf(live);
        // No packet for 0.5 s: at rest, and back with the next packet.
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "0/0/91/0"; })) << valuesOf(live);
        game.send(address, f1Telemetry(2025, 100, 5000, 0, 90));
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "62/5000/90/0"; })) << valuesOf(live);
    }
    EXPECT_EQ(err.text(), "tovradrive: Forza Horizon packets (324 bytes) from " + game.m_name +
                              "\n"
                              "tovradrive: Forza paused (IsRaceOn 0), gauges at rest\n"
                              "tovradrive: Forza driving again, gauges follow it\n"
                              "tovradrive: F1 2025 Car Telemetry packets (1352 bytes) from " +
                              game.m_name +
                              "\n"
                              "tovradrive: F1 2025 Session packets (753 bytes) from " +
                              game.m_name +
                              "\n"
                              "tovradrive: F1 paused (gamePaused), gauges at rest\n"
                              "tovradrive: F1 driving again, gauges follow it\n"
                              "tovradrive: no telemetry packet for 0.5 s, gauges at rest\n"
                              "tovradrive: telemetry packets again, gauges follow them\n");
}

// DiRT's frozen packets (only the run time changes) park the gauges.
TEST(TelemetrySource, FrozenDirtPacketsPark)
{
    const sockaddr_in address = freePort();
    support::OutputCapture err(2);
    liveValues live{driveValues()};
    udpSender game;
    // speed #7 @28 = 20 m/s (45 mph), engine rate #37 @148 = 314.159265 rad/s (3000 rpm),
    // max rpm #63 @252 = 785.398163 rad/s (7500 rpm): 3000 onto the dial = 2800.
    const auto dirt = [](float runTime, float speed) {
        support::packetWriter p(264);
        p.f32(0, runTime)
            .f32(4, runTime)
            .f32(28, speed)
            .f32(148, 314.159265F)
            .f32(252, 785.398163F);
        return p;
    };
    {
        telemetrySource packets(rulesWithTimeout(100));
        ASSERT_TRUE(packets.open(address));
        ASSERT_TRUE(packets.start(live));
        game.send(address, dirt(1, 20));
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "45/2800/0/0"; })) << valuesOf(live);
        for (int i = 0; i < 10; ++i) {
            support::packetWriter frozen = dirt(1, 20);
            frozen.f32(0, 2.0F + static_cast<float>(i));  // the run time goes on
            game.send(address, frozen);
        }
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "0/0/0/0"; })) << valuesOf(live);
        game.send(address, dirt(3, 20));
        EXPECT_TRUE(eventually([&] { return valuesOf(live) == "45/2800/0/0"; })) << valuesOf(live);
    }
    EXPECT_EQ(err.text(), "tovradrive: DiRT packets (264 bytes) from " + game.m_name +
                              "\n"
                              "tovradrive: DiRT paused (frozen packets), gauges at rest\n"
                              "tovradrive: DiRT driving again, gauges follow it\n");
}

std::vector<unsigned char> fileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

uint32_t le32(const std::vector<unsigned char>& b, size_t at)
{
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 |
           static_cast<uint32_t>(b.at(at + 3)) << 24;
}

unsigned be16(const std::vector<unsigned char>& b, size_t at)
{
    return b.at(at) << 8 | b.at(at + 1);
}

// A datagram of a recording, read by hand from the pcap file format: a
// 24-byte file header, then per record 16 bytes (seconds, microseconds,
// captured and original length) and the raw IPv4 packet.
struct handRecord {
    uint32_t seconds, micros;
    std::string from, to;
    std::vector<unsigned char> payload;
};

std::vector<handRecord> readPcapByHand(const std::vector<unsigned char>& file, uint32_t& linkType)
{
    std::vector<handRecord> records;
    EXPECT_GE(file.size(), 24U);
    if (file.size() < 24) {
        return records;
    }
    EXPECT_EQ(le32(file, 0), 0xA1B2C3D4U) << "microsecond pcap, little-endian";
    EXPECT_EQ(file[4] | file[5] << 8, 2);  // version 2.4
    EXPECT_EQ(file[6] | file[7] << 8, 4);
    linkType = le32(file, 20);
    size_t at = 24;
    while (at + 16 <= file.size()) {
        handRecord r;
        r.seconds = le32(file, at);
        r.micros = le32(file, at + 4);
        const uint32_t caplen = le32(file, at + 8);
        EXPECT_EQ(le32(file, at + 12), caplen);
        const size_t ip = at + 16;
        EXPECT_EQ(file.at(ip), 0x45);
        EXPECT_EQ(file.at(ip + 9), 17) << "UDP";
        EXPECT_EQ(be16(file, ip + 2), caplen);
        const auto address = [&](size_t a, size_t port) {
            return std::to_string(file.at(a)) + "." + std::to_string(file.at(a + 1)) + "." +
                   std::to_string(file.at(a + 2)) + "." + std::to_string(file.at(a + 3)) + ":" +
                   std::to_string(be16(file, port));
        };
        r.from = address(ip + 12, ip + 20);
        r.to = address(ip + 16, ip + 22);
        EXPECT_EQ(be16(file, ip + 24), caplen - 20);
        r.payload.assign(file.begin() + static_cast<long>(ip + 28),
                         file.begin() + static_cast<long>(at + 16 + caplen));
        records.push_back(r);
        at += 16 + caplen;
    }
    EXPECT_EQ(at, file.size()) << "a record cut short";
    return records;
}

// --record writes every datagram received, refused ones too, with its
// sender and arrival time; --telemetry-file plays it back to the same values.
TEST(TelemetrySource, ARecordingHoldsEveryDatagramAndPlaysBack)
{
    const sockaddr_in address = freePort();
    const std::string path = support::tempFileWith("");
    liveValues live{driveValues()};
    udpSender game;
    const support::packetWriter sent[] = {horizon(1, 39.33912F, 3000, 8000, 1),
                                          support::packetWriter(50),
                                          f1Telemetry(2024, 100, 5000, 100, 95)};
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    std::string liveLines;
    {
        support::OutputCapture err(2);
        telemetrySource packets(rulesWithTimeout(100));
        ASSERT_TRUE(packets.open(address));
        std::string reason;
        ASSERT_TRUE(packets.record(path, reason)) << reason;
        ASSERT_TRUE(packets.start(live));
        for (const auto& packet : sent) {
            game.send(address, packet);
        }
        EXPECT_TRUE(eventually([&] { return packets.taken() == 2; }));
        liveLines = err.text();
    }
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &after);
    uint32_t linkType = 0;
    const std::vector<handRecord> records = readPcapByHand(fileBytes(path), linkType);
    EXPECT_EQ(linkType, 101U) << "LINKTYPE_RAW";
    ASSERT_EQ(records.size(), 3U);
    const std::string to = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].payload, sent[i].bytes()) << "datagram " << i;
        EXPECT_EQ(records[i].from, game.m_name) << "datagram " << i;
        EXPECT_EQ(records[i].to, to) << "datagram " << i;
        EXPECT_GE(records[i].seconds, static_cast<uint32_t>(before.tv_sec)) << "datagram " << i;
        EXPECT_LE(records[i].seconds, static_cast<uint32_t>(after.tv_sec)) << "datagram " << i;
        EXPECT_LT(records[i].micros, 1000000U);
    }

    liveValues played{driveValues()};
    std::string playedLines;
    {
        support::OutputCapture err(2);
        telemetrySource recording(rulesWithTimeout(100));
        std::string reason;
        ASSERT_TRUE(recording.play(path, 1, reason)) << reason;
        ASSERT_TRUE(recording.start(played));
        EXPECT_TRUE(eventually([&] { return recording.taken() + recording.refused() == 3; }));
        // Stopped after its last datagram, the source has said the recording
        // ended (the capture's text ends the capture: read once, after that).
        recording.stop();
        playedLines = err.text();
    }
    EXPECT_EQ(valuesOf(played), valuesOf(live));
    EXPECT_EQ(valuesOf(played), "62/5000/95/32");
    EXPECT_EQ(playedLines, liveLines + "tovradrive: end of the recording, 3 datagrams played\n");
    unlink(path.c_str());
}

// A recording that cannot be written fails the source (the run ends, exit
// 1) with one line naming the call: no run reports success after losing data.
TEST(TelemetrySource, ARecordingThatCannotBeWrittenFailsTheSource)
{
    const sockaddr_in address = freePort();
    support::OutputCapture err(2);
    liveValues live{driveValues()};
    udpSender game;
    std::atomic<bool> ended{false};
    {
        telemetrySource packets(rulesWithTimeout(100));
        ASSERT_TRUE(packets.open(address));
        std::string reason;
        ASSERT_TRUE(packets.record("/dev/full", reason)) << reason;
        ASSERT_TRUE(packets.start(live, [&] { ended = true; }));
        game.send(address, horizon(1, 39.33912F, 3000, 8000, 1));
        EXPECT_TRUE(eventually([&] { return ended.load(); }));
        EXPECT_TRUE(packets.failed());
        EXPECT_EQ(packets.taken(), 0U);
    }
    EXPECT_EQ(err.text(), "tovradrive: cannot record: pcap_dump_flush: No space left on device\n");
}

// tcpdump, an independent reader of the file, lists the three datagrams.
TEST(TelemetrySource, TcpdumpReadsTheRecording)
{
    if (system("command -v tcpdump >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tcpdump is not installed: the recording is not checked by it";
    }
    const sockaddr_in address = freePort();
    const std::string path = support::tempFileWith("");
    liveValues live{driveValues()};
    udpSender game;
    {
        support::OutputCapture err(2);
        telemetrySource packets(rulesWithTimeout(100));
        ASSERT_TRUE(packets.open(address));
        std::string reason;
        ASSERT_TRUE(packets.record(path, reason)) << reason;
        ASSERT_TRUE(packets.start(live));
        game.send(address, horizon(1, 10, 3000, 8000, 1));
        game.send(address, f1Telemetry(2024, 100, 5000, 100, 95));
        EXPECT_TRUE(eventually([&] { return packets.taken() == 2; }));
    }
    const std::string command = "tcpdump -nn -r " + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        listing += line;
    }
    EXPECT_EQ(pclose(pipe), 0) << listing;
    const std::string route = game.m_name.substr(0, game.m_name.find(':')) + "." +
                              std::to_string(game.m_port) + " > 127.0.0.1." +
                              std::to_string(ntohs(address.sin_port)) + ": UDP, length ";
    EXPECT_NE(listing.find(route + "324\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(route + "1352\n"), std::string::npos) << listing;
    unlink(path.c_str());
}

// A capture written by hand as tcpdump writes one on Ethernet: played at its
// own pace, faster with a speed, and a file that is no capture is refused.
TEST(TelemetrySource, PlaybackKeepsThePace)
{
    // Two Forza packets 0.6 s apart (rpm 1000 then 2000 of a 7000 maximum).
    const auto record = [](std::string& file, uint32_t seconds, uint32_t micros,
                           const support::packetWriter& payload) {
        std::vector<unsigned char> frame(14 + 28, 0);
        frame[12] = 0x08;  // IPv4
        frame[14] = 0x45;
        const size_t total = 28 + payload.size();
        frame[16] = static_cast<unsigned char>(total >> 8);
        frame[17] = static_cast<unsigned char>(total);
        frame[22] = 64;
        frame[23] = 17;
        const unsigned char hosts[8] = {127, 0, 0, 1, 127, 0, 0, 1};
        std::memcpy(&frame[26], hosts, 8);
        frame[34] = 0x13;  // from port 5000
        frame[35] = 0x88;
        frame[36] = 0x14;  // to port 5300
        frame[37] = 0xB4;
        frame[38] = static_cast<unsigned char>((8 + payload.size()) >> 8);
        frame[39] = static_cast<unsigned char>(8 + payload.size());
        frame.insert(frame.end(), payload.bytes().begin(), payload.bytes().end());
        support::packetWriter header(16);
        header.u32(0, seconds).u32(4, micros).u32(8, static_cast<uint32_t>(frame.size()));
        header.u32(12, static_cast<uint32_t>(frame.size()));
        file.append(header.bytes().begin(), header.bytes().end());
        file.append(frame.begin(), frame.end());
    };
    support::packetWriter fileHeader(24);
    fileHeader.u32(0, 0xA1B2C3D4).u16(4, 2).u16(6, 4).u32(16, 262144).u32(20, 1);
    std::string capture(fileHeader.bytes().begin(), fileHeader.bytes().end());
    record(capture, 1700000000, 900000, horizon(1, 0, 1000, 7000, 0));
    record(capture, 1700000001, 500000, horizon(1, 0, 2000, 7000, 0));
    // An ARP frame between them: no UDP datagram, skipped and counted.
    support::packetWriter arp(16 + 42);
    arp.u32(0, 1700000001)
        .u32(4, 100000)
        .u32(8, 42)
        .u32(12, 42)
        .u8(16 + 12, 0x08)
        .u8(16 + 13, 0x06);
    const std::string arpRecord(arp.bytes().begin(), arp.bytes().end());
    capture.insert(capture.size() - (16 + 14 + 28 + 324), arpRecord);
    const std::string path = support::tempFileWith(capture);

    const auto secondsToSecondPacket = [&](double speed) {
        support::OutputCapture err(2);
        liveValues live{driveValues()};
        telemetrySource recording(rulesWithTimeout(100));
        std::string reason;
        EXPECT_TRUE(recording.play(path, speed, reason)) << reason;
        const int64_t started = monotonicNs();
        EXPECT_TRUE(recording.start(live));
        // Settled, the first datagram is taken: the first set carries it
        // (or, on a slow host at six times the pace, already the second),
        // never the values from before the recording.
        recording.waitUntilSettled(monotonicNs() + 5 * kNsPerSecond);
        EXPECT_NE(live.get().m_rpm, 0U) << "speed " << speed << ": " << valuesOf(live);
        EXPECT_TRUE(eventually([&] { return live.get().m_rpm == 2000; })) << valuesOf(live);
        const double seconds = static_cast<double>(monotonicNs() - started) / kNsPerSecond;
        // After its last datagram the source says the recording ended, then
        // waits: stopped, it has said it (the capture's text ends the capture,
        // so it is read once, after that).
        recording.stop();
        const std::string said = err.text();
        EXPECT_NE(said.find("tovradrive: Forza Horizon packets (324 bytes) from 127.0.0.1:5000\n"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("tovradrive: end of the recording, 2 datagrams played, 1 records "
                            "without a whole UDP datagram skipped\n"),
                  std::string::npos)
            << said;
        return seconds;
    };
    // 0.6 s apart: never before 0.45 s at its pace; at 6 times it, 0.1 s.
    EXPECT_GE(secondsToSecondPacket(1), 0.45);
    EXPECT_LT(secondsToSecondPacket(6), 0.45);
    unlink(path.c_str());

    const std::string text = support::tempFileWith("mph=88\n");
    telemetrySource notACapture(rulesWithTimeout(100));
    std::string reason;
    EXPECT_FALSE(notACapture.play(text, 1, reason));
    EXPECT_EQ(reason.rfind("pcap_open_offline: ", 0), 0U) << reason;
    EXPECT_FALSE(notACapture.play("/nonexistent/race.pcap", 1, reason));
    EXPECT_NE(reason.find("No such file"), std::string::npos) << reason;
    unlink(text.c_str());
}

}  // namespace
