// Fuzzes the monitor's decoder (tovradec) with arbitrary frames and with the
// frame sets of the real encoder (tovra), against a model of the decoder's
// documented behaviour.
//
// Each input is a sequence of records: an arbitrary frame (any identifier
// word, length and bytes) with a time step, or a whole frame set made by
// tovra's setters from input values, fed in sendData's order.
//
// Checked after every frame, from the decoder's header and the encoders'
// byte tables:
//   - the counters: totalCount, frameCount and lastSeenUs of the frame's
//     identifier, unknownCount, anomalyCount of every bit returned, and
//     anomaliesSeen as the union of all returns;
//   - indexOf: the position among the seven identifiers, compared with the
//     whole identifier word (an extended, remote or error frame is unknown);
//   - a frame that is not one of the seven returns exactly kUnknownId and
//     changes no gauge; one of the wrong length returns exactly kBadLength
//     and changes no gauge;
//   - a frame of length 8 decodes as its bytes say (the speed's first copy,
//     the base-250 pairs, coolant byte - 40, the lamp, display and alert
//     tables), and the anomaly bits are those the documentation names:
//     reserved bytes, pairs with lbyte >= 250, disagreeing speed copies (also
//     0x208 against the latest 0x200), bits no flag maps to, values no setter
//     gives (speed not a whole mph or above 255 mph, rpm above 7000, coolant
//     byte other than 0 or 40..176);
//   - the alert is on from a 0x550 until a whole set, 0x608 to 0x608, has
//     passed without one;
//   - the rate is 0 until two frames; while every interval of an identifier
//     had the same length p, it is 10^12 / p milli-hertz (1 us at least).
// For a set made by tovra, additionally: every frame returns 0 (the encoders
// produce no anomaly), and the gauges show exactly the values the setters
// were given (the decoder is the encoders' inverse).
#include "fuzz_check.h"
#include "tovra.h"
#include "tovradec.h"

#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

constexpr canid_t kIds[7] = {0x200, 0x208, 0x210, 0x308, 0x312, 0x550, 0x608};
// Bytes that carry something, bit n for data[n], from the encoders' table.
constexpr unsigned kUsed[7] = {0x3D, 0xF0, 0xB8, 0x0E, 0x00, 0x01, 0x01};

int modelIndex(canid_t id)
{
    for (int i = 0; i < 7; ++i) {
        if (id == kIds[i]) {
            return i;
        }
    }
    return -1;
}

struct IdStat {
    uint32_t count = 0;
    int64_t last = -1;
    int64_t period = -1;  // the latest interval, -1 none yet
    bool uniform = true;  // every interval equal to period
};

struct Model {
    tovraGauges g;
    IdStat stats[7];
    uint64_t total = 0;
    uint32_t unknown = 0;
    uint32_t sets = 0;
    uint32_t anomaly_counts[7] = {};
    unsigned seen = 0;
    bool seen_200 = false, seen_308 = false;
    uint8_t lamps_200 = 0, lamps_308 = 0;
    uint8_t speed_200[2] = {0, 0};
    bool alert_since_608 = false;

    void lamps()
    {
        unsigned l = 0;
        if (lamps_200 & 0x04) l |= 0x01;
        if (lamps_200 & 0x08) l |= 0x02;
        if (lamps_200 & 0x02) l |= 0x04;
        if (lamps_308 & 0x02) l |= 0x08;
        if (lamps_200 & 0x10) l |= 0x10;
        if (lamps_200 & 0x20) l |= 0x20;
        if (lamps_308 & 0x01) l |= 0x40;
        g.m_lamps = l;
        if (seen_200 && seen_308) {
            g.m_known |= tovradec::kKnowLamps;
        }
    }

    // Speed in 1/25 mph; any step up to 255.96 mph (6399) is one a driver sends.
    void speed(const uint8_t* p, unsigned& a)
    {
        const unsigned units = p[0] * 250U + p[1];
        if (p[1] >= 250 || p[3] >= 250) a |= tovradec::kBadPair;
        if (p[0] != p[2] || p[1] != p[3]) a |= tovradec::kSpeedMismatch;
        if (units > 255 * 25 + 24) a |= tovradec::kOutOfRange;
        g.m_speed_units = units;
        g.m_mph = units / 25;
    }

