/*
 * Reduces a stream of samples to a bounded row of time buckets plus lists of gaps and stale
 * stretches. add() settles the sample's time, updates both lists, and merges a one-sample bucket
 * into the slot for that time, halving the row until the slot fits. end() comes after the last
 * add(), since it closes a stale stretch still open and moves the run's end.
 */
#include "plotseries.h"

#include <algorithm>

#include "framestale.h"

void plotBucket::merge(const plotBucket& other)
{
    if (other.m_samples == 0) {
        return;
    }
    // An empty bucket's times are 0, and the min below would keep that 0 as the first time, so
    // other is copied whole.
    if (m_samples == 0) {
        *this = other;
        return;
    }
    m_samples += other.m_samples;
    m_last_us = std::max(m_last_us, other.m_last_us);
    m_first_us = std::min(m_first_us, other.m_first_us);
    // A gauge's range counts only where its known bit is set. Known on both sides, the ranges
    // join; known only in other, its range replaces the unused one here.
    const auto both = [&](unsigned int bit) {
        return (m_known & bit) != 0 && (other.m_known & bit) != 0;
    };
    if (both(tovradec::kKnowSpeed)) {
        m_mph_min = std::min(m_mph_min, other.m_mph_min);
        m_mph_max = std::max(m_mph_max, other.m_mph_max);
    } else if ((other.m_known & tovradec::kKnowSpeed) != 0) {
        m_mph_min = other.m_mph_min;
        m_mph_max = other.m_mph_max;
    }
    if (both(tovradec::kKnowRpm)) {
        m_rpm_min = std::min(m_rpm_min, other.m_rpm_min);
        m_rpm_max = std::max(m_rpm_max, other.m_rpm_max);
    } else if ((other.m_known & tovradec::kKnowRpm) != 0) {
        m_rpm_min = other.m_rpm_min;
        m_rpm_max = other.m_rpm_max;
    }
    if (both(tovradec::kKnowCoolant)) {
        m_coolant_min = std::min(m_coolant_min, other.m_coolant_min);
        m_coolant_max = std::max(m_coolant_max, other.m_coolant_max);
    } else if ((other.m_known & tovradec::kKnowCoolant) != 0) {
        m_coolant_min = other.m_coolant_min;
        m_coolant_max = other.m_coolant_max;
    }
    // This must follow the ranges above, which test the bits as they were before the merge.
    m_known |= other.m_known;
    m_lamps |= other.m_lamps;
    m_alert |= other.m_alert;
    m_alert_on = m_alert_on || other.m_alert_on;
    m_stale = m_stale || other.m_stale;
    m_anomalies += other.m_anomalies;
}

void plotSeries::note(std::vector<plotStretch>& stretches, int64_t from_us, int64_t to_us)
{
    // With the list full, the last stretch grows to the new end and so also covers the time
    // between the two.
    if (stretches.size() >= kMaxStretches) {
        stretches.back().m_to_us = to_us;
        return;
    }
    stretches.push_back({from_us, to_us});
}

void plotSeries::halve()
{
    // Rounded up so that an odd last bucket keeps a place: 5 buckets become 3, and bucket 4 lands
    // in 2.
    std::vector<plotBucket> halved((m_buckets.size() + 1) / 2);
    for (size_t i = 0; i < m_buckets.size(); ++i) {
        halved[i / 2].merge(m_buckets[i]);
    }
    m_buckets.swap(halved);
    m_bucket_us *= 2;
}

void plotSeries::add(const gaugeSample& sample)
{
    int64_t time = sample.m_time_us;
    if (m_buckets.empty()) {
        m_start_us = time;
        m_buckets.reserve(kMaxBuckets);
    } else if (time < m_last_us) {
        time = m_last_us;  // a stamp that goes back stays where the log was
    }
    if (m_last_us >= 0 && isStale(m_last_us, time)) {
        note(m_gaps, m_last_us, time);
    }
    m_last_us = time;
    m_end_us = time;
    ++m_samples;

    const bool stale = (sample.m_flags & gaugeSample::kStale) != 0;
    if (stale && m_stale_from_us < 0) {
        m_stale_from_us = time;
    } else if (!stale && m_stale_from_us >= 0) {
        note(m_stale, m_stale_from_us, time);
        m_stale_from_us = -1;
    }

    // 4096 buckets of 0.1 s hold 409.6 s. A sample 500 s after the start gives index 5000; one
    // halving makes the buckets 0.2 s long and the index 2500.
    size_t index = static_cast<size_t>((time - m_start_us) / m_bucket_us);
    while (index >= kMaxBuckets) {
        halve();
        index = static_cast<size_t>((time - m_start_us) / m_bucket_us);
    }
    // Slots skipped over stay at zero samples, which marks them as empty.
    if (index >= m_buckets.size()) {
        m_buckets.resize(index + 1);
    }
    // The sample becomes a bucket of its own so that merge() applies the same rules to it as to
    // any other.
    plotBucket one;
    one.m_samples = 1;
    one.m_first_us = one.m_last_us = time;
    one.m_known = sample.m_known;
    one.m_mph_min = one.m_mph_max = sample.m_mph;
    one.m_rpm_min = one.m_rpm_max = sample.m_rpm;
    one.m_coolant_min = one.m_coolant_max = sample.m_coolant;
    one.m_lamps = (sample.m_known & tovradec::kKnowLamps) != 0 ? sample.m_lamps : 0;
    one.m_alert_on = (sample.m_flags & gaugeSample::kAlertOn) != 0;
    one.m_alert = one.m_alert_on ? sample.m_alert : 0;
    one.m_stale = stale;
    one.m_anomalies = (sample.m_flags & gaugeSample::kAnomaly) != 0 ? 1 : 0;
    m_anomalies += one.m_anomalies;
    m_buckets[index].merge(one);
}

void plotSeries::end(int64_t end_us)
{
    if (m_buckets.empty()) {
        return;
    }
    if (end_us > m_last_us) {
        if (isStale(m_last_us, end_us)) {
            note(m_gaps, m_last_us, end_us);
        }
        m_end_us = end_us;
    }
    // The stretch closes at the last sample, not at end_us: the quiet time after it had no frames
    // to be stale.
    if (m_stale_from_us >= 0) {
        note(m_stale, m_stale_from_us, m_last_us);
        m_stale_from_us = -1;
    }
}
