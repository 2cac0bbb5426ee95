/*
 * Asks the kernel about one link over a netlink socket and fills a LinkHealth from the reply.
 * readLinkHealth sends the request and hands the reply to mnl_cb_run, which calls onLinkMessage;
 * parsing then descends through onLinkAttribute to onLinkInfo and onCanData, each given its target
 * through the void pointer. Attributes they do not know are skipped. The caller's record is
 * written last, so a failure leaves it untouched.
 */
#include "linkhealth.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <libmnl/libmnl.h>
#include <linux/can/netlink.h>
#include <linux/if.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <vector>

namespace bushealth {

namespace {

// Lets a unique_ptr close the socket on every return path of readLinkHealth.
struct SocketCloser {
    void operator()(mnl_socket* socket) const { mnl_socket_close(socket); }
};

CanState stateFromKernel(uint32_t state)
{
    switch (state) {
    case CAN_STATE_ERROR_ACTIVE: return CanState::ErrorActive;
    case CAN_STATE_ERROR_WARNING: return CanState::ErrorWarning;
    case CAN_STATE_ERROR_PASSIVE: return CanState::ErrorPassive;
    case CAN_STATE_BUS_OFF: return CanState::BusOff;
    case CAN_STATE_STOPPED: return CanState::Stopped;
    case CAN_STATE_SLEEPING: return CanState::Sleeping;
    default: return CanState::Unknown;
    }
}

// A fixed-size attribute's payload copied out, or false when it is shorter than expected.
template <typename T>
bool payload(const nlattr* attribute, T& value)
{
    // A longer payload passes and only its first sizeof(T) bytes are used, so a structure that has
    // grown at its end still reads.
    if (mnl_attr_get_payload_len(attribute) < sizeof(T)) return false;
    std::memcpy(&value, mnl_attr_get_payload(attribute), sizeof(T));
    return true;
}

int onCanData(const nlattr* attribute, void* data)
{
    auto& health = *static_cast<LinkHealth*>(data);
    switch (mnl_attr_get_type(attribute)) {
    case IFLA_CAN_STATE: {
        uint32_t state = 0;
        if (payload(attribute, state)) health.m_state = stateFromKernel(state);
        break;
    }
    case IFLA_CAN_BITTIMING: {
        can_bittiming timing{};
        if (payload(attribute, timing)) {
            health.m_bitrate = timing.bitrate;
            health.m_samplePoint = timing.sample_point;
        }
        break;
    }
    case IFLA_CAN_CTRLMODE: {
        can_ctrlmode mode{};
        if (payload(attribute, mode)) health.m_controlMode = mode.flags;
        break;
    }
    // The flag tells a reported 0 (no automatic restart) from a value that was not sent.
    case IFLA_CAN_RESTART_MS: health.m_hasRestartMs = payload(attribute, health.m_restartMs); break;
    case IFLA_CAN_BERR_COUNTER: {
        can_berr_counter counter{};
        if (payload(attribute, counter)) {
            health.m_hasErrorCounters = true;
            health.m_txErrors = counter.txerr;
            health.m_rxErrors = counter.rxerr;
        }
        break;
    }
    default: break;
    }
    return MNL_CB_OK;
}

// What onLinkInfo collects in one pass over the nested attributes. The data is only remembered, so
// the result does not depend on whether kind or data comes first; the pointer leads into the
// receive buffer and is good only while that holds the reply.
struct LinkInfo {
    LinkHealth* m_health;
    const nlattr* m_data = nullptr;  // IFLA_INFO_DATA, read once the kind is known
};

int onLinkInfo(const nlattr* attribute, void* data)
{
    auto& info = *static_cast<LinkInfo*>(data);
    // Validation makes sure the string ends within the attribute before it is read as a C string.
    if (mnl_attr_get_type(attribute) == IFLA_INFO_KIND &&
        mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) >= 0)
        info.m_health->m_kind = mnl_attr_get_str(attribute);
    if (mnl_attr_get_type(attribute) == IFLA_INFO_DATA) info.m_data = attribute;
    return MNL_CB_OK;
}

int onLinkAttribute(const nlattr* attribute, void* data)
{
    if (mnl_attr_get_type(attribute) != IFLA_LINKINFO) return MNL_CB_OK;
    auto& health = *static_cast<LinkHealth*>(data);
    LinkInfo info{&health};
    mnl_attr_parse_nested(attribute, onLinkInfo, &info);
    // Only a CAN controller's data is laid out as IFLA_CAN_*.
    if (info.m_data != nullptr && health.m_kind == "can") {
        health.m_hasController = true;
        mnl_attr_parse_nested(info.m_data, onCanData, &health);
    }
    return MNL_CB_OK;
}

// m_found separates a link whose fields are all at their defaults from a reply that held no link.
struct Answer {
    LinkHealth m_health;
    bool m_found = false;
};

int onLinkMessage(const nlmsghdr* message, void* data)
{
    // Other message types leave m_found false, which readLinkHealth turns into an error.
    if (message->nlmsg_type != RTM_NEWLINK) return MNL_CB_OK;
    auto& answer = *static_cast<Answer*>(data);
    answer.m_found = true;
    LinkHealth& health = answer.m_health;
    const auto* link = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
    health.m_up = (link->ifi_flags & IFF_UP) != 0;
    health.m_carrier = (link->ifi_flags & IFF_LOWER_UP) != 0;
    health.m_echo = (link->ifi_flags & IFF_ECHO) != 0;
    // The attributes follow the fixed ifinfomsg, so parsing starts that many bytes into the
    // payload.
    mnl_attr_parse(message, sizeof *link, onLinkAttribute, &health);
    return MNL_CB_OK;
}

}  // namespace

