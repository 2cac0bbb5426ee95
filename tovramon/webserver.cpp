#include "webserver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <httplib.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "monoclock.h"
#include "stopsignals.h"
#include "webpage.h"

namespace {

constexpr int kMaxStreams = 100;       // event streams at once; more get 503
constexpr int kWorkers = 16;           // requests answered at once (a stream holds no worker)
constexpr int kWriteTimeoutMs = 2000;  // a client that takes no write for this long is dropped
// The stream writer's nice value above the process's own: when the
// processor is short, requests and the run come before stream writes, and a
// stream that waited skips to the newest snapshot.
constexpr int kStreamNiceStep = 10;
constexpr time_t kKeepAliveS = 1;         // an idle kept-alive connection closes after this
constexpr size_t kKeepAliveRequests = 5;  // requests on one connection; the last one closes it
constexpr size_t kMaxPayload = 4096;      // a request body is never needed
// The library listens with a queue of 5: a page, its event stream and a few
// more tabs opening at once would wait seconds for the SYN to be sent again.
constexpr int kListenQueue = SOMAXCONN;
constexpr int64_t kKeepAlive = 15 * kNsPerSecond;  // a comment so that proxies keep the stream

// A request's head is read whole, by one thread for all connections, before a
// worker takes it: at most this many bytes (above the library's 8 KiB per
// line, so that one long line still gets its 414 or 400) in at most this many
// header lines, all within this time of the connection's start or of the
// next request's first byte.
constexpr size_t kMaxHead = 16384;
constexpr int kMaxHeaderLines = 100;
constexpr int64_t kHeadTime = 3 * kNsPerSecond;
// Open connections at most, fewer where the limit of open files leaves less
// room beside the files the program keeps for the rest; beyond, 503 at once.
constexpr rlim_t kMaxConnections = 2048;
constexpr rlim_t kReservedFiles = 64;
constexpr int kAcceptsAtOnce = 256;               // then the connections already open are read
constexpr int64_t kAcceptPause = 100 * kNsPerMs;  // after accept(2) failed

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

// One chunk of the chunked transfer coding, framed as the library frames
// one; the stream's last chunk follows the end event.
std::string chunkOf(const std::string& data)
{
    char size[24];
    snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}
constexpr char kLastChunk[] = "0\r\n\r\n";

// The bytes an event stream sends for one snapshot, built once when it is
// published, whatever the number of streams: its state (or end) event, and
// the face's event before it for a stream whose face is not this one's.
struct streamEvents {
    explicit streamEvents(const webSnapshot& snapshot)
        : m_face(snapshot.m_face), m_ended(snapshot.m_ended)
    {
        std::string state = snapshot.m_ended ? "event: end\ndata: " : "event: state\ndata: ";
        state += snapshot.m_json;
        state += "\n\n";
        std::string face = "event: face\ndata: ";
        face += oneLine(withoutDeclaration(snapshot.m_svg));
        face += "\n\n";
        m_state = chunkOf(state);
        m_with_face = chunkOf(face + state);
        if (m_ended) {
            m_state += kLastChunk;
            m_with_face += kLastChunk;
        }
    }
    std::string m_state;
    std::string m_with_face;
    unsigned long m_face;
    bool m_ended;
};

// Sent when a stream had nothing new for kKeepAlive.
const std::string kComment = chunkOf(":\n\n");

// The library's server for what follows a whole request head: parsing it,
// the routes and the response. Its own accept loop and reading are not used
// (they give a slow or endless head a thread and memory without bound).
class requestServer : public httplib::Server {
public:
    bool serve(httplib::Stream& stream, bool last, bool& closed)
    {
        return process_request(stream, last, closed, nullptr);
    }
    // The library ends a streamed response once its listening socket is
    // gone.
    void setListening(int socket) { svr_sock_ = socket; }
};

// Set while a worker serves a request, once its response says
// "Connection: close" (the library's choice or a handler's).
thread_local bool t_closing = false;
// The socket a worker serves, and whether the stream writer took it over.
thread_local int t_serving = -1;
thread_local bool t_handed_over = false;

// One client's connection and what came of its next request.
struct connection {
    int m_fd = -1;
    std::string m_bytes;     // received and not yet served: the head, and what follows it
    size_t m_scanned = 0;    // m_bytes holds no line end before this that was not counted
    size_t m_line = 0;       // where the line being read starts
    int m_lines = 0;         // lines of the head so far, the request line included
    size_t m_head = 0;       // the length of the head once it is whole
    bool m_started = true;   // the head's time runs (a kept-alive connection waits first)
    int64_t m_deadline = 0;  // on the monotonic clock, in nanoseconds
    size_t m_served = 0;     // requests answered

