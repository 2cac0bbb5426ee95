// What the web tests share: recorded logs written from the cluster driver's
// own frames, the monitor run as a process, and plain HTTP requests.
#ifndef WEB_SUPPORT_H
#define WEB_SUPPORT_H

#include <linux/can.h>
#include <string>
#include <sys/types.h>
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
    // stdin_fd, if not -1, becomes the monitor's standard input.
    monitorProcess(const std::vector<std::string>& args, const std::string& folder,
                   int stdin_fd = -1);
    ~monitorProcess();
    // Waits for "tovramon: http://HOST:PORT/"; returns the port, -1 if the
    // process ended first or 10 s passed.
    int waitForPort();
    // Waits for the end; returns the exit status (-1 on a signal or after 60 s).
    int wait();
    void signal(int number);
    std::string err() const;
    std::string out() const;

private:
    pid_t m_pid = -1;
    std::string m_out;
    std::string m_err;
    int m_status = -1;
};

// A client of /events on 127.0.0.1:port, its request sent; -1 on failure.
// receive_buffer > 0 sets a small receive queue (a client that never reads).
int openEventStream(int port, int receive_buffer);

// Everything the peer sends on fd until it closes.
std::string readToEnd(int fd);

// One HTTP/1.0 exchange on 127.0.0.1:port: the request as given, the whole
// response as read until the server closes.
std::string exchange(int port, const std::string& request);
// The status code of a response, 0 if there is none.
int statusOf(const std::string& response);
// The body of a response.
std::string bodyOf(const std::string& response);

// Where tovramon was built (set by the build).
const char* monitorPath();

}  // namespace web

#endif
