// The socket layer against the real kernel: connection, frame output and
// input, failures the kernel produces, receive rules in the kernel and in
// user space, socket options.
//
// The incomplete-frame and SIOCGSTAMP failure rows of readMsg cannot be
// produced by a raw CAN socket (the kernel delivers whole frames, and a
// frame that has been read always has a time stamp); the fast tests cover
// them with the fake.
#include "frames.h"
#include "kernel_support.h"
#include "output_capture.h"

#include <cerrno>
#include <cstring>
#include <linux/can/raw.h>
#include <memory>
#include <net/if.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// can_filter lives in the global namespace; so must its comparison and
// printer, for the standard library and GoogleTest to find them.
static bool operator==(const can_filter& a, const can_filter& b)
{
    // Both fields count: {0, 0} and {0, 0x7FF} share an identifier, but the first matches
    // everything and the second only identifier 0. The vector comparisons with kernelRules rest on
    // this.
    return a.can_id == b.can_id && a.can_mask == b.can_mask;
}

// Prints in hexadecimal, as the rules are written in the tests, and sets the stream back to
// decimal so that later numbers in the same message stay readable.
static void PrintTo(const can_filter& rule, std::ostream* os)
{
    *os << std::hex << "{0x" << rule.can_id << ", 0x" << rule.can_mask << "}" << std::dec;
}

namespace {

using kt::KernelTest;
using kt::RawSocket;
using kt::TestSocket;
using support::makeFrame;
using support::OutputCapture;
using support::perrorLine;
using support::show;

// ------------------------------------------------------------ connection

class DralvoConnect : public KernelTest {};

TEST_F(DralvoConnect, BindsARawCanSocketToTheNamedInterface)
{
    // One object serves all three rounds, so from the second on connect has to replace a socket
    // that is still open. Returning to vcan0 shows that the binding moves both ways.
    TestSocket can;
    for (const char* name : {"vcan0", "vcan1", "vcan0"}) {
        SCOPED_TRACE(name);
        OutputCapture err;
        ASSERT_EQ(can.connect(name), 0);
        EXPECT_EQ(err.text(), "");
        // The value 0 in m_socket stands for "no socket", so a connected object must hold a
        // descriptor above it.
        ASSERT_GT(can.m_socket, 0);

        int value = -1;
        socklen_t length = sizeof value;
        ASSERT_EQ(getsockopt(can.m_socket, SOL_SOCKET, SO_DOMAIN, &value, &length), 0);
        EXPECT_EQ(value, PF_CAN);
        ASSERT_EQ(getsockopt(can.m_socket, SOL_SOCKET, SO_TYPE, &value, &length), 0);
        EXPECT_EQ(value, SOCK_RAW);
        // (SO_PROTOCOL says 0 for every CAN socket: the kernel does not
        // record the protocol of PF_CAN sockets.)

        sockaddr_can addr;
        std::memset(&addr, 0, sizeof addr);
        socklen_t addr_length = sizeof addr;
        ASSERT_EQ(getsockname(can.m_socket, reinterpret_cast<sockaddr*>(&addr), &addr_length), 0);
        EXPECT_EQ(addr.can_family, AF_CAN);
        // Compared with the index of this very name: a raw CAN socket bound to index 0 would
        // receive from all CAN interfaces instead of one.
        EXPECT_EQ(addr.can_ifindex, static_cast<int>(if_nametoindex(name)));
    }
}

TEST_F(DralvoConnect, ReconnectingAndDestroyingLeakNoDescriptor)
{
    // The baseline for the counts below; only differences are checked, so descriptors the test
    // program already holds do not matter.
    const int before = kt::openDescriptors();
    {
        TestSocket can;
        for (int i = 0; i < 5; ++i) {
            // Alternates vcan0, vcan1, vcan0, vcan1, vcan0. Each call after the first must close
            // the previous socket, or the count would be up to four too high.
            ASSERT_EQ(can.connect(i % 2 == 0 ? "vcan0" : "vcan1"), 0);
        }
        EXPECT_EQ(kt::openDescriptors(), before + 1);
        EXPECT_EQ(can.disconnect(), 0);
        EXPECT_EQ(can.m_socket, 0);
        EXPECT_EQ(kt::openDescriptors(), before);
        // Connects once more so that the object is destroyed with an open socket; the count after
        // the block then covers the destructor.
        ASSERT_EQ(can.connect("vcan0"), 0);
    }
    EXPECT_EQ(kt::openDescriptors(), before);
}

TEST_F(DralvoConnect, WrittenFramesReachASecondSocketByteForByte)
{
    const can_frame frames[] = {
        makeFrame(0x123, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}),
        makeFrame(0x000, {}),
        makeFrame(0x7FF, {0xFF}),
        makeFrame(0x12345678 | CAN_EFF_FLAG, {0xDE, 0xAD, 0xBE}),
        makeFrame(0x1FFFFFFF | CAN_EFF_FLAG, {0, 1, 2, 3, 4, 5, 6, 7}),
        makeFrame(0x321 | CAN_RTR_FLAG, {}),
    };
    TestSocket writer;
    ASSERT_EQ(writer.connect("vcan0"), 0);
    // Opened before the first write, so that no frame is missed.
    RawSocket reader("vcan0");
    ASSERT_TRUE(reader.ok());
    for (const can_frame& sent : frames) {
        SCOPED_TRACE(show(sent));
        OutputCapture err;
        // 16 is the size of a classic can_frame: it is written whole whatever its data length,
        // even for the frames without data.
        EXPECT_EQ(writer.writeMsg(&sent), 16);
        EXPECT_EQ(err.text(), "");
        can_frame got;
        // A fill that differs from zero, so that bytes the read left untouched would show up in
        // the comparison.
        std::memset(&got, 0xEE, sizeof got);
        ASSERT_TRUE(reader.read(&got)) << "frame not received";
        EXPECT_EQ(support::hex16(got), support::hex16(sent));
    }
    // Nothing may follow the six frames, which rules out a frame written twice.
    EXPECT_TRUE(reader.silentFor());
}

