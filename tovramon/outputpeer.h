// One output of the monitor's run: the plain lines, the log, the dashboard,
// the picture. Each takes the frames, the turns of the run loop and the end,
// and says when it has something to do next; a new output is a new peer.
// What they share (the decoder, standard output's lines, the run's times)
// is in outputShared.
#ifndef OUTPUTPEER_H
#define OUTPUTPEER_H

#include <cstdint>
#include <string>

#include "framesource.h"
#include "monitorformat.h"
#include "monitoroptions.h"
#include "outputlines.h"
#include "tovradec.h"

struct outputShared {
    outputShared(const monitorOptions& options, const std::string& interface, tovradec& decoder)
        : m_options(options), m_interface(interface), m_decoder(decoder)
    {
    }

    // Takes one formatted line (the snprintf result) for standard output.
    void addLine(const char* line, int length, size_t size);
    // Writes what waits in standard output's buffer.
    void flushLines();
    // The first failed write to standard output is said once; the run then ends.
    void reportFailure(int err);

    const monitorOptions& m_options;
    const std::string m_interface;
    tovradec& m_decoder;
    outputLines m_lines{1};  // plain or log lines on standard output
    // On the monotonic clock: the run's start, the first frame's and the
    // latest frame's receive time.
    int64_t m_start = 0;
    int64_t m_first_frame = -1;
    int64_t m_last_frame = 0;
    // Now, as the latest turn of the run loop (or its end) told it: on the
    // monotonic clock, for the outputs' own pace; and on the clock of the
    // frames' receive times, for ages and quiet times (the same clock on a
    // bus; a replay's own time).
    int64_t m_now = 0;
    int64_t m_frames_now = 0;
    frameTally m_tally;
    int m_draw_error = 0;        // the dashboard's failed write
    bool m_plot_failed = false;  // the plot could not be written
    bool m_reported = false;
};

class outputPeer {
public:
    virtual ~outputPeer() = default;

    // The run starts (the shared times are set).
    virtual void begin() {}
    // A classic frame is about to be decoded: the decoder still shows the
    // state before it.
    virtual void arriving(const receivedFrame& received, tovradec::setEnd end)
    {
        (void)received;
        (void)end;
    }
    // A frame was taken: a classic one decoded, a CAN FD one only counted.
    virtual void frame(const receivedFrame& received, tovradec::setEnd end) = 0;
    // What is due at now_us (monotonic; the shared m_frames_now is set too)
    // while no frame comes.
    virtual void tick(int64_t now_us) { (void)now_us; }
    // When tick() has something to do next while no frame comes (INT64_MAX:
    // nothing).
    virtual int64_t nextDue() const { return INT64_MAX; }
    // The run has ended: the last of this output.
    virtual void finish(int64_t now_us) { (void)now_us; }
};

#endif
