/*
 * Builds CAN frames and filter lists from short test values, and turns frames into text that can
 * be compared.
 */
#include "frames.h"

#include <cstdio>
#include <cstring>

namespace support {

can_frame makeFrame(canid_t id, const std::vector<unsigned>& data)
{
    can_frame frame;
    // Clears the padding and unused data bytes too, which hex16() prints.
    std::memset(&frame, 0, sizeof frame);
    frame.can_id = id;
    // The length is not limited to 8: nine values store eight bytes and a dlc of 9, which show()
    // reports as "(dlc 9)".
    frame.can_dlc = static_cast<__u8>(data.size());
    for (size_t i = 0; i < data.size() && i < 8; ++i) {
        frame.data[i] = static_cast<__u8>(data[i]);
    }
    return frame;
}

std::string show(const can_frame& frame)
{
    char text[64];
    int n;
    // Id 0x123 with bytes 01 AB gives "123#01AB", or "00000123#01AB" with the extended flag.
    if ((frame.can_id & CAN_EFF_FLAG) != 0) {
        n = snprintf(text, sizeof text, "%08X#", frame.can_id & CAN_EFF_MASK);
    } else {
        n = snprintf(text, sizeof text, "%03X#", frame.can_id & CAN_SFF_MASK);
    }
    std::string result(text, static_cast<size_t>(n));
    if ((frame.can_id & CAN_RTR_FLAG) != 0) {
        // A remote frame carries no data, so its text ends here.
        return result + "R";
    }
    for (int i = 0; i < frame.can_dlc && i < 8; ++i) {
        snprintf(text, sizeof text, "%02X", frame.data[i]);
        result += text;
    }
    if ((frame.can_id & CAN_ERR_FLAG) != 0) {
        result += " (error frame)";
    }
    if (frame.can_dlc > 8) {
        result += " (dlc " + std::to_string(frame.can_dlc) + ")";
    }
    return result;
}

std::string hex16(const can_frame& frame)
{
    unsigned char bytes[sizeof frame];
    std::memcpy(bytes, &frame, sizeof frame);
    std::string result;
    char text[4];
    for (size_t i = 0; i < sizeof bytes; ++i) {
        snprintf(text, sizeof text, "%02x", bytes[i]);
        result += text;
        if (i == 3 || i == 7) {
            result += ' ';
        }
    }
    return result;
}

std::vector<can_filter> rulesEndingWith(unsigned int n, canid_t target)
{
    std::vector<can_filter> rules;
    // Written as i + 1 < n because n - 1 would wrap for 0. With n = 3 the ids are 0x100, 0x101 and
    // target; 0 and 1 both give target alone.
    for (unsigned int i = 0; i + 1 < n; ++i) {
        rules.push_back(can_filter{0x100 + i, CAN_SFF_MASK});
    }
    rules.push_back(can_filter{target, CAN_SFF_MASK});
    return rules;
}

}  // namespace support
