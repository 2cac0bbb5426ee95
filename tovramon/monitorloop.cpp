#include "monitorloop.h"

#include <cstdint>
#include <ctime>

#include "monitorclock.h"

namespace {

constexpr int64_t kMaxWaitUs = 100000;    // the loop looks at the clock at least this often
constexpr int64_t kDropCheckUs = 100000;  // and asks for the kernel's drops this often
// While frames come without a wait, the clock is read after this many
// frames (for the deadline and the kernel's drops).
constexpr int kFramesPerClockRead = 64;

}  // namespace

int runMonitor(frameSource& source, monitorOutput& output, const monitorOptions& options,
               const volatile sig_atomic_t& stop)
{
    const int64_t start = monotonicUs();
    const int64_t deadline =
        options.m_seconds > 0 ? start + static_cast<int64_t>(options.m_seconds * kUsPerSecond) : -1;
    output.begin(start);
    int64_t drops_checked = start - kDropCheckUs;
    int status = 0;
    int64_t now = start;
    int frames_since_clock = kFramesPerClockRead;
    // The outputs are told now on two clocks: the monotonic one (now), for
    // their pace and the deadline; and that of the frames' receive times,
    // for quiet times and ages. On the latter, while frames are taken
    // without a wait (a backlog in the receive queue, or a batch in hand),
    // now is the latest frame's receive time, so that frames that waited in
    // the queue do not look like a bus that fell quiet; once a look finds
    // none, the source's clock.
    int64_t frames_time = -1;
    while (stop == 0) {
        if (frames_since_clock >= kFramesPerClockRead) {
            now = monotonicUs();
            frames_since_clock = 0;
        }
        if (deadline >= 0 && now >= deadline) {
            break;
        }
        if (now - drops_checked >= kDropCheckUs) {
            output.noteDropped(source.dropped());
            drops_checked = now;
        }
        output.tick(now, frames_time >= 0 ? frames_time : source.receiveClockUs());
        if (output.failed()) {
            break;
        }

        // A frame that is ready is taken without a wait (from a batch in
        // hand, without a system call); only when none is do the output
        // waiting in the buffer and the schedule's next moment count.
        receivedFrame frame;
        frameSource::result got = source.next(frame, 0);
        if (got == frameSource::kNone) {
            if (frames_time >= 0) {
                // The backlog is taken: what is due by the clock, before the wait.
                frames_time = -1;
                now = monotonicUs();
                frames_since_clock = 0;
                output.tick(now, source.receiveClockUs());
            }
            output.flush();
            if (output.failed()) {
                break;
            }
            int64_t wait = kMaxWaitUs;
            if (deadline >= 0 && deadline - now < wait) {
                wait = deadline - now;
            }
            const int64_t due = output.nextDue();
            if (due - now < wait) {
                wait = due > now ? due - now : 0;
            }
            got = source.next(frame, wait);
            frames_since_clock = kFramesPerClockRead;  // time passed waiting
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
        frames_time = frame.m_mono_us;
        ++frames_since_clock;
        if (output.failed()) {
            break;
        }
        if (options.m_count != 0 && output.framesSeen() >= options.m_count) {
            break;
        }
    }
    output.noteDropped(source.dropped());
    const int64_t end = monotonicUs();
    output.finish(end, source.receiveClockUs());
    return output.failed() ? 1 : status;
}
