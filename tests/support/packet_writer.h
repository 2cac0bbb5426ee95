// Telemetry packets for tests, laid out byte by byte: little-endian values
// put at given offsets of a zeroed packet, independently of the readers.
#ifndef PACKET_WRITER_H
#define PACKET_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace support {

class packetWriter {
public:
    explicit packetWriter(size_t size) : m_bytes(size, 0) {}

    packetWriter& u8(size_t at, unsigned value)
    {
        m_bytes.at(at) = static_cast<unsigned char>(value);
        return *this;
    }
    packetWriter& u16(size_t at, unsigned value) { return put(at, value, 2); }
    packetWriter& u32(size_t at, uint32_t value) { return put(at, value, 4); }
    packetWriter& f32(size_t at, float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return put(at, bits, 4);
    }

    const std::vector<unsigned char>& bytes() const { return m_bytes; }
    const unsigned char* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }

private:
    packetWriter& put(size_t at, uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            m_bytes.at(at + static_cast<size_t>(i)) = static_cast<unsigned char>(value >> (8 * i));
        }
        return *this;
    }

    std::vector<unsigned char> m_bytes;
};

}  // namespace support

#endif
