#include "linkkeeper.h"

#include "monoclock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <poll.h>
#include <utility>

linkKeeper::linkKeeper(driveCluster& cluster, std::string interface, busReport& report)
    : m_cluster(cluster), m_interface(std::move(interface)),
      m_absence("tovradrive", m_interface, [&report](const std::string& line, bool back) {
          if (back) {
              report.back(line);
          } else {
              report.away(line, monotonicNs());
          }
      })
{
    m_cluster.tellAway(false);
}

bool linkKeeper::start()
{
    const char* name = m_interface.c_str();
    // A name no interface can have is refused by the socket layer as before, not waited for;
    // without link notifications (said) the interface is opened now or never, as before.
    if (!m_interface.empty() && m_interface.size() < IFNAMSIZ && m_absence.lookAtStart() &&
        m_absence.away()) {
        return true;
    }
    if (m_cluster.connect(name) == 0) {
        return true;
    }
    // After the socket layer's own line, which names the failed call.
    fprintf(stderr, "tovradrive: cannot open %s: %s\n", name, strerror(errno));
    return false;
}

bool linkKeeper::afterSet()
{
    const int error = m_cluster.awayError();
    if (error == 0) {
        return true;
    }
    if (!m_absence.lostOn(error)) {
        // Without notifications the writes go on failing, and the cluster tells that.
        m_cluster.tellAway(true);
        return false;
    }
    m_away_sets = 0;
    m_told_connect = false;
    notSent();
    // Back already (a short flap, or created again at once): the next set goes out.
    if (m_absence.follow()) {
        reconnect();
    } else if (!m_absence.away()) {
        m_cluster.tellAway(true);  // the notifications broke, said by the absence
    }
    return false;
}

void linkKeeper::notSent()
{
    ++m_away_sets;
    ++m_not_sent;
    if (m_each_away) {
        m_each_away();
    }
}

int linkKeeper::waitUntil(int64_t deadline)
{
    while (m_absence.away()) {
        const int64_t now = monotonicNs();
        if (now >= deadline) {
            return 0;
        }
        pollfd ready{m_absence.descriptor(), POLLIN, 0};
        const int64_t wait_ms = (deadline - now + kNsPerMs - 1) / kNsPerMs;
        const int events = poll(&ready, 1, static_cast<int>(wait_ms));
        if (events < 0 && errno == EINTR) {
            return EINTR;
        }
        if (events < 0) {
            fprintf(stderr, "tovradrive: cannot wait for %s: poll: %s\n", m_interface.c_str(),
                    strerror(errno));
            m_absence.back("");
            m_cluster.tellAway(true);
            break;
        }
        if (events > 0) {
            const bool there = m_absence.follow();
            if (!m_absence.away()) {
                m_cluster.tellAway(true);  // the notifications broke, said by the absence
            } else if (there) {
                reconnect();
            }
        }
    }
    // There again: the next set at its deadline.
    return sleepUntil(deadline);
}

void linkKeeper::reconnect()
{
    // A new socket: the old one is bound to an interface that may no longer exist, and what it
    // held back is not sent late.
    if (m_cluster.connect(m_interface.c_str()) != 0) {
        if (!m_told_connect) {
            fprintf(stderr, "tovradrive: cannot open %s: %s\n", m_interface.c_str(),
                    strerror(errno));
            m_told_connect = true;
        }
        return;
    }
    m_absence.back(", " + std::to_string(m_away_sets) + " sets not sent");
    m_away_sets = 0;
    if (m_connected) {
        m_connected();
    }
}

void linkKeeper::tellNoPark() const
{
    fprintf(stderr, "tovradrive: the park set cannot be sent: %s %s\n", m_interface.c_str(),
            m_absence.why());
}
