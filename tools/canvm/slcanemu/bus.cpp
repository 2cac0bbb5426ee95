/*
 * Simulates a set of serial-line CAN adapters that share one bus, using microsecond times handed
 * in by the caller instead of a clock of its own. Host bytes enter through feed(), carryOut() cuts
 * them into CR-ended lines, and execute() answers into the adapter's output and queues frames.
 * advance() moves the bus: startAttempt() picks a frame and fixes its outcome and end time, then
 * finishAttempt() applies that outcome to the queue, the error counters, the receivers and the
 * log. One attempt is active at a time, and until it ends the head of the sender's queue must stay
 * the frame on the bus. Times passed in should not go backwards.
 */
#include "bus.h"

#include "framebits.h"
#include "protocol.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace slcanemu {

namespace {

// A host line longer than this without CR is garbage: the adapter drops it.
constexpr size_t kLongestLine = 64;
// After an error: error flag, error delimiter, intermission.
constexpr int kErrorTailBits = 6 + 8 + kIntermissionBits;
// An error-passive sender waits this long after its own frame before the next.
constexpr int kSuspendBits = 8;
// A bit error is seen early in the frame: the start of frame and the identifier's 11 bits.
constexpr int kBitsBeforeBitError = 12;

// Leaves condition untouched when the name is unknown; matching is exact, so an empty name or
// different case fails.
bool conditionNamed(std::string_view name, Condition& condition)
{
    if (name == "present")
        condition = Condition::Present;
    else if (name == "absent")
        condition = Condition::Absent;
    else if (name == "fault")
        condition = Condition::Fault;
    else
        return false;
    return true;
}

char stateLetter(ControllerState state)
{
    switch (state) {
    case ControllerState::Active: return 'a';
    case ControllerState::Warning: return 'w';
    case ControllerState::Passive: return 'p';
    case ControllerState::BusOff: return 'b';
    }
    return 'a';
}

const char* stateName(ControllerState state)
{
    switch (state) {
    case ControllerState::Active: return "error-active";
    case ControllerState::Warning: return "error-warning";
    case ControllerState::Passive: return "error-passive";
    case ControllerState::BusOff: return "bus-off";
    }
    return "";
}

}  // namespace

// Reads comma-separated phases such as "absent:500,present": 500000 microseconds absent, then
// present without end. Phases collect in a local vector, so on failure the caller's timeline keeps
// its old content and only error is set. Empty text and a trailing comma both fail, because the
// empty part names no condition.
bool parseTimeline(std::string_view text, std::vector<Phase>& timeline, std::string& error)
{
    std::vector<Phase> phases;
    while (true) {
        const size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const size_t colon = part.find(':');
        Phase phase;
        if (!conditionNamed(part.substr(0, colon), phase.m_condition)) {
            error = "'" + std::string(part.substr(0, colon)) + "' is not present, absent or fault";
            return false;
        }
        if (colon != std::string_view::npos) {
            const std::string_view ms = part.substr(colon + 1);
            long value = 0;
            for (char c : ms) {
                // The size test runs before the digit is added, so the value can grow to at most
                // 1000000009 before a further digit is refused.
                if (c < '0' || c > '9' || value > 100000000) {
                    error = "'" + std::string(ms) + "' is not a number of milliseconds";
                    return false;
                }
                value = value * 10 + (c - '0');
            }
            if (ms.empty() || value == 0) {
                error = "a phase's milliseconds must be a positive number";
                return false;
            }
            phase.m_durationUs = value * 1000;
        }
        phases.push_back(phase);
        if (comma == std::string_view::npos) break;
        // A phase without a colon keeps Phase's default duration, which this test and the one
        // after the loop need to be negative, meaning "no end". An endless phase in the middle
        // would make those after it unreachable.
        if (phase.m_durationUs < 0) {
            error = "only the last phase may be without milliseconds";
            return false;
        }
        text = text.substr(comma + 1);
    }
    if (phases.back().m_durationUs >= 0) {
        error = "the last phase has no milliseconds (it lasts)";
        return false;
    }
    timeline = phases;
    return true;
}

