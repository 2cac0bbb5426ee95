// The history for the web page (/history.json): an output of the run that
// samples the state after each frame into a bounded ring, and knows the
// moment the page's time axis ends at.
#ifndef HISTORYOUTPUT_H
#define HISTORYOUTPUT_H

#include <atomic>
#include <cstdint>

#include "gaugesample.h"
#include "historyring.h"
#include "outputpeer.h"

class monitorOutput;

class historyOutput : public outputPeer {
public:
    explicit historyOutput(const monitorOutput& output) : m_output(output) {}

    void frame(const receivedFrame& received, tovradec::setEnd end) override;
    void finish(int64_t now_us) override;

    const historyRing& ring() const { return m_ring; }
    // Now on the samples' clock: the newest frame's time plus the time since
    // it was taken while the run goes on; the newest frame's time once it
    // has ended. -1 before the first frame. Safe from any thread.
    int64_t nowUs() const;
    bool ended() const { return m_ended; }

    // The web server's threads call this for each /history.json they serve.
    void asked();
    // A page that draws the history asked for it during the run: waits at
    // most timeout_ms for an ask after its end, so that the page gets the
    // last of it before the server stops. Whether one came.
    bool awaitFinalAsk(int timeout_ms) const;

private:
    const monitorOutput& m_output;
    gaugeSampler m_sampler;
    historyRing m_ring;
    std::atomic<int64_t> m_latest_us{-1};    // the newest frame's recordedUs
    std::atomic<int64_t> m_latest_mono{-1};  // and when it was taken
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_asked{0};  // 0: never; 1: during the run; 2: after its end
};

#endif
