#include "webserver.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <httplib.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

#include "webpage.h"

namespace {

constexpr int kMaxStreams = 100;            // event streams at once; more get 503
constexpr int kThreads = kMaxStreams + 16;  // each stream holds a thread
constexpr time_t kWriteTimeoutS = 2;        // a client that takes no write for this long is dropped
constexpr time_t kReadTimeoutS = 1;         // a request comes whole at once
constexpr time_t kKeepAliveS = 1;           // an idle connection closes after this
constexpr size_t kMaxPayload = 4096;        // a request body is never needed
// The library listens with a queue of 5: a page, its event stream and a few
// more tabs opening at once would wait seconds for the SYN to be sent again.
constexpr int kListenQueue = SOMAXCONN;
constexpr auto kKeepAlive = std::chrono::seconds(15);  // a comment so that proxies keep the stream

// The SVG without its XML declaration, on one line, for an event's data.
std::string oneLine(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return out;
}

std::string withoutDeclaration(const std::string& svg)
{
    if (svg.rfind("<?xml", 0) == 0) {
        const size_t end = svg.find("?>");
        if (end != std::string::npos) {
            return svg.substr(end + 2 + (svg.compare(end + 2, 1, "\n") == 0 ? 1 : 0));
        }
    }
    return svg;
}

}  // namespace

struct webServer::state {
    httplib::Server m_server;
    std::thread m_listener;
    std::atomic<bool> m_listened{false};  // the listener returned
    int m_listening = -1;                 // the bound socket, while it exists
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::shared_ptr<const webSnapshot> m_latest = std::make_shared<webSnapshot>();
    unsigned long m_version = 0;
    int m_streams = 0;
    bool m_stopping = false;

    std::shared_ptr<const webSnapshot> latest() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_latest;
    }
    void routes();
    void openStream(httplib::Response& response);
};

namespace {

// Counts an open stream for as long as its provider lives.
struct streamTicket {
    explicit streamTicket(webServer::state& owner);
    ~streamTicket();
    streamTicket(const streamTicket&) = delete;
    streamTicket& operator=(const streamTicket&) = delete;
    webServer::state& m_owner;
    unsigned long m_sent = 0;  // version of the latest snapshot written
    unsigned long m_face = 0;  // face of the latest snapshot written
    bool m_any = false;
};

}  // namespace

streamTicket::streamTicket(webServer::state& owner) : m_owner(owner)
{
}

streamTicket::~streamTicket()
{
    std::lock_guard<std::mutex> hold(m_owner.m_lock);
    --m_owner.m_streams;
    m_owner.m_changed.notify_all();
}

void webServer::state::openStream(httplib::Response& response)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_streams >= kMaxStreams || m_stopping) {
            response.status = 503;
            response.set_content("too many event streams\n", "text/plain");
            return;
        }
        ++m_streams;
    }
    auto ticket = std::make_shared<streamTicket>(*this);
    response.set_header("Cache-Control", "no-store");
    response.set_header("Connection", "close");  // once the stream ends
    response.set_chunked_content_provider(
        "text/event-stream", [this, ticket](size_t, httplib::DataSink& sink) {
            std::shared_ptr<const webSnapshot> snapshot;
            unsigned long version = 0;
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_changed.wait_for(hold, kKeepAlive, [&] {
                    return m_stopping || !ticket->m_any || m_version != ticket->m_sent;
                });
                if (m_stopping) {
                    return false;
                }
                snapshot = m_latest;
                version = m_version;
            }
            if (ticket->m_any && version == ticket->m_sent) {
                return sink.write(":\n\n", 3);
            }
            std::string message;
            if (!ticket->m_any || snapshot->m_face != ticket->m_face) {
                message += "event: face\ndata: ";
                message += oneLine(withoutDeclaration(snapshot->m_svg));
                message += "\n\n";
            }
            message += snapshot->m_ended ? "event: end\ndata: " : "event: state\ndata: ";
            message += snapshot->m_json;
            message += "\n\n";
            ticket->m_any = true;
            ticket->m_sent = version;
            ticket->m_face = snapshot->m_face;
            if (!sink.write(message.data(), message.size())) {
                return false;  // the client is gone or does not keep up: dropped
            }
            if (snapshot->m_ended) {
                sink.done();
            }
            return true;
        });
}

