// The monitor's web server against hostile and slow clients, the program run
// on a replayed log: request heads without end, clients that trickle or
// never send, more connections than it takes, and a stop with all of them
// there. The server's memory is the kernel's count (VmRSS), its timing the
// clock of this test.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "web_support.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The monitor after a short replay, serving its final state until a signal.
class lingering {
public:
    explicit lingering(int open_files = 0)
    {
        const std::string log = m_folder.file("one.log");
        web::writeLog(log, web::clusterFrames({{50, 2000, 80, 0}}), 1700000000000000LL, 1000);
        m_monitor.reset(new web::monitorProcess(
            {"--replay", log, "--fast", "--http", "127.0.0.1:0", "--linger"}, m_folder.file(""), -1,
            open_files));
        m_port = m_monitor->waitForPort();
        if (m_port > 0 && !m_monitor->waitForErr("the run has ended")) {
            m_port = -1;
        }
    }
    int port() const { return m_port; }
    web::monitorProcess& monitor() { return *m_monitor; }

private:
    web::tempFolder m_folder;
    std::unique_ptr<web::monitorProcess> m_monitor;
    int m_port = -1;
};

const std::string kRequestLine = "GET /gauges.json HTTP/1.1\r\n";

// A whole head of exactly size bytes: the request line, Connection: close,
// then header lines of at most 4000 bytes, each far under the 8 KiB a line
// may have.
std::string headOfSize(size_t size)
{
    std::string head = kRequestLine + "Connection: close\r\n";
    const std::string pad = "X-Pad: ";
    while (head.size() + 2 < size) {
        const size_t left = size - 2 - head.size();
        // A line needs pad and CR LF; one short tail is spread over two.
        size_t line = left > 4000 ? 4000 : left;
        if (left > 4000 && left - 4000 < pad.size() + 3) {
            line = left / 2;
        }
        head += pad + std::string(line - pad.size() - 2, 'p') + "\r\n";
    }
    return head + "\r\n";
}

std::string headWithLines(int lines)
{
    std::string head = kRequestLine + "Connection: close\r\n";
    for (int i = 1; i < lines; ++i) {
        head += "X-Line-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n";
    }
    return head + "\r\n";
}

TEST(HostileWeb, RequestHeadsBeyondTheLimitsAreRefusedAndCostNoMemory)
{
    lingering server;
    ASSERT_GT(server.port(), 0) << server.monitor().err();
    const long before = server.monitor().residentKiB();
    ASSERT_GT(before, 0);

    // A head of at most 16 KiB in at most 100 header lines is served.
    ASSERT_EQ(headOfSize(16384).size(), 16384U);
    ASSERT_EQ(headOfSize(16385).size(), 16385U);
    struct whole {
        const char* m_what;
        std::string m_head;
        int m_status;
    };
    const std::vector<whole> heads = {
        {"16384 bytes", headOfSize(16384), 200},
        {"16385 bytes", headOfSize(16385), 431},
        {"100 header lines", headWithLines(100), 200},
        {"101 header lines", headWithLines(101), 431},
    };
    for (const whole& row : heads) {
        const web::answer got = web::ask(server.port(), row.m_head, 5000);
        EXPECT_EQ(web::statusOf(got.m_text), row.m_status) << row.m_what;
        EXPECT_TRUE(got.m_closed) << row.m_what;
    }

    // Heads without end: cut off early with the answer, whatever the client
    // still sends.
    constexpr size_t kMaxSent = 8 << 20;
    struct endless {
        const char* m_what;
        std::string m_head;
        std::string m_line;
        int m_status;
    };
    const std::vector<endless> floods = {
        {"short header lines", kRequestLine + "Host: 127.0.0.1\r\n", "X-A: b\r\n", 431},
        {"one header line", kRequestLine + "X-Big: ", std::string(64, 'b'), 400},
        {"the request line", "GET /", std::string(64, 'a'), 414},
    };
    for (const endless& row : floods) {
        size_t sent = 0;
        const web::answer got = web::flood(server.port(), row.m_head, row.m_line, kMaxSent, sent);
        EXPECT_EQ(web::statusOf(got.m_text), row.m_status) << row.m_what;
        EXPECT_TRUE(got.m_closed) << row.m_what;
        // The kernel's buffers take some; the server reads 16 KiB.
        EXPECT_LT(sent, kMaxSent / 2) << row.m_what << ": not cut off";
        printf("%s: %d after %zu bytes\n", row.m_what, web::statusOf(got.m_text), sent);
    }
    const long after = server.monitor().residentKiB();
    EXPECT_LT(after - before, 16 * 1024)
        << "KiB more after the endless heads: " << before << " -> " << after;

    // Still serving.
    const web::answer got =
        web::ask(server.port(), kRequestLine + "Connection: close\r\n\r\n", 5000);
    EXPECT_EQ(web::statusOf(got.m_text), 200);
    server.monitor().signal(SIGTERM);
    EXPECT_EQ(server.monitor().wait(10), 0) << server.monitor().err();
}