    unsigned feed(const can_frame& f, int64_t stamp)
    {
        ++total;
        unsigned a = 0;
        const int index = modelIndex(f.can_id);
        if (index < 0) {
            ++unknown;
            a = tovradec::kUnknownId;
        } else {
            IdStat& s = stats[index];
            if (s.last >= 0) {
                // A step back in time is no interval; it spoils the steady
                // rate check, but leaves the rate as it was.
                const int64_t interval = stamp - s.last;
                if (interval < 0 || (s.period >= 0 && interval != s.period)) {
                    s.uniform = false;
                }
                if (interval >= 0) {
                    s.period = interval;
                }
            }
            s.last = stamp;
            ++s.count;
            if (f.can_dlc != 8) {
                a = tovradec::kBadLength;
            } else {
                const uint8_t* d = f.data;
                for (int i = 0; i < 8; ++i) {
                    if ((kUsed[index] & (1U << i)) == 0 && d[i] != 0) a |= tovradec::kReservedByte;
                }
                switch (f.can_id) {
                case 0x200:
                    speed(d + 2, a);
                    g.m_known |= tovradec::kKnowSpeed;
                    speed_200[0] = d[2];
                    speed_200[1] = d[3];
                    seen_200 = true;
                    lamps_200 = d[0];
                    if (d[0] & 0xC1) a |= tovradec::kUnusedBit;
                    lamps();
                    break;
                case 0x208:
                    speed(d + 4, a);
                    g.m_known |= tovradec::kKnowSpeed;
                    if (seen_200 && (d[4] != speed_200[0] || d[5] != speed_200[1]))
                        a |= tovradec::kSpeedMismatch;
                    break;
                case 0x210: {
                    unsigned fl = 0;
                    if (d[5] & 0x01) fl |= 0x01;
                    if (d[4] & 0x08) fl |= 0x02;
                    if (d[3] & 0x80) fl |= 0x04;
                    if (d[4] & 0x01) fl |= 0x08;
                    if (d[5] & 0x02) fl |= 0x10;
                    if (d[5] & 0x08) fl |= 0x20;
                    if ((d[3] & 0x7F) || (d[4] & 0xF6) || (d[5] & 0xF4)) a |= tovradec::kUnusedBit;
                    g.m_display_flags = fl;
                    g.m_display_mph = d[7];
                    g.m_known |= tovradec::kKnowDisplay;
                    break;
                }
                case 0x308:
                    g.m_rpm = d[1] * 250U + d[2];
                    if (d[2] >= 250) a |= tovradec::kBadPair;
                    if (g.m_rpm > 7000) a |= tovradec::kOutOfRange;
                    g.m_known |= tovradec::kKnowRpm;
                    seen_308 = true;
                    lamps_308 = d[3];
                    if (d[3] & 0xFC) a |= tovradec::kUnusedBit;
                    lamps();
                    break;
                case 0x550:
                    g.m_alert = ((d[0] & 0x10) ? 0x02U : 0U) | ((d[0] & 0x20) ? 0x04U : 0U);
                    g.m_alert_on = true;
                    alert_since_608 = true;
                    if (d[0] & ~0x30) a |= tovradec::kUnusedBit;
                    break;
                case 0x608:
                    g.m_coolant = static_cast<int>(d[0]) - 40;
                    g.m_known |= tovradec::kKnowCoolant;
                    ++sets;
                    if (!alert_since_608) g.m_alert_on = false;
                    alert_since_608 = false;
                    if (d[0] != 0 && (d[0] < 40 || d[0] > 176)) a |= tovradec::kOutOfRange;
                    break;
                default: break;
                }
            }
        }
        for (int i = 0; i < 7; ++i) {
            if (a & (1U << i)) ++anomaly_counts[i];
        }
        seen |= a;
        return a;
    }
};

void describe(const tovraGauges& g, char* out, size_t size)
{
    std::snprintf(
        out, size,
        "known %x mph %u units %u rpm %u coolant %d dmph %u lamps %x flags %x alert %x on %d",
        g.m_known, g.m_mph, g.m_speed_units, g.m_rpm, g.m_coolant, g.m_display_mph, g.m_lamps,
        g.m_display_flags, g.m_alert, g.m_alert_on);
}

