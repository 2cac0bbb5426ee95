// readMsgs against the fake system calls: frames in batches with their
// receive time stamps from one recvmmsg, the filter applied, CAN FD frames,
// drop counts, and every failure with its line.
#include "Dralvo.h"
#include "fake_syscalls.h"
#include "fake_test.h"
#include "frames.h"
#include "output_capture.h"
#include "row_name.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/can/raw.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <vector>

namespace {

using support::OutputCapture;
using support::perrorLine;
using support::rowName;

// Eight data bytes counting up from the identifier's low byte.
can_frame frameWithId(canid_t id)
{
    // The sums are kept as unsigned and may exceed a byte. For 0x100 the last one is 0x107, which
    // a test below expects as the data byte 0x07.
    std::vector<unsigned> data;
    for (canid_t i = 0; i < 8; ++i) {
        data.push_back(id + i);
    }
    return support::makeFrame(id, data);
}

// The length must not exceed 64, the size of the data array. Bytes past it stay zero from the
// initialisation, so a whole frame can be compared with memcmp.
canfd_frame fdFrameWithId(canid_t id, __u8 len)
{
    canfd_frame frame{};
    frame.can_id = id;
    frame.len = len;
    frame.flags = CANFD_BRS;
    for (int i = 0; i < len; ++i) {
        frame.data[i] = static_cast<__u8>(0xA0 + i);
    }
    return frame;
}

// A single integer makes stamps comparable across a change of second. The cast comes before the
// multiplication so that the product is computed in 64 bits.
long long micros(const timeval& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

std::vector<fake::Call> socketLevelCalls(int option)
{
    // Option numbers have a meaning only within their level, so both are compared. CAN_RAW options
    // set at connect are thereby left out.
    std::vector<fake::Call> found;
    for (const fake::Call& call : fake::calls("setsockopt")) {
        if (call.level == SOL_SOCKET && call.option == option) {
            found.push_back(call);
        }
    }
    return found;
}

// The tests use can without connecting it themselves; the base fixture's SetUp has done that, and
// its socket is descriptor 1000.
class BatchTest : public support::ConnectedTest {
protected:
    void SetUp() override
    {
        ConnectedTest::SetUp();
        // The base is 1 ms short of a full second, so the second message's stamp already carries
        // over: 1700000000.999 is followed by 1700000001.000.
        fake::stampBase(timeval{1700000000, 999000});
    }

    // readMsgs with standard error captured.
    int read(dralvoRx* msgs, int count, bool wait, std::string& printed)
    {
        OutputCapture capture;
        const int result = can.readMsgs(msgs, count, wait);
        // errno is read straight after the call and put back below, because fetching the captured
        // text could change it.
        const int err = errno;
        printed = capture.text();
        errno = err;
        return result;
    }
};

TEST_F(BatchTest, OneCallTakesTheQueuedFramesWithTheirStamps)
{
    fake::timestamping(true);
    // A standard, an extended and a remote frame identifier, so the flag bits have to come through
    // unchanged too.
    const canid_t ids[] = {0x100, 0x1ABCDEF | CAN_EFF_FLAG, 0x7FF | CAN_RTR_FLAG};
    for (canid_t id : ids) {
        fake::queueFrame(frameWithId(id));
    }
    dralvoRx batch[8];
    // The fill pattern exposes fields that readMsgs leaves unwritten: a drop count of 0 must have
    // been stored, not found there.
    std::memset(batch, 0xEE, sizeof batch);
    std::string printed;
    // Room for 8 and only 3 queued: the call returns with what is there. MSG_WAITFORONE, checked
    // below, blocks for the first message alone.
    ASSERT_EQ(read(batch, 8, true, printed), 3);
    EXPECT_EQ(printed, "");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const can_frame sent = frameWithId(ids[i]);
        EXPECT_EQ(batch[i].m_mtu, CAN_MTU);
        EXPECT_EQ(std::memcmp(&batch[i].m_frame, &sent, sizeof sent), 0);
        // The fake's receive times: 1 ms apart from 1700000000.999.
        EXPECT_EQ(micros(batch[i].m_stamp), 1700000000999000LL + 1000 * i);
        EXPECT_EQ(batch[i].m_drops, 0U);
    }
    const auto calls = fake::calls("recvmmsg");
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].fd, 1000);
    EXPECT_EQ(calls[0].vlen, 8U);
    EXPECT_EQ(calls[0].flags, MSG_WAITFORONE);
    EXPECT_TRUE(fake::calls("read").empty());
    EXPECT_TRUE(socketLevelCalls(SO_TIMESTAMP).empty()) << "stamping was on already";
}

