// The cluster driver: which byte each setter writes, and what sendData puts
// on the socket, in which order, with which pauses.
#include "fake_syscalls.h"
#include "fake_test.h"
#include "output_capture.h"
#include "tovra.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::array<unsigned, 8>;

// Exposes the frames for inspection.
struct Cluster : tovra {
    using tovra::m_alert;
    using tovra::m_can;

    // Returns the live frame, not a copy, so a later setter shows through the reference. 0x608 is
    // reached through the default, as any unlisted identifier would be, so callers keep to the
    // identifiers in kIds.
    const can_frame& frame(canid_t id) const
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
    // A copy, unlike frame(): it stays as it was when later setters run, which lets a test compare
    // before and after. The bytes are widened to unsigned so that a failed comparison prints
    // numbers, not characters.
    Bytes bytes(canid_t id) const
    {
        Bytes b{};
        for (int i = 0; i < 8; ++i) {
            b[i] = frame(id).data[i];
        }
        return b;
    }
    unsigned byte(canid_t id, int index) const { return frame(id).data[index]; }
};

// In numeric order, which is not the order on the socket: there 0x608 goes before 0x550.
const canid_t kIds[] = {0x200, 0x208, 0x210, 0x308, 0x312, 0x550, 0x608};

// Several tests look at the recorded calls from the first one on, so each test has to begin with
// an empty record.
class TovraTest : public support::FakeTest {};

TEST_F(TovraTest, ConstructorBuildsSevenZeroedStandardFramesAndOpensNothing)
{
    Cluster cluster;
    for (canid_t id : kIds) {
        EXPECT_EQ(cluster.frame(id).can_id, id);
        EXPECT_EQ(cluster.frame(id).can_dlc, 8);
        EXPECT_EQ(cluster.bytes(id), Bytes{}) << std::hex << id;
    }
    EXPECT_EQ(cluster.m_alert, 0);
    EXPECT_TRUE(fake::calls().empty());
}

// Settings made through this pointer, such as hideErrors() in the next test, must reach the very
// socket the cluster sends on.
TEST_F(TovraTest, GetInterfaceIsTheEmbeddedSocketEveryTime)
{
    Cluster cluster;
    EXPECT_EQ(cluster.getInterface(), &cluster.m_can);
    EXPECT_EQ(cluster.getInterface(), cluster.getInterface());
}

TEST_F(TovraTest, ConnectPassesTheSocketLayersResultAndDestructionCloses)
{
    {
        // The inner scope runs the destructor before the closes are counted.
        tovra cluster;
        EXPECT_EQ(cluster.connect("vcan0"), 0);
        EXPECT_EQ(fake::calls("ioctl")[0].ifname, "vcan0");
        // The first lookup has already been made, so this failure waits for the one of the nosuch0
        // connect.
        fake::next("ioctl", -1, ENODEV);
        cluster.getInterface()->hideErrors();
        EXPECT_EQ(cluster.connect("nosuch0"), -1);
        EXPECT_EQ(cluster.connect("vcan1"), 0);
    }
    const auto closes = fake::calls("close");
    ASSERT_EQ(closes.size(), 3U);  // reconnect, failed lookup, destructor
    // The last descriptor closed is the one the vcan1 connect opened, the only socket the cluster
    // still held.
    EXPECT_EQ(closes.back().fd, 1002);
}

// Frames written by sendData as (id, data) and the pauses between them.
struct Sent {
    // Holds the pauses as well as the writes, so a test can check how they interleave; the frames
    // below hold the writes alone, in the same order.
    std::vector<std::string> sequence;  // "w200", "p1000", ...
    std::vector<can_frame> frames;
};

Sent recordSendData(tovra& cluster)
{
    // Marks where the record stands now, so that the calls made by connect() or by an earlier
    // sendData() are left out.
    const size_t first = fake::calls().size();
    cluster.sendData();
    Sent sent;
    const auto& calls = fake::calls();
    for (size_t i = first; i < calls.size(); ++i) {
        if (calls[i].name == "write") {
            EXPECT_EQ(calls[i].bytes.size(), sizeof(can_frame));
            const can_frame frame = fake::frameOf(calls[i]);
            sent.frames.push_back(frame);
            char text[16];
            // Three hex digits at least, so 0x200 becomes "w200"; a flag bit in the identifier
            // would lengthen the text and fail the comparison.
            snprintf(text, sizeof text, "w%03x", frame.can_id);
            sent.sequence.push_back(text);
        } else if (calls[i].name == "usleep") {
            sent.sequence.push_back("p" + std::to_string(calls[i].useconds));
        } else {
            // Any other call enters under its own name, so an unexpected one breaks the expected
            // sequence.
            sent.sequence.push_back(calls[i].name);
        }
    }
    return sent;
}

