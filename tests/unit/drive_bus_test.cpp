// tovradrive's bus conditions: the verdict and its line from what the kernel and the error frames
// said, and the reporter's one line per change and per return. The expected lines are written
// out by hand, as a user reads them.
#include "busjudge.h"
#include "busreport.h"
#include "monoclock.h"
#include "output_capture.h"

#include <gtest/gtest.h>

#include <linux/can/netlink.h>
#include <string>
#include <vector>

namespace {

using bushealth::CanState;

// Gives the facts of an interface that is up, with its carrier on. Fields not set here keep
// busFacts' defaults, and the cases below rely on that: each changes only the facts its verdict
// should turn on.
busFacts controller(uint32_t bitrate, CanState state)
{
    busFacts facts;
    facts.m_healthKnown = true;
    facts.m_health.m_kind = "can";
    facts.m_health.m_hasController = true;
    facts.m_health.m_up = true;
    facts.m_health.m_carrier = true;
    facts.m_health.m_bitrate = bitrate;
    facts.m_health.m_state = state;
    return facts;
}

struct judgeCase {
    const char* m_name;
    busFacts m_facts;
    busCondition m_condition;
    std::string m_line;
};

// push_back stores a copy of the facts, so changing a variable after its push does not alter the
// case already stored.
std::vector<judgeCase> judgeCases()
{
    std::vector<judgeCase> cases;
    // Built from an empty busFacts, not with controller(), because that would set the kind to
    // "can" and claim a controller.
    busFacts vcan;
    vcan.m_healthKnown = true;
    vcan.m_health.m_kind = "vcan";
    vcan.m_health.m_up = true;
    vcan.m_noBufsPersisting = true;  // a full qdisc on vcan is not a missing cluster
    cases.push_back({"vcan has no conditions", vcan, busCondition::Normal, ""});

    cases.push_back({"a healthy controller", controller(500000, CanState::ErrorActive),
                     busCondition::Normal, ""});

    // The carrier is off here, as in the slcan case below, but the interface is down too, so the
    // missing carrier must not be read as bus-off.
    busFacts down = controller(500000, CanState::Stopped);
    down.m_health.m_up = false;
    down.m_health.m_carrier = false;
    cases.push_back({"down is told by the writes, not here", down, busCondition::Normal, ""});

    // 128 is the count at which a CAN controller turns error-passive. With m_hasErrorCounters set,
    // the kernel's figure is the one expected in the line.
    busFacts passive = controller(500000, CanState::ErrorPassive);
    passive.m_noAck = true;
    passive.m_health.m_hasErrorCounters = true;
    passive.m_health.m_txErrors = 128;
    cases.push_back({"no ACK, counters from the kernel", passive, busCondition::NoAck,
                     "tovradrive: no ACK on can0 (error-passive, tx errors 128): is the cluster "
                     "powered, connected to this bus at 500000 bit/s, and is the bus terminated?"});

    // m_hasErrorCounters stays unset, so the 96 in the line can only come from m_reportedTx. The
    // bit rate differs from the case above, which shows that the line takes it from the facts.
    busFacts reported = controller(125000, CanState::ErrorWarning);
    reported.m_noAck = true;
    reported.m_errorFramesSeen = true;
    reported.m_hasReportedCounters = true;
    reported.m_reportedTx = 96;
    cases.push_back({"no ACK, counters from the error frames", reported, busCondition::NoAck,
                     "tovradrive: no ACK on can0 (error-warning, tx errors 96): is the cluster "
                     "powered, connected to this bus at 125000 bit/s, and is the bus terminated?"});

    // m_noAck and m_errorFramesSeen both stay unset: the failing writes are the only evidence,
    // hence the weaker wording, "is the likely cause".
    busFacts silent = controller(125000, CanState::ErrorActive);
    silent.m_noBufsPersisting = true;
    cases.push_back({"ENOBUFS on an adapter that reports nothing", silent, busCondition::NoAck,
                     "tovradrive: no ACK on can0 is the likely cause (writes keep failing with No "
                     "buffer space available and the adapter reports no errors): is the cluster "
                     "powered, connected to this bus at 125000 bit/s, and is the bus terminated?"});

    // One flag apart from the case above, so m_errorFramesSeen alone must turn the verdict from
    // NoAck to Normal.
    busFacts reporting = silent;
    reporting.m_errorFramesSeen = true;  // it would have said so
    cases.push_back({"ENOBUFS on an adapter that reports, without ACK errors", reporting,
                     busCondition::Normal, ""});

    // m_canRestart keeps its default here, and the expected line ends in the restart command; the
    // next case clears the flag to get the down and up commands instead.
    busFacts off = controller(500000, CanState::BusOff);
    off.m_health.m_carrier = false;
    cases.push_back({"bus-off on a driver that restarts", off, busCondition::BusOff,
                     "tovradrive: can0 is bus-off: frames are now dropped without an error; check "
                     "that the cluster runs at 500000 bit/s as well, the wiring (CAN-H, CAN-L, "
                     "ground) and the termination, then restart it with: ip link set can0 type "
                     "can restart"});

    busFacts carrierOff = controller(125000, CanState::ErrorActive);
    carrierOff.m_health.m_carrier = false;  // slcan: the state is not said, the carrier is off
    carrierOff.m_canRestart = false;
    cases.push_back({"carrier off on a driver without restart", carrierOff, busCondition::BusOff,
                     "tovradrive: can0 is bus-off: frames are now dropped without an error; check "
                     "that the cluster runs at 125000 bit/s as well, the wiring (CAN-H, CAN-L, "
                     "ground) and the termination, then restart it with: ip link set can0 down && "
                     "ip link set can0 up (can0's driver cannot restart)"});

    busFacts framed = controller(125000, CanState::ErrorActive);
    // The state is error-active and the carrier is on, so the error frame is the only sign of
    // bus-off.
    framed.m_reportedBusOff = true;
    framed.m_noAck = true;  // bus-off wins over the ACK errors before it
    cases.push_back({"bus-off from an error frame", framed, busCondition::BusOff,
                     "tovradrive: can0 is bus-off: frames are now dropped without an error; check "
                     "that the cluster runs at 125000 bit/s as well, the wiring (CAN-H, CAN-L, "
                     "ground) and the termination, then restart it with: ip link set can0 type "
                     "can restart"});

    busFacts listening = controller(250000, CanState::ErrorActive);
    listening.m_health.m_controlMode = CAN_CTRLMODE_LISTENONLY;
    // Set so that two conditions compete: listen-only has to win over the ACK errors, and its line
    // must not mention them.
    listening.m_noAck = true;
    cases.push_back({"listen-only", listening, busCondition::ListenOnly,
                     "tovradrive: can0 is in listen-only mode: nothing will be sent (the kernel "
                     "drops every frame without an error); turn it off with: ip link set can0 "
                     "down && ip link set can0 type can listen-only off && ip link set can0 up"});
    return cases;
}

TEST(DriveBus, JudgesTheConditionAndNamesIt)
{
    for (const judgeCase& c : judgeCases()) {
        SCOPED_TRACE(c.m_name);
        const busVerdict verdict = judgeBus("can0", c.m_facts);
        EXPECT_EQ(verdict.m_condition, c.m_condition);
        EXPECT_EQ(verdict.m_line, c.m_line);
    }
}

// One call of busReport::judge. m_lost is a running total, not the loss since the previous step;
// the reporter has to take the difference itself.
struct step {
    busCondition m_condition;
    const char* m_line;
    uint64_t m_lost;
    int64_t m_at_ms;
};

struct reportCase {
    const char* m_name;
    std::vector<step> m_steps;
    std::string m_printed;
};

TEST(DriveBus, OneLinePerChangeAndOnePerReturn)
{
    const busCondition normal = busCondition::Normal;
    const busCondition noAck = busCondition::NoAck;
    const busCondition off = busCondition::BusOff;
    // A condition is measured from the step that first shows it. In the second case that is 100 ms
    // with 3 frames lost, and the return comes at 3350 ms with 45: 3.25 s, printed as 3.2, and 45
    // - 3 = 42 frames. When one condition turns into another, the first is closed before the new
    // line is printed, and the second counts from there: 2500 - 1000 ms is 1.5 s, and 70 - 7 is 63
    // frames.
    const std::vector<reportCase> cases = {
        {"normal all along", {{normal, "", 0, 0}, {normal, "", 5, 100}}, ""},
        {"one condition, judged many times, then back",
         {{normal, "", 0, 0},
          {noAck, "A", 3, 100},
          {noAck, "A", 10, 200},
          {noAck, "A", 20, 300},
          {normal, "", 45, 3350}},
         "A\ntovradrive: can0 is back to normal after 3.2 s of no ACK, 42 frames lost\n"},
        {"one condition turning into another",
         {{noAck, "A", 0, 0}, {off, "B", 7, 1000}, {normal, "", 70, 2500}},
         "A\ntovradrive: can0 is back to normal after 1.0 s of no ACK, 7 frames lost\nB\n"
         "tovradrive: can0 is back to normal after 1.5 s of bus-off, 63 frames lost\n"},
        {"a condition to the end has no return line",
         {{off, "B", 1, 50}, {off, "B", 9, 900}},
         "B\n"},
    };
    for (const reportCase& c : cases) {
        SCOPED_TRACE(c.m_name);
        // Descriptor 2 is stderr, where the report writes. Capture and report are made anew for
        // each case, so neither text nor an open condition carries over to the next.
        support::OutputCapture capture(2);
        busReport report("can0", stderr);
        for (const step& s : c.m_steps) {
            report.judge(s.m_condition, s.m_line, s.m_lost, s.m_at_ms * kNsPerMs);
        }
        EXPECT_EQ(capture.text(), c.m_printed);
    }
}

}  // namespace