TEST_F(BatchTest, AtMostCountFramesAndAtMostTheLimitPerCall)
{
    fake::timestamping(true);
    for (int i = 0; i < 100; ++i) {
        fake::queueFrame(frameWithId(static_cast<canid_t>(i)));
    }
    std::vector<dralvoRx> batch(100);
    // Takes identifiers 0 and 1, so the next batch has to begin with 2 and nothing may be lost in
    // between.
    EXPECT_EQ(can.readMsgs(batch.data(), 2, false), 2);
    EXPECT_EQ(batch[1].m_frame.can_id, 1U);
    // 98 frames are still queued and 100 are asked for, yet the limit ends the batch. Starting at
    // identifier 2, its last frame is 2 + dralvoRxMax - 1, that is dralvoRxMax + 1.
    EXPECT_EQ(can.readMsgs(batch.data(), 100, false), dralvoRxMax);
    EXPECT_EQ(batch[0].m_frame.can_id, 2U);
    EXPECT_EQ(batch[dralvoRxMax - 1].m_frame.can_id, static_cast<canid_t>(dralvoRxMax + 1));
    const auto calls = fake::calls("recvmmsg");
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[0].vlen, 2U);
    // The limit must already hold for the length given to recvmmsg, not just for the returned
    // count; frames received beyond it would be gone from the queue.
    EXPECT_EQ(calls[1].vlen, static_cast<unsigned>(dralvoRxMax));
    EXPECT_EQ(calls[1].flags, MSG_DONTWAIT);
}

TEST_F(BatchTest, TheFirstBatchWithoutStampsTurnsStampingOnAndCarriesItsReadTime)
{
    // Stamping is not switched on in the fake here, so these two messages arrive without a stamp.
    fake::queueFrame(frameWithId(0x10));
    fake::queueFrame(frameWithId(0x11));
    dralvoRx batch[4];
    timeval before;
    timeval after;
    // The two clock readings enclose the call. A stamp between them shows that the time of reading
    // was filled in for the missing one.
    gettimeofday(&before, nullptr);
    ASSERT_EQ(can.readMsgs(batch, 4, true), 2);
    gettimeofday(&after, nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(micros(batch[i].m_stamp), micros(before));
        EXPECT_LE(micros(batch[i].m_stamp), micros(after));
    }
    const auto on = socketLevelCalls(SO_TIMESTAMP);
    // Two frames lacked a stamp, but the option is set once for the batch, not once for each
    // frame.
    ASSERT_EQ(on.size(), 1U);
    EXPECT_EQ(on[0].fd, 1000);
    ASSERT_EQ(on[0].bytes.size(), sizeof(int));
    int value = 0;
    std::memcpy(&value, on[0].bytes.data(), sizeof value);
    EXPECT_EQ(value, 1);

    // From now on the kernel's receive times (the third frame's here).
    fake::queueFrame(frameWithId(0x12));
    ASSERT_EQ(can.readMsgs(batch, 4, true), 1);
    // The fake counts unstamped messages as well, so the third one is 2 ms after the base.
    EXPECT_EQ(micros(batch[0].m_stamp), 1700000000999000LL + 2000);
    // Still the one call from the first batch: a batch that has its stamps does not set the option
    // again.
    EXPECT_EQ(socketLevelCalls(SO_TIMESTAMP).size(), 1U);
}

TEST_F(BatchTest, StampingThatCannotBeTurnedOnIsReportedButTheFramesCome)
{
    fake::queueFrame(frameWithId(0x10));
    // The connection is already made, so this failure meets the call that turns stamping on.
    fake::next("setsockopt", -1, ENOPROTOOPT);
    dralvoRx batch[4];
    std::string printed;
    errno = 0;
    EXPECT_EQ(read(batch, 4, true, printed), 1);
    EXPECT_EQ(printed, perrorLine("Dralvo::readMsgs, setsockopt", ENOPROTOOPT));
    EXPECT_EQ(batch[0].m_frame.can_id, 0x10U);
    // The stamp falls back to the time of reading, so a caller gets a usable time even where the
    // option is refused.
    EXPECT_GT(batch[0].m_stamp.tv_sec, 0);
}

