// The monitor's state for its web server: snapshots of the JSON and the face,
// at most twenty a second while frames come and ten a second while none do.
#ifndef WEBVIEW_H
#define WEBVIEW_H

#include <cstdint>
#include <string>

#include "lampmap.h"
#include "outputpeer.h"
#include "tovradec.h"
#include "webserver.h"

class monitorOutput;

// An output of the run (monitorOutput::add): it shows output's state.
class webView : public outputPeer {
public:
    // names: the face's lamps' names (clusterSvg).
    webView(webServer& server, const std::string& source, const monitorOutput& output,
            const lampNames& names);

    // The state of a run that has not seen a frame yet.
    void publishEmpty();

    void frame(const receivedFrame&, tovradec::setEnd) override {}
    void tick(int64_t now_us) override;
    void finish(int64_t now_us) override;

private:
    void publish(bool ended);

    webServer& m_server;
    const monitorOutput& m_output;
    const std::string m_source;
    const lampNames m_names;
    int64_t m_last = 0;
    uint64_t m_total = ~0ULL;  // frames at the latest snapshot
    tovraGauges m_gauges;      // of the latest face
    std::string m_svg;
    unsigned long m_face = 0;
};

#endif
