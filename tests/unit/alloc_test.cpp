// Heap allocations of the per-frame and per-setting operations, counted.
//
// Every allocation of the process is counted while a flag is up (the counting
// allocator of counting_alloc.h): global operator new and, except under
// AddressSanitizer, the C allocator itself, so that allocations made inside
// libc and libstdc++ count too.
//
// The fake system calls record what they see in vectors, which allocates. The
// operations under test therefore run on real descriptors that the fake does
// not own, so their calls go straight to the kernel: writeMsg into a pipe,
// readMsg from a pipe filled with 16-byte frames, or from a UDP socket on the
// loopback address where the SIOCGSTAMP time stamp really works. Only usleep,
// which sendData calls and the fake always records, stays faked; its record
// fits into capacity that the fake's vector already has, and a separate test
// checks that recording it costs no allocation.
#include "counting_alloc.h"
#include "fake_syscalls.h"
#include "fake_test.h"
#include "frames.h"
#include "output_capture.h"
#include "probe.h"
#include "tovra.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <new>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using support::Counted;
using support::counted;
using support::makeFrame;
using support::Probe;
using support::rulesEndingWith;

unsigned int bytesOf(const std::vector<can_filter>& rules)
{
    return static_cast<unsigned int>(rules.size() * sizeof(can_filter));
}

// The fake's state is made by the fixture, before any count is taken.
class AllocTest : public support::FakeTest {
protected:
    void SetUp() override
    {
        SKIP_UNDER_VALGRIND();
        ASSERT_FALSE(fake::owns(1000));
        ASSERT_EQ(pipe2(m_pipe, O_CLOEXEC), 0);
        ASSERT_FALSE(fake::owns(m_pipe[0]));
        ASSERT_FALSE(fake::owns(m_pipe[1]));
    }

    void TearDown() override
    {
        for (int& fd : m_pipe) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // Frames put into the pipe, for readMsg to find.
    void fill(const std::vector<canid_t>& ids)
    {
        for (canid_t id : ids) {
            const can_frame frame = makeFrame(id, {});
            ASSERT_EQ(write(m_pipe[1], &frame, sizeof frame), 16);
        }
    }

    // Identifiers of the frames waiting in the pipe; closes its write end.
    std::vector<canid_t> drainIds()
    {
        close(m_pipe[1]);
        m_pipe[1] = -1;
        std::vector<canid_t> ids;
        can_frame frame{};
        while (read(m_pipe[0], &frame, sizeof frame) == 16) {
            ids.push_back(frame.can_id);
        }
        return ids;
    }

    // The read end, handed to a socket layer that will close it.
    int giveReadEnd()
    {
        const int fd = m_pipe[0];
        m_pipe[0] = -1;
        return fd;
    }

    int giveWriteEnd()
    {
        const int fd = m_pipe[1];
        m_pipe[1] = -1;
        return fd;
    }

    int m_pipe[2] = {-1, -1};
};

// ------------------------------------------------------------ the counter

TEST(AllocCounter, CountsOperatorNew)
{
    SKIP_UNDER_VALGRIND();
    int* volatile sink = nullptr;
    const Counted c = counted([&] {
        sink = new int(7);
        delete sink;
    });
    EXPECT_EQ(c.allocations, 1);
    EXPECT_EQ(c.releases, 1);
}

TEST(AllocCounter, CountsArrayNewAndStrings)
{
    SKIP_UNDER_VALGRIND();
    const Counted c = counted([] {
        char* volatile array = new char[64];
        delete[] array;
        std::string text(100, 'x');
        EXPECT_EQ(text.size(), 100U);
    });
    EXPECT_EQ(c.allocations, 2);
    EXPECT_EQ(c.releases, 2);
}

TEST(AllocCounter, CountsTheCAllocatorInsideLibc)
{
    SKIP_UNDER_VALGRIND();
    if (!support::countsMalloc()) {
        GTEST_SKIP() << "under AddressSanitizer only operator new and delete are counted";
    }
    const Counted c = counted([] {
        void* volatile block = std::malloc(24);
        std::free(block);
        char* volatile copy = strdup("allocated inside libc");
        std::free(copy);
    });
    EXPECT_EQ(c.allocations, 2);
    EXPECT_EQ(c.releases, 2);
}

TEST(AllocCounter, CountsNothingOutsideTheFlag)
{
    SKIP_UNDER_VALGRIND();
    int* volatile outside = new int(1);
    const Counted c = counted([] {});
    delete outside;
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.releases, 0);
}

