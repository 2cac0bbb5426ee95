#include "stopsignals.h"

#include <cstring>

namespace {

volatile sig_atomic_t g_stop = 0;

void onStopSignal(int)
{
    g_stop = 1;
}

}  // namespace

void catchStopSignals(std::initializer_list<int> signals)
{
    g_stop = 0;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : signals) {
        sigaction(signal, &action, nullptr);
    }
}

const volatile sig_atomic_t& stopRequested()
{
    return g_stop;
}