// No alert was set, so 0x550 must be missing. The pause also follows the last frame, which makes
// twelve entries for six frames.
TEST_F(TovraTest, SendDataWritesSixFramesInOrderEachFollowedByOneMillisecond)
{
    tovra cluster;
    ASSERT_EQ(cluster.connect("vcan0"), 0);
    const Sent sent = recordSendData(cluster);
    EXPECT_EQ(sent.sequence,
              (std::vector<std::string>{"w200", "p1000", "w208", "p1000", "w210", "p1000", "w308",
                                        "p1000", "w312", "p1000", "w608", "p1000"}));
    for (const can_frame& frame : sent.frames) {
        EXPECT_EQ(frame.can_dlc, 8);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(frame.data[i], 0);
        }
    }
}

// The alert value decides two things: whether 0x550 is sent at all, and which bits its first byte
// carries.
TEST_F(TovraTest, AlertFrameGoesLastWhileAnAlertIsSet)
{
    Cluster cluster;
    ASSERT_EQ(cluster.connect("vcan0"), 0);
    const std::vector<std::string> with_alert{"w200",  "p1000", "w208",  "p1000", "w210",
                                              "p1000", "w308",  "p1000", "w312",  "p1000",
                                              "w608",  "p1000", "w550",  "p1000"};

    cluster.setAlert(1);
    Sent sent = recordSendData(cluster);
    EXPECT_EQ(sent.sequence, with_alert);
    // Alert 1 sends the frame with no bit in it: only 2 and 4 have a bit of their own, 0x10 and
    // 0x20, and 6 gives both, 0x30.
    EXPECT_EQ(sent.frames.back().data[0], 0x00);

    cluster.setAlert(6);
    sent = recordSendData(cluster);
    EXPECT_EQ(sent.sequence, with_alert);
    EXPECT_EQ(sent.frames.back().data[0], 0x30);

    cluster.setAlert(0);
    EXPECT_EQ(recordSendData(cluster).frames.size(), 6U);
    EXPECT_EQ(cluster.byte(0x550, 0), 0x30U);  // kept, just not sent

    // The byte still holds 0x30 from alert 6. Alert 2 must bring it to 0x10, so a new alert
    // replaces the old bits and does not add to them.
    cluster.setAlert(2);
    sent = recordSendData(cluster);
    ASSERT_EQ(sent.frames.size(), 7U);
    EXPECT_EQ(sent.frames.back().can_id, 0x550U);
    EXPECT_EQ(sent.frames.back().data[0], 0x10);
}

TEST_F(TovraTest, FailedWritesAreReportedAndTheSetGoesOn)
{
    tovra cluster;
    ASSERT_EQ(cluster.connect("vcan0"), 0);
    // The three results are used up in order by the writes of 0x200, 0x208 and 0x210; the other
    // three frames go out normally.
    fake::next("write", -1, ENOBUFS);
    fake::next("write", 8);  // short, not reported
    fake::next("write", -1, ENETDOWN);
    support::OutputCapture err;
    const Sent sent = recordSendData(cluster);
    // A failed write is still a recorded call, so six frames and six pauses show that no error cut
    // the set short or skipped a pause.
    EXPECT_EQ(sent.frames.size(), 6U);
    EXPECT_EQ(fake::calls("usleep").size(), 6U);
    EXPECT_EQ(err.text(), std::string("Dralvo::writeMsg, write: ") + strerror(ENOBUFS) +
                              "\nDralvo::writeMsg, write: " + strerror(ENETDOWN) + "\n");
}

// The number of recorded calls must not move, so a changed value reaches the socket only with the
// next sendData().
TEST_F(TovraTest, SettersOnlyChangeMemory)
{
    tovra cluster;
    ASSERT_EQ(cluster.connect("vcan0"), 0);
    const size_t before = fake::calls().size();
    cluster.setRpm(3000);
    cluster.setMph(88);
    cluster.setKmh(100);
    cluster.setDisplayKmh(100);
    cluster.setCWTemp(90);
    cluster.setDisplayMph(88);
    cluster.setLamps(0x7F);
    cluster.setLampsOff();
    cluster.setDisplay(0x3F);
    cluster.setAlert(7);
    EXPECT_EQ(fake::calls().size(), before);
}

