// The decoder against the real encoders: every value a setter can give goes
// out through sendData() into the fake's recorded writes and must come back
// exactly, without an anomaly; frames the encoders never produce must raise
// exactly their anomaly.
#include "tovradec.h"

#include "fake_syscalls.h"
#include "fake_test.h"
#include "tovra.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using fake::frameOf;

// A tovra on the fake socket whose every frame set is fed to a decoder.
class RoundTrip : public support::FakeTest {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs on an unconnected
    // cluster.
    void SetUp() override { ASSERT_EQ(m_cluster.connect("vcan0"), 0); }

    // Sends one set and feeds the frames written, 1 ms apart; returns the
    // anomaly bits of all of them together.
    unsigned int sendSet()
    {
        // The fake's record grows over the whole test, so the position before sending marks where
        // this set's calls begin. Calls other than "write" are skipped below.
        const size_t from = fake::calls().size();
        m_cluster.sendData();
        const std::vector<fake::Call>& calls = fake::calls();
        unsigned int anomalies = 0;
        // Holds the newest set only, in sending order; tests index into it, so older frames must
        // go.
        m_last_set.clear();
        for (size_t i = from; i < calls.size(); ++i) {
            if (calls[i].name == "write") {
                const can_frame frame = frameOf(calls[i]);
                m_last_set.push_back(frame);
                // Stamps are microseconds and run on from set to set, so the decoder sees time
                // rise through a whole test.
                m_now += 1000;
                // OR-ing keeps an anomaly of an early frame visible even when later frames of the
                // set are clean, so a result of 0 covers the complete set.
                anomalies |= m_decoder.feed(frame, m_now);
            }
        }
        return anomalies;
    }

    tovra m_cluster;
    // One decoder lives through all sets of a test, so gauges carry over from one sendSet() to the
    // next; gtest builds a new fixture for each test.
    tovradec m_decoder;
    int64_t m_now = 1700000000000000;
    std::vector<can_frame> m_last_set;
};

TEST_F(RoundTrip, EverySpeedComesBackFromAllFourCopies)
{
    // The counter is wider than the setter's argument because an unsigned char would wrap from 255
    // to 0 and the loop would never end.
    for (unsigned int mph = 0; mph <= 255; ++mph) {
        m_cluster.setMph(static_cast<unsigned char>(mph));
        // The display figure runs the opposite way: 88 mph goes with 167. As 255 is odd the two
        // are never equal, so a mix-up of the two values shows at each step.
        m_cluster.setDisplayMph(static_cast<unsigned char>(255 - mph));
        ASSERT_EQ(sendSet(), 0U) << "mph " << mph;
        EXPECT_EQ(m_decoder.gauges().m_mph, mph);
        EXPECT_EQ(m_decoder.gauges().m_display_mph, 255 - mph);
    }
    // Each copy on its own: 0x208 alone after a fresh decoder gives the speed too.
    tovradec only208;
    // The last set carried 255 mph and its second frame is 0x208. A decoder that never saw 0x200
    // can have taken the speed from nowhere else.
    only208.feed(m_last_set.at(1), 0);
    EXPECT_EQ(m_last_set.at(1).can_id, 0x208U);
    EXPECT_EQ(only208.gauges().m_mph, 255U);
    EXPECT_EQ(only208.gauges().m_known, tovradec::kKnowSpeed);
}

TEST_F(RoundTrip, EveryEngineSpeedUpToTheLimitAndBeyond)
{
    std::vector<unsigned int> values;
    for (unsigned int rpm = 0; rpm <= 7000; ++rpm) {
        values.push_back(rpm);
    }
    // Edges around the cap of 7000, which is the pair 28, 0 in base 250: 7249 would be 28, 249 and
    // 7250 would move on to 29, 0. The last value is the largest an unsigned short holds.
    for (unsigned int rpm : {7001U, 7249U, 7250U, 8000U, 20000U, 65535U}) {
        values.push_back(rpm);
    }
    for (unsigned int rpm : values) {
        m_cluster.setRpm(static_cast<unsigned short>(rpm));
        // Values above the cap must also pass without an anomaly, which shows that the setter
        // limits them before sending; the decoder reports 7001 as out of range when it is on the
        // wire.
        ASSERT_EQ(sendSet(), 0U) << "rpm " << rpm;
        ASSERT_EQ(m_decoder.gauges().m_rpm, rpm > 7000 ? 7000 : rpm);
    }
}

