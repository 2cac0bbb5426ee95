#include "monitorloop.h"

#include <cstdint>
#include <ctime>

namespace {

constexpr int64_t kMaxWaitUs = 100000;  // the output's schedule runs at least this often

int64_t monotonicUs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kUsPerSecond + now.tv_nsec / 1000;
}

}  // namespace

int runMonitor(frameSource& source, monitorOutput& output, const monitorOptions& options,
               const volatile sig_atomic_t& stop, monitorView* view)
{
    const int64_t start = monotonicUs();
    const int64_t deadline =
        options.m_seconds > 0 ? start + static_cast<int64_t>(options.m_seconds * kUsPerSecond) : -1;
    output.begin(start);
    int status = 0;
    while (stop == 0) {
        const int64_t now = monotonicUs();
        if (deadline >= 0 && now >= deadline) {
            break;
        }
        output.tick(now);
        if (view != nullptr) {
            view->tick(now, output);
        }

        // Output waiting in the buffer goes out as soon as no frame is ready.
        receivedFrame frame;
        frameSource::result got = output.pending() ? source.next(frame, 0) : frameSource::kNone;
        if (got == frameSource::kNone) {
            output.flush();
            int64_t wait = kMaxWaitUs;
            if (deadline >= 0 && deadline - now < wait) {
                wait = deadline - now;
            }
            got = source.next(frame, wait);
        }
        if (got == frameSource::kNone) {
            continue;
        }
        if (got == frameSource::kEnd) {
            break;
        }
        if (got == frameSource::kFailed) {
            status = 1;
            break;
        }
        output.frame(frame);
        if (options.m_count != 0 && output.decoder().totalCount() >= options.m_count) {
            break;
        }
    }
    const int64_t end = monotonicUs();
    output.finish(end);
    if (view != nullptr) {
        view->finish(end, output);
    }
    return status;
}
