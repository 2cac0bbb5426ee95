// The demo program on a real bus: its gauge sweep as candump records it,
// checked set by set against the sequence computed here from the rules; the
// interface selection; its failures and its usage text.
#include "frames.h"
#include "kernel_support.h"
#include "output_capture.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <net/if.h>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kt::Child;
using kt::KernelTest;
using kt::RawSocket;
using support::makeFrame;
using support::show;

using kt::Bytes;
using kt::Expected;
using kt::hi;
using kt::lo;

// The k-th frame set the demo sends (k from 1).
std::vector<Expected> demoSet(unsigned k)
{
    // The gauges wrap on periods of their own, so k - 1 is reduced before the offset is added: the
    // speed runs from 1 to 161 and is back at 1 in set 162.
    const unsigned mph = (k - 1) % 161 + 1;
    // p runs from 1 to 71. The engine speed is 100 * p, held at 7000 for p = 70 and 71, and the
    // lamp is on from p = 62 (6200). Set 72 has p = 1 again: 100 rpm, lamp off.
    const unsigned p = (k - 1) % 71 + 1;
    const unsigned rpm = std::min(100 * p, 7000U);
    const unsigned lamp = p >= 62 ? 0x20 : 0;
    // From 41 to 130: set 90 gives 130, set 91 gives 41 again. The frame carries it plus 40, so 81
    // to 170.
    const unsigned coolant = (k - 1) % 90 + 41;
    const unsigned s = 25 * mph;
    return {
        {0x200, {lamp, 0, hi(s), lo(s), hi(s), lo(s), 0, 0}},
        {0x208, {0, 0, 0, 0, hi(s), lo(s), hi(s), lo(s)}},
        {0x210, {0, 0, 0, 0x80, 0, 0x01, 0, mph}},
        {0x308, {0, hi(rpm), lo(rpm), 0, 0, 0, 0, 0}},
        {0x312, {}},
        {0x608, {coolant + 40, 0, 0, 0, 0, 0, 0, 0}},
    };
}

std::string describe(const Expected& e)
{
    can_frame frame = makeFrame(e.id, {e.data.begin(), e.data.end()});
    return show(frame);
}

// One line of `candump -L`.
struct Logged {
    long long micros;  // time stamp
    std::string interface;
    can_frame frame;
};

// Parses candump -L output; lines that do not parse are returned in bad.
std::vector<Logged> parseCandump(const std::string& text, std::vector<std::string>* bad)
{
    // The groups are seconds, microseconds, interface, identifier and data. Exactly six fraction
    // digits are required, so the time stamp can be summed below without scaling: (12.000345)
    // becomes 12000345. Static because the sweep test parses the growing log again and again.
    static const std::regex line(
        R"(^\(([0-9]+)\.([0-9]{6})\) (\S+) ([0-9A-F]{3}|[0-9A-F]{8})#(R|(?:[0-9A-F]{2}){0,8})$)");
    std::vector<Logged> result;
    std::istringstream in(text);
    std::string row;
    while (std::getline(in, row)) {
        // getline sets eof when the text ran out before a newline; a finished last row does not
        // set it.
        if (in.eof()) {
            break;  // a line still being written
        }
        std::smatch m;
        if (!std::regex_match(row, m, line)) {
            bad->push_back(row);
            continue;
        }
        Logged logged;
        logged.micros = std::atoll(m[1].str().c_str()) * 1000000LL + std::atoll(m[2].str().c_str());
        logged.interface = m[3];
        canid_t id = static_cast<canid_t>(std::strtoul(m[4].str().c_str(), nullptr, 16));
        // The number of digits tells the frame format, not the value: 00000123 is an extended
        // identifier, 123 a standard one.
        if (m[4].length() == 8) {
            id |= CAN_EFF_FLAG;
        }
        std::vector<unsigned> data;
        if (m[5] == "R") {
            id |= CAN_RTR_FLAG;
        } else {
            const std::string hex = m[5];
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                data.push_back(
                    static_cast<unsigned>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
            }
        }
        logged.frame = makeFrame(id, data);
        result.push_back(logged);
    }
    return result;
}

// Must differ from the identifiers in demoSet(), or demoFrames() could strip the demo's own
// frames.
constexpr canid_t kMarker = 0x7AB;

// The demo's frames: what follows the leading markers.
std::vector<Logged> demoFrames(const std::vector<Logged>& all)
{
    // Only the leading run is dropped. A marker after the demo's first frame stays in and shows up
    // as a mismatch; a log of markers alone gives an empty result.
    size_t first = 0;
    while (first < all.size() && all[first].frame.can_id == kMarker) {
        ++first;
    }
    return std::vector<Logged>(all.begin() + static_cast<long>(first), all.end());
}