    // After a request was served: what follows its head is the next one's.
    void nextRequest()
    {
        m_bytes.erase(0, m_head);
        m_scanned = m_line = m_head = 0;
        m_lines = 0;
        ++m_served;
    }
};

constexpr int kHeadIncomplete = 0;
constexpr int kHeadWhole = 1;

// Reads on in c.m_bytes: kHeadIncomplete, kHeadWhole (c.m_head is set), or
// the status that refuses the head.
int scanHead(connection& c)
{
    for (size_t end = c.m_bytes.find('\n', c.m_scanned); end != std::string::npos;
         end = c.m_bytes.find('\n', c.m_scanned)) {
        // As the library reads it: the head ends with the first line that
        // is only CR LF after the request line.
        const bool blank = c.m_lines > 0 && end == c.m_line + 1 && c.m_bytes[c.m_line] == '\r';
        c.m_scanned = c.m_line = end + 1;
        if (blank && end < kMaxHead) {
            c.m_head = end + 1;
            return kHeadWhole;
        }
        if (blank || ++c.m_lines > kMaxHeaderLines + 1) {
            return 431;
        }
    }
    c.m_scanned = c.m_bytes.size();
    if (c.m_bytes.size() <= kMaxHead) {
        return kHeadIncomplete;
    }
    if (c.m_lines == 0) {
        return 414;  // the request line alone
    }
    // One header line over the library's limit gets the library's answer.
    return c.m_bytes.size() - c.m_line > CPPHTTPLIB_HEADER_MAX_LENGTH ? 400 : 431;
}

const char* reasonOf(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    default: return "Service Unavailable";
    }
}

