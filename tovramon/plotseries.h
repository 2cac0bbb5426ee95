// A whole run reduced for its plot: the samples gathered into buckets of
// equal length (the least and greatest of each gauge, the lamps and the
// alert that were on, the stale and anomalous frames), and the stretches
// without frames. The buckets double in length whenever there would be more
// than kMaxBuckets, so memory stays bounded however long the run, and a plot
// a thousand pixels wide still has a bucket or more for each column.
#ifndef PLOTSERIES_H
#define PLOTSERIES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gaugesample.h"

struct plotBucket {
    uint32_t m_samples = 0;  // 0: no frame in it
    int64_t m_first_us = 0;  // its first and last sample's time
    int64_t m_last_us = 0;
    uint16_t m_mph_min = 0, m_mph_max = 0;
    uint16_t m_rpm_min = 0, m_rpm_max = 0;
    int16_t m_coolant_min = 0, m_coolant_max = 0;
    uint8_t m_known = 0;  // gauges known in any sample: tovradec::kKnow* bits
    uint8_t m_lamps = 0;  // lamps on in any sample (while known)
    uint8_t m_alert = 0;  // alert flags on in any sample
    bool m_alert_on = false;
    bool m_stale = false;
    uint32_t m_anomalies = 0;  // samples of frames that broke the encoders' rules

    // Adds what other holds (a later bucket merged into this one).
    void merge(const plotBucket& other);
};

// A stretch of the run: no frames in it (a gap), or frames but some stale.
struct plotStretch {
    int64_t m_from_us;
    int64_t m_to_us;
};

class plotSeries {
public:
    static constexpr size_t kMaxBuckets = 4096;
    static constexpr int64_t kFirstBucketUs = 100000;
    static constexpr size_t kMaxStretches = 1000;  // of each kind; then the last one grows

    void add(const gaugeSample& sample);
    // The run ended at end_us: a quiet time before it counts as a gap.
    void end(int64_t end_us);

    bool empty() const { return m_buckets.empty(); }
    int64_t startUs() const { return m_start_us; }
    int64_t endUs() const { return m_end_us; }
    int64_t bucketUs() const { return m_bucket_us; }
    // Bucket i covers [startUs() + i * bucketUs(), + bucketUs()).
    const std::vector<plotBucket>& buckets() const { return m_buckets; }
    const std::vector<plotStretch>& gaps() const { return m_gaps; }
    const std::vector<plotStretch>& staleStretches() const { return m_stale; }
    uint64_t samples() const { return m_samples; }
    uint64_t anomalies() const { return m_anomalies; }

private:
    void halve();
    static void note(std::vector<plotStretch>& stretches, int64_t from_us, int64_t to_us);

    std::vector<plotBucket> m_buckets;
    int64_t m_start_us = 0;
    int64_t m_end_us = 0;
    int64_t m_bucket_us = kFirstBucketUs;
    int64_t m_last_us = -1;        // the latest sample's time
    int64_t m_stale_from_us = -1;  // the open stale stretch's start; -1: none
    std::vector<plotStretch> m_gaps;
    std::vector<plotStretch> m_stale;
    uint64_t m_samples = 0;
    uint64_t m_anomalies = 0;
};

#endif
