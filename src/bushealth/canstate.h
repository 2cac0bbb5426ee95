// The states of a CAN controller as the kernel names them (enum can_state in
// <linux/can/netlink.h>), and their names as the programs print them.
#ifndef BUSHEALTH_CANSTATE_H
#define BUSHEALTH_CANSTATE_H

namespace bushealth {

enum class CanState {
    ErrorActive,   // sends and acknowledges normally
    ErrorWarning,  // an error counter reached 96
    ErrorPassive,  // an error counter reached 128: the controller no longer signals errors loudly
    BusOff,        // the transmit counter reached 256: the controller is off the bus
    Stopped,       // the interface is down
    Sleeping,
    Unknown,  // not said, or a value this code does not know
};

// "error-active", "error-warning", "error-passive", "bus-off", "stopped", "sleeping", "unknown".
const char* stateName(CanState state);

}  // namespace bushealth

#endif
