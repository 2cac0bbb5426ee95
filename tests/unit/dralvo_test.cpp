// The socket layer against the fake system calls: what reaches the kernel,
// what comes back, and what is printed.
#include "Dralvo.h"
#include "fake_syscalls.h"
#include "fake_test.h"
#include "frames.h"
#include "output_capture.h"
#include "probe.h"
#include "row_name.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <linux/can/raw.h>
#include <linux/sockios.h>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace {

using support::perrorLine;
using support::Probe;
using support::rowName;

class DralvoTest : public support::FakeTest {};

// Fixes the starting values that the other tests build on: 0 means no socket, and diagnostics
// print unless switched off. Construction itself makes no system call.
TEST_F(DralvoTest, ConstructedObjectIsUnconnectedWithDiagnosticsOnAndNoFilter)
{
    Probe probe;
    EXPECT_EQ(probe.m_socket, 0);
    EXPECT_EQ(probe.m_print_errors, 1);
    EXPECT_EQ(probe.m_filter_active, 0);
    EXPECT_EQ(probe.m_filter, nullptr);
    EXPECT_EQ(probe.m_filter_size, 0);
    EXPECT_TRUE(fake::calls().empty());
}

TEST_F(DralvoTest, ConnectOpensLooksUpAndBindsInThatOrder)
{
    // An arbitrary index that must travel from the lookup's answer into the address given to bind,
    // where it is checked again.
    fake::interfaceIndex(42);
    {
        // The inner scope makes the destructor run before the close calls are counted.
        Probe probe;
        support::OutputCapture err;
        ASSERT_EQ(probe.connect("vcan0"), 0);
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(probe.m_socket, 1000);

        const auto& calls = fake::calls();
        // Must hold before the entries are indexed. It also shows that a plain connect makes no
        // further calls.
        ASSERT_EQ(calls.size(), 3U);
        EXPECT_EQ(calls[0].name, "socket");
        EXPECT_EQ(calls[0].domain, 29);
        EXPECT_EQ(calls[0].type, 3);
        EXPECT_EQ(calls[0].protocol, 1);
        EXPECT_EQ(calls[1].name, "ioctl");
        EXPECT_EQ(calls[1].fd, 1000);
        EXPECT_EQ(calls[1].request, 0x8933UL);
        EXPECT_EQ(calls[1].ifname, "vcan0");
        EXPECT_EQ(calls[2].name, "bind");
        EXPECT_EQ(calls[2].fd, 1000);
        EXPECT_EQ(calls[2].family, 29);
        EXPECT_EQ(calls[2].ifindex, 42);
        EXPECT_EQ(calls[2].addrlen, sizeof(sockaddr_can));
    }
    // The destructor closed the socket.
    const auto closes = fake::calls("close");
    ASSERT_EQ(closes.size(), 1U);
    EXPECT_EQ(closes[0].fd, 1000);
}

TEST_F(DralvoTest, ReconnectClosesTheOldSocketBeforeOpeningANewOne)
{
    Dralvo can;
    ASSERT_EQ(can.connect("vcan0"), 0);
    ASSERT_EQ(can.connect("vcan1"), 0);
    std::vector<std::string> names;
    for (const auto& call : fake::calls()) {
        // Name and descriptor together show which socket each call used. socket itself takes no
        // descriptor and is logged with -1.
        names.push_back(call.name + "(" + std::to_string(call.fd) + ")");
    }
    // The fake numbers its sockets upwards, so close(1000) ahead of the second socket call proves
    // that the old one is released first, and 1001 that a new one is then used.
    EXPECT_EQ(names,
              (std::vector<std::string>{"socket(-1)", "ioctl(1000)", "bind(1000)", "close(1000)",
                                        "socket(-1)", "ioctl(1001)", "bind(1001)"}));
    EXPECT_EQ(fake::calls("ioctl")[1].ifname, "vcan1");
}