TEST_F(BatchTest, TheFilterKeepsThePassingFramesInOrderWithTheirOwnStamps)
{
    fake::timestamping(true);
    // The mask covers only the 11 identifier bits. The extended frame with 0x100 therefore passes,
    // its flag bit not being compared.
    const can_filter rule{0x100, CAN_SFF_MASK};
    ASSERT_EQ(can.addFilter(&rule, sizeof rule), 0);
    for (canid_t id : {0x101U, 0x100U, 0x102U, 0x100U | CAN_EFF_FLAG, 0x103U}) {
        fake::queueFrame(frameWithId(id));
    }
    dralvoRx batch[8];
    // The frames at queue positions 1 and 3 pass and move up to 0 and 1. Their stamps must stay 1
    // ms and 3 ms after the base, and their data must move along with them.
    ASSERT_EQ(can.readMsgs(batch, 8, true), 2);
    EXPECT_EQ(batch[0].m_frame.can_id, 0x100U);
    EXPECT_EQ(micros(batch[0].m_stamp), 1700000000999000LL + 1000);
    EXPECT_EQ(batch[1].m_frame.can_id, 0x100U | CAN_EFF_FLAG);
    EXPECT_EQ(micros(batch[1].m_stamp), 1700000000999000LL + 3000);
    EXPECT_EQ(batch[1].m_frame.data[7], static_cast<__u8>(0x107));

    // A batch the filter rejects whole: 0 frames, nothing printed.
    fake::queueFrame(frameWithId(0x200));
    fake::queueFrame(frameWithId(0x201));
    std::string printed;
    // 0 means that frames were taken but none passed, which a caller can tell from the -1 of an
    // empty queue.
    EXPECT_EQ(read(batch, 8, true, printed), 0);
    EXPECT_EQ(printed, "");

    // Disabled: everything passes; the rules are not consulted.
    can.disableFilter();
    fake::queueFrame(frameWithId(0x200));
    EXPECT_EQ(can.readMsgs(batch, 8, true), 1);
    EXPECT_EQ(batch[0].m_frame.can_id, 0x200U);
}

TEST_F(BatchTest, FdFramesComeWholeBesideClassicOnes)
{
    fake::timestamping(true);
    // One frame fills all 64 bytes and the other only 12. Both are queued with the full CANFD_MTU,
    // so the payload length has to come from len.
    const canfd_frame fd = fdFrameWithId(0x123, 64);
    const canfd_frame short_fd = fdFrameWithId(0x124, 12);
    fake::queueMessage(&fd, CANFD_MTU);
    fake::queueFrame(frameWithId(0x125));
    fake::queueMessage(&short_fd, CANFD_MTU);
    dralvoRx batch[4];
    ASSERT_EQ(can.readMsgs(batch, 4, true), 3);
    EXPECT_EQ(batch[0].m_mtu, CANFD_MTU);
    EXPECT_EQ(std::memcmp(&batch[0].m_frame, &fd, sizeof fd), 0);
    // m_mtu is what tells the two kinds apart, since a classic frame is stored in the same
    // structure.
    EXPECT_EQ(batch[1].m_mtu, CAN_MTU);
    EXPECT_EQ(batch[1].m_frame.can_id, 0x125U);
    // The classic length is readable here because can_frame and canfd_frame have the identifier,
    // the length and the data at the same offsets.
    EXPECT_EQ(batch[1].m_frame.len, 8);
    EXPECT_EQ(batch[2].m_mtu, CANFD_MTU);
    EXPECT_EQ(batch[2].m_frame.len, 12);
    EXPECT_EQ(batch[2].m_frame.flags, CANFD_BRS);
}