// The tests run from the worst state down, so the first match wins: tec 130 with rec 0 is passive,
// although it also passes the warning limit. Bus-off depends on the transmit counter alone.
ControllerState stateOf(int tec, int rec)
{
    if (tec >= 256) return ControllerState::BusOff;
    if (tec >= 128 || rec >= 128) return ControllerState::Passive;
    if (tec >= 96 || rec >= 96) return ControllerState::Warning;
    return ControllerState::Active;
}

// The adapter count is read from m_config, not from the moved-from parameter, so m_config has to
// be declared before m_adapters in the class: members are initialised in declaration order.
Bus::Bus(BusConfig config, int64_t startUs)
    : m_config(std::move(config)), m_startUs(startUs),
      m_adapters(static_cast<size_t>(m_config.m_adapters)), m_busFreeUs(startUs)
{
}

// The m_busOff flag takes precedence over the counters and holds until the adapter is opened
// again.
ControllerState Bus::state(int adapter) const
{
    const Adapter& a = m_adapters[adapter];
    return a.m_busOff ? ControllerState::BusOff : stateOf(a.m_tec, a.m_rec);
}

// Stamps are milliseconds since m_startUs, followed by the adapter index: 1500 microseconds after
// the start on adapter 0 gives "1.500 0 ".
void Bus::log(int64_t timeUs, int adapter, const std::string& what)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.3f %d ", static_cast<double>(timeUs - m_startUs) / 1000,
                  adapter);
    m_log.push_back(stamp + what);
}

// Swapping with an empty vector hands over the entries and clears the log in one step, so an entry
// is delivered once.
std::vector<std::string> Bus::takeLog()
{
    std::vector<std::string> taken;
    taken.swap(m_log);
    return taken;
}

std::string Bus::takeOutput(int adapter)
{
    std::string taken;
    taken.swap(m_adapters[adapter].m_output);
    return taken;
}

// carryOut() leaves a complete line pending only when it stopped at a full queue, so a CR found
// here means the adapter has stopped reading and the caller should hold back further bytes.
bool Bus::wantsInput(int adapter) const
{
    return m_adapters[adapter].m_pending.find('\r') == std::string::npos;
}

// The first advance() lets frames that ended by nowUs leave their queues before the new commands
// are judged against the buffer size. The second lets a frame queued just now take an idle bus at
// once.
void Bus::feed(int adapter, std::string_view bytes, int64_t nowUs)
{
    advance(nowUs);
    m_adapters[adapter].m_pending.append(bytes);
    carryOut(adapter, nowUs);
    advance(nowUs);
}

// Executes complete lines in order and keeps an unfinished tail for the next call. It runs both on
// new input and after each finished attempt, when a queue may have room again.
void Bus::carryOut(int adapter, int64_t nowUs)
{
    Adapter& a = m_adapters[adapter];
    while (true) {
        const size_t end = a.m_pending.find('\r');
        if (end == std::string::npos) {
            if (a.m_pending.size() > kLongestLine) {
                ++a.m_counts.m_refused;
                log(nowUs, adapter, "refused a line without CR");
                a.m_pending.clear();
                a.m_output += '\a';
            }
            return;
        }
        // A copy is needed, since execute() gets a view of the line and the erase below changes
        // m_pending.
        const std::string line = a.m_pending.substr(0, end);
        const bool sending =
            !line.empty() && (line[0] == 't' || line[0] == 'T' || line[0] == 'r' || line[0] == 'R');
        // The line stays in m_pending, so everything behind it waits too, even a close command. An
        // adapter that is closed, listen-only or bus-off does not wait here: execute() turns the
        // frame down at once.
        if (sending && a.m_open && !a.m_listenOnly && !a.m_busOff &&
            a.m_queue.size() >= m_config.m_bufferFrames &&
            m_config.m_whenFull == WhenFull::StopReading)
            return;  // read on when the head frame has left
        a.m_pending.erase(0, end + 1);
        execute(adapter, line, nowUs);
    }
}

