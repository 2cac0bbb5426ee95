/*
 * Turns the lines of a recorded log into received frames and paces them by the monotonic clock.
 * open() reads ahead to the first frame, so the interface's name is known before the run starts;
 * next() hands that frame out and reads the ones after it. readRecord() fills m_record, schedule()
 * works out when it is due and rewrites its stamp, and the frame is then held as pending until its
 * time. Two time lines are kept: the log's own time since its first frame, and that time divided
 * by the speed. open() must have succeeded before next() is called.
 */
#include "replaysource.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "monitorclock.h"
#include "monitorformat.h"

namespace {

constexpr int64_t kMaxGapUs = kUsPerSecond;  // a longer jump is replayed as this
// The first frame is waited for in slices of this, so that a signal ends
// the wait even if it came just before it began.
constexpr int64_t kFirstWaitUs = 100000;
// Lines read at most in one call, so that a long run of lines that are not
// frames does not keep the run loop from its clock and its signals.
constexpr int kLinesPerCall = 1024;

}  // namespace

replaySource::replaySource(const replayPace& pace) : m_pace(pace)
{
}

replaySource::~replaySource()
{
    // Standard input belongs to the process and stays open; -1 means that nothing was opened.
    if (m_fd >= 0 && m_fd != STDIN_FILENO) {
        close(m_fd);  // a file the replay opened
    }
}

// The clock is not started here: the frame found stays pending with m_started false, and the first
// next() schedules it, so time spent between the two calls does not count as replay time. A log
// that ends without a frame is no failure: the result is 0 and the interface keeps its default
// name.
int replaySource::open(const std::string& path, const volatile sig_atomic_t& stop)
{
    if (path == "-") {
        m_fd = STDIN_FILENO;
        m_name = "(standard input)";
    } else {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        m_name = path;
        if (m_fd < 0) {
            fprintf(stderr, "tovramon: %s: %s\n", path.c_str(), strerror(errno));
            return -1;
        }
    }
    m_reader = lineReader(m_fd);
    for (;;) {
        const result got = readRecord(kFirstWaitUs);
        if (got == kFailed) {
            return -1;
        }
        if (got == kFrame) {
            m_pending = true;
            m_interface.assign(m_record.m_interface, m_record.m_interface_length);
        }
        // kNone is a slice that passed without a frame, or a call that used up its lines; both go
        // round again unless stop is set.
        if (got != kNone || stop != 0) {
            return 0;
        }
    }
}

// Blank and malformed lines are passed over, so one call may consume many lines and still return
// kNone. They count in m_line_number too, which makes the number in a message the line's place in
// the log. The next read overwrites m_record, so next() does not read while a frame is pending.
frameSource::result replaySource::readRecord(int64_t wait_us)
{
    for (int i = 0; i < kLinesPerCall; ++i) {
        const char* line = nullptr;
        size_t length = 0;
        // Only the first read may wait: the lines after it are in hand.
        switch (m_reader.next(line, length, i == 0 ? wait_us : 0)) {
        case lineReader::kNone: return kNone;
        case lineReader::kEnd: return kEnd;
        case lineReader::kFailed:
            fprintf(stderr, "tovramon: %s: %s: %s\n", m_name.c_str(), m_reader.failedCall(),
                    strerror(errno));
            return kFailed;
        case lineReader::kLong:
            ++m_line_number;
            ++m_malformed;
            fprintf(stderr, "tovramon: %s:%llu: longer than %zu bytes, not a log line\n",
                    m_name.c_str(), static_cast<unsigned long long>(m_line_number),
                    lineReader::kMaxLine);
            continue;
        case lineReader::kLine: ++m_line_number; break;
        }
        switch (parseLogLine(line, length, m_record)) {
        case logRecord::kBlank: break;
        case logRecord::kBad:
            ++m_malformed;
            fprintf(stderr, "tovramon: %s:%llu: %s\n", m_name.c_str(),
                    static_cast<unsigned long long>(m_line_number), m_record.m_reason);
            break;
        case logRecord::kClassic:
        case logRecord::kFd: return kFrame;
        }
    }
    return kNone;  // the run loop looks at its clock and its signals now and then
}

