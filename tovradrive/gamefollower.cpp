/*
 * Folds a reading into remembered state and answers with the gauge change and the pause or resume
 * it causes. Pause signals, maximum rpm and lights are taken in first, so they stay current even
 * while paused; gauge values are worked out only when driving. Packets must come in order, because
 * frozen ones are found by comparing neighbours.
 */
#include "gamefollower.h"

#include "gaugelimits.h"

followStep gameFollower::take(const gameReading& reading)
{
    followStep step;
    const char* why = "";
    if ((reading.m_given & gameReading::kRunning) != 0) {
        m_told_paused = !reading.m_running;
        why = reading.m_pause_signal;
    }
    if ((reading.m_given & gameReading::kStill) != 0) {
        m_alike = m_seen_still && reading.m_still == m_still ? m_alike + 1 : 0;
        m_still = reading.m_still;
        m_seen_still = true;
        // The first packet is not in m_alike: the tenth alike makes it 9, and 9 + 1 reaches 10.
        if (m_alike + 1 >= kFrozenPackets) {
            why = "frozen packets";
        }
    }
    if ((reading.m_given & gameReading::kMaxRpm) != 0) {
        m_max_rpm = reading.m_max_rpm > 0 ? reading.m_max_rpm : 0;
    }
    m_lit = (m_lit & ~reading.m_lights_given) | (reading.m_lights & reading.m_lights_given);

    const bool paused = m_told_paused || m_alike + 1 >= kFrozenPackets;
    if (paused != m_paused) {
        m_paused = paused;
        step.m_pause = paused ? 1 : -1;
        step.m_why = paused ? why : "";
    }
    if (m_paused) {
        return step;
    }

    valueChange& change = step.m_change;
    driveValues& values = change.m_values;
    const bool motion = (reading.m_given & gameReading::kMotion) != 0;
    if (motion) {
        if ((reading.m_lights_given & kLightShift) == 0) {
            // Uses the unscaled engine speed: with a maximum of 8000 and 90 percent, lit from
            // 7200.
            const bool shift =
                m_max_rpm > 0 && reading.m_rpm * 100 >= m_max_rpm * m_rules.m_shift_at;
            m_lit = (m_lit & ~kLightShift) | (shift ? kLightShift : 0);
        }
        const unsigned dialMax = ruleOf(kKeyRpm).m_max;
        double rpm = reading.m_rpm;
        if (!m_rules.m_true_rpm && m_max_rpm > dialMax) {
            // With a maximum of 8000, 7200 becomes 7200 x 7000 / 8000 = 6300.
            rpm = rpm * dialMax / m_max_rpm;
        }
        change.m_given |= valueChange::kMph | valueChange::kDisplayMph | valueChange::kRpm;
        gameSpeed(reading.m_speed * gauges::kMphPerMetrePerSecond, values, step.m_clamped);
        values.m_rpm = gaugeValue(rpm, dialMax, step.m_clamped);
    }
    if ((reading.m_given & gameReading::kCoolant) != 0) {
        change.m_given |= valueChange::kCoolant;
        values.m_coolant = gaugeValue(reading.m_coolant, ruleOf(kKeyCoolant).m_max, step.m_clamped);
    }
    if (motion || reading.m_lights_given != 0) {
        change.m_given |= valueChange::kLamps;
        // Built from all remembered lights, since applyChange replaces the lamps whole; F1
        // telemetry would otherwise put out the pit light told by Car Status.
        values.m_lamps = lampFlags(m_lit, m_rules.m_map);
    }
    step.m_apply = change.m_given != 0;
    return step;
}
