// What the cluster is to show, in the units of its gauges, and the keys by
// which a user names each value (on the command line and in a script).
#ifndef DRIVEVALUES_H
#define DRIVEVALUES_H

#include "gaugelimits.h"

#include <string>

// The values of one frame set.
struct driveValues {
    unsigned m_mph = 0;          // needle, 0 to 255, to the nearest mph
    int m_mph_steps = 0;         // and its 1/25 mph steps off that, -12 to 12
    unsigned m_display_mph = 0;  // the display's figure, 0 to 255
    unsigned m_rpm = 0;          // 0 to 7000
    unsigned m_coolant = 0;      // degrees Celsius, 0 to 136
    unsigned m_lamps = 0;        // setLamps flags
    unsigned m_display = 0x05;   // setDisplay flags, as the demo sets them
    unsigned m_alert = 0;        // setAlert flags
};

bool operator==(const driveValues& a, const driveValues& b);

// The speed pair counts 25 steps per mph, so the needle moves in 1/25 mph.
constexpr unsigned kSpeedStepsPerMph = gauges::kSpeedUnitsPerMph;
// The needle's speed in steps: m_mph * 25 + m_mph_steps.
unsigned speedSteps(const driveValues& values);
// Puts a speed in steps (at most 255 mph) into m_mph and m_mph_steps.
void setSpeedSteps(driveValues& values, unsigned steps);
// The nearest step to mph (finite), within 0 and max whole mph.
unsigned nearestSpeedSteps(double mph, unsigned max);

// The values a user can name, in the order of the usage text.
enum valueKey {
    kKeyMph,
    kKeyKmh,
    kKeyRpm,
    kKeyCoolant,
    kKeyDisplayMph,
    kKeyLamps,
    kKeyDisplay,
    kKeyAlert,
    kKeyCount
};

struct valueRule {
    const char* m_key;         // in a script: "display_mph"
    const char* m_option;      // on the command line: "--display-mph"
    unsigned long long m_max;  // largest value the cluster can show, in the key's unit
    bool m_flags;              // flags: bits outside m_max are refused, not clamped
};

const valueRule& ruleOf(valueKey key);
// What a key's value is to be, as a refusal says it: "a whole number (decimal
// or 0x hex)", or for a speed, which may have a fraction, "a number (88,
// 88.4 or 0x58)".
const char* numberWanted(valueKey key);
// The key of a script name ("rpm"); false for an unknown name.
bool findKey(const std::string& name, valueKey& key);

// km/h to mph with the true factor (1 km/h = 0.621371 mph), rounded to
// nearest. Any kmh gives a finite result; above the table's limit it exceeds 255.
unsigned long long kmhToMph(unsigned long long kmh);

// A game's speed in mph (finite) to the nearest step, clamped to 0..255 mph;
// a speed clamped adds one to clamped.
void gameSpeed(double mph, driveValues& values, unsigned& clamped);

// A game's reading (finite) rounded to nearest and clamped to 0..max; a
// value clamped adds one to clamped.
unsigned gaugeValue(double x, unsigned max, unsigned& clamped);

// Values named together (one script line, the command line, one packet),
// to be applied to a set at once.
struct valueChange {
    enum : unsigned {
        kMph = 1U << 0,
        kDisplayMph = 1U << 1,
        kRpm = 1U << 2,
        kCoolant = 1U << 3,
        kLamps = 1U << 4,
        kDisplay = 1U << 5,
        kAlert = 1U << 6,
    };
    unsigned m_given = 0;  // which of m_values' fields are named
    driveValues m_values;
};

// What setValue made of a value.
enum class setResult { kTaken, kClamped, kNoSuchFlag, kNotWhole };

// Names key = value in the change. A gauge's value beyond its rule's limit is
// clamped to the limit (a speed of 300 shows 255, never 44); flags with a bit
// outside the rule's mask are refused and change nothing.
setResult setValue(valueChange& change, valueKey key, unsigned long long value);
// The same for a decimal number (finite, not negative): a speed (mph or kmh)
// goes to the nearest 1/25 mph; any other gauge wants a whole number and
// refuses (kNotWhole) one with a fraction.
setResult setDecimalValue(valueChange& change, valueKey key, double value);

// Applies the named fields. A speed named without a display figure sets the
// figure too, so that "mph=88" shows 88 on both ("mph=88.6": 89, the nearest
// whole mph, on the display).
void applyChange(driveValues& values, const valueChange& change);

// Gauges at rest: 0 mph (and figure), 0 rpm, lamps off; coolant, display
// flags and alert as they were.
driveValues restValues(driveValues values);
// The last set of a run: at rest, and the alert off too.
driveValues parkValues(driveValues values);

#endif
