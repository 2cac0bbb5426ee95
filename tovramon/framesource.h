// Where the monitor's frames come from. The run loop asks a source for the
// next frame with a time limit, so that it can keep its output schedule
// while the bus is quiet.
#ifndef FRAMESOURCE_H
#define FRAMESOURCE_H

#include <cstdint>
#include <linux/can.h>
#include <sys/time.h>

class frameSource {
public:
    enum result {
        kFrame,   // frame and stamp hold the next frame and its receive time
        kNone,    // nothing within the time limit (or a signal came)
        kEnd,     // the source has no more frames: the run ends normally
        kFailed,  // the source broke, and said why on standard error
    };

    virtual ~frameSource() = default;

    // Waits at most wait_us microseconds (0: only looks) for the next frame.
    virtual result next(can_frame& frame, timeval& stamp, int64_t wait_us) = 0;
};

#endif
