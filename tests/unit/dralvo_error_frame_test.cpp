// Error frames and the receive filter: the kernel hands error frames to a
// socket by the mask of showCanErrors, never by the rules, so the user-space
// check must not judge them either, while every other frame is still judged.
#include "Dralvo.h"
#include "fake_syscalls.h"
#include "fake_test.h"
#include "frames.h"

#include <gtest/gtest.h>
#include <linux/can/error.h>
#include <string>
#include <vector>

namespace {

// CAN_ERR_DLC bytes, the second the identifier's low byte.
can_frame frameWithId(canid_t id)
{
    return support::makeFrame(id, {0, id & 0xFF, 0, 0, 0, 0, 0, 0});
}

struct Rules {
    const char* name;
    std::vector<can_filter> rules;  // none: an active empty list
};

const canid_t kBusOff = CAN_ERR_FLAG | CAN_ERR_BUSOFF;
const canid_t kController = CAN_ERR_FLAG | CAN_ERR_CRTL;

const Rules kRuleLists[] = {
    {"OneStandardId", {{0x123, CAN_SFF_MASK}}},
    {"InvertedRange", {{0x554 | CAN_INV_FILTER, 0x7FC}}},
    {"ErrorFlagInTheMask", {{0x123, CAN_ERR_FLAG | CAN_SFF_MASK}}},
    {"FiveHundredTwelve", std::vector<can_filter>(512, can_filter{0x7F0, CAN_SFF_MASK})},
    {"EmptyActiveList", {}},
};

void PrintTo(const Rules& row, std::ostream* os)
{
    *os << row.name;
}

class ErrorFrameTest : public support::FakeTest, public ::testing::WithParamInterface<Rules> {
protected:
    void SetUp() override
    {
        const Rules& row = GetParam();
        if (row.rules.empty()) {
            can.enableFilter();
        } else {
            ASSERT_EQ(can.addFilter(row.rules.data(),
                                    static_cast<unsigned>(row.rules.size() * sizeof(can_filter))),
                      0);
        }
        ASSERT_EQ(can.connect("vcan0"), 0);
        can.hideErrors();
        // Rejected by every list above; then two error frames.
        fake::queueFrame(frameWithId(0x555));
        fake::queueFrame(frameWithId(kBusOff));
        fake::queueFrame(frameWithId(0x556));
        fake::queueFrame(frameWithId(kController));
    }

    Dralvo can;
};

TEST_P(ErrorFrameTest, ReadMsgPassesErrorFramesAndStillDropsTheRest)
{
    can_frame got{};
    ASSERT_EQ(can.readMsg(&got, nullptr), 0);
    EXPECT_EQ(got.can_id, kBusOff);
    ASSERT_EQ(can.readMsg(&got, nullptr), 0);
    EXPECT_EQ(got.can_id, kController);
    EXPECT_EQ(fake::calls("read").size(), 4U) << "0x555 and 0x556 were read and dropped";
}

TEST_P(ErrorFrameTest, ReadMsgsPassesErrorFramesAndStillDropsTheRest)
{
    dralvoRx batch[8];
    ASSERT_EQ(can.readMsgs(batch, 8, false), 2);
    EXPECT_EQ(batch[0].m_frame.can_id, kBusOff);
    EXPECT_EQ(batch[1].m_frame.can_id, kController);
    EXPECT_EQ(batch[1].m_frame.data[1], static_cast<__u8>(kController));
}

INSTANTIATE_TEST_SUITE_P(Rules, ErrorFrameTest, ::testing::ValuesIn(kRuleLists),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
