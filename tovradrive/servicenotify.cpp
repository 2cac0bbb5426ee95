#include "servicenotify.h"

#include "monoclock.h"

#include <cstdio>
#include <cstring>
#include <systemd/sd-daemon.h>

namespace {

// A failed message is reported, once per kind: the service manager acts on
// the missing message itself (a start that times out, a watchdog kill).
void report(int result, const char* what, bool& reported)
{
    if (result < 0 && !reported) {
        fprintf(stderr, "tovradrive: sd_notify %s: %s\n", what, strerror(-result));
        reported = true;
    }
}

}  // namespace

serviceNotify::serviceNotify()
{
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        m_half_interval_ns = static_cast<int64_t>(usec) * 1000 / 2;
    }
}

void serviceNotify::ready(const std::string& status)
{
    report(sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str()), "READY=1", m_ready_failed);
    m_next_ns = monotonicNs() + m_half_interval_ns;
}

void serviceNotify::alive(int64_t now_ns)
{
    if (m_half_interval_ns == 0 || now_ns < m_next_ns) {
        return;
    }
    report(sd_notify(0, "WATCHDOG=1"), "WATCHDOG=1", m_watchdog_failed);
    m_next_ns = now_ns + m_half_interval_ns;
}

void serviceNotify::stopping()
{
    report(sd_notify(0, "STOPPING=1"), "STOPPING=1", m_stopping_failed);
}
