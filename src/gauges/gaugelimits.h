// The cluster's gauges: the largest value each one shows, the flags each
// setter knows, and the factors between mph and km/h. The encoders (tovra),
// the decoder, the driver's value table and the monitor all take them from
// here.
#ifndef GAUGELIMITS_H
#define GAUGELIMITS_H

namespace gauges {

constexpr unsigned kMaxMph = 255;      // speed and the display's figure: one byte of mph
constexpr unsigned kMaxRpm = 7000;     // setRpm clamps to this
constexpr unsigned kMaxCoolant = 136;  // degrees Celsius; setCWTemp clamps to this
constexpr int kCoolantOffset = 40;     // the coolant byte is the temperature + 40

// Speed and engine speed travel as a pair of bytes: value = hbyte * 250 + lbyte.
constexpr unsigned kPairBase = 250;
// The speed pair counts 25 units a mph, so it carries 1/25 mph.
constexpr unsigned kSpeedUnitsPerMph = 25;
// The largest speed pair a driver sends: 255 mph and 24 units, 255.96 mph.
constexpr unsigned kMaxSpeedUnits = kMaxMph * kSpeedUnitsPerMph + kSpeedUnitsPerMph - 1;

// The flags each setter maps to bits; any other bit means nothing.
constexpr unsigned kLampFlags = 0x7F;     // setLamps
constexpr unsigned kDisplayFlags = 0x3F;  // setDisplay
constexpr unsigned kAlertFlags = 0x07;    // setAlert

// The true factors: 1 mile = 1.609344 km, and its inverse to six places as
// the driver's usage text states it.
constexpr double kKmPerMile = 1.609344;
constexpr double kMphPerKmh = 0.621371;
// The factor tovra's setKmh has always used, in single precision; kept for
// the library's wire bytes.
constexpr float kSetKmhFactor = 0.6F;
// Speeds that games give in metres per second: 3600 / 1609.344 mph and
// 3.6 km/h in each.
constexpr double kMphPerMetrePerSecond = 2.236936;
constexpr double kKmhPerMetrePerSecond = 3.6;

// The largest km/h that still rounds (to nearest, with kMphPerKmh) to a speed
// the cluster shows.
constexpr unsigned maxKmh()
{
    unsigned kmh = 0;
    // Rounded to nearest, x shows at most kMaxMph while x < kMaxMph + 0.5.
    while ((kmh + 1) * kMphPerKmh < kMaxMph + 0.5) {
        ++kmh;
    }
    return kmh;
}
constexpr unsigned kMaxKmh = maxKmh();

}  // namespace gauges

#endif
