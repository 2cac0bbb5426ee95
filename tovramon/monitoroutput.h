// What the monitor shows and writes, and when: its outputs (outputpeer.h) as
// the options ask for them — the dashboard, or the plain lines, or the log
// on standard output, and the picture — fed the frames and the turns of the
// run loop; and the summary at the end.
#ifndef MONITOROUTPUT_H
#define MONITOROUTPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framesource.h"
#include "monitoroptions.h"
#include "outputpeer.h"
#include "tovradec.h"

class monitorOutput {
public:
    // The dashboard when standard output is a terminal that can move the
    // cursor and no log is asked for; otherwise plain lines or the log.
    monitorOutput(const monitorOptions& options, const std::string& interface, tovradec& decoder);

    // Starts the run at start_us on the monotonic clock: clears the screen
    // for the dashboard, or says what is listened to.
    void begin(int64_t start_us);

    // What is due at now_us (monotonic) while no frame comes; frames_now_us
    // is the same moment on the clock of the frames' receive times.
    void tick(int64_t now_us, int64_t frames_now_us);
    void tick(int64_t now_us) { tick(now_us, now_us); }

    // When, on the monotonic clock, tick() has something to do next while no
    // frame comes (INT64_MAX: nothing).
    int64_t nextDue() const;

    // Decodes one frame and writes what it calls for. A CAN FD frame, which
    // the cluster never uses, and an error frame are only counted and logged.
    void frame(const receivedFrame& received);

    // Writes what waits in standard output's buffer.
    void flush();

    // Writing standard output failed (and was reported): the run must end;
    // or, at its end, the plot could not be written.
    bool failed() const
    {
        return m_shared.m_lines.failed() || m_shared.m_draw_error != 0 || m_shared.m_plot_failed;
    }

    // The last line, dashboard and picture, the terminal restored, the
    // summary on standard error (now_us and frames_now_us as for tick).
    void finish(int64_t now_us, int64_t frames_now_us);
    void finish(int64_t now_us) { finish(now_us, now_us); }

    // Now on the clock of the frames' receive times, as last told.
    int64_t framesNow() const { return m_shared.m_frames_now; }

    const tovradec& decoder() const { return m_shared.m_decoder; }
    // CAN FD frames, which the decoder never sees.
    uint64_t fdFrames() const { return m_shared.m_tally.m_fd_frames; }
    // Every frame taken: the decoder's, and the CAN FD and error frames left
    // aside.
    uint64_t framesSeen() const
    {
        return m_shared.m_decoder.totalCount() + m_shared.m_tally.m_fd_frames +
               m_shared.m_tally.m_bus.m_error_frames;
    }
    // The bus's error frames, state and counters so far.
    const busTally& bus() const { return m_shared.m_tally.m_bus; }
    // What the interface said of itself at the start.
    void noteLink(const bushealth::LinkHealth& health) { m_shared.m_tally.m_bus.noteLink(health); }
    // The source's count of frames the kernel dropped (-1: none kept).
    void noteDropped(int64_t count) { m_shared.m_tally.m_dropped = count; }

    // A further output, owned by the caller and living as long as this one
    // runs (the web page): fed after the others, and ended after the summary.
    void add(outputPeer& peer) { m_added.push_back(&peer); }

private:
    // f on every output: those chosen from the options, then those added.
    template <typename F>
    void forEach(F f)
    {
        for (const auto& peer : m_peers) {
            f(*peer);
        }
        for (outputPeer* peer : m_added) {
            f(*peer);
        }
    }
    template <typename F>
    void forEach(F f) const
    {
        for (const auto& peer : m_peers) {
            f(*peer);
        }
        for (const outputPeer* peer : m_added) {
            f(*peer);
        }
    }

    outputShared m_shared;
    bool m_dashboard = false;
    // The one output on standard output first, then the picture.
    std::vector<std::unique_ptr<outputPeer>> m_peers;
    std::vector<outputPeer*> m_added;
};

#endif
