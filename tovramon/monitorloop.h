// The monitor's run: frames from a source into the output, until the source
// ends, a limit of the options is reached, or stop becomes non-zero.
#ifndef MONITORLOOP_H
#define MONITORLOOP_H

#include <csignal>

#include "framesource.h"
#include "monitoroptions.h"
#include "monitoroutput.h"

// Returns the exit status: 0, or 1 when the source failed or writing the
// output did.
int runMonitor(frameSource& source, monitorOutput& output, const monitorOptions& options,
               const volatile sig_atomic_t& stop);

#endif
