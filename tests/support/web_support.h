// What the web tests share: recorded logs written from the cluster driver's
// own frames, the monitor run as a process, and plain HTTP requests.
#ifndef WEB_SUPPORT_H
#define WEB_SUPPORT_H

#include <atomic>
#include <linux/can.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace web {

// One state of the cluster, set through tovra's setters.
struct clusterState {
    unsigned char m_mph;
    unsigned short m_rpm;
    unsigned char m_coolant;  // degrees C, as setCWTemp takes it
    unsigned char m_lamps;
};

// The frames of one sendData() of each state, as tovra writes them.
std::vector<can_frame> clusterFrames(const std::vector<clusterState>& states);

// Writes frames as a candump log, one every period_us from t0_us.
void writeLog(const std::string& path, const std::vector<can_frame>& frames, long long t0_us,
              long long period_us, const char* interface = "vcan0");

// A temporary folder, removed with its files at the end of the test.
class tempFolder {
public:
    tempFolder();
    ~tempFolder();
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// tovramon with args, its standard output and error going to files; the
// URL it prints is read from standard error when asked.
class monitorProcess {
public:
    // stdin_fd, if not -1, becomes the monitor's standard input;
    // open_files, if not 0, its limit of open files (soft and hard);
    // program, if given, is a copy of the build's tovramon to run instead.
    monitorProcess(const std::vector<std::string>& args, const std::string& folder,
                   int stdin_fd = -1, int open_files = 0, const std::string& program = "");
    ~monitorProcess();
    // Waits for "tovramon: http://HOST:PORT/"; returns the port, -1 if the
    // process ended first or 10 s passed.
    int waitForPort();
    // Waits at most 10 s for text on standard error; whether it came.
    bool waitForErr(const std::string& text) const;
    // Waits for the end; returns the exit status (-1 on a signal or after
    // timeout_s).
    int wait(int timeout_s = 60);
    void signal(int number);
    pid_t pid() const { return m_pid; }
    // The process's resident memory in KiB, as the kernel counts it; -1
    // once it ended.
    long residentKiB() const;
    std::string err() const;
    std::string out() const;

private:
    pid_t m_pid = -1;
    std::string m_out;
    std::string m_err;
    int m_status = -1;
};

// The monitor replaying a log that comes through a pipe (--replay - --fast
// --http 127.0.0.1:0, then more_args), so that clients connect before the
// frames. It listens once a first line came: one is sent, a frame the
// cluster does not use.
class pipedMonitor {
public:
    pipedMonitor(const std::string& folder, const std::vector<std::string>& more_args = {});
    ~pipedMonitor();
    pipedMonitor(const pipedMonitor&) = delete;
    pipedMonitor& operator=(const pipedMonitor&) = delete;
    monitorProcess& process() { return *m_process; }
    // Its port; -1 if it did not listen.
    int port() const { return m_port; }
    // Writes lines of the log whole; whether they went.
    bool feed(const std::string& lines);
    // Ends the log, and so the run.
    void end();

private:
    int m_log = -1;  // the pipe's write end
    std::unique_ptr<monitorProcess> m_process;
    int m_port = -1;
};

// A socket connected to 127.0.0.1:port; -1 on failure.
int connectTo(int port);

// A client of /events on 127.0.0.1:port, its request sent; -1 on failure.
// receive_buffer > 0 sets a small receive queue (a client that never reads).
int openEventStream(int port, int receive_buffer);

// Everything the peer sends on fd until it closes.
std::string readToEnd(int fd);

// One HTTP/1.0 exchange on 127.0.0.1:port: the request as given, the whole
// response as read until the server closes.
std::string exchange(int port, const std::string& request);
// What a server sent on a connection within a time.
struct answer {
    std::string m_text;
    double m_first_s = -1;  // seconds until its first byte; -1: nothing came
    bool m_closed = false;  // the server closed (else the time ran out)
};
// Reads fd until the server closes or timeout_ms passed.
answer readAnswer(int fd, int timeout_ms);
// One exchange on 127.0.0.1:port: the request sent whole, then what comes
// within timeout_ms; m_first_s counts from the request's end.
answer ask(int port, const std::string& request, int timeout_ms);

// A request head without end: head, then line again and again until the
// server answers or closes, or max_bytes went; then what the server says
// within 2 s. sent counts the bytes the kernel took.
answer flood(int port, const std::string& head, const std::string& line, size_t max_bytes,
             size_t& sent);

// Raises this process's soft limit of open files toward the hard one;
// whether files fit.
bool roomForFiles(size_t files);

// Connections that hold a server without ever finishing a request: idle
// ones that send nothing, and trickling ones that send a request line and
// then one header byte every period_ms, from a thread of their own until
// destroyed. With renew, each one the server closes is opened again (a
// steady load).
class slowClients {
public:
    slowClients(int port, int idle, int trickling, int period_ms, bool renew);
    ~slowClients();
    slowClients(const slowClients&) = delete;
    slowClients& operator=(const slowClients&) = delete;

    int opened() const;  // connections made so far
    int open() const;    // connections open now
    // The answers of the closed ones by status (0: closed without one).
    std::map<int, int> answers() const;
    // The longest time from a connection's start to the server's close.
    double longestLife() const;

private:
    struct client {
        int m_fd;
        bool m_trickles;
        double m_start;
        std::string m_got;
    };
    void run();
    bool add(bool trickles);
    void end(client& c);

    const int m_port;
    const int m_period_ms;
    const bool m_renew;
    std::vector<client> m_clients;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    int m_opened = 0;
    int m_open = 0;
    std::map<int, int> m_answers;
    double m_longest = 0;
    std::thread m_thread;
};

// The status code of a response, 0 if there is none.
int statusOf(const std::string& response);
// The body of a response.
std::string bodyOf(const std::string& response);

// Where tovramon was built (set by the build).
const char* monitorPath();

}  // namespace web

#endif
