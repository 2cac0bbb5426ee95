// tovradrive's command line, read into its options.
#ifndef DRIVEOPTIONS_H
#define DRIVEOPTIONS_H

#include "calibration.h"
#include "drivevalues.h"
#include "gamefollower.h"
#include "outgauge.h"
#include "telemetry.h"

#include <netinet/in.h>
#include <string>

constexpr unsigned long long kMinPeriodMs = 10;
constexpr unsigned long long kMaxPeriodMs = 10000;

struct driveOptions {
    std::string m_interface;
    driveValues m_start;  // the values before any source speaks
    unsigned long long m_period_ms = 100;
    unsigned long long m_count = 0;  // sets of values; 0: no limit
    double m_seconds = 0;            // 0: no limit
    bool m_park = true;
    std::string m_script;  // empty: no script
    bool m_outgauge = false;
    sockaddr_in m_listen{};
    lampMap m_lamp_map = defaultLampMap();
    double m_timeout = 2;          // seconds without a packet before the gauges rest
    bool m_telemetry = false;      // --telemetry: m_listen, any game's packets
    std::string m_telemetry_file;  // --telemetry-file: a recording to play (empty: none)
    telemetryGame m_game = telemetryGame::kAny;
    unsigned m_shift_at = kDefaultShiftAt;
    bool m_true_rpm = false;    // --rpm-scale true
    std::string m_record;       // --record: the pcap file (empty: none)
    double m_speed = 1;         // --speed: the recording's pace
    std::string m_calibration;  // --calibration: the table file (empty: none)
    bool m_sweep = false;       // --sweep: the needles to full scale and back first
    bool m_calibrate = false;   // --calibrate: the walk of m_walk_gauge, into m_calibration
    calibratedGauge m_walk_gauge = calibratedGauge::kSpeed;
};

// The usage text of --help.
const std::string& driveUsage();

// Returns -1 to run, with options filled in; otherwise the exit status after
// the usage or version (0) or one line naming what was wrong (2).
int parseDriveOptions(int argc, char** argv, driveOptions& options);

#endif