// Mismatches between a recorded frame and the expected one, or "".
std::string mismatch(const can_frame& got, const Expected& want)
{
    bool same = got.can_id == want.id && got.can_dlc == 8;
    for (int i = 0; i < 8 && same; ++i) {
        same = got.data[i] == want.data[i];
    }
    return same ? "" : "got " + show(got) + ", want " + describe(want);
}

class Tovrademo : public KernelTest {
protected:
    void SetUp() override
    {
        KernelTest::SetUp();
        // GTEST_SKIP in the base only returns from the base's SetUp, so the skip has to be checked
        // here before going on.
        if (IsSkipped()) {
            return;
        }
        if (kt::g_tovrademo.empty()) {
            GTEST_SKIP() << "no demo binary given (--tovrademo=PATH or TOVRADEMO=PATH)";
        }
        if (access(kt::g_tovrademo.c_str(), X_OK) != 0) {
            GTEST_SKIP() << kt::g_tovrademo << " is not executable";
        }
    }

    static std::vector<std::string> demo(std::vector<std::string> args)
    {
        args.insert(args.begin(), kt::g_tovrademo);
        return args;
    }

    // Reads six frames from reader and compares them with set 1.
    static void expectFirstSet(RawSocket& reader)
    {
        // The reader must be open before the demo starts, or set 1 may be missed. The 10 s apply
        // to each frame, and for the first they also cover the start of the process. A failed
        // ASSERT leaves only this function; the calling test goes on.
        for (const Expected& want : demoSet(1)) {
            can_frame got;
            ASSERT_TRUE(reader.read(&got, 10000)) << "no frame " << describe(want);
            EXPECT_EQ(mismatch(got, want), "");
        }
    }
};

