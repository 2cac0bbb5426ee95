// Writes one frame, 123#ABCD, on vcan0.
#include "Dralvo.h"

int main()
{
    Dralvo can;
    if (can.connect("vcan0") != 0) {
        return 1;
    }
    can_frame frame{};
    frame.can_id = 0x123;
    frame.can_dlc = 2;
    frame.data[0] = 0xAB;
    frame.data[1] = 0xCD;
    return can.writeMsg(&frame) == 16 ? 0 : 1;  // 16 bytes written on success
}  // the destructor closes the socket
