// The cluster driver on a real bus: what one sendData() puts on vcan0, as
// an independent raw socket receives it, with receive time stamps.
#include "frames.h"
#include "kernel_support.h"
#include "output_capture.h"
#include "tovra.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <linux/can/raw.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

using kt::KernelTest;
using kt::RawSocket;
using support::show;

using kt::Bytes;
using kt::Expected;
using kt::hi;
using kt::lo;

// The set the cluster must receive, built from the encoding rules.
struct Gauges {
    unsigned rpm = 0;  // before the 7000 limit
    unsigned mph = 0;
    unsigned temp_byte = 0;  // 0x608 data[0]
    unsigned lamps_200 = 0;  // 0x200 data[0]
    unsigned lamps_308 = 0;  // 0x308 data[3]
    Bytes display{};         // 0x210
    bool alert = false;
    unsigned alert_byte = 0;  // 0x550 data[0]

    // The order of this vector is the order the test demands on the bus. A default Gauges gives
    // six frames with zero data, as the Fresh case expects; alert adds a seventh at the end.
    std::vector<Expected> frames() const
    {
        const unsigned r = rpm > 7000 ? 7000 : rpm;
        const unsigned s = 25 * mph;
        std::vector<Expected> set{
            {0x200, {lamps_200, 0, hi(s), lo(s), hi(s), lo(s), 0, 0}},
            {0x208, {0, 0, 0, 0, hi(s), lo(s), hi(s), lo(s)}},
            {0x210, display},
            {0x308, {0, hi(r), lo(r), lamps_308, 0, 0, 0, 0}},
            {0x312, {}},
            {0x608, {temp_byte, 0, 0, 0, 0, 0, 0, 0}},
        };
        // The flag is separate from alert_byte because alert 1 sends 0x550 with zero data: the
        // byte alone could not tell that frame from no frame.
        if (alert) {
            set.push_back({0x550, {alert_byte, 0, 0, 0, 0, 0, 0, 0}});
        }
        return set;
    }
};

// One row of the send test: setup runs on a connected cluster before sendData(). The name becomes
// part of the test's name, so it must be unique and hold only letters, digits and underscores.
struct SendCase {
    const char* name;
    std::function<void(tovra&)> setup;
    Gauges expected;
};