TEST_F(DralvoTest, DisconnectWithoutSocketDoesNothing)
{
    Dralvo can;
    support::OutputCapture err;
    EXPECT_EQ(can.disconnect(), 0);
    EXPECT_EQ(can.disconnect(), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(fake::calls().empty());
}

TEST_F(DralvoTest, DisconnectClosesOnceAndForgetsTheSocket)
{
    Probe probe;
    ASSERT_EQ(probe.connect("vcan0"), 0);
    EXPECT_EQ(probe.disconnect(), 0);
    EXPECT_EQ(probe.m_socket, 0);
    // The first disconnect set m_socket to 0, so this one finds nothing to close and still
    // succeeds. A second close could hit a descriptor that has since been given to something else.
    EXPECT_EQ(probe.disconnect(), 0);
    EXPECT_EQ(fake::calls("close").size(), 1U);
}

// One row of the failure table: what to break, what to call, what to expect.
struct FailureRow {
    const char* name;
    // Run right before the operation, so the scripted failure waits for the first matching call
    // the operation makes.
    std::function<void()> script;           // makes one call fail
    // Takes a Probe and returns long, so that connect, disconnect and writeMsg fit in one column.
    std::function<long(Probe&)> operation;  // the operation under test
    long result;
    int err;
    const char* text;  // reported text, before ": <strerror>"
    int socket_after;  // m_socket afterwards
};

void PrintTo(const FailureRow& row, std::ostream* os)
{
    *os << row.name;
}

class DralvoFailureTest : public DralvoTest,
                          public ::testing::WithParamInterface<std::tuple<FailureRow, bool>> {};

const can_frame kFrame =
    support::makeFrame(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});

// The last column shows who cleans up: connect resets m_socket to 0 after a failed lookup or bind
// but leaves -1 when socket() fails, and a failed write keeps the connection at 1000.
// connectLongName has no script, yet reports ENODEV as if the lookup had failed.
const FailureRow kFailures[] = {
    {"socket", [] { fake::next("socket", -1, EMFILE); },
     [](Probe& p) { return static_cast<long>(p.connect("vcan0")); }, -1, EMFILE,
     "Dralvo::connect, socket", -1},
    {"ioctl", [] { fake::next("ioctl", -1, ENODEV); },
     [](Probe& p) { return static_cast<long>(p.connect("nosuch0")); }, -1, ENODEV,
     "Dralvo::connect, ioctl", 0},
    {"bind", [] { fake::next("bind", -1, ENODEV); },
     [](Probe& p) { return static_cast<long>(p.connect("lo")); }, -1, ENODEV,
     "Dralvo::connect, bind", 0},
    {"close", [] { fake::next("close", -1, EIO); },
     [](Probe& p) {
         // Only the close is scripted to fail, so connect succeeds. m_socket must end at 0 all the
         // same, so that neither a later disconnect nor the destructor closes the descriptor
         // again.
         p.connect("vcan0");
         return static_cast<long>(p.disconnect());
     },
     -1, EIO, "Dralvo::disconnect, close", 0},
    {"writeMsgNull", [] {}, [](Probe& p) { return static_cast<long>(p.writeMsg(nullptr)); }, -1,
     EINVAL, "Dralvo::writeMsg", 0},
    {"write", [] { fake::next("write", -1, ENETDOWN); },
     [](Probe& p) {
         // A real connection is needed here; without one writeMsg would fail with EBADF and never
         // reach the scripted write.
         p.connect("vcan0");
         return static_cast<long>(p.writeMsg(&kFrame));
     },
     -1, ENETDOWN, "Dralvo::writeMsg, write", 1000},
    {"connectNull", [] {}, [](Probe& p) { return static_cast<long>(p.connect(nullptr)); }, -1,
     EINVAL, "Dralvo::connect", 0},
    {"connectLongName", [] {},
     [](Probe& p) { return static_cast<long>(p.connect("a_sixteen_chars_")); }, -1, ENODEV,
     "Dralvo::connect, ioctl", 0},
};