// A name the kernel refuses, and what connect makes of it.
struct ConnectFailure {
    const char* interface;
    const char* text;  // the perror text before ": <description>"
};

// The quotes keep the empty interface name visible in a failure message.
void PrintTo(const ConnectFailure& row, std::ostream* os)
{
    *os << '"' << row.interface << '"';
}

class DralvoConnectFailure : public KernelTest,
                             public ::testing::WithParamInterface<ConnectFailure> {};

TEST_P(DralvoConnectFailure, ReturnsTheKernelsErrorReportsItAndKeepsNoSocket)
{
    const ConnectFailure& row = GetParam();
    const int before = kt::openDescriptors();
    // The return value, errno and cleanup must be the same with diagnostics on and off; only the
    // printed text may differ.
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "diagnostics off" : "diagnostics on");
        TestSocket can;
        if (quiet) {
            can.hideErrors();
        }
        // Started just before the call, so the text holds what connect prints and nothing from the
        // set-up.
        OutputCapture err;
        errno = 0;
        const int result = can.connect(row.interface);
        // Copied at once, because the checks that follow make calls of their own that may change
        // errno.
        const int saved = errno;
        EXPECT_LT(result, 0);
        EXPECT_EQ(saved, ENODEV) << std::strerror(saved);
        EXPECT_EQ(err.text(), quiet ? "" : perrorLine(row.text, ENODEV));
        EXPECT_EQ(can.m_socket, 0);
        // Counted while the object still exists: the failing connect itself has to close the
        // descriptor, not the destructor later.
        EXPECT_EQ(kt::openDescriptors(), before) << "the socket was not closed";
    }
}

// The rows fail at two different steps. Four names are refused at the ioctl step, where the
// interface is looked up, and "lo" gets past it and fails in bind. The error is ENODEV for all, so
// only the printed text tells the steps apart.
INSTANTIATE_TEST_SUITE_P(
    Kernel, DralvoConnectFailure,
    ::testing::Values(ConnectFailure{"nosuch0", "Dralvo::connect, ioctl"},
                      ConnectFailure{"", "Dralvo::connect, ioctl"},
                      // lo exists but is no CAN device: the lookup works, bind refuses.
                      ConnectFailure{"lo", "Dralvo::connect, bind"},
                      ConnectFailure{"vcan0xxxxxxxxxxx", "Dralvo::connect, ioctl"},
                      ConnectFailure{"vcan0vcan0vcan0vcan0", "Dralvo::connect, ioctl"}));