TEST_F(Tovrademo, SweepMatchesTheRulesSetBySet)
{
    KT_REQUIRE_TOOL("candump");
    // 92 sets include the lamp coming on (62) and going off (72), the engine
    // speed starting again (72) and the coolant starting again (91).
    constexpr size_t kSets = 92;

    RawSocket marker("vcan0");
    ASSERT_TRUE(marker.ok());
    Child candump({"candump", "-L", "vcan0"});
    ASSERT_TRUE(candump.started());
    // Markers until candump's log shows one: then candump is recording, and
    // the demo's first frame is the first after the markers.
    int markers = 0;
    // Frames sent before candump has bound are lost to it, so markers go out in bursts of 20 until
    // the log is no longer empty. waited adds up the sleeps only, so the real limit is somewhat
    // longer than 30 s.
    for (int waited = 0; candump.out().empty(); waited += 10) {
        ASSERT_TRUE(candump.running()) << candump.describe();
        ASSERT_LT(waited, 30000) << "candump recorded none of " << markers << " marker frames";
        for (int i = 0; i < 20; ++i, ++markers) {
            ASSERT_TRUE(marker.write(makeFrame(kMarker, {})));
        }
        kt::sleepMs(10);
    }

    Child demo(Tovrademo::demo({"-d=vcan0"}));
    std::vector<std::string> bad;
    for (int waited = 0;; waited += 250) {
        bad.clear();
        const size_t frames = demoFrames(parseCandump(candump.out(), &bad)).size();
        // One set more than needed: 93 * 6 = 558 frames. At about 110 ms a set that takes some 10
        // s, far below the 90 s limit.
        if (frames >= (kSets + 1) * 6) {
            break;
        }
        ASSERT_TRUE(demo.running()) << demo.describe();
        ASSERT_LT(waited, 90000) << "only " << frames << " demo frames after 90 s";
        kt::sleepMs(250);
    }
    ASSERT_TRUE(demo.running()) << demo.describe();
    demo.stop(SIGTERM);
    // stop() falls back to SIGKILL, which would show here as a different signal.
    EXPECT_EQ(demo.termSignal(), SIGTERM) << demo.describe();
    EXPECT_EQ(demo.err(), "");
    kt::sleepMs(100);
    candump.stop(SIGINT);
    EXPECT_EQ(candump.exitCode(), 0) << candump.describe();

    bad.clear();
    const std::vector<Logged> all = parseCandump(candump.out(), &bad);
    // GoogleTest evaluates the message only on failure, so front() is reached only when bad is not
    // empty.
    EXPECT_TRUE(bad.empty()) << "unparsed candump line: " << bad.front();
    const std::vector<Logged> frames = demoFrames(all);
    ASSERT_GE(frames.size(), kSets * 6);
    // Markers written before candump had bound are not in the log.
    EXPECT_GE(all.size() - frames.size(), 1U);
    EXPECT_LE(all.size() - frames.size(), static_cast<size_t>(markers));

    int failed_sets = 0;
    // Ends after five bad sets, since a single lost frame shifts the ones after it and would fail
    // the whole rest.
    for (size_t i = 0; i < frames.size() && failed_sets < 5; i += 6) {
        const unsigned k = static_cast<unsigned>(i / 6 + 1);
        const std::vector<Expected> want = demoSet(k);
        std::string problems;
        // SIGTERM may have cut the last set short, so it can hold fewer than six frames.
        for (size_t j = 0; j < 6 && i + j < frames.size(); ++j) {
            const Logged& got = frames[i + j];
            if (got.interface != "vcan0") {
                problems += " frame " + std::to_string(j + 1) + " on " + got.interface + ";";
            }
            const std::string m = mismatch(got.frame, want[j]);
            if (!m.empty()) {
                problems += " frame " + std::to_string(j + 1) + ": " + m + ";";
            }
        }
        if (!problems.empty()) {
            ++failed_sets;
            ADD_FAILURE() << "set " << k << ":" << problems;
        }
    }

    // Timing from candump's receive stamps: at least the pauses, loosely
    // bounded above (one set every ~110 ms under emulation).
    std::vector<long long> periods;
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        const long long gap = frames[i + 1].micros - frames[i].micros;
        // i = 5 is the last frame of set 1: the gap to frames[6] is the pause, and frames[6] -
        // frames[0] is the period from one set's start to the next.
        if ((i + 1) % 6 == 0) {
            EXPECT_GE(gap, 100000) << "pause after set " << (i + 1) / 6;
            periods.push_back(frames[i + 1].micros - frames[i - 5].micros);
        } else {
            EXPECT_GE(gap, 1000) << "gap after frame " << i % 6 + 1 << " of set " << i / 6 + 1;
        }
    }
    ASSERT_FALSE(periods.empty());
    std::sort(periods.begin(), periods.end());
    // The median is not moved by a few delayed sets. The minimum gaps checked above add up to
    // 100000 + 5 * 1000 = 105000 us; the lower bound here asks for 1000 more.
    const long long median = periods[periods.size() / 2];
    EXPECT_GE(median, 106000);
    EXPECT_LT(median, 300000) << "median set period " << median << " us";
    std::printf("[          ] %zu sets recorded, median set period %.1f ms\n", frames.size() / 6,
                static_cast<double>(median) / 1000.0);
}

// Argument lists that select vcan0 (vcan1 must stay silent).
class TovrademoSelects : public Tovrademo,
                         public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(TovrademoSelects, Vcan0)
{
    // Both sockets are open before the demo starts, so a frame sent to vcan1 during the first set
    // would be waiting in its queue when silentFor() looks.
    RawSocket vcan0("vcan0");
    RawSocket vcan1("vcan1");
    ASSERT_TRUE(vcan0.ok());
    ASSERT_TRUE(vcan1.ok());
    Child demo(Tovrademo::demo(GetParam()));
    expectFirstSet(vcan0);
    EXPECT_TRUE(vcan1.silentFor());
    ASSERT_TRUE(demo.running()) << demo.describe();
    demo.stop(SIGTERM);
    EXPECT_EQ(demo.err(), "");
    EXPECT_EQ(demo.out(), "");
}

std::string argsName(const ::testing::TestParamInfo<std::vector<std::string>>& info)
{
    // GoogleTest wants unique names of letters, digits and underscores. The index keeps them
    // apart: {-d=vcan0} and {-d, vcan0} would both read _d_vcan0.
    std::string name = std::to_string(info.index);
    for (const std::string& arg : info.param) {
        name += "_";
        for (size_t i = arg.find_first_not_of('-'); i < arg.size(); ++i) {
            name += std::isalnum(static_cast<unsigned char>(arg[i])) ? arg[i] : '_';
        }
    }
    return name;
}

