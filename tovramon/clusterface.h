// The cluster's face as an SVG picture: speedometer and tachometer dials,
// coolant gauge, the small display with its flags, the lamps and the alert.
#ifndef CLUSTERFACE_H
#define CLUSTERFACE_H

#include <string>

#include "lampmap.h"
#include "tovradec.h"

// The picture of these gauges; caption is a line of plain text for the foot
// of the picture (escaped here). A gauge not yet known rests at zero and
// shows "--". Each lamp is labelled with its name in names (escaped here),
// or with its flag where it has none.
std::string clusterSvg(const tovraGauges& gauges, const std::string& caption,
                       const lampNames& names = {});

#endif
