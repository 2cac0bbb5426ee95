// The monitor's dashboard, run as the program on the fake system calls with
// a pseudo-terminal: stale frames and silence, the ways out, which terminals.
#include "argv.h"
#include "dashboardlayout.h"
#include "fake_syscalls.h"
#include "frames.h"
#include "monitor_run.h"
#include "output_capture.h"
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
using support::openPseudoTerminal;
using support::termSetting;
using support::runMonitorOnTerminal;
using support::linesOf;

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
    fake::nextCanCheck();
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
        const char* m_why;  // the line that says why there is none, or ""
    };
    const terminalCase cases[] = {
        {"xterm", true, ""},
        {"vt100", true, ""},
        {"dumb", false, ""},  // known, and plain by design: nothing to say
        {"no-such-terminal", false,
         "tovramon: no dashboard, plain lines instead: terminfo has no entry for "
         "TERM=no-such-terminal (setupterm); Debian's ncurses-term brings it\n"}};
    for (const terminalCase& c : cases) {
        SCOPED_TRACE(c.m_term);
        for (const can_frame& frame : demoSets(57)) {
            fake::queueFrame(frame);
        }
        const MonitorRun run = runMonitorOnTerminal(c.m_term, {"-d=vcan0", "--count", "342"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("342 frames"), std::string::npos) << run.err;
        if (c.m_why[0] != '\0') {
            EXPECT_EQ(run.err.rfind("tovramon: no dashboard", 0), 0U) << run.err;
            EXPECT_EQ(run.err.substr(0, strlen(c.m_why)), c.m_why);
        } else {
            EXPECT_EQ(run.err.find("no dashboard"), std::string::npos) << run.err;
        }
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