void feedAndCheck(tovradec& dec, Model& model, const can_frame& f, int64_t stamp, bool from_encoder)
{
    const tovraGauges before = dec.gauges();
    const unsigned got = dec.feed(f, stamp);
    const unsigned expected = model.feed(f, stamp);
    char have[200], want[200];
    describe(dec.gauges(), have, sizeof have);
    describe(model.g, want, sizeof want);

    FUZZ_CHECK(got == expected,
               "frame %x dlc %u [%02x %02x %02x %02x %02x %02x %02x %02x]: anomalies %x, model %x",
               f.can_id, f.can_dlc, f.data[0], f.data[1], f.data[2], f.data[3], f.data[4],
               f.data[5], f.data[6], f.data[7], got, expected);
    FUZZ_CHECK(!from_encoder || got == 0, "a frame of tovra's set (%x) raised anomalies %x",
               f.can_id, got);
    FUZZ_CHECK(dec.gauges() == model.g, "frame %x: gauges\n  %s\n  model\n  %s", f.can_id, have,
               want);
    if ((got & (tovradec::kUnknownId | tovradec::kBadLength)) != 0) {
        FUZZ_CHECK(dec.gauges() == before, "an unknown or bad-length frame %x changed the gauges",
                   f.can_id);
    }
    FUZZ_CHECK(dec.totalCount() == model.total, "total %llu, model %llu",
               static_cast<unsigned long long>(dec.totalCount()),
               static_cast<unsigned long long>(model.total));
    FUZZ_CHECK(dec.unknownCount() == model.unknown, "unknown %u, model %u", dec.unknownCount(),
               model.unknown);
    FUZZ_CHECK(dec.setCount() == model.sets, "sets %u, model %u", dec.setCount(), model.sets);
    FUZZ_CHECK(dec.anomaliesSeen() == model.seen, "seen %x, model %x", dec.anomaliesSeen(),
               model.seen);
    for (int i = 0; i < 7; ++i) {
        const unsigned bit = 1U << i;
        FUZZ_CHECK(dec.anomalyCount(bit) == model.anomaly_counts[i], "count of %s: %u, model %u",
                   tovradec::anomalyName(bit), dec.anomalyCount(bit), model.anomaly_counts[i]);
        FUZZ_CHECK(std::strcmp(tovradec::anomalyName(bit), "?") != 0, "anomaly %x has no name",
                   bit);
    }
    const int index = tovradec::indexOf(f.can_id);
    FUZZ_CHECK(index == modelIndex(f.can_id), "indexOf(%x) = %d", f.can_id, index);
    for (int i = 0; i < 7; ++i) {
        const IdStat& s = model.stats[i];
        FUZZ_CHECK(dec.frameCount(i) == s.count, "frameCount(%d) %u, model %u", i,
                   dec.frameCount(i), s.count);
        FUZZ_CHECK(dec.lastSeenUs(i) == s.last, "lastSeenUs(%d) %lld, model %lld", i,
                   static_cast<long long>(dec.lastSeenUs(i)), static_cast<long long>(s.last));
        const uint32_t rate = dec.rateMilliHz(i);
        if (s.period < 0) {
            FUZZ_CHECK(rate == 0, "rate of %d before two frames: %u", i, rate);
        } else if (s.uniform) {
            const int64_t p = s.period < 1 ? 1 : s.period;
            FUZZ_CHECK(rate == static_cast<uint32_t>(INT64_C(1000000000000) / (p * 1000)),
                       "rate of %d with a steady %lld us: %u", i, static_cast<long long>(s.period),
                       rate);
        }
        FUZZ_CHECK(rate <= 1000000000U, "rate of %d: %u", i, rate);
    }
}

// tovra with its frame set in sendData's order.
struct Encoder : tovra {
    int set(const can_frame** out) const
    {
        int n = 0;
        out[n++] = &m_can_id_200;
        out[n++] = &m_can_id_208;
        out[n++] = &m_can_id_210;
        out[n++] = &m_can_id_308;
        out[n++] = &m_can_id_312;
        out[n++] = &m_can_id_608;
        if (m_alert != 0) {
            out[n++] = &m_can_id_550;
        }
        return n;
    }
};

// What the setters were last given, as the decoder should show it.
struct Intended {
    unsigned mph = 0, rpm = 0, display_mph = 0, lamps = 0, flags = 0, alert = 0;
    int coolant = -40;  // the byte 0 of a temperature never set
    bool alert_on = false;
};

