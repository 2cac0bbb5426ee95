// The monitor's frames from a recorded log in candump's format (a file, or
// standard input for "-"), paced by the log's own time stamps.
#ifndef REPLAYSOURCE_H
#define REPLAYSOURCE_H

#include <csignal>
#include <cstdint>
#include <string>

#include "framesource.h"
#include "linereader.h"
#include "logreader.h"

struct replayPace {
    double m_speed = 1;   // log seconds per second of replay
    bool m_fast = false;  // no pauses at all
};

class replaySource : public frameSource {
public:
    explicit replaySource(const replayPace& pace);
    ~replaySource() override;
    replaySource(const replaySource&) = delete;
    replaySource& operator=(const replaySource&) = delete;

    // Opens path ("-": standard input) and reads up to its first frame, or
    // until stop is set (a signal: the run then ends at once). Returns 0, or
    // -1 after one line on standard error.
    int open(const std::string& path, const volatile sig_atomic_t& stop);

    // The interface named by the log's first frame ("replay" without one).
    const std::string& interface() const { return m_interface; }
    // Lines that were not log lines (those too long among them), skipped;
    // all lines read.
    uint64_t malformedLines() const { return m_malformed; }
    uint64_t lines() const { return m_line_number; }

    // A frame comes due when as much time has passed since the first as the
    // log says (divided by the speed). A stamp that goes back is not slept
    // on; a jump of over a second is cut to one second. The stamp handed out
    // is on the realtime clock: the start of the replay plus the log's time
    // since its first frame (at the pace's speed). Its receive time
    // (m_mono_us) is the log's own time since its first frame, from the
    // replay's start: rates and ages are the log's at any speed.
    result next(receivedFrame& frame, int64_t wait_us) override;

    // The log's time now: paced, the time since the start times the speed;
    // without pauses, the latest frame's (a fast replay's clock moves with
    // its frames).
    int64_t receiveClockUs() const override;

private:
    // Reads the next frame into m_record, waiting at most wait_us (-1: for
    // ever) for the log: kFrame; kNone (nothing yet, or a signal); kEnd; or
    // kFailed, said on standard error.
    result readRecord(int64_t wait_us);
    void schedule();

    const replayPace m_pace;
    int m_fd = -1;
    lineReader m_reader;
    std::string m_name;  // for messages
    std::string m_interface = "replay";
    uint64_t m_line_number = 0;
    uint64_t m_malformed = 0;

    logRecord m_record;
    bool m_pending = false;
    bool m_started = false;
    bool m_jump_said = false;
    int64_t m_origin_mono = 0;   // monotonic time of the first frame's due
    int64_t m_origin_real = 0;   // realtime of the same
    int64_t m_previous_log = 0;  // stamp of the previous frame, in us
    int64_t m_recorded = 0;      // the pending frame's own stamp, in us
    int64_t m_elapsed_log = 0;   // log time since the first frame, as replayed
    int64_t m_handed_log = 0;    // the same of the latest frame handed out
    int64_t m_due = 0;           // monotonic time the pending frame is due
};

#endif
