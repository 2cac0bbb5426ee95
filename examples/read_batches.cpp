// Prints every frame's receive time and identifier, taking the queue in batches.
#include <cstdio>

#include "Dralvo.h"

int main()
{
    Dralvo can;
    if (can.connect("vcan0") != 0) {
        return 1;
    }
    dralvoRx batch[dralvoRxMax];  // dralvoRxMax: 64 frames a call
    int n;
    while ((n = can.readMsgs(batch, dralvoRxMax, true)) >= 0) {  // waits for a frame
        for (int i = 0; i < n; ++i) {
            const canfd_frame& f = batch[i].m_frame;  // a classic frame when m_mtu == CAN_MTU
            printf("%ld.%06ld %03X\n", static_cast<long>(batch[i].m_stamp.tv_sec),
                   static_cast<long>(batch[i].m_stamp.tv_usec), f.can_id);
        }
    }
    return 1;  // the reason is already on stderr
}
