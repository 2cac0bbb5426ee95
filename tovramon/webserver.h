// The monitor's web server, the one seam around the HTTP library: the page,
// /gauges.json, /face.svg and the event stream /events, nothing else.
//
// The run hands it snapshots; it never waits for a client. Each event-stream
// client gets the newest snapshot when it can take one (the ones in between
// are skipped), and a client that does not take a write within the write
// timeout is dropped. One thread reads every request head, bounded in size,
// header lines and time; only a whole head takes a worker, and beyond a cap
// on open connections a new one gets 503 at once. One more thread writes
// every event stream, below the workers' priority, so that requests come
// first when the processor is short.
#ifndef WEBSERVER_H
#define WEBSERVER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct webSnapshot {
    std::string m_json;        // the state, as gaugesJson() writes it
    std::string m_svg;         // the face, a whole SVG document
    unsigned long m_face = 0;  // changes whenever m_svg does
    bool m_ended = false;      // the run is over
};

class webServer {
public:
    webServer();
    ~webServer();
    webServer(const webServer&) = delete;
    webServer& operator=(const webServer&) = delete;

    // Listens on address:port (port 0: any free one) and serves from a
    // thread pool of its own. Raises the soft limit of open files toward
    // the hard one for the connections. Returns the port, or -1 after one
    // line on standard error.
    int start(const std::string& address, int port);

    // What /history.json serves: history(from_us) gives the JSON of the
    // samples from that time on (INT64_MIN: all), called from the server's
    // threads. Set before start(); without it the path is not found.
    void serveHistory(std::function<std::string(int64_t from_us)> history);

    // Replaces what is served, with the text of its events for every event
    // stream built once here. Takes a lock only to swap pointers.
    void publish(std::shared_ptr<const webSnapshot> snapshot);

    // Waits at most timeout_ms for every open event stream to have sent the
    // end of the run and closed.
    void drain(int timeout_ms);

    // Waits at most timeout_ms for the requests being answered to have been
    // answered (the answer sent whole), so that stop() cuts none short.
    void finishRequests(int timeout_ms);

    // Closes every connection, whatever its client does, and joins the
    // server's threads: within a second.
    void stop();

    // Event streams open now.
    int streams() const;

    struct state;  // the library's server and what it serves (webserver.cpp)

private:
    std::unique_ptr<state> m;
};

#endif
