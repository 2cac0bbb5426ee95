// A source of values (a script, OutGauge packets) that runs in a thread of
// its own and applies what it reads to the live values as it reads it.
#ifndef DRIVESOURCE_H
#define DRIVESOURCE_H

#include "livevalues.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class driveSource {
public:
    driveSource();
    virtual ~driveSource();
    driveSource(const driveSource&) = delete;
    driveSource& operator=(const driveSource&) = delete;

    // Starts the thread, with the stop signals blocked in it so that they
    // reach the sending loop. on_failure, if given, is called from the thread
    // when the source fails (its input cannot be read): the run is to end.
    // False (errno set) if the thread cannot be started.
    bool start(liveValues& live, std::function<void()> on_failure = nullptr);
    // Wakes the thread wherever it waits and joins it.
    void stop();
    // Waits until the source has taken what it has at once (a script's lines
    // up to its first wait or the first line not yet written), or until the
    // monotonic clock reaches deadline, so that the first set carries them.
    void waitUntilSettled(int64_t deadline);

    // What the summary calls the items read: "lines", "packets".
    virtual const char* itemName() const = 0;
    uint64_t taken() const { return m_taken; }
    uint64_t refused() const { return m_refused; }
    uint64_t clamped() const { return m_clamped; }
    // True once the source failed; it takes nothing more.
    bool failed() const { return m_failed; }

protected:
    // The thread's work; returns when waitFor says stop, or at its end.
    virtual void run() = 0;

    // Waits until fd is readable (-1: no descriptor) or the monotonic clock
    // reaches deadline (-1: no deadline). Returns 1 readable, 0 deadline
    // reached, -1 stop asked for (or the wait failed: the source failed).
    // Before it blocks, the source counts as settled.
    int waitFor(int fd, int64_t deadline);
    // After the line saying why: the source takes nothing more, and the run
    // is to end.
    void fail();

    liveValues* m_live = nullptr;
    std::atomic<uint64_t> m_taken{0};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint64_t> m_clamped{0};

private:
    void settle();

    std::function<void()> m_on_failure;
    std::atomic<bool> m_failed{false};
    std::mutex m_settle_lock;
    std::condition_variable m_settle_change;
    bool m_settled = false;
    int m_stop_fd;  // eventfd, readable once stop was asked for
    std::thread m_thread;
};

#endif
