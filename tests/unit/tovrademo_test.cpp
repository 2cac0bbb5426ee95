// The demo program: its interface selection, its exits, and the frame sets
// it sends, recorded by the fake until the fake ends the run.
#include "argv.h"
#include "fake_syscalls.h"
#include "fake_test.h"
#include "fetchinterface.h"
#include "output_capture.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <linux/can.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The demo's main, built into this test under another name.
int tovrademo_main(int argc, char** argv);

namespace {

class DemoTest : public support::FakeTest {};

// Calls the demo's main with these arguments (the program name first).
int runMain(std::vector<std::string> args)
{
    args.insert(args.begin(), "tovrademo");
    std::vector<char*> argv = support::argvOf(args);
    return tovrademo_main(static_cast<int>(args.size()), argv.data());
}

std::string select(std::vector<const char*> args)
{
    args.insert(args.begin(), "tovrademo");
    const char* chosen = fetchinterface(static_cast<int>(args.size()), args.data());
    std::string result = chosen;
    delete[] chosen;
    return result;
}

TEST_F(DemoTest, InterfaceSelection)
{
    const struct {
        std::vector<const char*> args;
        const char* interface;
    } cases[] = {
        {{}, "can0"},
        {{"-d=can1"}, "can1"},
        {{"-d:can1"}, "can1"},
        {{"-dxcan1"}, "can1"},
        {{"-f=vcan0"}, "vcan0"},
        {{"-device=can1"}, "vice=can1"},
        {{"can1", "-q", "-x=can2"}, "can0"},
        {{"-d=can1", "-f=can2"}, "can2"},
        {{"-f=can2", "-d=can1"}, "can1"},
        {{"-d="}, ""},
        {{"d=can1", "--d=can1"}, "can0"},
        // Two characters alone take the next argument, unless it is an option.
        {{"-d", "can1"}, "can1"},
        {{"-f", "vcan3", "extra"}, "vcan3"},
        {{"-d"}, "can0"},
        {{"-d=can1", "-d"}, "can1"},
        {{"-d", "-f=can2"}, "can2"},
        {{"-d", "-x", "can1"}, "can0"},
        {{"-d", "can1", "-f"}, "can1"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const char* arg : c.args) {
            shown += std::string(arg) + " ";
        }
        EXPECT_EQ(select(c.args), c.interface) << shown;
    }
}

TEST_F(DemoTest, FailedConnectionReturnsMinusOneAfterOneDiagnosticLine)
{
    fake::next("ioctl", -1, ENODEV);
    std::string printed;
    int result;
    {
        support::OutputCapture err;
        result = runMain({"-d=nosuch0"});
        printed = err.text();
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(printed, "Dralvo::connect, ioctl: No such device\n");
    EXPECT_EQ(fake::calls("ioctl")[0].ifname, "nosuch0");
    EXPECT_TRUE(fake::calls("write").empty());
    // No socket outlived main: the kernel's CAN check and the connection each
    // opened one.
    EXPECT_EQ(fake::calls("socket").size(), 2U);
    EXPECT_EQ(fake::calls("close").size(), 2U);
}

TEST_F(DemoTest, ArgumentsReachConnect)
{
    const struct {
        std::vector<std::string> args;
        const char* ifname;
    } cases[] = {{{}, "can0"}, {{"-f=vcan0"}, "vcan0"}, {{"-d", "can1"}, "can1"}, {{"-d="}, ""}};
    for (const auto& c : cases) {
        fake::reset();
        fake::next("ioctl", -1, ENODEV);
        support::OutputCapture err;
        EXPECT_EQ(runMain(c.args), -1);
        ASSERT_EQ(fake::calls("ioctl").size(), 1U);
        EXPECT_EQ(fake::calls("ioctl")[0].ifname, c.ifname);
    }
}

TEST_F(DemoTest, HelpPrintsUsageAndTouchesNoBus)
{
    for (const char* option : {"-h", "--help"}) {
        fake::reset();
        std::string printed;
        int result;
        {
            support::OutputCapture out(1);
            result = runMain({"-d=can1", option});
            printed = out.text();
        }
        EXPECT_EQ(result, 0) << option;
        EXPECT_NE(printed.find("usage: tovrademo"), std::string::npos) << option;
        EXPECT_TRUE(fake::calls().empty()) << option;
    }
}

TEST_F(DemoTest, VersionPrintsNameAndVersionAndTouchesNoBus)
{
    const struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"--version"}, "tovrademo " EXPECTED_VERSION "\n"},
        {{"-d=can1", "--version"}, "tovrademo " EXPECTED_VERSION "\n"},
        {{"--version", "-h"}, "usage: tovrademo"},  // help wins, wherever it stands
    };
    for (const auto& c : cases) {
        fake::reset();
        std::string printed;
        int result;
        {
            fake::OutputCapture out(1);
            result = runMain(c.args);
            printed = out.text();
        }
        EXPECT_EQ(result, 0) << c.args[0];
        EXPECT_EQ(printed.substr(0, std::strlen(c.out)), c.out) << c.args[0];
        EXPECT_TRUE(fake::calls().empty()) << c.args[0];
    }
}

