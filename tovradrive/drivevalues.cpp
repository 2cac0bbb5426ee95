#include "drivevalues.h"

#include <cmath>

#include "gaugelimits.h"

namespace {

// The table behind ruleOf, in valueKey order.
const valueRule kRules[kKeyCount] = {
    {"mph", "--mph", gauges::kMaxMph, false},
    {"kmh", "--kmh", gauges::kMaxKmh, false},
    {"rpm", "--rpm", gauges::kMaxRpm, false},
    {"coolant", "--coolant", gauges::kMaxCoolant, false},
    {"display_mph", "--display-mph", gauges::kMaxMph, false},
    {"lamps", "--lamps", gauges::kLampFlags, true},
    {"display", "--display", gauges::kDisplayFlags, true},
    {"alert", "--alert", gauges::kAlertFlags, true},
};

}  // namespace

bool operator==(const driveValues& a, const driveValues& b)
{
    return a.m_mph == b.m_mph && a.m_display_mph == b.m_display_mph && a.m_rpm == b.m_rpm &&
           a.m_coolant == b.m_coolant && a.m_lamps == b.m_lamps && a.m_display == b.m_display &&
           a.m_alert == b.m_alert;
}

const valueRule& ruleOf(valueKey key)
{
    return kRules[key];
}

bool findKey(const std::string& name, valueKey& key)
{
    for (int i = 0; i < kKeyCount; ++i) {
        if (name == kRules[i].m_key) {
            key = static_cast<valueKey>(i);
            return true;
        }
    }
    return false;
}

unsigned long long kmhToMph(unsigned long long kmh)
{
    const double mph = std::round(static_cast<double>(kmh) * gauges::kMphPerKmh);
    return mph > 1e15 ? 1000000000000000ULL : static_cast<unsigned long long>(mph);
}

unsigned gaugeValue(double x, unsigned max, unsigned& clamped)
{
    const double rounded = std::round(x);
    if (rounded < 0) {
        ++clamped;
        return 0;
    }
    if (rounded > max) {
        ++clamped;
        return max;
    }
    return static_cast<unsigned>(rounded);
}

setResult setValue(valueChange& change, valueKey key, unsigned long long value)
{
    const valueRule& rule = kRules[key];
    setResult result = setResult::kTaken;
    if (rule.m_flags) {
        if ((value & ~rule.m_max) != 0) {
            return setResult::kNoSuchFlag;
        }
    } else if (value > rule.m_max) {
        value = rule.m_max;
        result = setResult::kClamped;
    }
    const auto number = static_cast<unsigned>(value);
    driveValues& to = change.m_values;
    switch (key) {
    case kKeyMph:
        to.m_mph = number;
        change.m_given |= valueChange::kMph;
        break;
    case kKeyKmh:
        to.m_mph = static_cast<unsigned>(kmhToMph(number));
        change.m_given |= valueChange::kMph;
        break;
    case kKeyRpm:
        to.m_rpm = number;
        change.m_given |= valueChange::kRpm;
        break;
    case kKeyCoolant:
        to.m_coolant = number;
        change.m_given |= valueChange::kCoolant;
        break;
    case kKeyDisplayMph:
        to.m_display_mph = number;
        change.m_given |= valueChange::kDisplayMph;
        break;
    case kKeyLamps:
        to.m_lamps = number;
        change.m_given |= valueChange::kLamps;
        break;
    case kKeyDisplay:
        to.m_display = number;
        change.m_given |= valueChange::kDisplay;
        break;
    case kKeyAlert:
        to.m_alert = number;
        change.m_given |= valueChange::kAlert;
        break;
    case kKeyCount: break;
    }
    return result;
}

void applyChange(driveValues& values, const valueChange& change)
{
    const driveValues& from = change.m_values;
    const unsigned given = change.m_given;
    if ((given & valueChange::kMph) != 0) {
        values.m_mph = from.m_mph;
        if ((given & valueChange::kDisplayMph) == 0) {
            values.m_display_mph = from.m_mph;
        }
    }
    if ((given & valueChange::kDisplayMph) != 0) values.m_display_mph = from.m_display_mph;
    if ((given & valueChange::kRpm) != 0) values.m_rpm = from.m_rpm;
    if ((given & valueChange::kCoolant) != 0) values.m_coolant = from.m_coolant;
    if ((given & valueChange::kLamps) != 0) values.m_lamps = from.m_lamps;
    if ((given & valueChange::kDisplay) != 0) values.m_display = from.m_display;
    if ((given & valueChange::kAlert) != 0) values.m_alert = from.m_alert;
}

driveValues restValues(driveValues values)
{
    values.m_mph = 0;
    values.m_display_mph = 0;
    values.m_rpm = 0;
    values.m_lamps = 0;
    return values;
}

driveValues parkValues(driveValues values)
{
    values = restValues(values);
    values.m_alert = 0;
    return values;
}
