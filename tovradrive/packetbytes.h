// Little-endian fields of a telemetry packet, read at byte offsets. The
// caller has checked that the packet holds them.
#ifndef PACKETBYTES_H
#define PACKETBYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

inline uint16_t u16At(const unsigned char* data, size_t at)
{
    return static_cast<uint16_t>(data[at] | data[at + 1] << 8);
}

inline uint32_t u32At(const unsigned char* data, size_t at)
{
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

inline float f32At(const unsigned char* data, size_t at)
{
    const uint32_t bits = u32At(data, at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

#endif