// sendData's pauses go to the fake, which records each one. Once its vector
// has room, recording costs nothing; if this fails, the fake changed and the
// sendData results below are the fake's, not tovra's.
TEST_F(AllocTest, TheFakeRecordsUsleepWithoutAllocatingOnceWarm)
{
    for (int i = 0; i < 64; ++i) {
        usleep(0);
    }
    fake::reset();
    const Counted c = counted([] {
        for (int i = 0; i < 14; ++i) {
            usleep(1000);
        }
    });
    EXPECT_EQ(c.allocations, 0) << "the fake allocates when it records usleep";
    EXPECT_EQ(fake::calls("usleep").size(), 14U);
}

// ------------------------------------------------------------ frame output

TEST_F(AllocTest, WriteMsgAllocatesNothing)
{
    Probe can;
    can.m_socket = giveWriteEnd();
    const can_frame frame = makeFrame(0x123, {});
    long written = 0;
    const Counted c = counted([&] {
        for (int i = 0; i < 1000; ++i) {
            written += can.writeMsg(&frame);
        }
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.releases, 0);
    EXPECT_EQ(written, 16000);
    // The frames really went through one descriptor into the pipe.
    m_pipe[1] = dup(can.m_socket);
    can.disconnect();
    const std::vector<canid_t> ids = drainIds();
    ASSERT_EQ(ids.size(), 1000U);
    EXPECT_EQ(ids.front(), 0x123U);
}

TEST_F(AllocTest, WriteMsgFailuresAllocateNothingWithDiagnosticsOff)
{
    Probe can;
    can.hideErrors();
    can.m_socket = giveReadEnd();  // writing into a pipe's read end fails: EBADF
    const can_frame frame = makeFrame(0x123, {});
    ssize_t failed = 0;
    ssize_t null_frame = 0;
    const Counted c = counted([&] {
        failed = can.writeMsg(&frame);
        null_frame = can.writeMsg(nullptr);
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_LT(failed, 0);
    EXPECT_EQ(null_frame, -1);
}

// ------------------------------------------------------------ frame input

TEST_F(AllocTest, ReadMsgWithoutFilterAllocatesNothing)
{
    fill({0x10, 0x20, 0x30, 0x40});
    Probe can;
    can.m_socket = giveReadEnd();
    can_frame frames[4];
    ssize_t results[4];
    const Counted c = counted([&] {
        for (int i = 0; i < 4; ++i) {
            results[i] = can.readMsg(&frames[i], nullptr);
        }
    });
    EXPECT_EQ(c.allocations, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i], 0);
        EXPECT_EQ(frames[i].can_id, static_cast<canid_t>(0x10 * (i + 1)));
    }
}

TEST_F(AllocTest, ReadMsgThroughFiveHundredTwelveRulesAllocatesNothing)
{
    Probe can;
    const std::vector<can_filter> rules = rulesEndingWith(512, 0x7F0);
    ASSERT_EQ(can.addFilter(rules.data(), bytesOf(rules)), 0);
    // Frames the filter drops are read and skipped inside the same call.
    fill({0x001, 0x002, 0x7F0, 0x003, 0x7F0});
    can.m_socket = giveReadEnd();
    can_frame first;
    can_frame second;
    ssize_t r1 = -9;
    ssize_t r2 = -9;
    const Counted c = counted([&] {
        r1 = can.readMsg(&first, nullptr);
        r2 = can.readMsg(&second, nullptr);
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.releases, 0);
    EXPECT_EQ(r1, 0);
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(first.can_id, 0x7F0U);
    EXPECT_EQ(second.can_id, 0x7F0U);
}

TEST_F(AllocTest, ReadMsgWithTimeStampsAllocatesNothing)
{
    // A UDP socket on the loopback address answers SIOCGSTAMP for real.
    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&addr), &length), 0);
    for (canid_t id : {0x001U, 0x7F0U, 0x7F0U}) {
        const can_frame frame = makeFrame(id, {});
        ASSERT_EQ(sendto(sender, &frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&addr),
                         sizeof addr),
                  16);
    }
    close(sender);

    Probe can;
    const std::vector<can_filter> rules = rulesEndingWith(16, 0x7F0);
    ASSERT_EQ(can.addFilter(rules.data(), bytesOf(rules)), 0);
    can.m_socket = receiver;
    can_frame frames[2];
    timeval stamps[2] = {};
    ssize_t results[2] = {-9, -9};
    const Counted c = counted([&] {
        for (int i = 0; i < 2; ++i) {
            results[i] = can.readMsg(&frames[i], &stamps[i]);
        }
    });
    EXPECT_EQ(c.allocations, 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i], 0);
        EXPECT_EQ(frames[i].can_id, 0x7F0U);
        EXPECT_GT(stamps[i].tv_sec, 0);
    }
}

