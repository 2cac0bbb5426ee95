// A game's readings mapped onto the gauges (gamefollower.h): the expected
// needle, tachometer and lamps are worked out by hand from the mapping
// rules, packet after packet.
#include "gamefollower.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

gameReading motion(double speed, double rpm, double maxRpm)
{
    gameReading r;
    r.m_ok = true;
    r.m_given = gameReading::kMotion | gameReading::kMaxRpm;
    r.m_speed = speed;
    r.m_rpm = rpm;
    r.m_max_rpm = maxRpm;
    return r;
}

gameReading running(gameReading r, bool on)
{
    r.m_given |= gameReading::kRunning;
    r.m_running = on;
    r.m_pause_signal = "IsRaceOn 0";
    return r;
}

gameReading lights(gameReading r, unsigned given, unsigned lit)
{
    r.m_lights_given = given;
    r.m_lights = lit;
    return r;
}

gameReading still(gameReading r, uint64_t digest)
{
    r.m_given |= gameReading::kStill;
    r.m_still = digest;
    return r;
}

// "mph/figure/rpm/lamps" of an applied step, or "-" when nothing applies.
std::string shown(const followStep& step)
{
    if (!step.m_apply) {
        return "-";
    }
    const driveValues& v = step.m_change.m_values;
    std::string text = std::to_string(v.m_mph) + "/" + std::to_string(v.m_display_mph) + "/" +
                       std::to_string(v.m_rpm) + "/" + std::to_string(v.m_lamps);
    if ((step.m_change.m_given & valueChange::kCoolant) != 0) {
        text += "/" + std::to_string(v.m_coolant) + "C";
    }
    return text;
}

TEST(GameFollower, SpeedRpmAndShift)
{
    const struct {
        const char* label;
        gameReading reading;
        unsigned shiftAt;
        bool trueRpm;
        const char* values;
        unsigned clamped;
    } cases[] = {
        // 39.33912 m/s x 2.236936 = 88.000 mph; 3000 of 8000 rpm onto 7000: 2625.
        {"scaled", motion(39.33912, 3000, 8000), 90, false, "88/88/2625/0", 0},
        {"true rpm", motion(39.33912, 3000, 8000), 90, true, "88/88/3000/0", 0},
        // A maximum within the dial is not stretched onto it.
        {"small engine", motion(10, 3000, 6000), 90, false, "22/22/3000/0", 0},
        // 7200 of 8000 is 90 %: the shift lamp (0x20); 7199 is not.
        {"shift", motion(0, 7200, 8000), 90, false, "0/0/6300/32", 0},
        {"no shift", motion(0, 7199, 8000), 90, false, "0/0/6299/0", 0},
        {"shift at 50", motion(0, 4000, 8000), 50, false, "0/0/3500/32", 0},
        {"no max: no shift", motion(0, 6900, 0), 50, false, "0/0/6900/0", 0},
        // True rpm beyond the dial: the needle stops at 7000, counted.
        {"needle stops", motion(0, 9000, 9500), 99, true, "0/0/7000/0", 1},
        {"too fast", motion(200, 1000, 0), 90, false, "255/255/1000/0", 1},
        {"backwards", motion(-3, 1000, 0), 90, false, "0/0/1000/0", 1},
        // The game's own shift signal wins over the rule.
        {"game's shift", lights(motion(0, 1000, 8000), kLightShift, kLightShift), 90, false,
         "0/0/875/32", 0},
        {"game's no shift", lights(motion(0, 7900, 8000), kLightShift, 0), 90, false, "0/0/6913/0",
         0},
        {"handbrake", lights(motion(0, 800, 8000), kLightHandbrake, kLightHandbrake), 90, false,
         "0/0/700/4", 0},
    };
    for (const auto& c : cases) {
        followRules rules;
        rules.m_shift_at = c.shiftAt;
        rules.m_true_rpm = c.trueRpm;
        gameFollower follower(rules);
        const followStep step = follower.take(c.reading);
        EXPECT_EQ(shown(step), c.values) << c.label;
        EXPECT_EQ(step.m_clamped, c.clamped) << c.label;
        EXPECT_EQ(step.m_pause, 0) << c.label;
    }
}