void webServer::state::routes()
{
    m_server.set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            if (request.method != "GET" && request.method != "HEAD") {
                response.status = 405;
                response.set_header("Allow", "GET, HEAD");
                response.set_content("only GET and HEAD\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            // The library reads no body for GET; refuse one all the same.
            if (strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10) >
                kMaxPayload) {
                response.status = 413;
                response.set_header("Connection", "close");
                response.set_content("no request body is read here\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
    m_server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) {
            response.set_content(std::to_string(response.status) + "\n", "text/plain");
        }
    });
    m_server.Get("/", [this](const httplib::Request&, httplib::Response& response) {
        const std::shared_ptr<const webSnapshot> snapshot = latest();
        response.set_header("Cache-Control", "no-store");
        response.set_content(webPage(withoutDeclaration(snapshot->m_svg), snapshot->m_json),
                             "text/html; charset=utf-8");
    });
    m_server.Get("/gauges.json", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(latest()->m_json, "application/json");
    });
    m_server.Get("/face.svg", [this](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        response.set_content(latest()->m_svg, "image/svg+xml");
    });
    m_server.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
        openStream(response);
    });
}

webServer::webServer() : m(new state)
{
}

webServer::~webServer()
{
    stop();
}

int webServer::start(const std::string& address, int port)
{
    m->m_server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    m->m_server.set_write_timeout(kWriteTimeoutS, 0);
    m->m_server.set_read_timeout(kReadTimeoutS, 0);
    m->m_server.set_payload_max_length(kMaxPayload);
    // Each event goes out at once (the library writes a chunk in pieces,
    // which Nagle's algorithm would hold back); accepted sockets inherit it.
    m->m_server.set_socket_options([this](socket_t socket) {
        m->m_listening = socket;
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    m->m_server.set_keep_alive_timeout(kKeepAliveS);
    m->routes();
    errno = 0;
    const int bound = port == 0 ? m->m_server.bind_to_any_port(address)
                                : (m->m_server.bind_to_port(address, port) ? port : -1);
    if (bound < 0) {
        fprintf(stderr, "tovramon: --http %s:%d: cannot listen%s%s\n", address.c_str(), port,
                errno != 0 ? ": " : "", errno != 0 ? strerror(errno) : "");
        return -1;
    }
    if (listen(m->m_listening, kListenQueue) != 0) {
        fprintf(stderr, "tovramon: --http %s:%d: listen: %s\n", address.c_str(), bound,
                strerror(errno));
        return -1;
    }
    m->m_listener = std::thread([this] {
        m->m_server.listen_after_bind();
        m->m_listened = true;
    });
    return bound;
}

void webServer::publish(std::shared_ptr<const webSnapshot> snapshot)
{
    {
        std::lock_guard<std::mutex> hold(m->m_lock);
        m->m_latest.swap(snapshot);
        ++m->m_version;
    }
    m->m_changed.notify_all();
    // The old snapshot, if this held its last reference, is freed here,
    // outside the lock.
}

void webServer::drain(int timeout_ms)
{
    std::unique_lock<std::mutex> hold(m->m_lock);
    m->m_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                          [this] { return m->m_streams == 0; });
}

void webServer::stop()
{
    {
        std::lock_guard<std::mutex> hold(m->m_lock);
        m->m_stopping = true;
    }
    m->m_changed.notify_all();
    if (m->m_listener.joinable()) {
        // The library stops only a server that runs: a stop before its
        // thread got that far would leave it listening for ever.
        while (!m->m_server.is_running() && !m->m_listened) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m->m_server.stop();
        m->m_listener.join();
    }
}

int webServer::streams() const
{
    std::lock_guard<std::mutex> hold(m->m_lock);
    return m->m_streams;
}
