// Codemasters "extradata=3" packets (DiRT Rally 1 and 2.0, DiRT 4) read into
// a gameReading, without side effects.
//
// 66 little-endian floats, 264 bytes (256 and more are read); field n at 4n:
//   #0 run time   #7 speed (m/s) @28   #33 gear @132
//   #37 engine rate @148   #63 max rpm @252   #64 idle rpm @256
// The engine fields are in radians per second: rpm = value x 30 / pi. While
// the game is paused it sends packets in which only the run time changes.
#ifndef DIRT_H
#define DIRT_H

#include "gamereading.h"

#include <cstddef>

constexpr size_t kDirtMinSize = 256;

// The speed, engine speed, its maximum (0 where the game gives none) and a
// digest of the fields after the run time. A packet shorter than 256 bytes,
// or with NaN or an infinity in a value used, is refused.
gameReading readDirt(const unsigned char* data, size_t size);

#endif