// Acts on one line without its CR. Success is answered with text ending in CR, refusal or a
// dropped frame with a BEL, and each refusal or drop also raises a counter.
void Bus::execute(int adapter, std::string_view line, int64_t nowUs)
{
    Adapter& a = m_adapters[adapter];
    const ParseResult parsed = parseCommand(line);
    if (!parsed.m_ok) {
        ++a.m_counts.m_refused;
        log(nowUs, adapter, "refused '" + std::string(line) + "': " + parsed.m_error);
        a.m_output += '\a';
        return;
    }
    const Command& command = parsed.m_command;
    switch (command.m_kind) {
    case CommandKind::Empty: a.m_output += '\r'; return;
    case CommandKind::Open:
    case CommandKind::ListenOnly:
        // Requiring a bit rate here matters later: startAttempt() divides by it and considers only
        // open adapters.
        if (a.m_open || a.m_bitrate == 0) {
            ++a.m_counts.m_refused;
            log(nowUs, adapter,
                a.m_open ? "refused open: already open" : "refused open: no bit rate");
            a.m_output += '\a';
            return;
        }
        a.m_open = true;
        // A negative start means no adapter has been opened yet. The first open, on whichever
        // adapter, starts the timeline for the whole bus; later opens leave it running.
        if (m_timelineStartUs < 0) m_timelineStartUs = nowUs;
        a.m_listenOnly = command.m_kind == CommandKind::ListenOnly;
        a.m_busOff = false;
        a.m_tec = 0;
        a.m_rec = 0;
        a.m_reported = ControllerState::Active;
        log(nowUs, adapter, a.m_listenOnly ? "listen-only" : "open");
        a.m_output += '\r';
        return;
    case CommandKind::Close:
        if (a.m_open) log(nowUs, adapter, "close");
        a.m_open = false;
        // While this adapter's frame is on the bus the queue must survive, because finishAttempt()
        // still reads its head; the leftovers are dropped there instead.
        if (!(m_attempt.m_active && m_attempt.m_adapter == adapter)) {
            a.m_counts.m_droppedClose += static_cast<long>(a.m_queue.size());
            a.m_queue.clear();
        }
        a.m_output += '\r';
        return;
    case CommandKind::Bitrate:
        if (a.m_open) {
            ++a.m_counts.m_refused;
            log(nowUs, adapter, "refused a bit rate while open");
            a.m_output += '\a';
            return;
        }
        a.m_bitrate = command.m_bitrate;
        log(nowUs, adapter, "bitrate " + std::to_string(a.m_bitrate));
        a.m_output += '\r';
        return;
    case CommandKind::Transmit: {
        const std::string text = encodeFrame(command.m_frame);
        if (!a.m_open || a.m_listenOnly) {
            ++a.m_counts.m_refused;
            log(nowUs, adapter, "refused " + text + (a.m_open ? ": listen-only" : ": closed"));
            a.m_output += '\a';
        } else if (a.m_busOff) {
            ++a.m_counts.m_droppedBusOff;
            log(nowUs, adapter, "dropped " + text + ": bus-off");
            a.m_output += '\a';
        } else if (a.m_queue.size() >= m_config.m_bufferFrames) {
            // The limit includes the frame being sent, which leaves the queue only once it is
            // acknowledged or dropped.
            ++a.m_counts.m_droppedFull;
            log(nowUs, adapter, "dropped " + text + ": buffer full");
            a.m_output += '\a';
        } else {
            // The reply confirms queueing, not sending. Whether the frame gets through shows up
            // later, in the log, the counters and the optional error reports.
            ++a.m_counts.m_queued;
            a.m_queue.push_back(Queued{command.m_frame, nowUs});
            a.m_output += command.m_frame.m_extended ? "Z\r" : "z\r";
        }
        return;
    }
    case CommandKind::Version: a.m_output += "V1013\r"; return;
    case CommandKind::Serial: a.m_output += "NEMU1\r"; return;
    case CommandKind::Flags: a.m_output += "F00\r"; return;
    }
}

// Needs a timeline with at least one phase. Before the first open the first phase applies. A phase
// excludes its end: with "absent:500,present" the bus is absent at 499999 microseconds after the
// first open and present at 500000.
Condition Bus::conditionAt(int64_t timeUs) const
{
    if (m_timelineStartUs < 0) return m_config.m_timeline.front().m_condition;
    int64_t phaseEnd = m_timelineStartUs;
    for (const Phase& phase : m_config.m_timeline) {
        if (phase.m_durationUs < 0) return phase.m_condition;
        phaseEnd += phase.m_durationUs;
        if (timeUs < phaseEnd) return phase.m_condition;
    }
    return m_config.m_timeline.back().m_condition;
}

