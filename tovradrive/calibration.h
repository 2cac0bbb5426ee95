// Calibration tables: for each gauge, "to show X, send Y" at a few points,
// straight lines between them. A cluster on the bench whose needles do not
// read what they are sent gets, through its table, the value that makes the
// needle read what was asked for.
//
// The file, one point a line, the points of a gauge in rising order of what
// it shows (the gauges' lines may mix); '#' starts a comment:
//   # gauge  show  send
//   speed     0     0
//   speed    60    57.5      mph; the needle moves in 1/25 mph
//   rpm    6000  5200
//   coolant  90    84        degrees Celsius
// A gauge without points is sent as it is; one with points needs two.
#ifndef CALIBRATION_H
#define CALIBRATION_H

#include <array>
#include <string>
#include <vector>

enum class calibratedGauge { kSpeed, kRpm, kCoolant };
constexpr int kCalibratedGauges = 3;

struct calibrationPoint {
    double m_show = 0;  // what the needle is to show, in the gauge's unit
    double m_send = 0;  // what is sent for it
};

class calibrationTable {
public:
    // The gauge's points; an empty list sends values unchanged.
    const std::vector<calibrationPoint>& points(calibratedGauge gauge) const;
    void setPoints(calibratedGauge gauge, std::vector<calibrationPoint> points);
    bool empty() const;

    // What to send to show value (speed in 1/25 mph steps, engine speed in
    // rpm, coolant in degrees Celsius): on the line through the two points
    // around it, or, outside the table, through its first or last two;
    // rounded to the nearest step and kept within what the gauge's setter
    // sends.
    unsigned apply(calibratedGauge gauge, unsigned value) const;

private:
    std::array<std::vector<calibrationPoint>, kCalibratedGauges> m_points;
};

// The gauge's name in the file ("speed", "rpm", "coolant"), and the gauge of
// a name (false for any other).
const char* gaugeName(calibratedGauge gauge);
bool gaugeByName(const std::string& name, calibratedGauge& gauge);
// The largest value the gauge shows, and the largest its setter sends, in
// the file's units (mph, rpm, degrees Celsius).
double largestShown(calibratedGauge gauge);
double largestSent(calibratedGauge gauge);

// Reads the file's text; name is the file's name for the error, which is
// one line "NAME:LINE: reason" for the first line that is wrong.
bool parseCalibration(const std::string& text, const std::string& name, calibrationTable& table,
                      std::string& error);
// Reads the file at path ("-": standard input is not allowed: the table is
// read before the run). The error names the call that failed.
bool readCalibrationFile(const std::string& path, calibrationTable& table, std::string& error);

// The table as the file's text, with a first comment line.
std::string formatCalibration(const calibrationTable& table, const std::string& comment);

#endif