// Answers status with why as the body, closes the sending side and takes
// what the client already sent (so that the close does not reset the
// connection under the answer). The caller closes fd.
void refuse(int fd, int status, const char* why)
{
    char answer[256];
    const int length = snprintf(answer, sizeof answer,
                                "HTTP/1.1 %d %s\r\nConnection: close\r\nContent-Length: %zu\r\n"
                                "Content-Type: text/plain\r\n\r\n%s",
                                status, reasonOf(status), strlen(why), why);
    // A new socket's queue takes it at once; a client that does not read
    // loses its answer, never a thread.
    (void)!send(fd, answer, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (int i = 0; i < 16 && recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0; ++i) {
    }
}

void refuseHead(int fd, int status)
{
    switch (status) {
    case 408: refuse(fd, status, "the request head did not come whole in time\n"); break;
    case 414: refuse(fd, status, "request line too long\n"); break;
    case 400: refuse(fd, status, "header line too long\n"); break;
    default: refuse(fd, status, "request head too large\n"); break;
    }
}

// Waits at most timeout_ms for fd to take a write.
bool waitWritable(int fd, int timeout_ms)
{
    const int64_t until = monotonicNs() + timeout_ms * kNsPerMs;
    for (;;) {
        pollfd polled{fd, POLLOUT, 0};
        const int64_t left_ms = (until - monotonicNs()) / kNsPerMs;
        const int ready = poll(&polled, 1, static_cast<int>(std::max<int64_t>(0, left_ms)));
        if (ready > 0) {
            return (polled.revents & (POLLERR | POLLHUP)) == 0;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

void endpointOf(int fd, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    sockaddr* named = reinterpret_cast<sockaddr*>(&address);
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if ((peer ? getpeername(fd, named, &length) : getsockname(fd, named, &length)) == 0 &&
        getnameinfo(named, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = atoi(service);
    }
}

// One request for the library: its head as the receiving thread read it,
// the response straight to the socket.
class requestStream : public httplib::Stream {
public:
    explicit requestStream(const connection& c) : m_connection(c) {}

    bool is_readable() const override { return m_read < m_connection.m_head; }
    bool is_writable() const override { return waitWritable(m_connection.m_fd, kWriteTimeoutMs); }

    // The head only: a body is never read, and what follows the head is
    // the next request's.
    ssize_t read(char* ptr, size_t size) override
    {
        const size_t n = std::min(size, m_connection.m_head - m_read);
        memcpy(ptr, m_connection.m_bytes.data() + m_read, n);
        m_read += n;
        return static_cast<ssize_t>(n);
    }

    // All of it, or -1 once the client took nothing for the write timeout.
    ssize_t write(const char* ptr, size_t size) override
    {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n =
                send(m_connection.m_fd, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 &&
                       (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) &&
                                           waitWritable(m_connection.m_fd, kWriteTimeoutMs)))) {
                continue;
            } else {
                return -1;
            }
        }
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        endpointOf(m_connection.m_fd, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        endpointOf(m_connection.m_fd, false, ip, port);
    }
    socket_t socket() const override { return m_connection.m_fd; }

private:
    const connection& m_connection;
    size_t m_read = 0;
};

// A non-blocking socket listening on address:port, its port in bound; -1
// after one line on standard error.
int openListener(const std::string& address, int port, int& bound)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        fprintf(stderr, "tovramon: --http %s:%d: cannot listen: getaddrinfo: %s\n", address.c_str(),
                port, gai_strerror(resolved));
        return -1;
    }
    const char* failed = "socket";
    int error = 0;
    int fd = -1;
    for (const addrinfo* each = found; each != nullptr && fd < 0; each = each->ai_next) {
        fd = socket(each->ai_family, each->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    each->ai_protocol);
        if (fd < 0) {
            failed = "socket";
            error = errno;
            continue;
        }
        const int yes = 1;
        const int no = 0;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (each->ai_family == AF_INET6) {
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
        }
        failed = "bind";
        if (bind(fd, each->ai_addr, each->ai_addrlen) == 0) {
            failed = "listen";
            if (listen(fd, kListenQueue) == 0) {
                continue;
            }
        }
        error = errno;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        fprintf(stderr, "tovramon: --http %s:%d: cannot listen: %s: %s\n", address.c_str(), port,
                failed, strerror(error));
        return -1;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    bound =
        ntohs(local.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(local).sin6_port
                                          : reinterpret_cast<const sockaddr_in&>(local).sin_port);
    return fd;
}

// How many connections may be open: each holds a file descriptor, and the
// soft limit of open files (often 1024) is raised toward the hard one for
// them.
size_t connectionCap()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return static_cast<size_t>(kReservedFiles);
    }
    const rlim_t wanted = kMaxConnections + kReservedFiles;
    if (limit.rlim_cur < wanted && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = std::min(wanted, limit.rlim_max);
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    const rlim_t room =
        limit.rlim_cur > 2 * kReservedFiles ? limit.rlim_cur - kReservedFiles : limit.rlim_cur / 2;
    return static_cast<size_t>(std::min(kMaxConnections, room));
}

struct streamTicket;

// An event stream once the library sent its response head: the stream
// writer sends it the newest snapshot's events, one chunk at a time.
struct eventStream {
    int m_fd = -1;
    std::shared_ptr<streamTicket> m_ticket;        // counts it open
    std::shared_ptr<const streamEvents> m_events;  // holds what m_text points into
    const std::string* m_text = nullptr;           // being sent; nullptr when idle
    size_t m_done = 0;                             // bytes of *m_text sent
    // While sending: dropped if no byte goes out by then; while idle: a
    // comment is due then. On the monotonic clock, in nanoseconds.
    int64_t m_deadline = 0;
    unsigned long m_sent = 0;  // version of the latest snapshot sent
    unsigned long m_face = 0;  // face of the latest snapshot sent
    bool m_any = false;        // a snapshot was sent
};

}  // namespace

