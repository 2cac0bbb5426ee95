/*
 * Reads, writes and applies per-gauge correction tables. Text goes through readCalibrationFile and
 * parseCalibration, which checks each point and fills the table only if the whole text is good;
 * apply then interpolates a value before it is sent. The enum's values 0 to 2 serve as array
 * indices, and the rising, distinct show values that the parser enforces are what apply's search
 * and division depend on.
 */
#include "calibration.h"

#include "cmdline.h"
#include "drivevalues.h"
#include "gaugelimits.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace {

// The steps of one unit of each gauge as the encoders take it.
double stepsPerUnit(calibratedGauge gauge)
{
    return gauge == calibratedGauge::kSpeed ? kSpeedStepsPerMph : 1;
}

std::string number(double value)
{
    // Six significant digits are enough for speeds in 1/25 mph: 57.48 prints whole.
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    return text;
}

std::vector<std::string> wordsBeforeComment(const std::string& line)
{
    std::vector<std::string> words;
    // Without a '#', find gives npos and substr takes the whole line. A carriage return counts as
    // white space, so lines ending in CR LF split the same way.
    std::istringstream in(line.substr(0, line.find('#')));
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

}  // namespace

const char* gaugeName(calibratedGauge gauge)
{
    switch (gauge) {
    case calibratedGauge::kSpeed: return "speed";
    case calibratedGauge::kRpm: return "rpm";
    case calibratedGauge::kCoolant: return "coolant";
    }
    return "";
}

bool gaugeByName(const std::string& name, calibratedGauge& gauge)
{
    for (int i = 0; i < kCalibratedGauges; ++i) {
        if (name == gaugeName(static_cast<calibratedGauge>(i))) {
            gauge = static_cast<calibratedGauge>(i);
            return true;
        }
    }
    return false;
}

double largestShown(calibratedGauge gauge)
{
    switch (gauge) {
    case calibratedGauge::kSpeed: return gauges::kMaxMph;
    case calibratedGauge::kRpm: return gauges::kMaxRpm;
    case calibratedGauge::kCoolant: return gauges::kMaxCoolant;
    }
    return 0;
}

double largestSent(calibratedGauge gauge)
{
    // The speed pair takes the whole mph of one byte and 24/25 beyond it.
    if (gauge == calibratedGauge::kSpeed) {
        // With 25 steps to the mph this is 255 + 0.96 = 255.96.
        return gauges::kMaxMph + (kSpeedStepsPerMph - 1.0) / kSpeedStepsPerMph;
    }
    return largestShown(gauge);
}

const std::vector<calibrationPoint>& calibrationTable::points(calibratedGauge gauge) const
{
    return m_points[static_cast<size_t>(gauge)];
}

void calibrationTable::setPoints(calibratedGauge gauge, std::vector<calibrationPoint> points)
{
    m_points[static_cast<size_t>(gauge)] = std::move(points);
}

bool calibrationTable::empty() const
{
    for (const auto& points : m_points) {
        if (!points.empty()) return false;
    }
    return true;
}

unsigned calibrationTable::apply(calibratedGauge gauge, unsigned value) const
{
    const std::vector<calibrationPoint>& table = points(gauge);
    // One point gives no line, so the value goes out as it came, without the limits below.
    if (table.size() < 2) {
        return value;
    }
    const double perUnit = stepsPerUnit(gauge);
    const double x = value / perUnit;
    // The segment around x, or the first or last one outside the table.
    size_t upper = 1;
    // Stops at the first point at or above x, or at the last one, so a and b are neighbours in the
    // table.
    while (upper + 1 < table.size() && table[upper].m_show < x) {
        ++upper;
    }
    const calibrationPoint& a = table[upper - 1];
    const calibrationPoint& b = table[upper];
    // With the points 0 0 and 60 57.5, a speed value of 750 is 30 mph, y is 28.75, and 718.75
    // steps round to 719. Two equal show values would divide by zero; parseCalibration refuses
    // them, setPoints does not check.
    const double y = a.m_send + (x - a.m_show) * (b.m_send - a.m_send) / (b.m_show - a.m_show);
    const double steps = std::round(y * perUnit);
    const double most = std::round(largestSent(gauge) * perUnit);
    // Written as a negation so that NaN lands here too: neither NaN nor a value of -1 or less may
    // reach the cast to unsigned, which is undefined for them.
    if (!(steps > 0)) {
        return 0;
    }
    return static_cast<unsigned>(steps > most ? most : steps);
}

