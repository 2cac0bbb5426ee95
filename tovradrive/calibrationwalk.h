// The calibration walk of one gauge, without its terminal: the marks the
// gauge is driven to one by one, the value sent while the user nudges the
// needle onto the mark, and the points taken.
//
//   speed    every 10 mph from 0 to 250     nudges 0.04 mph, 1 mph, 10 mph
//   rpm      every 500 rpm from 0 to 7000   nudges 10, 50, 500 rpm
//   coolant  every 10 C from 40 to 130      nudges 1, 1, 10 C
//
// Values are in the encoders' steps (1/25 mph, rpm, degrees C); what is sent
// stays within what the gauge's setter takes (255 mph, 7000 rpm, 136 C).
#ifndef CALIBRATIONWALK_H
#define CALIBRATIONWALK_H

#include "calibration.h"
#include "drivevalues.h"

#include <string>
#include <vector>

// What a key asks of the walk.
enum class walkKey {
    kFineUp,     // Right arrow
    kFineDown,   // Left arrow
    kUp,         // Up arrow
    kDown,       // Down arrow
    kLargeUp,    // Page Up
    kLargeDown,  // Page Down
    kTake,       // Enter: the needle sits on the mark
    kSkip,       // s: no point for this mark
    kBack,       // b: the mark before again, its point dropped
    kQuit,       // q: end, with the points taken
    kNone
};

// The keys in the bytes a terminal sends; bytes not yet a whole key (an
// escape sequence cut by a read) stay in pending.
std::vector<walkKey> readKeys(std::string& pending);

class calibrationWalk {
public:
    calibrationWalk(calibratedGauge gauge, const driveValues& start);

    // Applies a key; true while the walk goes on.
    bool press(walkKey key);
    bool done() const { return m_done; }

    // The set to send now: the starting values with the gauge at what is
    // sent for the mark, and (for speed) the display's figure at the mark.
    driveValues values() const;

    calibratedGauge gauge() const { return m_gauge; }
    size_t markIndex() const { return m_index; }
    size_t markCount() const { return m_marks.size(); }
    // The mark and the value sent for it, in the file's units (mph, rpm, C).
    double mark() const;
    double sent() const;
    // The points taken so far, in the order of the marks.
    std::vector<calibrationPoint> points() const;

private:
    void nudge(int steps);
    void toMark(size_t index);

    calibratedGauge m_gauge;
    driveValues m_start;
    std::vector<unsigned> m_marks;  // in steps
    std::vector<int> m_taken;       // per mark: the steps sent, or -1
    size_t m_index = 0;
    unsigned m_sent = 0;  // steps
    bool m_done = false;
};

#endif
