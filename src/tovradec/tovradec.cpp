#include "tovradec.h"

#include <cstring>

#include "frameset.h"
#include "gaugelimits.h"

namespace {

// The pairs are hbyte * 250 + lbyte.
constexpr unsigned int kPairBase = gauges::kPairBase;
// The public header cannot include the gauges' limits, which are not installed.
static_assert(tovradec::kSpeedUnitsPerMph == gauges::kSpeedUnitsPerMph, "one speed unit");
constexpr unsigned int kMaxSpeedUnits = gauges::kMaxSpeedUnits;
constexpr unsigned int kMaxRpm = gauges::kMaxRpm;
constexpr int kTempOffset = gauges::kCoolantOffset;
constexpr unsigned int kMaxTempByte = gauges::kMaxCoolant + kTempOffset;

// Intervals are smoothed in 1/256 us, each new one weighing 1/8.
constexpr int64_t kIntervalScale = 256;
constexpr int64_t kSmoothing = 8;
// Gaps longer than this count as this long: a rate is not told from them,
// and the scaled interval cannot overflow.
constexpr int64_t kLongestGapUs = INT64_C(3600) * 1000000;

// Which bytes of each frame carry something (bit n: data[n]); the rest stay 0.
// Order of tovradec::kIds.
constexpr __u8 kUsedBytes[tovradec::kIdCount] = {
    0x3D,  // 0x200: lamps data[0], speed data[2..5]
    0xF0,  // 0x208: speed data[4..7]
    0xB8,  // 0x210: flags data[3..5], display speed data[7]
    0x0E,  // 0x308: rpm data[1..2], lamps data[3]
    0x00,  // 0x312: nothing
    0x01,  // 0x550: alert data[0]
    0x01,  // 0x608: coolant data[0]
};

// The bytes of a frame that must stay 0, as a word of its 8 data bytes
// read in memory order: one test per frame instead of one per byte.
constexpr uint64_t unusedMask(__u8 used)
{
    uint64_t mask = 0;
    for (int n = 0; n < CAN_MAX_DLEN; ++n) {
        if ((used & (1U << n)) == 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            mask |= uint64_t{0xFF} << (8 * n);
#else
            mask |= uint64_t{0xFF} << (8 * (CAN_MAX_DLEN - 1 - n));
#endif
        }
    }
    return mask;
}

struct unusedMasks {
    uint64_t m_of[tovradec::kIdCount];
};

constexpr unusedMasks makeUnusedMasks()
{
    unusedMasks masks{};
    for (int i = 0; i < tovradec::kIdCount; ++i) {
        masks.m_of[i] = unusedMask(kUsedBytes[i]);
    }
    return masks;
}

constexpr unusedMasks kUnused = makeUnusedMasks();

int anomalyIndex(unsigned int anomaly)
{
    for (int i = 0; i < tovradec::kAnomalyKinds; ++i) {
        if (anomaly == (1U << i)) {
            return i;
        }
    }
    return -1;
}

// Decodes one base-250 pair; notes an lbyte the encoders never write.
unsigned int pairValue(__u8 hbyte, __u8 lbyte, unsigned int& anomalies)
{
    if (lbyte >= kPairBase) {
        anomalies |= tovradec::kBadPair;
    }
    return hbyte * kPairBase + lbyte;
}

// Speed in 1/25 mph from its first pair (data[0..1] of the pointer); the
// second pair at data[2..3] must be the same bytes.
unsigned int speedUnits(const __u8* pairs, unsigned int& anomalies)
{
    const unsigned int units = pairValue(pairs[0], pairs[1], anomalies);
    pairValue(pairs[2], pairs[3], anomalies);
    if (pairs[0] != pairs[2] || pairs[1] != pairs[3]) {
        anomalies |= tovradec::kSpeedMismatch;
    }
    if (units > kMaxSpeedUnits) {
        anomalies |= tovradec::kOutOfRange;
    }
    return units;
}

}  // namespace

const canid_t tovradec::kIds[tovradec::kIdCount] = {0x200, 0x208, 0x210, 0x308,
                                                    0x312, 0x550, 0x608};

bool tovraGauges::operator==(const tovraGauges& other) const
{
    return m_known == other.m_known && m_mph == other.m_mph &&
           m_speed_units == other.m_speed_units && m_rpm == other.m_rpm &&
           m_coolant == other.m_coolant && m_display_mph == other.m_display_mph &&
           m_lamps == other.m_lamps && m_display_flags == other.m_display_flags &&
           m_alert == other.m_alert && m_alert_on == other.m_alert_on;
}

tovradec::tovradec()
{
    reset();
}

