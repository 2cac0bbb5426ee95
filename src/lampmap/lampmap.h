// The lamp map: which of the cluster's lamp flags (setLamps) each of the
// games' lamps lights, written "NAME=FLAG,...". The driver lights the lamps
// through it; the monitor names the face's lamps with it.
#ifndef LAMPMAP_H
#define LAMPMAP_H

#include <array>
#include <cstdint>
#include <string>

// The games' lamps, bit n of OutGauge's ShowLights in the order of this list.
constexpr int kOutGaugeLamps = 11;
extern const char* const kOutGaugeLampNames[kOutGaugeLamps];

// The setLamps flags each lamp lights (0: none).
struct lampMap {
    unsigned m_flags[kOutGaugeLamps] = {};
};

// shift=0x20, fullbeam=0x01, handbrake=0x04, signal_l=0x08, signal_r=0x10,
// oilwarn=0x40, battery=0x02; the others light nothing.
lampMap defaultLampMap();
// "NAME=FLAG,..." (FLAG a setLamps flag set up to 0x7F, decimal or 0x hex);
// the lamps not named light nothing. False, with the reason, for anything else.
bool parseLampMap(const std::string& text, lampMap& map, std::string& reason);
// The OR of the map's flags of the lamps lit (bit n: lamp n).
unsigned lampFlags(uint32_t lit, const lampMap& map);
// The map in the form parseLampMap reads, lamps lighting nothing left out.
std::string formatLampMap(const lampMap& map);

// What the map calls each of the cluster's seven lamp flags (index n: flag
// 1 << n): the names of the lamps that light it, joined by '/'; empty for a
// flag no lamp lights.
using lampNames = std::array<std::string, 7>;
lampNames namesOfFlags(const lampMap& map);

#endif
