/*
 * Checks and converts the cluster's values. A value named by key is held to that key's rule and
 * recorded in a valueChange, which applyChange later copies onto a driveValues; game readings skip
 * that step and go through gameSpeed and gaugeValue, which count what they clamp. Speeds with a
 * fraction are split by setSpeedSteps into whole mph and a signed remainder. The functions share
 * nothing but the constant rule table.
 */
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

// The speed is compared as a pair, which works because setSpeedSteps gives one pair per speed:
// 2213 steps become 89 and -12, not 88 and 13.
bool operator==(const driveValues& a, const driveValues& b)
{
    return a.m_mph == b.m_mph && a.m_mph_steps == b.m_mph_steps &&
           a.m_display_mph == b.m_display_mph && a.m_rpm == b.m_rpm && a.m_coolant == b.m_coolant &&
           a.m_lamps == b.m_lamps && a.m_display == b.m_display && a.m_alert == b.m_alert;
}

// No range check: key must be below kKeyCount.
const valueRule& ruleOf(valueKey key)
{
    return kRules[key];
}

const char* numberWanted(valueKey key)
{
    return key == kKeyMph || key == kKeyKmh ? "a number (88, 88.4 or 0x58)"
                                            : "a whole number (decimal or 0x hex)";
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

unsigned speedSteps(const driveValues& values)
{
    // Signed, because the remainder may be negative: 89 and -12 give 2225 - 12 = 2213. A pair
    // below zero, such as 0 and -3, reads as 0 instead of wrapping to a huge unsigned.
    const int steps = static_cast<int>(values.m_mph * kSpeedStepsPerMph) + values.m_mph_steps;
    return steps < 0 ? 0 : static_cast<unsigned>(steps);
}

void setSpeedSteps(driveValues& values, unsigned steps)
{
    const unsigned most = gauges::kMaxMph * kSpeedStepsPerMph;
    const unsigned limited = steps > most ? most : steps;
    // Adding half of 25 (12) before dividing rounds to the nearest mph: 2212 steps give 2224 / 25
    // = 88 with 12 over, 2213 give 2225 / 25 = 89 with -12.
    values.m_mph = (limited + kSpeedStepsPerMph / 2) / kSpeedStepsPerMph;
    values.m_mph_steps =
        static_cast<int>(limited) - static_cast<int>(values.m_mph * kSpeedStepsPerMph);
}

unsigned nearestSpeedSteps(double mph, unsigned max)
{
    const double steps = std::round(mph * kSpeedStepsPerMph);
    const double most = static_cast<double>(max) * kSpeedStepsPerMph;
    if (steps < 0) {
        return 0;
    }
    // Limited while still a double, since converting one beyond unsigned's range is undefined.
    return static_cast<unsigned>(steps > most ? most : steps);
}

void gameSpeed(double mph, driveValues& values, unsigned& clamped)
{
    // Clamped as gaugeValue clamps: by the reading rounded to whole mph.
    gaugeValue(mph, gauges::kMaxMph, clamped);
    setSpeedSteps(values, nearestSpeedSteps(mph, gauges::kMaxMph));
    // Taken after the split, so the figure is the nearest whole mph: 88.6 is 2215 steps, needle 89
    // and -10, figure 89.
    values.m_display_mph = values.m_mph;
}

unsigned long long kmhToMph(unsigned long long kmh)
{
    const double mph = std::round(static_cast<double>(kmh) * gauges::kMphPerKmh);
    return mph > 1e15 ? 1000000000000000ULL : static_cast<unsigned long long>(mph);
}

unsigned gaugeValue(double x, unsigned max, unsigned& clamped)
{
    // Rounded before the limits are tested, so a reading that rounds into range is not counted:
    // with a max of 7000, 7000.4 gives 7000, while 7000.5 gives 7001 and is clamped. NaN would
    // pass both tests and reach the cast, hence the need for finite input.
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
    // Narrowing waits until the limit is applied; done first, a very large number could wrap into
    // range.
    const auto number = static_cast<unsigned>(value);
    driveValues& to = change.m_values;
    switch (key) {
    case kKeyMph:
        to.m_mph = number;
        to.m_mph_steps = 0;
        change.m_given |= valueChange::kMph;
        break;
    case kKeyKmh:
        // Shares the kMph bit, so of mph and kmh named in one change the later wins. 100 km/h is
        // 62.137 mph, 1553 steps, stored as 62 and 3.
        setSpeedSteps(to, nearestSpeedSteps(number * gauges::kMphPerKmh, gauges::kMaxMph));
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

setResult setDecimalValue(valueChange& change, valueKey key, double value)
{
    if (key != kKeyMph && key != kKeyKmh) {
        if (value != std::floor(value)) {
            return setResult::kNotWhole;
        }
        // Above 1e18 the largest integer stands in, which keeps the cast in range; setValue then
        // clamps it for a gauge or refuses it for flags.
        return setValue(change, key, value > 1e18 ? ~0ULL : static_cast<unsigned long long>(value));
    }
    const unsigned long long most = ruleOf(key).m_max;
    const bool clamped = value > static_cast<double>(most);
    const double speed = clamped ? static_cast<double>(most) : value;
    const double mph = key == kKeyKmh ? speed * gauges::kMphPerKmh : speed;
    setSpeedSteps(change.m_values, nearestSpeedSteps(mph, gauges::kMaxMph));
    change.m_given |= valueChange::kMph;
    return clamped ? setResult::kClamped : setResult::kTaken;
}

void applyChange(driveValues& values, const valueChange& change)
{
    const driveValues& from = change.m_values;
    const unsigned given = change.m_given;
    if ((given & valueChange::kMph) != 0) {
        values.m_mph = from.m_mph;
        values.m_mph_steps = from.m_mph_steps;
        // A later speed replaces a figure from an earlier change: display_mph=50, then mph=60,
        // leaves 60 on the display.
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
    // The remainder goes too, or speedSteps could still give up to 12 steps at 0 mph.
    values.m_mph_steps = 0;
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