// What the demo sent in one run: each frame set and the pauses around it.
struct DemoRun {
    std::vector<std::vector<can_frame>> sets;
    std::vector<unsigned> pauses;  // every usleep, in order
    int frames = 0;
};

// Runs the demo in a child process until it has slept after `sets` frame
// sets; the child's fake then hands the record over a pipe and exits.
DemoRun runDemo(int sets)
{
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        const int out = pipe_fds[1];
        int done = 0;
        fake::onUsleep([out, sets, &done](unsigned usec) {
            if (usec != 100000 || ++done < sets) {
                return;
            }
            for (const fake::Call& call : fake::calls()) {
                if (call.name == "write") {
                    const char tag = 'w';
                    write(out, &tag, 1);
                    write(out, call.bytes.data(), sizeof(can_frame));
                } else if (call.name == "usleep") {
                    const char tag = 'p';
                    write(out, &tag, 1);
                    write(out, &call.useconds, sizeof call.useconds);
                }
            }
            _exit(0);
        });
        runMain({"-d=vcan0"});
        _exit(3);  // main returned: a failure the parent sees
    }
    close(pipe_fds[1]);
    DemoRun run;
    std::vector<can_frame> current;
    char tag;
    while (read(pipe_fds[0], &tag, 1) == 1) {
        if (tag == 'w') {
            can_frame frame;
            EXPECT_EQ(read(pipe_fds[0], &frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
            current.push_back(frame);
            ++run.frames;
        } else {
            unsigned usec;
            EXPECT_EQ(read(pipe_fds[0], &usec, sizeof usec), static_cast<ssize_t>(sizeof usec));
            run.pauses.push_back(usec);
            if (usec == 100000) {
                run.sets.push_back(current);
                current.clear();
            }
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return run;
}

// The set the demo must send as its k-th (from 1), built from the sweep's
// rules, not from the code under test.
std::vector<can_frame> expectedSet(int k)
{
    const int mph = (k - 1) % 161 + 1;
    const int step = (k - 1) % 71 + 1;
    const int rpm = std::min(100 * step, 7000);
    const bool lamp = step >= 62;
    const int coolant = (k - 1) % 90 + 41;
    const int speed = 25 * mph;

    std::vector<can_frame> set;
    for (canid_t id : {0x200U, 0x208U, 0x210U, 0x308U, 0x312U, 0x608U}) {
        can_frame frame{};
        frame.can_id = id;
        frame.can_dlc = 8;
        set.push_back(frame);
    }
    set[0].data[0] = lamp ? 0x20 : 0;
    for (int at : {2, 4}) {
        set[0].data[at] = static_cast<__u8>(speed / 250);
        set[0].data[at + 1] = static_cast<__u8>(speed % 250);
    }
    for (int at : {4, 6}) {
        set[1].data[at] = static_cast<__u8>(speed / 250);
        set[1].data[at + 1] = static_cast<__u8>(speed % 250);
    }
    set[2].data[3] = 0x80;
    set[2].data[5] = 0x01;
    set[2].data[7] = static_cast<__u8>(mph);
    set[3].data[1] = static_cast<__u8>(rpm / 250);
    set[3].data[2] = static_cast<__u8>(rpm % 250);
    set[5].data[0] = static_cast<__u8>(coolant + 40);
    return set;
}

std::string describe(const can_frame& frame)
{
    char text[64];
    snprintf(text, sizeof text, "%03X#%02X%02X%02X%02X%02X%02X%02X%02X (len %d)", frame.can_id,
             frame.data[0], frame.data[1], frame.data[2], frame.data[3], frame.data[4],
             frame.data[5], frame.data[6], frame.data[7], frame.can_dlc);
    return text;
}

TEST_F(DemoTest, SweepSendsTheExpectedSetsWithTheirPauses)
{
    const int kSets = 200;  // past the 161-cycle speed period and two rpm periods
    const DemoRun run = runDemo(kSets);
    ASSERT_EQ(static_cast<int>(run.sets.size()), kSets);
    EXPECT_EQ(run.frames, 6 * kSets);  // no 0x550, ever

    for (int k = 1; k <= kSets; ++k) {
        const std::vector<can_frame>& sent = run.sets[k - 1];
        const std::vector<can_frame> expected = expectedSet(k);
        ASSERT_EQ(sent.size(), expected.size()) << "set " << k;
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(describe(sent[i]), describe(expected[i])) << "set " << k << " frame " << i;
        }
    }
    // Six 1 ms pauses, then 100 ms, for every set.
    ASSERT_EQ(run.pauses.size(), 7U * kSets);
    for (size_t i = 0; i < run.pauses.size(); ++i) {
        ASSERT_EQ(run.pauses[i], i % 7 == 6 ? 100000U : 1000U) << "pause " << i;
    }
}

TEST_F(DemoTest, SweepLandmarks)
{
    const DemoRun run = runDemo(165);
    ASSERT_EQ(run.sets.size(), 165U);
    const auto lamp = [&](int k) { return run.sets[k - 1][0].data[0]; };
    const auto rpm = [&](int k) {
        return run.sets[k - 1][3].data[1] * 250 + run.sets[k - 1][3].data[2];
    };
    const auto mph = [&](int k) { return run.sets[k - 1][2].data[7]; };
    const auto coolant = [&](int k) { return run.sets[k - 1][5].data[0] - 40; };

    // First set: 1 mph, 100 rpm, 41 degrees, display flags 0x01 and 0x04.
    EXPECT_EQ(mph(1), 1);
    EXPECT_EQ(rpm(1), 100);
    EXPECT_EQ(coolant(1), 41);
    EXPECT_EQ(run.sets[0][2].data[3], 0x80);
    EXPECT_EQ(run.sets[0][2].data[5], 0x01);
    // The lamp first shows in set 62 and is gone in set 72, back at 100 rpm.
    EXPECT_EQ(lamp(61), 0);
    EXPECT_EQ(lamp(62), 0x20);
    EXPECT_EQ(lamp(71), 0x20);
    EXPECT_EQ(lamp(72), 0);
    EXPECT_EQ(rpm(72), 100);
    // 7000 rpm goes out twice.
    EXPECT_EQ(rpm(69), 6900);
    EXPECT_EQ(rpm(70), 7000);
    EXPECT_EQ(rpm(71), 7000);
    // Temperature wraps after 130; speed after 161.
    EXPECT_EQ(coolant(90), 130);
    EXPECT_EQ(coolant(91), 41);
    EXPECT_EQ(mph(161), 161);
    EXPECT_EQ(mph(162), 1);
}

}  // namespace
