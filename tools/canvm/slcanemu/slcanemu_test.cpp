// The adapter emulator's protocol, frame lengths and bus, driven with a made-up clock.
#include "bus.h"
#include "framebits.h"
#include "protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using namespace slcanemu;

namespace {

struct ParseCase {
    const char* m_line;
    bool m_ok;
    CommandKind m_kind;
    const char* m_encoded;  // for a frame: how an adapter would pass it on
};

// Named by its line: gtest would otherwise print the case's bytes, padding
// and all.
void PrintTo(const ParseCase& c, std::ostream* out)
{
    *out << '"' << c.m_line << '"';
}

class SlcanemuParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SlcanemuParse, AcceptsGoodAndRefusesBrokenCommands)
{
    const ParseCase& c = GetParam();
    const ParseResult result = parseCommand(c.m_line);
    EXPECT_EQ(result.m_ok, c.m_ok) << result.m_error;
    if (!c.m_ok) {
        EXPECT_FALSE(result.m_error.empty());
        return;
    }
    EXPECT_EQ(result.m_command.m_kind, c.m_kind);
    if (c.m_kind == CommandKind::Transmit) {
        EXPECT_EQ(encodeFrame(result.m_command.m_frame), c.m_encoded);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SlcanemuParse,
    ::testing::Values(ParseCase{"", true, CommandKind::Empty, ""},
                      ParseCase{"O", true, CommandKind::Open, ""},
                      ParseCase{"L", true, CommandKind::ListenOnly, ""},
                      ParseCase{"C", true, CommandKind::Close, ""},
                      ParseCase{"S0", true, CommandKind::Bitrate, ""},
                      ParseCase{"S8", true, CommandKind::Bitrate, ""},
                      ParseCase{"V", true, CommandKind::Version, ""},
                      ParseCase{"F", true, CommandKind::Flags, ""},
                      ParseCase{"t1232aabb", true, CommandKind::Transmit, "t1232AABB"},
                      ParseCase{"t7FF0", true, CommandKind::Transmit, "t7FF0"},
                      ParseCase{"t00081122334455667788", true, CommandKind::Transmit,
                                "t00081122334455667788"},
                      ParseCase{"T1FFFFFFF1ff", true, CommandKind::Transmit, "T1FFFFFFF1FF"},
                      ParseCase{"r1238", true, CommandKind::Transmit, "r1238"},
                      ParseCase{"R000000010", true, CommandKind::Transmit, "R000000010"},
                      // broken
                      ParseCase{"S9", false, CommandKind::Empty, ""},
                      ParseCase{"S", false, CommandKind::Empty, ""},
                      ParseCase{"S44", false, CommandKind::Empty, ""},
                      ParseCase{"Ox", false, CommandKind::Empty, ""},
                      ParseCase{"X", false, CommandKind::Empty, ""},
                      ParseCase{"t800", false, CommandKind::Empty, ""},
                      ParseCase{"t12", false, CommandKind::Empty, ""},
                      ParseCase{"t12G0", false, CommandKind::Empty, ""},
                      ParseCase{"t1239", false, CommandKind::Empty, ""},
                      ParseCase{"t1232AA", false, CommandKind::Empty, ""},
                      ParseCase{"t1231AAB", false, CommandKind::Empty, ""},
                      ParseCase{"t1231ZZ", false, CommandKind::Empty, ""},
                      ParseCase{"T200000000", false, CommandKind::Empty, ""},
                      ParseCase{"r1231AA", false, CommandKind::Empty, ""}));

TEST(SlcanemuParse, BitrateSettingsAreTheNineStandardRates)
{
    const long expected[] = {10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000};
    for (int i = 0; i <= 8; ++i) {
        const std::string line = "S" + std::to_string(i);
        EXPECT_EQ(parseCommand(line).m_command.m_bitrate, expected[i]) << line;
    }
}

// Frames whose bits were written out by hand (CRC-15 by long division with 0xC599):
//
// A: base 0x000, no data. SOF 0, ID 00000000000, RTR 0, IDE 0, r0 0, DLC 0000, CRC (of zeros)
//    000000000000000: 34 zero bits. Stuffed (stuff bits in brackets):
//    00000[1]00000[1]00000[1]00000[1]00000[1]00000[1]0000 -> 6 stuff bits, 40 + 10 = 50 bits.
// B: base 0x123, 2 bytes 11 22. 0 00100100011 0 0 0 0010 00010001 00100010, CRC 000010010110111
//    (0x04B7): 50 bits. Stuffed: 00010010001100000[1]1000010001001000100000[1]10010110111
//    -> 2 stuff bits, 52 + 10 = 62 bits.
// C: extended remote 0x1FFFFFFF, length 0. 0 11111111111 1(SRR) 1(IDE) 111111111111111111 1(RTR)
//    0 0 0000, CRC 110111101001101 (0x6F4D): 54 bits. Stuffed:
//    011111[0]11111[0]11111[0]11111[0]11111[0]11111[0]1100000[1]0110111101001101
//    -> 7 stuff bits, 61 + 10 = 71 bits.
// D: base 0x555, 8 bytes AA. 0 10101010101 0 0 0 1000 then 10101010 eight times, CRC
//    111110111001110 (0x7DCE): 98 bits. The only run of five is the CRC's 11111[0] -> 1 stuff
//    bit, 99 + 10 = 109 bits.
struct LengthCase {
    Frame m_frame;
    uint16_t m_crc;
    int m_stuffBits;
    int m_frameBits;
};

void PrintTo(const LengthCase& c, std::ostream* out)
{
    *out << "id 0x" << std::hex << c.m_frame.m_id << std::dec << ", " << c.m_frameBits << " bits";
}

Frame frame(uint32_t id, bool extended, bool remote, uint8_t dlc, std::vector<uint8_t> data)
{
    Frame f;
    f.m_id = id;
    f.m_extended = extended;
    f.m_remote = remote;
    f.m_dlc = dlc;
    for (size_t i = 0; i < data.size(); ++i)
        f.m_data[i] = data[i];
    return f;
}

class SlcanemuLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(SlcanemuLength, CountsStuffBitsAsWrittenOutByHand)
{
    const LengthCase& c = GetParam();
    std::vector<bool> bits = unstuffedBits(c.m_frame);
    uint16_t crc = 0;
    for (size_t i = bits.size() - 15; i < bits.size(); ++i)
        crc = static_cast<uint16_t>(crc << 1 | bits[i]);
    EXPECT_EQ(crc, c.m_crc);
    EXPECT_EQ(stuffBitCount(bits), c.m_stuffBits);
    EXPECT_EQ(frameBits(c.m_frame), c.m_frameBits);
}

INSTANTIATE_TEST_SUITE_P(
    HandCounted, SlcanemuLength,
    ::testing::Values(LengthCase{frame(0x000, false, false, 0, {}), 0x0000, 6, 50},
                      LengthCase{frame(0x123, false, false, 2, {0x11, 0x22}), 0x04B7, 2, 62},
                      LengthCase{frame(0x1FFFFFFF, true, true, 0, {}), 0x6F4D, 7, 71},
                      LengthCase{frame(0x555, false, false, 8,
                                       {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}),
                                 0x7DCE, 1, 109}));

TEST(SlcanemuTimeline, ParsesPhasesAndRefusesBrokenOnes)
{
    std::vector<Phase> t;
    std::string error;
    ASSERT_TRUE(parseTimeline("present:2000,absent:3000,present", t, error)) << error;
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].m_condition, Condition::Present);
    EXPECT_EQ(t[0].m_durationUs, 2000000);
    EXPECT_EQ(t[1].m_condition, Condition::Absent);
    EXPECT_EQ(t[2].m_durationUs, -1);
    for (const char* bad : {"", "gone", "present:", "present:0", "present:12x,absent", "absent:100",
                            "absent,present", "present:5,"}) {
        error.clear();
        EXPECT_FALSE(parseTimeline(bad, t, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// ---- the bus, with a clock the test moves

BusConfig config(const char* cluster, bool reports, int adapters = 1)
{
    BusConfig c;
    std::string error;
    EXPECT_TRUE(parseTimeline(cluster, c.m_timeline, error)) << error;
    c.m_reports = reports;
    c.m_adapters = adapters;
    return c;
}

// The lines an adapter sent its host, CR and BEL as their own entries.
std::vector<std::string> lines(const std::string& output)
{
    std::vector<std::string> out;
    std::string line;
    for (char c : output) {
        if (c == '\a') {
            out.push_back("BEL");
        } else if (c == '\r') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

std::vector<std::string> repeat(const std::string& line, int times)
{
    return std::vector<std::string>(static_cast<size_t>(times), line);
}

std::vector<std::string> join(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The controller states the bus's log names, in order.
std::vector<std::string> states(const std::vector<std::string>& log)
{
    std::vector<std::string> out;
    for (const std::string& l : log) {
        for (const char* s : {"error-active", "error-warning", "error-passive", "bus-off"}) {
            if (l.find(std::string(" ") + s + " tec") != std::string::npos) out.push_back(s);
        }
    }
    return out;
}

constexpr int64_t kSecond = 1000000;

struct ModeCase {
    const char* m_name;
    const char* m_cluster;
    bool m_reports;
    long m_clusterBitrate;
    std::vector<std::string> m_output;  // after "S4", "O" and one frame, within 2 s
    std::vector<std::string> m_states;
    long m_sent;
};

void PrintTo(const ModeCase& c, std::ostream* out)
{
    *out << c.m_name;
}

class SlcanemuMode : public ::testing::TestWithParam<ModeCase> {};

// One frame at 125 kbit/s, with 2 s of bus time to retry it: the rules of fault confinement give
// +8 per error from 0, warning at 96 (12th error), passive at 128 (16th), bus-off at 256 (32nd).
TEST_P(SlcanemuMode, StateSequence)
{
    const ModeCase& c = GetParam();
    BusConfig cfg = config(c.m_cluster, c.m_reports);
    cfg.m_clusterBitrate = c.m_clusterBitrate;
    Bus bus(cfg, 0);
    bus.feed(0, "S4\rO\rt1232AABB\r", 0);
    for (int64_t t = 0; t <= 2 * kSecond; t += 100)
        bus.advance(t);
    EXPECT_EQ(lines(bus.takeOutput(0)), c.m_output);
    EXPECT_EQ(states(bus.takeLog()), c.m_states);
    EXPECT_EQ(bus.counts(0).m_sent, c.m_sent);
}

const std::vector<std::string> kOpened = {"", "", "z"};

INSTANTIATE_TEST_SUITE_P(
    Modes, SlcanemuMode,
    ::testing::Values(
        ModeCase{"present", "present", true, 0, kOpened, {}, 1},
        ModeCase{"absent_reports",
                 "absent",
                 true,
                 0,
                 join({kOpened, repeat("e1a", 12), {"sw000096"}, repeat("e1a", 4), {"sp000128"}}),
                 {"error-warning", "error-passive"},
                 0},
        ModeCase{
            "absent_silent", "absent", false, 0, kOpened, {"error-warning", "error-passive"}, 0},
        ModeCase{"fault_reports",
                 "fault",
                 true,
                 0,
                 join({kOpened,
                       repeat("e1B", 12),
                       {"sw000096"},
                       repeat("e1B", 4),
                       {"sp000128"},
                       repeat("e1B", 16),
                       {"sb000256"}}),
                 {"error-warning", "error-passive", "bus-off"},
                 0},
        ModeCase{"fault_silent",
                 "fault",
                 false,
                 0,
                 kOpened,
                 {"error-warning", "error-passive", "bus-off"},
                 0},
        ModeCase{"wrong_bitrate",
                 "present",
                 false,
                 500000,
                 kOpened,
                 {"error-warning", "error-passive", "bus-off"},
                 0},
        ModeCase{"right_bitrate", "present", false, 125000, kOpened, {}, 1},
        // Cut for 100 ms, then back: the retried head frame is sent, one success takes tec from
        // 128 to 127 (warning), and there is no more frame to bring it lower.
        ModeCase{"cut_and_back",
                 "absent:100,present",
                 true,
                 0,
                 join({kOpened,
                       repeat("e1a", 12),
                       {"sw000096"},
                       repeat("e1a", 4),
                       {"sp000128"},
                       {"sw000127"}}),
                 {"error-warning", "error-passive", "error-warning"},
                 1}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.m_name; });

TEST(SlcanemuBus, NobodyAcknowledgingHoldsTheSenderAtPassiveRetryingItsHeadFrame)
{
    Bus bus(config("absent", false), 0);
    bus.feed(0, "S4\rO\rt0000\r", 0);
    for (int64_t t = 0; t <= 5 * kSecond; t += 1000)
        bus.advance(t);
    EXPECT_EQ(bus.state(0), ControllerState::Passive);
    EXPECT_EQ(bus.transmitErrors(0), 128);
    // Frame A: 40 stuffed bits, CRC delimiter and ACK slot, 17 bits of error and intermission,
    // and from the 16th error on 8 bits of suspended transmission: 59 or 67 bits at 8 us.
    const long attempts = 16 + (5 * kSecond - 16 * 59 * 8) / (67 * 8);
    EXPECT_NEAR(bus.counts(0).m_ackErrors, attempts, 1);
    EXPECT_EQ(bus.counts(0).m_sent, 0);
}

TEST(SlcanemuBus, PacesFramesAtTheBitRate)
{
    Bus bus(config("present", false), 0);
    std::string ten = "S4\rO\r";
    for (int i = 0; i < 10; ++i)
        ten += "t5558AAAAAAAAAAAAAAAA\r";
    bus.feed(0, ten, 0);
    // Frame D is 109 bits, with the intermission 112: 896 us each at 125 kbit/s.
    bus.advance(10 * 896 - 1);
    EXPECT_EQ(bus.counts(0).m_sent, 9);
    bus.advance(10 * 896);
    EXPECT_EQ(bus.counts(0).m_sent, 10);
    EXPECT_EQ(bus.nextEventUs(), -1);
}

TEST(SlcanemuBus, CarriesFramesToTheOtherAdapterWhichAcknowledgesThemWithoutACluster)
{
    Bus bus(config("absent", false, 2), 0);
    bus.feed(1, "S4\rO\r", 0);
    bus.feed(0, "S4\rO\rt1232AABB\rT1FFFFFFF0\r", 0);
    bus.advance(kSecond);
    EXPECT_EQ(lines(bus.takeOutput(1)),
              (std::vector<std::string>{"", "", "t1232AABB", "T1FFFFFFF0"}));
    EXPECT_EQ(bus.counts(0).m_sent, 2);
    EXPECT_EQ(bus.counts(1).m_received, 2);
    // Closed, the other adapter no longer acknowledges.
    bus.feed(1, "C\r", kSecond);
    bus.feed(0, "t1230\r", kSecond);
    bus.advance(2 * kSecond);
    EXPECT_EQ(bus.counts(0).m_sent, 2);
    EXPECT_EQ(bus.state(0), ControllerState::Passive);
}

TEST(SlcanemuBus, AFullBufferStopsReadingOrAnswersBell)
{
    for (WhenFull how : {WhenFull::StopReading, WhenFull::Bell}) {
        BusConfig cfg = config("absent", false);
        cfg.m_bufferFrames = 2;
        cfg.m_whenFull = how;
        Bus bus(cfg, 0);
        bus.feed(0, "S4\rO\rt1230\rt1240\rt1250\rt1260\rt1270\r", 0);
        const std::vector<std::string> out = lines(bus.takeOutput(0));
        EXPECT_EQ(bus.counts(0).m_queued, 2);
        if (how == WhenFull::StopReading) {
            EXPECT_EQ(out, (std::vector<std::string>{"", "", "z", "z"}));
            EXPECT_FALSE(bus.wantsInput(0));
            EXPECT_EQ(bus.counts(0).m_droppedFull, 0);
        } else {
            EXPECT_EQ(out, (std::vector<std::string>{"", "", "z", "z", "BEL", "BEL", "BEL"}));
            EXPECT_TRUE(bus.wantsInput(0));
            EXPECT_EQ(bus.counts(0).m_droppedFull, 3);
        }
    }
}

TEST(SlcanemuBus, TheTimelineStartsWhenTheHostFirstOpensAnAdapter)
{
    Bus bus(config("absent:100,present", false), 0);
    bus.feed(0, "S4\r", 0);
    bus.feed(0, "O\rt1230\r", 5 * kSecond);  // long after the emulator started
    bus.advance(5 * kSecond + 50000);
    EXPECT_EQ(bus.counts(0).m_sent, 0);
    EXPECT_GT(bus.counts(0).m_ackErrors, 0);
    bus.advance(5 * kSecond + 200000);
    EXPECT_EQ(bus.counts(0).m_sent, 1);
}

TEST(SlcanemuBus, StoppedReadingResumesWhenTheHeadFrameLeaves)
{
    BusConfig cfg = config("absent:50,present", false);
    cfg.m_bufferFrames = 1;
    Bus bus(cfg, 0);
    bus.feed(0, "S4\rO\rt1230\rt1240\rt1250\r", 0);
    EXPECT_FALSE(bus.wantsInput(0));
    bus.advance(kSecond);
    EXPECT_EQ(bus.counts(0).m_sent, 3);
    EXPECT_TRUE(bus.wantsInput(0));
}

TEST(SlcanemuBus, RefusesWhatTheAdapterCannotDo)
{
    Bus bus(config("present", false), 0);
    // Open before a bit rate, a frame while closed, a bit rate while open, a frame listen-only.
    bus.feed(0, "O\rt1230\rS4\rO\rS5\rC\rL\rt1230\rC\r", 0);
    EXPECT_EQ(lines(bus.takeOutput(0)),
              (std::vector<std::string>{"BEL", "BEL", "", "", "BEL", "", "", "BEL", ""}));
    EXPECT_EQ(bus.counts(0).m_refused, 4);
    EXPECT_EQ(bus.counts(0).m_queued, 0);
}

TEST(SlcanemuBus, BusOffDropsFramesUntilCloseAndOpen)
{
    Bus bus(config("fault:1000,present", true), 0);
    bus.feed(0, "S4\rO\rt1230\r", 0);
    bus.advance(900000);
    ASSERT_EQ(bus.state(0), ControllerState::BusOff);
    bus.takeOutput(0);
    bus.feed(0, "t1240\r", 1100000);
    bus.advance(1200000);
    EXPECT_EQ(lines(bus.takeOutput(0)), (std::vector<std::string>{"BEL"}));
    EXPECT_EQ(bus.counts(0).m_droppedBusOff, 2);  // the one queued and the one refused
    bus.feed(0, "C\rO\rt1250\r", 1200000);
    bus.advance(1300000);
    EXPECT_EQ(bus.state(0), ControllerState::Active);
    EXPECT_EQ(bus.counts(0).m_sent, 1);
}

}  // namespace