TEST_F(AllocTest, ReadMsgFailuresAllocateNothingWithDiagnosticsOff)
{
    Probe can;
    can.hideErrors();
    fill({0x10});
    const can_frame half = makeFrame(0x20, {});
    ASSERT_EQ(write(m_pipe[1], &half, 8), 8);
    close(m_pipe[1]);
    m_pipe[1] = -1;
    can.m_socket = giveReadEnd();
    can_frame frame{};
    timeval stamp;
    ssize_t no_stamp = 0;
    ssize_t incomplete = 0;
    ssize_t end = 0;
    ssize_t null_frame = 0;
    const Counted c = counted([&] {
        no_stamp = can.readMsg(&frame, &stamp);  // SIOCGSTAMP on a pipe fails
        incomplete = can.readMsg(&frame, nullptr);
        end = can.readMsg(&frame, nullptr);  // end of the pipe: 0 bytes
        null_frame = can.readMsg(nullptr, nullptr);
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(no_stamp, -1);
    EXPECT_EQ(incomplete, -2);
    EXPECT_EQ(end, -2);
    EXPECT_EQ(null_frame, -1);
}

// ------------------------------------------------------------ options and filter state

TEST_F(AllocTest, SocketOptionsAllocateNothing)
{
    // No CAN here: the options go to a UDP socket, which refuses level
    // SOL_CAN_RAW. The socket layer's path is the same up to the report,
    // which is off.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    Probe can;
    can.hideErrors();
    can.m_socket = fd;
    int results[7];
    const Counted c = counted([&] {
        results[0] = can.enableLoopBack();
        results[1] = can.disableLoopBack();
        results[2] = can.enableRecvOwnMsgs();
        results[3] = can.disableRecvOwnMsgs();
        results[4] = can.showCanErrors(0);
        results[5] = can.showCanErrors(CAN_ERR_BUSOFF);
        results[6] = can.hideCanErrors();
    });
    EXPECT_EQ(c.allocations, 0);
    for (int result : results) {
        EXPECT_LT(result, 0);  // they did reach setsockopt
    }
}

TEST_F(AllocTest, FilterStateOperationsAllocateNothing)
{
    Probe can;
    const std::vector<can_filter> rules = rulesEndingWith(16, 0x7F0);
    ASSERT_EQ(can.addFilter(rules.data(), bytesOf(rules)), 0);
    const Counted c = counted([&] {
        can.disableFilter();
        can.enableFilter();
        can.hideErrors();
        can.showErrors();
        can.clearFilter();
        can.clearFilter();  // again, with no array
        can.enableFilter();
        can.disableFilter();
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.releases, 1);  // clearFilter released the one array
    EXPECT_EQ(can.m_filter_size, 0);
}

TEST_F(AllocTest, AddFilterAllocatesAtMostOncePerCallAndRarelyOneAtATime)
{
    Probe can;
    const std::vector<can_filter> many = rulesEndingWith(512, 0x7F0);
    int failures = 0;
    long most = 0;
    long allocations = 0;
    long releases = 0;
    for (unsigned int i = 0; i < 100; ++i) {
        const can_filter one{0x100 + i, CAN_SFF_MASK};
        const Counted c = counted([&] { failures += can.addFilter(&one, sizeof one) != 0; });
        most = std::max(most, c.allocations);
        allocations += c.allocations;
        releases += c.releases;
    }
    // Growing geometrically: about log2(100) allocations, each but the first
    // replacing an array.
    EXPECT_LE(most, 1);
    EXPECT_GE(allocations, 1);
    EXPECT_LE(allocations, 8);
    EXPECT_EQ(releases, allocations - 1);
    const Counted c = counted([&] { failures += can.addFilter(many.data(), bytesOf(many)) != 0; });
    EXPECT_EQ(c.allocations, 1);
    EXPECT_EQ(c.releases, 1);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(can.m_filter_size, 612);
    EXPECT_EQ(can.m_filter[99].can_id, 0x100U + 99);
    EXPECT_EQ(can.m_filter[611].can_id, 0x7F0U);
}

TEST_F(AllocTest, RefusedAddFilterAllocatesNothing)
{
    Probe can;
    can.hideErrors();
    const can_filter one{0x123, CAN_SFF_MASK};
    const Counted c = counted([&] {
        EXPECT_EQ(can.addFilter(nullptr, 8), -1);
        EXPECT_EQ(can.addFilter(&one, 7), -1);
    });
    EXPECT_EQ(c.allocations, 0);
}

TEST_F(AllocTest, FailureReportsAllocateNothingEither)
{
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(udp, 0);
    fill({0x10});
    const can_frame half = makeFrame(0x20, {});
    ASSERT_EQ(write(m_pipe[1], &half, 8), 8);
    Probe reader;
    reader.m_socket = giveReadEnd();
    Probe writer;
    writer.m_socket = reader.m_socket;  // a pipe's read end refuses writes
    Probe options;
    options.m_socket = udp;
    const can_filter one{0x123, CAN_SFF_MASK};
    can_frame frame{};
    timeval stamp;
    support::OutputCapture stderr_text;  // made before counting: it allocates
    // glibc's perror writes through a FILE of its own, made with dup and
    // fdopen (two allocations, freed again) every time, for as long as
    // stderr has no orientation, that is until something writes to stderr
    // through stdio. That is the C library's cost, not the socket layer's:
    // it is taken out here by giving stderr its orientation first.
    fwide(stderr, -1);
    const Counted c = counted([&] {
        writer.writeMsg(&frame);
        writer.writeMsg(nullptr);
        reader.readMsg(&frame, &stamp);   // SIOCGSTAMP on a pipe
        reader.readMsg(&frame, nullptr);  // 8 bytes
        reader.readMsg(nullptr, nullptr);
        options.enableLoopBack();
        options.showCanErrors(0);
        options.addFilter(&one, 4);
    });
    const std::string text = stderr_text.text();
    writer.m_socket = 0;  // the reader closes the pipe
    EXPECT_EQ(c.allocations, 0);
    EXPECT_NE(text.find("Dralvo::writeMsg, write: "), std::string::npos) << text;
    EXPECT_NE(text.find("Dralvo::readMsg, ioctl: "), std::string::npos) << text;
    EXPECT_NE(text.find("Dralvo::readMsg, read: incomplete CAN frame."), std::string::npos) << text;
    EXPECT_NE(text.find("Dralvo::showCanErrors, setsockopt: "), std::string::npos) << text;
    EXPECT_NE(text.find("Dralvo::addFilter: "), std::string::npos) << text;
}

// ------------------------------------------------------------ the cluster

// A cluster whose socket is the pipe's write end: the fake hands it out at
// connect and is then reset, so that the writes reach the real pipe.
class PipeCluster : public tovra {
public:
    bool attach(int fd)
    {
        fake::nextSocketFd(fd);
        const bool ok = connect("vcan0") == 0;
        fake::reset();
        return ok && !fake::owns(fd);
    }
};

TEST_F(AllocTest, SendDataAllocatesNothing)
{
    PipeCluster cluster;
    ASSERT_TRUE(cluster.attach(m_pipe[1]));
    m_pipe[1] = -1;  // the cluster owns it now
    // Room in the fake's record for the pauses, made before counting.
    for (int i = 0; i < 64; ++i) {
        usleep(0);
    }
    fake::reset();
    const Counted c = counted([&] {
        cluster.sendData();
        cluster.setAlert(0x02);
        cluster.sendData();
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.releases, 0);
    EXPECT_EQ(fake::calls("usleep").size(), 13U);
    cluster.getInterface()->disconnect();  // the pipe's only write end: read sees its end
    std::vector<canid_t> ids;
    can_frame frame{};
    while (read(m_pipe[0], &frame, sizeof frame) == 16) {
        ids.push_back(frame.can_id);
    }
    const std::vector<canid_t> expected = {0x200, 0x208, 0x210, 0x308, 0x312, 0x608, 0x200,
                                           0x208, 0x210, 0x308, 0x312, 0x608, 0x550};
    EXPECT_EQ(ids, expected);
}

TEST_F(AllocTest, SettersAllocateNothing)
{
    PipeCluster cluster;
    const Counted c = counted([&] {
        cluster.setRpm(6500);
        cluster.setMph(88);
        cluster.setKmh(120);
        cluster.setDisplayKmh(100);
        cluster.setCWTemp(95);
        cluster.setDisplayMph(60);
        cluster.setLamps(0x7F);
        cluster.setLampsOff();
        cluster.setLamps(0x20);
        cluster.setDisplay(0x3F);
        cluster.setAlert(0x06);
        cluster.setAlert(0);
        (void)cluster.getInterface();
    });
    EXPECT_EQ(c.allocations, 0);
    EXPECT_EQ(c.releases, 0);
}

}  // namespace