bool parseCalibration(const std::string& text, const std::string& name, calibrationTable& table,
                      std::string& error)
{
    // Points gather here first, so a text refused on its last line leaves the caller's table as it
    // was.
    std::vector<calibrationPoint> points[kCalibratedGauges];
    unsigned firstLine[kCalibratedGauges] = {};
    std::istringstream in(text);
    std::string line;
    unsigned lineNumber = 0;
    const auto fail = [&](unsigned at, const std::string& reason) {
        error = name + ":" + std::to_string(at) + ": " + reason;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::vector<std::string> words = wordsBeforeComment(line);
        if (words.empty()) {
            continue;
        }
        calibratedGauge gauge;
        if (!gaugeByName(words[0], gauge)) {
            return fail(lineNumber, "unknown gauge '" + words[0] + "' (gauges: speed rpm coolant)");
        }
        const std::string& gaugeText = words[0];
        calibrationPoint point;
        if (words.size() != 3 || !cmdline::readNumber(words[1], 0, 1e9, point.m_show) ||
            !cmdline::readNumber(words[2], 0, 1e9, point.m_send)) {
            return fail(lineNumber, gaugeText + " wants two numbers, SHOW SEND, from 0 up");
        }
        if (point.m_show > largestShown(gauge)) {
            return fail(lineNumber, gaugeText + " shows at most " + number(largestShown(gauge)) +
                                        ", not " + words[1]);
        }
        if (point.m_send > largestSent(gauge)) {
            return fail(lineNumber, gaugeText + " sends at most " + number(largestSent(gauge)) +
                                        ", not " + words[2]);
        }
        // Comparing with the last point is enough: the list is already rising, so a value above
        // its last is above them all.
        std::vector<calibrationPoint>& list = points[static_cast<int>(gauge)];
        if (!list.empty() && point.m_show == list.back().m_show) {
            return fail(lineNumber, gaugeText + " has a point for " + words[1] + " already");
        }
        if (!list.empty() && point.m_show < list.back().m_show) {
            return fail(lineNumber, gaugeText + " " + words[1] + " comes after " +
                                        number(list.back().m_show) +
                                        ": a gauge's points go in rising order");
        }
        if (list.empty()) {
            firstLine[static_cast<int>(gauge)] = lineNumber;
        }
        list.push_back(point);
    }
    // Only the end of the text shows that a gauge got a single point, so the error names that
    // point's line, kept in firstLine.
    for (int i = 0; i < kCalibratedGauges; ++i) {
        if (points[i].size() == 1) {
            return fail(firstLine[i], std::string(gaugeName(static_cast<calibratedGauge>(i))) +
                                          " has one point; a table needs two at least");
        }
    }
    for (int i = 0; i < kCalibratedGauges; ++i) {
        // A gauge the text does not name gets an empty list, which clears points the table held
        // before.
        table.setPoints(static_cast<calibratedGauge>(i), std::move(points[i]));
    }
    return true;
}

bool readCalibrationFile(const std::string& path, calibrationTable& table, std::string& error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "open " + path + ": " + strerror(errno);
        return false;
    }
    std::ostringstream text;
    // An empty file sets the failbit of text, not of file, and so parses as a table without
    // points.
    text << file.rdbuf();
    if (file.bad()) {
        error = "read " + path + ": " + strerror(errno);
        return false;
    }
    return parseCalibration(text.str(), path, table, error);
}

std::string formatCalibration(const calibrationTable& table, const std::string& comment)
{
    // comment must be a single line, as only its start gets the '#'.
    std::string text = "# " + comment + "\n# gauge show send\n";
    for (int i = 0; i < kCalibratedGauges; ++i) {
        const auto gauge = static_cast<calibratedGauge>(i);
        for (const calibrationPoint& point : table.points(gauge)) {
            text += std::string(gaugeName(gauge)) + " " + number(point.m_show) + " " +
                    number(point.m_send) + "\n";
        }
    }
    return text;
}
