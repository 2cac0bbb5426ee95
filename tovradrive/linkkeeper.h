// The interface the cluster is driven on, kept through its comings and goings (bushealth's
// LinkAbsence tells them and waits on the link notifications): a set due while the interface
// does not exist, is gone (a USB adapter unplugged: ENODEV or ENXIO on a write) or is down
// (ENETDOWN, or down at the start) is not sent but counted; once it is there and up the cluster
// gets a new socket (so that nothing held back goes out late, as a burst) and the line that it is
// back says how many sets were not sent meanwhile.
#ifndef LINKKEEPER_H
#define LINKKEEPER_H

#include "busreport.h"
#include "drivecluster.h"
#include "linkabsence.h"

#include <cstdint>
#include <functional>
#include <string>

class linkKeeper {
public:
    // Takes over the cluster's lines about a gone or down interface; says them through report,
    // the owner of the lines about the bus's condition.
    linkKeeper(driveCluster& cluster, std::string interface, busReport& report);

    // Called each time the cluster has been connected again (the bus watch follows it).
    void onConnect(std::function<void()> connected) { m_connected = std::move(connected); }
    // Called for each set not sent while the interface is away (the service manager's
    // watchdog is told the loop is alive).
    void whileAway(std::function<void()> each) { m_each_away = std::move(each); }

    // Connects the cluster, or finds the interface absent or down and begins to wait for it.
    // False, after the lines saying why, when it can do neither (a name no interface can have,
    // an interface that is not CAN, an absent one where the link notifications cannot be had).
    bool start();
    // The line about an interface that start() found absent or down; nothing when it is there.
    void tellStart() { m_absence.tellStart(); }

    // Sets can be sent now.
    bool present() const { return !m_absence.away(); }
    // The interface exists (present, or down).
    bool exists() const { return m_absence.exists(); }

    // After a set: a write that found the interface gone or down begins the wait. True when the
    // set was sent, false when it counts as not sent.
    bool afterSet();
    // A set that was due while the interface was away.
    void notSent();

    // Waits until deadline (monotonic ns), taking the link notifications meanwhile and connecting
    // again once the interface is back. 0 at the deadline, EINTR when a signal came first.
    int waitUntil(int64_t deadline);

    // Sets not sent in the whole run, for the summary.
    uint64_t setsNotSent() const { return m_not_sent; }
    // The line that says the park set cannot be sent, and why.
    void tellNoPark() const;

private:
    // Connects once the interface is back; says so.
    void reconnect();

    driveCluster& m_cluster;
    std::string m_interface;
    bushealth::LinkAbsence m_absence;
    std::function<void()> m_connected;
    std::function<void()> m_each_away;
    uint64_t m_away_sets = 0;  // sets not sent since it went away
    uint64_t m_not_sent = 0;
    bool m_told_connect = false;  // a failing connect was told once in this absence
};

#endif
