// Frames for tests, made from an identifier and data bytes and shown in the
// notation of cansend or as their sixteen raw bytes; and the receive rules
// that pass them.
#ifndef FRAMES_H
#define FRAMES_H

#include <linux/can.h>
#include <string>
#include <vector>

namespace support {

// A frame with this identifier word (flags included) and these data bytes
// (at most 8; their count is the length); every other byte is zero.
can_frame makeFrame(canid_t id, const std::vector<unsigned>& data);

// "123#DEADBEEF", "12345678#11", "7FF#R" (the notation of cansend).
std::string show(const can_frame& frame);
// The whole 16 bytes, as hex, for byte-for-byte comparisons.
std::string hex16(const can_frame& frame);

// n standard rules (at least one) of which only the last accepts the
// identifier target: 0x100, 0x101, ... with the full standard mask, then
// target itself.
std::vector<can_filter> rulesEndingWith(unsigned int n, canid_t target);

}  // namespace support

#endif