TEST_F(RoundTrip, EveryTemperature)
{
    for (unsigned int temp = 0; temp <= 255; ++temp) {
        m_cluster.setCWTemp(static_cast<unsigned char>(temp));
        ASSERT_EQ(sendSet(), 0U) << "temp " << temp;
        // The setter caps at 136, so 200 comes back as 136. The cast is there because the gauge is
        // signed and can go below zero.
        EXPECT_EQ(m_decoder.gauges().m_coolant, static_cast<int>(temp > 136 ? 136 : temp));
    }
}

TEST_F(RoundTrip, EveryLampCombination)
{
    // Flags above 0x40 have no effect, so 0x80..0xFF give the lower seven.
    for (unsigned int lamps = 0; lamps <= 0xFF; ++lamps) {
        m_cluster.setLamps(lamps);
        ASSERT_EQ(sendSet(), 0U) << "lamps " << lamps;
        // The mask drops the bit without a lamp: 0x85 comes back as 0x05.
        EXPECT_EQ(m_decoder.gauges().m_lamps, lamps & 0x7FU) << "lamps " << lamps;
    }
    // Light all seven lamps first, so that the zero at the end can only come from setLampsOff().
    m_cluster.setLamps(0x7F);
    sendSet();
    m_cluster.setLampsOff();
    sendSet();
    EXPECT_EQ(m_decoder.gauges().m_lamps, 0U);
}

TEST_F(RoundTrip, EveryDisplayCombinationKeepsTheFigure)
{
    // The figure is set once before the loop, so each setDisplay() call has to leave it alone.
    m_cluster.setDisplayMph(88);
    for (unsigned int flags = 0; flags <= 0x7F; ++flags) {
        m_cluster.setDisplay(flags);
        ASSERT_EQ(sendSet(), 0U) << "flags " << flags;
        // Six flags count; 0x40 is accepted by the setter but does not come back, so 0x41 reads as
        // 0x01.
        EXPECT_EQ(m_decoder.gauges().m_display_flags, flags & 0x3FU) << "flags " << flags;
        EXPECT_EQ(m_decoder.gauges().m_display_mph, 88U);
    }
}

TEST_F(RoundTrip, KmhSettersArriveAsTheirMph)
{
    for (unsigned int kmh = 0; kmh <= 255; ++kmh) {
        m_cluster.setKmh(static_cast<unsigned char>(kmh));
        ASSERT_EQ(sendSet(), 0U);
        // Integer arithmetic, multiplied before dividing, rounds down: 100 km/h gives 60 mph, 88
        // gives 264 / 5 = 52, and 1 gives 0.
        EXPECT_EQ(m_decoder.gauges().m_mph, 3 * kmh / 5) << "kmh " << kmh;
    }
}

