// The monitor program, built into this test with its main renamed, run
// against the fake system calls: its summary, its command line, the end of
// a run whose output fails, and the bus source's times. Each output has its
// own file beside this one.
#include "bussource.h"
#include "fake_syscalls.h"
#include "frames.h"
#include "linkhealth.h"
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
using support::runMonitorTo;
using support::linesOf;

TEST(Monitor, ReportsAnomaliesInTheSummary)
{
    fake::reset();
    fake::queueFrame(makeFrame(0x308, {0, 28, 1, 0, 0, 0, 0, 0}));  // 7001 rpm
    fake::queueFrame(makeFrame(0x608, {90}));                       // length 1
    fake::queueFrame(makeFrame(0x312, {0, 0, 0, 0, 0, 0, 0, 4}));
    const MonitorRun run = runMonitor({"--count=3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("anomalies: bad-length=1 reserved-byte=1 out-of-range=1\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(linesOf(run.out).back(),
              "mph=- kmh=- rpm=7001 coolant=- display=- lamps=- flags=- alert=-");
}

// Error frames from the controller, written by hand from <linux/can/error.h>
// (0x20 ACK, 0x08 protocol, 0x80 bus error; 0x04 controller, data[1] 0x20 tx
// passive, 0x200 counters in data[6] and data[7]; 0x40 bus-off): asked for
// from the kernel, counted apart from the cluster's frames and logged as
// candump -L logs them.
TEST(Monitor, ErrorFramesAreAskedForCountedAsSuchAndLogged)
{
    for (const bool log : {false, true}) {
        fake::reset();
        fake::queueFrame(makeFrame(0x200000A8, {0, 0, 0, 0x19, 0, 0, 0, 0}));
        fake::queueFrame(makeFrame(0x20000204, {0, 0x20, 0, 0, 0, 0, 0x80, 0}));
        fake::queueFrame(makeFrame(0x608, {90, 0, 0, 0, 0, 0, 0, 0}));
        fake::queueFrame(makeFrame(0x20000040, {0, 0, 0, 0, 0, 0, 0, 0}));
        const MonitorRun run = log ? runMonitor({"--count=4", "--log"}) : runMonitor({"--count=4"});
        EXPECT_EQ(run.status, 0) << run.err;
        bool asked = false;
        for (const fake::Call& call : fake::calls("setsockopt")) {
            if (call.level == SOL_CAN_RAW && call.option == CAN_RAW_ERR_FILTER &&
                call.bytes.size() == 4) {
                uint32_t mask = 0;
                std::memcpy(&mask, call.bytes.data(), 4);
                asked = mask == CAN_ERR_MASK;
            }
        }
        EXPECT_TRUE(asked) << "CAN_RAW_ERR_FILTER with every class";
        for (const char* said :
             {"tovramon: 4 frames in ", " 0x608=1 other=0", " error-frames=3\n",
              "tovramon: bus: error frames 3 (no ACK 1, bus-off 1), last state bus-off (worst "
              "bus-off), tx errors 128, rx errors 0\n",
              "tovramon: anomalies: bus=bus-off no-ack=1\n"}) {
            EXPECT_NE(run.err.find(said), std::string::npos) << said << "\n" << run.err;
        }
        EXPECT_EQ(run.err.find("unknown-id"), std::string::npos) << run.err;
        if (log) {
            const std::vector<std::string> lines = linesOf(run.out);
            ASSERT_EQ(lines.size(), 4U) << run.out;
            EXPECT_NE(lines[0].find(") can0 200000A8#0000001900000000"), std::string::npos)
                << lines[0];
            EXPECT_NE(lines[3].find(") can0 20000040#0000000000000000"), std::string::npos)
                << lines[3];
        } else {
            EXPECT_EQ(linesOf(run.out).size(), 1U) << run.out;
        }
    }
}

// The kernel's local copies of frames sent from this machine carry
// MSG_DONTROUTE; those that came in through the interface do not. The live
// monitor counts the first apart (the interface's kind is unknown here: the
// host has no can0, so nothing says it is virtual).
TEST(Monitor, FramesSentFromThisMachineAreCountedApart)
{
    fake::reset();
    const can_frame frame = makeFrame(0x608, {90, 0, 0, 0, 0, 0, 0, 0});
    const int marks[] = {MSG_DONTROUTE, 0, MSG_DONTROUTE, 0, MSG_DONTROUTE | MSG_CONFIRM};
    for (const int flags : marks) {
        fake::queueMessage(&frame, sizeof frame, 0, flags);
    }
    const MonitorRun run = runMonitor({"--count=5"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("tovramon: 5 frames in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\ntovramon: 3 frames were sent from the monitoring machine itself: "
                           "they show what was sent, not necessarily what the bus carried\n"),
              std::string::npos)
        << run.err;
}

// The summary's line of local frames, by what the interface said of itself:
// on vcan (no controller) every frame comes from this machine and is what its
// bus carried, so it is not said; where the interface is a controller, or its
// kind is unknown (a replay, or rtnetlink failed), it is.
TEST(Monitor, TheSummarySaysLocalFramesApartExceptOnAVirtualBus)
{
    enum class Link { kUnknown, kController, kVirtual };
    struct Row {
        const char* name;
        Link link;
        uint64_t local;
        bool said;
    };
    const Row rows[] = {
        {"controller", Link::kController, 7, true},
        {"vcan", Link::kVirtual, 7, false},
        {"unknown", Link::kUnknown, 7, true},
        {"controller, none local", Link::kController, 0, false},
    };
    const std::string line =
        "tovramon: 7 frames were sent from the monitoring machine itself: "
        "they show what was sent, not necessarily what the bus carried\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        frameTally tally;
        tally.m_local_frames = row.local;
        if (row.link != Link::kUnknown) {
            bushealth::LinkHealth health;
            health.m_kind = row.link == Link::kController ? "can" : "vcan";
            health.m_up = health.m_carrier = true;
            health.m_hasController = row.link == Link::kController;
            health.m_state = row.link == Link::kController ? bushealth::CanState::ErrorActive
                                                           : bushealth::CanState::Unknown;
            tally.m_bus.noteLink(health);
        }
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        tovradec decoder;
        printSummary(out, decoder, 1.0, tally);
        fclose(out);
        const std::string summary(text, size);
        free(text);
        EXPECT_EQ(summary.find(line) != std::string::npos, row.said) << summary;
        EXPECT_EQ(summary.find("sent from the monitoring machine") != std::string::npos, row.said)
            << summary;
    }
}

TEST(Monitor, FailedConnectionExitsLikeTheDemo)
{
    fake::reset();
    fake::next("ioctl", -1, ENODEV);
    const MonitorRun run = runMonitor({"-d=nosuch0"});
    EXPECT_EQ(run.status, -1);
    EXPECT_EQ(run.err,
              "Dralvo::connect, ioctl: No such device\n"
              "tovramon: cannot open nosuch0: No such device\n");
    EXPECT_EQ(run.out, "");
}

TEST(Monitor, HelpAndBadOptions)
{
    fake::reset();
    const MonitorRun help = runMonitor({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word :
         {"-d=IFACE", "--log", "--svg FILE", "--count N", "--seconds S", "example: tovramon"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    EXPECT_TRUE(fake::calls("socket").empty());

    for (const char* bad : {"--count", "--count=0", "--count=x", "--count=-3", "--seconds=0",
                            "--seconds=soon", "--svg=", "--frobnicate"}) {
        fake::reset();
        const MonitorRun run = runMonitor({bad});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_EQ(run.err.rfind("tovramon: ", 0), 0U) << bad << ": " << run.err;
        EXPECT_TRUE(fake::calls("socket").empty()) << bad;
    }
}

TEST(Monitor, ABatchStampedBeforeThePreviousOneNeverTakesTheMonotonicTimeBack)
{
    // Batches whose kernel stamps jump an hour back, then an hour ahead (the
    // wall clock stepped between them): the frames' monotonic times never go
    // back, and never lie after the moment they were handed out.
    fake::reset();
    const int ready = eventfd(1, 0);
    ASSERT_GE(ready, 0);
    fake::next("socket", ready);
    busSource bus(true);
    ASSERT_EQ(bus.open("vcan0"), 0);
    const time_t now = time(nullptr);
    int64_t previous = 0;
    for (const time_t base : {now, now - 3600, now + 3600, now}) {
        fake::stampBase(timeval{base, 0});
        for (int i = 0; i < 3; ++i) {
            fake::queueFrame(makeFrame(0x308, {0, static_cast<unsigned>(i), 0, 0, 0, 0, 0, 0}));
        }
        for (int i = 0; i < 3; ++i) {
            receivedFrame frame{};
            ASSERT_EQ(bus.next(frame, 100000), frameSource::kFrame) << base - now << " s, " << i;
            timespec handed;
            clock_gettime(CLOCK_MONOTONIC, &handed);
            const int64_t handed_us =
                static_cast<int64_t>(handed.tv_sec) * 1000000 + handed.tv_nsec / 1000;
            EXPECT_GE(frame.m_mono_us, previous) << base - now << " s, frame " << i;
            EXPECT_LE(frame.m_mono_us, handed_us) << base - now << " s, frame " << i;
            previous = frame.m_mono_us;
        }
    }
    close(ready);
}

TEST(Monitor, AFailedWriteOfTheOutputIsReportedAndEndsTheRun)
{
    // A full device: nothing reaches it, and the run says so and fails.
    for (const char* mode : {"--log", "--count=18"}) {
        const std::vector<can_frame> frames = demoSets(3);
        for (const can_frame& frame : frames) {
            fake::queueFrame(frame);
        }
        const MonitorRun run = runMonitorTo({mode, "--count=18"}, "/dev/full");
        EXPECT_EQ(run.status, 1) << mode << ": " << run.err;
        const std::string said = "tovramon: standard output: No space left on device\n";
        EXPECT_NE(run.err.find(said), std::string::npos) << mode << ": " << run.err;
        EXPECT_EQ(run.err.find(said), run.err.rfind(said)) << mode << ": said once";
        EXPECT_NE(run.err.find(std::string("only the first 0 ") +
                               (mode[2] == 'l' ? "frames" : "lines") + " were written"),
                  std::string::npos)
            << mode << ": " << run.err;
    }
}

}  // namespace
