// The decoder's rate on one core, against what a saturated bus can carry.
//
// A classic CAN frame with an 11-bit identifier and 8 data bytes is 111 bits
// before stuffing (up to 135 with it), so a 1 Mbit/s bus carries at most
// about 9,000 of them per second. The decoder is fed the frames that tovra
// itself encodes while it sweeps the gauges as the demo does, in a loop, each
// with its receive time; a second run feeds a stream that also carries
// frames of other identifiers and wrong lengths, the monitor's worst day.
#include "tovra.h"
#include "tovradec.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr double kBusFramesPerSecond = 9000.0;

struct Stamped {
    can_frame frame;
    int64_t stamp_us;
};

// The cluster's frames as the demo sets them.
class Encoder : public tovra {
public:
    void set(std::vector<Stamped>& out, int64_t& now_us, bool alert)
    {
        const can_frame* const frames[] = {&m_can_id_200, &m_can_id_208, &m_can_id_210,
                                           &m_can_id_308, &m_can_id_312, &m_can_id_608};
        for (const can_frame* frame : frames) {
            out.push_back(Stamped{*frame, now_us});
            now_us += 1000;
        }
        if (alert) {
            out.push_back(Stamped{m_can_id_550, now_us});
            now_us += 1000;
        }
        now_us += 100000;
    }
};

// 1610 sets of the demo's sweep (ten speed cycles), every tenth with an alert.
std::vector<Stamped> demoStream()
{
    std::vector<Stamped> out;
    Encoder cluster;
    cluster.setDisplay(0x05);
    int64_t now_us = 1700000000LL * 1000000;
    int mph = 0, rpm = 0, temp = 40;
    for (int s = 0; s < 1610; ++s) {
        mph += 1;
        temp += 1;
        rpm += 100;
        cluster.setMph(static_cast<unsigned char>(mph));
        cluster.setDisplayMph(static_cast<unsigned char>(mph));
        cluster.setRpm(static_cast<unsigned short>(rpm));
        cluster.setCWTemp(static_cast<unsigned char>(temp));
        const bool alert = s % 10 == 0;
        cluster.setAlert(alert ? 0x02 : 0);
        cluster.set(out, now_us, alert);
        if (rpm > 6000) cluster.setLamps(0x20);
        if (mph > 160) mph = 0;
        if (rpm > 7000) {
            cluster.setLampsOff();
            rpm = 0;
        }
        if (temp > 129) temp = 40;
    }
    return out;
}

// The demo's stream with every third frame replaced by a stranger: another
// identifier, an extended frame, a short frame, or bytes no setter writes.
std::vector<Stamped> hostileStream()
{
    std::vector<Stamped> out = demoStream();
    uint32_t seed = 12345;
    for (size_t i = 0; i < out.size(); i += 3) {
        seed = seed * 1103515245U + 12345U;
        can_frame& f = out[i].frame;
        switch (seed >> 30) {
        case 0: f.can_id = 0x100 + (seed >> 20 & 0xFF); break;
        case 1: f.can_id = CAN_EFF_FLAG | (seed & CAN_EFF_MASK); break;
        case 2: f.can_dlc = static_cast<__u8>(seed >> 24 & 7); break;
        default: std::memset(f.data, static_cast<int>(seed >> 16 & 0xFF), 8); break;
        }
    }
    return out;
}

void feedAll(benchmark::State& state, const std::vector<Stamped>& stream)
{
    tovradec decoder;
    unsigned int anomalies = 0;
    for (auto _ : state) {
        for (const Stamped& s : stream) {
            anomalies |= decoder.feed(s.frame, s.stamp_us);
        }
        benchmark::DoNotOptimize(anomalies);
        benchmark::DoNotOptimize(decoder.gauges());
    }
    const double frames = static_cast<double>(state.iterations()) * stream.size();
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    // Headroom over a saturated 1 Mbit/s bus, as a rate: frames per second / 9000.
    state.counters["bus_loads"] =
        benchmark::Counter(frames / kBusFramesPerSecond, benchmark::Counter::kIsRate);
    state.counters["anomaly_bits"] = anomalies;
}

void BM_DecodeDemoStream(benchmark::State& state)
{
    static const std::vector<Stamped> stream = demoStream();
    feedAll(state, stream);
}
BENCHMARK(BM_DecodeDemoStream);

void BM_DecodeHostileStream(benchmark::State& state)
{
    static const std::vector<Stamped> stream = hostileStream();
    feedAll(state, stream);
}
BENCHMARK(BM_DecodeHostileStream);

}  // namespace

BENCHMARK_MAIN();