TEST_F(RoundTrip, AlertFlagsAndPresence)
{
    struct Case {
        // The value given to setAlert(). Each nonzero one here puts the alert on, even when it
        // holds neither of the flags 0x02 and 0x04: 1 and 0xF9 arrive as an alert without flags,
        // and 7 arrives as 6.
        unsigned int alert;
        unsigned int flags;
    };
    for (const Case& c :
         {Case{1, 0}, Case{2, 0x02}, Case{4, 0x04}, Case{6, 0x06}, Case{7, 0x06}, Case{0xF9, 0}}) {
        m_cluster.setAlert(c.alert);
        ASSERT_EQ(sendSet(), 0U);
        EXPECT_TRUE(m_decoder.gauges().m_alert_on) << "alert " << c.alert;
        EXPECT_EQ(m_decoder.gauges().m_alert, c.flags) << "alert " << c.alert;
    }
    // 0x550 goes last: the first set without it cannot be told from a set
    // whose alert frame is still to come; the second one can.
    m_cluster.setAlert(0);
    // The first set without 0x550 still leaves the alert on; it goes off with the second.
    sendSet();
    EXPECT_TRUE(m_decoder.gauges().m_alert_on);
    sendSet();
    EXPECT_FALSE(m_decoder.gauges().m_alert_on);
    m_cluster.setAlert(2);
    sendSet();
    EXPECT_TRUE(m_decoder.gauges().m_alert_on);
    EXPECT_EQ(m_decoder.gauges().m_alert, 0x02U);
    // Six sets from the table and the one just sent carried 0x550; the two sets with the alert at
    // 0 add nothing, which makes 7.
    EXPECT_EQ(m_decoder.frameCount(tovradec::indexOf(0x550)), 7U);
}

TEST_F(RoundTrip, TheDecoderTellsTheEndOfEachSetAsSent)
{
    using setEnd = tovradec::setEnd;
    // Without an alert the set ends with its last frame, 0x608; with one,
    // 0x608 waits for the alert frame, which ends the set.
    for (const unsigned int alert : {0U, 2U}) {
        m_cluster.setAlert(alert);
        sendSet();
        std::vector<setEnd> ends;
        for (const can_frame& frame : m_last_set) {
            // endOfSet() is static and judges the identifier alone, so its answer depends on no
            // earlier frame. That is why 0x608 gets the same conditional answer whether or not an
            // alert follows.
            ends.push_back(tovradec::endOfSet(frame.can_id));
        }
        // Six frames are always sent, so index 5 is 0x608; an alert appends a seventh entry.
        std::vector<setEnd> want(6, setEnd::kNo);
        want[5] = setEnd::kUnlessAlertFollows;
        if (alert != 0) {
            want.push_back(setEnd::kYes);
        }
        EXPECT_EQ(ends, want) << "alert " << alert;
    }
    // The identifier word, flags and all: an extended or remote frame with
    // the same number ends nothing.
    struct {
        canid_t m_id;
        setEnd m_end;
    } const cases[] = {
        {0x608, setEnd::kUnlessAlertFollows},
        {0x550, setEnd::kYes},
        {0x200, setEnd::kNo},
        {0x312, setEnd::kNo},
        {0x123, setEnd::kNo},
        {0x608 | CAN_EFF_FLAG, setEnd::kNo},
        {0x550 | CAN_RTR_FLAG, setEnd::kNo},
        {0x550 | CAN_ERR_FLAG, setEnd::kNo},
    };
    // The flags sit in the top bits of the same word as the number, so code that masked the word
    // down to its number first would fail the last three cases.
    for (const auto& c : cases) {
        EXPECT_EQ(tovradec::endOfSet(c.m_id), c.m_end) << std::hex << c.m_id;
    }
}

TEST(Decoder, ValuesBecomeKnownWithTheirFrames)
{
    // There is no fixture here, and the loop below takes each write on record, so the record must
    // start empty.
    fake::reset();
    tovra cluster;
    ASSERT_EQ(cluster.connect("vcan0"), 0);
    cluster.setMph(30);
    cluster.setRpm(1200);
    cluster.sendData();
    // Keyed by identifier so that the steps can feed the frames in an order of their own, whatever
    // order they were sent in.
    std::map<canid_t, can_frame> frames;
    for (const fake::Call& call : fake::calls("write")) {
        const can_frame frame = frameOf(call);
        frames[frame.can_id] = frame;
    }
    struct Step {
        canid_t id;
        // The complete mask expected after this step, not just what the step adds: known bits pile
        // up and stay.
        unsigned int known;
    };
    tovradec decoder;
    EXPECT_EQ(decoder.gauges().m_known, 0U);
    const unsigned int speed = tovradec::kKnowSpeed;
    const unsigned int display = speed | tovradec::kKnowDisplay;
    const unsigned int rpm = display | tovradec::kKnowRpm | tovradec::kKnowLamps;
    // 0x312 carries no value and adds no bit. 0x308 adds two, because the lamps are split over
    // 0x200 (five bits of byte 0) and 0x308 (two bits of byte 3), and 0x200 has already come.
    for (const Step& step : {Step{0x200, speed}, Step{0x312, speed}, Step{0x210, display},
                             Step{0x308, rpm}, Step{0x608, rpm | tovradec::kKnowCoolant}}) {
        decoder.feed(frames.at(step.id), 0);
        EXPECT_EQ(decoder.gauges().m_known, step.known) << std::hex << step.id;
    }
    tovradec lampsNeedBoth;
    lampsNeedBoth.feed(frames.at(0x308), 0);
    // With 0x308 alone the engine speed is known but five of the seven lamps are not, so the lamp
    // bit must stay off.
    EXPECT_EQ(lampsNeedBoth.gauges().m_known, tovradec::kKnowRpm);
    EXPECT_EQ(lampsNeedBoth.gauges().m_rpm, 1200U);
}

