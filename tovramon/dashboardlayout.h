// The dashboard's text for a terminal of a given size: lines of inked text,
// no control strings. Pure: the same view and size give the same lines.
#ifndef DASHBOARDLAYOUT_H
#define DASHBOARDLAYOUT_H

#include <cstdint>
#include <string>
#include <vector>

#include "framestale.h"
#include "tovradec.h"

struct dashboardStyle {
    bool m_utf8;  // block characters for bars, a degree sign
};

// What a piece of text means, for the terminal to show as it can.
enum class ink {
    kPlain,
    kTitle,    // headings
    kDim,      // what is off, unknown or unimportant
    kBar,      // the filled part of a bar
    kLit,      // a lamp or flag that is on
    kAlert,    // the alert when it is on
    kWarning,  // stale frames, silence
    kError     // anomalies
};

struct inkedText {
    ink m_ink;
    std::string m_text;
};

using dashboardLine = std::vector<inkedText>;

struct busTally;

// What the dashboard shows. now_us is on the clock of the receive times;
// up_us is how long the monitor runs.
struct dashboardView {
    const tovradec& m_decoder;
    const char* m_interface;
    int64_t m_now_us;
    int64_t m_up_us;
    int64_t m_last_frame_us;
    int64_t m_dropped = -1;  // frames the kernel dropped; -1: not counted
    // The bus's error frames, state and counters; null: not shown.
    const busTally* m_bus = nullptr;
};

// The dashboard for columns x rows: at most rows lines, none wider than
// columns. Where not everything fits, speed, engine speed, coolant, lamps
// and alert come first, then what is wrong (silence, anomalies), then the
// rest; the frame table shrinks to one line of what is stale.
std::vector<dashboardLine> dashboardLayout(const dashboardView& view, int columns, int rows,
                                           const dashboardStyle& style);

// The line's text without its inks.
std::string plainText(const dashboardLine& line);

// Columns taken by UTF-8 text of one-column characters.
int displayWidth(const std::string& text);

#endif
