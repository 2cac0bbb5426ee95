// The web page's strip charts, under the face: speed, engine speed and
// coolant over the last 10 s, 60 s or 5 min, with the lamps and the alert as
// bars on the same time axis. The page draws them itself, as SVG, from
// /history.json (all of the retained window when it opens, then what came
// since, once a second): nothing from elsewhere.
#ifndef WEBCHARTS_H
#define WEBCHARTS_H

// The charts' markup and script, a part of the page's body.
const char* webCharts();

#endif