// The value is first limited to 7000, then split into rpm / 250 and rpm % 250: 6999 gives 27 and
// 249, and 7000 gives 28 and 0, as does everything above it.
TEST_F(TovraTest, RpmIsABase250PairLimitedTo7000)
{
    const struct {
        unsigned rpm, hbyte, lbyte;
    } cases[] = {{0, 0, 0},     {249, 0, 249},   {250, 1, 0},   {999, 3, 249}, {2500, 10, 0},
                 {6000, 24, 0}, {6999, 27, 249}, {7000, 28, 0}, {7001, 28, 0}, {65535, 28, 0}};
    Cluster cluster;
    for (const auto& c : cases) {
        cluster.setRpm(static_cast<unsigned short>(c.rpm));
        EXPECT_EQ(cluster.byte(0x308, 1), c.hbyte) << c.rpm;
        EXPECT_EQ(cluster.byte(0x308, 2), c.lbyte) << c.rpm;
    }
    // The counter is wider than the setter's parameter on purpose: an unsigned short could never
    // pass 65535, and the loop would not end.
    for (unsigned rpm = 7000; rpm <= 65535; ++rpm) {
        cluster.setRpm(static_cast<unsigned short>(rpm));
        ASSERT_EQ(cluster.bytes(0x308), (Bytes{0, 28, 0, 0, 0, 0, 0, 0})) << rpm;
    }
}

// The four copies of the speed pair, in frame order.
void expectSpeedPair(const Cluster& cluster, unsigned hbyte, unsigned lbyte,
                     const std::string& what)
{
    // High byte first in each pair. EXPECT is used so that one wrong copy does not hide the state
    // of the others.
    EXPECT_EQ(cluster.byte(0x200, 2), hbyte) << what;
    EXPECT_EQ(cluster.byte(0x200, 3), lbyte) << what;
    EXPECT_EQ(cluster.byte(0x200, 4), hbyte) << what;
    EXPECT_EQ(cluster.byte(0x200, 5), lbyte) << what;
    EXPECT_EQ(cluster.byte(0x208, 4), hbyte) << what;
    EXPECT_EQ(cluster.byte(0x208, 5), lbyte) << what;
    EXPECT_EQ(cluster.byte(0x208, 6), hbyte) << what;
    EXPECT_EQ(cluster.byte(0x208, 7), lbyte) << what;
}

// The pair holds mph * 25 in base 250: 57 gives 1425, which is 5 * 250 + 175. The largest input,
// 255, gives 6375, or 25 and 125, so no limit is needed to stay within a byte.
TEST_F(TovraTest, MphGoesToAllFourSpeedPairs)
{
    const struct {
        unsigned mph, hbyte, lbyte;
    } cases[] = {{0, 0, 0},    {1, 0, 25},    {9, 0, 225},   {10, 1, 0},
                 {57, 5, 175}, {161, 16, 25}, {255, 25, 125}};
    Cluster cluster;
    for (const auto& c : cases) {
        cluster.setMph(static_cast<unsigned char>(c.mph));
        expectSpeedPair(cluster, c.hbyte, c.lbyte, "mph " + std::to_string(c.mph));
    }
}

// The result is cut, not rounded: 1 km/h is 0.6 and gives 0, and 2 km/h is 1.2 and gives 1.
// Comparing with a cluster set in mph leaves the encoding of the pair to the test above.
TEST_F(TovraTest, KmhIsConvertedWithTheFactorPointSix)
{
    const struct {
        unsigned kmh, mph;
    } cases[] = {{1, 0}, {2, 1}, {5, 3}, {100, 60}, {160, 96}, {255, 153}};
    for (const auto& c : cases) {
        Cluster by_kmh;
        Cluster by_mph;
        by_kmh.setKmh(static_cast<unsigned char>(c.kmh));
        by_mph.setMph(static_cast<unsigned char>(c.mph));
        EXPECT_EQ(by_kmh.bytes(0x200), by_mph.bytes(0x200)) << c.kmh;
        EXPECT_EQ(by_kmh.bytes(0x208), by_mph.bytes(0x208)) << c.kmh;
    }
    // Every input: the same as (3 * kmh) / 5 mph, for both km/h setters,
    // which never touch the display speed byte.
    for (unsigned kmh = 0; kmh <= 255; ++kmh) {
        Cluster expected;
        expected.setMph(static_cast<unsigned char>(3 * kmh / 5));
        for (int which = 0; which < 2; ++which) {
            Cluster cluster;
            // A marker in the display speed byte: a km/h setter that wrote there, even a zero,
            // would be noticed.
            cluster.setDisplayMph(0xA5);
            if (which == 0) {
                cluster.setKmh(static_cast<unsigned char>(kmh));
            } else {
                // Despite its name this setter fills the same four speed pairs as setKmh() and
                // leaves data[7] of 0x210 alone.
                cluster.setDisplayKmh(static_cast<unsigned char>(kmh));
            }
            ASSERT_EQ(cluster.bytes(0x200), expected.bytes(0x200)) << kmh << " setter " << which;
            ASSERT_EQ(cluster.bytes(0x208), expected.bytes(0x208)) << kmh << " setter " << which;
            ASSERT_EQ(cluster.byte(0x210, 7), 0xA5U) << kmh << " setter " << which;
        }
    }
}