// An acknowledgement comes from the simulated cluster, where a configured rate of 0 matches any
// bit rate, or from another open adapter at the sender's rate. Listen-only and bus-off adapters do
// not acknowledge, so a lone adapter with the cluster absent gets none.
bool Bus::acknowledgedBy(int sender, int64_t timeUs) const
{
    const long bitrate = m_adapters[sender].m_bitrate;
    if (conditionAt(timeUs) == Condition::Present &&
        (m_config.m_clusterBitrate == 0 || m_config.m_clusterBitrate == bitrate))
        return true;
    for (int i = 0; i < static_cast<int>(m_adapters.size()); ++i) {
        const Adapter& other = m_adapters[i];
        if (i != sender && other.m_open && !other.m_listenOnly && !other.m_busOff &&
            other.m_bitrate == bitrate)
            return true;
    }
    return false;
}

// Chooses the next frame among the queue heads and decides its fate in advance, from conditions at
// its start; a phase change during the frame has no effect on it. Returns false if nothing is
// queued or the start lies after nowUs.
bool Bus::startAttempt(int64_t nowUs)
{
    // Arbitration: the lowest identifier wins; a base frame before an extended one of the same
    // leading 11 bits.
    int winner = -1;
    uint64_t winnerKey = 0;
    for (int i = 0; i < static_cast<int>(m_adapters.size()); ++i) {
        const Adapter& a = m_adapters[i];
        if (!a.m_open || a.m_busOff || a.m_queue.empty()) continue;
        const Frame& f = a.m_queue.front().m_frame;
        // Both kinds of key line up the leading 11 identifier bits at bit 19. Base data frame
        // 0x123 gives 0x9180000 and extended 0x48C0000, with the same leading bits, gives
        // 0x9180001, so the base frame wins. On equal keys the lower adapter index stays the
        // winner.
        const uint64_t key = f.m_extended ? (uint64_t{f.m_id} << 1 | 1)
                                          : (uint64_t{f.m_id} << 19 | uint64_t{f.m_remote} << 18);
        if (winner < 0 || key < winnerKey) {
            winner = i;
            winnerKey = key;
        }
    }
    if (winner < 0) return false;
    Adapter& a = m_adapters[winner];
    const int64_t start = std::max(m_busFreeUs, a.m_queue.front().m_queuedUs);
    if (start > nowUs) return false;
    const Frame& frame = a.m_queue.front().m_frame;

    Outcome outcome;
    int bits;
    const bool wrongBitrate = m_config.m_clusterBitrate != 0 &&
                              m_config.m_clusterBitrate != a.m_bitrate &&
                              conditionAt(start) == Condition::Present;
    // This is tested before acknowledgement, since another adapter at the same rate could
    // otherwise acknowledge a frame that the fault or the cluster's different rate destroys.
    if (conditionAt(start) == Condition::Fault || wrongBitrate) {
        outcome = Outcome::BitError;
        bits = kBitsBeforeBitError + kErrorTailBits;
    } else if (acknowledgedBy(winner, start)) {
        outcome = Outcome::Acknowledged;
        bits = frameBits(frame) + kIntermissionBits;
    } else {
        outcome = Outcome::AckError;
        bits = stuffedBits(frame) + 2 + kErrorTailBits;  // up to the ACK slot, then the error
    }
    if (state(winner) == ControllerState::Passive) bits += kSuspendBits;
    m_attempt.m_active = true;
    m_attempt.m_adapter = winner;
    m_attempt.m_outcome = outcome;
    // Rounds up to whole microseconds: 111 bits at 800000 bit/s take 138.75 and count as 139. An
    // attempt therefore always lasts at least one microsecond, which keeps the loop in advance()
    // moving forward.
    m_attempt.m_endUs = start + (int64_t{bits} * 1000000 + a.m_bitrate - 1) / a.m_bitrate;
    return true;
}

