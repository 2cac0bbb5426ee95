// The monitor's plain decoded lines, run as the program on the fake system
// calls: one line per set, alerts, the format, the steady clock, a pipe.
#include "fake_syscalls.h"
#include "frames.h"
#include "monitor_run.h"
#include "monitorformat.h"
#include "monitoroutput.h"
#include "output_capture.h"
#include "tovra.h"
#include "tovradec.h"

#include "gaugesjson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

using fake::frameOf;
using support::makeFrame;
using support::demoSets;
using support::MonitorRun;
using support::runMonitor;
using support::linesOf;

TEST(Monitor, PlainOutputIsOneLinePerSetWithOnlyTheClusterFrames)
{
    std::vector<can_frame> frames = demoSets(3);
    ASSERT_EQ(frames.size(), 18U);
    // Strangers that the user-space rules must drop: not decoded, not counted.
    frames.insert(frames.begin() + 3, makeFrame(0x123, {1, 2, 3}));
    frames.insert(frames.begin() + 9, makeFrame(0x200 | CAN_EFF_FLAG, {0, 0, 9, 9, 9, 9, 0, 0}));
    for (const can_frame& frame : frames) {
        fake::queueFrame(frame);
    }
    const MonitorRun run = runMonitor({"-d=vcan1", "--count", "18"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesOf(run.out),
              (std::vector<std::string>{
                  "mph=1 kmh=2 rpm=100 coolant=41 display=1 lamps=0x00 flags=0x05 alert=-",
                  "mph=2 kmh=3 rpm=200 coolant=42 display=2 lamps=0x00 flags=0x05 alert=-",
                  "mph=3 kmh=5 rpm=300 coolant=43 display=3 lamps=0x00 flags=0x05 alert=-"}));
    EXPECT_NE(run.err.find("18 frames"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("0x200=3 0x208=3 0x210=3 0x308=3 0x312=3 0x550=0 0x608=3 other=0"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("anomalies: none"), std::string::npos) << run.err;

    // The kernel got the seven rules before bind, for the interface asked for.
    const std::vector<fake::Call>& calls = fake::calls();
    size_t rules = calls.size();
    size_t bind = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "setsockopt" && calls[i].option == CAN_RAW_FILTER &&
            rules == calls.size()) {
            rules = i;
        }
        if (calls[i].name == "bind") {
            bind = i;
        }
        if (calls[i].name == "ioctl" && !calls[i].ifname.empty()) {
            EXPECT_EQ(calls[i].ifname, "vcan1");
        }
    }
    ASSERT_LT(rules, bind);
    const fake::Call& filter = calls[rules];
    ASSERT_EQ(filter.bytes.size(), 7 * sizeof(can_filter));
    for (int i = 0; i < 7; ++i) {
        can_filter rule;
        std::memcpy(&rule, filter.bytes.data() + i * sizeof rule, sizeof rule);
        EXPECT_EQ(rule.can_id, tovradec::kIds[i]);
        EXPECT_EQ(rule.can_mask, CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG);
    }
}

TEST(Monitor, PlainOutputShowsAnAlertAndWhatIsNotKnownYet)
{
    fake::reset();
    {
        tovra cluster;
        ASSERT_EQ(cluster.connect("vcan0"), 0);
        cluster.setMph(200);
        cluster.setRpm(6500);
        cluster.setLamps(0x21);
        cluster.setAlert(6);
        cluster.sendData();
    }
    std::vector<can_frame> frames;
    for (const fake::Call& call : fake::calls("write")) {
        frames.push_back(frameOf(call));
    }
    ASSERT_EQ(frames.size(), 7U);
    fake::reset();
    // The set without its 0x210: the display stays unknown. Its one line
    // waits for the alert frame that follows the set's 0x608.
    for (const can_frame& frame : frames) {
        if (frame.can_id != 0x210) {
            fake::queueFrame(frame);
        }
    }
    const MonitorRun run = runMonitor({"--count=6"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesOf(run.out),
              (std::vector<std::string>{
                  "mph=200 kmh=322 rpm=6500 coolant=-40 display=- lamps=0x21 flags=- alert=0x06"}));
}

TEST(Monitor, AnAlertSwitchedOnShowsOnItsSetsLine)
{
    // Three sets; the second and third carry the alert (0x550 after 0x608).
    fake::reset();
    std::vector<can_frame> frames;
    {
        tovra cluster;
        ASSERT_EQ(cluster.connect("vcan0"), 0);
        for (int k = 1; k <= 3; ++k) {
            cluster.setMph(static_cast<unsigned char>(10 * k));
            cluster.setAlert(k >= 2 ? 6 : 0);
            cluster.sendData();
        }
    }
    for (const fake::Call& call : fake::calls("write")) {
        frames.push_back(frameOf(call));
    }
    ASSERT_EQ(frames.size(), 20U);
    fake::reset();
    for (const can_frame& frame : frames) {
        fake::queueFrame(frame);
    }
    const MonitorRun run = runMonitor({"--count=20"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesOf(run.out),
              (std::vector<std::string>{
                  "mph=10 kmh=16 rpm=0 coolant=-40 display=0 lamps=0x00 flags=0x00 alert=-",
                  "mph=20 kmh=32 rpm=0 coolant=-40 display=0 lamps=0x00 flags=0x00 alert=0x06",
                  "mph=30 kmh=48 rpm=0 coolant=-40 display=0 lamps=0x00 flags=0x00 alert=0x06"}));
}

// Frames that waited in the receive queue (stamped long before the monitor
// reads them) still give one line per set: whether the bus fell quiet is
// told by the frames' own times, not by the clock they are read at.
TEST(Monitor, ABacklogPrintsOneLinePerSet)
{
    struct backlog {
        int sets;
        time_t age_s;  // how long before the run the first frame was received
    };
    // 50 sets are 300 frames: the run loop reads its clock while taking them.
    for (const backlog& c : {backlog{3, 10}, backlog{50, 10}, backlog{50, 1}, backlog{3, 3600}}) {
        std::vector<can_frame> frames = demoSets(c.sets);
        for (const can_frame& frame : frames) {
            fake::queueFrame(frame);
        }
        const MonitorRun run =
            support::runMonitorWith({"-d=vcan0", "--count=" + std::to_string(frames.size())}, true,
                                    nullptr, timeval{time(nullptr) - c.age_s, 0});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> expected;
        for (int k = 1; k <= c.sets; ++k) {
            char line[128];
            snprintf(line, sizeof line,
                     "mph=%d kmh=%ld rpm=%d coolant=%d display=%d lamps=0x00 flags=0x05 alert=-", k,
                     (k * 1609344L + 500000) / 1000000, 100 * k, 40 + k, k);
            expected.push_back(line);
        }
        EXPECT_EQ(linesOf(run.out), expected) << c.sets << " sets, " << c.age_s << " s old";
    }
}

// The plain line as its documented format says, written with printf.
std::string plainReference(const tovraGauges& g)
{
    const auto text = [](bool known, const char* format, long value) {
        char out[32] = "-";
        if (known) {
            snprintf(out, sizeof out, format, value);
        }
        return std::string(out);
    };
    const bool speed = (g.m_known & tovradec::kKnowSpeed) != 0;
    const bool display = (g.m_known & tovradec::kKnowDisplay) != 0;
    // Whole mph, or mph and hundredths where the 1/25 mph units hold a fraction.
    const long units = g.m_speed_units;
    std::string mph = text(speed, "%ld", units / 25);
    if (speed && units % 25 != 0) {
        mph += "." + text(true, "%02ld", units % 25 * 4);
    }
    return "mph=" + mph + " kmh=" + text(speed, "%ld", (units * 1609344L + 12500000) / 25000000) +
           " rpm=" + text((g.m_known & tovradec::kKnowRpm) != 0, "%ld", g.m_rpm) +
           " coolant=" + text((g.m_known & tovradec::kKnowCoolant) != 0, "%ld", g.m_coolant) +
           " display=" + text(display, "%ld", g.m_display_mph) +
           " lamps=" + text((g.m_known & tovradec::kKnowLamps) != 0, "0x%02lx", g.m_lamps) +
           " flags=" + text(display, "0x%02lx", g.m_display_flags) +
           " alert=" + text(g.m_alert_on, "0x%02lx", g.m_alert) + "\n";
}

TEST(Monitor, PlainLineAsItsFormatSays)
{
    std::mt19937 random(12);
    for (int i = 0; i < 20000; ++i) {
        tovraGauges g;
        g.m_known = random() & 0x3F;
        // Whole and fine speeds; km/h holds to 2668 mph.
        g.m_speed_units = random() % (i % 2 == 0 ? 300 * 25 : 2600 * 25);
        if (i % 3 == 0) {
            g.m_speed_units -= g.m_speed_units % 25;
        }
        g.m_mph = g.m_speed_units / 25;
        g.m_rpm = random() % 70000;
        g.m_coolant = static_cast<int>(random() % 400) - 200;
        g.m_display_mph = random() % 300;
        g.m_lamps = random() % (i % 3 == 0 ? 0x1000 : 0x80);
        g.m_display_flags = random() % 0x40;
        g.m_alert = random() % 0x300;
        g.m_alert_on = (random() & 1) != 0;
        char line[256];
        const int n = formatPlainLine(line, sizeof line, g);
        ASSERT_EQ(std::string(line, n > 0 ? static_cast<size_t>(n) : 0), plainReference(g)) << i;
    }
}

// Speeds in the driver's 1/25 mph steps, in sets whose bytes are written by
// hand (the pair is 25 x mph in base 250, in both copies of 0x200 and 0x208;
// 3200 rpm is 0C C8; coolant 90 is 0x82), through the program's plain lines
// and the JSON of the same frames. km/h is the exact speed x 1.609344,
// rounded; a whole speed prints as it always has.
TEST(Monitor, FineSpeedsShowTheirFractionInPlainLinesAndJson)
{
    struct Case {
        __u8 hbyte;
        __u8 lbyte;
        unsigned display;
        const char* line;
        int mph;
        double exact;
        int kmh;
    };
    const Case cases[] = {
        {0x08, 0xD2, 88,
         "mph=88.40 kmh=142 rpm=3200 coolant=90 display=88 lamps=0x00 flags=0x00 alert=-", 88, 88.4,
         142},
        {0x00, 0x01, 0,
         "mph=0.04 kmh=0 rpm=3200 coolant=90 display=0 lamps=0x00 flags=0x00 alert=-", 0, 0.04, 0},
        {0x08, 0xE0, 89,
         "mph=88.96 kmh=143 rpm=3200 coolant=90 display=89 lamps=0x00 flags=0x00 alert=-", 88,
         88.96, 143},
        {0x01, 0x0F, 11,
         "mph=10.60 kmh=17 rpm=3200 coolant=90 display=11 lamps=0x00 flags=0x00 alert=-", 10, 10.6,
         17},
        {0x19, 0x95, 255,
         "mph=255.96 kmh=412 rpm=3200 coolant=90 display=255 lamps=0x00 flags=0x00 alert=-", 255,
         255.96, 412},
        {0x08, 0xC8, 88,
         "mph=88 kmh=142 rpm=3200 coolant=90 display=88 lamps=0x00 flags=0x00 alert=-", 88, 88.0,
         142},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const unsigned h = c.hbyte;
        const unsigned l = c.lbyte;
        const std::vector<can_frame> set = {
            makeFrame(0x200, {0, 0, h, l, h, l, 0, 0}),
            makeFrame(0x208, {0, 0, 0, 0, h, l, h, l}),
            makeFrame(0x210, {0, 0, 0, 0, 0, 0, 0, c.display}),
            makeFrame(0x308, {0, 0x0C, 0xC8, 0, 0, 0, 0, 0}),
            makeFrame(0x312, {0, 0, 0, 0, 0, 0, 0, 0}),
            makeFrame(0x608, {0x82, 0, 0, 0, 0, 0, 0, 0}),
        };
        fake::reset();
        tovradec decoder;
        for (const can_frame& frame : set) {
            fake::queueFrame(frame);
            EXPECT_EQ(decoder.feed(frame, 0), 0U);
        }
        const MonitorRun run = runMonitor({"-d=vcan1", "--count", "6"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(linesOf(run.out), std::vector<std::string>{c.line});
        EXPECT_NE(run.err.find("anomalies: none"), std::string::npos) << run.err;

        const nlohmann::json json = nlohmann::json::parse(gaugesJson(decoder, runState{}, 0));
        EXPECT_TRUE(json["mph"].is_number_integer());
        EXPECT_EQ(json["mph"], c.mph);
        EXPECT_TRUE(json["kmh"].is_number_integer());
        EXPECT_EQ(json["kmh"], c.kmh);
        ASSERT_TRUE(json["mph_exact"].is_number());
        EXPECT_NEAR(json["mph_exact"].get<double>(), c.exact, 1e-9);
        EXPECT_EQ(json["anomalies"]["out-of-range"], 0);
    }
    // Not seen yet: null, as every other value.
    const nlohmann::json none = nlohmann::json::parse(gaugesJson(tovradec(), runState{}, 0));
    EXPECT_TRUE(none["mph_exact"].is_null());
}

receivedFrame received(const can_frame& frame, int64_t wall_us, int64_t mono_us)
{
    receivedFrame out{};
    out.m_frame.can_id = frame.can_id;
    out.m_frame.len = frame.can_dlc;
    std::memcpy(out.m_frame.data, frame.data, CAN_MAX_DLEN);
    out.m_stamp = timeval{static_cast<time_t>(wall_us / 1000000),
                          static_cast<suseconds_t>(wall_us % 1000000)};
    out.m_mono_us = mono_us;
    return out;
}

TEST(Monitor, PlainOutputTimesBySteadyClockWhenTheWallClockIsSetBack)
{
    // A whole set, then the wall clock is set back an hour and a sender of
    // engine speed alone goes on: once a second has passed without a set end,
    // each change shows, although its wall-clock stamps lie before the set's.
    const std::vector<can_frame> frames = demoSets(1);
    monitorOptions options;
    tovradec decoder;
    const int64_t wall = INT64_C(1700000000000000);
    std::string out;
    {
        support::OutputCapture capture(1);
        support::OutputCapture said(2);
        monitorOutput output(options, "vcan0", decoder);
        output.begin(0);
        int64_t mono = 1000;
        for (const can_frame& frame : frames) {
            output.frame(received(frame, wall + mono, mono));
        }
        for (int i = 1; i <= 3; ++i) {
            mono = 1500000 + i * 100000;  // 1.6 s .. 1.8 s: sets no longer flow
            const can_frame rpm = makeFrame(0x308, {0, static_cast<unsigned>(i), 0, 0, 0, 0, 0, 0});
            output.frame(received(rpm, wall - INT64_C(3600000000) + mono, mono));
            output.tick(mono + 1000);
        }
        output.finish(2000000);
        out = capture.text();
    }
    EXPECT_EQ(linesOf(out),
              (std::vector<std::string>{
                  "mph=1 kmh=2 rpm=100 coolant=41 display=1 lamps=0x00 flags=0x05 alert=-",
                  "mph=1 kmh=2 rpm=250 coolant=41 display=1 lamps=0x00 flags=0x05 alert=-",
                  "mph=1 kmh=2 rpm=500 coolant=41 display=1 lamps=0x00 flags=0x05 alert=-",
                  "mph=1 kmh=2 rpm=750 coolant=41 display=1 lamps=0x00 flags=0x05 alert=-"}));
}

TEST(Monitor, LinesOnAPipeAppearWhileTheMonitorRuns)
{
    // One set, then a quiet bus: its line (or its log lines) must reach a
    // pipe while the monitor still runs. The reader ends the run with
    // SIGTERM once it has them; were they held back to the end, the run
    // would last until its --seconds guard instead.
    for (const char* mode : {"--count=1000", "--log"}) {
        const std::vector<can_frame> frames = demoSets(1);
        for (const can_frame& frame : frames) {
            fake::queueFrame(frame);
        }
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        std::thread reader([&] {
            std::string got;
            char buffer[4096];
            ssize_t n;
            bool signalled = false;
            while ((n = fake::realRead(pipe_ends[0], buffer, sizeof buffer)) > 0) {
                got.append(buffer, static_cast<size_t>(n));
                if (!signalled &&
                    std::count(got.begin(), got.end(), '\n') >= (mode[2] == 'l' ? 6 : 1)) {
                    signalled = true;
                    kill(getpid(), SIGTERM);
                }
            }
        });
        const int ready = eventfd(1, 0);
        fake::nextCanCheck();
        fake::next("socket", ready);
        std::string a0 = "tovramon", a1 = mode, a2 = "--seconds=3";
        char* argv[] = {&a0[0], &a1[0], &a2[0], nullptr};
        fflush(stdout);
        const int saved = dup(1);
        dup2(pipe_ends[1], 1);
        close(pipe_ends[1]);
        int status;
        std::string err;
        {
            support::OutputCapture capture(2);
            status = tovramon_main(3, argv);
            err = capture.text();
        }
        dup2(saved, 1);  // the pipe's last writer closes: the reader ends
        close(saved);
        reader.join();
        close(pipe_ends[0]);
        close(ready);
        EXPECT_EQ(status, 0) << mode;
        const size_t at = err.find(" frames in ");
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_LT(std::stod(err.substr(at + 11)), 2.5)
            << mode << ": the output came only at the end: " << err;
    }
}

}  // namespace
