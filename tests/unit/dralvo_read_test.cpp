// Frame input of the socket layer against the fake system calls: what readMsg
// reads, stamps, drops and returns, and what it prints when a call fails.
#include "fake_syscalls.h"
#include "fake_test.h"
#include "frames.h"
#include "output_capture.h"
#include "row_name.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <linux/can.h>
#include <string>
#include <sys/time.h>
#include <tuple>
#include <vector>

namespace {

using support::makeFrame;
using support::OutputCapture;
using support::perrorLine;
using support::rowName;

class ReadTest : public support::ConnectedTest {};

TEST_F(ReadTest, AcceptedFrameIsCopiedAndTheResultIsZero)
{
    const can_frame sent = makeFrame(0x1ABCDEF | CAN_EFF_FLAG, {0xEF});
    fake::queueFrame(sent);
    can_frame got{};
    EXPECT_EQ(can.readMsg(&got, nullptr), 0);
    // Compares the whole structure, so the flag in the identifier, the length and the unused data
    // bytes must all arrive unchanged.
    EXPECT_EQ(std::memcmp(&got, &sent, sizeof sent), 0);
    const auto reads = fake::calls("read");
    ASSERT_EQ(reads.size(), 1U);
    EXPECT_EQ(reads[0].fd, 1000);
    EXPECT_EQ(reads[0].length, 16U);
    // With a null stamp pointer readMsg asks for no time stamp, so it adds no ioctl of its own.
    EXPECT_TRUE(fake::calls("ioctl").size() == 1U);  // only the lookup of connect
}

TEST_F(ReadTest, DroppedFramesAreReadAndStampedToo)
{
    // A frame passes when its identifier under the mask equals the rule's: 0x101 & 0x7FF is 0x101
    // and 0x102 stays 0x102, so both are dropped, and only 0x100 matches.
    const can_filter rule{0x100, 0x7FF};
    can.addFilter(&rule, sizeof rule);
    // Starts just below a full second so that the stamp has to carry: 999000 + 2000 microseconds
    // gives one more second and 1000 microseconds.
    fake::stampBase(timeval{1700000000, 999000});
    for (canid_t id : {0x101U, 0x102U, 0x100U}) {
        fake::queueFrame(makeFrame(id, {id & 0xFF}));
    }
    can_frame got{};
    timeval stamp{};
    EXPECT_EQ(can.readMsg(&got, &stamp), 0);
    EXPECT_EQ(got.can_id, 0x100U);
    EXPECT_EQ(got.data[0], 0x00);
    // One call to readMsg keeps reading until a frame passes: two dropped and one returned.
    EXPECT_EQ(fake::calls("read").size(), 3U);
    std::vector<unsigned long> requests;
    for (const auto& call : fake::calls("ioctl")) {
        requests.push_back(call.request);
    }
    // The first request comes from connect. The other three are one stamp for each frame read, so
    // stamping happens before the filter decides.
    EXPECT_EQ(requests, (std::vector<unsigned long>{0x8933, 0x8906, 0x8906, 0x8906}));
    // The stamp is the third frame's: 2 ms after the first.
    EXPECT_EQ(stamp.tv_sec, 1700000001);
    EXPECT_EQ(stamp.tv_usec, 1000);
}

TEST_F(ReadTest, AFailingStampEndsTheCallEvenForAFrameThatWouldBeDropped)
{
    const can_filter rule{0x100, 0x7FF};
    can.addFilter(&rule, sizeof rule);
    fake::queueFrame(makeFrame(0x101, {0x01}));
    fake::queueFrame(makeFrame(0x100, {0x00}));
    // The fixture has already connected, so this failure hits the stamp of the first frame and not
    // the interface lookup.
    fake::next("ioctl", -1, ENOENT);
    can.hideErrors();
    can_frame got{};
    timeval stamp{};
    EXPECT_EQ(can.readMsg(&got, &stamp), -1);
    // The frame is read straight into the caller's buffer, before stamp and filter. After -1 the
    // buffer may therefore hold a frame that the filter would have rejected.
    EXPECT_EQ(got.can_id, 0x101U);  // what read stored
    // The matching second frame stays unread: a failing stamp ends the loop and is not skipped
    // like a dropped frame.
    EXPECT_EQ(fake::calls("read").size(), 1U);
}

struct ReadFailure {
    const char* what;
    // Runs after the fixture has connected, so a scripted ioctl failure reaches the stamp.
    std::function<void()> script;
    bool null_frame;
    ssize_t result;
    int err;           // 0: errno is not part of the result
    std::string text;  // exact output with diagnostics on
};

void PrintTo(const ReadFailure& row, std::ostream* os)
{
    *os << row.what;
}

class ReadFailureTest : public ReadTest,
                        public ::testing::WithParamInterface<std::tuple<ReadFailure, bool>> {};

// Byte counts of 0, 8 and 15 are all short of the 16 of a frame and share the result -2 and one
// message without an error description, as no system call failed. Failed calls and the null frame
// return -1 with errno set.
const ReadFailure kReadFailures[] = {
    {"null frame", [] {}, true, -1, EINVAL, perrorLine("Dralvo::readMsg", EINVAL)},
    {"read fails", [] { fake::next("read", -1, ENETDOWN); }, false, -1, ENETDOWN,
     perrorLine("Dralvo::readMsg, read", ENETDOWN)},
    {"nothing read",
     [] {
         fake::queueFrame(makeFrame(0x1, {0x01}));
         fake::next("read", 0);
     },
     false, -2, 0, "Dralvo::readMsg, read: incomplete CAN frame.\n"},
    {"half a frame",
     [] {
         fake::queueFrame(makeFrame(0x1, {0x01}));
         fake::next("read", 8);
     },
     false, -2, 0, "Dralvo::readMsg, read: incomplete CAN frame.\n"},
    {"fifteen bytes",
     [] {
         fake::queueFrame(makeFrame(0x1, {0x01}));
         fake::next("read", 15);
     },
     false, -2, 0, "Dralvo::readMsg, read: incomplete CAN frame.\n"},
    {"stamp fails",
     [] {
         fake::queueFrame(makeFrame(0x1, {0x01}));
         fake::next("ioctl", -1, ENOENT);
     },
     false, -1, ENOENT, perrorLine("Dralvo::readMsg, ioctl", ENOENT)},
};

TEST_P(ReadFailureTest, ReturnsItsResultAndPrintsItsLineOnlyWhenAsked)
{
    const ReadFailure& row = std::get<0>(GetParam());
    const bool diagnostics = std::get<1>(GetParam());
    if (!diagnostics) {
        can.hideErrors();
    }
    row.script();
    can_frame got{};
    timeval stamp{};
    std::string printed;
    ssize_t result;
    int err;
    {
        OutputCapture capture;
        // Cleared so that an expected error cannot be left over from an earlier call.
        errno = 0;
        result = can.readMsg(row.null_frame ? nullptr : &got, &stamp);
        err = errno;
        printed = capture.text();
    }
    EXPECT_EQ(result, row.result);
    if (row.err != 0) {
        EXPECT_EQ(err, row.err);
    }
    EXPECT_EQ(printed, diagnostics ? row.text : "");
    if (row.null_frame) {
        // The null pointer is refused before the socket is touched, so no waiting frame is lost to
        // it.
        EXPECT_TRUE(fake::calls("read").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReadFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kReadFailures), ::testing::Bool()),
                         [](const auto& info) {
                             return rowName(std::get<0>(info.param).what, std::get<1>(info.param));
                         });

TEST_F(ReadTest, AnActiveEmptyListKeepsReadingWhileFramesArrive)
{
    // Filtering is switched on without any rule, so no frame can match and each one is dropped.
    can.enableFilter();
    for (int i = 0; i < 50; ++i) {
        fake::queueFrame(makeFrame(static_cast<canid_t>(i), {static_cast<unsigned>(i)}));
    }
    can.hideErrors();
    can_frame got{};
    // A call under such a filter has no other way out than a failing read; as long as frames keep
    // coming it does not return.
    EXPECT_EQ(can.readMsg(&got, nullptr), -1);  // only when the fake ran dry
    // 50 reads for the dropped frames and one more that finds the queue empty and fails.
    EXPECT_EQ(fake::calls("read").size(), 51U);
}

}  // namespace