// Applies the outcome at the attempt's end time, not at the caller's current time. After an error
// the frame stays at the head of the queue, so it is retried unless bus-off or a close empties the
// queue.
void Bus::finishAttempt()
{
    const int sender = m_attempt.m_adapter;
    const int64_t at = m_attempt.m_endUs;
    Adapter& a = m_adapters[sender];
    m_attempt.m_active = false;
    m_busFreeUs = at;
    const Frame frame = a.m_queue.front().m_frame;
    const std::string text = encodeFrame(frame);

    switch (m_attempt.m_outcome) {
    case Outcome::Acknowledged:
        a.m_queue.pop_front();
        ++a.m_counts.m_sent;
        if (a.m_tec > 0) --a.m_tec;
        log(at, sender, "sent " + text);
        for (int i = 0; i < static_cast<int>(m_adapters.size()); ++i) {
            Adapter& other = m_adapters[i];
            // Receivers must share the sender's bit rate. Listen-only adapters are not skipped:
            // they get the frame even though they cannot acknowledge it.
            if (i == sender || !other.m_open || other.m_busOff || other.m_bitrate != a.m_bitrate)
                continue;
            other.m_output += text + "\r";
            ++other.m_counts.m_received;
            if (other.m_rec > 0) --other.m_rec;
        }
        break;
    case Outcome::AckError:
        ++a.m_counts.m_ackErrors;
        // An error-passive sender does not count a missing ACK.
        if (stateOf(a.m_tec, a.m_rec) != ControllerState::Passive) {
            a.m_tec += 8;
            log(at, sender, "ack error " + text);
            if (m_config.m_reports) a.m_output += "e1a\r";
        }
        break;
    case Outcome::BitError:
        ++a.m_counts.m_bitErrors;
        a.m_tec += 8;
        log(at, sender, "bit error " + text);
        if (m_config.m_reports) a.m_output += "e1B\r";
        // From zero this takes 32 bit errors in a row. The counter can step past 256, for example
        // from 250 to 258, hence the comparison with >=. The failed frame is dropped with the rest
        // of the queue.
        if (a.m_tec >= 256) {
            a.m_busOff = true;
            a.m_counts.m_droppedBusOff += static_cast<long>(a.m_queue.size());
            a.m_queue.clear();
        }
        break;
    }
    // A failed frame is not retried in this case. If the adapter was reopened before the frame
    // ended, the queue is kept and sending goes on.
    if (!a.m_open) {  // closed while its frame was on the bus
        a.m_counts.m_droppedClose += static_cast<long>(a.m_queue.size());
        a.m_queue.clear();
    }
    report(sender, at);
}

// Announces a state once, when it differs from the last one noted. The change is remembered and
// logged even with reports turned off.
void Bus::report(int adapter, int64_t timeUs)
{
    Adapter& a = m_adapters[adapter];
    const ControllerState now = state(adapter);
    if (now == a.m_reported) return;
    a.m_reported = now;
    log(timeUs, adapter,
        std::string(stateName(now)) + " tec " + std::to_string(a.m_tec) + " rec " +
            std::to_string(a.m_rec));
    if (!m_config.m_reports) return;
    char line[32];
    // The receive counter comes first here, unlike in the log: passive with tec 128 and rec 0
    // gives "sp000128". Capping at 999 keeps both fields three digits wide.
    std::snprintf(line, sizeof line, "s%c%03d%03d\r", stateLetter(now),
                  a.m_rec > 999 ? 999 : a.m_rec, a.m_tec > 999 ? 999 : a.m_tec);
    a.m_output += line;
}

// Plays the bus forward attempt by attempt until one ends after nowUs or nothing can start, so a
// late call catches up on several frames.
void Bus::advance(int64_t nowUs)
{
    while (true) {
        if (m_attempt.m_active) {
            if (m_attempt.m_endUs > nowUs) return;
            finishAttempt();
            // Held-back lines are carried out before the next arbitration, so their frames can
            // compete in it, and they are stamped with the time the bus became free instead of
            // nowUs.
            for (int i = 0; i < static_cast<int>(m_adapters.size()); ++i)
                carryOut(i, m_busFreeUs);
        }
        if (!startAttempt(nowUs)) return;
    }
}

// Gives the time at which advance() next has something to finish, or -1 when the bus is idle and
// only new input can start an attempt.
int64_t Bus::nextEventUs() const
{
    return m_attempt.m_active ? m_attempt.m_endUs : -1;
}

}  // namespace slcanemu
