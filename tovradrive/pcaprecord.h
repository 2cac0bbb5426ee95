// A recording of telemetry datagrams: a pcap file (libpcap) that tcpdump
// and Wireshark open, each datagram a raw IPv4 record with its arrival time,
// sender and receiver; and the datagrams read back from such a file, or from
// a capture tcpdump made.
#ifndef PCAPRECORD_H
#define PCAPRECORD_H

#include "udpframe.h"

#include <cstdint>
#include <netinet/in.h>
#include <string>

struct pcap;
struct pcap_dumper;

class packetRecorder {
public:
    packetRecorder() = default;
    ~packetRecorder();
    packetRecorder(const packetRecorder&) = delete;
    packetRecorder& operator=(const packetRecorder&) = delete;

    // Creates (or replaces) the file. False, with the reason naming the failed call.
    bool open(const std::string& path, std::string& reason);
    // Appends one datagram that arrived at time_ns (CLOCK_REALTIME) and
    // flushes it to the file. False, with the reason naming the failed call.
    bool write(const sockaddr_in& sender, const sockaddr_in& receiver, const unsigned char* data,
               size_t size, int64_t time_ns, std::string& reason);
    // Closes the file. False, with the reason naming the failed call.
    bool close(std::string& reason);

private:
    pcap* m_pcap = nullptr;
    pcap_dumper* m_dumper = nullptr;
};

struct recordedDatagram : udpDatagram {
    int64_t m_time_ns = 0;  // arrival, as recorded
};

class recordingReader {
public:
    recordingReader() = default;
    ~recordingReader();
    recordingReader(const recordingReader&) = delete;
    recordingReader& operator=(const recordingReader&) = delete;

    // False, with the reason naming the failed call or the link type not read.
    bool open(const std::string& path, std::string& reason);
    // The next UDP datagram: 1; 0 at the end; -1 with the reason if the file
    // cannot be read on. Records without a whole UDP datagram are skipped
    // and counted.
    int next(recordedDatagram& datagram, std::string& reason);
    uint64_t skipped() const { return m_skipped; }

private:
    pcap* m_pcap = nullptr;
    int m_link_type = 0;
    uint64_t m_skipped = 0;
};

#endif