// The kernel cuts a name in ifr_name to 15 characters; a name of 16 must not
// reach it, or it would select the interface named by its first 15.
TEST_F(DralvoConnect, SixteenCharacterNameDoesNotSelectTheInterfaceOfItsFirstFifteen)
{
    KT_REQUIRE_ROOT();
    const std::string fifteen = "vcan0123456789a";
    ASSERT_EQ(fifteen.size(), 15U);
    kt::ExtraVcan extra(fifteen);
    ASSERT_TRUE(extra.ok()) << "ip link add " << fifteen << " type vcan failed";

    TestSocket can;
    // Shows that the longest legal name works: 15 characters and the terminating zero fill the 16
    // bytes of ifr_name.
    ASSERT_EQ(can.connect(fifteen.c_str()), 0);
    sockaddr_can addr;
    socklen_t length = sizeof addr;
    ASSERT_EQ(getsockname(can.m_socket, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    EXPECT_EQ(addr.can_ifindex, static_cast<int>(if_nametoindex(fifteen.c_str())));

    // Its first 15 characters name an interface that exists, so a cut name would connect
    // successfully and the check for a failure below would catch it.
    const std::string sixteen = fifteen + "b";
    OutputCapture err;
    errno = 0;
    EXPECT_LT(can.connect(sixteen.c_str()), 0);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(err.text(), perrorLine("Dralvo::connect, ioctl", ENODEV));
    // The object was connected to the shorter name before this call, so the failed attempt must
    // also have given up that older socket.
    EXPECT_EQ(can.m_socket, 0);
}

TEST_F(DralvoConnect, WriteWhileTheLinkIsDownFailsWithNetworkIsDown)
{
    KT_REQUIRE_ROOT();
    TestSocket writer;
    // Binds while the link is up; the same socket then lives through the link going down and
    // coming back.
    ASSERT_EQ(writer.connect("vcan1"), 0);
    const can_frame frame = makeFrame(0x42, {1, 2, 3});
    {
        kt::LinkDown down("vcan1");
        ASSERT_TRUE(down.ok()) << "ip link set vcan1 down failed";
        // Tried twice, because the error belongs to the state of the link and has to be reported
        // on each write, not just on the first.
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE("write " + std::to_string(i + 1) + " while down");
            OutputCapture err;
            errno = 0;
            EXPECT_EQ(writer.writeMsg(&frame), -1);
            EXPECT_EQ(errno, ENETDOWN) << std::strerror(errno);
            EXPECT_EQ(err.text(), perrorLine("Dralvo::writeMsg, write", ENETDOWN));
        }
        // Brings the link back inside the block, where a failure can still be asserted, before the
        // writes that depend on it.
        ASSERT_TRUE(down.restore());
    }
    // The binding survives: once the link is up again, frames flow.
    RawSocket reader("vcan1");
    ASSERT_TRUE(reader.ok());
    OutputCapture err;
    // The writer was not reconnected, so success here proves that its old binding still works.
    EXPECT_EQ(writer.writeMsg(&frame), 16);
    EXPECT_EQ(err.text(), "");
    can_frame got;
    ASSERT_TRUE(reader.read(&got));
    EXPECT_EQ(show(got), show(frame));
}

TEST_F(DralvoConnect, ReadAfterTheLinkWentDownFailsOnceWithNetworkIsDown)
{
    KT_REQUIRE_ROOT();
    TestSocket reader;
    // Has to be connected before the link goes down: the kernel marks the sockets bound at that
    // moment with a pending error, and the next read collects it.
    ASSERT_EQ(reader.connectWithTimeout("vcan1"), 0);
    {
        kt::LinkDown down("vcan1");
        ASSERT_TRUE(down.ok()) << "ip link set vcan1 down failed";
        can_frame frame;
        OutputCapture err;
        errno = 0;
        EXPECT_EQ(reader.readMsg(&frame, nullptr), -1);
        EXPECT_EQ(errno, ENETDOWN) << std::strerror(errno);
        EXPECT_EQ(err.text(), perrorLine("Dralvo::readMsg, read", ENETDOWN));
    }
    // The block has ended, so the link is up again for this write. Reading the pending error
    // cleared it, and the same reader must now receive normally without a reconnection.
    RawSocket writer("vcan1");
    ASSERT_TRUE(writer.ok());
    const can_frame sent = makeFrame(0x43, {9});
    ASSERT_TRUE(writer.write(sent));
    can_frame got;
    OutputCapture err;
    ASSERT_EQ(reader.readMsg(&got, nullptr), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(show(got), show(sent));
}

// ------------------------------------------------------------ frame input

class DralvoRead : public KernelTest {};

TEST_F(DralvoRead, ReturnsZeroAndTheFrameAsSent)
{
    TestSocket reader;
    ASSERT_EQ(reader.connectWithTimeout("vcan0"), 0);
    RawSocket writer("vcan0");
    ASSERT_TRUE(writer.ok());
    const can_frame frames[] = {makeFrame(0x1A5, {0xCA, 0xFE}),
                                makeFrame(0x1ABCDEF | CAN_EFF_FLAG, {7, 6, 5, 4, 3, 2, 1, 0}),
                                makeFrame(0x555 | CAN_RTR_FLAG, {})};
    // All three frames are queued before the first is read, so the second loop also checks that
    // they come out in the order sent.
    for (const can_frame& sent : frames) {
        ASSERT_TRUE(writer.write(sent));
    }
    for (const can_frame& sent : frames) {
        can_frame got;
        // Stale bytes from this fill would make the comparison fail if readMsg left part of the
        // frame unset.
        std::memset(&got, 0xEE, sizeof got);
        OutputCapture err;
        ASSERT_EQ(reader.readMsg(&got, nullptr), 0);
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(support::hex16(got), support::hex16(sent));
    }
}

TEST_F(DralvoRead, TimeStampIsTheReceiveTimeNotTheReadTime)
{
    TestSocket reader;
    ASSERT_EQ(reader.connectWithTimeout("vcan0"), 0);
    RawSocket writer("vcan0");
    ASSERT_TRUE(writer.ok());

    // Priming: one frame read with a time stamp switches stamping on.
    ASSERT_TRUE(writer.write(makeFrame(0x7F0, {})));
    can_frame frame;
    timeval stamp;
    // Asking for a stamp is what matters here. The priming frame is also removed, so the reads
    // below start at 0x100.
    ASSERT_EQ(reader.readMsg(&frame, &stamp), 0);
    kt::sleepMs(20);

    // Three frames 30 ms apart, read only 200 ms after the last one.
    constexpr int kFrames = 3;
    timeval before[kFrames];
    timeval after[kFrames];
    for (int i = 0; i < kFrames; ++i) {
        before[i] = kt::now();
        ASSERT_TRUE(
            writer.write(makeFrame(0x100 + static_cast<canid_t>(i), {static_cast<unsigned>(i)})));
        // The upper bound for the stamp, as the lower one was taken before the write. Stamping
        // happens on this host while the frame is being sent.
        after[i] = kt::now();
        kt::sleepMs(30);
    }
    kt::sleepMs(200);
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // Cleared each round, so that a stamp left over from the previous read cannot pass for a
        // new one.
        std::memset(&stamp, 0, sizeof stamp);
        OutputCapture err;
        ASSERT_EQ(reader.readMsg(&frame, &stamp), 0);
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(frame.can_id, 0x100U + static_cast<canid_t>(i));
        // Stamped inside the write: not before it began, and well before
        // the read (which came at least 200 ms later); 50 ms of slack.
        EXPECT_GE(kt::microsBetween(before[i], stamp), 0)
            << "stamp " << stamp.tv_sec << "." << stamp.tv_usec << " before the write began";
        // A read time would miss this limit widely: the last frame is read at least 230 ms after
        // its write and the first at least 290 ms after.
        EXPECT_LT(kt::microsBetween(after[i], stamp), 50000)
            << "stamp " << stamp.tv_sec << "." << stamp.tv_usec << " is "
            << kt::microsBetween(after[i], stamp) << " us after the write returned";
    }
}

// ------------------------------------------------------------ receive rules

class DralvoFilter : public KernelTest {
protected:
    void SetUp() override
    {
        // The sockets are created after the base set-up, and not at all when it skipped the test.
        // This is why they are held by pointer and not as plain members.
        KernelTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Two sockets are needed, because a raw CAN socket does not receive its own frames by
        // default; the witness gets them through the local loopback.
        m_bus = std::make_unique<RawSocket>("vcan0");
        m_witness = std::make_unique<RawSocket>("vcan0");
        ASSERT_TRUE(m_bus->ok());
        ASSERT_TRUE(m_witness->ok());
    }

    // Sends the frames on vcan0 and checks that they were on the bus.
    void send(std::vector<canid_t> ids)
    {
        for (canid_t id : ids) {
            // The data byte is the low part of the identifier, so 0x150 carries 0x50.
            ASSERT_TRUE(m_bus->write(makeFrame(id, {id & 0xFF})));
        }
        // Reading the frames back makes sure that a later "not delivered" means filtered and not
        // lost, and it empties the witness's queue for the next call.
        for (canid_t id : ids) {
            can_frame got;
            ASSERT_TRUE(m_witness->read(&got)) << "frame not on the bus";
            ASSERT_EQ(got.can_id, id);
        }
    }

    // What the kernel delivered to the socket, read past readMsg.
    static std::vector<canid_t> delivered(TestSocket& can)
    {
        std::vector<canid_t> ids;
        can_frame got;
        // Reads until no frame comes for kSilenceMs. The raw read goes around the user-space rules
        // of readMsg, so the list shows the work of the kernel's filter alone.
        while (can.setReadTimeout(kt::kSilenceMs) && can.rawRead(&got)) {
            ids.push_back(got.can_id);
        }
        // Puts the default time-out back, so that later reads through readMsg do not run with the
        // short one.
        can.setReadTimeout();
        return ids;
    }

    // Expects readMsg to time out: nothing that passes is waiting.
    static void expectReadTimesOut(TestSocket& can)
    {
        // The short wait keeps the test quick, since a time-out is the expected result here.
        can.setReadTimeout(kt::kSilenceMs);
        can_frame got;
        OutputCapture err;
        errno = 0;
        const ssize_t result = can.readMsg(&got, nullptr);
        const int saved = errno;
        // Both errno and the text are saved before the time-out is restored, so that this call
        // cannot alter what is checked.
        const std::string text = err.text();
        can.setReadTimeout();
        // A frame that slipped through is named in the message, which tells which rule failed.
        EXPECT_EQ(result, -1) << "readMsg passed " << show(got);
        EXPECT_EQ(saved, EAGAIN) << std::strerror(saved);
        EXPECT_EQ(text, perrorLine("Dralvo::readMsg, read", EAGAIN));
    }

    static canid_t readId(TestSocket& can)
    {
        can_frame got;
        // EXPECT and not ASSERT, because the function returns a value; a failure is recorded and
        // the caller goes on.
        EXPECT_EQ(can.readMsg(&got, nullptr), 0);
        return got.can_id;
    }

    std::unique_ptr<RawSocket> m_bus;      // sends the test frames
    std::unique_ptr<RawSocket> m_witness;  // shows that they were on the bus
};

// 0x100..0x1FF, and 0x123 alone.
const can_filter kRange100[] = {{0x100, 0x700}};
// A frame passes when its identifier and the rule's agree in the bits of the mask. 0x123 & 0x700
// is 0x100, so 0x123 passes both lists, while 0x150 passes the first and fails this one. That
// difference lets the tests tell which list was applied.
const can_filter kOnly123[] = {{0x123, 0x7FF}};

TEST_F(DralvoFilter, NeverConfiguredLeavesTheKernelDefaultThatPassesEverything)
{
    TestSocket can;
    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    // The kernel's own default: one rule that matches every identifier.
    EXPECT_EQ(can.kernelRules(), (std::vector<can_filter>{{0, 0}}));
    // Includes the lowest standard identifiers, the highest and an extended one, so a default that
    // passed only one format would be noticed.
    const std::vector<canid_t> ids{0x001, 0x123, 0x7FF, 0x12345678 | CAN_EFF_FLAG};
    send(ids);
    for (canid_t id : ids) {
        EXPECT_EQ(readId(can), id);
    }
    expectReadTimesOut(can);
}

TEST_F(DralvoFilter, ActiveRulesFilterInTheKernelAndInUserSpace)
{
    TestSocket can;
    // The size is given in bytes, not in rules. Adding rules to a filter that was never configured
    // also makes it active, as the next line checks.
    ASSERT_EQ(can.addFilter(kRange100, sizeof kRange100), 0);
    ASSERT_EQ(can.m_filter_active, 1);
    OutputCapture err;
    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(can.kernelRules(), (std::vector<can_filter>{{0x100, 0x700}}));

    // The kernel drops what its rules reject.
    send({0x080, 0x150, 0x200, 0x123});
    // Masked with 0x700 the four identifiers give 0x000, 0x100, 0x200 and 0x100, so the second and
    // the fourth pass.
    EXPECT_EQ(delivered(can), (std::vector<canid_t>{0x150, 0x123}));

    // A new list acts in user space at once; the kernel keeps the old one.
    ASSERT_EQ(can.clearFilter(), 0);
    ASSERT_EQ(can.addFilter(kOnly123, sizeof kOnly123), 0);
    EXPECT_EQ(can.kernelRules(), (std::vector<can_filter>{{0x100, 0x700}}));
    send({0x150, 0x200, 0x123});
    EXPECT_EQ(readId(can), 0x123U);  // 0x150 dropped by readMsg, 0x200 by the kernel
    // Also shows that the rejected frames were consumed and not left waiting for a later read.
    expectReadTimesOut(can);

    // The next connect gives the kernel the new list.
    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    EXPECT_EQ(can.kernelRules(), (std::vector<can_filter>{{0x123, 0x7FF}}));
    send({0x150, 0x123, 0x124});
    // Read past readMsg, so it must be the kernel that dropped 0x150 this time; with the old list
    // it would have been delivered.
    EXPECT_EQ(delivered(can), (std::vector<canid_t>{0x123}));
}

TEST_F(DralvoFilter, DisabledRulesStillGoToTheKernelButReadMsgDoesNotFilter)
{
    TestSocket can;
    // Disabled before the rules are added, to show that adding them does not change the setting.
    ASSERT_EQ(can.disableFilter(), 0);
    ASSERT_EQ(can.addFilter(kRange100, sizeof kRange100), 0);
    ASSERT_EQ(can.m_filter_active, -1) << "adding rules re-enabled a disabled filter";
    OutputCapture err;
    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(can.kernelRules(), (std::vector<can_filter>{{0x100, 0x700}}));

    // The kernel drops 0x200; readMsg returns 0x150 although the user-space
    // list now rejects it (an active filter would drop it, see above).
    ASSERT_EQ(can.clearFilter(), 0);
    // The kernel still has the range 0x100 to 0x1FF, while the user-space list now holds 0x123
    // alone. 0x150 lies between the two and shows whether readMsg filters.
    ASSERT_EQ(can.addFilter(kOnly123, sizeof kOnly123), 0);
    send({0x200, 0x150, 0x123});
    EXPECT_EQ(readId(can), 0x150U);
    EXPECT_EQ(readId(can), 0x123U);
    expectReadTimesOut(can);

    // Enabled again: the same frames, now filtered in user space too.
    ASSERT_EQ(can.enableFilter(), 0);
    send({0x200, 0x150, 0x123});
    // 0x200 is stopped by the kernel as before and 0x150 now by readMsg, so 0x123 is the first
    // frame to come back. No reconnection was needed.
    EXPECT_EQ(readId(can), 0x123U);
    expectReadTimesOut(can);
}

TEST_F(DralvoFilter, ActiveEmptyListMakesTheKernelDeliverNothing)
{
    // Each row reaches the same state, active with no rules, by a different route. The lambdas
    // capture nothing and so convert to plain function pointers.
    struct Setup {
        const char* name;
        void (*apply)(TestSocket&);
    };
    const Setup setups[] = {
        {"enableFilter without rules", [](TestSocket& can) { can.enableFilter(); }},
        {"clearFilter while active",
         [](TestSocket& can) {
             // The rules are added first because this makes the filter active; clearing then
             // empties the list and leaves it active. The assertion after apply checks that state
             // for both rows.
             can.addFilter(kRange100, sizeof kRange100);
             can.clearFilter();
         }},
    };
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.name);
        TestSocket can;
        setup.apply(can);
        ASSERT_EQ(can.m_filter_active, 1);
        OutputCapture err;
        ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
        EXPECT_EQ(err.text(), "") << "the kernel accepts (NULL, 0)";
        // No rule at all is the opposite of the kernel's default: the single rule {0, 0} matches
        // every identifier, an empty list matches none.
        EXPECT_TRUE(can.kernelRules().empty());
        send({0x000, 0x150, 0x7FF, 0x1234 | CAN_EFF_FLAG});
        EXPECT_EQ(delivered(can), std::vector<canid_t>{});
        // The earlier frames never entered the queue, so one more is sent to show that readMsg,
        // too, waits in vain and reports the time-out.
        send({0x150});
        expectReadTimesOut(can);
    }
}

