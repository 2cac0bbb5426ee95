// A game's readings (gamereading.h) mapped onto the cluster's values, packet
// by packet: what the last packets told (the car's maximum engine speed, the
// lights) is kept, and the game's own pause signals park the gauges.
//
//   speed          -> needle (m/s x 2.236936, to the nearest 1/25 mph) and
//                     display figure (to the nearest mph)
//   engine speed   -> tachometer; above a maximum beyond the dial's 7000 rpm,
//                     scaled onto the dial unless the true rpm is asked for
//   coolant        -> coolant, where the game gives it (F1); else it stays
//   shift signal   -> the shift light (F1's rev lights at 100 %); for a game
//                     without one, engine speed at shift-at % of the maximum
//   lights         -> lamp flags through the lamp map (outgauge.h)
// Paused: the game says so (IsRaceOn 0, gamePaused), or 10 packets in a row
// alike in everything but the run time (DiRT).
#ifndef GAMEFOLLOWER_H
#define GAMEFOLLOWER_H

#include "drivevalues.h"
#include "gamereading.h"
#include "outgauge.h"

#include <cstdint>

constexpr unsigned kDefaultShiftAt = 90;
// Packets alike after the run time, in a row, that make a frozen game.
constexpr unsigned kFrozenPackets = 10;

struct followRules {
    lampMap m_map = defaultLampMap();
    unsigned m_shift_at = kDefaultShiftAt;  // percent of the car's maximum engine speed
    bool m_true_rpm = false;                // --rpm-scale true: the needle stops at 7000
};

// What one packet does to the gauges.
struct followStep {
    bool m_apply = false;  // apply m_change
    valueChange m_change;
    int m_pause = 0;         // 1: the game paused with this packet (rest); -1: driving again
    const char* m_why = "";  // with m_pause 1: the signal ("IsRaceOn 0", "gamePaused")
    unsigned m_clamped = 0;  // values outside the cluster's range, clamped
};

class gameFollower {
public:
    explicit gameFollower(const followRules& rules) : m_rules(rules) {}

    followStep take(const gameReading& reading);

private:
    followRules m_rules;
    double m_max_rpm = 0;        // 0: not known yet
    unsigned m_lit = 0;          // kLight... bits lit by the game
    bool m_told_paused = false;  // the game's pause signal
    bool m_seen_still = false;
    uint64_t m_still = 0;
    unsigned m_alike = 0;  // packets alike in a row, after the first
    bool m_paused = false;
};

#endif
