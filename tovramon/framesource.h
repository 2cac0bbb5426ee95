// Where the monitor's frames come from. The run loop asks a source for the
// next frame with a time limit, so that it can keep its output schedule
// while the bus is quiet.
#ifndef FRAMESOURCE_H
#define FRAMESOURCE_H

#include <cstdint>
#include <linux/can.h>
#include <sys/time.h>

#include "monoclock.h"

// One frame as a source hands it out: classic, or CAN FD where the source
// carries those.
struct receivedFrame {
    canfd_frame m_frame;  // a classic frame: can_id, len (its can_dlc) and 8 data bytes
    bool m_fd;            // a CAN FD frame
    timeval m_stamp;      // receive time, on the wall clock: for what is printed
    // Receive time on the source's clock (frameSource::receiveClockUs), in us: for
    // durations, rates and ages.
    int64_t m_mono_us;
    // Sent from this machine (the kernel's local copy; in a log, a "T"
    // line): it shows what was sent, not necessarily what the bus carried.
    bool m_local;
    // The time stamp its log gives it, in us since the epoch, gaps as they
    // were (a replay); -1: m_stamp is when it was received (the bus).
    int64_t m_recorded_us = -1;
};

// When a frame happened, in us since the epoch: its log's time stamp in a
// replay, its receive time on the bus. The time of the history and the plot.
inline int64_t recordedUs(const receivedFrame& received)
{
    return received.m_recorded_us >= 0
               ? received.m_recorded_us
               : static_cast<int64_t>(received.m_stamp.tv_sec) * 1000000 + received.m_stamp.tv_usec;
}

// The classic frame of a received one that is not FD.
inline can_frame classicOf(const receivedFrame& received)
{
    can_frame frame{};
    frame.can_id = received.m_frame.can_id;
    frame.can_dlc = received.m_frame.len > CAN_MAX_DLEN ? CAN_MAX_DLEN : received.m_frame.len;
    for (int i = 0; i < CAN_MAX_DLEN; ++i) {
        frame.data[i] = received.m_frame.data[i];
    }
    return frame;
}

class frameSource {
public:
    enum result {
        kFrame,   // the next frame was stored
        kNone,    // nothing within the time limit (or a signal came)
        kEnd,     // the source has no more frames: the run ends normally
        kFailed,  // the source broke, and said why on standard error
    };

    virtual ~frameSource() = default;

    // Waits at most wait_us microseconds (0: only looks) for the next frame.
    virtual result next(receivedFrame& frame, int64_t wait_us) = 0;

    // Now on the clock of the frames' receive times (m_mono_us): the
    // monotonic clock for a bus; a replay's own time.
    virtual int64_t receiveClockUs() const { return monotonicUs(); }

    // Frames the kernel dropped so far because the receive queue was full;
    // -1 where no such count is kept.
    virtual int64_t dropped() const { return -1; }
};

#endif