struct webServer::state {
    requestServer m_server;
    std::unique_ptr<httplib::TaskQueue> m_workers;
    std::thread m_receiver;  // reads every request head; see receive()
    std::thread m_writer;    // writes every event stream; see writeStreams()
    int m_listening = -1;
    int m_wake = -1;         // an eventfd that wakes the receiver
    int m_wake_writer = -1;  // an eventfd that wakes the stream writer
    size_t m_cap = 0;
    std::atomic<size_t> m_open{0};  // connections, waiting for a head or served
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::shared_ptr<const webSnapshot> m_latest = std::make_shared<webSnapshot>();
    std::shared_ptr<const streamEvents> m_events = std::make_shared<streamEvents>(webSnapshot{});
    std::function<std::string(int64_t)> m_history;  // see serveHistory()
    unsigned long m_version = 0;
    int m_streams = 0;
    bool m_stopping = false;
    std::set<int> m_serving;                                // sockets a worker holds
    std::vector<std::shared_ptr<connection>> m_kept_alive;  // back from a worker
    std::vector<eventStream> m_handed;                      // new streams for the writer

    std::shared_ptr<const webSnapshot> latest() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_latest;
    }
    void routes();
    void serveHistory(const httplib::Request& request, httplib::Response& response) const;
    void openStream(httplib::Response& response);
    void handOver(const std::shared_ptr<streamTicket>& ticket);
    void writeStreams();
    bool sendSome(eventStream& stream, const std::shared_ptr<const streamEvents>& events,
                  unsigned long version, int64_t now);

    void wake();
    void wakeWriter();
    void receive();
    void acceptSome(std::vector<std::shared_ptr<connection>>& waiting, int64_t now,
                    int64_t& accept_from);
    bool readFrom(const std::shared_ptr<connection>& c, int64_t now);
    bool goOn(const std::shared_ptr<connection>& c);
    void dispatch(const std::shared_ptr<connection>& c);
    void serve(const std::shared_ptr<connection>& c);
    void release(int fd);
};

namespace {

// Counts an open stream for as long as its provider or the stream writer
// holds it.
struct streamTicket {
    explicit streamTicket(webServer::state& owner);
    ~streamTicket();
    streamTicket(const streamTicket&) = delete;
    streamTicket& operator=(const streamTicket&) = delete;
    webServer::state& m_owner;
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
    // Called once the library sent the response head (never for HEAD): the
    // stream writer takes the connection over, and the library, told the
    // content ended here, writes nothing more on it.
    response.set_chunked_content_provider("text/event-stream",
                                          [this, ticket](size_t, httplib::DataSink&) {
                                              handOver(ticket);
                                              return false;
                                          });
}

// In a worker, for the connection it serves.
void webServer::state::handOver(const std::shared_ptr<streamTicket>& ticket)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping || t_serving < 0) {
            return;  // the worker closes it
        }
        eventStream stream;
        stream.m_fd = t_serving;
        stream.m_ticket = ticket;
        m_handed.push_back(std::move(stream));
        m_serving.erase(t_serving);
        t_handed_over = true;
    }
    wakeWriter();
}

