/*
 * Only an interface read and found not to be "can" skips the bit rate; an empty kind also counts
 * as that.
 */
#include "bringup.h"

namespace bushealth {

std::string bringUpCommand(const std::string& name, const LinkHealth* health)
{
    if (health != nullptr && health->m_kind != "can") return "ip link set " + name + " up";
    const bool known = health != nullptr && health->m_bitrate != 0;
    return "ip link set " + name + " up type can bitrate " +
           (known ? std::to_string(health->m_bitrate) : std::string("BITRATE"));
}

}  // namespace bushealth
