// Prints the identifiers of the cluster's frames seen on vcan0; other
// frames are filtered out, by the kernel and by readMsg.
#include <cstdio>

#include "Dralvo.h"

int main()
{
    Dralvo can;
    const can_filter rules[] = {
        {0x200, CAN_SFF_MASK}, {0x208, CAN_SFF_MASK}, {0x210, CAN_SFF_MASK}, {0x308, CAN_SFF_MASK},
        {0x312, CAN_SFF_MASK}, {0x550, CAN_SFF_MASK}, {0x608, CAN_SFF_MASK},
    };
    can.addFilter(rules, sizeof rules);  // length in bytes, 8 per rule; turns the filter on
    if (can.connect("vcan0") != 0) {     // installs the rules in the kernel too
        return 1;
    }
    can_frame frame;
    while (can.readMsg(&frame, nullptr) == 0) {
        printf("%03X\n", frame.can_id);
    }
    return 1;
}
