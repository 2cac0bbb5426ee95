// When one of the cluster's frames is stale: it was seen, and not again for
// over a second. A frame never seen is not stale but "not seen yet", which
// each output shows in its own words (the dashboard's "never", the page's
// grey row, the JSON's null age). And the rate a frame is shown with, which
// falls as it stops coming. The one rule of the dashboard, the JSON and the
// page.
#ifndef FRAMESTALE_H
#define FRAMESTALE_H

#include <cstdint>

constexpr int64_t kStaleUs = 1000000;  // seen longer ago than this: stale

// last_us: when the frame was seen last (-1: never); now_us: on the same clock.
constexpr bool isStale(int64_t last_us, int64_t now_us)
{
    return last_us >= 0 && now_us - last_us > kStaleUs;
}

// The rate shown at now_us for a frame with the decoder's smoothed rate
// rate_mhz (frames per 1000 s): a frame that stopped comes no faster than
// once per its age, so the rate is at most that, and 0 once it is stale.
constexpr uint32_t shownRateMilliHz(uint32_t rate_mhz, int64_t last_us, int64_t now_us)
{
    if (last_us < 0 || now_us <= last_us) {
        return rate_mhz;
    }
    if (isStale(last_us, now_us)) {
        return 0;
    }
    const int64_t most = INT64_C(1000000000) / (now_us - last_us);
    return most < rate_mhz ? static_cast<uint32_t>(most) : rate_mhz;
}

#endif
