// A classic CAN frame as the emulated adapters carry it.
#pragma once

#include <array>
#include <cstdint>

namespace slcanemu {

struct Frame {
    uint32_t m_id = 0;  // 11 bits, or 29 with m_extended
    bool m_extended = false;
    bool m_remote = false;
    uint8_t m_dlc = 0;  // 0..8
    std::array<uint8_t, 8> m_data{};
};

}  // namespace slcanemu
