/*
 * Prepares input for the monitor, starts it as a child process and talks to its web server over
 * loopback sockets. Frames recorded from the encoder become log files, or lines are fed through a
 * pipe; the child's output goes to files that are read again whenever a test asks. The port comes
 * from the address the child prints on standard error, so waitForPort has to succeed before a
 * client function can connect. The clients range from a single request to a flood of header lines
 * and a background thread that holds many slow connections open.
 */
#include "web_support.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "fake_syscalls.h"
#include "tovra.h"

namespace web {

// Returns one batch of frames per state, taken from the fake's record of write calls, or an empty
// list if the connection fails. The fake is reset on entry, so whatever a test had queued there is
// lost.
std::vector<can_frame> clusterFrames(const std::vector<clusterState>& states)
{
    fake::reset();
    std::vector<can_frame> frames;
    {
        tovra cluster;
        if (cluster.connect("vcan0") != 0) {
            return frames;
        }
        cluster.setDisplay(0x05);
        for (const clusterState& state : states) {
            cluster.setMph(state.m_mph);
            cluster.setDisplayMph(state.m_mph);
            cluster.setRpm(state.m_rpm);
            cluster.setCWTemp(state.m_coolant);
            cluster.setLamps(state.m_lamps);
            cluster.sendData();
        }
    }
    for (const fake::Call& call : fake::calls("write")) {
        frames.push_back(fake::frameOf(call));
    }
    fake::reset();
    return frames;
}

// Writes one log line per frame with evenly spaced stamps. With t0_us 1700000000000000 and
// period_us 10000, the second line starts with (1700000000.010000). Identifiers are cut to their
// 11 standard bits, so this suits standard data frames only.
void writeLog(const std::string& path, const std::vector<can_frame>& frames, long long t0_us,
              long long period_us, const char* interface)
{
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) {
        return;
    }
    long long t = t0_us;
    for (const can_frame& frame : frames) {
        fprintf(file, "(%lld.%06lld) %s %03X#", t / 1000000, t % 1000000, interface,
                frame.can_id & CAN_SFF_MASK);
        for (int i = 0; i < frame.can_dlc; ++i) {
            fprintf(file, "%02X", frame.data[i]);
        }
        fputc('\n', file);
        t += period_us;
    }
    fclose(file);
}

tempFolder::tempFolder()
{
    char path[] = "/tmp/tovramon-web-XXXXXX";
    // On failure m_path stays empty, which tells the destructor that there is nothing to remove.
    if (mkdtemp(path) != nullptr) {
        m_path = path;
    }
}

// In process: no shell to start, no path to quote.
tempFolder::~tempFolder()
{
    if (!m_path.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);
        if (error) {
            fprintf(stderr, "could not remove %s: %s\n", m_path.c_str(), error.message().c_str());
        }
    }
}

