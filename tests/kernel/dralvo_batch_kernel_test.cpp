// readMsgs against the real kernel: the time stamps are the kernel's receive
// times (what SIOCGSTAMP gives a plain socket for the same frame), CAN FD
// frames come whole, the drop count is the kernel's, the receive filter
// applies, and error frames asked for with showCanErrors arrive.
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

// Checks batched reading by sending frames from a plain raw socket and comparing what readMsgs
// returns with a second, independent view: a witness socket on the same interface, or the known
// list of frames sent. Readers are connected before anything is written, because each socket
// queues only what arrives after its bind. Where a witness is primed for time stamps, its priming
// frame lands in the tested socket too and has to be taken out first, or the two queues would be
// compared one frame apart.
class DralvoBatch : public KernelTest {};

// Up to want frames with as many readMsgs calls as it takes (waiting for
// each batch, within the socket's read time-out).
std::vector<dralvoRx> take(TestSocket& can, size_t want)
{
    std::vector<dralvoRx> got;
    // Each call may fill the whole array, so the result can be longer than want; callers therefore
    // check for the exact size.
    dralvoRx batch[dralvoRxMax];
    while (got.size() < want) {
        const int n = can.readMsgs(batch, dralvoRxMax, true);
        if (n < 0) {
            // Records the failure without leaving the function, as an ASSERT cannot be used where
            // a value is returned. The frames read so far still go back to the caller.
            ADD_FAILURE() << "readMsgs: " << n << ", " << std::strerror(errno);
            break;
        }
        got.insert(got.end(), batch, batch + n);
    }
    return got;
}

TEST_F(DralvoBatch, StampsAreTheKernelsReceiveTimesAsSiocgstampGivesThem)
{
    TestSocket can;
    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    RawSocket witness("vcan0");
    ASSERT_TRUE(witness.ok());
    // Comes after can is connected, so the priming frame 0x7F0 is queued there as well and is read
    // as the first batch below.
    ASSERT_TRUE(witness.primeTimestamps("vcan0"));
    RawSocket writer("vcan0");
    ASSERT_TRUE(writer.ok());

    // The priming frame reached our socket too: the first batch turns
    // stamping on and carries its read time.
    {
        OutputCapture err;
        const std::vector<dralvoRx> first = take(can, 1);
        EXPECT_EQ(err.text(), "");
        ASSERT_EQ(first.size(), 1U);
        EXPECT_EQ(first[0].m_frame.can_id, 0x7F0U);
        EXPECT_GE(kt::microsBetween(first[0].m_stamp, kt::now()), 0);
    }
    kt::sleepMs(20);

    // Five frames 20 ms apart, read 200 ms after the last.
    constexpr int kFrames = 5;
    timeval before[kFrames];
    for (int i = 0; i < kFrames; ++i) {
        // Taken before the write, so it is a lower bound for the kernel's stamp of this frame.
        before[i] = kt::now();
        ASSERT_TRUE(writer.write(makeFrame(0x300 + static_cast<canid_t>(i), {1, 2, 3})));
        kt::sleepMs(20);
    }
    kt::sleepMs(200);
    const timeval read_at = kt::now();
    OutputCapture err;
    const std::vector<dralvoRx> got = take(can, kFrames);
    EXPECT_EQ(err.text(), "");
    ASSERT_EQ(got.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        can_frame frame;
        timeval stamp;
        // The witness is read in step with the batch: its n-th frame is the same bus frame as
        // got[n], so both stamps must agree to the microsecond.
        ASSERT_TRUE(witness.readStamped(&frame, &stamp));
        EXPECT_EQ(frame.can_id, got[i].m_frame.can_id);
        EXPECT_EQ(got[i].m_mtu, CAN_MTU);
        // m_frame has room for an FD frame; a classic frame fills its first 16 bytes, and those
        // alone are compared.
        EXPECT_EQ(std::memcmp(&got[i].m_frame, &frame, sizeof frame), 0);
        EXPECT_EQ(got[i].m_stamp.tv_sec, stamp.tv_sec);
        EXPECT_EQ(got[i].m_stamp.tv_usec, stamp.tv_usec);
        EXPECT_GE(kt::microsBetween(before[i], got[i].m_stamp), 0);
        // Even the last frame was written at least 220 ms before read_at (20 ms plus 200 ms), so a
        // receive time clears 150 ms with room to spare, while a stamp taken during the read would
        // give a negative distance.
        EXPECT_GT(kt::microsBetween(got[i].m_stamp, read_at), 150000)
            << "a read time, not a receive time";
        EXPECT_EQ(got[i].m_drops, 0U);
    }
}

