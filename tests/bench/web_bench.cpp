// How much the web page's clients cost the reader: a fast replay of a large
// log (tovramon --replay - --fast --http), timed from its second line to the
// summary, with no clients and with 50 event-stream clients plus one that
// never reads. Rounds alternate between the two.
//
// Then whether the page stays served under slow clients: the time to the
// first byte of /gauges.json while 1000 idle and 130 trickling connections
// are kept open (each one the server closes is opened again).
//
// Then what event streams cost the monitor during a paced replay (a face
// that changes at every update, twenty updates a second): its processor
// time over two seconds with 0, 50 and 200 clients asking for /events, and
// the time from connect to the first byte of /gauges.json asked once every
// client has its stream or its 503. The clients stand for browsers on other
// machines: one thread reads them all, so that on a small machine they take
// little of the processor that the monitor has.
//
// usage: web_bench SETS ROUNDS [PROBES] > results.tsv
// Prints: variant round seconds frames streams (tab-separated, one line per
// run); then a line per probe: "ttfb" probe seconds status open, with
// seconds -1 when nothing came within 5 s and open the slow connections
// open at the time; then a line per count of clients: "streams" clients
// open cores first_s kbytes (open: streams that got their first event;
// cores: the monitor's processor time per second; first_s: -1 when nothing
// came; kbytes: what a stream received per second, in KB, over the same
// time).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "web_support.h"

namespace {

constexpr int kReaders = 50;
constexpr int kIdle = 1000;
constexpr int kTrickling = 130;
constexpr int kProbeTimeoutMs = 5000;

double replay(const std::string& log, const web::tempFolder& folder, bool clients, int& streams)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return -1;
    }
    web::monitorProcess monitor({"--replay", "-", "--fast", "--http", "127.0.0.1:0"},
                                folder.file(""), pipe_fds[0]);
    close(pipe_fds[0]);
    FILE* in = fdopen(pipe_fds[1], "w");
    FILE* text = fopen(log.c_str(), "r");
    if (in == nullptr || text == nullptr) {
        return -1;
    }
    char line[128];
    if (fgets(line, sizeof line, text) == nullptr) {
        return -1;
    }
    fputs(line, in);
    fflush(in);
    const int port = monitor.waitForPort();
    if (port <= 0) {
        fprintf(stderr, "web_bench: %s\n", monitor.err().c_str());
        return -1;
    }

    std::atomic<int> opened{0};
    std::vector<std::thread> readers;
    int stuck = -1;
    if (clients) {
        for (int i = 0; i < kReaders; ++i) {
            readers.emplace_back([&opened, port] {
                const int fd = web::openEventStream(port, 0);
                if (fd < 0) {
                    return;
                }
                char buffer[65536];
                bool counted = false;
                while (recv(fd, buffer, sizeof buffer, 0) > 0) {
                    if (!counted) {
                        counted = true;
                        ++opened;
                    }
                }
                close(fd);
            });
        }
        stuck = web::openEventStream(port, 4096);
        for (int i = 0; i < 2000 && opened < kReaders; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    streams = opened;

    const auto start = std::chrono::steady_clock::now();
    while (fgets(line, sizeof line, text) != nullptr) {
        fputs(line, in);
    }
    fclose(text);
    fclose(in);
    double seconds = -1;
    while (seconds < 0) {
        if (monitor.err().find(" frames in ") != std::string::npos) {
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    monitor.wait();
    for (std::thread& reader : readers) {
        reader.join();
    }
    if (stuck >= 0) {
        close(stuck);
    }
    return seconds;
}

// Probes /gauges.json, one every 100 ms, beside the slow connections.
bool probeUnderLoad(const web::tempFolder& folder, int probes)
{
    if (!web::roomForFiles(kIdle + kTrickling + 16)) {
        fprintf(stderr, "web_bench: the hard limit of open files is too low for %d connections\n",
                kIdle + kTrickling);
        return false;
    }
    const std::string log = folder.file("one.log");
    web::writeLog(log, web::clusterFrames({{50, 2000, 80, 0}}), 1700000000000000LL, 1000);
    web::monitorProcess monitor({"--replay", log, "--fast", "--http", "127.0.0.1:0", "--linger"},
                                folder.file(""));
    const int port = monitor.waitForPort();
    if (port <= 0 || !monitor.waitForErr("the run has ended")) {
        fprintf(stderr, "web_bench: %s\n", monitor.err().c_str());
        return false;
    }
    {
        web::slowClients clients(port, kIdle, kTrickling, 300, true);
        for (int probe = 0; probe < probes; ++probe) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const web::answer got = web::ask(
                port, "GET /gauges.json HTTP/1.1\r\nConnection: close\r\n\r\n", kProbeTimeoutMs);
            printf("ttfb\t%d\t%.6f\t%d\t%d\n", probe, got.m_first_s, web::statusOf(got.m_text),
                   clients.open());
            fflush(stdout);
        }
    }
    monitor.signal(SIGTERM);
    return monitor.wait(10) == 0;
}

// The monitor's processor time so far, in seconds (utime + stime).
double processorSeconds(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr) {
        return -1;
    }
    char text[1024] = "";
    const size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[n] = '\0';
    // The fields after the command's closing parenthesis: state is the 3rd
    // field, utime the 14th and stime the 15th.
    const char* at = strrchr(text, ')');
    if (at == nullptr) {
        return -1;
    }
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    if (sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) !=
        2) {
        return -1;
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the clients of streamCost saw.
struct streamCounts {
    std::atomic<int> answered{0};  // got their first bytes: a stream or a 503
    std::atomic<int> opened{0};    // of them, those that got a stream
    std::atomic<long long> bytes{0};
    std::atomic<bool> done{false};  // set to make them close
};

// Opens clients event streams on port, then reads them all from this one
// thread until counts.done.
void readStreams(int clients, int port, streamCounts& counts)
{
    const int polled = epoll_create1(EPOLL_CLOEXEC);
    if (polled < 0) {
        perror("web_bench: epoll_create1");
        return;
    }
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        const int fd = web::openEventStream(port, 0);
        if (fd < 0) {
            continue;
        }
        epoll_event wanted{};
        wanted.events = EPOLLIN;
        wanted.data.u32 = static_cast<uint32_t>(fds.size());
        if (epoll_ctl(polled, EPOLL_CTL_ADD, fd, &wanted) != 0) {
            perror("web_bench: epoll_ctl");
            close(fd);
            continue;
        }
        fds.push_back(fd);
    }
    std::vector<bool> counted(fds.size(), false);
    char buffer[65536];
    epoll_event ready[64];
    size_t open = fds.size();
    while (!counts.done && open > 0) {
        const int n = epoll_wait(polled, ready, 64, 100);
        for (int k = 0; k < n; ++k) {
            const uint32_t i = ready[k].data.u32;
            const ssize_t got = recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                counts.bytes += got;
            }
            if (got > 0 && !counted[i]) {
                counted[i] = true;
                ++counts.answered;
                if (strncmp(buffer, "HTTP/1.1 200", 12) == 0) {
                    ++counts.opened;  // an event stream, not a 503
                }
            }
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                epoll_ctl(polled, EPOLL_CTL_DEL, fds[i], nullptr);
                --open;
            }
        }
    }
    for (int fd : fds) {
        close(fd);
    }
    close(polled);
}

