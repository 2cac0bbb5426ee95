// The monitor program, built into this test with its main renamed, run
// against the fake system calls.
#include "argv.h"
#include "bussource.h"
#include "clusterface.h"
#include "dashboardlayout.h"
#include "failing_random.h"
#include "fake_syscalls.h"
#include "frames.h"
#include "gaugesjson.h"
#include "monitorformat.h"
#include "monitoroutput.h"
#include "output_capture.h"
#include "temp_file.h"
#include "tovra.h"
#include "tovradec.h"
#include "webpage.h"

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

// The monitor's main, built into this test under another name.
int tovramon_main(int argc, char** argv);

namespace {

using fake::frameOf;
using support::makeFrame;

// The frames of n demo cycles (speed k, rpm 100 k, temperature 40 + k,
// display 0x05), as the real encoders write them.
std::vector<can_frame> demoSets(int n)
{
    fake::reset();
    std::vector<can_frame> frames;
    {
        tovra cluster;
        EXPECT_EQ(cluster.connect("vcan0"), 0);
        cluster.setDisplay(0x05);
        for (int k = 1; k <= n; ++k) {
            cluster.setMph(static_cast<unsigned char>(k));
            cluster.setDisplayMph(static_cast<unsigned char>(k));
            cluster.setRpm(static_cast<unsigned short>(100 * k));
            cluster.setCWTemp(static_cast<unsigned char>(40 + k));
            cluster.sendData();
        }
    }
    for (const fake::Call& call : fake::calls("write")) {
        frames.push_back(frameOf(call));
    }
    fake::reset();
    return frames;
}

struct MonitorRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the monitor on the fake with the frames queued (after fake::reset()).
// Its socket is an eventfd that always polls readable; read() hands out the
// queued frames. Receive times start at stamp_base, by default in the future,
// so that the monitor never sees the bus fall quiet while it runs.
// With capture_out false, standard output stays as it is; with stdout_path,
// it goes to that file instead, and out is what the file holds afterwards
// (for a regular file).
MonitorRun runMonitorWith(std::vector<std::string> args, bool capture_out, const char* stdout_path,
                          timeval stamp_base = timeval{time(nullptr) + 3600, 0})
{
    const int ready = eventfd(1, 0);
    EXPECT_GE(ready, 0);
    fake::next("socket", ready);
    fake::stampBase(stamp_base);
    args.insert(args.begin(), "tovramon");
    args.push_back("--seconds=60");  // a guard should the run not end by count
    std::vector<char*> argv = support::argvOf(args);
    MonitorRun run;
    if (stdout_path == nullptr && capture_out) {
        support::OutputCapture out(1);
        support::OutputCapture err(2);
        run.status = tovramon_main(static_cast<int>(args.size()), argv.data());
        run.err = err.text();
        run.out = out.text();
    } else if (stdout_path == nullptr) {
        support::OutputCapture err(2);
        run.status = tovramon_main(static_cast<int>(args.size()), argv.data());
        run.err = err.text();
    } else {
        const int file = open(stdout_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(file, 0) << stdout_path;
        fflush(stdout);
        const int saved = dup(1);
        dup2(file, 1);
        close(file);
        {
            support::OutputCapture err(2);
            run.status = tovramon_main(static_cast<int>(args.size()), argv.data());
            run.err = err.text();
        }
        dup2(saved, 1);
        close(saved);
        struct stat status;
        if (stat(stdout_path, &status) == 0 && S_ISREG(status.st_mode)) {
            std::ifstream written(stdout_path);
            std::stringstream text;
            text << written.rdbuf();
            run.out = text.str();
        }
    }
    close(ready);
    return run;
}

MonitorRun runMonitor(std::vector<std::string> args, bool capture_out = true)
{
    return runMonitorWith(std::move(args), capture_out, nullptr);
}

// The monitor with its standard output on the file at stdout_path.
MonitorRun runMonitorTo(std::vector<std::string> args, const char* stdout_path)
{
    return runMonitorWith(std::move(args), false, stdout_path);
}

// Runs the monitor like runMonitor, with standard output on a new 80 x 24
// pseudo-terminal of type term; out is what the terminal received.
// A new pseudo-terminal: returns its terminal end, with master set to the
// other end, from which a test reads what the terminal was sent.
int openPseudoTerminal(int& master)
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    return terminal;
}

// TERM set to a given type while it lives, and put back as it was: what the
// dashboard draws depends on it, never on the environment the tests run in.
class termSetting {
public:
    explicit termSetting(const char* term)
    {
        const char* const old = getenv("TERM");
        m_had = old != nullptr;
        m_old = m_had ? old : "";
        setenv("TERM", term, 1);
    }
    ~termSetting()
    {
        if (m_had) {
            setenv("TERM", m_old.c_str(), 1);
        } else {
            unsetenv("TERM");
        }
    }
    termSetting(const termSetting&) = delete;
    termSetting& operator=(const termSetting&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

MonitorRun runMonitorOnTerminal(const char* term, std::vector<std::string> args)
{
    int master = -1;
    const int terminal = openPseudoTerminal(master);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    EXPECT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
    std::string received;
    // Read while the monitor writes: the terminal's buffer is small. The
    // thread reads past the fake, whose record the monitor uses meanwhile.
    std::thread reader([master, &received] {
        char buffer[4096];
        ssize_t n;
        while ((n = fake::realRead(master, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<size_t>(n));
        }
    });
    const termSetting type(term);
    fflush(stdout);
    const int saved_out = dup(1);
    dup2(terminal, 1);
    close(terminal);
    MonitorRun run = runMonitor(std::move(args), false);
    fflush(stdout);
    dup2(saved_out, 1);  // the last end of the terminal closes: the reader ends
    close(saved_out);
    reader.join();
    close(master);
    run.out = received;
    return run;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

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

TEST(Monitor, LogLinesInCandumpFormatForEveryFrame)
{
    fake::reset();
    fake::queueFrame(makeFrame(0x200, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xAB}));
    fake::queueFrame(makeFrame(0x12345678 | CAN_EFF_FLAG, {0xDE, 0xAD}));
    fake::queueFrame(makeFrame(0x7FF, {}));
    can_frame remote = makeFrame(0x123 | CAN_RTR_FLAG, {});
    remote.can_dlc = 4;
    fake::queueFrame(remote);
    fake::queueFrame(makeFrame(0x001 | CAN_EFF_FLAG, {1, 2, 3, 4, 5, 6, 7, 8}));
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
    EXPECT_NE(run.err.find("0x200=1 0x208=0"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("other=4"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("unknown-id=4"), std::string::npos) << run.err;
}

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

void queueFd(const canfd_frame& frame)
{
    fake::queueMessage(&frame, CANFD_MTU);
}

bool optionSet(int level, int option)
{
    for (const fake::Call& call : fake::calls("setsockopt")) {
        if (call.level == level && call.option == option && call.bytes.size() == sizeof(int)) {
            int value;
            std::memcpy(&value, call.bytes.data(), sizeof value);
            return value == 1;
        }
    }
    return false;
}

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
    EXPECT_NE(run.err.find(" other=5 fd=4\n"), std::string::npos) << run.err;
}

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
    fake::reset();
    fake::queueFrame(makeFrame(0x308, {0, 28, 1, 0, 0, 0, 0, 0}));
    const MonitorRun none = runMonitor({"--count=1"});
    EXPECT_NE(none.err.find("tovramon: dropped by the kernel (receive queue full): 0\n"),
              std::string::npos)
        << none.err;
}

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
        std::memcpy(frame.data, data, sizeof data);
        char line[256];
        const int n = formatLogLine(line, sizeof line, frame, c.fd, c.stamp, "can0");
        EXPECT_EQ(std::string(line, n > 0 ? static_cast<size_t>(n) : 0), c.line);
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
    return "mph=" + text(speed, "%ld", g.m_mph) +
           " kmh=" + text(speed, "%ld", (g.m_mph * 1609344L + 500000) / 1000000) +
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
        g.m_mph = random() % (i % 2 == 0 ? 300 : 2600);  // kmhOf holds to 2668 mph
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

TEST(Monitor, WritesThePictureWhole)
{
    char folder[] = "/tmp/tovramon-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/face.svg";
    std::vector<can_frame> frames = demoSets(57);
    // The 57th set, at 5700 rpm, with a lamp: only the latest state shows.
    for (size_t i = frames.size() - 6; i < frames.size(); ++i) {
        if (frames[i].can_id == 0x200) {
            frames[i].data[0] = 0x20;  // lamp flag 0x20
        }
        fake::queueFrame(frames[i]);
    }
    const MonitorRun run = runMonitor({"--svg", path, "--count=6"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::ifstream file(path);
    std::stringstream svg;
    svg << file.rdbuf();
    const std::string picture = svg.str();
    EXPECT_EQ(picture.rfind("<?xml", 0), 0U);
    EXPECT_NE(picture.find("</svg>\n"), std::string::npos);
    for (const char* shown : {">57<", ">5700<",
                              ">97 \xC2\xB0"
                              "C<",
                              ">92 km/h<"}) {
        EXPECT_NE(picture.find(shown), std::string::npos) << shown;
    }
    // One lamp lit (its glowing fill), and no temporary file left beside it.
    size_t lit = 0;
    for (size_t at = picture.find("fill=\"#ffb000\""); at != std::string::npos;
         at = picture.find("fill=\"#ffb000\"", at + 1)) {
        ++lit;
    }
    EXPECT_EQ(lit, 1U);
    EXPECT_NE(access(path.c_str(), F_OK), -1);
    EXPECT_EQ(access((path + ".tmp").c_str(), F_OK), -1);
    unlink(path.c_str());
    rmdir(folder);
}

// The dashboard's text on an 80 x 24 terminal, in ASCII.
std::string boardText(const tovradec& decoder, int64_t now_us, int64_t last_frame_us,
                      int64_t dropped = -1)
{
    dashboardView view{decoder, "vcan0", now_us, 0, last_frame_us};
    view.m_dropped = dropped;
    std::string text;
    for (const dashboardLine& line : dashboardLayout(view, 80, 24, dashboardStyle{false})) {
        text += plainText(line) + "\n";
    }
    return text;
}

// A scratch folder that is removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder()
    {
        char name[] = "/tmp/tovramon-test-XXXXXX";
        EXPECT_NE(mkdtemp(name), nullptr);
        m_path = name;
    }
    // In process, not by a shell: a child would escape the memory checker.
    ~ScratchFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
        EXPECT_FALSE(error) << m_path << ": " << error.message();
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        DIR* folder = opendir(m_path.c_str());
        for (dirent* entry = readdir(folder); entry != nullptr; entry = readdir(folder)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                found.emplace_back(entry->d_name);
            }
        }
        closedir(folder);
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    std::string m_path;
};

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The monitor's run on one frame set with --svg path.
MonitorRun runWithPicture(const std::string& path)
{
    const std::vector<can_frame> frames = demoSets(2);
    for (size_t i = 6; i < frames.size(); ++i) {
        fake::queueFrame(frames[i]);
    }
    return runMonitor({"--svg", path, "--count=6"});
}

TEST(Monitor, PictureReplacesOnlyARegularFileAndFollowsLinks)
{
    ScratchFolder here;
    ScratchFolder there;
    // A regular file is replaced whole and keeps its permissions.
    {
        std::ofstream(here / "face.svg") << "old";
        ASSERT_EQ(chmod((here / "face.svg").c_str(), 0640), 0);
        const MonitorRun run = runWithPicture(here / "face.svg");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(fileText(here / "face.svg").rfind("<?xml", 0), 0U);
        struct stat status;
        ASSERT_EQ(stat((here / "face.svg").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640U);
        EXPECT_EQ(here.names(), std::vector<std::string>{"face.svg"});
    }
    // A link is followed: the target in its own folder is replaced, the link stays.
    {
        std::ofstream(there / "target.svg") << "old";
        ASSERT_EQ(symlink((there / "target.svg").c_str(), (here / "link.svg").c_str()), 0);
        ASSERT_EQ(symlink("nowhere.svg", (there / "dangling.svg").c_str()), 0);
        ASSERT_EQ(symlink((there / "dangling.svg").c_str(), (here / "chain.svg").c_str()), 0);
        for (const char* link : {"link.svg", "chain.svg"}) {
            const MonitorRun run = runWithPicture(here / link);
            EXPECT_EQ(run.status, 0) << run.err;
            struct stat status;
            ASSERT_EQ(lstat((here / link).c_str(), &status), 0);
            EXPECT_TRUE(S_ISLNK(status.st_mode)) << link;
        }
        EXPECT_EQ(fileText(there / "target.svg").rfind("<?xml", 0), 0U);
        // The dangling link's target is made, beside the link that names it.
        EXPECT_EQ(fileText(there / "nowhere.svg").rfind("<?xml", 0), 0U);
        EXPECT_EQ(there.names(),
                  (std::vector<std::string>{"dangling.svg", "nowhere.svg", "target.svg"}));
    }
    // Devices are written in place: the null device takes the picture, the
    // full one says why it did not.
    {
        ASSERT_EQ(symlink("/dev/null", (here / "null.svg").c_str()), 0);
        ASSERT_EQ(symlink("/dev/full", (here / "full.svg").c_str()), 0);
        const MonitorRun null = runWithPicture(here / "null.svg");
        EXPECT_EQ(null.status, 0) << null.err;
        EXPECT_EQ(null.err.find((here / "null.svg") + ":"), std::string::npos) << null.err;
        const MonitorRun full = runWithPicture(here / "full.svg");
        EXPECT_NE(full.err.find("tovramon: " + (here / "full.svg") +
                                ": write: No space left on device\n"),
                  std::string::npos)
            << full.err;
        for (const char* link : {"null.svg", "full.svg"}) {
            struct stat status;
            ASSERT_EQ(lstat((here / link).c_str(), &status), 0);
            EXPECT_TRUE(S_ISLNK(status.st_mode)) << link;
        }
    }
    // A FIFO with a reader gets the picture in place; one without is refused
    // at once instead of waited for; a folder is refused.
    {
        ASSERT_EQ(mkfifo((here / "pipe.svg").c_str(), 0600), 0);
        const MonitorRun lonely = runWithPicture(here / "pipe.svg");
        EXPECT_NE(lonely.err.find("tovramon: " + (here / "pipe.svg") +
                                  ": open: no process reads the FIFO\n"),
                  std::string::npos)
            << lonely.err;
        const int reader = open((here / "pipe.svg").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 1 << 20), 1 << 20);
        const MonitorRun read = runWithPicture(here / "pipe.svg");
        EXPECT_EQ(read.status, 0) << read.err;
        char head[5] = {};
        EXPECT_EQ(::read(reader, head, 5), 5);
        EXPECT_EQ(std::string(head, 5), "<?xml");
        close(reader);
        struct stat status;
        ASSERT_EQ(lstat((here / "pipe.svg").c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));

        ASSERT_EQ(mkdir((here / "folder.svg").c_str(), 0700), 0);
        const MonitorRun folder = runWithPicture(here / "folder.svg");
        EXPECT_NE(
            folder.err.find("tovramon: " + (here / "folder.svg") + ": a directory: not written\n"),
            std::string::npos)
            << folder.err;
    }
}

TEST(Monitor, PictureTemporaryCannotBeRedirected)
{
    // Whoever may create files beside the picture plants links at the names
    // a temporary could have: the file they point to stays as it was.
    ScratchFolder here;
    ScratchFolder victim;
    std::ofstream(victim / "precious") << "keep";
    for (const char* name : {"face.svg.tmp", ".face.svg.tmp", "face.svg~"}) {
        ASSERT_EQ(symlink((victim / "precious").c_str(), (here / name).c_str()), 0);
    }
    const MonitorRun run = runWithPicture(here / "face.svg");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fileText(victim / "precious"), "keep");
    EXPECT_EQ(fileText(here / "face.svg").rfind("<?xml", 0), 0U);
    EXPECT_EQ(here.names(),
              (std::vector<std::string>{".face.svg.tmp", "face.svg", "face.svg.tmp", "face.svg~"}));
}

TEST(Monitor, PictureOverALongerFileLeavesOneDocumentInANewFile)
{
    // Written in place, the picture would leave the old file's tail after
    // its end; replaced by rename, the file is a new one holding one picture.
    ScratchFolder here;
    const std::string path = here / "face.svg";
    {
        std::ofstream old(path);
        for (int i = 0; i < 20000; ++i) {
            old << "<?xml version=\"1.0\"?><svg>old picture</svg>\n";
        }
    }
    // Held open, the old file keeps its inode, which no new file can reuse.
    const int old_file = open(path.c_str(), O_RDONLY);
    ASSERT_GE(old_file, 0);
    struct stat before;
    ASSERT_EQ(fstat(old_file, &before), 0);
    const MonitorRun run = runWithPicture(path);
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    struct stat old_after;
    ASSERT_EQ(fstat(old_file, &old_after), 0);
    close(old_file);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(old_after.st_size, before.st_size) << "the old file was written to";
    EXPECT_LT(after.st_size, before.st_size);
    const std::string picture = fileText(path);
    EXPECT_EQ(picture.find("old picture"), std::string::npos);
    EXPECT_EQ(picture.rfind("<?xml", 0), 0U);
    EXPECT_EQ(picture.find("<?xml", 1), std::string::npos);
    const std::string end = "</svg>\n";
    ASSERT_GE(picture.size(), end.size());
    EXPECT_EQ(picture.substr(picture.size() - end.size()), end);
    EXPECT_EQ(picture.find("</svg>"), picture.size() - end.size());
    EXPECT_EQ(here.names(), std::vector<std::string>{"face.svg"});
}

TEST(Monitor, PictureTemporaryWithoutRandomNamesCannotBeRedirected)
{
    // Without random bytes the temporary's name is one anyone can work out:
    // the process id and the try's number (wholefile.cpp). Links planted at
    // the first of those names are skipped, and the file they point to stays
    // as it was.
    ScratchFolder here;
    ScratchFolder victim;
    std::ofstream(victim / "precious") << "keep";
    std::vector<std::string> planted;
    for (unsigned int i = 0; i < 10; ++i) {
        const unsigned long long guess =
            ((static_cast<unsigned long long>(getpid()) << 32) ^ i) & 0xFFFFFFFFFFFFULL;
        char name[40];
        snprintf(name, sizeof name, ".face.svg.%012llx", guess);
        ASSERT_EQ(symlink((victim / "precious").c_str(), (here / name).c_str()), 0);
        planted.emplace_back(name);
    }
    fake::failGetrandom(ENOSYS);
    const MonitorRun run = runWithPicture(here / "face.svg");
    const int calls = fake::getrandomCalls();
    fake::failGetrandom(0);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(calls, 0) << "the names did not come from getrandom";
    EXPECT_EQ(fileText(victim / "precious"), "keep");
    for (const std::string& name : planted) {
        struct stat status;
        ASSERT_EQ(lstat((here / name).c_str(), &status), 0) << name;
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << name;
    }
    struct stat picture;
    ASSERT_EQ(lstat((here / "face.svg").c_str(), &picture), 0);
    EXPECT_TRUE(S_ISREG(picture.st_mode));
    EXPECT_EQ(fileText(here / "face.svg").rfind("<?xml", 0), 0U);
    std::vector<std::string> want = planted;
    want.emplace_back("face.svg");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(here.names(), want);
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
    small.rlim_cur = 1000;
    void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const MonitorRun run = runMonitorTo({"--log", "--count=5000"}, (here / "run.log").c_str());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, was);

    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("tovramon: standard output: File too large\n"), std::string::npos)
        << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n') << "a line cut in the middle";
    EXPECT_NE(
        run.err.find("only the first " + std::to_string(lines.size()) + " frames were written"),
        std::string::npos)
        << lines.size() << " lines; " << run.err;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(line.size() - 26), " can0 200#0011223344556677") << line;
    }
    // The run ended at the failure, not after all 5000 frames.
    EXPECT_EQ(run.err.find("5000 frames in"), std::string::npos) << run.err;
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

