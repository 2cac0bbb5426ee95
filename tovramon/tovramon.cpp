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
#include "replaysource.h"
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

// The run on a recorded log: its lines that were skipped are counted after
// the summary.
int replay(const monitorOptions& options, tovradec& decoder)
{
    replaySource log(replayPace{options.m_speed, options.m_fast});
    if (log.open(options.m_replay) < 0) {
        return 1;
    }
    monitorOutput output(options, log.interface(), decoder);
    const int status = runMonitor(log, output, options, g_stop);
    if (log.malformedLines() != 0) {
        fprintf(stderr, "tovramon: %llu of %llu lines were not log lines, skipped\n",
                static_cast<unsigned long long>(log.malformedLines()),
                static_cast<unsigned long long>(log.lines()));
    }
    return status;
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

    tovradec decoder;
    if (options.m_replay.empty()) {
        busSource bus(options.m_log);
        if (bus.open(interface) < 0) {
            // After the socket layer's own line, which names the failed call.
            fprintf(stderr, "tovramon: cannot open %s: %s\n", interface.c_str(), strerror(errno));
            return -1;
        }
        monitorOutput output(options, interface, decoder);
        return runMonitor(bus, output, options, g_stop);
    }
    return replay(options, decoder);
}
