// The kernel's CAN check, on the fake system calls: what it says, what it
// leaves open.
#include "cankernel.h"
#include "fake_syscalls.h"
#include "fake_test.h"
#include "output_capture.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <linux/can.h>
#include <string>
#include <sys/socket.h>

namespace {

class CanKernelTest : public support::FakeTest {};

// Each row scripts what the next socket call returns, then checks the return value, the printed
// text and the calls made. Only EAFNOSUPPORT counts as missing CAN.
TEST_F(CanKernelTest, OnlyAMissingAddressFamilyIsReportedAndNoSocketStaysOpen)
{
    const struct {
        const char* name;
        long socket_result;
        int socket_errno;
        bool lacks_can;
        const char* printed;
    } cases[] = {
        {"CAN works", 7, 0, false, ""},
        {"no CAN in the kernel", -1, EAFNOSUPPORT, true,
         "tovramon: this kernel has no CAN support (socket(PF_CAN, SOCK_RAW, CAN_RAW): Address "
         "family not supported by protocol); try 'sudo modprobe can-raw', or the VM of "
         "tools/canvm in tovra's source tree\n"},
        // Other failures are the connection's to report, with its own line.
        {"out of descriptors", -1, EMFILE, false, ""},
        {"not permitted", -1, EPERM, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the calls recorded for the row before, which the counts of one socket call and
        // one close would otherwise include.
        fake::reset();
        fake::next("socket", c.socket_result, c.socket_errno);
        std::string printed;
        bool lacks = false;
        {
            support::OutputCapture err;
            lacks = reportMissingCan("tovramon");
            // The text is taken while the capture still exists, since the checks need it after the
            // block has ended.
            printed = err.text();
        }
        EXPECT_EQ(lacks, c.lacks_can);
        EXPECT_EQ(printed, c.printed);
        const auto sockets = fake::calls("socket");
        // An assertion, not an expectation, because the lines below index the first element.
        ASSERT_EQ(sockets.size(), 1U);
        EXPECT_EQ(sockets[0].domain, PF_CAN);
        EXPECT_EQ(sockets[0].type, SOCK_RAW);
        EXPECT_EQ(sockets[0].protocol, CAN_RAW);
        const auto closes = fake::calls("close");
        // A probe that got descriptor 7 must close exactly that one. After -1 there is nothing to
        // close, so even a close(-1) would fail the row.
        if (c.socket_result >= 0) {
            ASSERT_EQ(closes.size(), 1U);
            EXPECT_EQ(closes[0].fd, c.socket_result);
        } else {
            EXPECT_TRUE(closes.empty());
        }
    }
}

}  // namespace