TEST(HostileWeb, ATricklingOrSilentClientGets408WithinTheHeadTime)
{
    lingering server;
    ASSERT_GT(server.port(), 0) << server.monitor().err();
    constexpr int kIdle = 3;
    constexpr int kTrickling = 5;
    web::slowClients clients(server.port(), kIdle, kTrickling, 300, false);
    ASSERT_EQ(clients.opened(), kIdle + kTrickling);
    const auto start = std::chrono::steady_clock::now();
    while (clients.open() > 0 && secondsSince(start) < 12) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A head has 3 s; the tricklers would go on for ever.
    EXPECT_EQ(clients.open(), 0) << "still open after 12 s";
    EXPECT_EQ(clients.answers()[408], kIdle + kTrickling);
    EXPECT_LT(clients.longestLife(), 6.0);
    EXPECT_GT(clients.longestLife(), 2.0) << "a head has 3 s, not less";
    server.monitor().signal(SIGTERM);
    EXPECT_EQ(server.monitor().wait(10), 0) << server.monitor().err();
}

TEST(HostileWeb, ThePageIsServedBesideAThousandIdleAndManyTricklingConnections)
{
    constexpr int kIdle = 1000;
    constexpr int kTrickling = 130;
    if (!web::roomForFiles(kIdle + kTrickling + 16)) {
        GTEST_SKIP() << "the hard limit of open files is below " << kIdle + kTrickling + 80
                     << ": cannot open the connections";
    }
    lingering server;
    ASSERT_GT(server.port(), 0) << server.monitor().err();
    web::slowClients clients(server.port(), kIdle, kTrickling, 300, false);
    ASSERT_EQ(clients.opened(), kIdle + kTrickling);
    // Within the 3 s the slow ones have: they are all still there.
    for (const char* path : {"/gauges.json", "/gauges.json", "/", "/gauges.json", "/face.svg"}) {
        const web::answer got =
            web::ask(server.port(),
                     std::string("GET ") + path + " HTTP/1.1\r\nConnection: close\r\n\r\n", 5000);
        EXPECT_EQ(web::statusOf(got.m_text), 200) << path;
        EXPECT_GE(got.m_first_s, 0) << path << ": no answer within 5 s";
        EXPECT_LT(got.m_first_s, 1.0) << path;
    }
    EXPECT_EQ(clients.open(), kIdle + kTrickling) << "none closed so soon";
    server.monitor().signal(SIGTERM);
    EXPECT_EQ(server.monitor().wait(10), 0) << server.monitor().err();
}

TEST(HostileWeb, BeyondTheConnectionCapANewOneGets503)
{
    // A limit of 256 open files, under the cap of connections: the cap
    // follows the limit, so that what is beyond gets an answer instead of
    // waiting in the listening queue.
    constexpr int kFiles = 256;
    constexpr int kClients = 300;
    lingering server(kFiles);
    ASSERT_GT(server.port(), 0) << server.monitor().err();
    {
        web::slowClients clients(server.port(), kClients, 0, 300, false);
        ASSERT_EQ(clients.opened(), kClients);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const int refused = clients.answers()[503];
        EXPECT_GE(refused, kClients - kFiles) << "beyond what the limit leaves, 503";
        EXPECT_LE(refused, kClients - 100) << "the server took too few";
        EXPECT_EQ(clients.open(), kClients - refused) << "the others are kept";
    }
    // The connections closed, the server takes new ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const web::answer got =
        web::ask(server.port(), kRequestLine + "Connection: close\r\n\r\n", 5000);
    EXPECT_EQ(web::statusOf(got.m_text), 200) << got.m_text;
    server.monitor().signal(SIGTERM);
    EXPECT_EQ(server.monitor().wait(10), 0) << server.monitor().err();
}

