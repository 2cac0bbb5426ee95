/*
 * Turns the stop signals into one flag that a run loop polls. catchStopSignals records its calling
 * thread, and requestStop signals that thread, so a request from elsewhere takes the same path
 * through the handler.
 */
#include "stopsignals.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t g_stop = 0;
pthread_t g_catcher;
bool g_caught = false;

void onStopSignal(int)
{
    g_stop = 1;
}

sigset_t stopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kStopSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

void catchStopSignals()
{
    // Cleared before the handlers go in: a signal arriving during the set-up stays noted.
    g_stop = 0;
    g_catcher = pthread_self();
    g_caught = true;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) {
        sigaction(signal, &action, nullptr);
    }
}

const volatile sig_atomic_t& stopRequested()
{
    return g_stop;
}

void requestStop()
{
    if (g_caught) {
        // Any of the set would do: its handler only sets the flag, and the
        // signal wakes the thread's wait.
        pthread_kill(g_catcher, SIGINT);
    }
}

void ignoreBrokenPipes()
{
    signal(SIGPIPE, SIG_IGN);
}

stopSignalsBlocked::stopSignalsBlocked()
{
    const sigset_t set = stopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &m_before);
}

stopSignalsBlocked::~stopSignalsBlocked()
{
    // Unblocking may deliver a held-back signal here; the caller still sees its own errno.
    const int saved = errno;
    // Restores the earlier mask instead of unblocking, so an inner guard leaves an outer one's
    // block in place.
    pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
    errno = saved;
}
