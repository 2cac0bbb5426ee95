// The socket options of the socket layer against the fake system calls: one
// setsockopt each, with its level, option and value, and its failure report.
#include "Dralvo.h"
#include "fake_syscalls.h"
#include "fake_test.h"
#include "output_capture.h"
#include "row_name.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <linux/can/raw.h>
#include <string>
#include <tuple>

namespace {

using support::OutputCapture;
using support::perrorLine;
using support::rowName;

struct OptionRow {
    // Serves twice: as the expected diagnostic before the error description, and as the base of
    // the test name.
    const char* text;
    std::function<int(Dralvo&)> operation;
    int option;
    // Compared as 32 bits for every option, the on/off switches included.
    uint32_t value;
};

void PrintTo(const OptionRow& row, std::ostream* os)
{
    *os << row.text;
}

// The three showCanErrors rows fix how the mask is treated: 0 stands for a default with the low 29
// bits set, while 0x4 and 0xFFFFFFFF pass through unchanged. An option value of 0 is therefore
// reached through hideCanErrors, not through showCanErrors(0).
const OptionRow kOptions[] = {
    {"Dralvo::enableLoopBack, setsockopt", [](Dralvo& c) { return c.enableLoopBack(); },
     CAN_RAW_LOOPBACK, 1},
    {"Dralvo::disableLoopBack, setsockopt", [](Dralvo& c) { return c.disableLoopBack(); },
     CAN_RAW_LOOPBACK, 0},
    {"Dralvo::enableRecvOwnMsgs, setsockopt", [](Dralvo& c) { return c.enableRecvOwnMsgs(); },
     CAN_RAW_RECV_OWN_MSGS, 1},
    {"Dralvo::disableRecvOwnMsgs, setsockopt", [](Dralvo& c) { return c.disableRecvOwnMsgs(); },
     CAN_RAW_RECV_OWN_MSGS, 0},
    {"Dralvo::showCanErrors, setsockopt", [](Dralvo& c) { return c.showCanErrors(0); },
     CAN_RAW_ERR_FILTER, 0x1FFFFFFF},
    {"Dralvo::showCanErrors, setsockopt", [](Dralvo& c) { return c.showCanErrors(0x4); },
     CAN_RAW_ERR_FILTER, 0x4},
    {"Dralvo::showCanErrors, setsockopt", [](Dralvo& c) { return c.showCanErrors(0xFFFFFFFF); },
     CAN_RAW_ERR_FILTER, 0xFFFFFFFF},
    {"Dralvo::hideCanErrors, setsockopt", [](Dralvo& c) { return c.hideCanErrors(); },
     CAN_RAW_ERR_FILTER, 0},
};

class OptionTest : public support::ConnectedTest,
                   public ::testing::WithParamInterface<std::tuple<OptionRow, bool>> {};

// Runs the same operation twice on one connected socket, first succeeding and then failing, so
// that both outcomes are checked against the same row.
TEST_P(OptionTest, SetsOneOptionAndReportsItsFailure)
{
    const OptionRow& row = std::get<0>(GetParam());
    const bool diagnostics = std::get<1>(GetParam());
    if (!diagnostics) {
        can.hideErrors();
    }
    EXPECT_EQ(row.operation(can), 0);
    // Selecting by name leaves out the calls that the fixture's connect has already logged.
    const auto calls = fake::calls("setsockopt");
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].fd, 1000);
    EXPECT_EQ(calls[0].level, SOL_CAN_RAW);
    EXPECT_EQ(calls[0].option, row.option);
    EXPECT_EQ(calls[0].length, 4U);
    uint32_t value = 0;
    // Must hold before the memcpy, which would otherwise read past the end of a shorter buffer.
    ASSERT_EQ(calls[0].bytes.size(), 4U);
    std::memcpy(&value, calls[0].bytes.data(), 4);
    EXPECT_EQ(value, row.value);

    // Scripted only now, since the successful call above would have consumed it. The failure is
    // passed on as -1 with errno intact, whether or not it is printed.
    fake::next("setsockopt", -1, EBADF);
    std::string printed;
    {
        OutputCapture err;
        errno = 0;
        EXPECT_EQ(row.operation(can), -1);
        EXPECT_EQ(errno, EBADF);
        printed = err.text();
    }
    EXPECT_EQ(printed, diagnostics ? perrorLine(row.text, EBADF) : "");
}

INSTANTIATE_TEST_SUITE_P(Rows, OptionTest,
                         ::testing::Combine(::testing::ValuesIn(kOptions), ::testing::Bool()),
                         [](const auto& info) {
                             // The three showCanErrors rows share one text, and GoogleTest rejects
                             // duplicate names, so the index is appended to keep them apart.
                             return rowName(std::get<0>(info.param).text, std::get<1>(info.param)) +
                                    "_" + std::to_string(info.index);
                         });

}  // namespace
