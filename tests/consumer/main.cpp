// An outside program built against the installed tovra: only the installed
// headers and libraries, found through find_package(tovra) or pkg-config.
//
// It drives the cluster object without a bus: sets every gauge, installs a
// receive rule on the cluster's own socket, then connects to an interface
// that does not exist. The library must answer as its header documents: a
// negative result, errno from the failing call, and one diagnostic line on
// standard error, "Dralvo::connect, socket: <reason>" where this host cannot
// open CAN sockets at all, "Dralvo::connect, ioctl: No such device" where it
// can. Which of the two applies is found out first with a socket of our own.
// Exit status 0 when the library behaved so, 1 otherwise.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "Dralvo.h"
#include "tovra.h"

namespace {

const char kAbsent[] = "tovra-absent0";  // 13 characters: a valid name of no interface

int failures = 0;

void check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) {
        ++failures;
    }
}

// Runs call() with standard error going to a temporary file; returns what
// was written there. errno is kept as call() left it.
template <typename Call>
std::string captureStderr(Call call)
{
    std::fflush(stderr);
    std::FILE* sink = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    if (sink == nullptr || saved < 0) {
        std::perror("consumer: capturing standard error");
        call();
        return "(not captured)";
    }
    dup2(fileno(sink), STDERR_FILENO);
    call();
    const int error = errno;
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    std::string text;
    std::rewind(sink);
    char buffer[256];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, sink)) > 0) {
        text.append(buffer, got);
    }
    std::fclose(sink);
    errno = error;
    return text;
}

}  // namespace

int main()
{
    tovra cluster;
    cluster.setMph(88);
    cluster.setDisplayMph(88);
    cluster.setKmh(100);
    cluster.setRpm(3200);
    cluster.setCWTemp(90);
    cluster.setLamps(0x01 | 0x20);
    cluster.setDisplay(0x05);
    cluster.setAlert(0x02);

    Dralvo* can = cluster.getInterface();
    check(can != nullptr, "getInterface() gives the cluster's socket");
    if (can == nullptr) {
        return 1;
    }
    const can_filter rules[] = {{0x200, CAN_SFF_MASK}, {0x608, CAN_SFF_MASK}};
    check(can->addFilter(rules, sizeof rules) == 0, "addFilter() takes two rules");

    // What the host offers: can a raw CAN socket be opened at all?
    const int probe = socket(PF_CAN, SOCK_RAW, CAN_RAW);
    const int probe_errno = errno;
    if (probe >= 0) {
        close(probe);
        std::printf("host: raw CAN sockets work; expecting \"Dralvo::connect, ioctl\"\n");
    } else {
        std::printf("host: no raw CAN sockets (%s); expecting \"Dralvo::connect, socket\"\n",
                    std::strerror(probe_errno));
    }

    int result = 0;
    errno = 0;
    const std::string said = captureStderr([&] { result = cluster.connect(kAbsent); });
    const int error = errno;
    std::printf("connect(\"%s\") = %d, errno %d (%s), standard error: %s", kAbsent, result, error,
                std::strerror(error), said.empty() ? "(nothing)\n" : said.c_str());

    check(result < 0, "connect() to an absent interface gives a negative result");
    const std::string call = probe >= 0 ? "ioctl" : "socket";
    const int expected_errno = probe >= 0 ? ENODEV : probe_errno;
    check(error == expected_errno,
          std::string("errno is that of the failing call, ") + std::strerror(expected_errno));
    check(said == "Dralvo::connect, " + call + ": " + std::strerror(expected_errno) + "\n",
          "the one diagnostic line is \"Dralvo::connect, " + call + ": <reason>\"");

    // The diagnostics switch changes the output, never the result.
    can->hideErrors();
    int quiet = 0;
    const std::string silent = captureStderr([&] { quiet = cluster.connect(kAbsent); });
    check(quiet == result, "with hideErrors() connect() gives the same result");
    check(silent.empty(), "with hideErrors() nothing is printed");

    std::printf("%s\n", failures == 0
                            ? "consumer: the installed library behaves as documented"
                            : "consumer: the installed library does NOT behave as documented");
    return failures == 0 ? 0 : 1;
}