TEST(Decoder, StampsFarApartGiveASlowRateNotAnOverflow)
{
    tovradec decoder;
    can_frame frame{};
    // The bytes stay zero, which is a clean 0x312, so this test is about time alone.
    frame.can_id = 0x312;
    frame.can_dlc = 8;
    const int index = tovradec::indexOf(0x312);
    decoder.feed(frame, 0);
    // A gap of 2^62 microseconds fits an int64_t, but doubling it does not. Averaging that
    // multiplies the gap before dividing would overflow here.
    decoder.feed(frame, INT64_C(1) << 62);
    EXPECT_EQ(decoder.frameCount(index), 2U);
    EXPECT_EQ(decoder.lastSeenUs(index), INT64_C(1) << 62);
    EXPECT_LT(decoder.rateMilliHz(index), 1U);  // slower than once an hour
    // ...and the rate recovers once frames come every 100 ms again.
    int64_t t = INT64_C(1) << 62;
    // The huge gap may weigh on a smoothed rate for a while; after 300 regular frames it must have
    // faded to within 10 of 10000 millihertz.
    for (int i = 0; i < 300; ++i) {
        t += 100000;
        decoder.feed(frame, t);
    }
    EXPECT_NEAR(decoder.rateMilliHz(index), 10000.0, 10.0);
}

TEST(Decoder, CountsLastSeenAndRatePerIdentifier)
{
    tovradec decoder;
    can_frame frame{};
    frame.can_id = 0x312;
    frame.can_dlc = 8;
    const int index = tovradec::indexOf(0x312);
    // The index goes into the per-identifier getters below, so a negative result has to stop the
    // test here.
    ASSERT_GE(index, 0);
    // -1 means never seen; 0 could not mean that, since it is a valid stamp. The rate of such an
    // identifier is 0.
    EXPECT_EQ(decoder.lastSeenUs(index), -1);
    EXPECT_EQ(decoder.rateMilliHz(index), 0U);
    int64_t t = 5000000;
    for (int i = 0; i < 50; ++i, t += 100000) {
        decoder.feed(frame, t);
    }
    EXPECT_EQ(decoder.frameCount(index), 50U);
    // The loop steps t after feeding, so t is one interval ahead: the last of the 50 frames came
    // at 9900000 while t is 10000000.
    EXPECT_EQ(decoder.lastSeenUs(index), t - 100000);
    EXPECT_EQ(decoder.rateMilliHz(index), 10000U);  // every 100 ms: 10 per second
    // The rate follows a new pace: every 200 ms after enough frames.
    for (int i = 0; i < 100; ++i, t += 200000) {
        decoder.feed(frame, t);
    }
    // The first of these 100 frames still comes 100 ms after the one before, the other 99 gaps are
    // 200 ms. The old pace fades gradually, hence the tolerance of 5.
    EXPECT_NEAR(decoder.rateMilliHz(index), 5000.0, 5.0);
    // The other identifiers are untouched; timeval stamps are microseconds too.
    const int other = tovradec::indexOf(0x608);
    EXPECT_EQ(decoder.frameCount(other), 0U);
    frame.can_id = 0x608;
    frame.data[0] = 80;
    decoder.feed(frame, timeval{1700000000, 250});
    EXPECT_EQ(decoder.lastSeenUs(other), INT64_C(1700000000000250));
    // 50 + 100 frames of 0x312 and one of 0x608. That single 0x608 is what counts as a set,
    // although the other frames of a set never came.
    EXPECT_EQ(decoder.totalCount(), 151U);
    EXPECT_EQ(decoder.setCount(), 1U);
}

