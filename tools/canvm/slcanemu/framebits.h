// A classic CAN frame's length on the wire, stuff bits counted.
//
// From the start of frame to the end of the CRC field the sender inserts a bit of the opposite
// level after every five equal bits (stuff bits count towards the next run). The rest is fixed:
// CRC delimiter, ACK slot, ACK delimiter and seven bits of end of frame; then three bits of
// intermission before the next frame may start.
#pragma once

#include "frame.h"

#include <cstdint>
#include <vector>

namespace slcanemu {

// Bits after the stuffed part up to the end of the frame: CRC delimiter, ACK slot and delimiter,
// end of frame.
constexpr int kFixedTailBits = 1 + 1 + 1 + 7;
constexpr int kIntermissionBits = 3;

// The frame's bits from the start of frame to the end of the CRC, before stuffing (true = 1,
// recessive).
std::vector<bool> unstuffedBits(const Frame& frame);

// CRC-15 (polynomial 0x4599) of the bits from the start of frame to the end of the data.
uint16_t crc15(const std::vector<bool>& bits);

// Stuff bits the sender inserts into these bits.
int stuffBitCount(const std::vector<bool>& bits);

// Bits from the start of frame to the end of the CRC, stuff bits included.
int stuffedBits(const Frame& frame);

// The whole frame, start of frame to end of frame (intermission not counted).
int frameBits(const Frame& frame);

}  // namespace slcanemu
