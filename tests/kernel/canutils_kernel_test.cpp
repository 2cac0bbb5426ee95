// The socket layer against can-utils: frames sent by cansend arrive through
// readMsg unchanged, frames from writeMsg are what candump prints.
#include "frames.h"
#include "kernel_support.h"
#include "output_capture.h"

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace {

using kt::Child;
using kt::KernelTest;
using kt::TestSocket;
using support::makeFrame;
using support::show;

// Runs each row of one table through the socket layer twice, with a can-utils program at the other
// end. In one direction cansend is given the row's text and readMsg must return the row's frame;
// in the other writeMsg sends the frame and candump must print the text. The receiving side has to
// be bound before the frame is sent, since a CAN socket gets no earlier traffic, and this decides
// the order of steps in both tests.
struct Notation {
    const char* text;  // cansend's argument, candump's output
    can_frame frame;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the failing row by its
// text instead of dumping the bytes of the struct.
void PrintTo(const Notation& row, std::ostream* os)
{
    *os << row.text;
}

const Notation kNotations[] = {
    {"123#DEADBEEF", makeFrame(0x123, {0xDE, 0xAD, 0xBE, 0xEF})},
    {"123#1122334455667788", makeFrame(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})},
    {"12345678#11", makeFrame(0x12345678 | CAN_EFF_FLAG, {0x11})},
    {"7FF#R", makeFrame(0x7FF | CAN_RTR_FLAG, {})},
    {"000#", makeFrame(0x000, {})},
};

class CanUtils : public KernelTest, public ::testing::WithParamInterface<Notation> {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // A skip in the base SetUp only returns from that function, so the state is asked for here
        // before the tools are looked up.
        if (!IsSkipped()) {
            KT_REQUIRE_TOOL("cansend");
            KT_REQUIRE_TOOL("candump");
        }
    }
};

TEST_P(CanUtils, CansendFrameArrivesThroughReadMsgUnchanged)
{
    const Notation& row = GetParam();
    TestSocket reader;
    // Connects before cansend starts: the frame then waits in this socket's queue until readMsg is
    // called.
    ASSERT_EQ(reader.connectWithTimeout("vcan0"), 0);
    Child cansend({"cansend", "vcan0", row.text});
    ASSERT_TRUE(cansend.wait(10000)) << cansend.describe();
    ASSERT_EQ(cansend.exitCode(), 0) << cansend.describe();

    can_frame got;
    support::OutputCapture err;
    ASSERT_EQ(reader.readMsg(&got, nullptr), 0) << "nothing received from cansend";
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(got.can_id, row.frame.can_id) << show(got);
    EXPECT_EQ(got.can_dlc, row.frame.can_dlc) << show(got);
    // Compares just the bytes the length covers; the rows "7FF#R" and "000#" have length 0 and
    // skip the loop.
    for (int i = 0; i < row.frame.can_dlc; ++i) {
        EXPECT_EQ(got.data[i], row.frame.data[i]) << "data[" << i << "] of " << show(got);
    }
}

TEST_P(CanUtils, WriteMsgFrameIsWhatCandumpPrints)
{
    const Notation& row = GetParam();
    TestSocket writer;
    ASSERT_EQ(writer.connect("vcan0"), 0);
    // -L selects the log format that the pattern below expects, and -n 1 makes candump exit after
    // one frame, which is what ends the write loop.
    Child candump({"candump", "-L", "-n", "1", "vcan0"});
    ASSERT_TRUE(candump.started());
    // candump binds at some point after its start: write until it has one.
    int writes = 0;
    // At most 300 writes, 50 ms apart, so about 15 seconds. Writes made before candump is bound
    // are lost to it, and since it prints one frame, the repeats do not change its output.
    for (int waited = 0; candump.running() && waited < 15000; waited += 50) {
        ASSERT_EQ(writer.writeMsg(&row.frame), 16);
        ++writes;
        kt::sleepMs(50);
    }
    ASSERT_FALSE(candump.running()) << "candump got no frame after " << writes << " writes";
    ASSERT_EQ(candump.exitCode(), 0) << candump.describe();

    const std::string out = candump.out();
    std::smatch match;
    // The groups are seconds, six digits of microseconds and the rest of the line: "(12.000345)
    // vcan0 7FF#R" gives 12, 000345 and "vcan0 7FF#R". The closing \n$ also rejects a second line.
    const std::regex line(R"(^\(([0-9]+)\.([0-9]{6})\) (.*)\n$)");
    ASSERT_TRUE(std::regex_match(out, match, line)) << "candump printed \"" << out << "\"";
    EXPECT_EQ(match[3].str(), std::string("vcan0 ") + row.text);
    const long long seconds = std::atoll(match[1].str().c_str());
    EXPECT_LT(std::llabs(seconds - static_cast<long long>(std::time(nullptr))), 60)
        << "time stamp " << match[1] << "." << match[2] << " is not the time of the write";
}

INSTANTIATE_TEST_SUITE_P(Kernel, CanUtils, ::testing::ValuesIn(kNotations),
                         [](const ::testing::TestParamInfo<Notation>& info) {
                             // Test names may hold only letters, digits and underscores, so '#'
                             // becomes '_': "123#DEADBEEF" gives Frame_123_DEADBEEF and "000#"
                             // gives Frame_000_.
                             std::string name;
                             for (const char* c = info.param.text; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return "Frame_" + name;
                         });

}  // namespace