// A clean set from the encoders, then one changed frame.
struct Malformed {
    std::string what;
    canid_t id;                               // the clean frame to start from
    std::vector<std::pair<int, __u8>> bytes;  // data[i] = value
    int dlc;                                  // -1: keep 8
    canid_t new_id;                           // 0: keep
    // The exact bits feed() must return; more than one may be set, as for 0x208 at 256.12 mph.
    unsigned int expected;
};

std::vector<Malformed> malformedFrames()
{
    // Pairs are high byte x 250 + low byte, so a low byte above 249 is bad and 28, 1 is rpm 7001.
    // The clean speed of 57 mph is 1425 units, or 5, 175; low bytes of 150 make it 1400, or 56
    // mph. Speed changes go into both copies unless a mismatch is wanted. A changed 0x208 also
    // disagrees with the 0x200 before it, while a changed 0x200 is not held against the 0x208 of
    // the set before.
    std::vector<Malformed> cases = {
        {"0x200 of length 7", 0x200, {}, 7, 0, tovradec::kBadLength},
        {"0x608 of length 0", 0x608, {{0, 200}}, 0, 0, tovradec::kBadLength},
        {"0x312 of length 9", 0x312, {}, 9, 0, tovradec::kBadLength},
        {"rpm lbyte 250", 0x308, {{1, 0}, {2, 250}}, -1, 0, tovradec::kBadPair},
        {"speed lbyte 250, both copies",
         0x200,
         {{2, 1}, {3, 250}, {4, 1}, {5, 250}},
         -1,
         0,
         tovradec::kBadPair},
        {"speed lbyte 255", 0x200, {{2, 0}, {3, 255}, {4, 0}, {5, 255}}, -1, 0, tovradec::kBadPair},
        {"0x200 copies disagree", 0x200, {{5, 150}}, -1, 0, tovradec::kSpeedMismatch},
        {"0x208 copies disagree", 0x208, {{7, 150}}, -1, 0, tovradec::kSpeedMismatch},
        {"0x208 differs from 0x200", 0x208, {{5, 150}, {7, 150}}, -1, 0, tovradec::kSpeedMismatch},
        {"rpm 7001", 0x308, {{1, 28}, {2, 1}}, -1, 0, tovradec::kOutOfRange},
        {"rpm 7250", 0x308, {{1, 29}, {2, 0}}, -1, 0, tovradec::kOutOfRange},
        {"speed 256 mph",
         0x200,
         {{2, 25}, {3, 150}, {4, 25}, {5, 150}},
         -1,
         0,
         tovradec::kOutOfRange},
        {"speed 0x208 256.12 mph",
         0x208,
         {{4, 0x19}, {5, 0x99}, {6, 0x19}, {7, 0x99}},
         -1,
         0,
         tovradec::kOutOfRange | tovradec::kSpeedMismatch},
        {"coolant byte 1", 0x608, {{0, 1}}, -1, 0, tovradec::kOutOfRange},
        {"coolant byte 39", 0x608, {{0, 39}}, -1, 0, tovradec::kOutOfRange},
        {"coolant byte 177", 0x608, {{0, 177}}, -1, 0, tovradec::kOutOfRange},
        {"display data[3] 0x81", 0x210, {{3, 0x81}}, -1, 0, tovradec::kUnusedBit},
        {"unknown 0x201", 0x200, {}, -1, 0x201, tovradec::kUnknownId},
        {"unknown 0x000", 0x200, {}, -1, 0x000, tovradec::kUnknownId},
        {"unknown 0x7FF", 0x200, {}, -1, 0x7FF, tovradec::kUnknownId},
        {"extended 0x200", 0x200, {}, -1, 0x200 | CAN_EFF_FLAG, tovradec::kUnknownId},
        {"remote 0x308", 0x308, {}, -1, 0x308 | CAN_RTR_FLAG, tovradec::kUnknownId},
        {"error frame", 0x200, {}, -1, 0x200 | CAN_ERR_FLAG, tovradec::kUnknownId},
    };
    // Every bit of every byte that always stays 0.
    const std::map<canid_t, std::vector<int>> reserved = {{0x200, {1, 6, 7}},
                                                          {0x208, {0, 1, 2, 3}},
                                                          {0x210, {0, 1, 2, 6}},
                                                          {0x308, {0, 4, 5, 6, 7}},
                                                          {0x312, {0, 1, 2, 3, 4, 5, 6, 7}},
                                                          {0x550, {1, 2, 3, 4, 5, 6, 7}},
                                                          {0x608, {1, 2, 3, 4, 5, 6, 7}}};
    for (const auto& entry : reserved) {
        for (int byte : entry.second) {
            for (int bit = 0; bit < 8; ++bit) {
                // One case per bit, so a check that misses a single bit is caught. The label
                // prints the identifier in decimal: 0x200 appears as 512.
                cases.push_back({"reserved byte " + std::to_string(byte) + " bit " +
                                     std::to_string(bit) + " of " + std::to_string(entry.first),
                                 entry.first,
                                 {{byte, static_cast<__u8>(1U << bit)}},
                                 -1,
                                 0,
                                 tovradec::kReservedByte});
            }
        }
    }
    // Every bit that no flag maps to, in the lamp, display and alert bytes
    // (their clean value is 0 in the set below, except 0x550 data[0] = 0x30).
    struct FlagByte {
        canid_t id;
        int byte;
        // Bits of the byte that carry a flag; those are skipped below, as they are legal.
        __u8 used;
        __u8 clean;
    };
    for (const FlagByte& f : {FlagByte{0x200, 0, 0x3E, 0}, FlagByte{0x308, 3, 0x03, 0},
                              FlagByte{0x210, 3, 0x80, 0x80}, FlagByte{0x210, 4, 0x09, 0},
                              FlagByte{0x210, 5, 0x0B, 0x01}, FlagByte{0x550, 0, 0x30, 0x30}}) {
        for (int bit = 0; bit < 8; ++bit) {
            const auto mask = static_cast<__u8>(1U << bit);
            if ((f.used & mask) == 0) {
                cases.push_back({"unused bit " + std::to_string(bit) + " of byte " +
                                     std::to_string(f.byte) + " of " + std::to_string(f.id),
                                 f.id,
                                 {{f.byte, static_cast<__u8>(f.clean | mask)}},
                                 -1,
                                 0,
                                 tovradec::kUnusedBit});
            }
        }
    }
    return cases;
}

