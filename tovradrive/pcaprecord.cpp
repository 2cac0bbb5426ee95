/*
 * Writes datagrams to a pcap file and reads them back, in two independent classes that each own
 * their libpcap handle. The recorder wraps each datagram in IPv4 and UDP headers and flushes it at
 * once, so a run cut short keeps what was already written. The reader hands each record to
 * datagramOf() with the file's link type and passes over those that yield no datagram. open() has
 * to succeed before write() or next(), as neither checks its handle.
 */
#include "pcaprecord.h"

#include <cerrno>
#include <cstring>
#include <pcap/pcap.h>

namespace {

constexpr int kSnapLength = 65535;
constexpr int64_t kNsPerUs = 1000;
constexpr int64_t kNsPerS = 1000000000;

}  // namespace

packetRecorder::~packetRecorder()
{
    // A destructor has no way to report a failure; call close() first to learn of one.
    std::string ignored;
    close(ignored);
}

bool packetRecorder::open(const std::string& path, std::string& reason)
{
    // A handle without a capture device: it only supplies the link type and snap length for the
    // file. DLT_RAW means that records start at the IP header.
    m_pcap = pcap_open_dead(DLT_RAW, kSnapLength);
    if (m_pcap == nullptr) {
        reason = "pcap_open_dead failed";
        return false;
    }
    m_dumper = pcap_dump_open(m_pcap, path.c_str());
    if (m_dumper == nullptr) {
        // The error text lives in the handle, so it is copied before pcap_close() frees it.
        reason = std::string("pcap_dump_open: ") + pcap_geterr(m_pcap);
        pcap_close(m_pcap);
        m_pcap = nullptr;
        return false;
    }
    return true;
}

bool packetRecorder::write(const sockaddr_in& sender, const sockaddr_in& receiver,
                           const unsigned char* data, size_t size, int64_t time_ns,
                           std::string& reason)
{
    const std::vector<unsigned char> packet = ipv4Udp(sender, receiver, data, size);
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(time_ns / kNsPerS);
    // 1234567890 ns gives 1 s and 234567 us; the last 890 ns are dropped.
    header.ts.tv_usec = static_cast<suseconds_t>(time_ns % kNsPerS / kNsPerUs);
    // A datagram longer than the snap length keeps its whole length in len.
    header.len = static_cast<bpf_u_int32>(packet.size());
    header.caplen = header.len < kSnapLength ? header.len : kSnapLength;
    pcap_dump(reinterpret_cast<u_char*>(m_dumper), &header, packet.data());
    if (pcap_dump_flush(m_dumper) != 0) {
        reason = std::string("pcap_dump_flush: ") + strerror(errno);
        return false;
    }
    return true;
}

bool packetRecorder::close(std::string& reason)
{
    bool ok = true;
    if (m_dumper != nullptr) {
        FILE* file = pcap_dump_file(m_dumper);
        // pcap_dump() returns nothing, so an earlier failed write shows only in the stream's error
        // flag, which has to be read before the stream is closed.
        if (fflush(file) != 0 || ferror(file) != 0) {
            reason = std::string("fflush: ") + strerror(errno);
            ok = false;
        }
        pcap_dump_close(m_dumper);
        // Cleared so that a second close(), such as the destructor's, does nothing and returns
        // true.
        m_dumper = nullptr;
    }
    if (m_pcap != nullptr) {
        pcap_close(m_pcap);
        m_pcap = nullptr;
    }
    return ok;
}

recordingReader::~recordingReader()
{
    if (m_pcap != nullptr) {
        pcap_close(m_pcap);
    }
}

bool recordingReader::open(const std::string& path, std::string& reason)
{
    char error[PCAP_ERRBUF_SIZE] = "";
    // Asks for nanoseconds whatever the file holds; libpcap scales microsecond stamps up.
    m_pcap =
        pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_NANO, error);
    if (m_pcap == nullptr) {
        reason = std::string("pcap_open_offline: ") + error;
        return false;
    }
    m_link_type = pcap_datalink(m_pcap);
    if (!knownLinkType(m_link_type)) {
        const char* name = pcap_datalink_val_to_name(m_link_type);
        reason = std::string(path) + " holds records of link type " +
                 (name != nullptr ? name : std::to_string(m_link_type)) +
                 ", not raw IP, Ethernet, Linux cooked or loopback";
        pcap_close(m_pcap);
        m_pcap = nullptr;
        return false;
    }
    return true;
}

int recordingReader::next(recordedDatagram& datagram, std::string& reason)
{
    for (;;) {
        pcap_pkthdr* header = nullptr;
        const u_char* bytes = nullptr;
        const int got = pcap_next_ex(m_pcap, &header, &bytes);
        // For a file, this is how libpcap reports the end.
        if (got == PCAP_ERROR_BREAK) {
            return 0;
        }
        if (got != 1) {
            reason = std::string("pcap_next_ex: ") + pcap_geterr(m_pcap);
            return -1;
        }
        std::string why;
        // Passes caplen, not len: only the captured bytes are in memory.
        if (!datagramOf(m_link_type, bytes, header->caplen, datagram, why)) {
            ++m_skipped;
            continue;
        }
        // tv_usec holds nanoseconds here, because of the precision asked for in open(), so it is
        // added unscaled.
        datagram.m_time_ns = static_cast<int64_t>(header->ts.tv_sec) * kNsPerS + header->ts.tv_usec;
        return 1;
    }
}
