/*
 * Works out the URLs at which a listening address can be opened. A specific address gives one URL;
 * a wildcard is replaced by the addresses of its family on the interfaces that are up. The result
 * is never empty, as the address itself is the fallback.
 */
#include "pageurls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace {

std::string urlOf(const std::string& address, int port)
{
    const bool v6 = address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

}  // namespace

std::vector<std::string> pageUrls(const std::string& address, int port, std::string& failure)
{
    failure.clear();
    int family = AF_UNSPEC;
    if (address == "0.0.0.0") {
        family = AF_INET;
    } else if (address == "::") {
        family = AF_INET6;
    } else {
        return {urlOf(address, port)};
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        // The caller gets both the reason and a usable list.
        failure = std::string("getifaddrs: ") + strerror(errno);
        return {urlOf(address, port)};
    }
    std::vector<std::string> urls;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // ifa_addr is null for an interface without an address.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family ||
            (entry->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = "";
        if (family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        } else {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            // A link-local address works only together with an interface scope, which this URL
            // would not carry.
            if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) {
                continue;
            }
            inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        }
        urls.push_back(urlOf(text, port));
    }
    freeifaddrs(list);
    if (urls.empty()) {
        urls.push_back(urlOf(address, port));
    }
    return urls;
}