TEST_F(DralvoFilter, KernelTakesAtMost512RulesAndConnectGoesOnWithout)
{
    struct Row {
        unsigned rules;
        bool installed;
    };
    // The two sides of the limit: 512 rules are the most the kernel takes in one call, and 513 are
    // one too many.
    for (const Row row : {Row{512, true}, Row{513, false}}) {
        SCOPED_TRACE(std::to_string(row.rules) + " rules");
        // 0x200, 0x201, ...: 0x050 matches none of them, 0x250 the 81st.
        std::vector<can_filter> rules(row.rules);
        for (unsigned i = 0; i < row.rules; ++i) {
            // Rule number 81 has i = 80 and gives 0x250. The last of 512 rules is 0x3FF, and the
            // 513th is 0x400.
            rules[i].can_id = 0x200 + i;
            rules[i].can_mask = 0x7FF;
        }
        TestSocket can;
        ASSERT_EQ(
            can.addFilter(rules.data(), static_cast<unsigned>(rules.size() * sizeof(can_filter))),
            0);
        OutputCapture err;
        errno = 0;
        ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
        // connect returns 0 in both rows; in the refused one errno still holds the reason, which
        // was set to 0 beforehand and is saved before other calls can change it.
        const int saved = errno;
        if (row.installed) {
            EXPECT_EQ(err.text(), "");
            EXPECT_EQ(can.kernelRules(), rules);
            send({0x050, 0x250});
            EXPECT_EQ(delivered(can), (std::vector<canid_t>{0x250}));
        } else {
            EXPECT_EQ(err.text(), perrorLine("Dralvo::connect, setsockopt", EINVAL));
            EXPECT_EQ(saved, EINVAL);
            // Refused as a whole: the socket keeps the kernel's default.
            EXPECT_EQ(can.kernelRules(), (std::vector<can_filter>{{0, 0}}));
            send({0x050, 0x250});
            // 0x050 matches no rule and still arrives, which proves that the kernel filters
            // nothing here, not even by the first 512 rules.
            EXPECT_EQ(delivered(can), (std::vector<canid_t>{0x050, 0x250}));
            // readMsg still applies the whole list in user space.
            send({0x050, 0x3FF, 0x400, 0x250});
            // 0x050 is skipped inside readMsg, so the first frame returned is 0x3FF. The queue
            // held nothing older, as delivered had emptied it.
            EXPECT_EQ(readId(can), 0x3FFU);
            EXPECT_EQ(readId(can), 0x400U);  // the 513th rule
            EXPECT_EQ(readId(can), 0x250U);
            expectReadTimesOut(can);
        }
    }
}

