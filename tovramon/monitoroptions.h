// The monitor's command line: what a run is asked to do.
#ifndef MONITOROPTIONS_H
#define MONITOROPTIONS_H

#include <string>

#include "lampmap.h"

struct monitorOptions {
    bool m_log = false;
    std::string m_svg;               // empty: no picture
    std::string m_plot;              // empty: no plot of the run
    unsigned long long m_count = 0;  // 0: no limit
    double m_seconds = 0;            // 0: no limit
    std::string m_replay;            // a log to replay ("-": standard input); empty: the bus
    double m_speed = 1;              // replay: log seconds per second
    bool m_fast = false;             // replay: no pauses
    std::string m_http_address;      // empty: no web page
    int m_http_port = 0;             // 0: any free port
    bool m_linger = false;           // web page: kept after the run ends
    bool m_wait = false;             // an interface absent, removed or down is waited for
    lampNames m_lamp_names;          // --lamp-map: the face's lamps' names; empty: their flags
};

// Reads argv into interface and options. Returns -1 to run, or the exit
// status after the usage or the version (0) or an error line (2).
int parseMonitorOptions(int argc, char** argv, std::string& interface, monitorOptions& options);

#endif
