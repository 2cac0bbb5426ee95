// UDP datagrams as the IPv4 packets a capture holds: built for a recording
// (LINKTYPE_RAW, an IPv4 header and a UDP header before the payload) and
// taken out of the records of the link types tcpdump writes on Linux.
#ifndef UDPFRAME_H
#define UDPFRAME_H

#include <cstddef>
#include <netinet/in.h>
#include <string>
#include <vector>

struct udpDatagram {
    sockaddr_in m_sender{};
    sockaddr_in m_receiver{};
    std::vector<unsigned char> m_payload;
};

// The IPv4 packet (header checksum set, UDP checksum 0: none) that carries
// the payload from sender to receiver. The payload fits one datagram.
std::vector<unsigned char> ipv4Udp(const sockaddr_in& sender, const sockaddr_in& receiver,
                                   const unsigned char* payload, size_t size);

// The link types read, as libpcap reports them: raw IP (12; 101 in the
// file), IPv4 (228), Ethernet (1), Linux cooked capture (113), BSD loopback (0).
bool knownLinkType(int linkType);

// The UDP datagram in a captured record of the link type. False, with the
// reason, for a record that holds none whole (another protocol, a fragment,
// a record cut short by the capture's snap length).
bool datagramOf(int linkType, const unsigned char* record, size_t size, udpDatagram& datagram,
                std::string& reason);

#endif
