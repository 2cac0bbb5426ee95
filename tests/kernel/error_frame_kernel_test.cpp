// Error frames and receive rules on the real kernel: the kernel hands an
// error frame to every socket whose error mask (CAN_RAW_ERR_FILTER) selects
// its class, whatever the socket's rules say; readMsg must pass it as well.
// A plain raw socket with the same rules and mask is the oracle.
#include "frames.h"
#include "kernel_support.h"
#include "output_capture.h"

#include <cerrno>
#include <cstring>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

using kt::KernelTest;
using kt::RawSocket;
using kt::TestSocket;
using support::makeFrame;
using support::OutputCapture;
using support::show;

class DralvoErrorFrames : public KernelTest {};

TEST_F(DralvoErrorFrames, ErrorFramesAskedForArriveWhileRulesAreOn)
{
    const std::vector<can_filter> rules = {{0x123, CAN_SFF_MASK}, {0x200, 0x700}};
    const unsigned bytes = static_cast<unsigned>(rules.size() * sizeof(can_filter));
    const can_err_mask_t mask = CAN_ERR_BUSOFF | CAN_ERR_CRTL;

    TestSocket can;  // rules in the kernel and in readMsg
    ASSERT_EQ(can.addFilter(rules.data(), bytes), 0);
    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    ASSERT_EQ(can.showCanErrors(mask), 0);
    RawSocket oracle("vcan0");
    ASSERT_TRUE(oracle.ok());
    ASSERT_EQ(setsockopt(oracle.fd(), SOL_CAN_RAW, CAN_RAW_FILTER, rules.data(), bytes), 0);
    ASSERT_EQ(setsockopt(oracle.fd(), SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &mask, sizeof mask), 0);
    RawSocket writer("vcan0");
    ASSERT_TRUE(writer.ok());

    // 0x124 and the protocol-class error frame are not asked for.
    const can_frame frames[] = {
        makeFrame(0x124, {}),
        makeFrame(CAN_ERR_FLAG | CAN_ERR_BUSOFF, {0, 0, 0, 0, 0, 0, 0, 0}),
        makeFrame(CAN_ERR_FLAG | CAN_ERR_PROT, {0, 0, CAN_ERR_PROT_BIT}),
        makeFrame(0x123, {1}),
        makeFrame(CAN_ERR_FLAG | CAN_ERR_CRTL, {0, CAN_ERR_CRTL_RX_OVERFLOW}),
        makeFrame(0x2AB, {2}),
    };
    for (const can_frame& frame : frames) {
        ASSERT_TRUE(writer.write(frame)) << show(frame);
    }
    const std::vector<std::string> expected = {show(frames[1]), show(frames[3]), show(frames[4]),
                                               show(frames[5])};
    std::vector<std::string> by_oracle;
    can_frame got;
    while (by_oracle.size() < expected.size() && oracle.read(&got)) {
        by_oracle.push_back(show(got));
    }
    EXPECT_TRUE(oracle.silentFor());
    EXPECT_EQ(by_oracle, expected) << "the kernel itself";

    std::vector<std::string> by_readmsg;
    OutputCapture err;
    while (by_readmsg.size() < expected.size() && can.readMsg(&got, nullptr) == 0) {
        by_readmsg.push_back(show(got));
    }
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(by_readmsg, expected);
}

}  // namespace
