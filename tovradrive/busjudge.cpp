/*
 * Turns gathered bus facts into one verdict, a condition with a ready-to-print line, and decides
 * when ACK errors amount to a missing partner. The tests in judgeBus run from the most specific
 * cause to the least, and the first match returns. It keeps no state, whereas ackMissing remembers
 * the start of a run of errors in the caller's firstAck, so that variable must survive between
 * calls.
 */
#include "busjudge.h"

#include "canstate.h"
#include "monoclock.h"

namespace {

std::string rateText(const bushealth::LinkHealth& health)
{
    // A bit rate of 0 counts as unknown; the substitute words fit after "at" in both sentences
    // that use them.
    return health.m_bitrate != 0 ? std::to_string(health.m_bitrate) + " bit/s" : "its bit rate";
}

}  // namespace

busVerdict judgeBus(const std::string& interface, const busFacts& facts)
{
    busVerdict verdict;
    const bushealth::LinkHealth& health = facts.m_health;
    // Only a controller has these conditions (vcan has none); a link that is down is told by
    // the writes' own failure.
    if (!facts.m_healthKnown || !health.m_hasController || !health.m_up) {
        return verdict;
    }
    const std::string tovra = "tovradrive: ";
    // Tested ahead of bus-off and missing ACKs, so a listen-only link gets this advice even when
    // those facts hold too.
    if (health.listenOnly()) {
        verdict.m_condition = busCondition::ListenOnly;
        verdict.m_line = tovra + interface +
                         " is in listen-only mode: nothing will be sent (the kernel drops every "
                         "frame without an error); turn it off with: ip link set " +
                         interface + " down && ip link set " + interface +
                         " type can listen-only off && ip link set " + interface + " up";
        return verdict;
    }
    // After bus-off the kernel turns the carrier off and drops writes with success.
    if (health.m_state == bushealth::CanState::BusOff || !health.m_carrier ||
        facts.m_reportedBusOff) {
        verdict.m_condition = busCondition::BusOff;
        const std::string restart =
            facts.m_canRestart ? "ip link set " + interface + " type can restart"
                               : "ip link set " + interface + " down && ip link set " + interface +
                                     " up (" + interface + "'s driver cannot restart)";
        verdict.m_line = tovra + interface +
                         " is bus-off: frames are now dropped without an error; check that the "
                         "cluster runs at " +
                         rateText(health) +
                         " as well, the wiring (CAN-H, CAN-L, ground) and the termination, then "
                         "restart it with: " +
                         restart;
        return verdict;
    }
    const std::string question = ": is the cluster powered, connected to this bus at " +
                                 rateText(health) + ", and is the bus terminated?";
    if (facts.m_noAck) {
        // The kernel's own counter wins over the one from the last error frame. With neither, tx
        // means nothing and counted keeps it out of the line.
        const uint16_t tx = health.m_hasErrorCounters ? health.m_txErrors : facts.m_reportedTx;
        const bool counted = health.m_hasErrorCounters || facts.m_hasReportedCounters;
        verdict.m_condition = busCondition::NoAck;
        verdict.m_line =
            tovra + "no ACK on " + interface + " (" + bushealth::stateName(health.m_state) +
            (counted ? ", tx errors " + std::to_string(tx) : std::string()) + ")" + question;
        return verdict;
    }
    // Failing writes are only indirect evidence, so they count just when the adapter has reported
    // no errors at all; otherwise the verdict stays Normal.
    if (facts.m_noBufsPersisting && !facts.m_errorFramesSeen) {
        verdict.m_condition = busCondition::NoAck;
        verdict.m_line = tovra + "no ACK on " + interface +
                         " is the likely cause (writes keep failing with No buffer space "
                         "available and the adapter reports no errors)" +
                         question;
    }
    return verdict;
}

bool ackMissing(int64_t now, int64_t lastAck, bool passive, int64_t& firstAck)
{
    // The sign test matters: shortly after the clock's zero, the -1 for "none" would otherwise
    // pass as a recent error.
    const bool recent = lastAck >= 0 && now - lastAck < 2 * kNsPerSecond;
    if (!recent && !passive) {
        firstAck = -1;
    } else if (firstAck < 0) {
        // Set once per run of errors, so later ones don't move the start. If lastAck is still -1
        // here, firstAck stays unset and the next call tries again.
        firstAck = lastAck;
    }
    return (recent || (lastAck >= 0 && passive)) && (passive || now - firstAck >= kNsPerSecond);
}