// The byte is temp + 40, held at 176: 90 gives 130, and 136 is the first input to reach the limit.
// Without it 255 + 40 = 295 would not fit and would wrap to 39.
TEST_F(TovraTest, CoolantIsOffsetBy40AndLimitedTo176)
{
    const struct {
        unsigned temp, byte;
    } cases[] = {{0, 40}, {90, 130}, {136, 176}, {137, 176}, {200, 176}, {255, 176}};
    Cluster cluster;
    for (const auto& c : cases) {
        cluster.setCWTemp(static_cast<unsigned char>(c.temp));
        EXPECT_EQ(cluster.bytes(0x608), (Bytes{c.byte, 0, 0, 0, 0, 0, 0, 0})) << c.temp;
    }
}

TEST_F(TovraTest, DisplaySpeedIsCopiedAndSurvivesDisplayFlags)
{
    Cluster cluster;
    // Stored as given, without the factor 25 and the base 250 split of the speed pairs.
    cluster.setDisplayMph(201);
    EXPECT_EQ(cluster.bytes(0x210), (Bytes{0, 0, 0, 0, 0, 0, 0, 201}));
    // Every flag on and then off again, since both setting and clearing bits must spare data[7] of
    // the same frame.
    cluster.setDisplay(0x3F);
    cluster.setDisplay(0);
    EXPECT_EQ(cluster.byte(0x210, 7), 201U);
}

TEST_F(TovraTest, EachLampFlagLightsItsOwnBit)
{
    // The flags are spread over two frames: 0x08 and 0x40 light bits in 0x308, the other five in
    // 0x200. With all seven, 0x200 holds 0x3E and 0x308 holds 0x03; flags from 0x80 up light
    // nothing.
    const struct {
        unsigned flag, byte_200, byte_308;
    } cases[] = {{0x01, 0x04, 0},    {0x02, 0x08, 0},   {0x04, 0x02, 0}, {0x08, 0, 0x02},
                 {0x10, 0x10, 0},    {0x20, 0x20, 0},   {0x40, 0, 0x01}, {0x80, 0, 0},
                 {0x7F, 0x3E, 0x03}, {0xFFFFFF80, 0, 0}};
    Cluster cluster;
    for (const auto& c : cases) {
        // All lamps are lit first, so the next call has to put out those it does not name; a
        // setter that only added bits would fail here.
        cluster.setLamps(0x7F);
        cluster.setLamps(c.flag);
        EXPECT_EQ(cluster.byte(0x200, 0), c.byte_200) << std::hex << c.flag;
        EXPECT_EQ(cluster.byte(0x308, 3), c.byte_308) << std::hex << c.flag;
    }
}

TEST_F(TovraTest, LampsTouchOnlyTheirTwoBytes)
{
    Cluster cluster;
    cluster.setMph(255);
    cluster.setRpm(6999);
    // Taken while the lamps are dark but speed and rpm are not zero, so the later comparisons show
    // both that the lamps went out and that the neighbouring bytes were kept.
    const Bytes speed_200 = cluster.bytes(0x200);
    const Bytes engine_308 = cluster.bytes(0x308);
    cluster.setLamps(0x20);
    cluster.setLamps(0x01);
    // 0x24 would mean that the lamp of the earlier call was still lit.
    EXPECT_EQ(cluster.byte(0x200, 0), 0x04U);
    cluster.setLampsOff();
    EXPECT_EQ(cluster.bytes(0x200), speed_200);
    EXPECT_EQ(cluster.bytes(0x308), engine_308);
    cluster.setLamps(0x7F);
    cluster.setLamps(0x80);  // the same as setLampsOff()
    EXPECT_EQ(cluster.bytes(0x200), speed_200);
    EXPECT_EQ(cluster.bytes(0x308), engine_308);
}