bool streamCost(const web::tempFolder& folder, int clients)
{
    // 40 s of sets every 10 ms, the lamps changing with each: the face
    // changes at every update.
    std::vector<web::clusterState> states;
    for (int k = 0; k < 4000; ++k) {
        states.push_back({static_cast<unsigned char>(k % 200),
                          static_cast<unsigned short>(k % 7000), 80,
                          static_cast<unsigned char>(k & 0x7F)});
    }
    const std::string log = folder.file("paced.log");
    web::writeLog(log, web::clusterFrames(states), 1700000000000000LL, 10000 / 6);
    web::monitorProcess monitor({"--replay", log, "--http", "127.0.0.1:0"}, folder.file(""));
    const int port = monitor.waitForPort();
    if (port <= 0) {
        fprintf(stderr, "web_bench: %s\n", monitor.err().c_str());
        return false;
    }
    streamCounts counts;
    std::thread reader([&counts, clients, port] { readStreams(clients, port, counts); });
    // The first request once every client has its stream or its 503,
    // timed from its connect (a connection the listening queue dropped
    // waits there), to its first byte.
    for (int i = 0; i < 2000 && counts.answered < clients; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto asked = std::chrono::steady_clock::now();
    const int probe = web::connectTo(port);
    const std::string request = "GET /gauges.json HTTP/1.1\r\nConnection: close\r\n\r\n";
    double first_s = -1;
    if (probe >= 0 && send(probe, request.data(), request.size(), MSG_NOSIGNAL) ==
                          static_cast<ssize_t>(request.size())) {
        const double sent_s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        const web::answer got = web::readAnswer(probe, kProbeTimeoutMs);
        first_s = got.m_first_s < 0 ? -1 : sent_s + got.m_first_s;
    }
    if (probe >= 0) {
        close(probe);
    }
    const double before = processorSeconds(monitor.pid());
    const long long bytes_before = counts.bytes;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double after = processorSeconds(monitor.pid());
    const long long bytes_after = counts.bytes;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    counts.done = true;
    reader.join();
    monitor.signal(SIGTERM);
    if (monitor.wait(10) != 0 || before < 0 || after < 0) {
        return false;
    }
    const int opened = counts.opened;
    const double kbytes =
        opened > 0 ? static_cast<double>(bytes_after - bytes_before) / opened / wall / 1e3 : 0;
    printf("streams\t%d\t%d\t%.4f\t%.6f\t%.1f\n", clients, opened, (after - before) / wall, first_s,
           kbytes);
    fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const int sets = argc > 1 ? atoi(argv[1]) : 20000;
    const int rounds = argc > 2 ? atoi(argv[2]) : 5;
    const int probes = argc > 3 ? atoi(argv[3]) : 50;
    web::tempFolder folder;
    std::vector<web::clusterState> states;
    for (int k = 0; k < sets; ++k) {
        states.push_back(
            {static_cast<unsigned char>(k % 200), static_cast<unsigned short>(k % 7000),
             static_cast<unsigned char>(40 + k % 100), static_cast<unsigned char>(k & 0x7F)});
    }
    const std::vector<can_frame> frames = web::clusterFrames(states);
    const std::string log = folder.file("big.log");
    web::writeLog(log, frames, 1700000000000000LL, 1000);
    printf("variant\tround\tseconds\tframes\tstreams\n");
    for (int round = 0; round < rounds; ++round) {
        for (bool clients : {false, true}) {
            int streams = 0;
            const double seconds = replay(log, folder, clients, streams);
            if (seconds < 0) {
                return 1;
            }
            printf("%s\t%d\t%.6f\t%zu\t%d\n", clients ? "clients" : "none", round, seconds,
                   frames.size(), streams);
            fflush(stdout);
        }
    }
    if (!probeUnderLoad(folder, probes)) {
        return 1;
    }
    for (int clients : {0, 50, 200}) {
        if (!streamCost(folder, clients)) {
            return 1;
        }
    }
    return 0;
}