// The monitor's main with standard output on a pseudo-terminal (so that it
// draws the dashboard), ended by signal (0: none) once the first dashboard
// is drawn. out is everything the terminal received.
MonitorRun runOnTerminal(int signal, const std::vector<std::string>& extra)
{
    int master = -1;
    const int terminal = openPseudoTerminal(master);
    std::string shown;
    std::atomic<bool> drawn{false};
    // The terminal is read while the monitor draws, so that it never fills;
    // the signal goes once the monitor runs its loop.
    std::thread reader([master, signal, &shown, &drawn] {
        char buffer[4096];
        ssize_t n;
        while ((n = fake::realRead(master, buffer, sizeof buffer)) > 0) {
            shown.append(buffer, static_cast<size_t>(n));
            if (!drawn && shown.find("\x1b[H") != std::string::npos) {
                drawn = true;
                if (signal != 0) {
                    kill(getpid(), signal);
                }
            }
        }
    });
    const int ready = eventfd(1, 0);
    fake::next("socket", ready);
    std::vector<std::string> args = {"tovramon", "--seconds=10"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv = support::argvOf(args);
    const termSetting type("xterm");
    MonitorRun run;
    fflush(stdout);
    const int saved = dup(1);
    dup2(terminal, 1);
    {
        support::OutputCapture err(2);
        run.status = tovramon_main(static_cast<int>(args.size()), argv.data());
        run.err = err.text();
    }
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(terminal);  // the master's reads end with EIO once no slave is open
    reader.join();
    close(master);
    close(ready);
    run.out = shown;
    return run;
}

TEST(Monitor, EveryWayOutOfTheDashboardShowsTheCursorAndTheSummary)
{
    struct Case {
        const char* how;
        int signal;
        int read_error;  // 0: none
        int status;
    };
    for (const Case& c :
         {Case{"SIGHUP", SIGHUP, 0, 0}, Case{"SIGTERM", SIGTERM, 0, 0},
          Case{"SIGINT", SIGINT, 0, 0}, Case{"the interface removed", 0, ENODEV, 1}}) {
        fake::reset();
        for (int i = 0; i < 3; ++i) {
            fake::queueFrame(makeFrame(0x308, {0, 28, 1, 0, 0, 0, 0, 0}));
        }
        if (c.read_error != 0) {
            fake::next("recvmmsg", -1, c.read_error);
        }
        const MonitorRun run = runOnTerminal(c.signal, {});
        EXPECT_EQ(run.status, c.status) << c.how << ": " << run.err;
        const size_t hidden = run.out.rfind("\x1b[?25l");
        const size_t shown = run.out.rfind("\x1b[?25h");
        ASSERT_NE(hidden, std::string::npos) << c.how << ": no dashboard";
        EXPECT_NE(shown, std::string::npos) << c.how << ": the cursor stays hidden";
        EXPECT_GT(shown, hidden) << c.how;
        EXPECT_NE(run.err.find("tovramon: anomalies:"), std::string::npos)
            << c.how << ": " << run.err;
    }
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

TEST(Monitor, DashboardMarksStaleFramesAndSilence)
{
    const std::vector<can_frame> frames = demoSets(57);
    tovradec decoder;
    const int64_t t = INT64_C(1700000000000000);
    const std::string empty = boardText(decoder, t, t);
    EXPECT_NE(empty.find("Nothing received on vcan0 yet"), std::string::npos);
    EXPECT_NE(empty.find("Speed       -- mph"), std::string::npos);

    for (size_t i = frames.size() - 6; i < frames.size(); ++i) {
        const bool late = frames[i].can_id == 0x308;
        decoder.feed(frames[i], late ? t + 1200000 : t);
    }
    const std::string board = boardText(decoder, t + 1500000, t + 1200000);
    const std::vector<std::string> lines = linesOf(board);
    std::map<std::string, std::string> row;
    for (const std::string& line : lines) {
        if (line.rfind("0x", 0) == 0) {
            row[line.substr(0, 5)] = line;
        }
    }
    EXPECT_NE(row["0x200"].find("1.5 s"), std::string::npos) << row["0x200"];
    EXPECT_NE(row["0x200"].find("stale"), std::string::npos) << row["0x200"];
    EXPECT_NE(row["0x308"].find("300 ms"), std::string::npos) << row["0x308"];
    EXPECT_EQ(row["0x308"].find("stale"), std::string::npos) << row["0x308"];
    EXPECT_NE(row["0x550"].find("never"), std::string::npos) << row["0x550"];
    EXPECT_NE(board.find("Speed       57 mph    92 km/h"), std::string::npos);
    EXPECT_NE(board.find("Engine    5700 rpm"), std::string::npos);
    EXPECT_NE(board.find("Coolant     97"), std::string::npos);
    EXPECT_EQ(board.find("Nothing received"), std::string::npos);
    // Silence of more than a second is said.
    const std::string silent = boardText(decoder, t + 2500000, t + 1200000);
    EXPECT_NE(silent.find("Nothing received for 1.3 s"), std::string::npos);
    // The kernel's drops, where the source counts them.
    EXPECT_EQ(board.find("dropped"), std::string::npos);
    const std::string dropping = boardText(decoder, t + 1500000, t + 1200000, 12);
    EXPECT_NE(dropping.find("dropped      12  by the kernel"), std::string::npos) << dropping;
}

// A terminal that can move the cursor gets the dashboard, drawn with the
// control strings of its own description; one that cannot (dumb), or of a
// type terminfo does not know, gets the plain lines and not one control
// character.
TEST(Monitor, DashboardOnlyWhereTheTerminalCanMoveTheCursor)
{
    struct terminalCase {
        const char* m_term;
        bool m_dashboard;
    };
    const terminalCase cases[] = {
        {"xterm", true}, {"vt100", true}, {"dumb", false}, {"no-such-terminal", false}};
    for (const terminalCase& c : cases) {
        SCOPED_TRACE(c.m_term);
        for (const can_frame& frame : demoSets(57)) {
            fake::queueFrame(frame);
        }
        const MonitorRun run = runMonitorOnTerminal(c.m_term, {"-d=vcan0", "--count", "342"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("342 frames"), std::string::npos) << run.err;
        const std::string last = "mph=57 kmh=92 rpm=5700 coolant=97 display=57";
        if (c.m_dashboard) {
            // Cursor addressing as both types spell it (ECMA-48 CUP), never a
            // line feed but the one that leaves the dashboard at the end.
            EXPECT_NE(run.out.find("\x1b[1;1H"), std::string::npos);
            EXPECT_NE(run.out.find("\x1b[3;1HSpeed       57 mph    92 km/h"), std::string::npos)
                << run.out;
            EXPECT_EQ(run.out.find(last), std::string::npos);
            EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
            // vt100 has no colours: lit lamps in reverse video instead.
            const bool colour = run.out.find("\x1b[36m") != std::string::npos;
            EXPECT_EQ(colour, std::string(c.m_term) == "xterm");
        } else {
            EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
            EXPECT_NE(run.out.find(last), std::string::npos) << run.out;
            EXPECT_EQ(linesOf(run.out).size(), 57U);
            EXPECT_NE(run.err.find("listening on vcan0"), std::string::npos) << run.err;
        }
    }
}

}  // namespace

namespace {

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

// Python's strict UTF-8 decoder, JSON and XML parsers, as an oracle apart
// from the monitor's writers. Each check is of a file that must be KIND —
// json: its "source" is WANT; svg: one of its text elements holds WANT;
// page: UTF-8 whose JSON's source is WANT and whose picture parses.
const char kTextCheck[] = R"py(
import json, sys, xml.etree.ElementTree as ET
def check(kind, path, want):
    data = open(path, 'rb').read()
    text = data.decode('utf-8')
    if kind == 'json':
        got = json.loads(text)['source']
        assert got == want, 'source is %r, not %r' % (got, want)
    elif kind == 'svg':
        texts = [''.join(t.itertext()) for t in ET.fromstring(data).iter('{http://www.w3.org/2000/svg}text')]
        assert any(want in t for t in texts), 'no text holds %r: %r' % (want, texts[-3:])
    elif kind == 'page':
        marker = '<script id="initial" type="application/json">'
        start = text.index(marker) + len(marker)
        got = json.loads(text[start:text.index('</script>', start)])['source']
        assert got == want, 'the source is %r, not %r' % (got, want)
        ET.fromstring(text[text.index('<svg'):text.index('</svg>') + 6].encode('utf-8'))
failed = 0
for i in range(1, len(sys.argv), 3):
    kind, path, want = sys.argv[i], sys.argv[i + 1], open(sys.argv[i + 2], 'rb').read().decode('utf-8')
    try:
        check(kind, path, want)
    except Exception as e:
        failed = 1
        print('%s %r: %s: %s' % (kind, want, type(e).__name__, e))
sys.exit(failed)
)py";

// Files to check, collected, then checked in one run of python3.
class TextChecker {
public:
    TextChecker()
    {
        m_ready = std::system("python3 -c 'import json, xml.etree.ElementTree' 2>/dev/null") == 0;
    }
    bool ready() const { return m_ready; }
    void add(const char* kind, const std::string& content, const std::string& want)
    {
        const std::string n = std::to_string(m_count++);
        std::ofstream(m_here / n, std::ios::binary) << content;
        std::ofstream(m_here / (n + ".want"), std::ios::binary) << want;
        m_arguments +=
            std::string(" ") + kind + " " + (m_here / n) + " " + (m_here / (n + ".want"));
    }
    // What failed, one line each; empty if every file passed.
    std::string run()
    {
        std::ofstream(m_here / "check.py") << kTextCheck;
        const std::string command =
            "python3 " + (m_here / "check.py") + m_arguments + " >" + (m_here / "said") + " 2>&1";
        const int status = std::system(command.c_str());
        return status == 0 ? std::string() : "failed:\n" + fileText(m_here / "said");
    }

private:
    ScratchFolder m_here;
    bool m_ready = false;
    int m_count = 0;
    std::string m_arguments;
};

// Names as bytes, and the text each must become: written by hand from
// RFC 3629 (what is a UTF-8 character) and the \xNN form.
struct ShownCase {
    const char* bytes;
    const char* text;
};
const ShownCase kShownNames[] = {
    {"vcan\xff", "vcan\\xFF"},                     // never in UTF-8
    {"a\xc3(b", "a\\xC3(b"},                       // a lead without its continuation
    {"end\xe2\x82", "end\\xE2\\x82"},              // cut short at the end
    {"\xc0\xaf", "\\xC0\\xAF"},                    // an overlong '/'
    {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
    {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // over U+10FFFF
    {"\x80x", "\\x80x"},                           // a stray continuation
    {"a\x01"
     "b\x7f",
     "a\\x01b\\x7F"},  // control characters
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x97", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x97"},
    {"<a&\"b\">", "<a&\"b\">"},  // markup, escaped by each writer
};

TEST(Monitor, NamesThatAreNotUtf8BecomeTextInTheJsonThePageAndThePicture)
{
    TextChecker checker;
    if (!checker.ready()) {
        GTEST_SKIP() << "python3 with its json and xml modules is needed as the oracle";
    }
    tovradec decoder;
    for (const ShownCase& c : kShownNames) {
        const std::string json = gaugesJson(decoder, runState{c.bytes, 0, false}, 0);
        const std::string svg =
            clusterSvg(decoder.gauges(), std::string("tovramon \u00B7 ") + c.bytes);
        checker.add("json", json, c.text);
        checker.add("svg", svg, c.text);
        checker.add("page", webPage(svg, json), c.text);
    }
    EXPECT_EQ(checker.run(), "");
}

TEST(Monitor, APictureOfAnInterfaceNotNamedInUtf8IsWellFormedXml)
{
    TextChecker checker;
    if (!checker.ready()) {
        GTEST_SKIP() << "python3 with its xml module is needed as the oracle";
    }
    ScratchFolder here;
    const std::vector<can_frame> frames = demoSets(2);
    for (size_t i = 6; i < frames.size(); ++i) {
        fake::queueFrame(frames[i]);
    }
    const MonitorRun run = runMonitor({"-d=vc\xff\x01n", "--svg", here / "face.svg", "--count=6"});
    EXPECT_EQ(run.status, 0) << run.err;
    checker.add("svg", fileText(here / "face.svg"), "tovramon \u00B7 vc\\xFF\\x01n \u00B7 ");
    EXPECT_EQ(checker.run(), "");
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
