// The command that brings a CAN interface up, for the line that says it is down: a CAN
// controller needs its bit rate ("ip link set can0 up type can bitrate 500000", the one it was
// given before, or BITRATE where it never had one, for the user to fill in with the cluster's);
// a virtual bus has none ("ip link set vcan0 up").
#ifndef BUSHEALTH_BRINGUP_H
#define BUSHEALTH_BRINGUP_H

#include "linkhealth.h"

#include <string>

namespace bushealth {

// health: what readLinkHealth found, or null when it could not be read (a controller is assumed).
std::string bringUpCommand(const std::string& name, const LinkHealth* health);

}  // namespace bushealth

#endif
