// The cluster as tovradrive sends it, on the fake system calls: the bytes
// of a set, sendData's order, and one line per failure, not one per frame.
#include "drivecluster.h"
#include "fake_syscalls.h"
#include "pacer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using fake::frameOf;

// The written frames as "ID#DATA", candump's form.
std::vector<std::string> written()
{
    std::vector<std::string> out;
    for (const fake::Call& call : fake::calls("write")) {
        const can_frame frame = frameOf(call);
        char text[32];
        int at = snprintf(text, sizeof text, "%03X#", frame.can_id);
        for (int i = 0; i < frame.can_dlc; ++i) {
            at += snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02X", frame.data[i]);
        }
        out.emplace_back(text);
    }
    return out;
}

TEST(DriveCluster, SendsTheValuesInSendDataOrder)
{
    fake::reset();
    driveCluster cluster("vcan0");
    ASSERT_EQ(cluster.connect("vcan0"), 0);
    driveValues values;
    values.m_mph = 88;
    values.m_display_mph = 88;
    values.m_rpm = 3200;
    values.m_coolant = 90;
    values.m_lamps = 0x21;
    values.m_alert = 0x02;
    cluster.show(values);
    cluster.sendSet();
    // From the wire-format table: 25 x 88 = 2200 = 8 x 250 + 200; 3200 rpm =
    // 12 x 250 + 200; 90 + 40 = 0x82; lamps 0x01 -> 0x04, 0x20 -> 0x20.
    const std::vector<std::string> want = {"200#240008C808C80000", "208#0000000008C808C8",
                                           "210#0000008000010058", "308#000CC80000000000",
                                           "312#0000000000000000", "608#8200000000000000",
                                           "550#1000000000000000"};
    EXPECT_EQ(written(), want);

    // Without the alert the frame leaves the set, as in sendData.
    fake::reset();
    driveCluster plain("vcan0");
    ASSERT_EQ(plain.connect("vcan0"), 0);
    values.m_alert = 0;
    plain.show(values);
    plain.sendSet();
    const std::vector<std::string> mine = written();
    fake::reset();
    tovra reference;
    ASSERT_EQ(reference.connect("vcan0"), 0);
    reference.setMph(88);
    reference.setDisplayMph(88);
    reference.setRpm(3200);
    reference.setCWTemp(90);
    reference.setLamps(0x21);
    reference.setDisplay(0x05);
    reference.sendData();
    EXPECT_EQ(mine, written());
    EXPECT_EQ(mine.size(), 6U);
}

TEST(DriveCluster, OneLineWhenWritesBeginToFailAndOneWhenTheyPassAgain)
{
    fake::reset();
    driveCluster cluster("vcan1");
    ASSERT_EQ(cluster.connect("vcan1"), 0);
    cluster.getInterface()->hideErrors();
    // Set 1 passes; 9 frames fail (1.5 sets), then a short write, then all pass.
    for (int i = 0; i < 6; ++i) {
        fake::next("write", 16);
    }
    for (int i = 0; i < 9; ++i) {
        fake::next("write", -1, i < 4 ? ENETDOWN : ENOBUFS);
    }
    fake::next("write", 7);
    fake::OutputCapture err(2);
    for (int set = 0; set < 4; ++set) {
        cluster.sendSet();
    }
    EXPECT_EQ(err.text(), "tovradrive: writes to vcan1 fail: Network is down\n")
        << "the end of a failure is told only after a second of good writes";
    fake::OutputCapture again(2);
    pauseFor(1000 * kNsPerMs);
    cluster.sendSet();
    cluster.sendSet();
    EXPECT_EQ(again.text(), "tovradrive: writes to vcan1 pass again, 10 frames lost\n");
    EXPECT_EQ(cluster.framesFailed(), 10U);
    EXPECT_EQ(fake::calls("write").size(), 36U) << "every frame of every set was tried";
}

