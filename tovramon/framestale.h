// When one of the cluster's frames is stale: it was seen, and not again for
// over a second. A frame never seen is not stale but "not seen yet", which
// each output shows in its own words (the dashboard's "never", the page's
// grey row, the JSON's null age). The one rule of the dashboard, the JSON
// and the page.
#ifndef FRAMESTALE_H
#define FRAMESTALE_H

#include <cstdint>

constexpr int64_t kStaleUs = 1000000;  // seen longer ago than this: stale

// last_us: when the frame was seen last (-1: never); now_us: on the same clock.
constexpr bool isStale(int64_t last_us, int64_t now_us)
{
    return last_us >= 0 && now_us - last_us > kStaleUs;
}

#endif
