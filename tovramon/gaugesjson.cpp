/*
 * Builds one JSON object from the decoder's state and the run's own counters. Gauges come first,
 * then a row for each of the cluster's identifiers, the anomaly counts and the health of the bus.
 * Values that nothing has reported yet go out as null, so that a reader can tell them from a real
 * 0. It keeps no state between calls: ages and rates follow from now_us alone.
 */
#include "gaugesjson.h"

#include <nlohmann/json.hpp>

#include "framestale.h"
#include "monitorformat.h"
#include "shownname.h"

namespace {

// A value, or null while its frame has not been seen.
nlohmann::json known(bool is_known, int value)
{
    return is_known ? nlohmann::json(value) : nlohmann::json(nullptr);
}

}  // namespace

std::string gaugesJson(const tovradec& decoder, const runState& run, int64_t now_us)
{
    const tovraGauges& g = decoder.gauges();
    const bool speed = (g.m_known & tovradec::kKnowSpeed) != 0;
    const bool display = (g.m_known & tovradec::kKnowDisplay) != 0;
    nlohmann::json out;
    out["source"] = shownName(run.m_source);  // the writer takes only UTF-8
    out["ended"] = run.m_ended;
    const busTally& bus = run.m_bus;
    // The three counts are kept apart, so error frames and FD frames are added to the decoder's
    // own total here.
    out["total"] = decoder.totalCount() + run.m_fd_frames + bus.m_error_frames;
    out["sets"] = decoder.setCount();
    out["mph"] = known(speed, static_cast<int>(g.m_mph));
    // The exact speed beside the whole one, which consumers read as an integer.
    out["mph_exact"] =
        speed ? nlohmann::json(static_cast<double>(g.m_speed_units) / tovradec::kSpeedUnitsPerMph)
              : nlohmann::json(nullptr);
    // Converted from the exact speed units, not from the whole mph, which would add a rounding
    // error.
    out["kmh"] = known(speed, static_cast<int>(kmhOfSpeedUnits(g.m_speed_units)));
    out["rpm"] = known((g.m_known & tovradec::kKnowRpm) != 0, static_cast<int>(g.m_rpm));
    out["coolant"] = known((g.m_known & tovradec::kKnowCoolant) != 0, g.m_coolant);
    out["display"] = known(display, static_cast<int>(g.m_display_mph));
    out["display_flags"] = known(display, static_cast<int>(g.m_display_flags));
    out["lamps"] = known((g.m_known & tovradec::kKnowLamps) != 0, static_cast<int>(g.m_lamps));
    // Depends on whether the alert is on, not on a known bit: it returns to null when the alert
    // goes off.
    out["alert"] = known(g.m_alert_on, static_cast<int>(g.m_alert));

    nlohmann::json frames = nlohmann::json::object();
    int64_t latest = -1;
    for (int i = 0; i < tovradec::kIdCount; ++i) {
        char id[8];
        snprintf(id, sizeof id, "0x%03X", static_cast<unsigned int>(tovradec::kIds[i]));
        const int64_t last = decoder.lastSeenUs(i);
        latest = last > latest ? last : latest;
        // A frame stamped later than now_us gets age 0 instead of a negative one.
        const int64_t age = last < 0 ? -1 : (now_us > last ? now_us - last : 0);
        nlohmann::json frame;
        frame["seen"] = decoder.frameCount(i);
        // A frame last seen 500000 us ago can show at most 1000000000 / 500000 = 2000 mHz, so 2.0
        // per second, even if the decoder's smoothed rate still says 10.
        frame["rate"] = shownRateMilliHz(decoder.rateMilliHz(i), last, now_us) / 1000.0;
        frame["age_ms"] = last < 0 ? nlohmann::json(nullptr) : nlohmann::json(age / 1000);
        frame["stale"] = isStale(last, now_us);
        frames[id] = frame;
    }
    out["frames"] = frames;
    out["other"] = decoder.unknownCount() + run.m_fd_frames;
    // Time since the newest of the cluster's own frames; other traffic on the bus does not reset
    // it.
    out["quiet_ms"] = latest < 0 ? nlohmann::json(nullptr)
                                 : nlohmann::json((now_us > latest ? now_us - latest : 0) / 1000);

    nlohmann::json anomalies = nlohmann::json::object();
    // Kinds that never occurred are listed too, with 0, so the set of keys stays the same.
    for (unsigned int bit = 1; bit < (1U << tovradec::kAnomalyKinds); bit <<= 1) {
        anomalies[tovradec::anomalyName(bit)] = decoder.anomalyCount(bit);
    }
    out["anomalies"] = anomalies;

    // The bus's health: the latest state said (null where nothing said one),
    // the worst, the counters, the error frames.
    nlohmann::json health;
    health["state"] = bus.m_has_state ? nlohmann::json(bushealth::stateName(bus.m_state))
                                      : nlohmann::json(nullptr);
    health["worst"] = bus.m_has_state ? nlohmann::json(bushealth::stateName(bus.m_worst))
                                      : nlohmann::json(nullptr);
    health["troubled"] = bus.troubled();
    // The counters have a flag of their own, so they can be null while the state is known, and the
    // other way round.
    health["tx_errors"] = known(bus.m_has_counters, static_cast<int>(bus.m_tx_errors));
    health["rx_errors"] = known(bus.m_has_counters, static_cast<int>(bus.m_rx_errors));
    health["error_frames"] = bus.m_error_frames;
    health["no_ack"] = bus.m_no_ack;
    health["bus_off"] = bus.m_bus_off;
    out["bus"] = health;
    // nlohmann::json sorts the keys of an object by name, so the order of the assignments above
    // does not show in the text.
    return out.dump();
}
