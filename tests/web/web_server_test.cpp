// The monitor's web server, the program run on replayed logs: what it
// serves, what it refuses, and many clients during a fast replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tovradec.h"
#include "web_support.h"

namespace {

using nlohmann::json;

std::string get(int port, const std::string& path)
{
    return web::exchange(port, "GET " + path + " HTTP/1.0\r\n\r\n");
}

// A ramp up to 88 mph, 3200 rpm, coolant 90, lamp 0x20, with frames of the
// wrong length, strangers and an FD frame among them.
std::vector<can_frame> rampFrames()
{
    std::vector<web::clusterState> states;
    for (int k = 0; k <= 22; ++k) {
        states.push_back({static_cast<unsigned char>(4 * k), static_cast<unsigned short>(150 * k),
                          static_cast<unsigned char>(40 + 2 * k), 0});
    }
    states.push_back({88, 3200, 90, 0x20});
    std::vector<can_frame> frames = web::clusterFrames(states);
    can_frame shortFrame = frames[7];
    shortFrame.can_dlc = 3;
    frames.insert(frames.begin() + 10, shortFrame);
    can_frame stranger{};
    stranger.can_id = 0x7DF;
    stranger.can_dlc = 2;
    frames.insert(frames.begin() + 20, stranger);
    return frames;
}

// A monitor that replayed one frame set and stays (--linger), serving its
// final state on a port of its own.
struct lingeringReplay {
    explicit lingeringReplay(const char* address = "127.0.0.1:0")
        : monitor({"--replay", oneSet(folder), "--fast", "--http", address, "--linger"},
                  folder.file(""))
    {
        port = monitor.waitForPort();
        if (port > 0 && !monitor.waitForErr("the run has ended")) {
            port = -1;
        }
    }
    static std::string oneSet(const web::tempFolder& folder)
    {
        const std::string log = folder.file("one.log");
        web::writeLog(log, web::clusterFrames({{50, 2000, 80, 0}}), 1700000000000000LL, 1000);
        return log;
    }
    web::tempFolder folder;
    web::monitorProcess monitor;
    int port = -1;
};

TEST(WebServer, GaugesAfterAReplayEqualTheDecodersState)
{
    web::tempFolder folder;
    const std::vector<can_frame> frames = rampFrames();
    const std::string log = folder.file("ramp.log");
    web::writeLog(log, frames, 1700000000000000LL, 2000);
    {
        FILE* file = fopen(log.c_str(), "a");
        ASSERT_NE(file, nullptr);
        fputs("(1700000009.000000) vcan0 200##100112233445566778899\n", file);
        fputs("not a log line\n", file);
        fclose(file);
    }
    tovradec decoder;
    for (size_t i = 0; i < frames.size(); ++i) {
        decoder.feed(frames[i], static_cast<int64_t>(i) * 2000);
    }

    web::monitorProcess monitor({"--replay", log, "--fast", "--http", "127.0.0.1:0", "--linger"},
                                folder.file(""));
    const int port = monitor.waitForPort();
    ASSERT_GT(port, 0) << monitor.err();
    ASSERT_TRUE(monitor.waitForErr("the run has ended")) << monitor.err();
    const std::string response = get(port, "/gauges.json");
    ASSERT_EQ(web::statusOf(response), 200) << response;
    EXPECT_NE(response.find("Content-Type: application/json"), std::string::npos);
    const json state = json::parse(web::bodyOf(response));

    const tovraGauges& g = decoder.gauges();
    EXPECT_EQ(state["mph"], g.m_mph);
    EXPECT_EQ(state["mph"], 88);
    EXPECT_EQ(state["kmh"], 142);  // 88 * 1.609344, rounded
    EXPECT_EQ(state["rpm"], g.m_rpm);
    EXPECT_EQ(state["coolant"], g.m_coolant);
    EXPECT_EQ(state["display"], g.m_display_mph);
    EXPECT_EQ(state["display_flags"], g.m_display_flags);
    EXPECT_EQ(state["lamps"], g.m_lamps);
    EXPECT_EQ(state["lamps"], 0x20);
    EXPECT_TRUE(state["alert"].is_null());
    EXPECT_EQ(state["ended"], true);
    EXPECT_EQ(state["sets"], decoder.setCount());
    // The FD frame counts with the others, never as a cluster frame.
    EXPECT_EQ(state["total"], decoder.totalCount() + 1);
    EXPECT_EQ(state["other"], decoder.unknownCount() + 1);
    for (int i = 0; i < tovradec::kIdCount; ++i) {
        char id[8];
        snprintf(id, sizeof id, "0x%03X", static_cast<unsigned int>(tovradec::kIds[i]));
        EXPECT_EQ(state["frames"][id]["seen"], decoder.frameCount(i)) << id;
        // Ages are the log's: its last line, the FD frame, comes 8.7 s after
        // the cluster's last frame, 0x608, a jump replayed as 1 s. So 0x608
        // is exactly a second old, not yet stale, at once per second; every
        // other frame seen is older, stale, at rate 0. One never seen is not
        // seen yet (a null age), not stale.
        const bool seen = decoder.frameCount(i) != 0;
        const bool last = tovradec::kIds[i] == 0x608;
        EXPECT_EQ(state["frames"][id]["stale"], seen && !last) << id;
        EXPECT_EQ(state["frames"][id]["age_ms"].is_null(), !seen) << id;
        if (seen) {
            EXPECT_GE(state["frames"][id]["age_ms"], 1000) << id;
            EXPECT_LE(state["frames"][id]["age_ms"], 1050) << id;
            EXPECT_EQ(state["frames"][id]["rate"], last ? 1.0 : 0.0) << id;
        }
    }
    for (unsigned int bit = 1; bit < (1U << tovradec::kAnomalyKinds); bit <<= 1) {
        EXPECT_EQ(state["anomalies"][tovradec::anomalyName(bit)], decoder.anomalyCount(bit))
            << tovradec::anomalyName(bit);
    }
    EXPECT_EQ(state["anomalies"]["bad-length"], 1);

    const std::string face = get(port, "/face.svg");
    EXPECT_EQ(web::statusOf(face), 200);
    EXPECT_NE(face.find("Content-Type: image/svg+xml"), std::string::npos);
    EXPECT_EQ(web::bodyOf(face).rfind("<?xml", 0), 0U);
    EXPECT_NE(face.find(">88<"), std::string::npos);
    EXPECT_NE(face.find(">3200<"), std::string::npos);

    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(), 0);
    EXPECT_NE(monitor.err().find("ramp.log:148: not a log line"), std::string::npos)
        << monitor.err();
}

