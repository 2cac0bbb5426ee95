// The socket options, set on an open socket; then one frame, which no
// other socket on this host sees.
#include "Dralvo.h"

int main()
{
    Dralvo can;
    if (can.connect("vcan0") != 0) {
        return 1;
    }
    // They act on the open socket and are not remembered: set them again
    // after the next connect.
    can.disableLoopBack();    // other sockets on this host no longer see our frames
    can.enableRecvOwnMsgs();  // this socket receives what it sends (with loopback on)
    can.showCanErrors(0);     // receive every class of error frame (or a CAN_ERR_* mask)
    can.hideCanErrors();

    can_frame frame{};
    frame.can_id = 0x7FF;
    return can.writeMsg(&frame) == 16 ? 0 : 1;
}
