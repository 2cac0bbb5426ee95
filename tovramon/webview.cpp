/*
 * Turns the decoder's state into snapshots, each pairing gauge JSON with an SVG face, and hands
 * them to the web server. The face is cached and redrawn only when the gauges change or the run
 * ends, while the JSON is rebuilt for every snapshot. Call publishEmpty before the first tick,
 * since until a redraw the cached face is an empty string.
 */
#include "webview.h"

#include <ctime>
#include <memory>

#include "clusterface.h"
#include "gaugesjson.h"
#include "monitorclock.h"
#include "monitorformat.h"
#include "monitoroutput.h"

namespace {

constexpr int64_t kBusyUs = 50000;   // at most this often while frames come
constexpr int64_t kIdleUs = 100000;  // and this often while none do, for the ages

}  // namespace

webView::webView(webServer& server, const std::string& source, const monitorOutput& output,
                 const lampNames& names)
    : m_server(server), m_output(output), m_source(source), m_names(names)
{
}

void webView::publishEmpty()
{
    tovradec nothing;
    runState run{m_source, 0, false, busTally{}};
    auto snapshot = std::make_shared<webSnapshot>();
    m_svg = clusterSvg(nothing.gauges(), "tovramon \u00B7 " + m_source, m_names);
    m_gauges = nothing.gauges();
    snapshot->m_json = gaugesJson(nothing, run, monotonicUs());
    snapshot->m_svg = m_svg;
    snapshot->m_face = m_face;
    m_server.publish(snapshot);
}

void webView::tick(int64_t now_us)
{
    const uint64_t total = m_output.framesSeen();
    const int64_t since = now_us - m_last;
    // With 60000 us since the last snapshot, a changed frame count publishes now; an unchanged one
    // waits until 100000 us.
    if (since >= kIdleUs || (since >= kBusyUs && total != m_total)) {
        m_last = now_us;
        m_total = total;
        publish(false);
    }
}

void webView::finish(int64_t)
{
    publish(true);
}

void webView::publish(bool ended)
{
    const tovradec& decoder = m_output.decoder();
    // Ages count from now on the frames' clock (a replay's own time).
    const int64_t now = m_output.framesNow();
    // The end forces a redraw even with equal gauges, because the title gains its "ended" mark.
    // The face number rises with each redraw here, so an equal number means the same SVG.
    if (decoder.gauges() != m_gauges || ended) {
        m_gauges = decoder.gauges();
        m_svg = clusterSvg(m_gauges, "tovramon \u00B7 " + m_source + (ended ? " \u00B7 ended" : ""),
                           m_names);
        ++m_face;
    }
    auto snapshot = std::make_shared<webSnapshot>();
    snapshot->m_json =
        gaugesJson(decoder, runState{m_source, m_output.fdFrames(), ended, m_output.bus()}, now);
    snapshot->m_svg = m_svg;
    snapshot->m_face = m_face;
    snapshot->m_ended = ended;
    m_server.publish(snapshot);
}
