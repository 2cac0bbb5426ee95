/*
 * Computes the share of bus time a frame set needs and sorts it into fits, crowded or impossible.
 * judgePeriod takes its figure from setLoad and writes the caller's line only for the last two.
 */
#include "busload.h"

#include "monoclock.h"

#include <cstdio>

double setLoad(unsigned frames, uint32_t bitrate, int64_t period_ns)
{
    // For example, 7 frames are 861 bits; at 125000 bit/s a 10 ms period holds 1250, a load of
    // about 0.69.
    const double bits = static_cast<double>(frames) * kBitsPerFrame;
    return bits * kNsPerSecond / (static_cast<double>(bitrate) * static_cast<double>(period_ns));
}

int judgePeriod(unsigned frames, uint32_t bitrate, int64_t period_ns, const std::string& interface,
                std::string& line)
{
    const double load = setLoad(frames, bitrate, period_ns);
    if (load < kCrowdedLoad) {
        return 0;
    }
    char text[192];
    const double periodMs = static_cast<double>(period_ns) / kNsPerMs;
    // A load of exactly 1 still fits and gets only the warning.
    if (load > 1) {
        snprintf(text, sizeof text,
                 "a set of %u frames every %g ms needs %.0f %% of %s at %u bit/s: it cannot "
                 "fit; a longer --period",
                 frames, periodMs, load * 100, interface.c_str(), bitrate);
        line = text;
        return 2;
    }
    snprintf(text, sizeof text,
             "a set of %u frames every %g ms takes %.0f %% of %s at %u bit/s; other "
             "traffic may be delayed",
             frames, periodMs, load * 100, interface.c_str(), bitrate);
    line = text;
    return 1;
}