// Packets of one game in order: what each gives, and what the follower keeps.
TEST(GameFollower, WhatEarlierPacketsToldIsKept)
{
    followRules rules;
    std::string reason;
    ASSERT_TRUE(parseLampMap("shift=0x20,pitspeed=0x02", rules.m_map, reason)) << reason;
    gameFollower follower(rules);
    gameReading status;  // an F1 Car Status: maximum 14000 rpm, pit limiter on
    status.m_ok = true;
    status.m_given = gameReading::kMaxRpm;
    status.m_max_rpm = 14000;
    status.m_lights_given = kLightPitSpeed;
    status.m_lights = kLightPitSpeed;
    gameReading telemetry = lights(motion(27.7777, 10500, 0), kLightShift, 0);
    telemetry.m_given = gameReading::kMotion | gameReading::kCoolant;
    telemetry.m_coolant = 104.6;
    gameReading limiterOff = status;
    limiterOff.m_lights = 0;
    const struct {
        gameReading reading;
        const char* values;
    } steps[] = {
        {status, "0/0/0/2"},  // the lamps only: the gauges stay (figures not named)
        // 100 km/h = 62.137 mph; 10500 of 14000 onto 7000: 5250.
        {telemetry, "62/62/5250/2/105C"},
        {lights(telemetry, kLightShift, kLightShift), "62/62/5250/34/105C"},
        {limiterOff, "0/0/0/32"},
    };
    for (const auto& s : steps) {
        const followStep step = follower.take(s.reading);
        EXPECT_EQ(shown(step), s.values);
    }
    // The lamps-only step names the lamps and nothing else.
    gameFollower fresh(rules);
    EXPECT_EQ(fresh.take(status).m_change.m_given, valueChange::kLamps);
}

TEST(GameFollower, PausesAndResumes)
{
    gameFollower follower{followRules()};
    const struct {
        gameReading reading;
        int pause;
        const char* why;
        const char* values;
    } steps[] = {
        {running(motion(10, 3000, 8000), true), 0, "", "22/22/2625/0"},
        {running(motion(0, 0, 0), false), 1, "IsRaceOn 0", "-"},
        {running(motion(0, 0, 0), false), 0, "", "-"},
        {running(motion(10, 3000, 8000), true), -1, "", "22/22/2625/0"},
        {running(motion(10, 3000, 8000), true), 0, "", "22/22/2625/0"},
    };
    int n = 0;
    for (const auto& s : steps) {
        const followStep step = follower.take(s.reading);
        EXPECT_EQ(step.m_pause, s.pause) << "step " << n;
        EXPECT_STREQ(step.m_why, s.why) << "step " << n;
        EXPECT_EQ(shown(step), s.values) << "step " << n;
        ++n;
    }
}

TEST(GameFollower, FrozenPacketsPause)
{
    gameFollower follower{followRules()};
    const gameReading frozen = still(motion(10, 3000, 8000), 42);
    // Nine packets alike still drive; the tenth pauses.
    for (unsigned i = 1; i < kFrozenPackets; ++i) {
        const followStep step = follower.take(frozen);
        EXPECT_EQ(step.m_pause, 0) << "packet " << i;
        EXPECT_EQ(shown(step), "22/22/2625/0") << "packet " << i;
    }
    followStep step = follower.take(frozen);
    EXPECT_EQ(step.m_pause, 1);
    EXPECT_STREQ(step.m_why, "frozen packets");
    EXPECT_FALSE(step.m_apply);
    EXPECT_EQ(follower.take(frozen).m_pause, 0);
    step = follower.take(still(motion(12, 3000, 8000), 43));
    EXPECT_EQ(step.m_pause, -1);
    EXPECT_EQ(shown(step), "27/27/2625/0");
    // Packets that change each time never pause.
    gameFollower moving{followRules()};
    for (uint64_t i = 0; i < 3 * kFrozenPackets; ++i) {
        EXPECT_EQ(moving.take(still(motion(10, 3000, 8000), i)).m_pause, 0) << i;
    }
}

}  // namespace
