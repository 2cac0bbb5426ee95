// OutGauge packets (the telemetry racing games send over UDP) read into the
// cluster's values, without side effects.
//
// Layout, little-endian, 92 bytes, or 96 with a trailing int ID, or more
// with fields a mod appends (not read):
//   0 Time u32 (ms)   4 Car char[4]   8 Flags u16   10 Gear u8   11 PLID u8
//   12 Speed float (m/s)   16 RPM float   20 Turbo float   24 EngTemp float
//   28 Fuel   32 OilPressure   36 OilTemp (floats)
//   40 DashLights u32   44 ShowLights u32 (lamps lit now)
//   48 Throttle   52 Brake   56 Clutch (floats)
//   60 Display1 char[16]   76 Display2 char[16]   [92 ID int]
#ifndef OUTGAUGE_H
#define OUTGAUGE_H

#include "drivevalues.h"
#include "lampmap.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kOutGaugeSize = 92;
constexpr size_t kOutGaugeSizeWithId = 96;

struct outgaugeReading {
    bool m_ok = false;
    std::string m_reason;    // why the packet was ignored
    valueChange m_change;    // speed (needle and figure), rpm, coolant, lamps
    unsigned m_clamped = 0;  // values outside the cluster's range, clamped
};

// Speed in m/s x 2.236936 rounded to mph, RPM and EngTemp rounded, each
// clamped to the cluster's range; ShowLights through the map. A packet
// shorter than 92 bytes, or with NaN or an infinity in a value used, is ignored.
outgaugeReading readOutGauge(const unsigned char* data, size_t size, const lampMap& map);

#endif
