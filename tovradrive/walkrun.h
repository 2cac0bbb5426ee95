// The calibration walk on a terminal: keys from standard input, the screen on
// standard error (drawn with the terminal's own description), a set sent on
// every deadline while the user nudges, the terminal restored on every way
// out, and the table written at the end.
#ifndef WALKRUN_H
#define WALKRUN_H

#include "calibration.h"
#include "drivecluster.h"
#include "drivevalues.h"

#include <csignal>
#include <cstdint>
#include <string>

// Whether the walk can run here: standard input and standard error are a
// terminal whose description (TERM) can draw. False with the reason.
bool walkTerminalReady(std::string& reason);

struct walkPlan {
    calibratedGauge m_gauge = calibratedGauge::kSpeed;
    std::string m_file;       // the table to write, "-" for standard output
    calibrationTable m_keep;  // the file's table as it was, its other gauges kept
    std::string m_interface;
    int64_t m_period_ns = 0;
    driveValues m_start;
};

// Runs the walk; returns the exit status (0 with the table written, 1 when
// nothing was written, after the line saying why).
int runWalk(driveCluster& cluster, const walkPlan& plan, const volatile sig_atomic_t& stop);

#endif