TEST_P(DralvoFailureTest, ReturnsTheFailingResultAndReportsItOnlyWhenAsked)
{
    const FailureRow& row = std::get<0>(GetParam());
    const bool diagnostics = std::get<1>(GetParam());
    Probe probe;
    if (!diagnostics) {
        // Switches off only the printing: result, errno and m_socket are expected to be the same
        // in both runs of a row.
        probe.hideErrors();
    }
    row.script();
    errno = 0;
    std::string printed;
    long result;
    int err;
    {
        support::OutputCapture capture;
        result = row.operation(probe);
        // Taken before the capture is read, which may itself change errno.
        err = errno;
        printed = capture.text();
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(err, row.err);
    EXPECT_EQ(printed, diagnostics ? perrorLine(row.text, row.err) : "");
    EXPECT_EQ(probe.m_socket, row.socket_after);
}

INSTANTIATE_TEST_SUITE_P(Rows, DralvoFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kFailures), ::testing::Bool()),
                         [](const auto& info) {
                             return rowName(std::get<0>(info.param).name, std::get<1>(info.param));
                         });

TEST_F(DralvoTest, FailedLookupOrBindClosesTheNewSocket)
{
    for (const char* call : {"ioctl", "bind"}) {
        // Empties the log of the previous round and restarts the descriptor numbers, so both
        // rounds can expect exactly one close, on 1000.
        fake::reset();
        fake::next(call, -1, ENODEV);
        Probe probe;
        probe.hideErrors();
        EXPECT_LT(probe.connect("vcan0"), 0);
        // probe is still alive at this point, so the close found here was made by connect and not
        // by the destructor.
        const auto closes = fake::calls("close");
        ASSERT_EQ(closes.size(), 1U) << call;
        EXPECT_EQ(closes[0].fd, 1000) << call;
        EXPECT_EQ(fake::calls().back().name, "close") << call;
    }
}

// The null check has to come before the old socket is closed. In the other order a bad argument
// would cost the caller a working connection.
TEST_F(DralvoTest, NullInterfaceLeavesAnOpenSocketAlone)
{
    Probe probe;
    ASSERT_EQ(probe.connect("vcan0"), 0);
    const size_t before = fake::calls().size();
    probe.hideErrors();
    EXPECT_EQ(probe.connect(nullptr), -1);
    EXPECT_EQ(fake::calls().size(), before);
    EXPECT_EQ(probe.m_socket, 1000);
}

TEST_F(DralvoTest, NamesOfFifteenCharactersAreLookedUpLongerOnesNever)
{
    struct Case {
        std::string name;
        bool looked_up;
    };
    // The kernel's interface name field has 16 bytes including the terminating zero, so 15
    // characters just fit and 16 do not. Longer names must be refused, not cut short, or a
    // different interface could be looked up. The empty name is short enough and goes to the
    // lookup like the others.
    const Case cases[] = {{"", true},
                          {"can0", true},
                          {"fifteen_chars_x", true},
                          {"sixteen_chars_xx", false},
                          {std::string(300, 'v'), false}};
    for (const Case& c : cases) {
        fake::reset();
        Dralvo can;
        can.hideErrors();
        errno = 0;
        const int result = can.connect(c.name.c_str());
        const auto ioctls = fake::calls("ioctl");
        if (c.looked_up) {
            EXPECT_EQ(result, 0) << c.name;
            ASSERT_EQ(ioctls.size(), 1U) << c.name;
            EXPECT_EQ(ioctls[0].ifname, c.name);
        } else {
            EXPECT_EQ(result, -1) << c.name;
            EXPECT_EQ(errno, ENODEV) << c.name;
            EXPECT_TRUE(ioctls.empty()) << c.name;
            EXPECT_TRUE(fake::calls("bind").empty()) << c.name;
            // The socket is already open when the length is found to be too great, so connect has
            // to close it on this path as well.
            EXPECT_EQ(fake::calls("close").size(), 1U) << c.name;
        }
    }
}

// m_socket uses 0 for "no socket". A real descriptor 0 kept there would be taken for an
// unconnected object and never closed, so connect exchanges it for a higher one.
TEST_F(DralvoTest, DescriptorZeroIsMovedAboveZeroSoItGetsClosed)
{
    fake::nextSocketFd(0);
    {
        Probe probe;
        ASSERT_EQ(probe.connect("vcan0"), 0);
        EXPECT_EQ(probe.m_socket, 1000);
        const auto fcntls = fake::calls("fcntl");
        ASSERT_EQ(fcntls.size(), 1U);
        EXPECT_EQ(fcntls[0].fd, 0);
        EXPECT_EQ(fcntls[0].cmd, F_DUPFD);
        // F_DUPFD returns the lowest free descriptor not below this argument, so 1 is enough to
        // rule out 0.
        EXPECT_EQ(fcntls[0].arg, 1);
        // Lookup and bind must already use the duplicate, because the original is closed right
        // after the move.
        EXPECT_EQ(fake::calls("ioctl")[0].fd, 1000);
        EXPECT_EQ(fake::calls("bind")[0].fd, 1000);
    }
    const auto closes = fake::calls("close");
    ASSERT_EQ(closes.size(), 2U);
    EXPECT_EQ(closes[0].fd, 0);     // the original, right after the move
    EXPECT_EQ(closes[1].fd, 1000);  // by the destructor
}

