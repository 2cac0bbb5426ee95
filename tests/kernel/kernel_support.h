// Helpers for the tests that run against a real SocketCAN stack (vcan0 and
// vcan1 up, can-utils in PATH): sockets with read time-outs, an independent
// raw observer socket, links and interfaces, child processes with time-outs.
// Frames, output capture and the perror line come from the test support
// library.
#ifndef KERNEL_SUPPORT_H
#define KERNEL_SUPPORT_H

#include "probe.h"

#include <array>
#include <gtest/gtest.h>
#include <linux/can.h>
#include <string>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace kt {

// A frame the cluster must receive: identifier and its eight data bytes.
using Bytes = std::array<unsigned, 8>;
struct Expected {
    canid_t id;
    Bytes data;
};

// The cluster's two-byte form of speed and engine speed: value / 250, value % 250.
inline unsigned hi(unsigned value)
{
    return value / 250;
}
inline unsigned lo(unsigned value)
{
    return value % 250;
}

// Read time-out of every test socket: generous, the guest is emulated.
constexpr int kReadTimeoutMs = 3000;
// How long to wait for a frame that must not come.
constexpr int kSilenceMs = 300;

// Path of the tovrademo binary (set by main from --tovrademo=PATH or the
// environment variable TOVRADEMO); empty when not given.
extern std::string g_tovrademo;

// Empty if PF_CAN raw sockets work and vcan0 and vcan1 exist and are up;
// otherwise why not. Computed once.
const std::string& canUnavailableReason();
// Empty if the program is found in PATH, otherwise a reason.
std::string missingTool(const char* program);

// Fixture for every test here: skips (with the reason) when there is no CAN.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override;
};

// Skips the current test unless we may change network links (root).
#define KT_REQUIRE_ROOT()                                                                          \
    do {                                                                                           \
        if (geteuid() != 0) {                                                                      \
            GTEST_SKIP() << "changing network links needs root (euid " << geteuid() << ")";        \
        }                                                                                          \
    } while (0)

#define KT_REQUIRE_TOOL(program)                                                                   \
    do {                                                                                           \
        const std::string kt_why = ::kt::missingTool(program);                                     \
        if (!kt_why.empty()) {                                                                     \
            GTEST_SKIP() << kt_why;                                                                \
        }                                                                                          \
    } while (0)

// The probe of the socket layer with what the kernel holds for its socket
// in reach, and read time-outs.
class TestSocket : public support::Probe {
public:
    // SO_RCVTIMEO on the current socket; false if setsockopt failed.
    bool setReadTimeout(int ms = kReadTimeoutMs);
    // connect() and then the read time-out; returns connect's result.
    int connectWithTimeout(const char* interface);
    // One read(2) on the socket, bypassing readMsg's user-space filter:
    // what the kernel delivered. False on time-out or error.
    bool rawRead(can_frame* frame);
    // The receive rules the kernel holds for this socket (CAN_RAW_FILTER).
    std::vector<can_filter> kernelRules();
    // An int-valued option at level SOL_CAN_RAW, as the kernel has it.
    int rawOption(int option);
};

// A plain raw CAN socket, independent of the code under test.
class RawSocket {
public:
    explicit RawSocket(const char* interface);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool ok() const { return m_fd > 0; }
    int fd() const { return m_fd; }
    // Waits up to timeout_ms; false on time-out.
    bool read(can_frame* frame, int timeout_ms = kReadTimeoutMs);
    // read() and then the receive time stamp (SIOCGSTAMP).
    bool readStamped(can_frame* frame, timeval* stamp, int timeout_ms = kReadTimeoutMs);
    // True if no frame arrives within ms.
    bool silentFor(int ms = kSilenceMs);
    bool write(const can_frame& frame);
    // Time stamping on, with a frame read and stamped, then a pause, so that
    // the frames that follow carry their true receive times.
    bool primeTimestamps(const char* interface);

private:
    int m_fd = -1;
    std::string m_interface;
};

// Number of open descriptors of this process.
int openDescriptors();

// Runs `ip ARGS` (iproute2); true on exit status 0. Output goes to stderr.
bool ip(const std::string& args);

// Puts a link down for its lifetime and brings it up again afterwards.
class LinkDown {
public:
    explicit LinkDown(std::string interface);
    ~LinkDown();
    LinkDown(const LinkDown&) = delete;
    LinkDown& operator=(const LinkDown&) = delete;
    bool ok() const { return m_ok; }
    bool restore();

private:
    std::string m_interface;
    bool m_ok;
    bool m_restored = false;
};

// A vcan interface created for one test, removed afterwards.
class ExtraVcan {
public:
    explicit ExtraVcan(std::string name);
    ~ExtraVcan();
    ExtraVcan(const ExtraVcan&) = delete;
    ExtraVcan& operator=(const ExtraVcan&) = delete;
    bool ok() const { return m_ok; }

private:
    std::string m_name;
    bool m_ok;
};

// A child process (no shell) with stdout and stderr in temporary files.
class Child {
public:
    explicit Child(std::vector<std::string> argv);
    ~Child();  // kills the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return m_pid > 0; }
    // True if the child is still running (not reaped).
    bool running();
    // Waits up to timeout_ms for the end; true if it ended.
    bool wait(int timeout_ms);
    // Sends sig and waits up to timeout_ms; SIGKILL if it is still there.
    void stop(int sig, int timeout_ms = 3000);
    // Exit code if it exited normally, else -1.
    int exitCode() const;
    // Signal number if a signal ended it, else 0.
    int termSignal() const;
    std::string out() const;
    std::string err() const;
    std::string describe() const;

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_reaped = false;
    std::string m_out_path;
    std::string m_err_path;
    std::string m_command;
};

// Whole microseconds between two time stamps (b - a).
long long microsBetween(const timeval& a, const timeval& b);
timeval now();
void sleepMs(int ms);

}  // namespace kt

#endif
