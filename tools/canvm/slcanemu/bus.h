// One simulated CAN bus with one or two emulated serial-line adapters on it, and the cluster
// that may or may not be there. It keeps no clock of its own: the caller passes the time in
// microseconds to each call, so tests can drive it without waiting.
//
// Each adapter takes commands from its host (feed), queues the frames to send in a buffer of its
// own, and sends the head of the queue when the bus is free, one attempt at a time, each as long
// as the frame's bits at the adapter's bit rate. An attempt succeeds when somebody acknowledges
// it: the cluster when it is present and runs at the same bit rate, or the other adapter when it
// is open on the bus at that rate (a controller acknowledges every frame it receives). Failed
// attempts count on the transmit error counter as a CAN controller does (fault confinement):
// +8 per error, -1 per frame sent; error-warning from 96, error-passive from 128, bus-off from
// 256. An error-passive sender's missing ACK no longer counts, so nobody acknowledging holds it
// at 128, retrying its head frame for ever. Bus-off lasts until the host closes and opens the
// adapter again.
#pragma once

#include "frame.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace slcanemu {

// What the rest of the bus does to a frame.
enum class Condition {
    Present,  // the cluster is there and acknowledges
    Absent,   // nobody but the other adapter (if open) acknowledges
    Fault,    // every attempt meets a bit error (a shorted or broken bus)
};

// One part of a timeline: a condition for a time, or for ever (duration < 0).
struct Phase {
    Condition m_condition = Condition::Present;
    int64_t m_durationUs = -1;
};

// "present", "absent", "fault", or phases "CONDITION:MS,..." whose last has no duration, e.g.
// "present:2000,absent:3000,present", counted from the first time the host opens an adapter.
// False, with the reason in error, for anything else.
bool parseTimeline(std::string_view text, std::vector<Phase>& timeline, std::string& error);

// What an adapter does with a frame when its buffer is full.
enum class WhenFull {
    StopReading,  // it reads no more from its host until there is room
    Bell,         // it answers BEL and drops the frame
};

enum class ControllerState { Active, Warning, Passive, BusOff };

struct BusConfig {
    int m_adapters = 1;
    std::vector<Phase> m_timeline{Phase{}};
    long m_clusterBitrate = 0;  // 0: the cluster runs at the adapters' bit rate, whatever it is
    bool m_reports = false;     // state reports "s..." and error reports "e..." to the host
    size_t m_bufferFrames = 16;
    WhenFull m_whenFull = WhenFull::StopReading;
};

// What one adapter saw, for the test harnesses that compare it with what a program claims.
struct AdapterCounts {
    long m_queued = 0;         // frames the host gave it to send
    long m_sent = 0;           // frames acknowledged on the bus
    long m_droppedFull = 0;    // frames answered BEL because the buffer was full
    long m_droppedBusOff = 0;  // frames dropped because the adapter was bus-off
    long m_droppedClose = 0;   // frames still queued when the host closed the adapter
    long m_refused = 0;        // other commands answered BEL
    long m_ackErrors = 0;
    long m_bitErrors = 0;
    long m_received = 0;  // frames it passed to its host from the bus
};

class Bus {
public:
    Bus(BusConfig config, int64_t startUs);

    // Bytes the adapter's host wrote; commands are carried out as far as the buffer allows.
    void feed(int adapter, std::string_view bytes, int64_t nowUs);
    // False while the adapter stops reading its host (a full buffer and WhenFull::StopReading).
    bool wantsInput(int adapter) const;
    // Bytes the adapter has for its host (answers, received frames, reports), taken away.
    std::string takeOutput(int adapter);
    // Carries the bus up to nowUs: finishes attempts, starts the next ones.
    void advance(int64_t nowUs);
    // When the attempt on the bus ends, or -1 while the bus is idle.
    int64_t nextEventUs() const;
    // What happened, one line per event ("<ms> <adapter> <what>"), taken away.
    std::vector<std::string> takeLog();

    ControllerState state(int adapter) const;
    int transmitErrors(int adapter) const { return m_adapters[adapter].m_tec; }
    const AdapterCounts& counts(int adapter) const { return m_adapters[adapter].m_counts; }

private:
    struct Queued {
        Frame m_frame;
        int64_t m_queuedUs = 0;
    };
    struct Adapter {
        bool m_open = false;
        bool m_listenOnly = false;
        bool m_busOff = false;
        long m_bitrate = 0;  // 0 until the host sets one
        int m_tec = 0;
        int m_rec = 0;
        ControllerState m_reported = ControllerState::Active;
        std::string m_pending;  // bytes from the host not yet carried out
        std::deque<Queued> m_queue;
        std::string m_output;
        AdapterCounts m_counts;
    };
    enum class Outcome { Acknowledged, AckError, BitError };
    struct Attempt {
        bool m_active = false;
        int m_adapter = 0;
        Outcome m_outcome = Outcome::Acknowledged;
        int64_t m_endUs = 0;
    };

    void carryOut(int adapter, int64_t nowUs);
    void execute(int adapter, std::string_view line, int64_t nowUs);
    bool startAttempt(int64_t nowUs);
    void finishAttempt();
    Condition conditionAt(int64_t timeUs) const;
    bool acknowledgedBy(int sender, int64_t timeUs) const;
    void report(int adapter, int64_t timeUs);
    void log(int64_t timeUs, int adapter, const std::string& what);

    BusConfig m_config;
    int64_t m_startUs;
    int64_t m_timelineStartUs = -1;  // the first open of an adapter; -1 before
    std::vector<Adapter> m_adapters;
    Attempt m_attempt;
    int64_t m_busFreeUs;
    std::vector<std::string> m_log;
};

// The state of a controller with these counters (bus-off is kept apart: it lasts until reset).
ControllerState stateOf(int tec, int rec);

}  // namespace slcanemu