TEST_F(DralvoTest, DescriptorZeroThatCannotBeMovedFailsLikeSocket)
{
    fake::nextSocketFd(0);
    // The socket itself opens; only the move away from descriptor 0 fails.
    fake::next("fcntl", -1, EMFILE);
    Probe probe;
    std::string printed;
    {
        support::OutputCapture err;
        EXPECT_EQ(probe.connect("vcan0"), -1);
        // The original is closed after the failed fcntl, and errno must still carry the fcntl
        // error when connect returns.
        EXPECT_EQ(errno, EMFILE);
        printed = err.text();
    }
    EXPECT_EQ(printed, perrorLine("Dralvo::connect, socket", EMFILE));
    EXPECT_EQ(probe.m_socket, -1);
    EXPECT_TRUE(fake::calls("ioctl").empty());
    const auto closes = fake::calls("close");
    ASSERT_EQ(closes.size(), 1U);
    // Without this close descriptor 0 would stay open, since m_socket is -1 and nothing remembers
    // it.
    EXPECT_EQ(closes[0].fd, 0);
    probe.hideErrors();
}

TEST_F(DralvoTest, WriteMsgWritesTheSixteenBytesOnce)
{
    Dralvo can;
    ASSERT_EQ(can.connect("vcan0"), 0);
    // Success is the byte count, 16, and not 0 as with connect and readMsg.
    EXPECT_EQ(can.writeMsg(&kFrame), 16);
    const auto writes = fake::calls("write");
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0].fd, 1000);
    ASSERT_EQ(writes[0].bytes.size(), 16U);
    EXPECT_EQ(std::memcmp(writes[0].bytes.data(), &kFrame, 16), 0);
}

TEST_F(DralvoTest, ShortWriteIsReturnedUnchangedAndNotReported)
{
    Dralvo can;
    ASSERT_EQ(can.connect("vcan0"), 0);
    for (long count : {0L, 8L, 15L}) {
        // 0, 8 and 15 bytes are all less than a frame, yet writeMsg hands the count back without a
        // message. Callers have to compare the result with 16, as testing for a negative value
        // misses a short write.
        fake::next("write", count);
        support::OutputCapture err;
        EXPECT_EQ(can.writeMsg(&kFrame), count);
        EXPECT_EQ(err.text(), "");
    }
}

TEST_F(DralvoTest, WriteMsgNullTouchesNoSocket)
{
    Dralvo can;
    ASSERT_EQ(can.connect("vcan0"), 0);
    can.hideErrors();
    // Connected on purpose, so that the -1 comes from the null frame and not from a lacking
    // socket.
    EXPECT_EQ(can.writeMsg(nullptr), -1);
    EXPECT_TRUE(fake::calls("write").empty());
}

TEST_F(DralvoTest, DiagnosticsSwitch)
{
    Probe probe;
    probe.hideErrors();
    EXPECT_EQ(probe.m_print_errors, 0);
    probe.showErrors();
    EXPECT_EQ(probe.m_print_errors, 1);
}

TEST_F(DralvoTest, DestroyingThroughABasePointerClosesTheSocket)
{
    // Adds nothing of its own, so the one close expected below must come from the base destructor.
    // Deleting it through a Dralvo pointer is defined only while that destructor is virtual.
    struct Derived : Dralvo {};
    Dralvo* can = new Derived;
    ASSERT_EQ(can->connect("vcan0"), 0);
    delete can;
    EXPECT_EQ(fake::calls("close").size(), 1U);
}

}  // namespace
