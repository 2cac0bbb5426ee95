// The module's side of webmodule.h: the web server and the view that feeds
// it, made by the one function the module exports.
#include <utility>

#include "webmodule.h"
#include "webserver.h"
#include "webview.h"

namespace {

class webPage : public webOutput {
public:
    webPage(const std::string& source, const monitorOutput& output, const lampNames& names)
        : m_view(m_server, source, output, names)
    {
    }

    outputPeer& peer() override { return m_view; }

    void serveHistory(std::function<std::string(int64_t from_us)> history) override
    {
        m_server.serveHistory(std::move(history));
    }

    int start(const std::string& address, int port) override
    {
        m_view.publishEmpty();
        return m_server.start(address, port);
    }

    void drain(int timeout_ms) override { m_server.drain(timeout_ms); }
    void finishRequests(int timeout_ms) override { m_server.finishRequests(timeout_ms); }
    void stop() override { m_server.stop(); }

private:
    webServer m_server;
    webView m_view;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) webOutput*
tovramonWebOutput(const std::string& source, const monitorOutput& output, const lampNames& names)
{
    return new webPage(source, output, names);
}
