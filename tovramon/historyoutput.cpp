/*
 * Feeds the history ring from the run's thread while web threads read the time and report their
 * requests through atomics.
 */
#include "historyoutput.h"

#include "monitorclock.h"
#include "monitoroutput.h"

void historyOutput::frame(const receivedFrame& received, tovradec::setEnd)
{
    const gaugeSample sample = m_sampler.take(received, m_output.decoder());
    m_ring.add(sample);
    m_latest_mono = received.m_mono_us;
    // Stored last: nowUs() reads it first, so once it is not -1, m_latest_mono is set too.
    m_latest_us = sample.m_time_us;
}

void historyOutput::finish(int64_t)
{
    m_ended = true;
}

int64_t historyOutput::nowUs() const
{
    const int64_t latest = m_latest_us;
    if (latest < 0 || m_ended) {
        return latest;
    }
    const int64_t quiet = monotonicUs() - m_latest_mono;
    return latest + (quiet > 0 ? quiet : 0);
}

void historyOutput::asked()
{
    if (m_ended) {
        m_asked = 2;
    } else if (m_asked == 0) {
        m_asked = 1;
    }
}

bool historyOutput::awaitFinalAsk(int timeout_ms) const
{
    constexpr int kStepMs = 10;
    // Without a request during the run, m_asked is 0 and this returns false at once.
    for (int waited = 0; m_asked == 1 && waited < timeout_ms; waited += kStepMs) {
        pauseFor(kStepMs * kNsPerMs);
    }
    return m_asked == 2;
}