// The one thread that writes every event stream: a stream costs a slot in
// its poll set, never a thread of its own. It sends each stream the newest
// snapshot when the stream has taken the one before (the ones in between
// are skipped), and drops a stream whose client took nothing for the write
// timeout.
void webServer::state::writeStreams()
{
    // A thread lowers its own priority without any privilege (and could not
    // raise it again, so this thread serves nothing else). Should that fail,
    // the streams are served at the requests' priority.
    const id_t self = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, self);
    if (errno == 0) {
        (void)!setpriority(PRIO_PROCESS, self, std::min(nice + kStreamNiceStep, 19));
    }
    std::vector<eventStream> streams;
    std::vector<eventStream> still;  // of streams, those not ended by a round
    std::vector<pollfd> polled;
    for (;;) {
        std::shared_ptr<const streamEvents> events;
        unsigned long version = 0;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_stopping) {
                break;
            }
            for (eventStream& stream : m_handed) {
                streams.push_back(std::move(stream));
            }
            m_handed.clear();
            events = m_events;
            version = m_version;
        }
        const int64_t now = monotonicNs();
        for (eventStream& stream : streams) {
            if (sendSome(stream, events, version, now)) {
                still.push_back(std::move(stream));
            } else {
                release(stream.m_fd);
            }
        }
        streams.swap(still);
        still.clear();  // the ended streams' tickets: m_lock is not held here
        polled.clear();
        polled.push_back({m_wake_writer, POLLIN, 0});
        int64_t next = INT64_MAX;
        for (const eventStream& stream : streams) {
            if (stream.m_text != nullptr) {
                polled.push_back({stream.m_fd, POLLOUT, 0});
            }
            next = std::min(next, stream.m_deadline);
        }
        int timeout_ms = -1;
        if (next != INT64_MAX) {
            // Rounded up, so that the deadline has passed when poll returns.
            timeout_ms = static_cast<int>(std::max<int64_t>(0, (next - now) / kNsPerMs + 1));
        }
        if (poll(polled.data(), polled.size(), timeout_ms) < 0 && errno != EINTR) {
            perror("tovramon: web server: poll");
            pauseFor(kAcceptPause);
        }
        if (polled[0].revents != 0) {
            uint64_t count = 0;
            (void)!::read(m_wake_writer, &count, sizeof count);
        }
    }
    for (const eventStream& stream : streams) {
        release(stream.m_fd);
    }
}

// Sends what the stream can take without waiting: the rest of what it is
// being sent, then the newest snapshot's events if it has not had them (or
// a comment when it had nothing for kKeepAlive). False once it ended: sent
// the end of the run, gone, or not taking a write for the write timeout.
bool webServer::state::sendSome(eventStream& stream,
                                const std::shared_ptr<const streamEvents>& events,
                                unsigned long version, int64_t now)
{
    constexpr int64_t kWriteTimeout = kWriteTimeoutMs * kNsPerMs;
    for (;;) {
        if (stream.m_text == nullptr) {
            if (!stream.m_any || version != stream.m_sent) {
                stream.m_text = !stream.m_any || events->m_face != stream.m_face
                                    ? &events->m_with_face
                                    : &events->m_state;
                stream.m_events = events;
                stream.m_any = true;
                stream.m_sent = version;
                stream.m_face = events->m_face;
            } else if (now >= stream.m_deadline) {
                stream.m_text = &kComment;
            } else {
                return true;
            }
            stream.m_done = 0;
            stream.m_deadline = now + kWriteTimeout;
        }
        while (stream.m_done < stream.m_text->size()) {
            const ssize_t n =
                send(stream.m_fd, stream.m_text->data() + stream.m_done,
                     stream.m_text->size() - stream.m_done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                stream.m_done += static_cast<size_t>(n);
                stream.m_deadline = now + kWriteTimeout;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return now < stream.m_deadline;  // past it: the client does not keep up
            } else {
                return false;  // the client is gone
            }
        }
        if (stream.m_events != nullptr && stream.m_events->m_ended) {
            return false;  // the end event and the last chunk are out
        }
        stream.m_text = nullptr;
        stream.m_events.reset();
        stream.m_deadline = now + kKeepAlive;
    }
}

