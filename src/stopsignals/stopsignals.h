// The signals that end a program's run cleanly (its last set, its summary,
// the terminal restored) instead of killing it where it stands.
#ifndef STOPSIGNALS_H
#define STOPSIGNALS_H

#include <csignal>
#include <initializer_list>

// From now on each of signals only sets the flag that stopRequested() gives,
// which the run loop reads. No SA_RESTART: a wait in progress returns at once
// with EINTR. Clears the flag.
void catchStopSignals(std::initializer_list<int> signals);

// Non-zero once one of the caught signals came.
const volatile sig_atomic_t& stopRequested();

#endif
