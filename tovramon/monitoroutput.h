// What the monitor shows and writes, and when: the dashboard's redraws, the
// plain lines at the end of each frame set (or after a quiet time), the log
// lines, the picture at most once a second, and the summary at the end.
#ifndef MONITOROUTPUT_H
#define MONITOROUTPUT_H

#include <cstdint>
#include <linux/can.h>
#include <string>
#include <sys/time.h>

#include "dashboardscreen.h"
#include "framesource.h"
#include "monitorformat.h"
#include "monitoroptions.h"
#include "outputlines.h"
#include "tovradec.h"

class monitorOutput {
public:
    // The dashboard when standard output is a terminal that can move the
    // cursor and no log is asked for; otherwise plain lines or the log.
    monitorOutput(const monitorOptions& options, const std::string& interface, tovradec& decoder);

    // Starts the run at start_us on the monotonic clock: clears the screen
    // for the dashboard, or says what is listened to.
    void begin(int64_t start_us);

    // What is due at now_us (monotonic) while no frame comes.
    void tick(int64_t now_us);

    // When, on the monotonic clock, tick() has something to do next while no
    // frame comes (INT64_MAX: nothing).
    int64_t nextDue() const;

    // Decodes one frame and writes what it calls for. A CAN FD frame, which
    // the cluster never uses, is only counted and logged.
    void frame(const receivedFrame& received);

    // Writes what waits in standard output's buffer.
    void flush();

    // Writing standard output failed (and was reported): the run must end.
    bool failed() const { return m_lines.failed() || m_draw_error != 0; }

    // The last line, dashboard and picture, the terminal restored, the
    // summary on standard error.
    void finish(int64_t now_us);

    const tovradec& decoder() const { return m_decoder; }
    // CAN FD frames, which the decoder never sees.
    uint64_t fdFrames() const { return m_tally.m_fd_frames; }
    // Every frame taken: the decoder's and the CAN FD frames left aside.
    uint64_t framesSeen() const { return m_decoder.totalCount() + m_tally.m_fd_frames; }
    // The source's count of frames the kernel dropped (-1: none kept).
    void noteDropped(int64_t count) { m_tally.m_dropped = count; }

private:
    bool changed() const;
    void printChange();
    void printLine();
    void writeSvg();
    void addLine(const char* line, int length);
    void drawDashboard(int64_t now_us, const std::string& after);
    void reportFailure(int err);

    const monitorOptions& m_options;
    const std::string m_interface;
    tovradec& m_decoder;
    dashboardScreen m_screen;
    const bool m_dashboard;
    const dashboardStyle m_style;

    int64_t m_start = 0;
    int64_t m_last_draw = 0;
    int64_t m_drawn_total = -1;
    int64_t m_last_svg = 0;
    uint64_t m_svg_total = 0;
    // Receive times on the monotonic clock: of the first frame, of the
    // latest, of the latest set end.
    int64_t m_first_frame = -1;
    int64_t m_last_frame = 0;
    int64_t m_last_set_end = -1;
    int64_t m_line_due = -1;  // plain: when the latest set's line is due (-1: none)
    tovraGauges m_printed;    // plain: the state of the latest line
    bool m_printed_any = false;
    frameTally m_tally;
    outputLines m_lines{1};  // plain or log lines on standard output
    int m_draw_error = 0;    // the dashboard's failed write
    bool m_reported = false;
    char m_line[256];
};

#endif