void webServer::state::routes()
{
    m_server.set_pre_routing_handler(
        [](const httplib::Request& request, httplib::Response& response) {
            // A body is never read: what follows the head cannot be taken
            // for the next request, so the connection ends with the answer.
            const unsigned long long length =
                strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10);
            if (length > 0 || request.has_header("Transfer-Encoding")) {
                response.set_header("Connection", "close");
            }
            if (request.method != "GET" && request.method != "HEAD") {
                response.status = 405;
                response.set_header("Allow", "GET, HEAD");
                response.set_content("only GET and HEAD\n", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (length > kMaxPayload) {
                response.status = 413;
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
    m_server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.get_header_value("Connection") == "close") {
            t_closing = true;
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
    m_server.Get("/history.json",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     serveHistory(request, response);
                 });
    m_server.Get("/events", [this](const httplib::Request&, httplib::Response& response) {
        openStream(response);
    });
}

// /history.json, or with ?since=MS only the samples from MS (ms since the
// epoch) on: a page asks for what came after the samples it has.
void webServer::state::serveHistory(const httplib::Request& request,
                                    httplib::Response& response) const
{
    if (!m_history) {
        response.status = 404;
        return;
    }
    int64_t from_us = INT64_MIN;
    if (request.has_param("since")) {
        const std::string& since = request.get_param_value("since");
        char* end = nullptr;
        errno = 0;
        const long long ms = strtoll(since.c_str(), &end, 10);
        if (since.empty() || *end != '\0' || errno != 0 || ms < 0 || ms > INT64_MAX / 1000) {
            response.status = 400;
            response.set_content("since: a time in milliseconds since the epoch\n", "text/plain");
            return;
        }
        from_us = ms * 1000;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(m_history(from_us), "application/json");
}

void webServer::state::wake()
{
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void webServer::state::wakeWriter()
{
    const uint64_t one = 1;
    (void)!::write(m_wake_writer, &one, sizeof one);
}

// The one thread that holds every connection while its request head comes:
// a slow or idle client costs a slot in its poll set and at most kMaxHead
// bytes, never a worker; a whole head goes to a worker.
void webServer::state::receive()
{
    std::vector<std::shared_ptr<connection>> waiting;
    std::vector<pollfd> polled;
    int64_t accept_from = 0;
    for (;;) {
        std::vector<std::shared_ptr<connection>> back;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_stopping) {
                break;
            }
            back.swap(m_kept_alive);
        }
        int64_t now = monotonicNs();
        for (const std::shared_ptr<connection>& c : back) {
            // The next request's time runs from its first byte.
            c->m_started = !c->m_bytes.empty();
            c->m_deadline = now + (c->m_started ? kHeadTime : kKeepAliveS * kNsPerSecond);
            if (goOn(c)) {
                waiting.push_back(c);
            }
        }
        polled.clear();
        polled.push_back({m_wake, POLLIN, 0});
        polled.push_back({now >= accept_from ? m_listening : -1, POLLIN, 0});
        constexpr int64_t kNever = INT64_MAX;
        int64_t next = now >= accept_from ? kNever : accept_from;
        for (const std::shared_ptr<connection>& c : waiting) {
            polled.push_back({c->m_fd, POLLIN, 0});
            next = std::min(next, c->m_deadline);
        }
        int timeout_ms = -1;
        if (next != kNever) {
            // Rounded up, so that the deadline has passed when poll returns.
            const int64_t left_ms = (next - now) / kNsPerMs;
            timeout_ms = static_cast<int>(std::max<int64_t>(0, left_ms + 1));
        }
        if (poll(polled.data(), polled.size(), timeout_ms) < 0 && errno != EINTR) {
            perror("tovramon: web server: poll");
            pauseFor(kAcceptPause);
            continue;
        }
        now = monotonicNs();
        if (polled[0].revents != 0) {
            uint64_t count = 0;
            (void)!::read(m_wake, &count, sizeof count);
        }
        std::vector<std::shared_ptr<connection>> still;
        for (size_t i = 0; i < waiting.size(); ++i) {
            const std::shared_ptr<connection>& c = waiting[i];
            if (polled[i + 2].revents != 0 && !readFrom(c, now)) {
                continue;
            }
            if (now >= c->m_deadline) {
                if (c->m_started) {
                    refuseHead(c->m_fd, 408);
                }
                release(c->m_fd);  // an idle kept-alive connection ends without a word
                continue;
            }
            still.push_back(c);
        }
        waiting.swap(still);
        if (polled[1].revents != 0) {
            acceptSome(waiting, now, accept_from);
        }
    }
    for (const std::shared_ptr<connection>& c : waiting) {
        release(c->m_fd);
    }
}

// Accepts what is queued, up to kAcceptsAtOnce; beyond the cap, 503.
void webServer::state::acceptSome(std::vector<std::shared_ptr<connection>>& waiting, int64_t now,
                                  int64_t& accept_from)
{
    for (int i = 0; i < kAcceptsAtOnce; ++i) {
        const int fd = accept4(m_listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of file descriptors or memory: the queue waits a little.
                accept_from = now + kAcceptPause;
            }
            break;
        }
        if (m_open >= m_cap) {
            refuse(fd, 503, "too many connections\n");
            close(fd);
            continue;
        }
        ++m_open;
        const int yes = 1;
        // Each event goes out at once (the library writes a chunk in
        // pieces, which Nagle's algorithm would hold back).
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto c = std::make_shared<connection>();
        c->m_fd = fd;
        c->m_deadline = now + kHeadTime;
        waiting.push_back(c);
    }
}

// Takes what the client sent; false once the connection left the receiver.
bool webServer::state::readFrom(const std::shared_ptr<connection>& c, int64_t now)
{
    char buffer[4096];
    const size_t room = kMaxHead + 1 - c->m_bytes.size();
    const ssize_t n = recv(c->m_fd, buffer, std::min(room, sizeof buffer), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return true;
    }
    if (n <= 0) {
        release(c->m_fd);  // the client is gone
        return false;
    }
    if (!c->m_started) {
        c->m_started = true;
        c->m_deadline = now + kHeadTime;
    }
    if (c->m_bytes.capacity() < c->m_bytes.size() + static_cast<size_t>(n)) {
        c->m_bytes.reserve(std::min(kMaxHead + 1, 2 * (c->m_bytes.size() + n)));
    }
    c->m_bytes.append(buffer, static_cast<size_t>(n));
    return goOn(c);
}

// Looks at the head so far: a whole one goes to a worker, a refused one is
// answered and closed. False once the connection left the receiver.
bool webServer::state::goOn(const std::shared_ptr<connection>& c)
{
    const int head = scanHead(*c);
    if (head == kHeadIncomplete) {
        return true;
    }
    if (head == kHeadWhole) {
        dispatch(c);
    } else {
        refuseHead(c->m_fd, head);
        release(c->m_fd);
    }
    return false;
}

void webServer::state::dispatch(const std::shared_ptr<connection>& c)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_stopping) {
            m_serving.insert(c->m_fd);
            m_workers->enqueue([this, c] { serve(c); });
            return;
        }
    }
    release(c->m_fd);
}

