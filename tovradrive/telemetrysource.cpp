/*
 * Feeds game packets to the live values, from a UDP socket or from a recording. Either open or
 * play comes before the run, and record may be added. Both loops hand each datagram to take, which
 * recognises the game, parses the packet and applies the resulting change. They share m_last_ns
 * and m_silent: take renews the first and clears the second, and silence puts the gauges at rest
 * once the timeout has passed since m_last_ns.
 */
#include "telemetrysource.h"

#include "dirt.h"
#include "f1udp.h"
#include "forza.h"
#include "outgauge.h"
#include "outgaugesource.h"
#include "pacer.h"
#include "pcaprecord.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The largest UDP payload, and one byte more: MSG_TRUNC tells of longer ones.
constexpr size_t kDatagramBuffer = 65536;

// OutGauge gets an empty reading here because take reads it directly: its reader needs the lamp
// map and returns a finished change, with no follower in between.
gameReading readGame(telemetryGame game, const unsigned char* data, size_t size)
{
    switch (game) {
    case telemetryGame::kForza: return readForza(data, size);
    case telemetryGame::kF1: return readF1(data, size);
    case telemetryGame::kDirt: return readDirt(data, size);
    case telemetryGame::kOutGauge:
    case telemetryGame::kAny: break;
    }
    return gameReading();
}

// Wall-clock time, used only to stamp recorded packets; timeouts and playback use the monotonic
// clock, which a change of the system time does not move.
int64_t realtimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

}  // namespace

telemetrySource::telemetrySource(const telemetryRules& rules)
    : m_rules(rules), m_followers{gameFollower(rules.m_follow), gameFollower(rules.m_follow),
                                  gameFollower(rules.m_follow)},
      m_timeout_ns(static_cast<int64_t>(rules.m_timeout_seconds * kNsPerSecond))
{
}

telemetrySource::~telemetrySource()
{
    // Before the socket is closed and the members are destroyed, since run uses both.
    stop();
    if (m_fd >= 0) {
        close(m_fd);
    }
}

bool telemetrySource::open(const sockaddr_in& address)
{
    m_fd = openUdpListener(address);
    if (m_fd < 0) {
        return false;
    }
    m_address = address;
    return true;
}

bool telemetrySource::record(const std::string& path, std::string& reason)
{
    // Held locally until it is open, so a failure leaves m_recorder as it was.
    auto recorder = std::make_unique<packetRecorder>();
    if (!recorder->open(path, reason)) {
        return false;
    }
    m_recorder = std::move(recorder);
    return true;
}

// The speed must be above zero, as runRecording divides by it.
bool telemetrySource::play(const std::string& path, double speed, std::string& reason)
{
    auto recording = std::make_unique<recordingReader>();
    if (!recording->open(path, reason)) {
        return false;
    }
    m_recording = std::move(recording);
    m_speed = speed;
    return true;
}

void telemetrySource::run()
{
    m_last_ns = monotonicNs();  // the starting values count as the first packet
    if (m_recording) {
        runRecording();
    } else {
        runLive();
    }
    std::string reason;
    if (m_recorder && !m_recorder->close(reason)) {
        fprintf(stderr, "tovradrive: cannot record: %s\n", reason.c_str());
        fail();
    }
}

void telemetrySource::runLive()
{
    std::vector<unsigned char> packet(kDatagramBuffer);
    for (;;) {
        // Once the gauges are at rest there is no timeout left to wait for, so -1 takes the place
        // of the deadline; otherwise silence would be repeated at once, over and over.
        const int ready = waitFor(m_fd, m_silent ? -1 : m_last_ns + m_timeout_ns);
        if (ready < 0) {
            return;
        }
        if (ready == 0) {
            silence();
            continue;
        }
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        // MSG_DONTWAIT because a socket reported as readable may still have nothing to give; a
        // blocking call would then miss both the timeout and a stop.
        const ssize_t got = recvfrom(m_fd, packet.data(), packet.size(), MSG_TRUNC | MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&sender), &length);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            fprintf(stderr, "tovradrive: telemetry recvfrom: %s\n", strerror(errno));
            fail();
            return;
        }
        // With MSG_TRUNC the result is the datagram's real length, which may exceed the buffer;
        // the cap keeps the readers within the bytes received.
        const size_t size =
            static_cast<size_t>(got) < packet.size() ? static_cast<size_t>(got) : packet.size();
        // Recorded before take judges it, so refused packets are in the recording too.
        if (m_recorder) {
            std::string reason;
            if (!m_recorder->write(sender, m_address, packet.data(), size, realtimeNs(), reason)) {
                fprintf(stderr, "tovradrive: cannot record: %s\n", reason.c_str());
                m_recorder.reset();  // said once: its close would only fail again
                fail();
                return;
            }
        }
        take(packet.data(), size, sender);
    }
}