bool LinkHealth::listenOnly() const
{
    // The flags stay 0 without a controller, so this and the two tests below then answer false.
    return (m_controlMode & CAN_CTRLMODE_LISTENONLY) != 0;
}
bool LinkHealth::loopback() const
{
    return (m_controlMode & CAN_CTRLMODE_LOOPBACK) != 0;
}
bool LinkHealth::oneShot() const
{
    return (m_controlMode & CAN_CTRLMODE_ONE_SHOT) != 0;
}

bool readLinkHealth(const std::string& name, LinkHealth& health, std::string& error)
{
    const std::string what = "RTM_GETLINK for " + name;
    // IFNAMSIZ counts the closing NUL: with Linux's 16, a name of 15 characters passes and one of
    // 16 is refused here.
    if (name.empty() || name.size() >= IFNAMSIZ) {
        error =
            what + ": an interface name has 1 to " + std::to_string(IFNAMSIZ - 1) + " characters";
        return false;
    }
    std::unique_ptr<mnl_socket, SocketCloser> socket(mnl_socket_open(NETLINK_ROUTE));
    if (!socket) {
        error = what + ": mnl_socket_open(NETLINK_ROUTE): " + std::strerror(errno);
        return false;
    }
    // The kernel picks the port number, so several netlink sockets can be open in one process.
    if (mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0) {
        error = what + ": mnl_socket_bind: " + std::strerror(errno);
        return false;
    }

    std::vector<char> buffer(MNL_SOCKET_BUFFER_SIZE);
    nlmsghdr* request = mnl_nlmsg_put_header(buffer.data());
    request->nlmsg_type = RTM_GETLINK;
    request->nlmsg_flags = NLM_F_REQUEST;
    // Kept in a variable of its own because the reply overwrites the request in the shared buffer,
    // and mnl_cb_run still needs the number to match the reply.
    const auto sequence = static_cast<unsigned>(time(nullptr));
    request->nlmsg_seq = sequence;
    auto* link = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
    link->ifi_family = AF_UNSPEC;
    mnl_attr_put_strz(request, IFLA_IFNAME, name.c_str());
    if (mnl_socket_sendto(socket.get(), request, request->nlmsg_len) < 0) {
        error = what + ": mnl_socket_sendto: " + std::strerror(errno);
        return false;
    }

    Answer answer;
    // The socket is a blocking one, so this waits until the kernel has answered.
    const ssize_t got = mnl_socket_recvfrom(socket.get(), buffer.data(), buffer.size());
    if (got < 0) {
        error = what + ": mnl_socket_recvfrom: " + std::strerror(errno);
        return false;
    }
    // The answer to a request without NLM_F_DUMP: one RTM_NEWLINK, or an error (ENODEV for an
    // interface that does not exist), which mnl_cb_run returns in errno.
    if (mnl_cb_run(buffer.data(), static_cast<size_t>(got), sequence,
                   mnl_socket_get_portid(socket.get()), onLinkMessage, &answer) < 0) {
        error = what + ": " + std::strerror(errno);
        return false;
    }
    if (!answer.m_found) {
        error = what + ": the kernel's answer held no link";
        return false;
    }
    health = answer.m_health;
    return true;
}

}  // namespace bushealth
