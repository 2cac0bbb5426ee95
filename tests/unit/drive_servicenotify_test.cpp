// What tovradrive tells the service manager: the datagrams of the sd_notify
// protocol (plain "KEY=VALUE" lines) received on a socket of the test's own,
// the watchdog's pace, and nothing at all outside a service.
#include "monoclock.h"
#include "output_capture.h"
#include "servicenotify.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;

// A datagram socket standing for the service manager's NOTIFY_SOCKET.
class fakeManager {
public:
    fakeManager()
    {
        // A writable array, because mkdtemp replaces the six X in place with the name it made.
        char folder[] = "/tmp/tovra-test-XXXXXX";
        EXPECT_NE(mkdtemp(folder), nullptr);
        m_folder = folder;
        m_path = m_folder + "/notify";
        // Nonblocking, so that received() ends once the queue is empty instead of waiting for
        // another datagram.
        m_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most one byte less than the field is copied; the address was zeroed before, so the
        // path stays terminated.
        m_path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~fakeManager()
    {
        close(m_fd);
        // The socket's file has to go first, since rmdir removes only an empty folder.
        unlink(m_path.c_str());
        rmdir(m_folder.c_str());
    }
    const std::string& path() const { return m_path; }
    // Every datagram received so far.
    std::vector<std::string> received()
    {
        std::vector<std::string> messages;
        char buffer[4096];
        ssize_t length;
        // Reading takes the datagrams off the queue, so each call returns just what came since the
        // last one. An empty datagram has length 0 and still counts; the loop ends on -1.
        while ((length = recv(m_fd, buffer, sizeof buffer, 0)) >= 0) {
            messages.emplace_back(buffer, static_cast<size_t>(length));
        }
        return messages;
    }

private:
    std::string m_folder;
    std::string m_path;
    int m_fd = -1;
};

// The environment a service manager gives: the socket and the watchdog.
void setServiceEnvironment(const std::string& socket, const char* watchdogUsec)
{
    setenv("NOTIFY_SOCKET", socket.c_str(), 1);
    if (watchdogUsec != nullptr) {
        setenv("WATCHDOG_USEC", watchdogUsec, 1);
        // This process's own id, which addresses the watchdog to the service under test.
        setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
    } else {
        // The environment outlives a test within one process, so values left by an earlier one are
        // removed.
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
    }
}

void clearServiceEnvironment()
{
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
}

TEST(ServiceNotify, ReadyWatchdogStopping)
{
    fakeManager manager;
    setServiceEnvironment(manager.path(), "1000000");  // WatchdogSec=1
    serviceNotify service;
    // Ten seconds ahead is far beyond half the interval, so only the missing ready() can keep this
    // call silent.
    service.alive(monotonicNs() + 10000 * kMs);  // the sweep's sets, before ready
    EXPECT_EQ(manager.received(), std::vector<std::string>{});
    service.ready("vcan0, a set every 100 ms, fixed values");
    const int64_t readyAt = monotonicNs();
    EXPECT_EQ(manager.received(),
              std::vector<std::string>{"READY=1\nSTATUS=vcan0, a set every 100 ms, fixed values"});

    // Half the interval: 500 ms after ready, then 500 ms after each one sent.
    const struct {
        int64_t after_ms;
        bool sent;
    } sets[] = {{100, false}, {400, false}, {600, true}, {700, false}, {1050, false}, {1150, true}};
    for (const auto& set : sets) {
        // The time is handed in, so the test need not sleep. After the message at 600 ms, 1050 is
        // only 450 ms later and stays silent, while 1150 is 550 ms later and sends. Counting in
        // fixed steps from ready would already send at 1050.
        service.alive(readyAt + set.after_ms * kMs);
        const std::vector<std::string> expected =
            set.sent ? std::vector<std::string>{"WATCHDOG=1"} : std::vector<std::string>{};
        EXPECT_EQ(manager.received(), expected) << "a set " << set.after_ms << " ms after ready";
    }
    service.stopping();
    EXPECT_EQ(manager.received(), std::vector<std::string>{"STOPPING=1"});
    clearServiceEnvironment();
}

TEST(ServiceNotify, NoWatchdogAsked)
{
    fakeManager manager;
    // No WatchdogSec=; and one meant for another process (WATCHDOG_PID).
    for (const char* pid : {static_cast<const char*>(nullptr), "1"}) {
        // Passing null removes both watchdog variables, so the first round has none; the second
        // then sets them with process id 1.
        setServiceEnvironment(manager.path(), nullptr);
        if (pid != nullptr) {
            setenv("WATCHDOG_USEC", "1000000", 1);
            setenv("WATCHDOG_PID", pid, 1);
        }
        // Constructed anew in each round, after the environment is in place.
        serviceNotify service;
        service.ready("up");
        service.alive(monotonicNs() + 10000 * kMs);
        EXPECT_EQ(manager.received(), std::vector<std::string>{"READY=1\nSTATUS=up"});
    }
    clearServiceEnvironment();
}

TEST(ServiceNotify, OutsideAServiceSilent)
{
    // The test run may itself have been started with these variables set.
    clearServiceEnvironment();
    support::OutputCapture err(2);
    serviceNotify service;
    service.ready("up");
    service.alive(monotonicNs() + 10000 * kMs);
    service.stopping();
    EXPECT_EQ(err.text(), "");
}

TEST(ServiceNotify, LostManagerReportedOnce)
{
    setServiceEnvironment("/tmp/tovra-test-no-such-socket", "1000000");
    support::OutputCapture err(2);
    serviceNotify service;
    service.ready("up");
    // Eight calls, from 600 to 4800 ms, each more than the 500 ms half interval after the one
    // before, so a message is due at each of them.
    for (int64_t ms = 600; ms < 5000; ms += 600) {
        service.alive(monotonicNs() + ms * kMs);
    }
    // One line for each kind of message: the first watchdog failure is reported even though ready
    // had already failed, and the repeats add nothing.
    EXPECT_EQ(err.text(),
              "tovradrive: sd_notify READY=1: No such file or directory\n"
              "tovradrive: sd_notify WATCHDOG=1: No such file or directory\n");
    clearServiceEnvironment();
}

}  // namespace