// ------------------------------------------------------------ socket options

class DralvoOptions : public KernelTest {};

TEST_F(DralvoOptions, LoopbackOffKeepsFramesFromOtherSocketsOnTheSameHost)
{
    TestSocket writer;
    ASSERT_EQ(writer.connectWithTimeout("vcan0"), 0);
    RawSocket other("vcan0");
    ASSERT_TRUE(other.ok());
    // Loopback is on for a new socket; this makes sure that the change seen below comes from
    // disableLoopBack.
    EXPECT_EQ(writer.rawOption(CAN_RAW_LOOPBACK), 1);

    OutputCapture err;
    ASSERT_EQ(writer.disableLoopBack(), 0);
    EXPECT_EQ(writer.rawOption(CAN_RAW_LOOPBACK), 0);
    // Own frames reach their sender by way of loopback, so with loopback off this option must have
    // no effect. Without it the silence on the writer's side would prove nothing.
    ASSERT_EQ(writer.enableRecvOwnMsgs(), 0);
    const can_frame frame = makeFrame(0x111, {1});
    EXPECT_EQ(writer.writeMsg(&frame), 16);
    EXPECT_TRUE(other.silentFor());
    can_frame got;
    // Shortened just for the read that must come back empty, and restored after it.
    writer.setReadTimeout(kt::kSilenceMs);
    EXPECT_FALSE(writer.rawRead(&got)) << "the writer got " << show(got);
    writer.setReadTimeout();

    ASSERT_EQ(writer.enableLoopBack(), 0);
    EXPECT_EQ(writer.rawOption(CAN_RAW_LOOPBACK), 1);
    // Receiving own frames is still on, so a copy now waits in the writer's queue too; the check
    // is made on the other socket.
    EXPECT_EQ(writer.writeMsg(&frame), 16);
    ASSERT_TRUE(other.read(&got));
    EXPECT_EQ(show(got), show(frame));
    EXPECT_EQ(err.text(), "");
}