void PrintTo(const SendCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<SendCase> sendCases()
{
    std::vector<SendCase> cases;
    cases.push_back({"Fresh", [](tovra&) {}, Gauges{}});

    Gauges gauges;
    gauges.rpm = 2500;       // (10, 0)
    gauges.mph = 57;         // 1425 = (5, 175)
    gauges.temp_byte = 130;  // 90 + 40
    gauges.lamps_200 = 0x3E;
    gauges.lamps_308 = 0x03;
    // The last byte comes from setDisplayMph, not from setMph: the next case has 255 as speed and
    // 201 here, and the km/h case leaves it at 0.
    gauges.display = {0, 0, 0, 0x80, 0x09, 0x0B, 0, 57};
    cases.push_back({"Gauges",
                     [](tovra& t) {
                         t.setRpm(2500);
                         t.setMph(57);
                         t.setDisplayMph(57);
                         t.setCWTemp(90);
                         t.setLamps(0x7F);
                         t.setDisplay(0x3F);
                     },
                     gauges});

    Gauges limits;
    // frames() applies the engine speed limit, so the raw 9000 goes in. It does not limit the
    // temperature, which is therefore given below as the limited byte.
    limits.rpm = 9000;       // limited to 7000 = (28, 0)
    limits.mph = 255;        // 6375 = (25, 125)
    limits.temp_byte = 176;  // limited to 136 + 40
    limits.lamps_200 = 0x20;
    limits.display = {0, 0, 0, 0x80, 0, 0x01, 0, 201};
    limits.alert = true;
    limits.alert_byte = 0x30;
    cases.push_back({"LimitsAndAlert",
                     [](tovra& t) {
                         t.setRpm(9000);
                         t.setMph(255);
                         t.setCWTemp(200);
                         t.setLamps(0x20);
                         // Here setDisplay runs before setDisplayMph, in Gauges after it. Both
                         // cases expect the two values side by side, so neither setter may wipe
                         // out the other's bytes.
                         t.setDisplay(0x05);
                         t.setDisplayMph(201);
                         t.setAlert(6);
                     },
                     limits});

    Gauges kmh;
    kmh.rpm = 6999;  // (27, 249)
    kmh.mph = 60;    // 100 km/h * 0.6; 1500 = (6, 0)
    kmh.temp_byte = 40;
    kmh.alert = true;  // alert 1: the frame with zero data
    cases.push_back({"KmhAndPlainAlert",
                     [](tovra& t) {
                         t.setRpm(6999);
                         t.setKmh(100);
                         t.setCWTemp(0);
                         t.setAlert(1);
                     },
                     kmh});
    return cases;
}

class TovraSend : public KernelTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(TovraSend, OneSendDataPutsTheSetOnTheBusInOrderAtLeastOneMillisecondApart)
{
    const SendCase& c = GetParam();
    // Opened and primed before the cluster sends: a raw socket gets only frames that arrive after
    // it is bound. The priming frame has been read by then, so the set starts with the first frame
    // read below.
    RawSocket reader("vcan0");
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE(reader.primeTimestamps("vcan0")) << "priming frame not received";

    tovra cluster;
    support::OutputCapture err;
    ASSERT_EQ(cluster.connect("vcan0"), 0);
    c.setup(cluster);
    cluster.sendData();
    EXPECT_EQ(err.text(), "");

    const std::vector<Expected> expected = c.expected.frames();
    std::vector<timeval> stamps;
    // The frames were queued in the reader while sendData() ran. Reading them late does not
    // distort the gaps, since the stamps are receive times. A missing frame ends the test, while a
    // wrong one is reported and the rest are still compared.
    for (const Expected& want : expected) {
        can_frame got;
        timeval stamp;
        ASSERT_TRUE(reader.readStamped(&got, &stamp))
            << "frame " << stamps.size() + 1 << " of " << expected.size() << " not received";
        Bytes data{};
        for (int i = 0; i < 8; ++i) {
            data[i] = got.data[i];
        }
        EXPECT_EQ(got.can_id, want.id) << "frame " << stamps.size() + 1 << ": " << show(got);
        EXPECT_EQ(got.can_dlc, 8) << show(got);
        EXPECT_EQ(data, want.data) << show(got);
        stamps.push_back(stamp);
    }
    EXPECT_TRUE(reader.silentFor()) << "more than " << expected.size() << " frames";
    // -1 stands for no gap seen yet; six frames give five gaps, seven give six.
    long long shortest = -1;
    long long longest = -1;
    for (size_t i = 1; i < stamps.size(); ++i) {
        const long long gap = kt::microsBetween(stamps[i - 1], stamps[i]);
        EXPECT_GE(gap, 1000) << "gap before frame " << i + 1;
        shortest = shortest < 0 ? gap : std::min(shortest, gap);
        longest = std::max(longest, gap);
    }
    std::printf("[          ] gaps between frames %lld..%lld us\n", shortest, longest);
}

INSTANTIATE_TEST_SUITE_P(Kernel, TovraSend, ::testing::ValuesIn(sendCases()),
                         [](const ::testing::TestParamInfo<SendCase>& info) {
                             return info.param.name;
                         });

class TovraSocket : public KernelTest {};

TEST_F(TovraSocket, GetInterfaceReachesTheSocketThatSendDataUses)
{
    tovra cluster;
    ASSERT_EQ(cluster.connect("vcan0"), 0);
    Dralvo* socket = cluster.getInterface();
    ASSERT_EQ(socket, cluster.getInterface());
    // Receiving its own frames is an option of the socket that sendData uses.
    ASSERT_EQ(socket->enableRecvOwnMsgs(), 0);
    cluster.setMph(10);
    cluster.sendData();
    // A read time-out for the cluster's socket, found through the option
    // that only that socket has.
    int fd = -1;
    // Descriptors 0 to 2 are normally the standard streams. getsockopt fails on whatever is not a
    // raw CAN socket, and a raw CAN socket without the option reports 0, so both are passed over.
    // The search relies on no other socket of the process having the option on.
    for (int candidate = 3; candidate < 256 && fd < 0; ++candidate) {
        int own = 0;
        // Set again on each round, since getsockopt writes the length back.
        socklen_t length = sizeof own;
        if (getsockopt(candidate, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &own, &length) == 0 &&
            own == 1) {
            fd = candidate;
        }
    }
    ASSERT_GE(fd, 0) << "no socket of this process has recv-own on";
    // Without the time-out a missing frame could leave readMsg blocked instead of failing the
    // test.
    timeval tv{3, 0};
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    for (canid_t id : {0x200U, 0x208U, 0x210U, 0x308U, 0x312U, 0x608U}) {
        can_frame got;
        ASSERT_EQ(socket->readMsg(&got, nullptr), 0)
            << "own frame " << std::hex << id << " not received";
        EXPECT_EQ(got.can_id, id);
    }
    EXPECT_EQ(cluster.getInterface()->disableRecvOwnMsgs(), 0);
}

}  // namespace
