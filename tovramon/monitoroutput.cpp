/*
 * Runs the monitor's outputs as a list of peers around one outputShared, which holds the decoder,
 * the run's times, the tally and the buffered lines for standard output. The constructor chooses
 * the peers, begin sets the times before the peers start, and frame and tick then update the
 * shared state before passing the call on. Lines gathered by the peers stay in the buffer until it
 * fills or is flushed. finish ends the chosen peers first, then prints the summary, then ends the
 * added ones.
 */
#include "monitoroutput.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "dashboardoutput.h"
#include "logoutput.h"
#include "plainoutput.h"
#include "plotoutput.h"
#include "svgoutput.h"

void outputShared::addLine(const char* line, int length, size_t size)
{
    // snprintf returns a negative number on an error and the full length wanted when the text was
    // cut. Such a line is dropped, as it would lack its newline: with a size of 128, a result of
    // 128 is already too long, because only 127 characters fit beside the final null.
    if (length > 0 && static_cast<size_t>(length) < size &&
        !m_lines.add(line, static_cast<size_t>(length))) {
        reportFailure(m_lines.error());
    }
}

void outputShared::flushLines()
{
    if (!m_lines.flush()) {
        reportFailure(m_lines.error());
    }
}

void outputShared::reportFailure(int err)
{
    // Once writing has failed, each further add or flush fails too; without the flag there would
    // be a message for each of them.
    if (!m_reported) {
        m_reported = true;
        fprintf(stderr, "tovramon: standard output: %s\n", strerror(err));
    }
}

// The peers keep working on m_shared, which is declared before m_peers and so is built before them
// and destroyed after them. It holds options and decoder by reference, so both must outlive this
// object.
monitorOutput::monitorOutput(const monitorOptions& options, const std::string& interface,
                             tovradec& decoder)
    : m_shared(options, interface, decoder)
{
    if (options.m_log) {
        m_peers.push_back(std::make_unique<logOutput>(m_shared));
    } else {
        auto dashboard = std::make_unique<dashboardOutput>(m_shared);
        // open() decides whether the dashboard can be used. If not, the object is discarded and
        // plain lines take its place.
        m_dashboard = dashboard->open();
        if (m_dashboard) {
            m_peers.push_back(std::move(dashboard));
        } else {
            m_peers.push_back(std::make_unique<plainOutput>(m_shared));
        }
    }
    if (!options.m_svg.empty()) {
        m_peers.push_back(std::make_unique<svgOutput>(m_shared));
    }
    if (!options.m_plot.empty()) {
        m_peers.push_back(std::make_unique<plotOutput>(m_shared));
    }
}

void monitorOutput::begin(int64_t start_us)
{
    m_shared.m_start = start_us;
    m_shared.m_last_frame = start_us;
    m_shared.m_now = start_us;
    m_shared.m_frames_now = start_us;
    forEach([](outputPeer& peer) { peer.begin(); });
    const monitorOptions& options = m_shared.m_options;
    // With the dashboard on the terminal, a line on standard error could land in the middle of it.
    if (m_dashboard) {
        return;
    }
    if (!options.m_replay.empty()) {
        fprintf(stderr, "tovramon: replaying %s (%s), %s\n",
                options.m_replay == "-" ? "standard input" : options.m_replay.c_str(),
                m_shared.m_interface.c_str(),
                options.m_fast ? "without pauses" : "paced by its time stamps");
    } else {
        fprintf(stderr, "tovramon: listening on %s (%s)\n", m_shared.m_interface.c_str(),
                options.m_log ? "all frames" : "the cluster's seven frames");
    }
}

void monitorOutput::tick(int64_t now_us, int64_t frames_now_us)
{
    m_shared.m_now = now_us;
    m_shared.m_frames_now = frames_now_us;
    forEach([now_us](outputPeer& peer) { peer.tick(now_us); });
}

void monitorOutput::frame(const receivedFrame& received)
{
    const int64_t arrived = received.m_mono_us;
    m_shared.m_last_frame = arrived;
    // -1 marks that no frame has come yet, so the time is set once.
    if (m_shared.m_first_frame < 0) {
        m_shared.m_first_frame = arrived;
    }
    if (received.m_fd) {
        m_shared.m_tally.m_local_frames += received.m_local ? 1 : 0;
        // The cluster uses no CAN FD frame: logged and counted, not decoded.
        ++m_shared.m_tally.m_fd_frames;
        forEach([&received](outputPeer& peer) { peer.frame(received, tovradec::setEnd::kNo); });
        return;
    }
    if (received.m_local) {
        ++m_shared.m_tally.m_local_frames;
    }
    const can_frame frame = classicOf(received);
    if ((frame.can_id & CAN_ERR_FLAG) != 0) {
        // The bus's news, not the cluster's: counted and logged, not decoded.
        m_shared.m_tally.m_bus.noteErrorFrame(frame);
        forEach([&received](outputPeer& peer) { peer.frame(received, tovradec::setEnd::kNo); });
        return;
    }
    const tovradec::setEnd end = tovradec::endOfSet(frame.can_id);
    // The order matters: arriving sees the state before this frame and frame the state after it.
    // With feed moved to either side, a peer comparing the two would find no change.
    forEach([&](outputPeer& peer) { peer.arriving(received, end); });
    m_shared.m_decoder.feed(frame, arrived);
    forEach([&](outputPeer& peer) { peer.frame(received, end); });
}

int64_t monitorOutput::nextDue() const
{
    // The earliest time wins, and INT64_MAX is left if no peer has anything due.
    int64_t due = INT64_MAX;
    forEach([&due](const outputPeer& peer) {
        const int64_t at = peer.nextDue();
        due = at < due ? at : due;
    });
    return due;
}

void monitorOutput::flush()
{
    m_shared.flushLines();
}

void monitorOutput::finish(int64_t now_us, int64_t frames_now_us)
{
    m_shared.m_now = now_us;
    m_shared.m_frames_now = frames_now_us;
    // Measured on the monotonic clock, so a replay counts the time it took to run, not the time
    // its log covers.
    const double seconds = static_cast<double>(now_us - m_shared.m_start) / kUsPerSecond;
    // The output on standard output ends (and is flushed) before the picture.
    for (const auto& peer : m_peers) {
        peer->finish(now_us);
    }
    m_shared.m_tally.m_fd_taken = m_shared.m_options.m_log;
    printSummary(stderr, m_shared.m_decoder, seconds, m_shared.m_tally);
    if (m_shared.m_lines.failed()) {
        fprintf(stderr, "tovramon: only the first %llu %s written: standard output failed\n",
                static_cast<unsigned long long>(m_shared.m_lines.linesWritten()),
                m_shared.m_options.m_log ? "frames were" : "lines were");
    }
    for (outputPeer* peer : m_added) {
        peer->finish(now_us);
    }
}
