// The cluster's face as an SVG picture: speedometer and tachometer dials,
// coolant gauge, the small display with its flags, the lamps and the alert.
#ifndef CLUSTERFACE_H
#define CLUSTERFACE_H

#include <string>

#include "tovradec.h"

// The picture of these gauges; caption is a line of plain text for the foot
// of the picture (escaped here). A gauge not yet known rests at zero and
// shows "--".
std::string clusterSvg(const tovraGauges& gauges, const std::string& caption);

#endif
