// The interface the cluster is driven on, kept through its comings and goings: when it does not
// exist, disappears (a USB adapter unplugged: ENODEV or ENXIO on a write) or is down (ENETDOWN,
// or found down at the start), one line says so; the run waits for it through the kernel's link
// notifications (bushealth's LinkWatch, no polling), connects the cluster with a new socket once
// the interface is there and up (so nothing held back goes out as a burst), and one line says
// that it is back, how long it was away and how many sets were not sent meanwhile.
#ifndef LINKKEEPER_H
#define LINKKEEPER_H

#include "drivecluster.h"
#include "linkwatch.h"

#include <cstdint>
#include <memory>
#include <string>

class linkKeeper {
public:
    // Takes over the cluster's lines about a gone or down interface.
    linkKeeper(driveCluster& cluster, std::string interface);
    ~linkKeeper();
    linkKeeper(const linkKeeper&) = delete;
    linkKeeper& operator=(const linkKeeper&) = delete;

    // Connects the cluster, or finds the interface absent or down and begins to wait for it.
    // False, after the lines saying why, when it can do neither (a name no interface can have,
    // an interface that is not CAN, no link notifications).
    bool start();
    // The line about an interface that start() found absent or down; nothing when it is there.
    void tellStart();

    // Sets can be sent now.
    bool present() const { return !m_watch; }

    // After a set: a write that found the interface gone or down begins the wait. True when the
    // set was sent, false when it counts as not sent.
    bool afterSet();
    // A set that was due while the interface was away.
    void notSent()
    {
        ++m_away_sets;
        ++m_not_sent;
    }

    // Waits until deadline (monotonic ns), taking the link notifications meanwhile and connecting
    // again once the interface is back. 0 at the deadline, EINTR when a signal came first.
    int waitUntil(int64_t deadline);

    // Sets not sent in the whole run, for the summary.
    uint64_t setsNotSent() const { return m_not_sent; }
    // The line that says the park set cannot go out, and why.
    void tellNoPark() const;

private:
    enum class state { present, absent, gone, down };

    // Opens the watch and looks at the interface; false after the line saying why.
    bool watch();
    // The state the watch shows, told in one line when it changed; connects once it is back.
    void follow();
    void tell(state now);

    driveCluster& m_cluster;
    std::string m_interface;
    std::unique_ptr<bushealth::LinkWatch> m_watch;  // while the interface is away
    state m_state = state::present;
    int64_t m_away_since = 0;
    uint64_t m_away_sets = 0;  // sets not sent since it went away
    uint64_t m_not_sent = 0;
    bool m_told_connect = false;  // a failing connect was told once in this absence
};

#endif