// A caller that chose nanosecond stamps gets the same instants, in
// microseconds as SIOCGSTAMP gives them, and stamping is not switched back.
TEST_F(DralvoBatch, NanosecondStampsChosenByTheCallerAreTheSameInstants)
{
    TestSocket can;
    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    const int on = 1;
    // Set after connecting, because the option belongs to the socket, and before the first
    // readMsgs, so that call already finds a choice made.
    ASSERT_EQ(setsockopt(can.m_socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on), 0);
    RawSocket witness("vcan0");
    ASSERT_TRUE(witness.ok());
    ASSERT_TRUE(witness.primeTimestamps("vcan0"));
    RawSocket writer("vcan0");
    ASSERT_TRUE(writer.ok());
    // Takes the extra frame out, so that got[0] below pairs with the witness's first unread frame.
    const std::vector<dralvoRx> primed = take(can, 1);  // the witness's priming frame
    ASSERT_EQ(primed.size(), 1U);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(writer.write(makeFrame(0x310 + static_cast<canid_t>(i), {})));
        kt::sleepMs(10);
    }
    const std::vector<dralvoRx> got = take(can, 3);
    ASSERT_EQ(got.size(), 3U);
    for (int i = 0; i < 3; ++i) {
        can_frame frame;
        timeval stamp;
        ASSERT_TRUE(witness.readStamped(&frame, &stamp));
        EXPECT_EQ(got[i].m_frame.can_id, frame.can_id);
        EXPECT_EQ(got[i].m_stamp.tv_sec, stamp.tv_sec);
        EXPECT_EQ(got[i].m_stamp.tv_usec, stamp.tv_usec);
    }
    // Starts at 0, so the 1 expected below can only have come from the kernel.
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(getsockopt(can.m_socket, SOL_SOCKET, SO_TIMESTAMPNS, &value, &length), 0);
    EXPECT_EQ(value, 1) << "readMsgs replaced the caller's choice";
}

TEST_F(DralvoBatch, AQueueComesInFewBatchesInOrder)
{
    TestSocket can;
    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    RawSocket writer("vcan0");
    ASSERT_TRUE(writer.ok());
    constexpr int kFrames = 150;  // the default receive queue holds them
    for (int i = 0; i < kFrames; ++i) {
        // The data byte repeats the index; 149 is the largest and still fits in a byte.
        ASSERT_TRUE(writer.write(makeFrame(static_cast<canid_t>(i), {static_cast<unsigned>(i)})));
    }
    dralvoRx batch[dralvoRxMax];
    std::vector<canid_t> ids;
    int calls = 0;
    for (;;) {
        // Does not wait: the frames are already queued, and an empty queue shows as -1 with
        // EAGAIN, which ends the loop. The failing call is not counted in calls.
        const int n = can.readMsgs(batch, dralvoRxMax, false);
        if (n < 0) {
            EXPECT_EQ(errno, EAGAIN);
            break;
        }
        ++calls;
        for (int i = 0; i < n; ++i) {
            ids.push_back(batch[i].m_frame.can_id);
        }
    }
    ASSERT_EQ(ids.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(ids[i], static_cast<canid_t>(i));
    }
    // The division rounds up: with a batch size of 64, for example, 150 frames would need (150 +
    // 63) / 64 = 3 calls. More calls would mean that a batch came back partly filled while frames
    // were waiting.
    EXPECT_EQ(calls, (kFrames + dralvoRxMax - 1) / dralvoRxMax);
}

TEST_F(DralvoBatch, FdFramesComeWholeBesideClassicOnes)
{
    KT_REQUIRE_ROOT();
    const char* name = "vcanfd9";
    kt::ExtraVcan extra(name);
    ASSERT_TRUE(extra.ok());
    // A vcan device refuses a new MTU while it is up, hence down, change, up. 72 is the size of a
    // canfd_frame and lets the device carry both kinds of frame.
    ASSERT_TRUE(kt::ip(std::string("link set dev ") + name + " down"));
    ASSERT_TRUE(kt::ip(std::string("link set dev ") + name + " mtu 72"));
    ASSERT_TRUE(kt::ip(std::string("link set dev ") + name + " up"));

    TestSocket can;
    ASSERT_EQ(can.connectWithTimeout(name), 0);
    const int on = 1;
    // Without this option a raw CAN socket is not given FD frames and cannot send them, so the
    // reader, the writer and the witness each need it.
    ASSERT_EQ(setsockopt(can.m_socket, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on), 0);
    RawSocket writer(name);
    RawSocket witness(name);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(witness.ok());
    ASSERT_EQ(setsockopt(writer.fd(), SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on), 0);
    ASSERT_EQ(setsockopt(witness.fd(), SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on), 0);

    canfd_frame fd{};
    fd.can_id = 0x123;
    fd.len = 64;
    fd.flags = CANFD_BRS;
    for (int i = 0; i < 64; ++i) {
        // The last byte is 63 * 3 = 189, the largest value, so nothing wraps and each position has
        // its own content. A frame cut short or shifted would show.
        fd.data[i] = static_cast<__u8>(i * 3);
    }
    const can_frame classic = makeFrame(0x124, {0xAA, 0xBB});
    ASSERT_EQ(write(writer.fd(), &fd, CANFD_MTU), CANFD_MTU);
    ASSERT_EQ(write(writer.fd(), &classic, CAN_MTU), CAN_MTU);

    const std::vector<dralvoRx> got = take(can, 2);
    ASSERT_EQ(got.size(), 2U);
    // What a plain socket with FD frames on reads of the same two.
    canfd_frame seen[2];
    ASSERT_EQ(read(witness.fd(), &seen[0], CANFD_MTU), CANFD_MTU);
    // The buffer has room for 72 bytes but the read returns 16: the size of the result is what
    // tells a classic frame from an FD one, and m_mtu must report the same.
    ASSERT_EQ(read(witness.fd(), &seen[1], CANFD_MTU), CAN_MTU);
    EXPECT_EQ(got[0].m_mtu, CANFD_MTU);
    EXPECT_EQ(std::memcmp(&got[0].m_frame, &seen[0], CANFD_MTU), 0);
    EXPECT_EQ(got[0].m_frame.len, 64);
    EXPECT_EQ(got[0].m_frame.data[63], 189);
    EXPECT_EQ(got[1].m_mtu, CAN_MTU);
    EXPECT_EQ(std::memcmp(&got[1].m_frame, &seen[1], CAN_MTU), 0);
}