void tovradec::reset()
{
    m_gauges = tovraGauges();
    for (frameStat& stat : m_stats) {
        stat = frameStat{0, -1, -1};
    }
    std::memset(m_anomaly_counts, 0, sizeof m_anomaly_counts);
    m_anomalies_seen = 0;
    m_unknown_count = 0;
    m_total_count = 0;
    m_set_count = 0;
    m_lamps_200 = 0;
    m_lamps_308 = 0;
    m_speed_200[0] = 0;
    m_speed_200[1] = 0;
    m_seen_200 = false;
    m_alert_in_set = false;
}

int tovradec::indexOf(canid_t id)
{
    // The identifier word includes the flags: an extended, remote or error
    // frame with the same number is not one of the seven.
    for (int i = 0; i < kIdCount; ++i) {
        if (kIds[i] == id) {
            return i;
        }
    }
    return -1;
}

unsigned int tovradec::feed(const can_frame& frame, const timeval& stamp)
{
    return feed(frame, static_cast<int64_t>(stamp.tv_sec) * 1000000 + stamp.tv_usec);
}

unsigned int tovradec::feed(const can_frame& frame, int64_t stamp_us)
{
    ++m_total_count;
    unsigned int anomalies = 0;
    const int index = indexOf(frame.can_id);
    if (index < 0) {
        ++m_unknown_count;
        anomalies = kUnknownId;
    } else {
        frameStat& stat = m_stats[index];
        if (stat.m_last_us >= 0 && stamp_us >= stat.m_last_us) {
            const int64_t gap = stamp_us - stat.m_last_us;
            const int64_t interval = (gap < kLongestGapUs ? gap : kLongestGapUs) * kIntervalScale;
            stat.m_interval_us =
                stat.m_interval_us < 0
                    ? interval
                    : stat.m_interval_us + (interval - stat.m_interval_us) / kSmoothing;
        }
        stat.m_last_us = stamp_us;
        ++stat.m_count;

        if (frame.can_dlc != CAN_MAX_DLEN) {
            anomalies = kBadLength;
        } else {
            const __u8* data = frame.data;
            uint64_t bytes = 0;
            std::memcpy(&bytes, data, sizeof bytes);
            if ((bytes & kUnused.m_of[index]) != 0) {
                anomalies |= kReservedByte;
            }
            switch (kIds[index]) {
            case 0x200: anomalies |= decode200(data); break;
            case 0x208: anomalies |= decode208(data); break;
            case 0x210: anomalies |= decode210(data); break;
            case 0x308: anomalies |= decode308(data); break;
            case 0x550: anomalies |= decode550(data); break;
            case 0x608: anomalies |= decode608(data); break;
            default: break;  // 0x312 carries nothing
            }
        }
    }
    if (anomalies != 0) {
        for (int i = 0; i < kAnomalyKinds; ++i) {
            if ((anomalies & (1U << i)) != 0) {
                ++m_anomaly_counts[i];
            }
        }
        m_anomalies_seen |= anomalies;
    }
    return anomalies;
}

unsigned int tovradec::decode200(const __u8* data)
{
    unsigned int anomalies = 0;
    setSpeed(speedUnits(data + 2, anomalies));
    m_gauges.m_known |= kKnowSpeed;
    m_speed_200[0] = data[2];
    m_speed_200[1] = data[3];
    m_seen_200 = true;
    m_lamps_200 = data[0];
    if ((data[0] & 0xC1) != 0) {
        anomalies |= kUnusedBit;
    }
    updateLamps();
    return anomalies;
}

unsigned int tovradec::decode208(const __u8* data)
{
    unsigned int anomalies = 0;
    setSpeed(speedUnits(data + 4, anomalies));
    m_gauges.m_known |= kKnowSpeed;
    if (m_seen_200 && (data[4] != m_speed_200[0] || data[5] != m_speed_200[1])) {
        anomalies |= kSpeedMismatch;
    }
    return anomalies;
}

unsigned int tovradec::decode210(const __u8* data)
{
    unsigned int anomalies = 0;
    unsigned int flags = 0;
    if ((data[5] & 0x01) != 0) flags |= 0x01;
    if ((data[4] & 0x08) != 0) flags |= 0x02;
    if ((data[3] & 0x80) != 0) flags |= 0x04;
    if ((data[4] & 0x01) != 0) flags |= 0x08;
    if ((data[5] & 0x02) != 0) flags |= 0x10;
    if ((data[5] & 0x08) != 0) flags |= 0x20;
    if ((data[3] & 0x7F) != 0 || (data[4] & ~0x09) != 0 || (data[5] & ~0x0B) != 0) {
        anomalies |= kUnusedBit;
    }
    m_gauges.m_display_flags = flags;
    m_gauges.m_display_mph = data[7];
    m_gauges.m_known |= kKnowDisplay;
    return anomalies;
}

