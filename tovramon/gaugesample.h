// The cluster's state at one moment, as the history on the page and the plot
// keep it: the gauges, the lamps and the alert, whether a frame was stale or
// broke the encoders' rules, on the frames' own time (recordedUs).
#ifndef GAUGESAMPLE_H
#define GAUGESAMPLE_H

#include <cstdint>

#include "framesource.h"
#include "tovradec.h"

struct gaugeSample {
    int64_t m_time_us = 0;  // recordedUs of the frame that made it
    uint16_t m_mph = 0;     // valid with tovradec::kKnowSpeed in m_known
    uint16_t m_rpm = 0;     // kKnowRpm
    int16_t m_coolant = 0;  // degrees C; kKnowCoolant
    uint8_t m_lamps = 0;    // flags of setLamps; kKnowLamps
    uint8_t m_alert = 0;    // flags of setAlert, while kAlertOn
    uint8_t m_known = 0;    // tovradec::kKnow* bits
    uint8_t m_flags = 0;    // the k* bits below

    static constexpr uint8_t kAlertOn = 0x01;  // 0x550 is part of the frame set
    static constexpr uint8_t kStale = 0x02;    // a frame seen before is stale now
    static constexpr uint8_t kAnomaly = 0x04;  // this frame broke the encoders' rules
};

// Takes a sample after each frame the decoder took. The ages behind "stale"
// are counted on the frames' own time, so that a fast replay shows the
// stretches the log has. A frame is stale here while frames come: after a
// stretch with none at all, each has a second to come back before it counts
// as stale. The alert frame is left out: it is sent only while the alert
// is on.
class gaugeSampler {
public:
    gaugeSampler();

    // The frame was decoded (an FD frame only counted): the state after it.
    gaugeSample take(const receivedFrame& received, const tovradec& decoder);

private:
    int64_t m_last_us[tovradec::kIdCount];
    int64_t m_previous_us = -1;  // the previous frame's time
    int64_t m_resumed_us = -1;   // the first frame's after a stretch without any
    uint64_t m_anomalies = 0;    // frames with an anomaly, strangers aside
};

#endif