TEST_F(DralvoOptions, OwnFramesAreReceivedOnlyWithRecvOwnMsgs)
{
    TestSocket writer;
    ASSERT_EQ(writer.connectWithTimeout("vcan0"), 0);
    RawSocket other("vcan0");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(writer.rawOption(CAN_RAW_RECV_OWN_MSGS), 0);

    // The option is a pointer to a member function, and null in the first row stands for the
    // untouched default.
    struct Step {
        const char* name;
        int (Dralvo::*option)();
        bool own;
    };
    const Step steps[] = {{"default", nullptr, false},
                          {"enableRecvOwnMsgs", &Dralvo::enableRecvOwnMsgs, true},
                          {"disableRecvOwnMsgs", &Dralvo::disableRecvOwnMsgs, false}};
    // Raised before each use, which gives 0x221, 0x222 and 0x223: a frame left over from an
    // earlier step could not pass for the current one.
    canid_t id = 0x220;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        OutputCapture err;
        if (step.option != nullptr) {
            ASSERT_EQ((writer.*step.option)(), 0);
        }
        EXPECT_EQ(writer.rawOption(CAN_RAW_RECV_OWN_MSGS), step.own ? 1 : 0);
        const can_frame frame = makeFrame(++id, {0xAA, 0x55});
        EXPECT_EQ(writer.writeMsg(&frame), 16);
        can_frame got;
        // The other socket is read first. Only when the frame is known to have been looped back
        // does silence on the writer mean that own frames are withheld.
        ASSERT_TRUE(other.read(&got)) << "the frame was not on the bus";
        EXPECT_EQ(show(got), show(frame));
        if (step.own) {
            ASSERT_EQ(writer.readMsg(&got, nullptr), 0);
            EXPECT_EQ(show(got), show(frame));
        } else {
            // rawRead is used so that no time-out message is printed, as the captured text must
            // stay empty to the end of the step.
            writer.setReadTimeout(kt::kSilenceMs);
            EXPECT_FALSE(writer.rawRead(&got)) << "the writer got its own " << show(got);
            writer.setReadTimeout();
        }
        EXPECT_EQ(err.text(), "");
    }
}

