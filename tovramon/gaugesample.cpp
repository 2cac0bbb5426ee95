/*
 * Condenses the decoder's state after a frame into one small sample with marks for staleness and
 * anomalies. take() compares each frame with what the sampler remembers of earlier ones, so it has
 * to run once per frame, in order, after the decoder took that frame. Ages come from the recorded
 * times, not from a clock.
 */
#include "gaugesample.h"

#include "frameset.h"
#include "framestale.h"

namespace {

// Anomalies that say the cluster's frames broke a rule; a frame of another
// identifier is other traffic on the bus, not a fault of the cluster's.
uint64_t clusterAnomalies(const tovradec& decoder)
{
    uint64_t total = 0;
    for (unsigned int bit = 1; bit < (1U << tovradec::kAnomalyKinds); bit <<= 1) {
        if (bit != tovradec::kUnknownId) {
            total += decoder.anomalyCount(bit);
        }
    }
    return total;
}

}  // namespace

gaugeSampler::gaugeSampler()
{
    for (int64_t& last : m_last_us) {
        last = -1;
    }
}

gaugeSample gaugeSampler::take(const receivedFrame& received, const tovradec& decoder)
{
    gaugeSample sample;
    sample.m_time_us = recordedUs(received);
    // An FD frame refreshes no identifier's age, but still counts below as traffic that ends a
    // silence.
    const int index = received.m_fd ? -1 : tovradec::indexOf(received.m_frame.can_id);
    if (m_previous_us < 0 || isStale(m_previous_us, sample.m_time_us)) {
        m_resumed_us = sample.m_time_us;
    }
    m_previous_us = sample.m_time_us;
    if (index >= 0) {
        m_last_us[index] = sample.m_time_us;
    }
    for (int i = 0; i < tovradec::kIdCount; ++i) {
        const int64_t last = m_last_us[i];
        // For a frame last seen at 5 s, with traffic back at 60 s, the age counts from 60 s, so it
        // is stale only after 61 s.
        if (tovradec::kIds[i] != frameset::kAlertFrame && last >= 0 &&
            isStale(last > m_resumed_us ? last : m_resumed_us, sample.m_time_us)) {
            sample.m_flags |= gaugeSample::kStale;
        }
    }
    const uint64_t anomalies = clusterAnomalies(decoder);
    // A changed total means that the frame just decoded raised it.
    if (anomalies != m_anomalies) {
        m_anomalies = anomalies;
        sample.m_flags |= gaugeSample::kAnomaly;
    }
    const tovraGauges& g = decoder.gauges();
    sample.m_known = static_cast<uint8_t>(g.m_known);
    sample.m_mph = static_cast<uint16_t>(g.m_mph);
    // Held at 65535, because the cast would wrap a larger value to a small one.
    sample.m_rpm = static_cast<uint16_t>(g.m_rpm > 0xFFFF ? 0xFFFF : g.m_rpm);
    sample.m_coolant = static_cast<int16_t>(g.m_coolant);
    sample.m_lamps = static_cast<uint8_t>(g.m_lamps);
    if (g.m_alert_on) {
        sample.m_flags |= gaugeSample::kAlertOn;
        sample.m_alert = static_cast<uint8_t>(g.m_alert);
    }
    return sample;
}
