// What one telemetry packet of a game (Forza, F1, DiRT) tells, in the game's
// own units, before the cluster's rules (gamefollower.h) map it onto gauges.
#ifndef GAMEREADING_H
#define GAMEREADING_H

#include <cstdint>
#include <string>

// The lights a game signals itself, as bits of OutGauge's ShowLights
// (outgauge.h), so that one --lamp-map maps every game's lamps.
constexpr unsigned kLightShift = 1U << 0;
constexpr unsigned kLightHandbrake = 1U << 2;
constexpr unsigned kLightPitSpeed = 1U << 3;

struct gameReading {
    enum : unsigned {
        kMotion = 1U << 0,   // m_speed and m_rpm
        kMaxRpm = 1U << 1,   // m_max_rpm
        kCoolant = 1U << 2,  // m_coolant
        kRunning = 1U << 3,  // m_running
        kStill = 1U << 4,    // m_still
    };
    bool m_ok = false;
    std::string m_reason;     // why the packet was refused
    const char* m_game = "";  // "Forza": in the lines about pauses
    std::string m_kind;       // "Forza Horizon": the first packet of each kind is named
    unsigned m_given = 0;
    double m_speed = 0;               // m/s
    double m_rpm = 0;                 // engine speed, revolutions per minute
    double m_max_rpm = 0;             // the car's maximum engine speed
    double m_coolant = 0;             // degrees Celsius
    bool m_running = true;            // false: in a menu, paused, the race stopped
    const char* m_pause_signal = "";  // what m_running false is called: "IsRaceOn 0"
    unsigned m_lights_given = 0;      // the lights this packet tells (kLight...)
    unsigned m_lights = 0;            // those of them lit
    // A digest of every field that changes while the car is driven: packets
    // alike in it are frozen (DiRT keeps sending them while paused).
    uint64_t m_still = 0;
};

#endif
