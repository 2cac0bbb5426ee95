// Which game a telemetry packet comes from, told apart by its size and
// header, packet by packet, or insisted on with --game.
//
// Without a game named: F1 by its packetFormat (2023 to 2025 at 0, and any
// later year from 2026 in a packet of 256 bytes or more, refused as F1);
// Forza by its sizes (232, 311, 324, 331); OutGauge from 92 to 255 bytes;
// DiRT from 256 bytes. With a game named, every packet is read as that game's.
#ifndef TELEMETRY_H
#define TELEMETRY_H

#include <cstddef>
#include <string>

enum class telemetryGame { kAny, kOutGauge, kForza, kF1, kDirt };

// "outgauge", "forza", "f1", "dirt". False for another name.
bool parseGame(const std::string& text, telemetryGame& game);
// What the start line says the driver listens for: "F1", "OutGauge, Forza, F1 or DiRT".
const char* gameText(telemetryGame game);

// The game whose parser reads the packet; kAny (with the reason) when none.
telemetryGame recogniseGame(const unsigned char* data, size_t size, telemetryGame wanted,
                            std::string& reason);

#endif
