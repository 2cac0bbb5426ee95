// How much of a bus's time the frame set takes at a period, from the bit
// rate the kernel reports (bushealth), so that a period the set cannot fit
// in is refused and one that crowds the bus is warned about.
//
// A data frame with a standard identifier and 8 data bytes is 111 bits with
// the space after it; bit stuffing adds up to 24 more, half of that counted
// here as a typical share: 123 bits a frame.
#ifndef BUSLOAD_H
#define BUSLOAD_H

#include <cstdint>
#include <string>

constexpr unsigned kBitsPerFrame = 123;
// The set with the alert frame.
constexpr unsigned kLargestSet = 7;
// From this share of the bus on, the period is warned about.
constexpr double kCrowdedLoad = 0.5;

// The share of the bus's time (1: all of it) that frames frames every
// period_ns take at bitrate bit/s.
double setLoad(unsigned frames, uint32_t bitrate, int64_t period_ns);

// What the period means for the bus: 0 it fits, 1 a warning in line, 2 it
// cannot fit, with the refusal in line. Each line is without the program's
// name.
int judgePeriod(unsigned frames, uint32_t bitrate, int64_t period_ns, const std::string& interface,
                std::string& line);

#endif
