// What happens to one network interface, from the kernel's rtnetlink link notifications
// (RTNLGRP_LINK) through libmnl: it is created, deleted (or renamed away), set up or set down.
// A descriptor to wait on with poll(); nothing is asked of the kernel again and again. Needs no
// privileges.
#ifndef BUSHEALTH_LINKWATCH_H
#define BUSHEALTH_LINKWATCH_H

#include <cstddef>
#include <string>
#include <vector>

struct mnl_socket;

namespace bushealth {

enum class LinkEvent { Created, Deleted, Up, Down };

// "created", "deleted", "up", "down".
const char* linkEventText(LinkEvent event);

// The interface's presence and up flag as the notifications tell them, and the events that change
// them. The interface is followed by its name: one that another interface takes after a deletion
// is the interface again (a replugged adapter gets a new index).
class LinkTracker {
public:
    explicit LinkTracker(std::string name);

    // The state from a look of the caller's (index 0: no interface of that name), with the events
    // that lead there from the state before.
    void update(unsigned index, bool up, std::vector<LinkEvent>& events);

    // One netlink message (a notification, or the answer to RTM_GETLINK) of length bytes: appends
    // what it changed for this interface to events, in the order it happened. Other interfaces'
    // messages and other types are left alone.
    void apply(const void* message, size_t length, std::vector<LinkEvent>& events);

    bool exists() const { return m_index != 0; }
    bool up() const { return m_index != 0 && m_up; }
    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    unsigned m_index = 0;  // the interface's index while it exists
    bool m_up = false;
};

class LinkWatch {
public:
    explicit LinkWatch(std::string name);
    ~LinkWatch();
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    // Joins the link notifications, then looks at the interface as it is now (so that nothing
    // happens unseen between the two). False, with one line in error naming the call that failed.
    bool open(std::string& error);

    // For poll(): readable while notifications are queued. -1 before open.
    int descriptor() const;

    // Reads the notifications queued, without waiting, and appends what they changed to events.
    // When the kernel had to drop notifications (the socket's queue was full), the interface is
    // looked at again and the difference is reported instead. False, with one line in error.
    bool take(std::vector<LinkEvent>& events, std::string& error);

    bool exists() const { return m_tracker.exists(); }
    bool up() const { return m_tracker.up(); }

private:
    // The interface as it is now, into the tracker, with the events of the difference.
    bool look(std::vector<LinkEvent>& events, std::string& error);

    LinkTracker m_tracker;
    mnl_socket* m_socket = nullptr;
    std::vector<char> m_buffer;
};

}  // namespace bushealth

#endif
