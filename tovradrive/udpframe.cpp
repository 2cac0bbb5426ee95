/*
 * Builds IPv4 packets around UDP payloads and takes the payloads out of captured records again.
 * ipv4Udp writes a header of fixed size, sums it and copies the payload in behind it. datagramOf
 * goes the other way: ipv4Start skips the link header, then the lengths in the IPv4 and UDP
 * headers are checked against the bytes at hand before the payload is copied. Addresses and ports
 * move byte by byte in network order both ways, so they need no swapping, and no state is kept
 * between calls.
 */
#include "udpframe.h"

#include <cstdint>

namespace {

constexpr int kLinkNull = 0;
constexpr int kLinkEthernet = 1;
constexpr int kLinkRaw = 12;  // DLT_RAW as libpcap reports LINKTYPE_RAW (101) on Linux
constexpr int kLinkRawInFile = 101;
constexpr int kLinkLinuxCooked = 113;
constexpr int kLinkIpv4 = 228;

// The size without options: what ipv4Udp writes, and the least datagramOf accepts.
constexpr size_t kIpv4HeaderSize = 20;
constexpr size_t kUdpHeaderSize = 8;
constexpr unsigned kUdp = 17;
constexpr unsigned kEtherTypeIpv4 = 0x0800;
constexpr unsigned kDefaultTtl = 64;

unsigned be16(const unsigned char* data)
{
    return static_cast<unsigned>(data[0]) << 8 | data[1];
}

void putBe16(std::vector<unsigned char>& bytes, size_t at, unsigned value)
{
    bytes[at] = static_cast<unsigned char>(value >> 8);
    bytes[at + 1] = static_cast<unsigned char>(value);
}

// The address bytes in network order, as a sockaddr_in keeps them.
void putAddress(std::vector<unsigned char>& bytes, size_t at, const sockaddr_in& address)
{
    const auto* octets = reinterpret_cast<const unsigned char*>(&address.sin_addr.s_addr);
    for (size_t i = 0; i < 4; ++i) {
        bytes[at + i] = octets[i];
    }
}

// Copies bytes rather than casting the pointers, as a record gives no alignment for wider reads.
// The caller has checked that 4 and 2 bytes are there.
sockaddr_in addressAt(const unsigned char* ip, const unsigned char* port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    auto* octets = reinterpret_cast<unsigned char*>(&address.sin_addr.s_addr);
    for (size_t i = 0; i < 4; ++i) {
        octets[i] = ip[i];
    }
    auto* portBytes = reinterpret_cast<unsigned char*>(&address.sin_port);
    portBytes[0] = port[0];
    portBytes[1] = port[1];
    return address;
}

// Where the IPv4 packet starts in a record of the link type; false if the
// record carries no IPv4 packet.
bool ipv4Start(int linkType, const unsigned char* record, size_t size, size_t& start)
{
    switch (linkType) {
    case kLinkRaw:
    case kLinkRawInFile:
    case kLinkIpv4: start = 0; return true;
    // The size test comes first, so be16 does not read past a short record. A VLAN-tagged frame
    // has another type at this place and is refused.
    case kLinkEthernet: start = 14; return size >= 14 && be16(record + 12) == kEtherTypeIpv4;
    case kLinkLinuxCooked: start = 16; return size >= 16 && be16(record + 14) == kEtherTypeIpv4;
    case kLinkNull:
        // The address family in the host's order of the capturing machine: 2 either way round.
        start = 4;
        return size >= 4 &&
               ((record[0] == 2 && record[3] == 0) || (record[0] == 0 && record[3] == 2));
    default: return false;
    }
}

}  // namespace

std::vector<unsigned char> ipv4Udp(const sockaddr_in& sender, const sockaddr_in& receiver,
                                   const unsigned char* payload, size_t size)
{
    // Zero filling matters: the fields not set below, such as the fragment offset and the UDP
    // checksum, stay 0, and so does the header checksum while it is summed.
    std::vector<unsigned char> bytes(kIpv4HeaderSize + kUdpHeaderSize + size, 0);
    bytes[0] = 0x45;  // version 4, 5 words of header
    putBe16(bytes, 2, static_cast<unsigned>(bytes.size()));
    bytes[8] = kDefaultTtl;
    bytes[9] = kUdp;
    putAddress(bytes, 12, sender);
    putAddress(bytes, 16, receiver);
    uint32_t sum = 0;
    for (size_t i = 0; i < kIpv4HeaderSize; i += 2) {
        sum += be16(&bytes[i]);
    }
    // The carries are folded back until none is left, as one fold can make another: 0x2FFFF gives
    // 0x10001, then 0x0002.
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    putBe16(bytes, 10, ~sum & 0xFFFF);
    const auto* from = reinterpret_cast<const unsigned char*>(&sender.sin_port);
    const auto* to = reinterpret_cast<const unsigned char*>(&receiver.sin_port);
    bytes[20] = from[0];
    bytes[21] = from[1];
    bytes[22] = to[0];
    bytes[23] = to[1];
    putBe16(bytes, 24, static_cast<unsigned>(kUdpHeaderSize + size));
    for (size_t i = 0; i < size; ++i) {
        bytes[kIpv4HeaderSize + kUdpHeaderSize + i] = payload[i];
    }
    return bytes;
}

bool knownLinkType(int linkType)
{
    return linkType == kLinkNull || linkType == kLinkEthernet || linkType == kLinkRaw ||
           linkType == kLinkRawInFile || linkType == kLinkLinuxCooked || linkType == kLinkIpv4;
}

bool datagramOf(int linkType, const unsigned char* record, size_t size, udpDatagram& datagram,
                std::string& reason)
{
    size_t start = 0;
    if (!ipv4Start(linkType, record, size, start)) {
        reason = "no IPv4 packet";
        return false;
    }
    const unsigned char* ip = record + start;
    const size_t left = size - start;
    if (left < kIpv4HeaderSize || ip[0] >> 4 != 4) {
        reason = "no IPv4 packet";
        return false;
    }
    // The low half of the byte counts 4-byte words: 0x45 gives 20 bytes, 0x46 gives 24 with
    // options.
    const size_t headerSize = static_cast<size_t>(ip[0] & 0x0F) * 4;
    const size_t total = be16(ip + 2);
    if (ip[9] != kUdp) {
        reason = "not UDP";
        return false;
    }
    // The mask holds the more-fragments bit and the offset but not don't-fragment, so a value of
    // 0x4000 passes.
    if ((be16(ip + 6) & 0x3FFF) != 0) {
        reason = "a fragment";
        return false;
    }
    // A total below left is fine, since Ethernet pads short frames: one payload byte makes a total
    // of 29 in the 46 bytes after the link header.
    if (headerSize < kIpv4HeaderSize || total < headerSize + kUdpHeaderSize || total > left) {
        reason = "cut short";
        return false;
    }
    const unsigned char* udp = ip + headerSize;
    const size_t udpSize = be16(udp + 4);
    if (udpSize < kUdpHeaderSize || headerSize + udpSize > total) {
        reason = "a UDP length beyond the packet";
        return false;
    }
    // Reached only after the checks, so a refused record leaves datagram as it was. A UDP length
    // of 8 gives an empty payload.
    datagram.m_sender = addressAt(ip + 12, udp);
    datagram.m_receiver = addressAt(ip + 16, udp + 2);
    datagram.m_payload.assign(udp + kUdpHeaderSize, udp + udpSize);
    return true;
}
