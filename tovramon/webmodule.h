// The seam between the monitor and its web part (server, view, page), which
// is a module of its own, tovramon-web.so, loaded only for --http: a run
// without it does not load the HTTP library and what that library brings
// (TLS, compression), nor pays their set-up and clean-up.
//
// The module exports one function, tovramonWebOutput (extern "C", found with
// dlsym); the program links no HTTP library.
#ifndef WEBMODULE_H
#define WEBMODULE_H

#include <cstdint>
#include <functional>
#include <string>

#include "lampmap.h"
#include "outputpeer.h"

class monitorOutput;

// The web page of a run: its server and the output that feeds it.
class webOutput {
public:
    virtual ~webOutput() = default;

    // The output to add to the run (monitorOutput::add).
    virtual outputPeer& peer() = 0;

    // What /history.json serves (webServer::serveHistory): history(from_us)
    // gives the JSON of the samples from that time on. Before start().
    virtual void serveHistory(std::function<std::string(int64_t from_us)> history) = 0;

    // Publishes the state of a run without frames, then listens on
    // address:port (port 0: any free one). Returns the port, or -1 after
    // one line on standard error.
    virtual int start(const std::string& address, int port) = 0;

    // Waits at most timeout_ms for the open pages to have the end of the run.
    virtual void drain(int timeout_ms) = 0;

    // Waits at most timeout_ms for the requests being answered to have been
    // answered whole.
    virtual void finishRequests(int timeout_ms) = 0;

    // Closes every connection and joins the server's threads.
    virtual void stop() = 0;
};

// The module's factory: the web page of the run that output shows, with
// source (the interface or the log) in its captions and names on the face's
// lamps (clusterSvg). The caller owns it.
extern "C" webOutput* tovramonWebOutput(const std::string& source, const monitorOutput& output,
                                        const lampNames& names);
using webOutputFactory = decltype(&tovramonWebOutput);

// The factory: the one linked into this program if it is (the tests that
// run the monitor's main in-process link the web part), otherwise the one
// of the module, loaded from the directory the build put beside the
// program's (TOVRAMON_WEB_MODULE_DIR, relative to /proc/self/exe's). After
// one line naming dlopen or dlsym and its error, nullptr.
webOutputFactory loadWebModule();

#endif
