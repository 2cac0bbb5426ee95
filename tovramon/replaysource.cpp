#include "replaysource.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "monitorclock.h"
#include "monitorformat.h"

namespace {

constexpr int64_t kMaxGapUs = kUsPerSecond;  // a longer jump is replayed as this

}  // namespace

replaySource::replaySource(const replayPace& pace) : m_pace(pace)
{
}

replaySource::~replaySource()
{
    if (m_file != nullptr && m_file != stdin) {
        fclose(m_file);
    }
    free(m_buffer);
}

int replaySource::open(const std::string& path)
{
    if (path == "-") {
        m_file = stdin;
        m_name = "(standard input)";
    } else {
        m_file = fopen(path.c_str(), "r");
        m_name = path;
        if (m_file == nullptr) {
            fprintf(stderr, "tovramon: %s: %s\n", path.c_str(), strerror(errno));
            return -1;
        }
    }
    if (readRecord()) {
        m_pending = true;
        m_interface.assign(m_record.m_interface, m_record.m_interface_length);
    }
    return m_failed ? -1 : 0;
}

bool replaySource::readRecord()
{
    for (;;) {
        errno = 0;
        const ssize_t length = getline(&m_buffer, &m_capacity, m_file);
        if (length < 0) {
            if (ferror(m_file) != 0) {
                fprintf(stderr, "tovramon: %s: read: %s\n", m_name.c_str(),
                        strerror(errno != 0 ? errno : EIO));
                m_failed = true;
            }
            return false;
        }
        ++m_line_number;
        size_t size = static_cast<size_t>(length);
        if (size > 0 && m_buffer[size - 1] == '\n') {
            --size;
        }
        switch (parseLogLine(m_buffer, size, m_record)) {
        case logRecord::kBlank: break;
        case logRecord::kBad:
            ++m_malformed;
            fprintf(stderr, "tovramon: %s:%llu: %s\n", m_name.c_str(),
                    static_cast<unsigned long long>(m_line_number), m_record.m_reason);
            break;
        case logRecord::kClassic:
        case logRecord::kFd: return true;
        }
    }
}

void replaySource::schedule()
{
    const int64_t log = microsOf(m_record.m_stamp);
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
    m_previous_log = log;
    m_elapsed_log += gap;
    const int64_t replayed =
        m_pace.m_fast ? m_elapsed_log
                      : static_cast<int64_t>(static_cast<double>(m_elapsed_log) / m_pace.m_speed);
    m_due = m_pace.m_fast ? m_origin_mono : m_origin_mono + replayed;
    m_record.m_stamp = stampOf(m_origin_real + replayed);
}

frameSource::result replaySource::next(receivedFrame& frame, int64_t wait_us)
{
    if (!m_pending) {
        if (!readRecord()) {
            return m_failed ? kFailed : kEnd;
        }
        m_pending = true;
        schedule();
    } else if (!m_started) {
        schedule();
    }
    const int64_t now = clockUs(CLOCK_MONOTONIC);
    if (m_due > now) {
        const int64_t sleep = m_due - now < wait_us ? m_due - now : wait_us;
        if (sleep <= 0) {
            return kNone;
        }
        const timespec pause{static_cast<time_t>(sleep / kUsPerSecond),
                             static_cast<long>(sleep % kUsPerSecond) * 1000};
        if (nanosleep(&pause, nullptr) != 0 || m_due > clockUs(CLOCK_MONOTONIC)) {
            return kNone;  // a signal, or not due within the wait
        }
    }
    m_pending = false;
    frame.m_fd = m_record.m_kind == logRecord::kFd;
    frame.m_stamp = m_record.m_stamp;
    // Handed out now: the monotonic time, for the monitor's durations.
    frame.m_mono_us = clockUs(CLOCK_MONOTONIC);
    if (frame.m_fd) {
        frame.m_frame = m_record.m_fd;
    } else {
        frame.m_frame = canfd_frame{};
        frame.m_frame.can_id = m_record.m_frame.can_id;
        frame.m_frame.len = m_record.m_frame.can_dlc;
        for (int i = 0; i < CAN_MAX_DLEN; ++i) {
            frame.m_frame.data[i] = m_record.m_frame.data[i];
        }
    }
    return kFrame;
}
