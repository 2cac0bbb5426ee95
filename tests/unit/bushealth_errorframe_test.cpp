// The error frame decoder against real error frames: the ones Debian's 6.1 kernel made from the
// emulated slcan adapter's reports in the VM (candump -L), and others laid out by hand from
// <linux/can/error.h>'s description of the classes and data bytes.
#include "errorframe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>

namespace {

using bushealth::CanState;
using bushealth::ErrorFrame;

struct ErrorFrameCase {
    const char* m_name;
    uint32_t m_id;
    std::array<uint8_t, 8> m_data;
    // expected
    bool m_noAck, m_busError, m_busOff, m_restarted, m_rxOverflow;
    bool m_hasState;
    CanState m_state;
    bool m_hasCounters;
    uint8_t m_tx, m_rx;
    uint8_t m_protocolType, m_protocolLocation;
};

// Named by its name: gtest would otherwise print the case's bytes, padding
// and all.
void PrintTo(const ErrorFrameCase& c, std::ostream* out)
{
    *out << c.m_name;
}

class ErrorFrameDecode : public ::testing::TestWithParam<ErrorFrameCase> {};

TEST_P(ErrorFrameDecode, ReadsClassesStateAndCounters)
{
    const ErrorFrameCase& c = GetParam();
    can_frame frame{};
    frame.can_id = c.m_id;
    frame.len = 8;
    std::memcpy(frame.data, c.m_data.data(), 8);
    ErrorFrame e;
    ASSERT_TRUE(bushealth::decodeErrorFrame(frame, e));
    EXPECT_EQ(e.m_classes, c.m_id & 0x1FFFFFFFU);
    EXPECT_EQ(e.m_noAck, c.m_noAck);
    EXPECT_EQ(e.m_busError, c.m_busError);
    EXPECT_EQ(e.m_busOff, c.m_busOff);
    EXPECT_EQ(e.m_restarted, c.m_restarted);
    EXPECT_EQ(e.m_rxOverflow, c.m_rxOverflow);
    EXPECT_EQ(e.m_hasState, c.m_hasState);
    if (c.m_hasState) {
        EXPECT_EQ(e.m_state, c.m_state) << bushealth::stateName(e.m_state);
    }
    EXPECT_EQ(e.m_hasCounters, c.m_hasCounters);
    EXPECT_EQ(e.m_txErrors, c.m_tx);
    EXPECT_EQ(e.m_rxErrors, c.m_rx);
    EXPECT_EQ(e.m_protocolType, c.m_protocolType);
    EXPECT_EQ(e.m_protocolLocation, c.m_protocolLocation);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ErrorFrameDecode,
    ::testing::Values(
        // slcan "e1a": ACK | PROT | BUSERROR, data[3] = CAN_ERR_PROT_LOC_ACK (0x19)
        ErrorFrameCase{"slcan_ack_error",
                       0x200000A8,
                       {0, 0, 0, 0x19, 0, 0, 0, 0},
                       true,
                       true,
                       false,
                       false,
                       false,
                       false,
                       CanState::Unknown,
                       false,
                       0,
                       0,
                       0,
                       0x19},
        // slcan "sw000096": CNT | CRTL, data[1] = TX_WARNING, tx 96 in data[6]
        ErrorFrameCase{"slcan_warning",
                       0x20000204,
                       {0, 0x08, 0, 0, 0, 0, 0x60, 0},
                       false,
                       false,
                       false,
                       false,
                       false,
                       true,
                       CanState::ErrorWarning,
                       true,
                       96,
                       0,
                       0,
                       0},
        // slcan "sp000128": CNT | CRTL, data[1] = TX_PASSIVE, tx 128
        ErrorFrameCase{"slcan_passive",
                       0x20000204,
                       {0, 0x20, 0, 0, 0, 0, 0x80, 0},
                       false,
                       false,
                       false,
                       false,
                       false,
                       true,
                       CanState::ErrorPassive,
                       true,
                       128,
                       0,
                       0,
                       0},
        // slcan "e1B": PROT | BUSERROR, data[2] = CAN_ERR_PROT_BIT1 (0x10)
        ErrorFrameCase{"slcan_bit1_error",
                       0x20000088,
                       {0, 0, 0x10, 0, 0, 0, 0, 0},
                       false,
                       true,
                       false,
                       false,
                       false,
                       false,
                       CanState::Unknown,
                       false,
                       0,
                       0,
                       0x10,
                       0},
        // slcan "sb...": BUSOFF alone, no counters
        ErrorFrameCase{"slcan_bus_off",
                       0x20000040,
                       {0, 0, 0, 0, 0, 0, 0, 0},
                       false,
                       false,
                       true,
                       false,
                       false,
                       true,
                       CanState::BusOff,
                       false,
                       0,
                       0,
                       0,
                       0},
        // by hand: RESTARTED (0x100), the controller is error-active again
        ErrorFrameCase{"restarted",
                       0x20000100,
                       {0, 0, 0, 0, 0, 0, 0, 0},
                       false,
                       false,
                       false,
                       true,
                       false,
                       true,
                       CanState::ErrorActive,
                       false,
                       0,
                       0,
                       0,
                       0},
        // by hand: CRTL with RX_PASSIVE (0x10) and RX_OVERFLOW (0x01), counters tx 5 rx 130
        ErrorFrameCase{"rx_passive_overflow",
                       0x20000204,
                       {0, 0x11, 0, 0, 0, 0, 5, 130},
                       false,
                       false,
                       false,
                       false,
                       true,
                       true,
                       CanState::ErrorPassive,
                       true,
                       5,
                       130,
                       0,
                       0},
        // by hand: CRTL_ACTIVE (0x40), back to error-active
        ErrorFrameCase{"back_to_active",
                       0x20000204,
                       {0, 0x40, 0, 0, 0, 0, 0, 0},
                       false,
                       false,
                       false,
                       false,
                       false,
                       true,
                       CanState::ErrorActive,
                       true,
                       0,
                       0,
                       0,
                       0},
        // by hand: counters in data[6]/[7] without CAN_ERR_CNT are not taken as counters
        ErrorFrameCase{"crtl_without_cnt",
                       0x20000004,
                       {0, 0x20, 0, 0, 0, 0, 0x80, 0},
                       false,
                       false,
                       false,
                       false,
                       false,
                       true,
                       CanState::ErrorPassive,
                       false,
                       0,
                       0,
                       0,
                       0},
        // by hand: bus-off with a passive controller report in the same frame: bus-off wins
        ErrorFrameCase{"bus_off_outranks",
                       0x20000044,
                       {0, 0x20, 0, 0, 0, 0, 0, 0},
                       false,
                       false,
                       true,
                       false,
                       false,
                       true,
                       CanState::BusOff,
                       false,
                       0,
                       0,
                       0,
                       0}),
    [](const ::testing::TestParamInfo<ErrorFrameCase>& info) { return info.param.m_name; });

TEST(ErrorFrameDecodeRefuses, FramesThatAreNotErrorFrames)
{
    can_frame data{};
    data.can_id = 0x204;
    data.len = 8;
    ErrorFrame e;
    e.m_classes = 77;
    EXPECT_FALSE(bushealth::decodeErrorFrame(data, e));  // an ordinary frame with 0x204
    can_frame shortFrame{};
    shortFrame.can_id = 0x20000040;
    shortFrame.len = 4;
    EXPECT_FALSE(bushealth::decodeErrorFrame(shortFrame, e));
    EXPECT_EQ(e.m_classes, 77u);  // untouched
}

TEST(ErrorFrameDecodeRefuses, LostArbitrationKeepsTheBit)
{
    can_frame frame{};
    frame.can_id = CAN_ERR_FLAG | 0x2;  // CAN_ERR_LOSTARB, data[0] = the bit
    frame.len = 8;
    frame.data[0] = 11;
    ErrorFrame e;
    ASSERT_TRUE(bushealth::decodeErrorFrame(frame, e));
    EXPECT_TRUE(e.m_lostArbitration);
    EXPECT_EQ(e.m_arbitrationBit, 11);
    EXPECT_FALSE(e.m_hasState);
}

}  // namespace
