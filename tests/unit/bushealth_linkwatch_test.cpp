// The link tracker against rtnetlink messages laid out by hand from the wire format
// (netlink(7), rtnetlink(7)): a 16-byte nlmsghdr (length, type, flags, sequence, port), a
// 16-byte ifinfomsg (family, pad, type, index, flags, change), then the IFLA_IFNAME attribute
// (length, type 3, the name with its NUL, padded to 4 bytes). Little-endian, as on the hosts we
// build for. The socket side runs on the real kernel: tests/kernel-drive, tests/kernel-monitor.
#include "linkwatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using bushealth::LinkEvent;
using bushealth::LinkTracker;

constexpr uint16_t kNewLink = 16;  // RTM_NEWLINK
constexpr uint16_t kDelLink = 17;  // RTM_DELLINK
constexpr uint16_t kNewAddr = 20;  // RTM_NEWADDR
constexpr uint32_t kUp = 0x1;      // IFF_UP
constexpr uint32_t kRunning = 0x40;

void put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t value)
{
    put16(out, static_cast<uint16_t>(value));
    put16(out, static_cast<uint16_t>(value >> 16));
}

// One message; its length field as given (0: the true length).
std::vector<uint8_t> message(uint16_t type, int32_t index, uint32_t flags, const char* name,
                             uint32_t stated_length = 0)
{
    const size_t name_bytes = std::strlen(name) + 1;
    const size_t attribute = 4 + name_bytes;
    const size_t padded = (attribute + 3) / 4 * 4;
    const auto length = static_cast<uint32_t>(16 + 16 + padded);
    std::vector<uint8_t> out;
    put32(out, stated_length != 0 ? stated_length : length);
    put16(out, type);
    put16(out, 0);     // flags
    put32(out, 0);     // sequence: a notification's
    put32(out, 0);     // port: the kernel's
    out.push_back(0);  // AF_UNSPEC
    out.push_back(0);
    put16(out, 280);  // ARPHRD_CAN
    put32(out, static_cast<uint32_t>(index));
    put32(out, flags);
    put32(out, 0xFFFFFFFF);  // change
    put16(out, static_cast<uint16_t>(attribute));
    put16(out, 3);  // IFLA_IFNAME
    for (size_t i = 0; i < name_bytes; ++i)
        out.push_back(static_cast<uint8_t>(name[i]));
    out.resize(length, 0);
    return out;
}

struct Step {
    std::vector<uint8_t> m_bytes;
    std::vector<LinkEvent> m_events;
};

struct TrackCase {
    const char* m_name;
    unsigned m_start_index;  // 0: vcan5 absent at first
    bool m_start_up;
    std::vector<Step> m_steps;
    bool m_exists, m_up;  // at the end
};

void PrintTo(const TrackCase& c, std::ostream* out)
{
    *out << c.m_name;
}

const std::vector<TrackCase> kCases = {
    {"CreatedThenUpThenDownThenDeleted",
     0,
     false,
     {{message(kNewLink, 7, 0, "vcan5"), {LinkEvent::Created}},
      {message(kNewLink, 7, kUp | kRunning, "vcan5"), {LinkEvent::Up}},
      {message(kNewLink, 7, kUp | kRunning, "vcan5"), {}},
      {message(kNewLink, 7, 0, "vcan5"), {LinkEvent::Down}},
      {message(kDelLink, 7, 0, "vcan5"), {LinkEvent::Deleted}}},
     false,
     false},
    {"CreatedUp",
     0,
     false,
     {{message(kNewLink, 9, kUp, "vcan5"), {LinkEvent::Created, LinkEvent::Up}}},
     true,
     true},
    {"DeletedWhileUp",
     7,
     true,
     {{message(kDelLink, 7, kUp, "vcan5"), {LinkEvent::Deleted}}},
     false,
     false},
    {"OtherInterfacesAndNamesThatOnlyBeginAlike",
     7,
     true,
     {{message(kNewLink, 8, 0, "vcan6"), {}},
      {message(kDelLink, 8, 0, "vcan6"), {}},
      {message(kNewLink, 11, 0, "vcan50"), {}},
      {message(kNewLink, 12, 0, "vcan"), {}}},
     true,
     true},
    {"RenamedAway",
     7,
     true,
     {{message(kNewLink, 7, kUp, "renamed"), {LinkEvent::Deleted}}},
     false,
     false},
    {"ANewInterfaceTakesTheName",
     7,
     true,
     {{message(kNewLink, 12, kUp, "vcan5"),
       {LinkEvent::Deleted, LinkEvent::Created, LinkEvent::Up}}},
     true,
     true},
    {"DeletionByNameAlone",
     7,
     false,
     {{message(kDelLink, 0, 0, "vcan5"), {LinkEvent::Deleted}}},
     false,
     false},
    {"TruncatedAndOtherTypesAreLeftAlone",
     7,
     true,
     {{message(kNewLink, 7, 0, "vcan5", 200), {}}, {message(kNewAddr, 7, 0, "vcan5"), {}}},
     true,
     true},
};

class LinkTrack : public ::testing::TestWithParam<TrackCase> {};

TEST_P(LinkTrack, EventsInOrder)
{
    const TrackCase& c = GetParam();
    LinkTracker tracker("vcan5");
    std::vector<LinkEvent> ignored;
    tracker.update(c.m_start_index, c.m_start_up, ignored);
    for (size_t i = 0; i < c.m_steps.size(); ++i) {
        std::vector<LinkEvent> events;
        tracker.apply(c.m_steps[i].m_bytes.data(), c.m_steps[i].m_bytes.size(), events);
        std::vector<std::string> got, want;
        for (LinkEvent e : events)
            got.emplace_back(bushealth::linkEventText(e));
        for (LinkEvent e : c.m_steps[i].m_events)
            want.emplace_back(bushealth::linkEventText(e));
        EXPECT_EQ(got, want) << "message " << i + 1;
    }
    EXPECT_EQ(tracker.exists(), c.m_exists);
    EXPECT_EQ(tracker.up(), c.m_up);
}

INSTANTIATE_TEST_SUITE_P(Messages, LinkTrack, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TrackCase>& info) {
                             return std::string(info.param.m_name);
                         });

// A look of the caller's against the state before: the events of the difference.
TEST(LinkTrack, UpdateGivesTheDifference)
{
    LinkTracker tracker("vcan5");
    std::vector<LinkEvent> events;
    tracker.update(7, true, events);
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0], LinkEvent::Created);
    EXPECT_EQ(events[1], LinkEvent::Up);
    events.clear();
    tracker.update(0, false, events);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0], LinkEvent::Deleted);
}

}  // namespace
