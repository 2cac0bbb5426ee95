/*
 * Lets a user calibrate one gauge from the keyboard while the cluster is kept supplied with
 * values. runWalk loops between two events: a deadline, on which the walk's current values are
 * sent, and key bytes, which go through readKeys to the walk and cause a redraw. A keyMode object
 * holds the terminal's settings for just that loop, so the messages after it print on a restored
 * terminal. Only a finished walk with two points or more reaches writeTable.
 */
#include "walkrun.h"

#include "calibrationwalk.h"
#include "monoclock.h"
#include "pacer.h"
#include "terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// The terminal in the walk's mode (keys one by one, no echo) until destroyed,
// whichever way the walk ends; signals (Ctrl-C) still reach the program.
class keyMode {
public:
    explicit keyMode(const terminalControls& controls) : m_controls(controls)
    {
        // Remembers whether the old settings could be read; without them the terminal's mode is
        // neither changed here nor put back by the destructor.
        m_saved = tcgetattr(STDIN_FILENO, &m_before) == 0;
        if (m_saved) {
            termios keys = m_before;
            keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            // With both at 0 a read returns at once with whatever has been typed, so runWalk does
            // its waiting in poll, where the deadline limits it.
            keys.c_cc[VMIN] = 0;
            keys.c_cc[VTIME] = 0;
            tcsetattr(STDIN_FILENO, TCSANOW, &keys);
        }
        fputs(m_controls.m_hide_cursor.c_str(), stderr);
    }
    ~keyMode()
    {
        if (m_saved) {
            tcsetattr(STDIN_FILENO, TCSANOW, &m_before);
        }
        fputs(m_controls.m_reset.c_str(), stderr);
        fputs(m_controls.m_show_cursor.c_str(), stderr);
        fputs(m_controls.m_clear.c_str(), stderr);
        fflush(stderr);
    }
    // A copy would put the terminal back when it is destroyed, with the walk perhaps still
    // running.
    keyMode(const keyMode&) = delete;
    keyMode& operator=(const keyMode&) = delete;

private:
    // Held by reference: the controls must outlive this object, as the destructor still prints
    // from them. runWalk declares them first for that.
    const terminalControls& m_controls;
    termios m_before{};
    bool m_saved = false;
};

