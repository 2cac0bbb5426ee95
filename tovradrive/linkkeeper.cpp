#include "linkkeeper.h"

#include "bringup.h"
#include "linkhealth.h"
#include "monoclock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <poll.h>
#include <utility>
#include <vector>

linkKeeper::linkKeeper(driveCluster& cluster, std::string interface)
    : m_cluster(cluster), m_interface(std::move(interface))
{
    m_cluster.tellAway(false);
}

linkKeeper::~linkKeeper() = default;

bool linkKeeper::start()
{
    const char* name = m_interface.c_str();
    // A name no interface can have is refused by the socket layer as before, not waited for.
    if (!m_interface.empty() && m_interface.size() < IFNAMSIZ) {
        if (!watch()) {
            return false;
        }
        m_state = state::absent;
        m_away_since = monotonicNs();
        if (!m_watch->exists() || !m_watch->up()) {
            m_state = m_watch->exists() ? state::down : state::absent;
            return true;
        }
        m_watch.reset();
        m_state = state::present;
    }
    if (m_cluster.connect(name) == 0) {
        return true;
    }
    // After the socket layer's own line, which names the failed call.
    fprintf(stderr, "tovradrive: cannot open %s: %s\n", name, strerror(errno));
    return false;
}

void linkKeeper::tellStart()
{
    if (m_state != state::present) {
        tell(m_state);
    }
}

bool linkKeeper::afterSet()
{
    const int error = m_cluster.awayError();
    if (error == 0 || m_state != state::present) {
        return error == 0;
    }
    m_away_since = monotonicNs();
    m_away_sets = 0;
    notSent();
    tell(error == ENETDOWN ? state::down : state::gone);
    if (!watch()) {
        // Without notifications the writes go on failing, and the cluster tells that.
        m_cluster.tellAway(true);
        m_state = state::present;
        return false;
    }
    follow();
    return false;
}

int linkKeeper::waitUntil(int64_t deadline)
{
    while (m_watch) {
        const int64_t now = monotonicNs();
        if (now >= deadline) {
            return 0;
        }
        pollfd ready{m_watch->descriptor(), POLLIN, 0};
        const int64_t wait_ms = (deadline - now + kNsPerMs - 1) / kNsPerMs;
        const int events = poll(&ready, 1, static_cast<int>(wait_ms));
        if (events < 0 && errno == EINTR) {
            return EINTR;
        }
        if (events < 0) {
            fprintf(stderr, "tovradrive: cannot wait for %s: poll: %s\n", m_interface.c_str(),
                    strerror(errno));
            m_watch.reset();
            m_cluster.tellAway(true);
            break;
        }
        if (events > 0) {
            std::vector<bushealth::LinkEvent> changes;
            std::string error;
            if (!m_watch->take(changes, error)) {
                fprintf(stderr, "tovradrive: cannot wait for %s: %s\n", m_interface.c_str(),
                        error.c_str());
                m_watch.reset();
                m_cluster.tellAway(true);
                break;
            }
            follow();
        }
    }
    // Present again: the next set at its deadline.
    return sleepUntil(deadline);
}

void linkKeeper::tellNoPark() const
{
    const char* why = m_state == state::absent ? "does not exist"
                      : m_state == state::down ? "is down"
                                               : "is gone";
    fprintf(stderr, "tovradrive: the park set cannot be sent: %s %s\n", m_interface.c_str(), why);
}

bool linkKeeper::watch()
{
    auto watcher = std::make_unique<bushealth::LinkWatch>(m_interface);
    std::string error;
    if (!watcher->open(error)) {
        fprintf(stderr, "tovradrive: cannot wait for %s: %s\n", m_interface.c_str(), error.c_str());
        return false;
    }
    m_watch = std::move(watcher);
    m_told_connect = false;
    return true;
}

void linkKeeper::follow()
{
    if (!m_watch->exists()) {
        if (m_state != state::absent && m_state != state::gone) {
            tell(state::gone);
        }
        return;
    }
    if (!m_watch->up()) {
        if (m_state != state::down) {
            tell(state::down);
        }
        return;
    }
    // A new socket: the old one may be bound to an interface that no longer exists, and what it
    // held back is not sent late.
    if (m_cluster.connect(m_interface.c_str()) != 0) {
        if (!m_told_connect) {
            fprintf(stderr, "tovradrive: cannot open %s: %s\n", m_interface.c_str(),
                    strerror(errno));
            m_told_connect = true;
        }
        return;
    }
    m_watch.reset();
    m_state = state::present;
    const double away_s = static_cast<double>(monotonicNs() - m_away_since) / kNsPerSecond;
    fprintf(stderr, "tovradrive: %s is up after %.1f s, %llu sets not sent\n", m_interface.c_str(),
            away_s, static_cast<unsigned long long>(m_away_sets));
    m_away_sets = 0;
}

void linkKeeper::tell(state now)
{
    m_state = now;
    const char* name = m_interface.c_str();
    if (now == state::absent) {
        fprintf(stderr, "tovradrive: %s does not exist; waiting for it\n", name);
    } else if (now == state::gone) {
        fprintf(stderr, "tovradrive: %s is gone; waiting for it to come back\n", name);
    } else if (now == state::down) {
        bushealth::LinkHealth health;
        std::string error;
        const bool known = bushealth::readLinkHealth(m_interface, health, error);
        fprintf(stderr, "tovradrive: %s is down; bring it up with: %s\n", name,
                bushealth::bringUpCommand(m_interface, known ? &health : nullptr).c_str());
    }
}