namespace {

// One call of ackMissing: the time of the look, the time of the latest ACK error, whether the
// controller is error-passive, and the answer expected.
struct ackLook {
    int64_t m_now_ms;
    int64_t m_last_ack_ms;  // -1: none yet
    bool m_passive;
    bool m_missing;
};

struct ackCase {
    const char* m_name;
    std::vector<ackLook> m_looks;
};

TEST(DriveBus, AckErrorsMeanNoClusterOnlyWhenTheyLast)
{
    // Error-passive counts only once there has been an ACK error, and then at once. Without it the
    // errors must have gone on for 1000 ms: 999 is too short, 1000 is enough. The span runs up to
    // the look, not to the latest error: in the last case 3600 - 2600 is 1000 ms, while 3500 -
    // 2600 would be only 900. The episode is over when the latest error is 2000 ms old, so the
    // look at 2900 still says missing and the one at 3000 does not.
    const std::vector<ackCase> cases = {
        {"no ACK error at all", {{0, -1, false, false}, {5000, -1, true, false}}},
        {"one lost ACK, then none",
         {{100, 100, false, false},
          {900, 100, false, false},
          {2200, 100, false, false},
          {4000, 100, false, false}}},
        {"error-passive after the ACK errors: at once",
         {{10, 8, true, true}, {3000, 8, true, true}}},
        {"ACK errors going on for a second without a state",
         {{0, 0, false, false},
          {500, 500, false, false},
          {999, 990, false, false},
          {1000, 1000, false, true},
          {2900, 1000, false, true},
          {3000, 1000, false, false}}},
        {"a pause of more than 2 s starts a new episode",
         {{0, 0, false, false},
          {2500, 0, false, false},
          {2600, 2600, false, false},
          {3100, 3100, false, false},
          {3600, 3500, false, true}}},
    };
    for (const ackCase& c : cases) {
        SCOPED_TRACE(c.m_name);
        // Handed to every look of a case so that ackMissing can keep the start of the episode
        // between calls; -1 stands for none. Declared inside the outer loop, it starts afresh for
        // each case.
        int64_t first = -1;
        for (const ackLook& look : c.m_looks) {
            // The -1 must go through unscaled to keep its meaning of "none yet". Zero is a real
            // time, used by the cases that start at 0 ms, so only negative values are taken as
            // none.
            const int64_t last = look.m_last_ack_ms < 0 ? -1 : look.m_last_ack_ms * kNsPerMs;
            EXPECT_EQ(ackMissing(look.m_now_ms * kNsPerMs, last, look.m_passive, first),
                      look.m_missing)
                << "at " << look.m_now_ms << " ms";
        }
    }
}

}  // namespace