// In a worker: the library answers the request; a connection kept alive
// goes back to the receiver with what followed the head.
void webServer::state::serve(const std::shared_ptr<connection>& c)
{
    const bool last = c->m_served + 1 >= kKeepAliveRequests;
    bool closed = false;
    t_closing = false;
    t_serving = c->m_fd;
    t_handed_over = false;
    requestStream stream(*c);
    const bool served = m_server.serve(stream, last, closed);
    t_serving = -1;
    if (t_handed_over) {
        return;  // an event stream: the stream writer has the connection
    }
    const bool keep = served && !closed && !last && !t_closing;
    c->nextRequest();
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_serving.erase(c->m_fd);
        if (keep && !m_stopping) {
            m_kept_alive.push_back(c);
            wake();
            return;
        }
        // Under the lock: stop() shuts down what m_serving holds, never a
        // descriptor that was closed and given to someone else.
        shutdown(c->m_fd, SHUT_RDWR);
        close(c->m_fd);
    }
    --m_open;
}

void webServer::state::release(int fd)
{
    shutdown(fd, SHUT_RDWR);
    close(fd);
    --m_open;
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
    m->m_server.set_keep_alive_timeout(kKeepAliveS);
    m->m_server.set_keep_alive_max_count(kKeepAliveRequests);
    m->m_server.set_payload_max_length(kMaxPayload);
    m->routes();
    int bound = -1;
    m->m_listening = openListener(address, port, bound);
    if (m->m_listening < 0) {
        return -1;
    }
    m->m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m->m_wake_writer = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m->m_wake < 0 || m->m_wake_writer < 0) {
        fprintf(stderr, "tovramon: --http: eventfd: %s\n", strerror(errno));
        return -1;
    }
    m->m_cap = connectionCap();
    m->m_server.setListening(m->m_listening);
    // The server's threads keep the stop signals blocked, so that a stop
    // reaches the run loop's thread and wakes its wait there.
    const stopSignalsBlocked blocked;
    m->m_workers.reset(new httplib::ThreadPool(kWorkers));
    m->m_receiver = std::thread([this] { m->receive(); });
    m->m_writer = std::thread([this] { m->writeStreams(); });
    return bound;
}