unsigned int tovradec::decode308(const __u8* data)
{
    unsigned int anomalies = 0;
    m_gauges.m_rpm = pairValue(data[1], data[2], anomalies);
    if (m_gauges.m_rpm > kMaxRpm) {
        anomalies |= kOutOfRange;
    }
    m_gauges.m_known |= kKnowRpm;
    m_lamps_308 = data[3];
    if ((data[3] & 0xFC) != 0) {
        anomalies |= kUnusedBit;
    }
    updateLamps();
    return anomalies;
}

unsigned int tovradec::decode550(const __u8* data)
{
    unsigned int alert = 0;
    if ((data[0] & 0x10) != 0) alert |= 0x02;
    if ((data[0] & 0x20) != 0) alert |= 0x04;
    m_gauges.m_alert = alert;
    m_gauges.m_alert_on = true;
    m_alert_in_set = true;
    return (data[0] & ~0x30) != 0 ? kUnusedBit : 0;
}

tovradec::setEnd tovradec::endOfSet(canid_t id)
{
    if (id == frameset::kAlertFrame) {
        return setEnd::kYes;
    }
    return id == frameset::kLastOfEverySet ? setEnd::kUnlessAlertFollows : setEnd::kNo;
}

// The sets are counted, and the alert told present or gone, at the frame
// every set ends with.
static_assert(frameset::kLastOfEverySet == 0x608, "decode608 ends each set");
static_assert(frameset::kAlertFrame == 0x550, "decode550 notes the alert of a set");

unsigned int tovradec::decode608(const __u8* data)
{
    m_gauges.m_coolant = static_cast<int>(data[0]) - kTempOffset;
    m_gauges.m_known |= kKnowCoolant;
    ++m_set_count;
    // A whole set went by without the alert frame: it is no longer sent.
    if (!m_alert_in_set) {
        m_gauges.m_alert_on = false;
    }
    m_alert_in_set = false;
    // 0 is the byte of a cluster whose temperature was never set.
    const bool settable = data[0] == 0 || (data[0] >= kTempOffset && data[0] <= kMaxTempByte);
    return settable ? 0 : kOutOfRange;
}

void tovradec::setSpeed(unsigned int units)
{
    m_gauges.m_speed_units = units;
    m_gauges.m_mph = units / kSpeedUnitsPerMph;
}

void tovradec::updateLamps()
{
    unsigned int lamps = 0;
    if ((m_lamps_200 & 0x04) != 0) lamps |= 0x01;
    if ((m_lamps_200 & 0x08) != 0) lamps |= 0x02;
    if ((m_lamps_200 & 0x02) != 0) lamps |= 0x04;
    if ((m_lamps_308 & 0x02) != 0) lamps |= 0x08;
    if ((m_lamps_200 & 0x10) != 0) lamps |= 0x10;
    if ((m_lamps_200 & 0x20) != 0) lamps |= 0x20;
    if ((m_lamps_308 & 0x01) != 0) lamps |= 0x40;
    m_gauges.m_lamps = lamps;
    if (m_seen_200 && (m_gauges.m_known & kKnowRpm) != 0) {
        m_gauges.m_known |= kKnowLamps;
    }
}

uint32_t tovradec::frameCount(int index) const
{
    return index >= 0 && index < kIdCount ? m_stats[index].m_count : 0;
}

int64_t tovradec::lastSeenUs(int index) const
{
    return index >= 0 && index < kIdCount ? m_stats[index].m_last_us : -1;
}

uint32_t tovradec::rateMilliHz(int index) const
{
    if (index < 0 || index >= kIdCount || m_stats[index].m_interval_us < 0) {
        return 0;
    }
    // Two frames with the same stamp count as 1 us apart.
    const int64_t interval = m_stats[index].m_interval_us < kIntervalScale
                                 ? kIntervalScale
                                 : m_stats[index].m_interval_us;
    return static_cast<uint32_t>(INT64_C(1000000000) * kIntervalScale / interval);
}

uint32_t tovradec::anomalyCount(unsigned int anomaly) const
{
    const int index = anomalyIndex(anomaly);
    return index < 0 ? 0 : m_anomaly_counts[index];
}

const char* tovradec::anomalyName(unsigned int anomaly)
{
    static const char* const names[kAnomalyKinds] = {
        "bad-length", "bad-pair",     "speed-mismatch", "reserved-byte",
        "unused-bit", "out-of-range", "unknown-id"};
    const int index = anomalyIndex(anomaly);
    return index < 0 ? "?" : names[index];
}
