// Datagrams as a capture holds them (udpframe.h): the IPv4 packet a
// recording writes, its bytes and header checksum worked out by hand, and
// the datagram taken out of records of each link type tcpdump writes.
#include "udpframe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <vector>

namespace {

sockaddr_in address(const char* host, unsigned port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// 127.0.0.1:5000 to 127.0.0.1:5300, payload "ABCD": total length 32; the
// header's words 4500 0020 0000 0000 4011 0000 7F00 0001 7F00 0001 add up to
// 0x18333, folded 0x8334, complemented 0x7CCB.
const std::vector<unsigned char> kPacket = {
    0x45, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x40, 0x11, 0x7C, 0xCB, 0x7F, 0x00, 0x00, 0x01,
    0x7F, 0x00, 0x00, 0x01, 0x13, 0x88, 0x14, 0xB4, 0x00, 0x0C, 0x00, 0x00, 'A',  'B',  'C',  'D'};

TEST(UdpFrame, TheRecordedPacketByHand)
{
    const unsigned char payload[] = {'A', 'B', 'C', 'D'};
    EXPECT_EQ(ipv4Udp(address("127.0.0.1", 5000), address("127.0.0.1", 5300), payload, 4), kPacket);
}

std::vector<unsigned char> with(std::vector<unsigned char> head,
                                const std::vector<unsigned char>& packet)
{
    head.insert(head.end(), packet.begin(), packet.end());
    return head;
}

TEST(UdpFrame, DatagramsOfEachLinkType)
{
    std::vector<unsigned char> ethernet(14, 0);
    ethernet[12] = 0x08;  // IPv4
    std::vector<unsigned char> cooked(16, 0);
    cooked[14] = 0x08;
    std::vector<unsigned char> fragment = kPacket;
    fragment[6] = 0x20;  // more fragments
    std::vector<unsigned char> dontFragment = kPacket;
    dontFragment[6] = 0x40;
    std::vector<unsigned char> tcp = kPacket;
    tcp[9] = 6;
    std::vector<unsigned char> longUdp = kPacket;
    longUdp[25] = 0x0D;  // UDP length 13, one beyond the packet
    const struct {
        const char* label;
        int linkType;
        std::vector<unsigned char> record;
        const char* reason;  // nullptr: the datagram "ABCD" from :5000 to :5300
    } cases[] = {
        {"raw, as libpcap reports it", 12, kPacket, nullptr},
        {"raw, as in the file", 101, kPacket, nullptr},
        {"IPv4", 228, kPacket, nullptr},
        {"Ethernet", 1, with(ethernet, kPacket), nullptr},
        {"Linux cooked", 113, with(cooked, kPacket), nullptr},
        {"loopback, little-endian", 0, with({2, 0, 0, 0}, kPacket), nullptr},
        {"loopback, big-endian", 0, with({0, 0, 0, 2}, kPacket), nullptr},
        {"don't fragment", 12, dontFragment, nullptr},
        {"IPv6 on Ethernet", 1, with({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x86, 0xDD}, kPacket),
         "no IPv4 packet"},
        {"a fragment", 12, fragment, "a fragment"},
        {"TCP", 12, tcp, "not UDP"},
        {"cut by the snap length", 12,
         std::vector<unsigned char>(kPacket.begin(), kPacket.end() - 1), "cut short"},
        {"UDP length beyond", 12, longUdp, "a UDP length beyond the packet"},
        {"empty", 1, {}, "no IPv4 packet"},
    };
    for (const auto& c : cases) {
        udpDatagram datagram;
        std::string reason;
        const bool ok = datagramOf(c.linkType, c.record.data(), c.record.size(), datagram, reason);
        if (c.reason != nullptr) {
            EXPECT_FALSE(ok) << c.label;
            EXPECT_EQ(reason, c.reason) << c.label;
            continue;
        }
        ASSERT_TRUE(ok) << c.label << ": " << reason;
        EXPECT_EQ(std::string(datagram.m_payload.begin(), datagram.m_payload.end()), "ABCD")
            << c.label;
        EXPECT_EQ(ntohs(datagram.m_sender.sin_port), 5000) << c.label;
        EXPECT_EQ(ntohs(datagram.m_receiver.sin_port), 5300) << c.label;
        EXPECT_EQ(ntohl(datagram.m_sender.sin_addr.s_addr), 0x7F000001U) << c.label;
    }
    EXPECT_FALSE(knownLinkType(147));  // a user link type
}

}  // namespace