TEST_F(DralvoOptions, ErrorMaskReachesTheKernel)
{
    TestSocket can;
    ASSERT_EQ(can.connect("vcan0"), 0);
    EXPECT_EQ(can.rawOption(CAN_RAW_ERR_FILTER), 0);
    OutputCapture err;
    EXPECT_EQ(can.showCanErrors(0), 0);
    // An argument of 0 selects all error classes, not none; switching them off is the job of
    // hideCanErrors. The cast matches the unsigned type of the mask.
    EXPECT_EQ(static_cast<unsigned>(can.rawOption(CAN_RAW_ERR_FILTER)), CAN_ERR_MASK);
    EXPECT_EQ(can.showCanErrors(CAN_ERR_BUSOFF), 0);
    EXPECT_EQ(static_cast<unsigned>(can.rawOption(CAN_RAW_ERR_FILTER)), CAN_ERR_BUSOFF);
    EXPECT_EQ(can.hideCanErrors(), 0);
    EXPECT_EQ(can.rawOption(CAN_RAW_ERR_FILTER), 0);
    EXPECT_EQ(err.text(), "");
}

TEST_F(DralvoOptions, OptionsAreGoneAfterAReconnection)
{
    TestSocket can;
    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    // Every option checked after the reconnection is first moved away from its default, or finding
    // the default there would prove nothing.
    ASSERT_EQ(can.enableRecvOwnMsgs(), 0);
    ASSERT_EQ(can.showCanErrors(0), 0);
    const can_frame frame = makeFrame(0x330, {3});
    EXPECT_EQ(can.writeMsg(&frame), 16);
    can_frame got;
    ASSERT_EQ(can.readMsg(&got, nullptr), 0) << "recv-own was not in force before reconnecting";
    // Comes last, because with loopback off the writer's own frame would not have come back in the
    // read above.
    ASSERT_EQ(can.disableLoopBack(), 0);
    ASSERT_EQ(can.rawOption(CAN_RAW_LOOPBACK), 0);

    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    EXPECT_EQ(can.rawOption(CAN_RAW_RECV_OWN_MSGS), 0);
    EXPECT_EQ(can.rawOption(CAN_RAW_LOOPBACK), 1);
    EXPECT_EQ(can.rawOption(CAN_RAW_ERR_FILTER), 0);
    RawSocket other("vcan0");
    ASSERT_TRUE(other.ok());
    // One write tests two options: the other socket must get the frame, so loopback is on, and the
    // writer must not, so receiving own frames is off.
    EXPECT_EQ(can.writeMsg(&frame), 16);
    ASSERT_TRUE(other.read(&got)) << "loopback is off on the new socket";
    can.setReadTimeout(kt::kSilenceMs);
    EXPECT_FALSE(can.rawRead(&got)) << "own frame received after reconnecting";
}