TEST_F(DralvoBatch, DropCountIsTheKernels)
{
    TestSocket can;
    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    const int on = 1;
    // Switched on by the test itself before any frame is sent; the kernel then attaches its drop
    // counter to the messages it delivers.
    ASSERT_EQ(setsockopt(can.m_socket, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on), 0);
    const int tiny = 0;  // the kernel's minimum: a few frames
    ASSERT_EQ(setsockopt(can.m_socket, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny), 0);
    RawSocket writer("vcan0");
    ASSERT_TRUE(writer.ok());
    constexpr int kSent = 60;
    // Nothing reads during this loop, so the small queue fills up and the kernel discards the
    // later frames.
    for (int i = 0; i < kSent; ++i) {
        ASSERT_TRUE(writer.write(makeFrame(0x400, {static_cast<unsigned>(i)})));
    }
    dralvoRx batch[dralvoRxMax];
    int received = 0;
    // Ends when the queue is empty and readMsgs returns a negative value.
    for (int n; (n = can.readMsgs(batch, dralvoRxMax, false)) > 0;) {
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(batch[i].m_drops, 0U) << "queued before any drop";
            // The data byte is the send index, so equality with received + i proves both the order
            // and that no frame is missing among the first ones.
            EXPECT_EQ(batch[i].m_frame.data[0], received + i) << "the first frames stay";
        }
        received += n;
    }
    // Both bounds are needed: with no frame received, or with all 60, the total checked below
    // would prove nothing.
    ASSERT_GT(received, 0);
    ASSERT_LT(received, kSent) << "the small queue dropped nothing";
    // The next frame carries the running total: what was sent and not received.
    ASSERT_TRUE(writer.write(makeFrame(0x401, {})));
    const std::vector<dralvoRx> next = take(can, 1);
    ASSERT_EQ(next.size(), 1U);
    EXPECT_EQ(next[0].m_frame.can_id, 0x401U);
    // If 7 of the 60 frames had been received, the total would be 53. The queue was emptied
    // before, so frame 0x401 itself finds room.
    EXPECT_EQ(next[0].m_drops, static_cast<uint32_t>(kSent - received));
}

TEST_F(DralvoBatch, TheFilterAppliesAndErrorFramesAskedForPass)
{
    TestSocket can;
    const can_filter rule{0x123, CAN_SFF_MASK};
    // Added before connect, which is when the rules are handed to the kernel.
    ASSERT_EQ(can.addFilter(&rule, sizeof rule), 0);
    ASSERT_EQ(can.connectWithTimeout("vcan0"), 0);
    // Must follow connect, as the option is set on an open socket.
    ASSERT_EQ(can.showCanErrors(CAN_ERR_BUSOFF), 0);
    // Rules added after connect reach only the user-space check.
    const can_filter more{0x200, 0x700};
    ASSERT_EQ(can.addFilter(&more, sizeof more), 0);
    RawSocket writer("vcan0");
    ASSERT_TRUE(writer.ok());
    const canid_t error = CAN_ERR_FLAG | CAN_ERR_BUSOFF;
    // The kernel rejects 0x124, 0x250 and 0x125. The two 0x123 frames match its rule, and the
    // error frame gets in through the error mask, although no identifier rule names it.
    for (canid_t id : {0x124U, 0x123U, error, 0x250U, 0x125U, 0x123U}) {
        ASSERT_TRUE(writer.write(makeFrame(id, {0})));
    }
    const std::vector<dralvoRx> got = take(can, 3);
    ASSERT_EQ(got.size(), 3U);
    EXPECT_EQ(got[0].m_frame.can_id, 0x123U);
    EXPECT_EQ(got[1].m_frame.can_id, error);
    EXPECT_EQ(got[2].m_frame.can_id, 0x123U) << "0x250 is in the user rules, not the kernel's";
    dralvoRx batch[4];
    errno = 0;
    // An empty queue here shows that the three rejected frames were not merely late in the order.
    EXPECT_EQ(can.readMsgs(batch, 4, false), -1);
    EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
