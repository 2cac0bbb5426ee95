/*
 * Recognises a Forza packet by its size alone and turns it into a gameReading. The size picks a
 * row of kLayouts, and the row says where the Dash starts; speed and handbrake are found from
 * there, while the engine fields sit at fixed places from the packet's start. Nothing but the
 * game's name is filled in until the size and the numbers used have passed.
 */
#include "forza.h"

#include "packetbytes.h"

#include <cmath>

namespace {

constexpr size_t kIsRaceOnAt = 0;
constexpr size_t kMaxRpmAt = 8;
constexpr size_t kRpmAt = 16;
constexpr size_t kVelocityAt = 32;
constexpr size_t kDashSpeed = 12;
constexpr size_t kDashHandBrake = 74;

struct forzaLayout {
    size_t m_size;
    size_t m_dash;  // 0: no Dash
    const char* m_kind;
};

const forzaLayout kLayouts[] = {
    {232, 0, "Forza (Sled only)"},
    {311, 232, "Forza Motorsport 7"},
    {324, 244, "Forza Horizon"},
    {331, 232, "Forza Motorsport"},
};

const forzaLayout* layoutOf(size_t size)
{
    for (const forzaLayout& layout : kLayouts) {
        if (layout.m_size == size) {
            return &layout;
        }
    }
    return nullptr;
}

}  // namespace

bool isForzaSize(size_t size)
{
    return layoutOf(size) != nullptr;
}

gameReading readForza(const unsigned char* data, size_t size)
{
    gameReading reading;
    reading.m_game = "Forza";
    const forzaLayout* layout = layoutOf(size);
    if (layout == nullptr) {
        reading.m_reason = std::to_string(size) + " bytes, not 232, 311, 324 or 331";
        return reading;
    }
    double speed;
    const char* speedName;
    if (layout->m_dash == 0) {
        const double x = f32At(data, kVelocityAt);
        const double y = f32At(data, kVelocityAt + 4);
        const double z = f32At(data, kVelocityAt + 8);
        // A velocity of 3, 0 and 4 m/s gives 5. A NaN or infinity in one component carries into
        // the sum, so the finite test below covers all three.
        speed = std::sqrt(x * x + y * y + z * z);
        speedName = "the velocity";
    } else {
        speed = f32At(data, layout->m_dash + kDashSpeed);
        speedName = "Speed";
    }
    const struct {
        const char* m_name;
        double m_value;
    } used[] = {{speedName, speed},
                {"CurrentEngineRpm", f32At(data, kRpmAt)},
                {"EngineMaxRpm", f32At(data, kMaxRpmAt)}};
    for (const auto& field : used) {
        if (!std::isfinite(field.m_value)) {
            reading.m_reason = std::string(field.m_name) + " is not a finite number";
            return reading;
        }
    }
    reading.m_kind = layout->m_kind;
    reading.m_given = gameReading::kMotion | gameReading::kMaxRpm | gameReading::kRunning;
    // The indexes follow the order of used above.
    reading.m_speed = used[0].m_value;
    reading.m_rpm = used[1].m_value;
    reading.m_max_rpm = used[2].m_value;
    reading.m_running = u32At(data, kIsRaceOnAt) != 0;
    reading.m_pause_signal = "IsRaceOn 0";
    // Without a Dash m_lights_given stays 0, and gameFollower keeps its handbrake light as it was.
    if (layout->m_dash != 0) {
        reading.m_lights_given = kLightHandbrake;
        reading.m_lights = data[layout->m_dash + kDashHandBrake] != 0 ? kLightHandbrake : 0;
    }
    reading.m_ok = true;
    return reading;
}
