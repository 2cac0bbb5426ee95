// The monitor's frames from a CAN interface: the receive rules, a large
// receive queue, kernel receive time stamps and the kernel's count of frames
// it dropped; the controller's error frames; in log mode CAN FD frames too. Frames are taken in
// batches with the socket layer's readMsgs. Told to wait, it waits for an interface that does not
// exist, is removed or goes down (bushealth's LinkAbsence, on the link notifications) and takes
// frames from a new socket once it is there and up; otherwise a removed interface ends the run.
#ifndef BUSSOURCE_H
#define BUSSOURCE_H

#include <cstdint>
#include <memory>
#include <string>
#include <sys/time.h>

#include "Dralvo.h"
#include "framesource.h"
#include "linkabsence.h"

class busSource : public frameSource {
public:
    // allFrames: every frame on the interface, CAN FD frames included (for a
    // log); otherwise only the cluster's seven standard data frames, filtered
    // in the kernel and in user space.
    explicit busSource(bool allFrames);

    // An interface that is absent, removed or down is waited for.
    void waitForInterface() { m_wait = true; }

    // Connects to interface; waiting, one that is absent or down is waited
    // for instead, after the line that says so. Returns 0, or the negative
    // result of the socket layer, which has printed the reason (-1 after a
    // line of its own when the link notifications cannot be had).
    int open(const std::string& interface);

    result next(receivedFrame& frame, int64_t wait_us) override;

    int64_t dropped() const override;

private:
    // The socket layer, with its descriptor for poll() and the options it
    // has no call for.
    class socket : public Dralvo {
    public:
        int descriptor() const { return m_socket; }
    };

    // Takes what the receive queue holds, up to a batch, without waiting:
    // kFrame (a batch was read, perhaps with no frame for us), kNone (the
    // queue is empty), or kFailed.
    result fill();
    // The socket and its options on the interface.
    int connectSocket();
    // While the interface is away: waits for the link notifications at
    // most wait_us, and connects again once it is back. kNone or kFailed.
    result waitForLink(int64_t wait_us);
    // The batch's frame at index into frame.
    void take(int index, receivedFrame& frame);
    // The monotonic time of a frame received at stamp on the wall clock.
    int64_t monotonicOf(const timeval& stamp);
    void countDrops(uint32_t kernel_count);

    socket m_can;
    std::string m_interface;
    bool m_wait = false;
    std::unique_ptr<bushealth::LinkAbsence> m_absence;  // when waiting
    const bool m_all_frames;
    dralvoRx m_batch[dralvoRxMax];
    int m_count = 0;             // frames in the batch
    int m_next = 0;              // the next one to hand out
    bool m_queue_empty = false;  // the latest read found the receive queue empty
    int64_t m_read_mono = 0;     // when the batch was read, on the monotonic clock
    int64_t m_wall_ahead = 0;    // the wall clock's lead over the monotonic one then
    int64_t m_last_mono = 0;
    bool m_drops_counted = false;  // the kernel reports its drops
    uint32_t m_kernel_drops = 0;   // the kernel's count as last reported
    int64_t m_dropped = 0;
};

#endif