std::string number(double value)
{
    // Six significant digits without trailing zeros: 35.0 becomes 35 and 12.3456789 becomes
    // 12.3457.
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

const char* unitOf(calibratedGauge gauge)
{
    switch (gauge) {
    case calibratedGauge::kSpeed: return "mph";
    case calibratedGauge::kRpm: return "rpm";
    case calibratedGauge::kCoolant: return "C";
    }
    return "";
}

const char* nudgesOf(calibratedGauge gauge)
{
    switch (gauge) {
    case calibratedGauge::kSpeed: return "Right/Left 0.04 mph, Up/Down 1 mph, PgUp/PgDn 10 mph";
    case calibratedGauge::kRpm: return "Right/Left 10 rpm, Up/Down 50 rpm, PgUp/PgDn 500 rpm";
    case calibratedGauge::kCoolant: return "Right/Left and Up/Down 1 C, PgUp/PgDn 10 C";
    }
    return "";
}

void draw(const terminalControls& controls, const walkPlan& plan, const calibrationWalk& walk)
{
    const char* unit = unitOf(plan.m_gauge);
    std::vector<std::string> lines;
    lines.push_back("tovradrive: calibrating " + std::string(gaugeName(plan.m_gauge)) + " on " +
                    plan.m_interface);
    lines.push_back("mark " + std::to_string(walk.markIndex() + 1) + " of " +
                    std::to_string(walk.markCount()) + ": to show " + number(walk.mark()) + " " +
                    unit);
    lines.push_back("sending " + number(walk.sent()) + " " + unit);
    lines.push_back(nudgesOf(plan.m_gauge));
    lines.push_back("Enter: the needle is on the mark  s: skip  b: back  q: end and write");
    std::string taken = "taken:";
    for (const calibrationPoint& point : walk.points()) {
        taken += " " + number(point.m_show) + "->" + number(point.m_send);
    }
    lines.push_back(taken);
    std::string screen;
    for (size_t row = 0; row < lines.size(); ++row) {
        // The screen is put together first and written in one go. The clear-line control follows
        // each row's text, for a row that is now shorter than at the last draw.
        screen += controls.m_move(static_cast<int>(row), 0) + lines[row] + controls.m_clear_line;
    }
    fputs(screen.c_str(), stderr);
    fflush(stderr);
}

// Writes the text to path through a new file renamed over it, so that a
// failed write leaves the old table whole.
bool writeTable(const std::string& path, const std::string& text, std::string& error)
{
    if (path == "-") {
        if (fputs(text.c_str(), stdout) < 0 || fflush(stdout) != 0) {
            error = std::string("write to standard output: ") + strerror(errno);
            return false;
        }
        return true;
    }
    // The new file lies beside the old one because rename works only within one file system.
    const std::string fresh = path + ".new";
    FILE* file = fopen(fresh.c_str(), "w");
    if (file == nullptr) {
        error = "open " + fresh + ": " + strerror(errno);
        return false;
    }
    const bool written = fputs(text.c_str(), file) >= 0 && fflush(file) == 0;
    // Kept before fclose, which may change errno. The message takes the later errno only if the
    // write itself went well.
    const int saved = errno;
    // fclose stands first so that it runs after a failed write too; the other way round the file
    // would stay open.
    if (fclose(file) != 0 || !written) {
        error = "write " + fresh + ": " + strerror(written ? errno : saved);
        unlink(fresh.c_str());
        return false;
    }
    if (rename(fresh.c_str(), path.c_str()) != 0) {
        error = "rename " + fresh + " to " + path + ": " + strerror(errno);
        unlink(fresh.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool walkTerminalReady(std::string& reason)
{
    // Standard output is not asked about, so the table can go into a pipe or a file with "-".
    if (isatty(STDIN_FILENO) == 0 || isatty(STDERR_FILENO) == 0) {
        reason = "--calibrate needs a terminal on standard input and standard error";
        return false;
    }
    terminalControls controls;
    // Null when TERM is not set; the message then shows an empty name.
    const char* type = getenv("TERM");
    std::string failure;
    if (!describeTerminal(type, controls, nullptr, &failure)) {
        reason = failure.empty() ? std::string("--calibrate cannot draw on the terminal type '") +
                                       (type ? type : "") + "'"
                                 : "--calibrate: " + failure;
        return false;
    }
    return true;
}

// Call it after walkTerminalReady has returned true: the result of describeTerminal is not looked
// at again here.
int runWalk(driveCluster& cluster, const walkPlan& plan, const volatile sig_atomic_t& stop)
{
    terminalControls controls;
    describeTerminal(getenv("TERM"), controls);
    calibrationWalk walk(plan.m_gauge, plan.m_start);
    {
        const keyMode mode(controls);
        fputs(controls.m_clear.c_str(), stderr);
        // Due at once, so the first pass sends a set before any key is pressed.
        int64_t deadline = monotonicNs();
        std::string pending;
        bool changed = true;
        while (!walk.done() && stop == 0) {
            if (monotonicNs() >= deadline) {
                cluster.show(walk.values());
                cluster.sendSet();
                deadline = nextDeadline(deadline, monotonicNs(), plan.m_period_ns).m_deadline;
            }
            if (changed) {
                draw(controls, plan, walk);
                changed = false;
            }
            const int64_t wait = deadline - monotonicNs();
            pollfd input{STDIN_FILENO, POLLIN, 0};
            // The division rounds down, and the added 1 keeps poll from waking just before the
            // deadline and spinning: 2.5 ms left waits 3 ms, 0.4 ms waits 1. A deadline already
            // passed only looks for input.
            const int ready = poll(&input, 1, wait > 0 ? static_cast<int>(wait / kNsPerMs) + 1 : 0);
            if (ready <= 0) {
                continue;  // a deadline, or a signal
            }
            char bytes[64];
            const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
            // poll has just reported something, so a read of 0 bytes means the end of the input
            // and not a lack of keys.
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                break;  // the terminal is gone
            }
            if (got > 0) {
                // Declared outside the loop, so bytes that readKeys leaves here are joined by
                // those of the next read.
                pending.append(bytes, static_cast<size_t>(got));
                for (const walkKey key : readKeys(pending)) {
                    walk.press(key);
                    changed = true;
                }
            }
        }
        // Sent however the loop ended, a stop signal or a lost terminal included, so that the last
        // nudged values are not the last ones sent.
        cluster.show(parkValues(plan.m_start));
        cluster.sendSet();
    }
    if (!walk.done()) {
        fprintf(stderr, "tovradrive: calibration walk stopped, nothing written\n");
        return 1;
    }
    const std::vector<calibrationPoint> points = walk.points();
    if (points.size() < 2) {
        fprintf(stderr, "tovradrive: %zu %s taken, a table needs two at least: nothing written\n",
                points.size(), points.size() == 1 ? "point" : "points");
        return 1;
    }
    // Starts from the whole old table and replaces the points of the walked gauge alone.
    calibrationTable table = plan.m_keep;
    table.setPoints(plan.m_gauge, points);
    std::string error;
    const std::string text = formatCalibration(table, "made by tovradrive --calibrate");
    if (!writeTable(plan.m_file, text, error)) {
        fprintf(stderr, "tovradrive: %s\n", error.c_str());
        return 1;
    }
    fprintf(stderr, "tovradrive: %zu %s points written to %s\n", points.size(),
            gaugeName(plan.m_gauge), plan.m_file == "-" ? "standard output" : plan.m_file.c_str());
    return 0;
}
