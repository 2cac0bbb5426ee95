/*
 * Receives datagrams on a bound IPv4 socket and applies the readable ones to the shared values.
 * The loop in run() has two states: while packets come it waits at most the timeout past the last
 * good one, and once at rest it waits with no deadline. open() has to succeed before the loop
 * starts, since run() uses m_fd as it finds it.
 */
#include "outgaugesource.h"

#include "cmdline.h"
#include "monoclock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

// Builds the result in a local and copies it out only when both parts are valid, so a refusal
// leaves address as it was.
bool parseListenAddress(const std::string& text, sockaddr_in& address, std::string& reason)
{
    std::string host;
    std::string port;
    cmdline::splitHostPort(text, host, port);
    sockaddr_in result{};
    result.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &result.sin_addr) != 1) {
        reason = "'" + host + "' is no IPv4 address such as 127.0.0.1";
        return false;
    }
    unsigned number = 0;
    if (!cmdline::readPort(port, 1, number)) {
        reason = "'" + port + "' is no port from 1 to 65535";
        return false;
    }
    result.sin_port = htons(static_cast<uint16_t>(number));
    address = result;
    return true;
}

std::string formatAddress(const sockaddr_in& address)
{
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

outgaugeSource::outgaugeSource(const lampMap& map, double timeout_seconds)
    : m_map(map), m_timeout_ns(static_cast<int64_t>(timeout_seconds * kNsPerSecond))
{
}

outgaugeSource::~outgaugeSource()
{
    // Comes before the close because run() waits on and reads m_fd, and a closed descriptor's
    // number can be given to another file.
    stop();
    if (m_fd >= 0) {
        close(m_fd);
    }
}

int openUdpListener(const sockaddr_in& address)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        // close() may overwrite errno, and the caller is promised the one from bind.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool outgaugeSource::open(const sockaddr_in& address)
{
    m_fd = openUdpListener(address);
    return m_fd >= 0;
}

void outgaugeSource::run()
{
    const double timeoutSeconds = static_cast<double>(m_timeout_ns) / kNsPerSecond;
    int64_t last = monotonicNs();  // the starting values count as the first packet
    bool resting = false;
    bool toldIgnored = false;
    for (;;) {
        // With a timeout of 2 s and the last good packet at 10 s, the wait ends at 12 s. At rest
        // there is no deadline, so each silence is told once.
        const int ready = waitFor(m_fd, resting ? -1 : last + m_timeout_ns);
        if (ready < 0) {
            return;
        }
        if (ready == 0) {
            fprintf(stderr, "tovradrive: no OutGauge packet for %g s, gauges at rest\n",
                    timeoutSeconds);
            m_live->rest();
            resting = true;
            continue;
        }
        // The largest UDP payload: packets longer than the standard ones are read whole.
        unsigned char packet[65536];
        // MSG_TRUNC returns the datagram's real length. MSG_DONTWAIT matters because a socket
        // reported readable can still have nothing to give, and a blocking recv would then sleep
        // past the deadline.
        const ssize_t got = recv(m_fd, packet, sizeof packet, MSG_TRUNC | MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            fprintf(stderr, "tovradrive: OutGauge recv: %s\n", strerror(errno));
            fail();
            return;
        }
        const outgaugeReading reading = readOutGauge(packet, static_cast<size_t>(got), m_map);
        if (!reading.m_ok) {
            ++m_refused;
            if (!toldIgnored) {
                fprintf(stderr, "tovradrive: OutGauge packet ignored: %s (more are only counted)\n",
                        reading.m_reason.c_str());
                toldIgnored = true;
            }
            // Leaves last alone: a stream of ignored packets still lets the gauges fall to rest.
            continue;
        }
        ++m_taken;
        m_clamped += reading.m_clamped;
        m_live->apply(reading.m_change);
        last = monotonicNs();
        if (resting) {
            fprintf(stderr, "tovradrive: OutGauge packets again, gauges follow them\n");
            resting = false;
        }
    }
}