TEST(Decoder, EachMalformedFrameRaisesExactlyItsAnomaly)
{
    fake::reset();
    tovra cluster;
    ASSERT_EQ(cluster.connect("vcan0"), 0);
    cluster.setMph(57);
    cluster.setRpm(2500);
    cluster.setCWTemp(90);
    cluster.setDisplay(0x05);
    cluster.setDisplayMph(57);
    // An alert is needed so that 0x550 is sent too; the table has cases that start from it, and
    // clean.at() would throw without it.
    cluster.setAlert(6);
    cluster.sendData();
    std::vector<can_frame> set;
    std::map<canid_t, can_frame> clean;
    for (const fake::Call& call : fake::calls("write")) {
        set.push_back(frameOf(call));
        clean[set.back().can_id] = set.back();
    }
    ASSERT_EQ(set.size(), 7U);

    for (const Malformed& c : malformedFrames()) {
        SCOPED_TRACE(c.what);
        // A new decoder for each case, primed with the full clean set: the anomaly counts start at
        // 0, each identifier has been seen once, and a changed 0x208 has a 0x200 to be compared
        // with.
        tovradec decoder;
        for (const can_frame& frame : set) {
            ASSERT_EQ(decoder.feed(frame, 0), 0U);
        }
        // A copy, taken before the changed frame is fed, to compare with afterwards.
        const tovraGauges before = decoder.gauges();
        can_frame frame = clean.at(c.id);
        for (const auto& b : c.bytes) {
            frame.data[b.first] = b.second;
        }
        // Length 0 is a case of its own, which is why -1 and not 0 stands for keeping the length.
        if (c.dlc >= 0) {
            frame.can_dlc = static_cast<__u8>(c.dlc);
        }
        // A new_id of 0 normally means keep, but 0x000 is also one of the unknown identifiers
        // tested. The expected anomaly tells the two apart.
        if (c.new_id != 0 || c.expected == tovradec::kUnknownId) {
            frame.can_id = c.new_id;
        }
        EXPECT_EQ(decoder.feed(frame, 1000), c.expected);
        EXPECT_EQ(decoder.anomaliesSeen(), c.expected);
        // Checks the bits that must stay at 0 as well as the expected ones; a frame with two
        // anomalies counts once under each.
        for (unsigned int bit = 1; bit < (1U << tovradec::kAnomalyKinds); bit <<= 1) {
            EXPECT_EQ(decoder.anomalyCount(bit), (c.expected & bit) != 0 ? 1U : 0U)
                << tovradec::anomalyName(bit);
        }
        const bool unknown = c.expected == tovradec::kUnknownId;
        EXPECT_EQ(decoder.unknownCount(), unknown ? 1U : 0U);
        const int index = tovradec::indexOf(c.id);
        // A frame with a known identifier is counted even when its length or content is bad, so it
        // makes 2. An unknown one leaves the original identifier at 1.
        EXPECT_EQ(decoder.frameCount(index), unknown ? 1U : 2U);
        // Neither a frame of the wrong length nor a stranger changes a gauge.
        if (c.expected == tovradec::kBadLength || unknown) {
            EXPECT_TRUE(decoder.gauges() == before);
        }
    }
}

