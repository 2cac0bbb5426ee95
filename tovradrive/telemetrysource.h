// Values from games' telemetry packets (OutGauge, Forza, F1, DiRT), told
// apart packet by packet (telemetry.h), from a UDP port or a recording of
// one; the gauges rest while the game pauses or no packet comes.
#ifndef TELEMETRYSOURCE_H
#define TELEMETRYSOURCE_H

#include "drivesource.h"
#include "gamefollower.h"
#include "telemetry.h"

#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <string>

class packetRecorder;
class recordingReader;

struct telemetryRules {
    telemetryGame m_game = telemetryGame::kAny;
    followRules m_follow;
    double m_timeout_seconds = 2;
};

class telemetrySource : public driveSource {
public:
    explicit telemetrySource(const telemetryRules& rules);
    ~telemetrySource() override;

    // Binds a UDP socket to the address. False, with errno, if it cannot.
    bool open(const sockaddr_in& address);
    // Writes every datagram received to a pcap file (pcaprecord.h). False,
    // with the reason naming the failed call, if it cannot be created.
    bool record(const std::string& path, std::string& reason);
    // Plays a recording instead of a port, at speed times its own pace.
    // False, with the reason naming the failed call, if it cannot be read.
    bool play(const std::string& path, double speed, std::string& reason);

    const char* itemName() const override { return "packets"; }

private:
    void run() override;
    void runLive();
    void runRecording();
    // One datagram, as it arrived.
    void take(const unsigned char* data, size_t size, const sockaddr_in& sender);
    // The lines and the rest when no packet came for the timeout.
    void silence();

    telemetryRules m_rules;
    // One for each of Forza, F1, DiRT: what one game told never applies to another.
    gameFollower m_followers[3];
    int64_t m_timeout_ns;
    int m_fd = -1;
    sockaddr_in m_address{};
    std::unique_ptr<packetRecorder> m_recorder;
    std::unique_ptr<recordingReader> m_recording;
    double m_speed = 1;
    std::set<std::string> m_kinds_seen;
    bool m_told_ignored = false;
    bool m_silent = false;  // no packet for the timeout: gauges at rest
    int64_t m_last_ns = 0;  // when the last packet was taken
};

#endif