// Several flags can share a byte: 0x02 and 0x08 make 0x09 in data[4], and 0x01, 0x10 and 0x20 make
// 0x0B in data[5]. As with the lamps, each row starts from all flags on, so the old ones must be
// cleared.
TEST_F(TovraTest, DisplayFlagsMapToFrame210)
{
    const struct {
        unsigned flags;
        Bytes bytes;
    } cases[] = {
        {0x01, {0, 0, 0, 0, 0, 0x01, 0, 0x33}},    {0x02, {0, 0, 0, 0, 0x08, 0, 0, 0x33}},
        {0x04, {0, 0, 0, 0x80, 0, 0, 0, 0x33}},    {0x08, {0, 0, 0, 0, 0x01, 0, 0, 0x33}},
        {0x10, {0, 0, 0, 0, 0, 0x02, 0, 0x33}},    {0x20, {0, 0, 0, 0, 0, 0x08, 0, 0x33}},
        {0x05, {0, 0, 0, 0x80, 0, 0x01, 0, 0x33}}, {0x3F, {0, 0, 0, 0x80, 0x09, 0x0B, 0, 0x33}},
        {0xC0, {0, 0, 0, 0, 0, 0, 0, 0x33}}};
    Cluster cluster;
    cluster.setDisplayMph(0x33);
    for (const auto& c : cases) {
        cluster.setDisplay(0x3F);
        cluster.setDisplay(c.flags);
        EXPECT_EQ(cluster.bytes(0x210), c.bytes) << std::hex << c.flags;
    }
}

// Only bits 0x02 and 0x04 of the alert reach the byte, moved up by three: 6 becomes 0x30. 0xF9 has
// neither, so it gives 0x00, yet it counts as an alert.
TEST_F(TovraTest, AlertBitsKeepTheRestOfTheFrame)
{
    const struct {
        unsigned alert, byte;
    } cases[] = {{1, 0x00}, {2, 0x10}, {4, 0x20}, {6, 0x30}, {7, 0x30}, {0xF9, 0x00}};
    Cluster cluster;
    for (const auto& c : cases) {
        cluster.setAlert(c.alert);
        // Any alert other than 0 is kept as plain 1, not as the value given.
        EXPECT_EQ(cluster.m_alert, 1) << c.alert;
        EXPECT_EQ(cluster.bytes(0x550), (Bytes{c.byte, 0, 0, 0, 0, 0, 0, 0})) << c.alert;
    }
    cluster.setAlert(6);
    cluster.setAlert(0);
    EXPECT_EQ(cluster.m_alert, 0);
    EXPECT_EQ(cluster.byte(0x550, 0), 0x30U);
}

TEST_F(TovraTest, BytesNoSetterOwnsStayZero)
{
    Cluster cluster;
    cluster.setRpm(6999);
    cluster.setMph(255);
    cluster.setCWTemp(255);
    cluster.setDisplayMph(255);
    cluster.setLamps(0xFFFFFFFF);
    cluster.setDisplay(0xFFFFFFFF);
    cluster.setAlert(0xFFFFFFFF);
    // The bytes that must still be zero after every setter has run. 0x312 is listed whole:
    // sendData() sends it, but no setter writes to it.
    const struct {
        canid_t id;
        std::vector<int> zero;
    } owned[] = {{0x200, {1, 6, 7}},
                 {0x208, {0, 1, 2, 3}},
                 {0x210, {0, 1, 2, 6}},
                 {0x308, {0, 4, 5, 6, 7}},
                 {0x312, {0, 1, 2, 3, 4, 5, 6, 7}},
                 {0x550, {1, 2, 3, 4, 5, 6, 7}},
                 {0x608, {1, 2, 3, 4, 5, 6, 7}}};
    for (const auto& frame : owned) {
        for (int index : frame.zero) {
            EXPECT_EQ(cluster.byte(frame.id, index), 0U)
                << std::hex << frame.id << " data[" << index << "]";
        }
    }
    // Never-set lamp bits stay dark even with every flag given.
    EXPECT_EQ(cluster.byte(0x200, 0) & 0xC1U, 0U);
    // Each mask is the complement of the lamp bits in its byte: 0xC1 of 0x3E in 0x200, 0xFC of
    // 0x03 in 0x308.
    EXPECT_EQ(cluster.byte(0x308, 3) & 0xFCU, 0U);
}

}  // namespace
