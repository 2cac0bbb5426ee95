// The addresses a page served on ADDR:PORT is reached at, as URLs. A
// wildcard address (0.0.0.0, ::) is no address a browser can open: it
// stands for every address of the machine, which a phone on the same
// network takes instead.
#ifndef PAGEURLS_H
#define PAGEURLS_H

#include <string>
#include <vector>

// "http://ADDR:PORT/" ("http://[ADDR]:PORT/" for IPv6). For 0.0.0.0 one URL
// for each IPv4 address of an interface that is up, for :: one for each
// IPv6 address (link-local ones left out: they need the interface named),
// in the order getifaddrs gives them. When getifaddrs fails, the wildcard's
// own URL, and failure says "getifaddrs: REASON"; otherwise failure is left
// empty.
std::vector<std::string> pageUrls(const std::string& address, int port, std::string& failure);

#endif
