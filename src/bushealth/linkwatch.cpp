/*
 * Tracks whether one named interface exists and is up, and turns changes into events. LinkWatch
 * owns a netlink socket subscribed to link notifications; take drains it and hands each message to
 * LinkTracker::apply, which reduces it to an index and an up flag for update. look asks the kernel
 * directly and feeds the same update, so a change learnt both ways gives one event. open must
 * succeed before take can work.
 */
#include "linkwatch.h"

#include "linkhealth.h"

#include <cerrno>
#include <cstring>
#include <net/if.h>  // before the kernel's headers: if_nametoindex, IFF_UP

#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <utility>

namespace bushealth {

namespace {

int onName(const nlattr* attribute, void* data)
{
    if (mnl_attr_get_type(attribute) == IFLA_IFNAME &&
        mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) >= 0)
        *static_cast<std::string*>(data) = mnl_attr_get_str(attribute);
    return MNL_CB_OK;
}

}  // namespace

const char* linkEventText(LinkEvent event)
{
    switch (event) {
    case LinkEvent::Created: return "created";
    case LinkEvent::Deleted: return "deleted";
    case LinkEvent::Up: return "up";
    default: return "down";
    }
}

LinkTracker::LinkTracker(std::string name) : m_name(std::move(name))
{
}

void LinkTracker::apply(const void* message, size_t length, std::vector<LinkEvent>& events)
{
    const auto* header = static_cast<const nlmsghdr*>(message);
    // The length is tested first, as the header's fields may be read only when a whole header is
    // there.
    if (length < sizeof *header || header->nlmsg_len > length ||
        (header->nlmsg_type != RTM_NEWLINK && header->nlmsg_type != RTM_DELLINK) ||
        mnl_nlmsg_get_payload_len(header) < sizeof(ifinfomsg))
        return;
    const auto* link = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(header));
    // Stays empty when the message has no valid name; it can then match by index only.
    std::string name;
    mnl_attr_parse(header, sizeof *link, onName, &name);
    const auto index = static_cast<unsigned>(link->ifi_index);
    const bool ours = name == m_name;
    if (header->nlmsg_type == RTM_DELLINK) {
        if (ours || (m_index != 0 && index == m_index)) update(0, false, events);
        return;
    }
    // An interface renamed to the watched name also arrives here and counts as created.
    if (ours) {
        update(index, (link->ifi_flags & IFF_UP) != 0, events);
    } else if (m_index != 0 && index == m_index) {
        update(0, false, events);  // renamed: the name no longer leads to it
    }
}

void LinkTracker::update(unsigned index, bool up, std::vector<LinkEvent>& events)
{
    // Another index under the same name is another interface. With 5 tracked and up, a message for
    // 8, up, gives Deleted, Created and Up.
    if (m_index != 0 && index != m_index) {
        events.push_back(LinkEvent::Deleted);
        m_index = 0;
        m_up = false;
    }
    // Index 0 means no interface; with none tracked a repeated deletion adds no event.
    if (index == 0) return;
    if (m_index == 0) {
        events.push_back(LinkEvent::Created);
        m_index = index;
    }
    if (up != m_up) {
        events.push_back(up ? LinkEvent::Up : LinkEvent::Down);
        m_up = up;
    }
}

LinkWatch::LinkWatch(std::string name) : m_tracker(std::move(name))
{
}

LinkWatch::~LinkWatch()
{
    if (m_socket != nullptr) mnl_socket_close(m_socket);
}

int LinkWatch::descriptor() const
{
    return m_socket != nullptr ? mnl_socket_get_fd(m_socket) : -1;
}

bool LinkWatch::open(std::string& error)
{
    const std::string what = "link notifications for " + m_tracker.name();
    if (m_socket == nullptr) {
        // Non-blocking, because take reads until the queue is empty and would otherwise hang
        // there.
        m_socket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (m_socket == nullptr) {
            error = what + ": mnl_socket_open2(NETLINK_ROUTE): " + std::strerror(errno);
            return false;
        }
        if (mnl_socket_bind(m_socket, RTMGRP_LINK, MNL_SOCKET_AUTOPID) < 0) {
            error = what + ": mnl_socket_bind(RTMGRP_LINK): " + std::strerror(errno);
            mnl_socket_close(m_socket);
            m_socket = nullptr;
            return false;
        }
        m_buffer.resize(MNL_SOCKET_BUFFER_SIZE);
    }
    // The subscription is already in place, so a change during this first look is queued, not
    // missed. Its events are dropped: they only set the starting state.
    std::vector<LinkEvent> ignored;
    return look(ignored, error);
}

bool LinkWatch::look(std::vector<LinkEvent>& events, std::string& error)
{
    const std::string& name = m_tracker.name();
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0 && errno != ENODEV) {
        error = "if_nametoindex for " + name + ": " + std::strerror(errno);
        return false;
    }
    LinkHealth health;
    // One deleted between the two looks is absent, as the first would have found it.
    if (index != 0 && !readLinkHealth(name, health, error)) {
        // A name that still resolves means the read itself failed, and its error text is passed
        // on.
        if (if_nametoindex(name.c_str()) != 0) return false;
        m_tracker.update(0, false, events);
        return true;
    }
    m_tracker.update(index, health.m_up, events);
    return true;
}

bool LinkWatch::take(std::vector<LinkEvent>& events, std::string& error)
{
    const std::string what = "link notifications for " + m_tracker.name();
    if (m_socket == nullptr) {
        error = what + ": not open";
        return false;
    }
    for (;;) {
        const ssize_t got = mnl_socket_recvfrom(m_socket, m_buffer.data(), m_buffer.size());
        if (got < 0) {
            // An empty queue is the normal way out of the loop.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            if (errno == EINTR) continue;
            // The kernel dropped notifications because the receive queue overflowed. Looking
            // afresh restores the true state, though a down and up in between may go untold;
            // reading then goes on.
            if (errno == ENOBUFS) {
                if (!look(events, error)) return false;
                continue;
            }
            error = what + ": mnl_socket_recvfrom: " + std::strerror(errno);
            return false;
        }
        // One read can hold several messages; mnl_nlmsg_next lowers length as it steps through
        // them.
        auto length = static_cast<int>(got);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(m_buffer.data());
             mnl_nlmsg_ok(message, length); message = mnl_nlmsg_next(message, &length))
            m_tracker.apply(message, message->nlmsg_len, events);
    }
}

}  // namespace bushealth
