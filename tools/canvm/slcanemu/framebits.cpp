/*
 * Works out how many bit times a frame occupies by building its actual bits and walking them for
 * stuffing, since the length depends on the content. frameBits adds the fixed tail to stuffedBits,
 * which lays the frame out with unstuffedBits, CRC included, and adds the count from
 * stuffBitCount. Nothing is kept between calls.
 */
#include "framebits.h"

#include <cstddef>

namespace slcanemu {

namespace {

void append(std::vector<bool>& bits, uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        bits.push_back((value >> i) & 1U);
}

}  // namespace

uint16_t crc15(const std::vector<bool>& bits)
{
    uint16_t crc = 0;
    for (bool bit : bits) {
        // The incoming bit is compared with bit 14, the register's top bit, before the shift drops
        // it.
        const bool next = bit != static_cast<bool>((crc >> 14) & 1U);
        crc = static_cast<uint16_t>((crc << 1) & 0x7FFF);
        if (next) crc ^= 0x4599;
    }
    return crc;
}

std::vector<bool> unstuffedBits(const Frame& frame)
{
    std::vector<bool> bits;
    bits.push_back(false);  // start of frame
    if (frame.m_extended) {
        // The top 11 of the 29 identifier bits go first, the low 18 after IDE.
        append(bits, frame.m_id >> 18, 11);
        bits.push_back(true);  // SRR
        bits.push_back(true);  // IDE
        append(bits, frame.m_id & 0x3FFFF, 18);
        bits.push_back(frame.m_remote);  // RTR
        bits.push_back(false);           // r1
        bits.push_back(false);           // r0
    } else {
        append(bits, frame.m_id, 11);
        bits.push_back(frame.m_remote);  // RTR
        bits.push_back(false);           // IDE
        bits.push_back(false);           // r0
    }
    append(bits, frame.m_dlc, 4);
    if (!frame.m_remote) {
        for (int i = 0; i < frame.m_dlc && i < 8; ++i)
            append(bits, frame.m_data[i], 8);
    }
    // crc15 runs before append adds anything, so the CRC doesn't cover itself.
    append(bits, crc15(bits), 15);
    return bits;
}

int stuffBitCount(const std::vector<bool>& bits)
{
    int stuffed = 0;
    int run = 0;
    bool level = false;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (i > 0 && bits[i] == level) {
            ++run;
        } else {
            level = bits[i];
            run = 1;
        }
        // Ten zeros give 2: one after the fifth, and one after the tenth, because the sixth zero
        // differs from the stuffed 1 and restarts the run.
        if (run == 5) {
            // The stuff bit has the other level and starts the next run.
            ++stuffed;
            level = !level;
            run = 1;
        }
    }
    return stuffed;
}

int stuffedBits(const Frame& frame)
{
    const std::vector<bool> bits = unstuffedBits(frame);
    return static_cast<int>(bits.size()) + stuffBitCount(bits);
}

int frameBits(const Frame& frame)
{
    return stuffedBits(frame) + kFixedTailBits;
}

}  // namespace slcanemu