TEST_F(BatchTest, DropCountsComeWhenAskedFor)
{
    fake::timestamping(true);
    const can_frame frame = frameWithId(0x100);
    fake::queueMessage(&frame, sizeof frame, 0);
    // This message has a drop count of 7 in the fake, but it is passed on only once the option is
    // set.
    fake::queueMessage(&frame, sizeof frame, 7);
    dralvoRx batch[4];
    ASSERT_EQ(can.readMsgs(batch, 4, true), 2);
    EXPECT_EQ(batch[0].m_drops, 0U);
    EXPECT_EQ(batch[1].m_drops, 0U) << "SO_RXQ_OVFL is off";

    const int one = 1;
    // Set directly on the socket, since readMsgs only hands on a count that comes with a message.
    ASSERT_EQ(setsockopt(can.m_socket, SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one), 0);
    fake::queueMessage(&frame, sizeof frame, 7);
    fake::queueMessage(&frame, sizeof frame, 0);
    fake::queueMessage(&frame, sizeof frame, 4000000000U);
    ASSERT_EQ(can.readMsgs(batch, 4, true), 3);
    EXPECT_EQ(batch[0].m_drops, 7U);
    EXPECT_EQ(batch[1].m_drops, 0U);
    // 4000000000 does not fit in a signed 32-bit integer, so the count has to stay unsigned all
    // the way.
    EXPECT_EQ(batch[2].m_drops, 4000000000U);
    // It is the fifth message of this test, hence 4 ms after the base. Stamp and drop count arrive
    // together and neither may hide the other.
    EXPECT_EQ(micros(batch[2].m_stamp), 1700000000999000LL + 4000) << "both messages read";
}

// The kernel sets MSG_DONTROUTE on its local copy of a frame that a socket on
// this machine wrote, MSG_CONFIRM besides on the writer's own copy; a frame
// that came in through the interface, and an error frame, carry neither. Each
// frame keeps its own mark where the filter leaves one out before it.
TEST_F(BatchTest, FramesSentFromThisMachineAreMarkedAsSuch)
{
    struct Row {
        canid_t id;
        int flags;
        bool stored;  // the filter (0x100 to 0x107) passes it
        bool local;
    };
    const Row rows[] = {
        {0x100, MSG_DONTROUTE, true, true},
        {0x101, 0, true, false},
        {0x200, MSG_DONTROUTE, false, false},
        {0x102, 0, true, false},
        {0x103, MSG_DONTROUTE | MSG_CONFIRM, true, true},
        {0x104, MSG_DONTROUTE, true, true},
        {0x20000004, 0, true, false},  // the controller's error frame
    };
    fake::timestamping(true);
    // The mask leaves the low three bits free: 0x103 & 0x7F8 is 0x100 and passes, 0x200 does not.
    const can_filter rule{0x100, 0x7F8};
    ASSERT_EQ(can.addFilter(&rule, sizeof rule), 0);
    // The expected frames in queue order without the rejected one, so that they line up with the
    // batch by position.
    std::vector<Row> stored;
    for (const Row& row : rows) {
        const can_frame frame = frameWithId(row.id);
        fake::queueMessage(&frame, sizeof frame, 0, row.flags);
        if (row.stored) {
            stored.push_back(row);
        }
    }
    dralvoRx batch[8];
    std::memset(batch, 0x01, sizeof batch);  // a mark left unwritten reads as "local"
    ASSERT_EQ(can.readMsgs(batch, 8, true), static_cast<int>(stored.size()));
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(batch[i].m_frame.can_id, stored[i].id);
        // 0x102 is stored at position 2, where 0x200 stood in the queue. Marks taken by queue
        // position would wrongly call it local.
        EXPECT_EQ(batch[i].m_local, stored[i].local);
    }
}

