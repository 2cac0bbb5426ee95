// The bus-health unit's rtnetlink reader and link watch on the real kernel, in the VM: for vcan
// (tests BusHealthVcan), slcan on the adapter emulator (BusHealthSlcan, canvm --bus slcan) and
// qemu's SJA1000 cards (BusHealthSja1000, canvm --bus sja1000), each reading compared with what
// `ip -details -json link show` prints, the independent oracle. Runs as root (it changes the
// interfaces with ip and slcan-rig); the reader itself is also run as nobody.
#include "bringup.h"
#include "linkhealth.h"
#include "linkwatch.h"
#include "suite_lines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using bushealth::CanState;
using bushealth::LinkEvent;
using bushealth::LinkHealth;
using bushealth::LinkWatch;
using nlohmann::json;

// What a command prints on standard output.
std::string output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

// Runs a shell command; a test that needs it to work asserts on the result.
bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

json ipLink(const std::string& name)
{
    const std::string text = output("ip -details -json link show dev " + name);
    const json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_array() || parsed.empty()) return json::object();
    return parsed[0];
}

bool has(const json& list, const char* word)
{
    return list.is_array() && std::find(list.begin(), list.end(), word) != list.end();
}

// "error-passive" -> "ERROR-PASSIVE", as ip prints states.
std::string ipStateName(CanState state)
{
    std::string name = bushealth::stateName(state);
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

LinkHealth read(const std::string& name)
{
    LinkHealth health;
    std::string error;
    EXPECT_TRUE(bushealth::readLinkHealth(name, health, error)) << error;
    return health;
}

// The reader and ip agree on every field both show.
void expectAgreesWithIp(const std::string& name)
{
    SCOPED_TRACE(name);
    const LinkHealth h = read(name);
    const json link = ipLink(name);
    ASSERT_TRUE(link.contains("flags")) << "ip -details -json link show dev " << name << " failed";
    EXPECT_EQ(h.m_up, has(link["flags"], "UP"));
    EXPECT_EQ(h.m_carrier, has(link["flags"], "LOWER_UP"));
    EXPECT_EQ(h.m_echo, has(link["flags"], "ECHO"));
    const json info = link.value("linkinfo", json::object());
    EXPECT_EQ(h.m_kind, info.value("info_kind", ""));
    EXPECT_EQ(h.m_hasController, info.contains("info_data") && h.m_kind == "can");
    if (!h.m_hasController) return;

    const json data = info["info_data"];
    EXPECT_EQ(ipStateName(h.m_state), data.value("state", "(none)"));
    // A driver with bit timing shows the whole struct, one with fixed rates (slcan) the rate.
    if (data.contains("bittiming")) {
        EXPECT_EQ(h.m_bitrate, data["bittiming"].value("bitrate", 0u));
        const double samplePoint = std::stod(data["bittiming"].value("sample_point", "0"));
        EXPECT_EQ(h.m_samplePoint, static_cast<uint32_t>(samplePoint * 1000 + 0.5));
    } else {
        EXPECT_EQ(h.m_bitrate, data.value("bittiming_bitrate", 0u));
        EXPECT_EQ(h.m_samplePoint, 0u);
    }
    const json modes = data.value("ctrlmode", json::array());
    EXPECT_EQ(h.listenOnly(), has(modes, "LISTEN-ONLY"));
    EXPECT_EQ(h.loopback(), has(modes, "LOOPBACK"));
    EXPECT_EQ(h.oneShot(), has(modes, "ONE-SHOT"));
    EXPECT_EQ(h.m_hasRestartMs, data.contains("restart_ms"));
    EXPECT_EQ(h.m_restartMs, data.value("restart_ms", 0u));
    EXPECT_EQ(h.m_hasErrorCounters, data.contains("berr_counter"));
    if (data.contains("berr_counter")) {
        EXPECT_EQ(h.m_txErrors, data["berr_counter"].value("tx", 9999u));
        EXPECT_EQ(h.m_rxErrors, data["berr_counter"].value("rx", 9999u));
    }
}

// Until ip says the interface is in state (as ip names it), at most about 10 s.
bool waitForState(const std::string& name, const std::string& state)
{
    for (int i = 0; i < 100; ++i) {
        const json link = ipLink(name);
        if (link.value("linkinfo", json::object())
                .value("info_data", json::object())
                .value("state", "") == state)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(BusHealthVcan, UpAndDownAsIpSays)
{
    expectAgreesWithIp("vcan1");
    EXPECT_TRUE(read("vcan1").m_up);
    EXPECT_FALSE(read("vcan1").m_hasController);
    ASSERT_TRUE(run("ip link set vcan1 down"));
    expectAgreesWithIp("vcan1");
    EXPECT_FALSE(read("vcan1").m_up);
    ASSERT_TRUE(run("ip link set vcan1 up"));
    expectAgreesWithIp("vcan1");
    EXPECT_TRUE(read("vcan1").m_up);
}

TEST(BusHealthVcan, AnInterfaceThatDoesNotExistNamesTheCall)
{
    LinkHealth health;
    std::string error;
    EXPECT_FALSE(bushealth::readLinkHealth("nosuch0", health, error));
    EXPECT_EQ(error, "RTM_GETLINK for nosuch0: No such device");
    EXPECT_FALSE(bushealth::readLinkHealth("averyveryverylongname", health, error));
    EXPECT_NE(error.find("1 to 15 characters"), std::string::npos) << error;
}

TEST(BusHealthVcan, NeedsNoRoot)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // nobody: no capability at all
        if (setgid(65534) != 0 || setuid(65534) != 0 || geteuid() == 0) _exit(3);
        LinkHealth health;
        std::string error;
        if (!bushealth::readLinkHealth("vcan0", health, error)) {
            std::fprintf(stderr, "as nobody: %s\n", error.c_str());
            _exit(1);
        }
        _exit(health.m_up && health.m_kind == "vcan" ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs an ip command, then gives the watch's events as text until the notifications stop for
// half a second (at most 5 s): "created up", "down deleted", ...
std::string eventsAfter(LinkWatch& watch, const std::string& command)
{
    if (!run(command)) return "(" + command + " failed)";
    std::string text;
    for (int round = 0; round < 10; ++round) {
        pollfd ready{watch.descriptor(), POLLIN, 0};
        if (poll(&ready, 1, 500) <= 0) break;
        std::vector<LinkEvent> events;
        std::string error;
        if (!watch.take(events, error)) return error;
        for (LinkEvent event : events) {
            if (!text.empty()) text += ' ';
            text += bushealth::linkEventText(event);
        }
    }
    return text;
}

// The link notifications for one name, against what ip did: each step's events in order, and
// the state ip -json shows afterwards.
TEST(BusHealthVcan, LinkWatchFollowsWhatIpDoes)
{
    run("ip link del dev vcan7 2>/dev/null");
    LinkWatch watch("vcan7");
    std::string error;
    ASSERT_TRUE(watch.open(error)) << error;
    EXPECT_FALSE(watch.exists());
    const struct {
        const char* command;
        const char* events;
    } steps[] = {
        {"ip link add dev vcan7 type vcan", "created"},
        {"ip link set vcan7 up", "up"},
        {"ip link add dev vcan8 type vcan && ip link set vcan8 up", ""},  // another interface
        {"ip link set vcan7 down", "down"},
        {"ip link set vcan7 up && ip link del dev vcan7", "up down deleted"},
        {"ip link set vcan8 down && ip link set vcan8 name vcan7", "created"},  // a name taken
        {"ip link set vcan7 name vcan9", "deleted"},                            // renamed away
        {"ip link del dev vcan9", ""},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(eventsAfter(watch, step.command), step.events) << step.command;
        const json link = ipLink("vcan7");
        EXPECT_EQ(watch.exists(), link.contains("ifname")) << step.command;
        EXPECT_EQ(watch.up(), has(link.value("flags", json::array()), "UP")) << step.command;
    }
}

TEST(BusHealthVcan, ABusWithoutBitRateIsBroughtUpByName)
{
    const LinkHealth health = read("vcan1");
    EXPECT_EQ(bushealth::bringUpCommand("vcan1", &health), "ip link set vcan1 up");
}

// slcan: the emulator's adapters behind the kernel's driver.
class BusHealthSlcan : public ::testing::Test {
protected:
    // The rig as canvm left it at boot, for the next test.
    void TearDown() override { EXPECT_TRUE(run("slcan-rig stop && slcan-rig start")); }
    static bool restartRig(const std::string& options)
    {
        return run("slcan-rig stop && slcan-rig start " + options);
    }
};

TEST_F(BusHealthSlcan, BitrateStateAndDownAsIpSays)
{
    expectAgreesWithIp("slcan0");
    const LinkHealth up = read("slcan0");
    EXPECT_EQ(up.m_kind, "can");
    EXPECT_EQ(up.m_state, CanState::ErrorActive);
    EXPECT_EQ(up.m_bitrate, 125000u);
    EXPECT_FALSE(up.m_echo);  // slcan makes its local copies when the queue takes the frame
    ASSERT_TRUE(run("ip link set slcan0 down"));
    expectAgreesWithIp("slcan0");
    EXPECT_EQ(read("slcan0").m_state, CanState::Stopped);
    ASSERT_TRUE(run("ip link set slcan0 type can bitrate 250000 && ip link set slcan0 up"));
    expectAgreesWithIp("slcan0");
    EXPECT_EQ(read("slcan0").m_bitrate, 250000u);
}

TEST_F(BusHealthSlcan, NoAckWithStateReportsIsErrorPassive)
{
    ASSERT_TRUE(restartRig("--adapters 1 -- --cluster absent --reports"));
    ASSERT_TRUE(run("cansend slcan0 123#11"));
    ASSERT_TRUE(waitForState("slcan0", "ERROR-PASSIVE"));
    expectAgreesWithIp("slcan0");
    EXPECT_EQ(read("slcan0").m_state, CanState::ErrorPassive);
    EXPECT_FALSE(read("slcan0").m_hasErrorCounters);  // slcan keeps none for rtnetlink
}

TEST_F(BusHealthSlcan, BusOffTurnsTheCarrierOff)
{
    ASSERT_TRUE(restartRig("--adapters 1 -- --cluster fault --reports"));
    ASSERT_TRUE(run("cansend slcan0 123#11"));
    ASSERT_TRUE(waitForState("slcan0", "BUS-OFF"));
    expectAgreesWithIp("slcan0");
    const LinkHealth off = read("slcan0");
    EXPECT_EQ(off.m_state, CanState::BusOff);
    EXPECT_TRUE(off.m_up);
    EXPECT_FALSE(off.m_carrier);
}

// SJA1000: bit timing, control modes, restart-ms and counters, all configurable.
TEST(BusHealthSja1000, ConfigurationAsIpSays)
{
    expectAgreesWithIp("can0");
    const LinkHealth boot = read("can0");
    EXPECT_EQ(boot.m_bitrate, 125000u);
    EXPECT_EQ(boot.m_samplePoint, 875u);
    EXPECT_TRUE(boot.m_echo);
    EXPECT_TRUE(boot.m_hasErrorCounters);
    EXPECT_FALSE(boot.listenOnly());

    ASSERT_TRUE(run("ip link set can0 down"));
    expectAgreesWithIp("can0");
    EXPECT_EQ(read("can0").m_state, CanState::Stopped);
    ASSERT_TRUE(
        run("ip link set can0 type can bitrate 500000 sample-point 0.75 restart-ms 100 "
            "listen-only on one-shot on loopback on && ip link set can0 up"));
    expectAgreesWithIp("can0");
    const LinkHealth changed = read("can0");
    EXPECT_EQ(changed.m_bitrate, 500000u);
    EXPECT_EQ(changed.m_samplePoint, 750u);
    EXPECT_EQ(changed.m_restartMs, 100u);
    EXPECT_TRUE(changed.listenOnly());
    EXPECT_TRUE(changed.oneShot());
    EXPECT_TRUE(changed.loopback());

    ASSERT_TRUE(
        run("ip link set can0 down && ip link set can0 type can bitrate 125000 "
            "restart-ms 0 listen-only off one-shot off loopback off && ip link set can0 up"));
    expectAgreesWithIp("can0");
    EXPECT_FALSE(read("can0").listenOnly());
}

// The command in the down line has the bit rate the controller keeps while down, as ip shows it.
TEST(BusHealthSja1000, TheCommandThatBringsItUpHasItsBitRate)
{
    ASSERT_TRUE(run("ip link set can0 down"));
    const json link = ipLink("can0");
    const auto bitrate = link["linkinfo"]["info_data"]["bittiming"].value("bitrate", 0u);
    ASSERT_NE(bitrate, 0u) << link.dump();
    const LinkHealth health = read("can0");
    EXPECT_EQ(bushealth::bringUpCommand("can0", &health),
              "ip link set can0 up type can bitrate " + std::to_string(bitrate));
    EXPECT_EQ(bushealth::bringUpCommand("can0", nullptr),
              "ip link set can0 up type can bitrate BITRATE");
    ASSERT_TRUE(run("ip link set can0 up"));
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    kt::addSuiteLines();
    return RUN_ALL_TESTS();
}
