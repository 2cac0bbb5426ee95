// The cluster as tovradrive drives it: tovra's frames and encoders, sent set
// by set with each write's result looked at, so that a failing bus is
// reported when it begins and when it ends instead of once per frame (or
// once per set, on a bus that lets some frames of each set through).
#ifndef DRIVECLUSTER_H
#define DRIVECLUSTER_H

#include "calibration.h"
#include "drivevalues.h"
#include "monoclock.h"
#include "tovra.h"

#include <cstdint>
#include <functional>
#include <string>

// How long writes must pass, without a failure, before the failure counts
// as over.
constexpr int64_t kPassAgainAfterNs = kNsPerSecond;

class driveCluster : public tovra {
public:
    // interface: the name used in the lines about failing writes.
    explicit driveCluster(std::string interface);

    // Encodes the values into the frames: speed to the 1/25 mph, the rest
    // through tovra's setters. With a calibration table, the needles' values
    // (speed, engine speed, coolant) go through it first; the display's
    // figure does not.
    void show(const driveValues& values);
    void setCalibration(const calibrationTable& table) { m_table = table; }

    // Writes the set as sendData() does, in frameset.h's order (0x200,
    // 0x208, 0x210, 0x308, 0x312, 0x608, then 0x550 while an alert is set),
    // each frame followed by its pause (1 ms), which signals do not shorten. The first failed write
    // after good ones prints one line with its reason; the first good write
    // after failures prints one line with the number of frames lost.
    void sendSet();

    uint64_t framesFailed() const { return m_frames_failed; }

    // The errno of the last set's first write that found the interface gone or down (ENODEV,
    // ENXIO, ENETDOWN), 0 when none did.
    int awayError() const { return m_away_error; }
    // Off: those failures are counted but not told, for a caller that tells them itself
    // (linkKeeper, which waits for the interface).
    void tellAway(bool on) { m_tell_away = on; }

    // While dropping (the bus is off, or the controller only listens), writes that succeed
    // count as lost: the kernel accepts them and never sends them.
    void setDropping(bool dropping) { m_dropping = dropping; }
    uint64_t framesDropped() const { return m_frames_dropped; }
    // Frames failed or dropped: not sent.
    uint64_t framesLost() const { return m_frames_failed + m_frames_dropped; }
    uint64_t framesTried() const { return m_frames_tried; }
    // Monotonic time since which every write failed with ENOBUFS; -1 when the last one did not.
    int64_t noBufsSince() const { return m_nobufs_since; }

    // Called after each set (the bus watch's look at the interface).
    void afterEachSet(std::function<void()> check) { m_after_set = std::move(check); }

private:
    // Speed in 1/25 mph steps (at most 255.96 mph) as setMph writes a
    // whole mph: the base-250 pair, four copies in 0x200 and 0x208.
    void encodeSpeed(unsigned steps);
    // The member that holds the frame of one of the set's identifiers.
    const can_frame& frameOf(canid_t id) const;
    void account(ssize_t result);

    std::string m_interface;
    calibrationTable m_table;
    uint64_t m_frames_failed = 0;
    bool m_failing = false;        // the line about the failure went out, the one about its end not
    uint64_t m_lost = 0;           // frames failed since that line
    int64_t m_passing_since = -1;  // monotonic time of the first good write since the last failure
    int m_away_error = 0;
    bool m_tell_away = true;
    bool m_dropping = false;
    uint64_t m_frames_dropped = 0;
    uint64_t m_frames_tried = 0;
    int64_t m_nobufs_since = -1;
    std::function<void()> m_after_set;
};

#endif
