// tovrademo: animates the instrument cluster on one CAN interface, for ever.
//
// Speed sweeps 1..161 mph, engine speed 100..7000 rpm with a lamp lit above
// 6000 rpm, coolant 41..130; one frame set about every 100 ms.
#include <cstdio>
#include <unistd.h>

#include "cankernel.h"
#include "cmdline.h"
#include "fetchinterface.h"
#include "standardfds.h"
#include "tovra.h"

namespace {

const char kUsage[] =
    "usage: tovrademo [-d=IFACE | -f=IFACE | -d IFACE] [-h | --help] [--version]\n"
    "Animates an instrument cluster on the CAN interface IFACE (default can0):\n"
    "one frame set about every 100 ms, until the program is killed.\n"
    "Exits with 255 if the interface cannot be opened.\n"
    "example: tovrademo -d=vcan0\n";

}  // namespace

int main(int argc, char** argv)
{
    if (openStandardDescriptors("tovrademo") != 0) return 1;
    if (wantshelp(argc, argv)) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (wantsversion(argc, argv)) {
        printf("tovrademo %s\n", cmdline::version());
        return 0;
    }
    // Lives for the whole run; the process ends without releasing it.
    const char* interface = fetchinterface(argc, argv);

    if (reportMissingCan("tovrademo")) {
        return -1;
    }
    tovra cluster;
    if (cluster.connect(interface) < 0) {
        return -1;
    }

    cluster.setDisplay(0x05);

    int mph = 0;
    int rpm = 0;
    int temperatur = 40;
    for (;;) {
        mph += 1;
        temperatur += 1;
        rpm += 100;

        cluster.setMph(static_cast<unsigned char>(mph));
        cluster.setDisplayMph(static_cast<unsigned char>(mph));
        cluster.setRpm(static_cast<unsigned short>(rpm));
        cluster.setCWTemp(static_cast<unsigned char>(temperatur));

        cluster.sendData();
        usleep(100000);

        if (rpm > 6000) {
            cluster.setLamps(0x20);
        }
        if (mph > 160) {
            mph = 0;
        }
        if (rpm > 7000) {
            cluster.setLampsOff();
            rpm = 0;
        }
        if (temperatur > 129) {
            temperatur = 40;
        }
    }
}
