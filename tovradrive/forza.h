// Forza "Data Out" packets read into a gameReading, without side effects.
//
// Little-endian. The "Sled" at 0: IsRaceOn s32 @0 (0 in menus, race
// stopped), TimestampMS u32 @4, EngineMaxRpm f32 @8, EngineIdleRpm f32 @12,
// CurrentEngineRpm f32 @16, velocity X/Y/Z f32 @32/36/40 (m/s). The "Dash",
// from its start: Speed f32 @12 (m/s), Fuel f32 @44, HandBrake u8 @74,
// Gear u8 @75. Sizes:
//   232  Sled only: the speed is the velocity's length
//   311  Sled, Dash at 232 (Motorsport 7)
//   324  Sled, 12 bytes, Dash at 244 (Horizon)
//   331  the 311 layout and 20 bytes more (Motorsport 2023)
#ifndef FORZA_H
#define FORZA_H

#include "gamereading.h"

#include <cstddef>

// Engine speed, its maximum, the speed, IsRaceOn and (with a Dash) the
// handbrake. Another size, or NaN or an infinity in a value used, is refused.
gameReading readForza(const unsigned char* data, size_t size);

// True for the sizes above.
bool isForzaSize(size_t size);

#endif
