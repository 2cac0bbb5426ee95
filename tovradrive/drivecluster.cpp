/*
 * Puts a set of drive values into the cluster's CAN frames and writes them out, keeping account of
 * how the writes go. show must come before the sendSet that is to carry its values. sendSet passes
 * each write's result to account, which turns a run of failures into one line at its start and one
 * at the recovery.
 */
#include "drivecluster.h"

#include "frameset.h"
#include "gaugelimits.h"
#include "monoclock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr int64_t kFramePauseNs = frameset::kFramePauseUs * kNsPerUs;
// Speed travels as (hbyte, lbyte) = steps in base 250.
constexpr unsigned kPairBase = gauges::kPairBase;

}  // namespace

driveCluster::driveCluster(std::string interface) : m_interface(std::move(interface))
{
}

void driveCluster::show(const driveValues& values)
{
    // Only the three gauges go through the calibration table; the display's mph is set as asked.
    encodeSpeed(m_table.apply(calibratedGauge::kSpeed, speedSteps(values)));
    setDisplayMph(static_cast<unsigned char>(values.m_display_mph));
    setRpm(static_cast<unsigned short>(m_table.apply(calibratedGauge::kRpm, values.m_rpm)));
    setCWTemp(
        static_cast<unsigned char>(m_table.apply(calibratedGauge::kCoolant, values.m_coolant)));
    setLamps(values.m_lamps);
    setDisplay(values.m_display);
    setAlert(values.m_alert);
}

void driveCluster::encodeSpeed(unsigned steps)
{
    // The places and the pair of setMph, which takes whole mph only.
    const unsigned most = gauges::kMaxSpeedUnits;
    const unsigned units = steps > most ? most : steps;
    // 1437 steps give 5 and 187, since 5 x 250 + 187 = 1437.
    const auto hbyte = static_cast<__u8>(units / kPairBase);
    const auto lbyte = static_cast<__u8>(units % kPairBase);
    for (can_frame* frame : {&m_can_id_200, &m_can_id_208}) {
        const int first = frame == &m_can_id_200 ? 2 : 4;
        frame->data[first] = hbyte;
        frame->data[first + 1] = lbyte;
        frame->data[first + 2] = hbyte;
        frame->data[first + 3] = lbyte;
    }
}

void driveCluster::sendSet()
{
    // Cleared for each set, so afterwards it holds the first away error of this set, or 0.
    m_away_error = 0;
    frameset::walk(
        m_alert != 0, [this](canid_t id) { account(m_can.writeMsg(&frameOf(id))); },
        [] { pauseFor(kFramePauseNs); });
    if (m_after_set) {
        m_after_set();
    }
}

const can_frame& driveCluster::frameOf(canid_t id) const
{
    switch (id) {
    case 0x200: return m_can_id_200;
    case 0x208: return m_can_id_208;
    case 0x210: return m_can_id_210;
    case 0x308: return m_can_id_308;
    case 0x312: return m_can_id_312;
    case 0x550: return m_can_id_550;
    default: return m_can_id_608;
    }
}

void driveCluster::account(ssize_t result)
{
    ++m_frames_tried;
    if (result == static_cast<ssize_t>(sizeof(can_frame))) {
        m_nobufs_since = -1;
        if (m_dropping) {
            ++m_frames_dropped;
        }
        if (!m_failing) {
            return;
        }
        const int64_t now = monotonicNs();
        // One good write does not end a failure: writes have to pass for kPassAgainAfterNs, and a
        // failure that reaches the end of this method starts that wait afresh.
        if (m_passing_since < 0) {
            m_passing_since = now;
        } else if (now - m_passing_since >= kPassAgainAfterNs) {
            fprintf(stderr, "tovradrive: writes to %s pass again, %llu frames lost\n",
                    m_interface.c_str(), static_cast<unsigned long long>(m_lost));
            m_failing = false;
            m_lost = 0;
        }
        return;
    }
    // Copied at once, as the calls below may change errno; it means something only when result is
    // negative.
    const int error = errno;
    if (result < 0 && error == ENOBUFS) {
        // Keeps the time of the first ENOBUFS in a row. -1 stands for none, the same convention as
        // noBufsSince in busWatch::check.
        if (m_nobufs_since < 0) {
            m_nobufs_since = monotonicNs();
        }
    } else {
        m_nobufs_since = -1;
    }
    const bool away = result < 0 && (error == ENODEV || error == ENXIO || error == ENETDOWN);
    if (away && m_away_error == 0) {
        m_away_error = error;
    }
    // With m_tell_away off, these failures count in m_frames_failed but print nothing and leave
    // m_failing and m_lost alone.
    if (away && !m_tell_away) {
        ++m_frames_failed;
        return;
    }
    const char* reason = result < 0 ? strerror(error) : "short write";
    if (!m_failing) {
        fprintf(stderr, "tovradrive: writes to %s fail: %s\n", m_interface.c_str(), reason);
        m_failing = true;
    }
    m_passing_since = -1;
    ++m_lost;
    ++m_frames_failed;
}