void encodedSet(FuzzedDataProvider& in, Encoder& enc, Intended& want, tovradec& dec, Model& model,
                int64_t& clock)
{
    const unsigned which = in.ConsumeIntegral<uint16_t>();
    if (which & 0x01) {
        const unsigned rpm = in.ConsumeIntegral<uint16_t>();
        enc.setRpm(static_cast<unsigned short>(rpm));
        want.rpm = rpm > 7000 ? 7000 : rpm;
    }
    if (which & 0x02) {
        const unsigned char v = in.ConsumeIntegral<unsigned char>();
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            enc.setMph(v);
            want.mph = v;
            break;
        case 1:
            enc.setKmh(v);
            want.mph = v * 3U / 5U;
            break;
        default:
            enc.setDisplayKmh(v);
            want.mph = v * 3U / 5U;
            break;
        }
    }
    if (which & 0x04) {
        const unsigned char t = in.ConsumeIntegral<unsigned char>();
        enc.setCWTemp(t);
        want.coolant = t > 136 ? 136 : t;
    }
    if (which & 0x08) {
        const unsigned char v = in.ConsumeIntegral<unsigned char>();
        enc.setDisplayMph(v);
        want.display_mph = v;
    }
    if (which & 0x10) {
        const unsigned l = in.ConsumeIntegral<uint32_t>();
        enc.setLamps(l);
        want.lamps = l & 0x7F;
    }
    if (which & 0x20) {
        enc.setLampsOff();
        want.lamps = 0;
    }
    if (which & 0x40) {
        const unsigned f = in.ConsumeIntegral<uint32_t>();
        enc.setDisplay(f);
        want.flags = f & 0x3F;
    }
    if (which & 0x80) {
        const unsigned a = in.ConsumeIntegral<uint32_t>();
        enc.setAlert(a);
        want.alert_on = a != 0;
        if (a != 0) {
            want.alert = a & 0x06;
        }
    }
    const can_frame* frames[7];
    const int n = enc.set(frames);
    const int64_t gap = in.ConsumeIntegralInRange<int64_t>(0, 2000);
    for (int i = 0; i < n; ++i) {
        clock += gap;
        feedAndCheck(dec, model, *frames[i], clock, true);
    }
    const tovraGauges& g = dec.gauges();
    char have[200];
    describe(g, have, sizeof have);
    FUZZ_CHECK(g.m_known == 0x1F, "after a whole set: %s", have);
    FUZZ_CHECK(g.m_mph == want.mph && g.m_speed_units == want.mph * 25 && g.m_rpm == want.rpm &&
                   g.m_coolant == want.coolant && g.m_display_mph == want.display_mph &&
                   g.m_lamps == want.lamps && g.m_display_flags == want.flags,
               "after a set: %s\n  setters: mph %u rpm %u coolant %d dmph %u lamps %x flags %x",
               have, want.mph, want.rpm, want.coolant, want.display_mph, want.lamps, want.flags);
    if (want.alert_on) {
        FUZZ_CHECK(g.m_alert_on && g.m_alert == want.alert, "after a set with alert %x: %s",
                   want.alert, have);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    tovradec dec;
    Model model;
    Encoder enc;
    Intended want;
    // Receive times as SIOCGSTAMP gives them: microseconds since the epoch.
    int64_t clock =
        INT64_C(1700000000000000) + in.ConsumeIntegralInRange<int64_t>(0, INT64_C(1) << 40);
    int budget = 256;
    while (in.remaining_bytes() > 0 && budget-- > 0) {
        const int op = in.ConsumeIntegralInRange<int>(0, 7);
        if (op == 0) {
            encodedSet(in, enc, want, dec, model, clock);
        } else if (op == 1) {
            dec.reset();
            model = Model();
            FUZZ_CHECK(dec.gauges() == tovraGauges(), "reset left gauges");
            FUZZ_CHECK(dec.totalCount() == 0 && dec.anomaliesSeen() == 0, "reset left counters");
        } else {
            can_frame f;
            std::memset(&f, 0, sizeof f);
            // Mostly one of the seven identifiers, sometimes with a flag bit
            // or any word at all; any length byte.
            const int idkind = in.ConsumeIntegralInRange<int>(0, 7);
            if (idkind < 5) {
                f.can_id = kIds[in.ConsumeIntegralInRange<int>(0, 6)];
            } else if (idkind == 5) {
                f.can_id = kIds[in.ConsumeIntegralInRange<int>(0, 6)] |
                           in.PickValueInArray({CAN_EFF_FLAG, CAN_RTR_FLAG, CAN_ERR_FLAG});
            } else {
                f.can_id = in.ConsumeIntegral<uint32_t>();
            }
            f.can_dlc =
                in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegral<uint8_t>() : 8;
            in.ConsumeData(f.data, sizeof f.data);
            // Mostly forward in time, sometimes the same time or backwards.
            const int64_t step = in.ConsumeIntegralInRange<int64_t>(-1000, INT64_C(1) << 32);
            clock += step;
            if (clock < 0) {
                clock = 0;
            }
            feedAndCheck(dec, model, f, clock, false);
        }
    }
    return 0;
}
