/*
 * Holds the newest samples in a fixed ring, at most one per time slot, overwriting the oldest when
 * full. One mutex guards writer and readers, and since() hands out copies, so the lock is not
 * needed afterwards.
 */
#include "historyring.h"

// At least one slot, because the index arithmetic divides by the size.
historyRing::historyRing(size_t slots) : m_ring(slots > 0 ? slots : 1)
{
}

void historyRing::add(const gaugeSample& sample)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_count > 0) {
        gaugeSample& latest = m_ring[(m_next + m_ring.size() - 1) % m_ring.size()];
        // A time stamp that goes back stays in the latest slot.
        if (sample.m_time_us / kSlotUs <= latest.m_time_us / kSlotUs) {
            const int64_t time =
                latest.m_time_us > sample.m_time_us ? latest.m_time_us : sample.m_time_us;
            // The slot keeps a mark that any of its frames raised.
            const uint8_t marks = latest.m_flags & (gaugeSample::kAnomaly | gaugeSample::kStale);
            // Gauges and the alert follow the newest frame; only the anomaly and stale marks carry
            // over.
            latest = sample;
            latest.m_time_us = time;
            latest.m_flags |= marks;
            return;
        }
    }
    m_ring[m_next] = sample;
    m_next = (m_next + 1) % m_ring.size();
    if (m_count < m_ring.size()) {
        ++m_count;
    }
}

historyRing::window historyRing::since(int64_t from_us) const
{
    window out;
    std::lock_guard<std::mutex> hold(m_lock);
    // With 5 slots, m_next 2 and 4 samples: (2 + 5 - 4) % 5 = 3, so reading goes 3, 4, 0, 1.
    const size_t oldest = (m_next + m_ring.size() - m_count) % m_ring.size();
    for (size_t i = 0; i < m_count; ++i) {
        const gaugeSample& sample = m_ring[(oldest + i) % m_ring.size()];
        if (sample.m_time_us >= from_us) {
            out.m_samples.push_back(sample);
        }
    }
    if (m_count > 0) {
        // Set even when from_us leaves out every sample.
        out.m_latest_us = m_ring[(m_next + m_ring.size() - 1) % m_ring.size()].m_time_us;
    }
    return out;
}
