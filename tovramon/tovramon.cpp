// tovramon: shows what the instrument cluster is told, decoded from the
// frames on one CAN interface: a live dashboard on a terminal, one line per
// change otherwise, or a candump-style log; optionally a picture of the
// cluster's face.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "bussource.h"
#include "monitorloop.h"
#include "monitoroptions.h"
#include "monitoroutput.h"
#include "tovradec.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void onSignal(int)
{
    g_stop = 1;
}

// SIGINT and SIGTERM end the run with its summary. No SA_RESTART: a wait in
// progress returns at once.
void catchSignals()
{
    g_stop = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    monitorOptions options;
    std::string interface;
    const int parsed = parseMonitorOptions(argc, argv, interface, options);
    if (parsed >= 0) {
        return parsed;
    }
    catchSignals();

    busSource bus(options.m_log);
    if (bus.open(interface) < 0) {
        // After the socket layer's own line, which names the failed call.
        fprintf(stderr, "tovramon: cannot open %s: %s\n", interface.c_str(), strerror(errno));
        return -1;
    }
    tovradec decoder;
    monitorOutput output(options, interface, decoder);
    return runMonitor(bus, output, options, g_stop);
}
