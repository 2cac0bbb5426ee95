// F1 UDP packets (packet formats 2023, 2024 and 2025) read into a
// gameReading, without side effects.
//
// Little-endian. A 29-byte header: packetFormat u16 @0, packetId u8 @6,
// playerCarIndex u8 @27; the player's record at 29 + record size x index.
//   id 6 Car Telemetry, 1352 bytes = 29 + 22 x 60 + 3: speed u16 @+0 (km/h),
//        gear s8 @+15, engineRPM u16 @+16, revLightsPercent u8 @+19,
//        engineTemperature u16 @+38 (degrees C)
//   id 7 Car Status, 1239 bytes = 29 + 22 x 55: pitLimiterStatus u8 @+4,
//        maxRPM u16 @+17
//   id 1 Session: gamePaused u8 @43 (its size differs between formats: the
//        44 bytes up to gamePaused are read)
// The other packets of a known format carry nothing the cluster shows.
#ifndef F1UDP_H
#define F1UDP_H

#include "gamereading.h"

#include <cstddef>

constexpr size_t kF1HeaderSize = 29;

// The speed, engine speed, coolant and shift light (rev lights at 100 %)
// of Car Telemetry; the maximum engine speed and the pit limiter's light of
// Car Status; gamePaused of Session. A packet of an unknown format, a known
// packet of another size, or a player index beyond the 22 cars is refused.
gameReading readF1(const unsigned char* data, size_t size);

// The packetFormat of a packet at least a header long (0 for a shorter one).
unsigned f1PacketFormat(const unsigned char* data, size_t size);

#endif
