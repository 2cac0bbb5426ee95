/*
 * Writes a window of history samples as compact JSON: a few values for the time axis, then one
 * array per sample whose columns are named once in "fields". Times are cut from microseconds to
 * whole milliseconds.
 */
#include "historyjson.h"

#include <nlohmann/json.hpp>

#include "framestale.h"

namespace {

nlohmann::json known(bool is_known, int value)
{
    return is_known ? nlohmann::json(value) : nlohmann::json(nullptr);
}

}  // namespace

std::string historyJson(const historyRing::window& window, int64_t now_us, bool ended)
{
    nlohmann::json out;
    // The -1 from before the first frame becomes null, so it cannot pass for a time.
    out["now_ms"] = now_us < 0 ? nlohmann::json(nullptr) : nlohmann::json(now_us / 1000);
    out["ended"] = ended;
    out["slot_ms"] = historyRing::kSlotUs / 1000;
    out["stale_ms"] = kStaleUs / 1000;
    // One array a sample, oldest first, as "fields" names them: a page
    // opened late reads five minutes of them at once.
    out["fields"] = {"t_ms", "mph", "rpm", "coolant", "lamps", "alert", "stale", "anomaly"};
    // Made an array explicitly, so that an empty window gives [] and not null.
    nlohmann::json samples = nlohmann::json::array();
    for (const gaugeSample& s : window.m_samples) {
        // The order must match "fields" above, since position alone tells a reader what a value
        // is.
        samples.push_back({s.m_time_us / 1000,
                           known((s.m_known & tovradec::kKnowSpeed) != 0, s.m_mph),
                           known((s.m_known & tovradec::kKnowRpm) != 0, s.m_rpm),
                           known((s.m_known & tovradec::kKnowCoolant) != 0, s.m_coolant),
                           known((s.m_known & tovradec::kKnowLamps) != 0, s.m_lamps),
                           known((s.m_flags & gaugeSample::kAlertOn) != 0, s.m_alert),
                           (s.m_flags & gaugeSample::kStale) != 0 ? 1 : 0,
                           (s.m_flags & gaugeSample::kAnomaly) != 0 ? 1 : 0});
    }
    out["samples"] = samples;
    return out.dump();
}