void webServer::serveHistory(std::function<std::string(int64_t)> history)
{
    m->m_history = std::move(history);
}

void webServer::publish(std::shared_ptr<const webSnapshot> snapshot)
{
    std::shared_ptr<const streamEvents> events = std::make_shared<streamEvents>(*snapshot);
    {
        std::lock_guard<std::mutex> hold(m->m_lock);
        m->m_latest.swap(snapshot);
        m->m_events.swap(events);
        ++m->m_version;
    }
    m->wakeWriter();
    // The old snapshot and its events, if this held their last references,
    // are freed here, outside the lock.
}

void webServer::drain(int timeout_ms)
{
    std::unique_lock<std::mutex> hold(m->m_lock);
    m->m_changed.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                          [this] { return m->m_streams == 0; });
}

void webServer::finishRequests(int timeout_ms)
{
    constexpr int kStepMs = 10;
    for (int waited = 0; waited < timeout_ms; waited += kStepMs) {
        {
            std::lock_guard<std::mutex> hold(m->m_lock);
            if (m->m_serving.empty()) {
                return;
            }
        }
        pauseFor(kStepMs * kNsPerMs);
    }
}

void webServer::stop()
{
    {
        std::lock_guard<std::mutex> hold(m->m_lock);
        m->m_stopping = true;
        m->m_server.setListening(INVALID_SOCKET);
        // A worker writing to a client that takes nothing fails at once.
        for (int fd : m->m_serving) {
            shutdown(fd, SHUT_RDWR);
        }
    }
    m->m_changed.notify_all();
    if (m->m_receiver.joinable()) {
        m->wake();
        m->m_receiver.join();
    }
    if (m->m_writer.joinable()) {
        m->wakeWriter();
        m->m_writer.join();
    }
    if (m->m_workers) {
        m->m_workers->shutdown();
        m->m_workers.reset();
    }
    for (const std::shared_ptr<connection>& c : m->m_kept_alive) {
        m->release(c->m_fd);
    }
    m->m_kept_alive.clear();
    for (const eventStream& stream : m->m_handed) {
        m->release(stream.m_fd);  // handed over after the writer stopped
    }
    m->m_handed.clear();
    for (int* fd : {&m->m_listening, &m->m_wake, &m->m_wake_writer}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

int webServer::streams() const
{
    std::lock_guard<std::mutex> hold(m->m_lock);
    return m->m_streams;
}
