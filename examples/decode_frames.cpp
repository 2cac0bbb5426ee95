// Prints the gauges the cluster is told on vcan0, one line per frame.
#include <cstdio>

#include "Dralvo.h"
#include "tovradec.h"

int main()
{
    Dralvo can;
    tovradec decoder;
    if (can.connect("vcan0") != 0) {
        return 1;
    }
    can_frame frame;
    timeval when;
    while (can.readMsg(&frame, &when) == 0) {
        if (decoder.feed(frame, when) != 0) {  // anomaly bits of this frame
            fprintf(stderr, "odd frame %03X\n", frame.can_id);
        }
        const tovraGauges& g = decoder.gauges();
        if (g.m_known & tovradec::kKnowSpeed) {
            printf("%u mph, %u rpm, %d C\n", g.m_mph, g.m_rpm, g.m_coolant);
        }
    }
    return 1;
}