// The rows expect that =, : or x may stand between the option letter and the value, that the value
// may also be the next argument, that the last of several options wins, and that -q selects
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Kernel, TovrademoSelects,
    ::testing::Values(std::vector<std::string>{"-d=vcan0"}, std::vector<std::string>{"-d", "vcan0"},
                      std::vector<std::string>{"-f:vcan0"}, std::vector<std::string>{"-dxvcan0"},
                      std::vector<std::string>{"-d=vcan1", "-f=vcan0"},
                      std::vector<std::string>{"-d", "vcan1", "-q", "vcan1", "-fxvcan0"}),
    argsName);

// Without -d or -f the demo uses can0.
TEST_F(Tovrademo, WithoutAnInterfaceArgumentUsesCan0)
{
    KT_REQUIRE_ROOT();
    if (if_nametoindex("can0") != 0) {
        GTEST_SKIP() << "this machine has a can0 of its own; not touching it";
    }
    kt::ExtraVcan can0("can0");
    ASSERT_TRUE(can0.ok()) << "ip link add can0 type vcan failed";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"can1", "-q", "-x=can2", "vcan0"}}) {
        SCOPED_TRACE(args.size() == 0 ? "no arguments" : "no -d or -f");
        // A new socket each round: the old one may still hold later sets of the previous demo, and
        // expectFirstSet needs set 1 first.
        RawSocket reader("can0");
        ASSERT_TRUE(reader.ok());
        Child demo(Tovrademo::demo(args));
        expectFirstSet(reader);
        ASSERT_TRUE(demo.running()) << demo.describe();
        demo.stop(SIGTERM);
        EXPECT_EQ(demo.err(), "");
    }
}

struct DemoFailure {
    std::vector<std::string> args;
    const char* text;
};

// These rows have only index names, so this text is what tells them apart in a failure.
void PrintTo(const DemoFailure& row, std::ostream* os)
{
    for (const std::string& arg : row.args) {
        *os << '"' << arg << "\" ";
    }
}

class TovrademoFails : public Tovrademo, public ::testing::WithParamInterface<DemoFailure> {};

TEST_P(TovrademoFails, Exits255WithTheSocketLayersLine)
{
    Child demo(Tovrademo::demo(GetParam().args));
    ASSERT_TRUE(demo.wait(10000)) << "the demo still runs";
    // An exit status keeps eight bits, so -1 arrives as 255.
    EXPECT_EQ(demo.exitCode(), 255) << demo.describe();
    EXPECT_EQ(demo.err(), support::perrorLine(GetParam().text, ENODEV));
    EXPECT_EQ(demo.out(), "");
}

// The ioctl fails for names without an interface; vcan0123456789ab has 16 characters, one more
// than an interface name can have. lo exists and passes the ioctl, but it is no CAN device, so
// bind refuses it. The last option decides, so a good -d before a bad -f does not help.
INSTANTIATE_TEST_SUITE_P(
    Kernel, TovrademoFails,
    ::testing::Values(DemoFailure{{"-d=nosuch0"}, "Dralvo::connect, ioctl"},
                      DemoFailure{{"-d", "nosuch0"}, "Dralvo::connect, ioctl"},
                      DemoFailure{{"-d=vcan0", "-f=nosuch0"}, "Dralvo::connect, ioctl"},
                      DemoFailure{{"-d="}, "Dralvo::connect, ioctl"},
                      DemoFailure{{"-f=vcan0123456789ab"}, "Dralvo::connect, ioctl"},
                      DemoFailure{{"-d=lo"}, "Dralvo::connect, bind"}));

class TovrademoHelp : public Tovrademo,
                      public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(TovrademoHelp, PrintsUsageExitsZeroAndSendsNothing)
{
    // Opened before the demo, so frames sent during its run would still be queued for the check
    // after it has ended.
    RawSocket vcan0("vcan0");
    ASSERT_TRUE(vcan0.ok());
    Child demo(Tovrademo::demo(GetParam()));
    ASSERT_TRUE(demo.wait(10000)) << "the demo still runs";
    EXPECT_EQ(demo.exitCode(), 0) << demo.describe();
    // rfind with position 0 tests for a prefix only.
    EXPECT_EQ(demo.out().rfind("usage: tovrademo", 0), 0U) << "stdout: \"" << demo.out() << "\"";
    EXPECT_EQ(demo.err(), "");
    EXPECT_TRUE(vcan0.silentFor());
}

INSTANTIATE_TEST_SUITE_P(Kernel, TovrademoHelp,
                         ::testing::Values(std::vector<std::string>{"--help"},
                                           std::vector<std::string>{"-h"},
                                           std::vector<std::string>{"-d=vcan0", "--help"},
                                           std::vector<std::string>{"-d", "vcan0", "-h"}),
                         argsName);

}  // namespace
