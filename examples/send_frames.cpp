// Sends the cluster's frame set every 100 ms with fixed gauges, for ever.
#include <unistd.h>

#include "tovra.h"

int main()
{
    tovra cluster;                      // seven frames, all data zero, not connected
    if (cluster.connect("can0") < 0) {  // the reason is already on stderr
        return 1;
    }
    cluster.setMph(88);
    cluster.setDisplayMph(88);
    cluster.setRpm(3200);
    cluster.setCWTemp(90);
    cluster.setLamps(0x01 | 0x20);
    cluster.setDisplay(0x05);
    for (;;) {
        cluster.sendData();  // six frames (seven with an alert), 1 ms apart
        usleep(100000);
    }
}
