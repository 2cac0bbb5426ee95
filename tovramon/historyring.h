// The recent past for the web page: samples of the cluster's state in a ring
// of fixed size, allocated once, so that memory does not grow with the run.
// The run's thread adds; the web server's threads copy out.
#ifndef HISTORYRING_H
#define HISTORYRING_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "gaugesample.h"

class historyRing {
public:
    // One sample per slot of this length at most: a frame set of a 10 Hz
    // drive each, and kSlots of them keep the page's widest window.
    static constexpr int64_t kSlotUs = 100000;
    static constexpr size_t kSlots = 3000;  // 5 minutes at 10 a second

    explicit historyRing(size_t slots = kSlots);

    // A sample in the latest one's slot replaces it (the state at the slot's
    // end); one in a later slot takes the oldest's place once the ring is full.
    void add(const gaugeSample& sample);

    struct window {
        std::vector<gaugeSample> m_samples;  // oldest first
        int64_t m_latest_us = -1;            // the newest sample's time; -1: none yet
    };
    // The samples from from_us on (INT64_MIN: all that are kept).
    window since(int64_t from_us) const;

private:
    mutable std::mutex m_lock;
    std::vector<gaugeSample> m_ring;
    size_t m_next = 0;   // where the next new slot goes
    size_t m_count = 0;  // samples kept
};

#endif