namespace {

// Seconds on the steady clock, which no change of the system time moves; only differences between
// two values mean anything.
double nowS()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

// Starts the program with its output in files of its own: the serial number keeps several
// processes in one folder apart. A stdin_fd below 0 leaves standard input as it is, and open_files
// of 0 or less leaves the limit alone. The constructor does not wait for the program to start.
monitorProcess::monitorProcess(const std::vector<std::string>& args, const std::string& folder,
                               int stdin_fd, int open_files, const std::string& program)
{
    const char* path = program.empty() ? monitorPath() : program.c_str();
    static int serial = 0;
    ++serial;
    m_out = folder + "/out" + std::to_string(serial);
    m_err = folder + "/err" + std::to_string(serial);
    m_pid = fork();
    if (m_pid == 0) {
        const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (stdin_fd >= 0) {
            // The copy made by dup2 is not close-on-exec, so it survives execv while the pipe ends
            // made with O_CLOEXEC close. A child that kept the writing end would never see the end
            // of its own input.
            dup2(stdin_fd, 0);
        }
        // Lowered only after the output files are open, and kept across execv.
        if (open_files > 0) {
            const rlimit limit{static_cast<rlim_t>(open_files), static_cast<rlim_t>(open_files)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // In a cross build the program runs through the build's emulator
        // (qemu-user), as CTest runs the test programs.
        const char* emulator = TOVRA_TEST_EMULATOR;
        std::vector<char*> argv;
        if (emulator[0] != '\0') {
            argv.push_back(const_cast<char*>(emulator));
        }
        argv.push_back(const_cast<char*>(path));
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers the child
        // inherited from the test, which would otherwise run or be written twice.
        _exit(127);
    }
}

monitorProcess::~monitorProcess()
{
    // m_pid is -1 once a wait has reaped the child, so a number the system may have given to
    // another process is not signalled.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

pipedMonitor::pipedMonitor(const std::string& folder, const std::vector<std::string>& more_args)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> args{"--replay", "-", "--fast", "--http", "127.0.0.1:0"};
    args.insert(args.end(), more_args.begin(), more_args.end());
    m_process.reset(new monitorProcess(args, folder, ends[0]));
    // The child has its own copy of the reading end; with none left here, a write fails once the
    // child is gone instead of blocking on a full pipe.
    close(ends[0]);
    m_log = ends[1];
    // The first log line goes in before the wait for the port, so the monitor has input to read
    // while it starts.
    if (feed("(1700000000.000000) vcan0 7DF#0102\n")) {
        m_port = m_process->waitForPort();
    }
}

pipedMonitor::~pipedMonitor()
{
    end();
}

// A pipe may take only part of the text, so the loop goes on from where the last write stopped.
// After end() the result is false, even for empty text.
bool pipedMonitor::feed(const std::string& lines)
{
    size_t done = 0;
    while (m_log >= 0 && done < lines.size()) {
        const ssize_t n = write(m_log, lines.data() + done, lines.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return m_log >= 0;
}

void pipedMonitor::end()
{
    if (m_log >= 0) {
        close(m_log);
        m_log = -1;
    }
}

// Polls standard error for up to 10 seconds until the address is there, and returns its port, or
// -1 on a time-out or an early exit.
int monitorProcess::waitForPort()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = err();
        const size_t at = text.find("http://127.0.0.1:");
        if (at != std::string::npos && text.find('/', at + 17) != std::string::npos) {
            return atoi(text.c_str() + at + 17);
        }
        if (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            // The exit status is kept in m_status, so a later wait() returns it at once.
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

bool monitorProcess::waitForErr(const std::string& text) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (err().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Returns the exit code, or -1 if the time ran out or a signal ended the process. After a time-out
// the process is still running, and wait() may be called again.
int monitorProcess::wait(int timeout_s)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (m_pid > 0 && std::chrono::steady_clock::now() < until) {
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (m_pid > 0) {
        return -1;
    }
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

void monitorProcess::signal(int number)
{
    if (m_pid > 0) {
        kill(m_pid, number);
    }
}

long monitorProcess::residentKiB() const
{
    if (m_pid <= 0) {
        return -1;
    }
    const std::string status = readFile("/proc/" + std::to_string(m_pid) + "/status");
    // The leading newline ties the match to the start of a line. The search text has 7 characters;
    // one more skips the separator after the colon, and atol skips the remaining blanks.
    const size_t at = status.find("\nVmRSS:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + 8);
}

std::string monitorProcess::err() const
{
    return readFile(m_err);
}

std::string monitorProcess::out() const
{
    return readFile(m_out);
}

namespace {

// A socket to 127.0.0.1:port with receive_buffer and send_buffer (each if
// > 0) as its queues.
int connectWith(int port, int receive_buffer, int send_buffer = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Queue sizes are set before connect, because TCP settles its window scaling during the
    // handshake.
    if (receive_buffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    if (send_buffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends all of text; false once the server refused more.
bool sendAll(int fd, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return; SIGPIPE would end the whole
        // test program.
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int connectTo(int port)
{
    return connectWith(port, 0);
}

int openEventStream(int port, int receive_buffer)
{
    const int fd = connectWith(port, receive_buffer);
    if (fd >= 0 && !sendAll(fd, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
        close(fd);
        return -1;
    }
    return fd;
}

// Blocks until the server closes or resets the connection, with no time limit; for a connection
// that may stay open, readAnswer is the one to use.
std::string readToEnd(int fd)
{
    std::string seen;
    char buffer[65536];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        seen.append(buffer, static_cast<size_t>(n));
    }
    return seen;
}

std::string exchange(int port, const std::string& request)
{
    const int fd = connectTo(port);
    if (fd < 0) {
        return "";
    }
    sendAll(fd, request);  // the server may refuse before the whole request is in
    const std::string response = readToEnd(fd);
    close(fd);
    return response;
}

// Collects what arrives until the server closes or timeout_ms has passed, and notes the delay to
// the first bytes. A server that keeps the connection open costs the caller the full time.
answer readAnswer(int fd, int timeout_ms)
{
    answer got;
    const double start = nowS();
    const double until = start + timeout_ms / 1000.0;
    char buffer[65536];
    for (double now = start; now < until; now = nowS()) {
        pollfd polled{fd, POLLIN, 0};
        // The cast rounds down, so 0.4 ms left would become a poll of 0 and a busy loop; adding 1
        // makes it wait 1 ms.
        if (poll(&polled, 1, static_cast<int>((until - now) * 1000) + 1) <= 0) {
            continue;
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n <= 0) {
            got.m_closed = true;  // closed, or reset after what it sent
            break;
        }
        if (got.m_first_s < 0) {
            got.m_first_s = nowS() - start;
        }
        got.m_text.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

answer ask(int port, const std::string& request, int timeout_ms)
{
    const int fd = connectTo(port);
    if (fd < 0) {
        return answer{};
    }
    sendAll(fd, request);
    const answer got = readAnswer(fd, timeout_ms);
    close(fd);
    return got;
}

// Sends head once and then line over and over, until about max_bytes are out, the server stops
// taking them or 60 seconds pass; sent tells how much the kernel accepted. The last send may pass
// max_bytes by less than one block.
answer flood(int port, const std::string& head, const std::string& line, size_t max_bytes,
             size_t& sent)
{
    sent = 0;
    // A small send queue of its own: what the kernel took is close to what
    // reached the server.
    const int fd = connectWith(port, 0, 65536);
    if (fd < 0) {
        return answer{};
    }
    std::string block;
    // Builds a block of whole lines: a 100-byte line is repeated 656 times, giving 65600 bytes. An
    // empty line would never fill it.
    while (block.size() < 65536) {
        block += line;
    }
    std::string next = head;
    const double until = nowS() + 60;
    while (sent < max_bytes && nowS() < until) {
        pollfd polled{fd, POLLIN | POLLOUT, 0};
        if (poll(&polled, 1, 2000) <= 0 || (polled.revents & POLLOUT) == 0) {
            break;  // an answer, a close, or a server that takes nothing
        }
        const ssize_t n = send(fd, next.data(), next.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
        // Only the accepted part is dropped, so a partial send continues mid-line and the server
        // sees an unbroken stream of lines.
        next.erase(0, static_cast<size_t>(n));
        if (next.empty()) {
            next = block;
        }
    }
    const answer got = readAnswer(fd, 2000);
    close(fd);
    return got;
}

// Raises the soft limit as far as the hard one allows and tells whether that is enough. For 1000
// files 1064 are wanted; with a hard limit of 1024 the result is false.
bool roomForFiles(size_t files)
{
    const rlim_t wanted = static_cast<rlim_t>(files) + 64;  // beside what the test has open
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return false;
    }
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur >= wanted;
}

slowClients::slowClients(int port, int idle, int trickling, int period_ms, bool renew)
    : m_port(port), m_period_ms(period_ms), m_renew(renew)
{
    // Idle clients come first: with idle 2 and trickling 3, indexes 2 to 4 trickle.
    for (int i = 0; i < idle + trickling; ++i) {
        add(i >= idle);
    }
    // Started last, because add() changes m_clients without the lock. From here until the join in
    // the destructor the list belongs to the thread; m_lock covers only the figures the getters
    // return.
    m_thread = std::thread([this] { run(); });
}

slowClients::~slowClients()
{
    // run() waits about 50 ms at most in each poll, so it notices the flag soon. The sockets are
    // closed only after the join, when nothing uses them any more.
    m_stop = true;
    m_thread.join();
    for (const client& c : m_clients) {
        close(c.m_fd);
    }
}

int slowClients::opened() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_opened;
}

int slowClients::open() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_open;
}

std::map<int, int> slowClients::answers() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_answers;
}

double slowClients::longestLife() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_longest;
}

bool slowClients::add(bool trickles)
{
    const int fd = connectTo(m_port);
    if (fd < 0) {
        return false;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (trickles) {
        // No blank line ends these headers, so the request stays incomplete, and each later "a"
        // only lengthens the X-Slow value.
        const char start[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
        send(fd, start, sizeof start - 1, MSG_NOSIGNAL);
    }
    m_clients.push_back(client{fd, trickles, nowS(), ""});
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_opened;
    ++m_open;
    return true;
}

void slowClients::end(client& c)
{
    close(c.m_fd);
    // Marks the client for removal. Erasing it here would shift the list while run() is still
    // walking it by index.
    c.m_fd = -1;
    std::lock_guard<std::mutex> hold(m_lock);
    --m_open;
    // A connection closed without a status line is counted under 0.
    ++m_answers[statusOf(c.m_got)];
    m_longest = std::max(m_longest, nowS() - c.m_start);
}

// Each round polls all clients, reads what came, sends the trickle byte when it is due, then
// removes ended clients and opens their replacements. The list changes size only after the inner
// loop, since polled[i] must belong to m_clients[i].
void slowClients::run()
{
    std::vector<pollfd> polled;
    double next_byte = nowS() + m_period_ms / 1000.0;
    while (!m_stop) {
        polled.clear();
        for (const client& c : m_clients) {
            polled.push_back({c.m_fd, POLLIN, 0});
        }
        const double wait_s = std::min(0.05, std::max(0.0, next_byte - nowS()));
        poll(polled.data(), polled.size(), static_cast<int>(wait_s * 1000) + 1);
        const bool tick = nowS() >= next_byte;
        if (tick) {
            // Counted from the planned time, not from now, so delays do not add up: with a period
            // of 200 ms, a byte sent 30 ms late is still followed by one due on the original
            // schedule.
            next_byte += m_period_ms / 1000.0;
        }
        char buffer[4096];
        int renew_idle = 0;
        int renew_trickling = 0;
        for (size_t i = 0; i < m_clients.size(); ++i) {
            client& c = m_clients[i];
            if (polled[i].revents != 0) {
                const ssize_t n = recv(c.m_fd, buffer, sizeof buffer, 0);
                // Past 4096 stored bytes, further data is read but dropped, which bounds the
                // memory and still keeps the status line.
                if (n > 0 && c.m_got.size() < 4096) {
                    c.m_got.append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    (c.m_trickles ? renew_trickling : renew_idle) += 1;
                    end(c);
                    continue;
                }
            }
            if (tick && c.m_trickles) {
                send(c.m_fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                       [](const client& c) { return c.m_fd < 0; }),
                        m_clients.end());
        // Replacements keep the mix: as many idle clients as ended are opened first, then the
        // trickling ones. A connection that fails here is not tried again.
        for (int i = 0; m_renew && i < renew_idle + renew_trickling; ++i) {
            add(i >= renew_idle);
        }
    }
}

int statusOf(const std::string& response)
{
    // "HTTP/1.1 200" has 12 characters and its code starts at index 9; anything shorter or
    // different gives 0.
    if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) {
        return 0;
    }
    return atoi(response.c_str() + 9);
}

std::string bodyOf(const std::string& response)
{
    // The body starts after the 4 characters of the blank line; without one the headers are
    // incomplete and the result is empty.
    const size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

const char* monitorPath()
{
    return TOVRAMON_PATH;
}

}  // namespace web
