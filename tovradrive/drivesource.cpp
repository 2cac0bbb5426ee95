/*
 * Runs a source in a thread of its own and gives it an interruptible wait. start() launches run(),
 * and the source counts as settled once waitFor() has nothing to read at once or run() returns,
 * which releases waitUntilSettled(). stop() makes an eventfd readable that waitFor() polls beside
 * the source's descriptor, then joins the thread.
 */
#include "drivesource.h"

#include "monoclock.h"
#include "stopsignals.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

driveSource::driveSource() : m_stop_fd(eventfd(0, EFD_CLOEXEC))
{
}

driveSource::~driveSource()
{
    stop();
    if (m_stop_fd >= 0) {
        close(m_stop_fd);
    }
}

bool driveSource::start(liveValues& live, std::function<void()> on_failure)
{
    if (m_stop_fd < 0) {
        return false;
    }
    m_live = &live;
    m_on_failure = std::move(on_failure);
    const stopSignalsBlocked blocked;  // the thread keeps the mask it starts with
    try {
        m_thread = std::thread([this] {
            run();
            settle();
        });
    } catch (const std::system_error& error) {
        errno = error.code().value();
        return false;
    }
    return true;
}

void driveSource::stop()
{
    if (!m_thread.joinable()) {
        return;
    }
    // waitFor() polls the eventfd without reading it, so it stays readable and later waits return
    // -1 too.
    const uint64_t one = 1;
    if (write(m_stop_fd, &one, sizeof one) != sizeof one) {
        perror("tovradrive: eventfd write");
    }
    m_thread.join();
}

void driveSource::waitUntilSettled(int64_t deadline)
{
    std::unique_lock<std::mutex> hold(m_settle_lock);
    // The deadline is taken as steady_clock's own count, so it must come from the same monotonic
    // clock.
    const auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
    m_settle_change.wait_until(hold, until, [this] { return m_settled; });
}

void driveSource::settle()
{
    const std::lock_guard<std::mutex> hold(m_settle_lock);
    if (!m_settled) {
        m_settled = true;
        m_settle_change.notify_all();
    }
}

int driveSource::waitFor(int fd, int64_t deadline)
{
    pollfd ready[2] = {{m_stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    if (fd < 0 || poll(ready, count, 0) == 0) {
        settle();  // a pause, or nothing to read at once
    }
    for (;;) {
        timespec left{};
        timespec* timeout = nullptr;
        if (deadline >= 0) {
            // Worked out anew each round, so that a signal does not lengthen the wait.
            const int64_t rest = deadline - monotonicNs();
            if (rest <= 0) {
                return 0;
            }
            left = toTimespec(rest);
            timeout = &left;
        }
        const int got = ppoll(ready, count, timeout, nullptr);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            perror("tovradrive: ppoll");
            fail();
            return -1;
        }
        // Looked at first, so a stop wins over data that is ready at the same time.
        if (ready[0].revents != 0) {
            return -1;
        }
        // An error or hang-up also sets revents and returns 1.
        if (count == 2 && ready[1].revents != 0) {
            return 1;
        }
    }
}

void driveSource::fail()
{
    m_failed = true;
    if (m_on_failure) {
        m_on_failure();
    }
}
