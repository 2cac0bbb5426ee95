// A socket layer without a socket: before connect, after disconnect and
// after each way connect can fail. Descriptor 0 and the negative result of a
// failed socket() belong to the fake here, so that any call made on them is
// recorded; none may be.
#include "Dralvo.h"
#include "fake_syscalls.h"
#include "fake_test.h"
#include "output_capture.h"
#include "probe.h"
#include "row_name.h"
#include "tovra.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

using support::OutputCapture;
using support::perrorLine;
using support::Probe;
using support::rowName;

// How the object came to have no socket.
struct NoSocket {
    const char* name;
    std::function<void(Probe&)> make;
    // The value tells two kinds of unconnected object apart: -1 remains only after a failed
    // socket(), while the other five states end at 0.
    int socket_field;  // m_socket afterwards
};

// Each recipe runs on a fresh Probe. A failure is scripted before connect is called, because
// fake::next applies to a call still to come. NameTooLong needs no script, since connect rejects
// that name by itself.
const NoSocket kStates[] = {
    {"NeverConnected", [](Probe&) {}, 0},
    {"Disconnected",
     [](Probe& p) {
         // Goes through a successful connect first, so the 0 checked afterwards was put back by
         // disconnect and is not just the initial value.
         p.connect("vcan0");
         p.disconnect();
     },
     0},
    {"SocketFailed",
     [](Probe& p) {
         fake::next("socket", -1, EMFILE);
         p.connect("vcan0");
     },
     -1},
    {"LookupFailed",
     [](Probe& p) {
         fake::next("ioctl", -1, ENODEV);
         p.connect("nosuch0");
     },
     0},
    {"BindFailed",
     [](Probe& p) {
         fake::next("bind", -1, ENODEV);
         p.connect("lo");
     },
     0},
    {"NameTooLong", [](Probe& p) { p.connect("sixteen_chars_xx"); }, 0},
};

// An operation and the text a closed descriptor makes it print.
struct Operation {
    const char* name;
    // Results are widened to long so that operations with different return types fit one column.
    std::function<long(Dralvo&)> call;
    // Holds only the part before the error description; perrorLine adds the rest for EBADF.
    const char* text;
};

// These buffers have namespace scope so that the captureless lambdas below can use them. Their
// contents do not matter, because every operation is expected to fail before using a socket.
can_frame g_frame{};
timeval g_stamp{};
// Four slots, matching the count of 4 that both readMsgs rows pass.
dralvoRx g_batch[4];