// Speeds in the 1/25 mph steps a driver sends, bytes written by hand: the
// pair is 25 x mph in base 250, the same in both copies of 0x200 (data[2..5])
// and of 0x208 (data[4..7]).
TEST(Decoder, FineSpeedsAreSpeedsWithTheirFraction)
{
    struct Case {
        const char* what;
        __u8 hbyte;
        __u8 lbyte;
        // The speed in 1/25 mph, exactly as the pair gives it; mph is this divided by 25 without
        // the remainder. For 0x08, 0xD2 that is 8 x 250 + 210 = 2210 units, or 88 mph and 10/25.
        unsigned int units;
        unsigned int mph;  // whole mph, rounded down
        unsigned int anomalies;
    };
    // 250 units appear twice: as 0, 250 the value is still read but the pair is bad, as 1, 0 it is
    // right. The range ends at 25 x 250 + 149 = 6399, since 6400 is a full 256 mph.
    const Case cases[] = {
        {"0.04 mph", 0x00, 0x01, 1, 0, 0},
        {"1.04 mph", 0x00, 0x1A, 26, 1, 0},
        {"9.96 mph", 0x00, 0xF9, 249, 9, 0},
        {"10 mph", 0x00, 0xFA, 250, 10, tovradec::kBadPair},
        {"10 mph as sent", 0x01, 0x00, 250, 10, 0},
        {"88 mph", 0x08, 0xC8, 2200, 88, 0},
        {"88.4 mph", 0x08, 0xD2, 2210, 88, 0},
        {"88.96 mph", 0x08, 0xE0, 2224, 88, 0},
        {"255 mph", 0x19, 0x7D, 6375, 255, 0},
        {"255.96 mph, the most a driver sends", 0x19, 0x95, 6399, 255, 0},
        {"256 mph", 0x19, 0x96, 6400, 256, tovradec::kOutOfRange},
        {"256.12 mph", 0x19, 0x99, 6403, 256, tovradec::kOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        can_frame f200{};
        f200.can_id = 0x200;
        f200.can_dlc = 8;
        f200.data[2] = f200.data[4] = c.hbyte;
        f200.data[3] = f200.data[5] = c.lbyte;
        can_frame f208{};
        f208.can_id = 0x208;
        f208.can_dlc = 8;
        f208.data[4] = f208.data[6] = c.hbyte;
        f208.data[5] = f208.data[7] = c.lbyte;
        tovradec decoder;
        EXPECT_EQ(decoder.feed(f200, 0), c.anomalies);
        EXPECT_EQ(decoder.gauges().m_speed_units, c.units);
        EXPECT_EQ(decoder.gauges().m_mph, c.mph);
        // 0x208 repeats the speed of 0x200, so it must raise the same bits and no mismatch, also
        // when the value is out of range.
        EXPECT_EQ(decoder.feed(f208, 1000), c.anomalies);
        EXPECT_EQ(decoder.gauges().m_speed_units, c.units);
        EXPECT_EQ(decoder.gauges().m_mph, c.mph);
        // Both frames carry the value and each is counted, hence 2.
        EXPECT_EQ(decoder.anomalyCount(tovradec::kOutOfRange),
                  (c.anomalies & tovradec::kOutOfRange) != 0 ? 2U : 0U);
    }
}

// A change of a fraction alone is a change of the gauges.
TEST(Decoder, GaugesDifferByTheFractionAlone)
{
    tovraGauges a;
    tovraGauges b;
    // Whole mph are equal on purpose; 2200 and 2210 units are 88 and 88.4 mph, so a comparison
    // that left out the units would see no change.
    a.m_mph = b.m_mph = 88;
    a.m_speed_units = 2200;
    b.m_speed_units = 2210;
    EXPECT_TRUE(a != b);
}

TEST(Decoder, OutOfRangeValuesAreShownAsSent)
{
    tovradec decoder;
    can_frame rpm{};
    rpm.can_id = 0x308;
    rpm.can_dlc = 8;
    rpm.data[1] = 40;
    rpm.data[2] = 7;
    EXPECT_EQ(decoder.feed(rpm, 0), tovradec::kOutOfRange);
    // 40 x 250 + 7 = 10007. The decoder flags the value but does not cap it at 7000, unlike the
    // setter.
    EXPECT_EQ(decoder.gauges().m_rpm, 10007U);
    can_frame coolant{};
    coolant.can_id = 0x608;
    coolant.can_dlc = 8;
    coolant.data[0] = 20;
    EXPECT_EQ(decoder.feed(coolant, 0), tovradec::kOutOfRange);
    // The byte is the temperature plus 40, so 20 reads as -20.
    EXPECT_EQ(decoder.gauges().m_coolant, -20);
    // A new tovra sends 0, which reads as -40 like on the cluster.
    coolant.data[0] = 0;
    // 0 is accepted although 1 and 39 are out of range. The result also shows that feed() returns
    // the bits of the current frame only, since earlier frames here did raise one.
    EXPECT_EQ(decoder.feed(coolant, 0), 0U);
    EXPECT_EQ(decoder.gauges().m_coolant, -40);
}

TEST(Decoder, AnomalyNamesAreDistinct)
{
    std::map<std::string, unsigned int> names;
    for (unsigned int bit = 1; bit < (1U << tovradec::kAnomalyKinds); bit <<= 1) {
        // Keyed by the text, so two bits sharing a name would collapse into one entry and make the
        // size too small.
        names[tovradec::anomalyName(bit)] = bit;
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(tovradec::kAnomalyKinds));
    EXPECT_EQ(names.count("?"), 0U);
    // Names exist for single bits only; a combination such as 0x03 gives "?", so a mask has to be
    // split up before naming.
    EXPECT_STREQ(tovradec::anomalyName(0x03), "?");
}

}  // namespace
