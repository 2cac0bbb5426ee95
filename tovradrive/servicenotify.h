// What tovradrive tells the service manager when systemd runs it as a
// service (Type=notify): that it is ready, that its sending loop is alive
// (the watchdog), and that it is stopping. The one place that talks to
// libsystemd. Outside a service (no NOTIFY_SOCKET) every call does nothing.
#ifndef SERVICENOTIFY_H
#define SERVICENOTIFY_H

#include <cstdint>
#include <string>

class serviceNotify {
public:
    // Reads the watchdog's interval that the service manager asks for
    // (WatchdogSec=, through WATCHDOG_USEC), if any.
    serviceNotify();

    // READY=1, with status as the line systemctl status shows.
    void ready(const std::string& status);

    // WATCHDOG=1 when half the watchdog's interval has passed since the last
    // one (or since ready), at monotonic time now_ns; nothing before ready or
    // without a watchdog. Called after every set, so a loop that stops sending is
    // killed and restarted by the service manager.
    void alive(int64_t now_ns);

    // STOPPING=1: the run is over (the park set sent); the summary follows.
    void stopping();

private:
    int64_t m_half_interval_ns = 0;  // 0: no watchdog
    int64_t m_next_ns = INT64_MAX;   // none before ready: the sweep's sets come first
    bool m_ready_failed = false;
    bool m_watchdog_failed = false;
    bool m_stopping_failed = false;
};

#endif