// The expected text names the system call that would have failed, although none is made. Variants
// of one method share a text: readMsg with and without a stamp, and readMsgs with and without
// waiting.
const Operation kOperations[] = {
    {"writeMsg", [](Dralvo& c) { return static_cast<long>(c.writeMsg(&g_frame)); },
     "Dralvo::writeMsg, write"},
    {"readMsg", [](Dralvo& c) { return static_cast<long>(c.readMsg(&g_frame, nullptr)); },
     "Dralvo::readMsg, read"},
    {"readMsgStamped", [](Dralvo& c) { return static_cast<long>(c.readMsg(&g_frame, &g_stamp)); },
     "Dralvo::readMsg, read"},
    {"readMsgsWait", [](Dralvo& c) { return static_cast<long>(c.readMsgs(g_batch, 4, true)); },
     "Dralvo::readMsgs, recvmmsg"},
    {"readMsgsNoWait", [](Dralvo& c) { return static_cast<long>(c.readMsgs(g_batch, 4, false)); },
     "Dralvo::readMsgs, recvmmsg"},
    {"enableLoopBack", [](Dralvo& c) { return static_cast<long>(c.enableLoopBack()); },
     "Dralvo::enableLoopBack, setsockopt"},
    {"disableLoopBack", [](Dralvo& c) { return static_cast<long>(c.disableLoopBack()); },
     "Dralvo::disableLoopBack, setsockopt"},
    {"enableRecvOwnMsgs", [](Dralvo& c) { return static_cast<long>(c.enableRecvOwnMsgs()); },
     "Dralvo::enableRecvOwnMsgs, setsockopt"},
    {"disableRecvOwnMsgs", [](Dralvo& c) { return static_cast<long>(c.disableRecvOwnMsgs()); },
     "Dralvo::disableRecvOwnMsgs, setsockopt"},
    {"showCanErrors", [](Dralvo& c) { return static_cast<long>(c.showCanErrors(0)); },
     "Dralvo::showCanErrors, setsockopt"},
    {"hideCanErrors", [](Dralvo& c) { return static_cast<long>(c.hideCanErrors()); },
     "Dralvo::hideCanErrors, setsockopt"},
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failure message would show the raw bytes of the struct.
void PrintTo(const NoSocket& row, std::ostream* os)
{
    *os << row.name;
}

void PrintTo(const Operation& row, std::ostream* os)
{
    *os << row.name;
}

// Every state is crossed with every operation and both diagnostics settings: 6 x 11 x 2 = 132
// tests.
class NoSocketTest : public support::FakeTest,
                     public ::testing::WithParamInterface<std::tuple<NoSocket, Operation, bool>> {
protected:
    void SetUp() override
    {
        // Both values that m_socket can hold without a socket are handed to the fake, so a call on
        // either one lands in its log and changes the count checked at the end.
        fake::own(0);
        fake::own(-1);
        fake::queueFrame(can_frame{});  // what a stray read would hand back
    }
};

TEST_P(NoSocketTest, FailsAsOnAClosedDescriptorAndTouchesNone)
{
    const NoSocket& state = std::get<0>(GetParam());
    const Operation& operation = std::get<1>(GetParam());
    const bool diagnostics = std::get<2>(GetParam());
    Probe probe;
    // Some states are reached through a failing connect, which would print its own line before the
    // capture starts.
    probe.hideErrors();
    state.make(probe);
    // Stops here if the recipe did not produce its state; the checks below would then say nothing
    // about that state.
    ASSERT_EQ(probe.m_socket, state.socket_field);
    if (diagnostics) {
        // Diagnostics come back on only after the setup, so the captured text can belong only to
        // the operation under test.
        probe.showErrors();
    }
    // The setup may already have logged calls such as socket, bind and close, so the test compares
    // with this count and not with zero.
    const size_t calls_before = fake::calls().size();
    std::string printed;
    long result;
    int err;
    {
        OutputCapture capture;
        // Clears what a failing setup left behind, such as EMFILE or ENODEV, so that EBADF must
        // come from the operation.
        errno = 0;
        result = operation.call(probe);
        // Saved at once, because reading the capture or running an expectation may change errno.
        err = errno;
        printed = capture.text();
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, EBADF);
    EXPECT_EQ(printed, diagnostics ? perrorLine(operation.text, EBADF) : "");
    // The message is built only when the counts differ. The log then holds at least one call, so
    // back() is valid even for NeverConnected, which starts with an empty log.
    ASSERT_EQ(fake::calls().size(), calls_before)
        << "a system call on descriptor " << fake::calls().back().fd << ": "
        << fake::calls().back().name;
    // Keeps the destructor of probe from printing outside the capture.
    probe.hideErrors();
}

INSTANTIATE_TEST_SUITE_P(All, NoSocketTest,
                         ::testing::Combine(::testing::ValuesIn(kStates),
                                            ::testing::ValuesIn(kOperations), ::testing::Bool()),
                         [](const auto& info) {
                             // GoogleTest needs a unique name for each instance, so state,
                             // operation and diagnostics flag all go into it, starting for example
                             // from "Disconnected_writeMsg".
                             return rowName(std::string(std::get<0>(info.param).name) + "_" +
                                                std::get<1>(info.param).name,
                                            std::get<2>(info.param));
                         });

class NoSocketCluster : public support::FakeTest {
protected:
    // The cluster is never connected here, so a stray write would go to descriptor 0 and has to be
    // recorded.
    void SetUp() override { fake::own(0); }
};

// The cluster's frames go nowhere, and each one says so.
TEST_F(NoSocketCluster, SendDataWritesNothingAndReportsEveryFrame)
{
    tovra cluster;
    std::string printed;
    {
        OutputCapture capture;
        cluster.sendData();
        printed = capture.text();
    }
    EXPECT_TRUE(fake::calls("write").empty());
    std::string six;
    // The expected text is the same line six times over, so it also pins the number of frames
    // sendData tries: stopping after the first failure would leave five lines missing.
    for (int i = 0; i < 6; ++i) {
        six += perrorLine("Dralvo::writeMsg, write", EBADF);
    }
    EXPECT_EQ(printed, six);
}

// ---- a failed socket() leaves nothing to close --------------------------

class FailedSocketTest : public support::FakeTest {};

TEST_F(FailedSocketTest, DisconnectClosesAndPrintsNothing)
{
    // Makes a close(-1) visible in the log; the check for no close call relies on it.
    fake::own(-1);
    fake::next("socket", -1, EMFILE);
    Probe probe;
    std::string printed;
    {
        OutputCapture capture;
        errno = 0;
        EXPECT_EQ(probe.connect("vcan0"), -1);
        EXPECT_EQ(errno, EMFILE);
        EXPECT_EQ(probe.m_socket, -1);
        // errno still holds EMFILE from connect. Clearing it shows that disconnect succeeds
        // without setting an error.
        errno = 0;
        EXPECT_EQ(probe.disconnect(), 0);
        EXPECT_EQ(errno, 0);
        printed = capture.text();
    }
    EXPECT_EQ(printed, perrorLine("Dralvo::connect, socket", EMFILE)) << "one failure, one line";
    EXPECT_TRUE(fake::calls("close").empty());
    // disconnect turns the -1 of the failed socket() back into 0, the value of an object that was
    // never connected.
    EXPECT_EQ(probe.m_socket, 0);
}

TEST_F(FailedSocketTest, TheDestructorPrintsNoSecondLine)
{
    fake::next("socket", -1, EAFNOSUPPORT);
    std::string printed;
    {
        OutputCapture capture;
        {
            // The inner scope ends while the capture is still active, so anything the destructor
            // prints is part of the text read afterwards.
            Dralvo can;
            EXPECT_EQ(can.connect("can0"), -1);
        }
        printed = capture.text();
    }
    EXPECT_EQ(printed, perrorLine("Dralvo::connect, socket", EAFNOSUPPORT));
}

TEST_F(FailedSocketTest, TheNextConnectOpensANewSocketAndClosesNothing)
{
    fake::own(-1);
    fake::next("socket", -1, EMFILE);
    Probe probe;
    probe.hideErrors();
    ASSERT_EQ(probe.connect("vcan0"), -1);
    // The scripted failure is used up by the first connect, so this one receives the fake's
    // ordinary descriptor, 1000. Reconnecting must not treat the old -1 as a socket to close.
    ASSERT_EQ(probe.connect("vcan0"), 0);
    EXPECT_EQ(probe.m_socket, 1000);
    EXPECT_TRUE(fake::calls("close").empty());
}

}  // namespace
