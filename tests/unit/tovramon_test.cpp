// The monitor program, built into this test with its main renamed, run
// against the fake system calls.
#include "dashboardlayout.h"
#include "fake_syscalls.h"
#include "frames.h"
#include "monitorformat.h"
#include "output_capture.h"
#include "tovra.h"
#include "tovradec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <linux/can/raw.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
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
// queued frames. Receive times lie in the future, so the monitor never sees
// the bus fall quiet while it runs.
MonitorRun runMonitor(std::vector<std::string> args, bool capture_out = true)
{
    const int ready = eventfd(1, 0);
    EXPECT_GE(ready, 0);
    fake::next("socket", ready);
    fake::stampBase(timeval{time(nullptr) + 3600, 0});
    args.insert(args.begin(), "tovramon");
    args.push_back("--seconds=60");  // a guard should the run not end by count
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    MonitorRun run;
    if (capture_out) {
        support::OutputCapture out(1);
        support::OutputCapture err(2);
        run.status = tovramon_main(static_cast<int>(args.size()), argv.data());
        run.err = err.text();
        run.out = out.text();
    } else {
        support::OutputCapture err(2);
        run.status = tovramon_main(static_cast<int>(args.size()), argv.data());
        run.err = err.text();
    }
    close(ready);
    return run;
}

// Runs the monitor like runMonitor, with standard output on a new 80 x 24
// pseudo-terminal of type term; out is what the terminal received.
MonitorRun runMonitorOnTerminal(const char* term, std::vector<std::string> args)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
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
    const char* const old = getenv("TERM");
    const std::string saved_term = old != nullptr ? old : "";
    setenv("TERM", term, 1);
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
    if (old != nullptr) {
        setenv("TERM", saved_term.c_str(), 1);
    } else {
        unsetenv("TERM");
    }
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
    // The set without its 0x210: the display stays unknown.
    for (const can_frame& frame : frames) {
        if (frame.can_id != 0x210) {
            fake::queueFrame(frame);
        }
    }
    const MonitorRun run = runMonitor({"--count=6"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesOf(run.out),
              (std::vector<std::string>{
                  "mph=200 kmh=322 rpm=6500 coolant=-40 display=- lamps=0x21 flags=- alert=-",
                  "mph=200 kmh=322 rpm=6500 coolant=-40 display=- lamps=0x21 flags=- alert=0x06"}));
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
    const int ready = eventfd(1, 0);
    fake::next("socket", ready);
    fake::stampBase(timeval{1700000000, 999000});
    std::string a0 = "tovramon", a1 = "-f=vcan0", a2 = "--log", a3 = "--count=5";
    char* argv[] = {&a0[0], &a1[0], &a2[0], &a3[0], nullptr};
    MonitorRun run;
    {
        support::OutputCapture out(1);
        support::OutputCapture err(2);
        run.status = tovramon_main(4, argv);
        run.err = err.text();
        run.out = out.text();
    }
    close(ready);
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
std::string boardText(const tovradec& decoder, int64_t now_us, int64_t last_frame_us)
{
    const dashboardView view{decoder, "vcan0", now_us, 0, last_frame_us};
    std::string text;
    for (const dashboardLine& line : dashboardLayout(view, 80, 24, dashboardStyle{false})) {
        text += plainText(line) + "\n";
    }
    return text;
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
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    MonitorRun run;
    {
        fake::OutputCapture out(1);
        fake::OutputCapture err(2);
        run.status = tovramon_main(static_cast<int>(args.size()), argv.data());
        run.err = err.text();
        run.out = out.text();
    }
    EXPECT_TRUE(fake::calls("socket").empty()) << "a replay opens no socket";
    return run;
}

std::string writeTemp(const std::string& text)
{
    char path[] = "/tmp/tovramon-replay-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    return path;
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

    const std::string log = writeTemp(logged.out);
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
    const std::string log = writeTemp(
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
    const std::string log = writeTemp(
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
