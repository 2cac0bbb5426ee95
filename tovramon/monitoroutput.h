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

    // Decodes one frame and writes what it calls for. A CAN FD frame, which
    // the cluster never uses, is only counted and logged.
    void frame(const receivedFrame& received);

    // True while written output waits in standard output's buffer.
    bool pending() const { return m_unflushed; }
    void flush();

    // The last line, dashboard and picture, the terminal restored, the
    // summary on standard error.
    void finish(int64_t now_us);

    const tovradec& decoder() const { return m_decoder; }
    // CAN FD frames, which the decoder never sees.
    uint64_t fdFrames() const { return m_fd_frames; }

private:
    void fdFrame(const receivedFrame& received);
    void printLine();
    void drawDashboard(int64_t now_us);
    void writeSvg();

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
    // Receive times: of the first frame, of the latest, of the latest set end.
    int64_t m_first_frame = -1;
    int64_t m_last_frame = 0;
    int64_t m_last_set_end = -1;
    tovraGauges m_printed;  // plain: the state of the latest line
    bool m_printed_any = false;
    bool m_unflushed = false;
    uint64_t m_fd_frames = 0;
    char m_line[128];
};

#endif