TEST(HostileWeb, TwoHundredEventStreamsAtOnceAreAllAnsweredAndTheNextRequestAtOnce)
{
    // 200 clients ask for /events at the same moment, twice the streams the
    // server serves: each gets its stream or 503, and a page asked right
    // after is answered at once. A connection the listening queue had no
    // room for waits for the kernel's resend (1 s, then 3 s): the bound is
    // under the first of those, far above what a served one takes.
    constexpr int kClients = 200;
    constexpr double kBoundS = 0.9;
    lingering server;
    ASSERT_GT(server.port(), 0) << server.monitor().err();
    std::vector<double> waited(kClients, -1);
    std::vector<int> status(kClients, 0);
    std::vector<int> fds(kClients, -1);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            const auto start = std::chrono::steady_clock::now();
            fds[i] = web::openEventStream(server.port(), 0);
            if (fds[i] < 0) {
                return;
            }
            const double sent_s = secondsSince(start);
            const web::answer got = web::readAnswer(fds[i], 5000);
            status[i] = web::statusOf(got.m_text);
            if (got.m_first_s >= 0) {
                waited[i] = sent_s + got.m_first_s;  // from its connect to the first byte
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    const auto start = std::chrono::steady_clock::now();
    const web::answer page =
        web::ask(server.port(), kRequestLine + "Connection: close\r\n\r\n", 5000);
    const double page_s = secondsSince(start);
    int streams = 0;
    int refused = 0;
    for (int i = 0; i < kClients; ++i) {
        EXPECT_GE(waited[i], 0) << "client " << i << " got nothing within 5 s";
        EXPECT_LT(waited[i], kBoundS) << "client " << i << " waited for its answer";
        streams += status[i] == 200 ? 1 : 0;
        refused += status[i] == 503 ? 1 : 0;
        if (fds[i] >= 0) {
            close(fds[i]);
        }
    }
    EXPECT_EQ(streams + refused, kClients) << "each one a stream or 503";
    EXPECT_GE(streams, 90) << "the server serves up to 100 streams";
    EXPECT_EQ(web::statusOf(page.m_text), 200) << page.m_text;
    EXPECT_LT(page_s, kBoundS) << "the request after the streams waited";
    server.monitor().signal(SIGTERM);
    EXPECT_EQ(server.monitor().wait(10), 0) << server.monitor().err();
}

TEST(HostileWeb, AStopEndsEveryConnectionWithinASecondWhateverTheClientsDo)
{
    web::tempFolder folder;
    // One second of frame sets: the run ends before the slow clients'
    // heads run out of time.
    std::vector<web::clusterState> states(10, web::clusterState{30, 1500, 70, 0});
    const std::string paced = folder.file("paced.log");
    web::writeLog(paced, web::clusterFrames(states), 1700000000000000LL, 100000 / 6);
    const std::string one = folder.file("one.log");
    web::writeLog(one, web::clusterFrames({{50, 2000, 80, 0}}), 1700000000000000LL, 1000);
    struct ending {
        const char* m_what;
        std::vector<std::string> m_args;
        const char* m_stop;  // what the run prints before the stop
        bool m_signal;       // SIGTERM after it, or the run ends by itself
    };
    const std::vector<ending> table = {
        {"the end of a replay", {"--replay", paced, "--http", "127.0.0.1:0"}, " frames in ", false},
        {"SIGTERM with --linger",
         {"--replay", one, "--fast", "--http", "127.0.0.1:0", "--linger"},
         "the run has ended",
         true},
    };
    for (const ending& row : table) {
        web::monitorProcess monitor(row.m_args, folder.file(""));
        const int port = monitor.waitForPort();
        ASSERT_GT(port, 0) << monitor.err();
        web::slowClients clients(port, 5, 10, 100, false);
        ASSERT_EQ(clients.open(), 15) << row.m_what;
        ASSERT_TRUE(monitor.waitForErr(row.m_stop)) << row.m_what << ": " << monitor.err();
        if (row.m_signal) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the clients trickle
            monitor.signal(SIGTERM);
        }
        const auto start = std::chrono::steady_clock::now();
        const int status = monitor.wait(10);
        const double took = secondsSince(start);
        EXPECT_EQ(status, 0) << row.m_what << ": " << monitor.err();
        EXPECT_LT(took, 1.5) << row.m_what;
        printf("%s: the program ended %.3f s after\n", row.m_what, took);
        while (clients.open() > 0 && secondsSince(start) < 12) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(clients.answers()[408], 0) << row.m_what << ": ended by their head time";
    }
}

}  // namespace
