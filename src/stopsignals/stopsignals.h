// The signals that end a program's run cleanly (its last set, its summary,
// the terminal restored) instead of killing it where it stands: SIGINT,
// SIGTERM and SIGHUP (the terminal or the session closed).
#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include <csignal>

// From now on each stop signal only sets the flag that stopRequested()
// gives, which the run loop reads. No SA_RESTART: a wait in progress in the
// calling thread returns at once with EINTR. Clears the flag.
void catchStopSignals();

// Non-zero once one of the stop signals came.
const volatile sig_atomic_t& stopRequested();

// Ends the run as a stop signal would, from any thread: sends one of them
// (SIGINT) to the thread that called catchStopSignals, so that its wait
// returns at once. Does nothing before catchStopSignals.
void requestStop();

// A write to a pipe or socket whose reader is gone fails with EPIPE instead
// of killing the process, so that a closed standard error cannot keep a run
// from its end.
void ignoreBrokenPipes();

// While it lives, the stop signals are blocked in the calling thread; a
// thread started meanwhile keeps them blocked, so that they reach the thread
// that caught them and wake its wait there.
class stopSignalsBlocked {
public:
    stopSignalsBlocked();
    ~stopSignalsBlocked();
    stopSignalsBlocked(const stopSignalsBlocked&) = delete;
    stopSignalsBlocked& operator=(const stopSignalsBlocked&) = delete;

private:
    sigset_t m_before;
};

#endif
