// Values from OutGauge packets (outgauge.h) on a UDP port, with the gauges
// falling to rest while no packet comes.
#ifndef OUTGAUGESOURCE_H
#define OUTGAUGESOURCE_H

#include "drivesource.h"
#include "outgauge.h"

#include <netinet/in.h>
#include <string>

// "[ADDR:]PORT": ADDR an IPv4 address in dotted form (default 127.0.0.1),
// PORT 1 to 65535. False, with the reason, for anything else.
bool parseListenAddress(const std::string& text, sockaddr_in& address, std::string& reason);
// "127.0.0.1:4444".
std::string formatAddress(const sockaddr_in& address);
// A UDP socket bound to address, for the sources that take datagrams; -1,
// with errno from the call that failed (socket or bind), otherwise.
int openUdpListener(const sockaddr_in& address);

class outgaugeSource : public driveSource {
public:
    outgaugeSource(const lampMap& map, double timeout_seconds);
    ~outgaugeSource() override;

    // Binds a UDP socket to the address. False, with errno, if it cannot.
    bool open(const sockaddr_in& address);

    const char* itemName() const override { return "packets"; }

private:
    void run() override;

    lampMap m_map;
    int64_t m_timeout_ns;
    int m_fd = -1;
};

#endif
