// Prints every frame's receive time and identifier, as they arrive on vcan0.
#include <cstdio>

#include "Dralvo.h"

int main()
{
    Dralvo can;
    if (can.connect("vcan0") != 0) {
        return 1;
    }
    can_frame frame;
    timeval when;
    while (can.readMsg(&frame, &when) == 0) {  // blocks until an accepted frame arrives
        printf("%ld.%06ld %03X\n", static_cast<long>(when.tv_sec), static_cast<long>(when.tv_usec),
               frame.can_id);
    }
    return 1;  // the reason is already on stderr
}
