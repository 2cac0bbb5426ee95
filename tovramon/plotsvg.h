// The plot of a whole run as an SVG picture (--plot): speed, engine speed
// and coolant over time as lines (the least and greatest of each pixel
// column), the lamps, the alert and the anomalous frames as bars and marks
// on the same time axis, in seconds from the start with wall-clock labels
// below; stretches without frames shaded grey, stale ones amber.
#ifndef PLOTSVG_H
#define PLOTSVG_H

#include <string>

#include "plotseries.h"

// title: a line of plain text for the top (escaped here).
std::string plotSvg(const plotSeries& series, const std::string& title);

#endif