// Without a socket nothing reaches descriptor 0, whatever it is: here a
// file opened for reading and writing, as a caller's standard input may be.
TEST_F(DralvoOptions, WithoutASocketNothingTouchesDescriptorZero)
{
    // A writable array and not a literal pointer, because mkstemp replaces the six X characters in
    // place.
    char path[] = "/tmp/dralvo-stdin-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    // The name goes at once, while the open descriptor keeps the file alive; nothing is left in
    // /tmp even if an assertion ends the test early.
    unlink(path);
    const char kept[] = "0123456789abcdefghijklmnop";
    ASSERT_EQ(write(file, kept, sizeof kept), static_cast<ssize_t>(sizeof kept));
    // Back to the start, so that any read or write through descriptor 0 moves the position away
    // from 0 and is noticed.
    ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    // A second descriptor for the real standard input, needed to put it back after the file has
    // taken its place.
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(file, 0), 0);

    // Pairs each option method with the text it prints on failure. These methods take no argument;
    // showCanErrors takes a mask and so is called separately.
    struct Row {
        int (Dralvo::*option)();
        const char* text;
    };
    const Row rows[] = {{&Dralvo::enableLoopBack, "Dralvo::enableLoopBack, setsockopt"},
                        {&Dralvo::disableLoopBack, "Dralvo::disableLoopBack, setsockopt"},
                        {&Dralvo::enableRecvOwnMsgs, "Dralvo::enableRecvOwnMsgs, setsockopt"},
                        {&Dralvo::disableRecvOwnMsgs, "Dralvo::disableRecvOwnMsgs, setsockopt"},
                        {&Dralvo::hideCanErrors, "Dralvo::hideCanErrors, setsockopt"}};
    std::string expected;
    std::string printed;
    {
        // The block ends before descriptor 0 is examined, so the destructor is tested too: had it
        // closed descriptor 0, the position could not be read afterwards.
        TestSocket can;
        // After this m_socket is 0, the same number as standard input, which is the case under
        // test. The capture starts only afterwards and does not hold connect's own message.
        ASSERT_EQ(can.connect("nosuch0"), -1) << "a failed connect leaves no socket";
        OutputCapture err;
        for (const Row& row : rows) {
            errno = 0;
            EXPECT_EQ((can.*row.option)(), -1) << row.text;
            EXPECT_EQ(errno, EBADF) << row.text;
            // Grows in the order of the calls, so the final comparison checks the order and number
            // of the messages as well as their text.
            expected += perrorLine(row.text, EBADF);
        }
        errno = 0;
        EXPECT_EQ(can.showCanErrors(0), -1);
        EXPECT_EQ(errno, EBADF);
        expected += perrorLine("Dralvo::showCanErrors, setsockopt", EBADF);
        // Eight data bytes make a complete frame, so the write can fail for no other reason than
        // the absent socket; on descriptor 0 it would have overwritten the file.
        const can_frame frame = makeFrame(0x123, {1, 2, 3, 4, 5, 6, 7, 8});
        EXPECT_EQ(can.writeMsg(&frame), -1);
        EXPECT_EQ(errno, EBADF);
        expected += perrorLine("Dralvo::writeMsg, write", EBADF);
        can_frame got;
        timeval stamp;
        EXPECT_EQ(can.readMsg(&got, &stamp), -1);
        EXPECT_EQ(errno, EBADF);
        expected += perrorLine("Dralvo::readMsg, read", EBADF);
        dralvoRx batch[2];
        // Called with waiting on: it must fail at once and not wait for frames that cannot come.
        EXPECT_EQ(can.readMsgs(batch, 2, true), -1);
        EXPECT_EQ(errno, EBADF);
        expected += perrorLine("Dralvo::readMsgs, recvmmsg", EBADF);
        printed = err.text();
    }
    const off_t position = lseek(0, 0, SEEK_CUR);
    char content[64] = {};
    // pread leaves the position alone. The buffer is larger than the 27 bytes written, so a file
    // that had grown would show in the length.
    const ssize_t length = pread(0, content, sizeof content, 0);
    // Standard input is restored before the results are checked, so a failed check cannot leave
    // the test program with the file in its place.
    ASSERT_EQ(dup2(saved, 0), 0);
    close(saved);
    close(file);
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(position, 0) << "something read or wrote standard input";
    ASSERT_EQ(length, static_cast<ssize_t>(sizeof kept));
    EXPECT_EQ(std::memcmp(content, kept, sizeof kept), 0);
}

}  // namespace