// With --lamp-map the face the server gives, alone and in the page, labels
// the lamps with the map's names, and the flags where the map names none.
TEST(WebServer, TheFaceAndThePageNameTheLampsAfterTheLampMap)
{
    web::tempFolder folder;
    const std::string log = folder.file("one.log");
    web::writeLog(log, web::clusterFrames({{50, 2000, 80, 0x20}}), 1700000000000000LL, 1000);
    web::monitorProcess monitor({"--replay", log, "--fast", "--http", "127.0.0.1:0", "--linger",
                                 "--lamp-map", "shift=0x20,handbrake=0x04"},
                                folder.file(""));
    const int port = monitor.waitForPort();
    ASSERT_GT(port, 0) << monitor.err();
    ASSERT_TRUE(monitor.waitForErr("the run has ended")) << monitor.err();
    for (const char* path : {"/face.svg", "/"}) {
        const std::string response = get(port, path);
        ASSERT_EQ(web::statusOf(response), 200) << path;
        for (const char* label : {">shift<", ">handbrake<", ">0x01<", ">0x40<"}) {
            EXPECT_NE(response.find(label), std::string::npos) << path << " " << label;
        }
        for (const char* label : {">0x20<", ">0x04<"}) {
            EXPECT_EQ(response.find(label), std::string::npos) << path << " " << label;
        }
    }
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(), 0);
}

