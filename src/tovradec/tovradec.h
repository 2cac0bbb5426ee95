// tovradec: the instrument cluster's state, decoded from the frames that
// tovra sends. The exact inverse of tovra's encoders.
//
// Pure: no I/O and no allocation. Each feed() takes one frame and its receive
// time, updates the gauges, the per-identifier counters and rates, and notes
// whatever the encoders never produce (the anomalies).
#ifndef TOVRADEC_H
#define TOVRADEC_H

#include <cstdint>
#include <linux/can.h>
#include <sys/time.h>

// The decoded gauges. A value counts only while its bit is in m_known.
struct tovraGauges {
    unsigned int m_known = 0;  // tovradec::kKnow* bits
    // Vehicle speed, from 0x200 or 0x208: in whole mph, rounded down (the
    // whole part of the exact speed, never above 255 for a speed a driver
    // sends), and exactly, in the pair's 1/25 mph.
    unsigned int m_mph = 0;
    unsigned int m_speed_units = 0;
    unsigned int m_rpm = 0;            // engine speed, from 0x308
    int m_coolant = 0;                 // coolant temperature, 0x608 data[0] - 40
    unsigned int m_display_mph = 0;    // display speed figure, 0x210 data[7]
    unsigned int m_lamps = 0;          // flags of setLamps, from 0x200 and 0x308
    unsigned int m_display_flags = 0;  // flags of setDisplay, from 0x210
    unsigned int m_alert = 0;          // flags 0x02 and 0x04 of setAlert, from 0x550
    bool m_alert_on = false;           // 0x550 is part of the frame set

    bool operator==(const tovraGauges& other) const;
    bool operator!=(const tovraGauges& other) const { return !(*this == other); }
};

class tovradec {
public:
    // The seven identifiers, in the order of the per-identifier counters.
    static constexpr int kIdCount = 7;
    static const canid_t kIds[kIdCount];

    // The speed pair counts 25 units a mph (tovraGauges::m_speed_units).
    static constexpr unsigned int kSpeedUnitsPerMph = 25;

    // Anomalies: what a frame shows that the encoders never produce.
    static constexpr unsigned int kBadLength = 0x01;      // can_dlc is not 8; data ignored
    static constexpr unsigned int kBadPair = 0x02;        // a base-250 pair with lbyte >= 250
    static constexpr unsigned int kSpeedMismatch = 0x04;  // the speed copies disagree
    static constexpr unsigned int kReservedByte = 0x08;   // a bit set in a byte that stays 0
    static constexpr unsigned int kUnusedBit = 0x10;   // a lamp/display/alert bit no flag maps to
    static constexpr unsigned int kOutOfRange = 0x20;  // a value no setter can give
    static constexpr unsigned int kUnknownId = 0x40;   // not one of the seven standard frames
    static constexpr int kAnomalyKinds = 7;

    // Bits of tovraGauges::m_known.
    static constexpr unsigned int kKnowSpeed = 0x01;    // 0x200 or 0x208 seen
    static constexpr unsigned int kKnowRpm = 0x02;      // 0x308 seen
    static constexpr unsigned int kKnowCoolant = 0x04;  // 0x608 seen
    static constexpr unsigned int kKnowDisplay = 0x08;  // 0x210 seen: speed figure and flags
    static constexpr unsigned int kKnowLamps = 0x10;    // 0x200 and 0x308 seen

    tovradec();

    // Back to the state of a new decoder.
    void reset();

    // Decodes one frame received at the given time (microseconds since the
    // epoch, or any steady origin). Returns the anomaly bits of this frame,
    // 0 for a frame the encoders can produce.
    //
    // A frame of the wrong length is counted but its data is not decoded.
    // Speed: each frame's two copies must agree, and those of 0x208 must
    // equal those of the latest 0x200 (a set sends both from one state); the
    // frame's first copy is taken; any 1/25 mph step is a speed a driver
    // sends. A value beyond what a setter can give (speed above 255.96 mph,
    // rpm above 7000, coolant byte other than 40..176, or 0 as a new tovra
    // sends it) is still decoded as the pair or byte says.
    // The alert counts as present from a 0x550 until a whole set (from one
    // 0x608 to the next) has passed without one.
    unsigned int feed(const can_frame& frame, int64_t stamp_us);
    unsigned int feed(const can_frame& frame, const timeval& stamp);

    const tovraGauges& gauges() const { return m_gauges; }

    // 0..kIdCount-1 for the seven standard data frames, -1 for anything else
    // (another identifier, an extended, remote or error frame).
    static int indexOf(canid_t id);

    // Per identifier index: frames seen; time of the latest (-1: never);
    // rate in frames per 1000 s from the smoothed interval (0 until two frames).
    uint32_t frameCount(int index) const;
    int64_t lastSeenUs(int index) const;
    uint32_t rateMilliHz(int index) const;
    // Frames that are not one of the seven.
    uint32_t unknownCount() const { return m_unknown_count; }
    // All frames fed.
    uint64_t totalCount() const { return m_total_count; }
    // Number of 0x608 frames: one per frame set.
    uint32_t setCount() const { return m_set_count; }

    // Where a frame with this identifier word stands at the end of a frame
    // set, in the order tovra sends it: 0x608, the last frame every set has,
    // ends the set unless the alert frame 0x550 follows it, which then ends
    // the set; any other frame does not end one.
    enum class setEnd { kNo, kUnlessAlertFollows, kYes };
    static setEnd endOfSet(canid_t id);

    // Frames that raised this anomaly bit (one of kBadLength..kUnknownId).
    uint32_t anomalyCount(unsigned int anomaly) const;
    // Every anomaly bit raised so far.
    unsigned int anomaliesSeen() const { return m_anomalies_seen; }
    // Short name of one anomaly bit ("bad-length", ...), or "?".
    static const char* anomalyName(unsigned int anomaly);

protected:
    struct frameStat {
        uint32_t m_count;
        int64_t m_last_us;
        int64_t m_interval_us;  // smoothed interval, in 1/256 us; -1: none yet
    };

    unsigned int decode200(const __u8* data);
    unsigned int decode208(const __u8* data);
    unsigned int decode210(const __u8* data);
    unsigned int decode308(const __u8* data);
    unsigned int decode550(const __u8* data);
    unsigned int decode608(const __u8* data);
    void setSpeed(unsigned int units);
    void updateLamps();

    tovraGauges m_gauges;
    frameStat m_stats[kIdCount];
    uint32_t m_anomaly_counts[kAnomalyKinds];
    unsigned int m_anomalies_seen;
    uint32_t m_unknown_count;
    uint64_t m_total_count;
    uint32_t m_set_count;
    __u8 m_lamps_200;     // latest 0x200 data[0]
    __u8 m_lamps_308;     // latest 0x308 data[3]
    __u8 m_speed_200[2];  // latest 0x200 first speed pair
    bool m_seen_200;
    bool m_alert_in_set;  // a 0x550 came since the latest 0x608
};

#endif