void telemetrySource::runRecording()
{
    recordedDatagram datagram;
    int64_t firstRecorded = 0;
    int64_t firstPlayed = 0;
    bool started = false;
    for (;;) {
        std::string reason;
        const int got = m_recording->next(datagram, reason);
        if (got < 0) {
            fprintf(stderr, "tovradrive: cannot play the recording: %s\n", reason.c_str());
            fail();
            return;
        }
        if (got == 0) {
            break;
        }
        if (!started) {
            firstRecorded = datagram.m_time_ns;
            firstPlayed = monotonicNs();
            started = true;
        }
        // Recorded gaps shrink with speed: a datagram 3 s after the first is due after 1.5 s at
        // speed 2. One stamped earlier than the first gives a negative offset and is taken at
        // once.
        const double offset = static_cast<double>(datagram.m_time_ns - firstRecorded) / m_speed;
        const int64_t due = firstPlayed + (offset > 0 ? static_cast<int64_t>(offset) : 0);
        // The datagrams recorded at the start are taken before anything
        // waits, so that the first set carries them, as a script's first
        // lines; each later one waits for its time.
        while (offset > 0) {
            // A gap longer than the timeout is waited out in two steps. With a timeout of 2 s and
            // a gap of 5 s, the first wait ends at 2 s and calls silence; m_silent then makes
            // timing false, and the second wait lasts until the datagram is due.
            const bool timing = !m_silent && m_last_ns + m_timeout_ns < due;
            const int ready = waitFor(-1, timing ? m_last_ns + m_timeout_ns : due);
            if (ready < 0) {
                return;
            }
            if (!timing) {
                break;
            }
            silence();
        }
        take(datagram.m_payload.data(), datagram.m_payload.size(), datagram.m_sender);
    }
    // One line, written at once: the sending loop may have a line of its own.
    std::string skipped;
    if (m_recording->skipped() != 0) {
        skipped = ", " + std::to_string(m_recording->skipped()) +
                  " records without a whole UDP datagram skipped";
    }
    fprintf(stderr, "tovradrive: end of the recording, %llu datagrams played%s\n",
            static_cast<unsigned long long>(m_taken.load()) + m_refused.load(), skipped.c_str());
    // As when a game stops sending: the gauges rest after the timeout.
    while (waitFor(-1, m_silent ? -1 : m_last_ns + m_timeout_ns) == 0) {
        silence();
    }
}

// Setting m_silent keeps this to one line per gap, until take accepts a packet.
void telemetrySource::silence()
{
    fprintf(stderr, "tovradrive: no telemetry packet for %g s, gauges at rest\n",
            m_rules.m_timeout_seconds);
    m_live->rest();
    m_silent = true;
}

// A non-empty kind marks a packet as accepted; each path that refuses one leaves kind empty and
// fills reason instead.
void telemetrySource::take(const unsigned char* data, size_t size, const sockaddr_in& sender)
{
    std::string reason;
    const telemetryGame game = recogniseGame(data, size, m_rules.m_game, reason);
    std::string kind;
    followStep step;
    const char* gameName = "";
    if (game == telemetryGame::kOutGauge) {
        const outgaugeReading reading = readOutGauge(data, size, m_rules.m_follow.m_map);
        if (reading.m_ok) {
            kind = "OutGauge";
            step.m_apply = true;
            step.m_change = reading.m_change;
            step.m_clamped = reading.m_clamped;
        } else {
            reason = reading.m_reason;
        }
    } else if (game != telemetryGame::kAny) {
        const gameReading reading = readGame(game, data, size);
        if (reading.m_ok) {
            kind = reading.m_kind;
            gameName = reading.m_game;
            // These indexes must stay fixed for each game, as a follower keeps what earlier
            // packets of its game told it.
            const int follower = game == telemetryGame::kForza ? 0
                                 : game == telemetryGame::kF1  ? 1
                                                               : 2;
            step = m_followers[follower].take(reading);
        } else {
            reason = reading.m_reason;
        }
    }
    // A refused packet does not renew m_last_ns, so a stream of unreadable packets still lets the
    // gauges go to rest. Only the first refusal gets a line.
    if (kind.empty()) {
        ++m_refused;
        if (!m_told_ignored) {
            const std::string what =
                game == telemetryGame::kAny ? "packet" : std::string(gameText(game)) + " packet";
            fprintf(stderr, "tovradrive: %s from %s ignored: %s (more are only counted)\n",
                    what.c_str(), formatAddress(sender).c_str(), reason.c_str());
            m_told_ignored = true;
        }
        return;
    }
    ++m_taken;
    m_clamped += step.m_clamped;
    m_last_ns = monotonicNs();
    if (m_silent) {
        fprintf(stderr, "tovradrive: telemetry packets again, gauges follow them\n");
        m_silent = false;
    }
    // insert reports true only for a kind not seen before, so each kind is announced once.
    if (m_kinds_seen.insert(kind).second) {
        fprintf(stderr, "tovradrive: %s packets (%zu bytes) from %s\n", kind.c_str(), size,
                formatAddress(sender).c_str());
    }
    // Positive when a pause begins, negative when it ends, and zero for no change. The rest comes
    // before apply, so a change in the same step lands on top of the resting values.
    if (step.m_pause > 0) {
        fprintf(stderr, "tovradrive: %s paused (%s), gauges at rest\n", gameName, step.m_why);
        m_live->rest();
    } else if (step.m_pause < 0) {
        fprintf(stderr, "tovradrive: %s driving again, gauges follow it\n", gameName);
    }
    if (step.m_apply) {
        m_live->apply(step.m_change);
    }
}