TEST_F(BatchTest, AnEmptyQueueWithoutWaitIsAnAnswerNotAFailure)
{
    dralvoRx batch[4];
    std::string printed;
    // Cleared so that the EAGAIN checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(read(batch, 4, false, printed), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(printed, "");
    // Waiting, the same result is a time-out (SO_RCVTIMEO), reported as readMsg does.
    errno = 0;
    EXPECT_EQ(read(batch, 4, true, printed), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(printed, perrorLine("Dralvo::readMsgs, recvmmsg", EAGAIN));
}

struct Failure {
    const char* name;
    // Runs just before the read, after the fixture's connect, so that scripted results are not
    // used up earlier.
    std::function<void()> script;
    int count;
    bool null_msgs;
    int result;
    int err;           // 0: not part of the result
    std::string text;  // with diagnostics on
    // 0 for bad arguments, which have to be refused before the socket is touched.
    size_t recvmmsg_calls;
};

void PrintTo(const Failure& row, std::ostream* os)
{
    *os << row.name;
}

// An incomplete message gives -2 only when no whole frame came with it. Beside whole ones it is
// left out and their number is returned, but the line is printed in both cases.
const Failure kFailures[] = {
    {"NullArray", [] {}, 4, true, -1, EINVAL, perrorLine("Dralvo::readMsgs", EINVAL), 0},
    {"CountZero", [] {}, 0, false, -1, EINVAL, perrorLine("Dralvo::readMsgs", EINVAL), 0},
    {"CountNegative", [] {}, -3, false, -1, EINVAL, perrorLine("Dralvo::readMsgs", EINVAL), 0},
    {"RecvmmsgFails", [] { fake::next("recvmmsg", -1, ENETDOWN); }, 4, false, -1, ENETDOWN,
     perrorLine("Dralvo::readMsgs, recvmmsg", ENETDOWN), 1},
    {"Interrupted", [] { fake::next("recvmmsg", -1, EINTR); }, 4, false, -1, EINTR,
     perrorLine("Dralvo::readMsgs, recvmmsg", EINTR), 1},
    {"OnlyHalfAFrame",
     [] {
         const can_frame frame = frameWithId(0x1);
         fake::queueMessage(&frame, 8);
     },
     4, false, -2, 0, "Dralvo::readMsgs, recvmmsg: incomplete CAN frame.\n", 1},
    {"HalfAFrameBesideWholeOnes",
     [] {
         const can_frame frame = frameWithId(0x1);
         fake::queueFrame(frame);
         // One byte less than the 16 of a classic frame is already incomplete.
         fake::queueMessage(&frame, 15);
         fake::queueFrame(frameWithId(0x2));
     },
     4, false, 2, 0, "Dralvo::readMsgs, recvmmsg: incomplete CAN frame.\n", 1},
};

// Each row runs with diagnostics off and on.
class BatchFailureTest : public BatchTest,
                         public ::testing::WithParamInterface<std::tuple<Failure, bool>> {};

TEST_P(BatchFailureTest, ReturnsItsResultAndPrintsItsLineOnlyWhenAsked)
{
    const Failure& row = std::get<0>(GetParam());
    const bool diagnostics = std::get<1>(GetParam());
    // Hiding errors may change only the printed text. The result, errno and number of calls are
    // checked alike in both runs.
    if (!diagnostics) {
        can.hideErrors();
    }
    fake::timestamping(true);
    row.script();
    dralvoRx batch[4];
    std::string printed;
    errno = 0;
    const int result = read(row.null_msgs ? nullptr : batch, row.count, true, printed);
    const int err = errno;
    EXPECT_EQ(result, row.result);
    if (row.err != 0) {
        EXPECT_EQ(err, row.err);
    }
    EXPECT_EQ(printed, diagnostics ? row.text : "");
    EXPECT_EQ(fake::calls("recvmmsg").size(), row.recvmmsg_calls);
    // Only the row with the short message in the middle returns 2. The second whole frame must
    // have moved up into its place.
    if (result == 2) {
        EXPECT_EQ(batch[0].m_frame.can_id, 0x1U);
        EXPECT_EQ(batch[1].m_frame.can_id, 0x2U);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BatchFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kFailures), ::testing::Bool()),
                         [](const auto& info) {
                             // GoogleTest wants distinct names within a suite, so the diagnostics
                             // flag goes into the name beside the row's own.
                             return rowName(std::get<0>(info.param).name, std::get<1>(info.param));
                         });

// readMsg keeps its own path: one read and, when asked, one SIOCGSTAMP.
TEST_F(BatchTest, ReadMsgStaysAsItWas)
{
    fake::queueFrame(frameWithId(0x42));
    can_frame got{};
    timeval stamp{};
    // A stamp is asked for, and still readMsg must neither use recvmmsg nor turn SO_TIMESTAMP on,
    // which is left to readMsgs.
    ASSERT_EQ(can.readMsg(&got, &stamp), 0);
    EXPECT_EQ(fake::calls("read").size(), 1U);
    EXPECT_TRUE(fake::calls("recvmmsg").empty());
    EXPECT_TRUE(socketLevelCalls(SO_TIMESTAMP).empty());
}

}  // namespace
