// The monitor program run in a test, its main built in under another name
// (tovramon_main, from the test's tovramon_under_test objects), on the fake
// system calls: the frames of the real encoders, runs with their output
// captured, on a file or on a pseudo-terminal, and a scratch folder.
#ifndef MONITOR_RUN_H
#define MONITOR_RUN_H

#include <ctime>
#include <linux/can.h>
#include <string>
#include <sys/time.h>
#include <vector>

// The monitor's main, built into the test under another name.
int tovramon_main(int argc, char** argv);

namespace support {

// The frames of n demo cycles (speed k, rpm 100 k, temperature 40 + k,
// display 0x05), as the real encoders write them.
std::vector<can_frame> demoSets(int n);

struct MonitorRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the monitor on the fake with the frames queued (after fake::reset()).
// Its socket is an eventfd that always polls readable; read() hands out the
// queued frames. Receive times start at stamp_base, by default in the future,
// so that the monitor never sees the bus fall quiet while it runs.
// With capture_out false, standard output stays as it is; with stdout_path,
// it goes to that file instead, and out is what the file holds afterwards
// (for a regular file).
MonitorRun runMonitorWith(std::vector<std::string> args, bool capture_out, const char* stdout_path,
                          timeval stamp_base = timeval{time(nullptr) + 3600, 0});

MonitorRun runMonitor(std::vector<std::string> args, bool capture_out = true);

// The monitor with its standard output on the file at stdout_path.
MonitorRun runMonitorTo(std::vector<std::string> args, const char* stdout_path);

// A new pseudo-terminal: returns its terminal end, with master set to the
// other end, from which a test reads what the terminal was sent.
int openPseudoTerminal(int& master);

// TERM set to a given type while it lives, and put back as it was: what the
// dashboard draws depends on it, never on the environment the tests run in.
class termSetting {
public:
    explicit termSetting(const char* term);
    ~termSetting();
    termSetting(const termSetting&) = delete;
    termSetting& operator=(const termSetting&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// Runs the monitor like runMonitor, with standard output on a new 80 x 24
// pseudo-terminal of type term; out is what the terminal received.
MonitorRun runMonitorOnTerminal(const char* term, std::vector<std::string> args);

std::vector<std::string> linesOf(const std::string& text);

// What the file at path holds (empty if it cannot be read).
std::string fileText(const std::string& path);

// A scratch folder that is removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder();
    // In process, not by a shell: a child would escape the memory checker.
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> names() const;

private:
    std::string m_path;
};

}  // namespace support

#endif