TEST(DriveCluster, AFailureThatLastsToTheEndIsCounted)
{
    fake::reset();
    driveCluster cluster("vcan1");
    ASSERT_EQ(cluster.connect("vcan1"), 0);
    cluster.getInterface()->hideErrors();
    for (int i = 0; i < 12; ++i) {
        fake::next("write", -1, ENXIO);
    }
    fake::OutputCapture err(2);
    cluster.sendSet();
    cluster.sendSet();
    EXPECT_EQ(err.text(), "tovradrive: writes to vcan1 fail: No such device or address\n");
    EXPECT_EQ(cluster.framesFailed(), 12U);
}

// A bus that lets some frames of every set through (a rate-limited queue):
// one line when writes begin to fail, none while some fail in every set,
// and one only after a whole second of good writes, with all frames lost
// meanwhile. A failure inside that second starts it again.
TEST(DriveCluster, APartlyFailingBusGivesOneLineEachWay)
{
    fake::reset();
    driveCluster cluster("vcan1");
    ASSERT_EQ(cluster.connect("vcan1"), 0);
    cluster.getInterface()->hideErrors();
    constexpr int64_t kSecond = 1000 * kNsPerMs;  // the documented time
    // 20 sets of 6 frames: 3 pass, 3 fail.
    for (int set = 0; set < 20; ++set) {
        for (int frame = 0; frame < 6; ++frame) {
            fake::next("write", frame < 3 ? 16 : -1, frame < 3 ? 0 : ENOBUFS);
        }
    }
    fake::OutputCapture partly(2);
    for (int set = 0; set < 20; ++set) {
        cluster.sendSet();
    }
    EXPECT_EQ(partly.text(), "tovradrive: writes to vcan1 fail: No buffer space available\n");

    // Good for half a second, one failure, good for another half: still lost.
    fake::OutputCapture brief(2);
    cluster.sendSet();
    pauseFor(kSecond / 2);
    fake::next("write", -1, ENOBUFS);
    cluster.sendSet();
    pauseFor(kSecond / 2);
    cluster.sendSet();
    EXPECT_EQ(brief.text(), "");

    // A whole second of good writes after the last failure.
    fake::OutputCapture again(2);
    pauseFor(kSecond / 2 + 50 * kNsPerMs);
    cluster.sendSet();
    cluster.sendSet();
    EXPECT_EQ(again.text(), "tovradrive: writes to vcan1 pass again, 61 frames lost\n");
    EXPECT_EQ(cluster.framesFailed(), 61U);
}

}  // namespace

// A bus that is off (or a controller that only listens): the kernel takes every frame with
// success and never sends it, so while dropping each accepted frame counts as lost.
TEST(DriveCluster, FramesAcceptedWhileDroppingCountAsLost)
{
    fake::reset();
    driveCluster cluster("can0");
    ASSERT_EQ(cluster.connect("can0"), 0);
    int sets = 0;
    cluster.afterEachSet([&] {
        ++sets;
        cluster.setDropping(sets == 1 || sets == 2);  // judged after set 1: sets 2 and 3 lost
    });
    fake::OutputCapture err(2);
    for (int set = 0; set < 4; ++set) {
        cluster.sendSet();
    }
    EXPECT_EQ(err.text(), "") << "the kernel said nothing: the bus watch tells it";
    EXPECT_EQ(sets, 4);
    EXPECT_EQ(cluster.framesTried(), 24U);
    EXPECT_EQ(cluster.framesFailed(), 0U);
    EXPECT_EQ(cluster.framesDropped(), 12U);
    EXPECT_EQ(cluster.framesLost(), 12U);
}

// ENOBUFS that persists is told by its start; any other result ends it.
TEST(DriveCluster, NoBufsSinceMarksTheFirstOfARun)
{
    fake::reset();
    driveCluster cluster("can0");
    ASSERT_EQ(cluster.connect("can0"), 0);
    cluster.getInterface()->hideErrors();
    const int64_t before = monotonicNs();
    for (int i = 0; i < 6; ++i) {
        fake::next("write", -1, ENOBUFS);
    }
    fake::OutputCapture err(2);
    cluster.sendSet();
    const int64_t since = cluster.noBufsSince();
    EXPECT_GE(since, before);
    EXPECT_LE(since, before + 3 * kNsPerMs) << "the first failure's time, not the last's";
    fake::next("write", -1, ENETDOWN);
    cluster.sendSet();
    EXPECT_EQ(cluster.noBufsSince(), -1);
    err.text();
}