// Rates and ages are the log's own, however fast it is replayed: a log of
// sets every 100 ms (a frame every 16.667 ms) gives 10 frames/s of each, and
// each frame's age at the end is how long before the log's last line it
// came, from the log's time stamps.
TEST(WebServer, RatesAndAgesOfAReplayAreTheLogsAtAnySpeed)
{
    web::tempFolder folder;
    std::vector<web::clusterState> states;
    for (int k = 0; k < 20; ++k) {
        states.push_back({static_cast<unsigned char>(k), 1000, 80, 0});
    }
    const std::vector<can_frame> frames = web::clusterFrames(states);
    const long long period = 16667;
    const std::string log = folder.file("sets.log");
    web::writeLog(log, frames, 1700000000000000LL, period);
    struct pace {
        const char* name;
        std::vector<std::string> args;
        long long late_ms;  // how long the end may come after the last frame, in log time
    };
    for (const pace& c : {pace{"fast", {"--fast"}, 0}, pace{"four times", {"--speed", "4"}, 800},
                          pace{"as recorded", {}, 200}}) {
        std::vector<std::string> args = {"--replay", log, "--http", "127.0.0.1:0", "--linger"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        web::monitorProcess monitor(args, folder.file(""));
        const int port = monitor.waitForPort();
        ASSERT_GT(port, 0) << monitor.err();
        ASSERT_TRUE(monitor.waitForErr("the run has ended")) << monitor.err();
        const json state = json::parse(web::bodyOf(get(port, "/gauges.json")));
        for (int i = 0; i < tovradec::kIdCount; ++i) {
            if (tovradec::kIds[i] == 0x550) {
                continue;  // no alert: never sent
            }
            char id[8];
            snprintf(id, sizeof id, "0x%03X", static_cast<unsigned int>(tovradec::kIds[i]));
            size_t last = 0;
            for (size_t f = 0; f < frames.size(); ++f) {
                last = frames[f].can_id == tovradec::kIds[i] ? f : last;
            }
            const long long age_ms = (frames.size() - 1 - last) * period / 1000;
            const json& frame = state["frames"][id];
            EXPECT_GE(frame["rate"], 9.5) << c.name << " " << id;
            EXPECT_LE(frame["rate"], 10.5) << c.name << " " << id;
            EXPECT_GE(frame["age_ms"], age_ms) << c.name << " " << id;
            EXPECT_LE(frame["age_ms"], age_ms + c.late_ms) << c.name << " " << id;
        }
        monitor.signal(SIGTERM);
        EXPECT_EQ(monitor.wait(), 0) << c.name;
    }
}

TEST(WebServer, OnlyItsPathsAndOnlyGetAndHead)
{
    lingeringReplay replay("0");
    web::monitorProcess& monitor = replay.monitor;
    const int port = replay.port;
    ASSERT_GT(port, 0) << monitor.err();

    const std::string longPath(20000, 'a');
    const std::string longHeader(20000, 'b');
    const std::string bigBody(100000, 'c');
    struct exchange {
        std::string m_request;
        int m_status;
    };
    const std::vector<exchange> table = {
        {"GET / HTTP/1.0\r\n\r\n", 200},
        {"GET /gauges.json HTTP/1.0\r\n\r\n", 200},
        {"GET /face.svg HTTP/1.0\r\n\r\n", 200},
        {"GET /history.json HTTP/1.0\r\n\r\n", 200},
        {"GET /history.json?since=1700000000000 HTTP/1.0\r\n\r\n", 200},
        {"GET /history.json?since=soon HTTP/1.0\r\n\r\n", 400},
        {"GET /history.json?since=-5 HTTP/1.0\r\n\r\n", 400},
        {"HEAD /gauges.json HTTP/1.0\r\n\r\n", 200},
        {"POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi", 405},
        {"PUT /gauges.json HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 405},
        {"DELETE /face.svg HTTP/1.0\r\n\r\n", 405},
        {"OPTIONS / HTTP/1.0\r\n\r\n", 405},
        {"PATCH /events HTTP/1.0\r\n\r\n", 405},
        {"GET /index.html HTTP/1.0\r\n\r\n", 404},
        {"GET /gauges.json/ HTTP/1.0\r\n\r\n", 404},
        {"GET /../../etc/passwd HTTP/1.0\r\n\r\n", 404},
        {"GET /tovramon HTTP/1.0\r\n\r\n", 404},
        {"GET /" + longPath + " HTTP/1.0\r\n\r\n", 414},
        {"GET / HTTP/1.0\r\nX-Big: " + longHeader + "\r\n\r\n", 400},
        {"GET / HTTP/1.0\r\nContent-Length: 100000\r\n\r\n" + bigBody, 413},
        {"GET /gauges.json HTTP/1.0\r\nContent-Length: 4096\r\n\r\n" + bigBody.substr(0, 4096),
         200},
        {"GET /gauges.json HTTP/1.0\r\nContent-Length: 4097\r\n\r\n" + bigBody.substr(0, 4097),
         413},
    };
    for (const exchange& row : table) {
        const std::string response = web::exchange(port, row.m_request);
        const std::string first = row.m_request.substr(0, row.m_request.find(' ', 5));
        EXPECT_EQ(web::statusOf(response), row.m_status) << first.substr(0, 60);
        if (row.m_status == 405) {
            EXPECT_NE(response.find("Allow: GET, HEAD"), std::string::npos) << first;
        }
    }
    const std::string head = web::exchange(port, "HEAD / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(web::statusOf(head), 200);
    EXPECT_EQ(web::bodyOf(head), "");
    const std::string page = web::bodyOf(get(port, "/"));
    // Self-contained: nothing is loaded from anywhere else.
    EXPECT_NE(page.find("<svg"), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);
    EXPECT_EQ(page.find("url(http"), std::string::npos);

    monitor.signal(SIGINT);
    EXPECT_EQ(monitor.wait(), 0);
}

// /history.json after a fast replay: one sample per frame set (a set every
// 100 ms, each in a slot of its own) with the values the sets were made of,
// on the log's own time; none inside the log's gap; only the last five
// minutes of a longer log; only what came from ?since on.
TEST(WebServer, HistoryOfAReplayIsTheLogsLastFiveMinutes)
{
    web::tempFolder folder;
    // Ten minutes and 2 s at 10 sets a second, speed i % 200, rpm 1000 + i % 5000,
    // lamp 0x20 on the odd ones; no frames from set 5990 to set 6010 (2 s).
    constexpr int kSets = 6020;
    const std::string log = folder.file("long.log");
    std::vector<web::clusterState> states;
    for (int i = 0; i < kSets; ++i) {
        states.push_back({static_cast<unsigned char>(i % 200),
                          static_cast<unsigned short>(1000 + i % 5000), 90,
                          static_cast<unsigned char>(i % 2 != 0 ? 0x20 : 0)});
    }
    const std::vector<can_frame> frames = web::clusterFrames(states);
    const size_t perSet = frames.size() / kSets;
    ASSERT_EQ(perSet * kSets, frames.size());
    constexpr long long kT0 = 1700000000000000LL;
    {
        // Each set's frames 1 ms apart, a set every 100 ms.
        const std::string part = folder.file("part.log");
        std::ofstream out(log);
        for (int i = 0; i < kSets; ++i) {
            if (i >= 5990 && i < 6010) {
                continue;
            }
            const std::vector<can_frame> set(frames.begin() + i * perSet,
                                             frames.begin() + (i + 1) * perSet);
            web::writeLog(part, set, kT0 + i * 100000LL, 1000);
            out << std::ifstream(part).rdbuf();
        }
    }
    web::monitorProcess monitor({"--replay", log, "--fast", "--http", "127.0.0.1:0", "--linger"},
                                folder.file(""));
    const int port = monitor.waitForPort();
    ASSERT_GT(port, 0) << monitor.err();
    ASSERT_TRUE(monitor.waitForErr("the run has ended")) << monitor.err();

    const std::string response = get(port, "/history.json");
    ASSERT_EQ(web::statusOf(response), 200) << response;
    EXPECT_NE(response.find("Content-Type: application/json"), std::string::npos);
    const json history = json::parse(web::bodyOf(response));
    EXPECT_EQ(history["ended"], true);
    const long long lastMs = (kT0 + (kSets - 1) * 100000LL + (perSet - 1) * 1000) / 1000;
    EXPECT_EQ(history["now_ms"], lastMs);
    const json& samples = history["samples"];
    // Five minutes of slots: 3000, the newest last.
    ASSERT_EQ(samples.size(), 3000U);
    const int first = kSets - 3000 - 20;  // the gap's sets left no sample
    int inGap = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        const json& s = samples[n];
        const long long t = s[0];
        const int i = static_cast<int>((t * 1000 - kT0) / 100000);
        inGap += i >= 5990 && i < 6010;
        if (n == 0) {
            EXPECT_EQ(i, first);
        }
        // The state at the set's end: its last frame's time.
        EXPECT_EQ(t, (kT0 + i * 100000LL + (perSet - 1) * 1000) / 1000) << n;
        EXPECT_EQ(s[1], i % 200) << n;
        EXPECT_EQ(s[2], 1000 + i % 5000) << n;
        EXPECT_EQ(s[3], 90) << n;
        EXPECT_EQ(s[4], i % 2 != 0 ? 0x20 : 0) << n;
        EXPECT_TRUE(s[5].is_null()) << n;
        EXPECT_EQ(s[7], 0) << n;
    }
    EXPECT_EQ(inGap, 0);
    EXPECT_EQ(samples.back()[0], lastMs);

    // ?since=: the samples from then on only.
    const long long since = samples[2990][0];
    const json later =
        json::parse(web::bodyOf(get(port, "/history.json?since=" + std::to_string(since))));
    ASSERT_EQ(later["samples"].size(), 10U);
    EXPECT_EQ(later["samples"][0], samples[2990]);

    monitor.signal(SIGINT);
    EXPECT_EQ(monitor.wait(), 0);
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(WebServer, KeptAliveConnectionsServeTheirNextRequestsAndTheFifthCloses)
{
    lingeringReplay replay;
    web::monitorProcess& monitor = replay.monitor;
    const int port = replay.port;
    ASSERT_GT(port, 0) << monitor.err();

    const std::string request = "GET /gauges.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const int fd = web::connectTo(port);
    ASSERT_GE(fd, 0);
    // One request, then two and two sent together (pipelined): Keep-Alive
    // says max=5, so the fifth answer closes the connection.
    struct batch {
        int m_requests;
        bool m_closes;
    };
    int served = 0;
    for (const batch& row : {batch{1, false}, batch{2, false}, batch{2, true}}) {
        std::string requests;
        for (int i = 0; i < row.m_requests; ++i) {
            requests += request;
        }
        ASSERT_EQ(send(fd, requests.data(), requests.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(requests.size()));
        const web::answer got = web::readAnswer(fd, row.m_closes ? 3000 : 500);
        served += row.m_requests;
        EXPECT_EQ(countOf(got.m_text, "HTTP/1.1 200 OK\r\n"), static_cast<size_t>(row.m_requests))
            << "after " << served << " requests: " << got.m_text.substr(0, 200);
        EXPECT_EQ(countOf(got.m_text, "Keep-Alive: timeout=1, max=5\r\n"),
                  static_cast<size_t>(row.m_closes ? row.m_requests - 1 : row.m_requests));
        EXPECT_EQ(countOf(got.m_text, "Connection: close\r\n"), row.m_closes ? 1U : 0U);
        EXPECT_EQ(got.m_closed, row.m_closes) << "after " << served << " requests";
    }
    close(fd);

    // An idle kept-alive connection ends after its second.
    const web::answer idle = web::ask(port, request, 3000);
    EXPECT_EQ(web::statusOf(idle.m_text), 200);
    EXPECT_TRUE(idle.m_closed) << "still open after 3 s";

    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
}

// A stop signal must reach the run loop's thread, whose wait it ends: every
// thread the web server starts keeps SIGHUP, SIGINT and SIGTERM blocked. The
// kernel's view of each thread's mask (/proc/PID/task/TID/status, SigBlk) is
// the oracle.
TEST(WebServer, ItsThreadsKeepTheStopSignalsBlocked)
{
    lingeringReplay replay;
    web::monitorProcess& monitor = replay.monitor;
    ASSERT_GT(replay.port, 0) << monitor.err();
    const unsigned long long stops =
        (1ULL << (SIGHUP - 1)) | (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
    const std::string tasks = "/proc/" + std::to_string(monitor.pid()) + "/task";
    DIR* folder = opendir(tasks.c_str());
    ASSERT_NE(folder, nullptr) << tasks;
    int others = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        unsigned long long blocked = 0;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) == 0) {
                blocked = std::stoull(line.substr(7), nullptr, 16);
            }
        }
        if (std::to_string(monitor.pid()) == entry->d_name) {
            EXPECT_EQ(blocked & stops, 0ULL) << "the main thread blocks a stop signal";
        } else {
            ++others;
            EXPECT_EQ(blocked & stops, stops) << "thread " << entry->d_name;
        }
    }
    closedir(folder);
    EXPECT_GT(others, 0) << "no thread of the web server";
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
}

TEST(WebServer, WithLingerAnEventStreamEndsRightAfterItsEndEvent)
{
    lingeringReplay replay;
    web::monitorProcess& monitor = replay.monitor;
    const int port = replay.port;
    ASSERT_GT(port, 0) << monitor.err();

    const int fd = web::openEventStream(port, 0);
    ASSERT_GE(fd, 0);
    // Far less than the 15 s after which a stream that stays sends its
    // keep-alive comment.
    const web::answer got = web::readAnswer(fd, 5000);
    close(fd);
    EXPECT_TRUE(got.m_closed) << "the stream stayed open";
    const size_t end = got.m_text.find("event: end\ndata: {");
    ASSERT_NE(end, std::string::npos) << got.m_text.substr(0, 300);
    EXPECT_EQ(got.m_text.find("event:"), got.m_text.find("event: face\ndata: <svg"))
        << "the face first";
    EXPECT_LT(got.m_text.find("event: face"), end);
    // The end event's data, its blank line, the chunk's end, the last chunk.
    const std::string tail = "}\n\n\r\n0\r\n\r\n";
    ASSERT_GE(got.m_text.size(), tail.size());
    EXPECT_EQ(got.m_text.substr(got.m_text.size() - tail.size()), tail);
    EXPECT_EQ(got.m_text.find("event:", end + 1), std::string::npos) << "nothing after the end";

    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
}

TEST(WebServer, BeyondAHundredEventStreamsTheNextGets503)
{
    web::tempFolder folder;
    const std::string log = folder.file("one.log");
    web::writeLog(log, web::clusterFrames({{50, 2000, 80, 0}}), 1700000000000000LL, 1000);
    // Without --linger's end: the streams stay open while the log's end
    // does not come through the pipe.
    web::pipedMonitor piped(folder.file(""));
    web::monitorProcess& monitor = piped.process();
    const int port = piped.port();
    ASSERT_GT(port, 0) << monitor.err();

    std::vector<int> streams;
    for (int i = 0; i < 100; ++i) {
        streams.push_back(web::openEventStream(port, 0));
        ASSERT_GE(streams.back(), 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int fd : streams) {
        const web::answer got = web::readAnswer(fd, 1);  // what came by now
        EXPECT_EQ(web::statusOf(got.m_text), 200) << "stream " << fd;
        EXPECT_FALSE(got.m_closed);
    }
    const int beyond = web::openEventStream(port, 0);
    ASSERT_GE(beyond, 0);
    const web::answer refused = web::readAnswer(beyond, 3000);
    close(beyond);
    EXPECT_EQ(web::statusOf(refused.m_text), 503) << refused.m_text.substr(0, 200);
    EXPECT_EQ(web::bodyOf(refused.m_text), "too many event streams\n");

    // One stream less, and the next is taken: the server sees the close
    // when it writes the next state, which frames bring.
    close(streams.back());
    streams.pop_back();
    web::answer again;
    for (int i = 0; i < 100 && web::statusOf(again.m_text) != 200; ++i) {
        ASSERT_TRUE(piped.feed("(1700000000.100000) vcan0 7DF#0304\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int fd = web::openEventStream(port, 0);
        again = web::readAnswer(fd, 300);
        close(fd);
    }
    EXPECT_EQ(web::statusOf(again.m_text), 200) << again.m_text.substr(0, 200);

    piped.end();
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
    for (int fd : streams) {
        close(fd);
    }
}

// The nice value of each of a process's threads, as the kernel reports it
// (the 19th field of /proc/PID/task/TID/stat), the main thread's first.
std::vector<int> threadNiceValues(pid_t pid)
{
    std::vector<int> values;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) {
        return values;
    }
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t after = text.rfind(')');
        if (after == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(after + 2));  // from the 3rd field, the state
        std::string field;
        for (int i = 3; i < 19 && fields >> field; ++i) {
        }
        int nice = 0;
        if (fields >> nice) {
            const bool main = std::to_string(pid) == entry->d_name;
            values.insert(main ? values.begin() : values.end(), nice);
        }
    }
    closedir(folder);
    return values;
}

TEST(WebServer, AHundredStreamsAreWrittenBesideTheRequestsNotAThreadEach)
{
    // A thread for each stream made a saturated processor share its time
    // among them all, and a request waited its turn behind every stream's
    // write; one writer below the requests' priority leaves them first.
    web::tempFolder folder;
    web::pipedMonitor piped(folder.file(""));
    web::monitorProcess& monitor = piped.process();
    const int port = piped.port();
    ASSERT_GT(port, 0) << monitor.err();
    std::vector<int> streams;
    for (int i = 0; i < 100; ++i) {
        streams.push_back(web::openEventStream(port, 0));
        ASSERT_GE(streams.back(), 0);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int fd : streams) {
        // Its first bytes, then what came with them.
        pollfd readable{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        poll(&readable, 1, static_cast<int>(std::max<long long>(0, left.count())));
        const web::answer got = web::readAnswer(fd, 1);
        EXPECT_EQ(web::statusOf(got.m_text), 200) << "stream " << fd;
    }

    const std::vector<int> nice = threadNiceValues(monitor.pid());
    ASSERT_FALSE(nice.empty());
    EXPECT_LT(nice.size(), 50U) << "threads of the monitor with 100 streams open";
    const int below = static_cast<int>(
        std::count_if(nice.begin(), nice.end(), [&](int each) { return each > nice[0]; }));
    EXPECT_GE(below, 1) << "no thread runs below the main thread's priority";
    EXPECT_LE(below, 1) << "a worker that answers requests runs below the main thread's priority";
    const web::answer page =
        web::ask(port, "GET /gauges.json HTTP/1.1\r\nConnection: close\r\n\r\n", 3000);
    EXPECT_EQ(web::statusOf(page.m_text), 200);

    piped.end();
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
    for (int fd : streams) {
        close(fd);
    }
}

TEST(WebServer, FiftyStreamsAndOneThatNeverReadsDuringAFastReplay)
{
    web::tempFolder folder;
    // The log comes through a pipe, so that the clients are there before
    // the frames: the monitor waits for its first line.
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    std::vector<web::clusterState> states;
    for (int k = 0; k < 3000; ++k) {
        states.push_back(
            {static_cast<unsigned char>(k % 200), static_cast<unsigned short>(k % 7000),
             static_cast<unsigned char>(40 + k % 100), static_cast<unsigned char>(k & 0x7F)});
    }
    const std::vector<can_frame> frames = web::clusterFrames(states);
    const std::string log = folder.file("big.log");
    web::writeLog(log, frames, 1700000000000000LL, 1000);

    web::monitorProcess monitor({"--replay", "-", "--fast", "--http", "127.0.0.1:0"},
                                folder.file(""), pipe_fds[0]);
    close(pipe_fds[0]);
    FILE* in = fdopen(pipe_fds[1], "w");
    ASSERT_NE(in, nullptr);
    FILE* text = fopen(log.c_str(), "r");
    char line[128];
    ASSERT_NE(fgets(line, sizeof line, text), nullptr);
    fputs(line, in);
    fflush(in);
    const int port = monitor.waitForPort();
    ASSERT_GT(port, 0) << monitor.err();

    constexpr int kReaders = 50;
    std::atomic<int> ended{0};
    std::atomic<int> opened{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.emplace_back([&] {
            const int fd = web::openEventStream(port, 0);
            if (fd < 0) {
                return;
            }
            std::string seen;
            char buffer[65536];
            bool counted = false;
            for (;;) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                seen.append(buffer, static_cast<size_t>(n));
                if (!counted && seen.find("event: state") != std::string::npos) {
                    counted = true;
                    ++opened;
                }
                if (seen.size() > 200000) {
                    seen.erase(0, seen.size() - 100000);
                }
            }
            if (seen.find("event: end") != std::string::npos &&
                seen.find("\"total\":" + std::to_string(frames.size())) != std::string::npos) {
                ++ended;
            }
            close(fd);
        });
    }
    const int stuck = web::openEventStream(port, 4096);
    ASSERT_GE(stuck, 0);
    for (int i = 0; i < 2000 && opened < kReaders; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(opened, kReaders) << "every stream got the state before the frames came";

    while (fgets(line, sizeof line, text) != nullptr) {
        fputs(line, in);
    }
    fclose(text);
    fclose(in);
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
    for (std::thread& reader : readers) {
        reader.join();
    }

    close(stuck);
    EXPECT_EQ(ended, kReaders) << "every reading client saw the end of the run";
    EXPECT_NE(monitor.err().find("tovramon: " + std::to_string(frames.size()) + " frames"),
              std::string::npos)
        << monitor.err();
    EXPECT_NE(monitor.err().find("anomalies: none"), std::string::npos) << monitor.err();
}

TEST(WebServer, AClientThatDoesNotKeepUpIsDroppedNotWaitedFor)
{
    web::tempFolder folder;
    // Twelve seconds of sets whose gauges change with every set, so that
    // every update carries the face: the stuck client's queues fill within
    // seconds.
    std::vector<web::clusterState> states;
    for (int k = 0; k < 120; ++k) {
        states.push_back({static_cast<unsigned char>(k), static_cast<unsigned short>(50 * k),
                          static_cast<unsigned char>(40 + k / 2), 0});
    }
    const std::vector<can_frame> frames = web::clusterFrames(states);
    const std::string log = folder.file("paced.log");
    web::writeLog(log, frames, 1700000000000000LL, 100000 / 6);
    web::monitorProcess monitor({"--replay", log, "--http", "127.0.0.1:0"}, folder.file(""));
    const int port = monitor.waitForPort();
    ASSERT_GT(port, 0) << monitor.err();
    const int stuck = web::openEventStream(port, 4096);
    const int reader = web::openEventStream(port, 0);
    ASSERT_GE(stuck, 0);
    ASSERT_GE(reader, 0);
    // The reading client's events keep coming (a set every 100 ms) while the
    // stuck one's queues fill and it is dropped: one writer for all streams
    // that waited for the stuck one would leave it without a byte for the
    // 2 s of the write timeout.
    std::string read;
    double longest_gap_s = 0;
    std::thread reading([&] {
        auto last = std::chrono::steady_clock::now();
        char buffer[65536];
        for (;;) {
            const ssize_t n = recv(reader, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            longest_gap_s =
                std::max(longest_gap_s, std::chrono::duration<double>(now - last).count());
            last = now;
            read.append(buffer, static_cast<size_t>(n));
        }
    });
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
    reading.join();
    EXPECT_NE(read.find("event: end"), std::string::npos) << "the reading client saw the end";
    EXPECT_LT(longest_gap_s, 1.0) << "the reading client waited for the stuck one";
    EXPECT_NE(monitor.err().find("tovramon: " + std::to_string(frames.size()) + " frames"),
              std::string::npos)
        << monitor.err();
    // The stuck client was closed before the end: what it was sent ends
    // without the end of the run.
    const std::string sent = web::readToEnd(stuck);
    EXPECT_NE(sent.find("event: state"), std::string::npos);
    EXPECT_EQ(sent.find("event: end"), std::string::npos) << "dropped, not waited for";
    close(stuck);
    close(reader);
}

}  // namespace

namespace {

TEST(WebServer, ARunThatEndsAtOnceStillEnds)
{
    // The run may end before the server's thread is listening: the program
    // still stops the server and exits.
    web::tempFolder folder;
    const std::string log = folder.file("one.log");
    web::writeLog(log, web::clusterFrames({{10, 1000, 50, 0}}), 1700000000000000LL, 1000);
    for (int i = 0; i < 5; ++i) {
        web::monitorProcess monitor({"--replay", log, "--fast", "--http", "127.0.0.1:0"},
                                    folder.file(""));
        EXPECT_EQ(monitor.wait(), 0) << "run " << i << ": " << monitor.err();
    }
}

TEST(WebServer, ListensWithAQueueForManyClientsAtOnce)
{
    // With a queue of a few connections, clients that connect together wait
    // seconds for their SYN to be sent again. The kernel's own view of the
    // listening socket (ss: Send-Q is the queue's size) is the oracle.
    if (system("ss -V >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "ss (iproute2) is not installed: cannot read the listening queue";
    }
    web::tempFolder folder;
    web::pipedMonitor piped(folder.file(""));
    web::monitorProcess& monitor = piped.process();
    const int port = piped.port();
    ASSERT_GT(port, 0) << monitor.err();

    const std::string command = "ss -ltnH 'sport = :" + std::to_string(port) + "'";
    FILE* ss = popen(command.c_str(), "r");
    ASSERT_NE(ss, nullptr);
    char row[512] = "";
    const bool got = fgets(row, sizeof row, ss) != nullptr;
    pclose(ss);
    piped.end();
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
    ASSERT_TRUE(got) << command << " printed nothing";
    char state[32] = "";
    unsigned long queued = 0;
    unsigned long queue = 0;
    ASSERT_EQ(sscanf(row, "%31s %lu %lu", state, &queued, &queue), 3) << row;
    EXPECT_STREQ(state, "LISTEN");
    EXPECT_GE(queue, 128u) << row;
}

// The addresses of this machine's interfaces that are up, as ip(8) lists
// them: "N: NAME inet ADDR/LEN ..." one a line.
std::set<std::string> ipv4AddressesOfThisMachine()
{
    std::set<std::string> addresses;
    FILE* pipe = popen("ip -o -4 addr show up 2>/dev/null", "r");
    if (pipe == nullptr) {
        return addresses;
    }
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        char name[64] = "", address[64] = "";
        if (sscanf(line, "%*d: %63s inet %63[0-9.]", name, address) == 2) {
            addresses.insert(address);
        }
    }
    pclose(pipe);
    return addresses;
}

TEST(WebServer, OnEveryAddressItPrintsTheMachinesAddressesNotTheWildcard)
{
    const std::set<std::string> expected = ipv4AddressesOfThisMachine();
    if (expected.empty()) {
        GTEST_SKIP() << "ip -o -4 addr show up lists no address (iproute2 missing?)";
    }
    lingeringReplay replay("0.0.0.0:0");
    web::monitorProcess& monitor = replay.monitor;
    const int port = replay.port;  // from the 127.0.0.1 line, as lo is up
    ASSERT_GT(port, 0) << monitor.err();
    std::set<std::string> printed;
    const std::string text = monitor.err();
    const std::string prefix = "tovramon: http://";
    const std::string suffix = ":" + std::to_string(port) + "/";
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        const size_t end = text.find('\n', at);
        const std::string url = text.substr(at + prefix.size(), end - at - prefix.size());
        ASSERT_GE(url.size(), suffix.size()) << url;
        EXPECT_EQ(url.substr(url.size() - suffix.size()), suffix) << url;
        printed.insert(url.substr(0, url.size() - suffix.size()));
    }
    EXPECT_EQ(printed, expected) << text;
    EXPECT_EQ(text.find("0.0.0.0"), std::string::npos) << text;
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(), 0);
}

}  // namespace