// Must run once per frame, since it replaces the record's stamp with the replay's; the log's own
// is saved in m_recorded first. The gaps between stamps, held between 0 and one second, add up to
// m_elapsed_log. At speed 2, stamps of 10.0, 10.5 and 15.0 s give gaps of 0, 0.5 and 1 s, log
// times of 0, 0.5 and 1.5 s, and due times 0, 0.25 and 0.75 s after the start.
void replaySource::schedule()
{
    const int64_t log = microsOf(m_record.m_stamp);
    m_recorded = log;
    if (!m_started) {
        m_started = true;
        m_origin_mono = clockUs(CLOCK_MONOTONIC);
        m_origin_real = clockUs(CLOCK_REALTIME);
        m_previous_log = log;
    }
    int64_t gap = log - m_previous_log;
    if (gap < 0) {
        gap = 0;
    } else if (gap > kMaxGapUs) {
        if (!m_jump_said) {
            fprintf(stderr,
                    "tovramon: %s:%llu: the time stamps jump by %.1f s; each jump of over a "
                    "second is replayed as one second\n",
                    m_name.c_str(), static_cast<unsigned long long>(m_line_number),
                    static_cast<double>(gap) / kUsPerSecond);
            m_jump_said = true;
        }
        gap = kMaxGapUs;
    }
    // The stamp is kept as read, even one that went back, so the next gap counts from where the
    // log now is: 10.0, 8.0 and 8.2 s give gaps of 0, 0 and 0.2 s. Keeping the greatest stamp
    // instead would drop the pauses until the log had caught up.
    m_previous_log = log;
    m_elapsed_log += gap;
    // The running total is divided, not each gap, so that rounding to whole microseconds does not
    // add up over a long log.
    const int64_t replayed =
        m_pace.m_fast ? m_elapsed_log
                      : static_cast<int64_t>(static_cast<double>(m_elapsed_log) / m_pace.m_speed);
    // Without pauses a frame is due at the start, which is already past, so next() does not sleep;
    // its stamp still moves on with the log.
    m_due = m_pace.m_fast ? m_origin_mono : m_origin_mono + replayed;
    m_record.m_stamp = stampOf(m_origin_real + replayed);
}

// Runs on the same scale as the m_mono_us of the frames, so an age is the difference of the two.
// At speed 2 a frame 1.5 s into the log is due 0.75 s after the start, and the clock then reads
// 0.75 * 2 = 1.5 s as well.
int64_t replaySource::receiveClockUs() const
{
    if (!m_started) {
        return clockUs(CLOCK_MONOTONIC);
    }
    if (m_pace.m_fast) {
        return m_origin_mono + m_handed_log;
    }
    const int64_t since = clockUs(CLOCK_MONOTONIC) - m_origin_mono;
    return m_origin_mono + static_cast<int64_t>(static_cast<double>(since) * m_pace.m_speed);
}

// A frame not due within the wait stays pending and the result is kNone; the next call goes on
// with the same frame and reads nothing new.
frameSource::result replaySource::next(receivedFrame& frame, int64_t wait_us)
{
    if (!m_pending) {
        const int64_t asked = clockUs(CLOCK_MONOTONIC);
        const result got = readRecord(wait_us);
        if (got != kFrame) {
            return got;
        }
        m_pending = true;
        schedule();
        wait_us -= clockUs(CLOCK_MONOTONIC) - asked;  // what is left of the wait
    } else if (!m_started) {
        schedule();
    }
    const int64_t now = clockUs(CLOCK_MONOTONIC);
    if (m_due > now) {
        const int64_t sleep = m_due - now < wait_us ? m_due - now : wait_us;
        if (sleep <= 0) {
            return kNone;
        }
        // nanosleep() wants less than a whole second in its nanoseconds, hence the split: 1250000
        // us become 1 s and 250000000 ns.
        const timespec pause{static_cast<time_t>(sleep / kUsPerSecond),
                             static_cast<long>(sleep % kUsPerSecond) * 1000};
        if (nanosleep(&pause, nullptr) != 0 || m_due > clockUs(CLOCK_MONOTONIC)) {
            return kNone;  // a signal, or not due within the wait
        }
    }
    m_pending = false;
    frame.m_fd = m_record.m_kind == logRecord::kFd;
    frame.m_stamp = m_record.m_stamp;
    frame.m_recorded_us = m_recorded;
    frame.m_local = m_record.m_direction == logRecord::kSent;
    // Set here and not in schedule(), so that the clock of a fast replay does not run ahead to a
    // frame that is still pending.
    m_handed_log = m_elapsed_log;
    frame.m_mono_us = m_origin_mono + m_handed_log;
    if (frame.m_fd) {
        frame.m_frame = m_record.m_fd;
    } else {
        // Cleared first, so that the flags and the data bytes past the eighth are zero and not
        // left over from the caller's previous frame.
        frame.m_frame = canfd_frame{};
        frame.m_frame.can_id = m_record.m_frame.can_id;
        frame.m_frame.len = m_record.m_frame.can_dlc;
        for (int i = 0; i < CAN_MAX_DLEN; ++i) {
            frame.m_frame.data[i] = m_record.m_frame.data[i];
        }
    }
    return kFrame;
}
