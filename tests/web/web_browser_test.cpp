// The page in a real browser: Debian's chromium, headless, loads it while a
// recorded log replays, and what the page shows at the end is read from the
// DOM it dumps; for the sizes of what it lays out, at a phone's size and at a
// desktop's, it is driven through its DevTools pipe. Skipped (77), with the
// reason, where there is no chromium.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "devtools_pipe.h"
#include "web_support.h"

namespace {

std::string g_chromium;

std::string findChromium()
{
    const char* given = getenv("CHROMIUM");
    if (given != nullptr && given[0] != '\0') {
        return access(given, X_OK) == 0 ? given : "";
    }
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

// The browser headless, with a profile of its own in folder.
std::vector<std::string> chromiumArgs(const web::tempFolder& folder)
{
    std::vector<std::string> args = {g_chromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--user-data-dir=" + folder.file("profile")};
    if (geteuid() == 0) {
        args.emplace_back("--no-sandbox");  // the sandbox refuses to run as root
    }
    return args;
}

// The DOM of url once the page is done (its event stream ended) and a
// little virtual time passed.
std::string dumpDom(const std::string& url, const web::tempFolder& folder)
{
    const std::string dom = folder.file("dom.html");
    std::string command = "timeout 90";
    for (const std::string& arg : chromiumArgs(folder)) {
        command += " " + arg;
    }
    command += " --virtual-time-budget=2000 --dump-dom '" + url + "' > " + dom + " 2> " +
               folder.file("chromium.err");
    if (system(command.c_str()) != 0) {
        std::ifstream err(folder.file("chromium.err"));
        std::stringstream text;
        text << err.rdbuf();
        ADD_FAILURE() << command << " failed:\n" << text.str();
    }
    std::ifstream file(dom);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The text of the element with this id, from the dumped DOM.
std::string textOf(const std::string& dom, const std::string& id)
{
    const std::regex element("id=\"" + id + "\"[^>]*>([^<]*)<");
    std::smatch match;
    return std::regex_search(dom, match, element) ? match[1].str() : "(no #" + id + ")";
}

std::string rowClass(const std::string& dom, const std::string& id)
{
    const std::regex row("<tr id=\"frame-" + id + "\" class=\"([a-z]+)\"");
    std::smatch match;
    return std::regex_search(dom, match, row) ? match[1].str() : "(no row " + id + ")";
}

// The values a chart's line reaches, as its labelled grid lines read them:
// {lowest, highest}; {-1, -1} without the line or two grid lines.
std::pair<double, double> lineExtremes(const std::string& dom, const std::string& gauge)
{
    const std::regex tick(
        "<g class=\"ytick\" data-gauge=\"" + gauge +
        "\"><line [^>]*y1=\"([-0-9.]+)\"[^>]*>(?:</line>)?<text[^>]*>([-0-9.]+)<");
    std::vector<std::pair<double, double>> ticks;  // value, y
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), tick); it != std::sregex_iterator();
         ++it) {
        ticks.emplace_back(std::stod((*it)[2].str()), std::stod((*it)[1].str()));
    }
    const std::regex line("<polyline class=\"trace\" data-gauge=\"" + gauge +
                          "\"[^>]* points=\"([^\"]*)\"");
    std::vector<double> ys;
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), line); it != std::sregex_iterator();
         ++it) {
        std::istringstream points((*it)[1].str());
        std::string point;
        while (points >> point) {
            ys.push_back(std::stod(point.substr(point.find(',') + 1)));
        }
    }
    if (ticks.size() < 2 || ys.empty()) {
        return {-1, -1};
    }
    const auto value = [&](double y) {
        const auto& a = ticks.front();
        const auto& b = ticks.back();
        return a.first + (y - a.second) * (b.first - a.first) / (b.second - a.second);
    };
    // The highest value is the smallest y.
    return {value(*std::max_element(ys.begin(), ys.end())),
            value(*std::min_element(ys.begin(), ys.end()))};
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The lines of a candump log of frames, one a millisecond from t0_us.
std::string logLines(const web::tempFolder& folder, const std::string& name,
                     const std::vector<can_frame>& frames, long long t0_us)
{
    web::writeLog(folder.file(name), frames, t0_us, 1000);
    std::ifstream file(folder.file(name));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A recorded run: a second at 20 mph, three at 88 mph, 3200 rpm, coolant 90
// and lamp 0x20, then two seconds in which only 0x308 goes on.
std::string recordedRun(const web::tempFolder& folder)
{
    std::vector<web::clusterState> states;
    for (int i = 0; i < 10; ++i) {
        states.push_back({20, 1000, 60, 0});
    }
    for (int i = 0; i < 30; ++i) {
        states.push_back({88, 3200, 90, 0x20});
    }
    std::vector<can_frame> frames = web::clusterFrames(states);
    const std::vector<can_frame> last(frames.end() - 6, frames.end());
    for (int i = 0; i < 20; ++i) {
        for (const can_frame& frame : last) {
            if (frame.can_id == 0x308) {
                frames.push_back(frame);
            }
        }
    }
    // Six frames a set at ten sets a second; the 0x308 alone ten a second.
    const std::string path = folder.file("run.log");
    std::vector<can_frame> sets(frames.begin(), frames.begin() + 240);
    web::writeLog(path, sets, 1700000000000000LL, 100000 / 6);
    std::vector<can_frame> tail(frames.begin() + 240, frames.end());
    web::writeLog(folder.file("tail.log"), tail, 1700000004000000LL, 100000);
    std::ofstream(path, std::ios::app) << std::ifstream(folder.file("tail.log")).rdbuf();
    return path;
}

TEST(Browser, ThePageShowsTheReplayedStateLiveAndTheEndOfTheRun)
{
    web::tempFolder folder;
    const std::string log = recordedRun(folder);
    web::monitorProcess monitor({"--replay", log, "--http", "127.0.0.1:0"}, folder.file(""));
    const int port = monitor.waitForPort();
    ASSERT_GT(port, 0) << monitor.err();
    const std::string dom = dumpDom("http://127.0.0.1:" + std::to_string(port) + "/", folder);
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();

    // The figures as text, in the page and in the face.
    EXPECT_EQ(textOf(dom, "mph"), "88");
    EXPECT_EQ(textOf(dom, "kmh"), "142");
    EXPECT_EQ(textOf(dom, "rpm"), "3200");
    EXPECT_EQ(textOf(dom, "coolant"), "90");
    EXPECT_EQ(textOf(dom, "lamps"), "0x20");
    EXPECT_EQ(textOf(dom, "display"), "88");
    EXPECT_EQ(textOf(dom, "display_flags"), "0x05");
    EXPECT_EQ(textOf(dom, "alert"), "off");
    const size_t face = dom.find("<div id=\"face\"");
    ASSERT_NE(face, std::string::npos);
    const std::string svg = dom.substr(face, dom.find("</svg>", face) - face);
    for (const char* shown : {">88<", ">3200<",
                              ">90 \xC2\xB0"
                              "C<",
                              ">142 km/h<", ">0x20<"}) {
        EXPECT_NE(svg.find(shown), std::string::npos) << shown;
    }
    EXPECT_EQ(countOf(svg, "fill=\"#ffb000\""), 1U) << "one lamp lit";

    // Only 0x308 went on in the last two seconds: the others show stale.
    EXPECT_EQ(rowClass(dom, "0x308"), "fresh");
    for (const char* id : {"0x200", "0x208", "0x210", "0x312", "0x608"}) {
        EXPECT_EQ(rowClass(dom, id), "stale") << id;
    }
    EXPECT_EQ(rowClass(dom, "0x550"), "never");

    // The updates came through the event stream (the page loaded at a
    // lower speed), and the end of the run is said.
    const std::regex updates("data-updates=\"([0-9]+)\"");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(dom, match, updates)) << dom.substr(0, 2000);
    EXPECT_GT(std::stoi(match[1].str()), 1);
    printf("the page took %s updates\n", match[1].str().c_str());
    EXPECT_NE(textOf(dom, "run").find("The run has ended: 260 frames"), std::string::npos)
        << textOf(dom, "run");
    EXPECT_EQ(textOf(dom, "status"), "ended");
    EXPECT_EQ(textOf(dom, "total"), "260");

    // The strip charts, drawn by the page from /history.json: one sample
    // per frame set and per lone 0x308 (40 and 20), the lines between the
    // values the log held, lamp 0x20 as a bar, the last second stale.
    const std::regex samples("id=\"history\"[^>]* data-samples=\"([0-9]+)\"");
    ASSERT_TRUE(std::regex_search(dom, match, samples)) << "no #history with its samples";
    EXPECT_EQ(std::stoi(match[1].str()), 60);
    struct extremes {
        const char* m_gauge;
        double m_low;
        double m_high;
        double m_slack;  // a pixel's worth
    };
    for (const extremes& row : {extremes{"mph", 20, 88, 1.5}, extremes{"rpm", 1000, 3200, 40},
                                extremes{"coolant", 60, 90, 0.5}}) {
        const std::pair<double, double> got = lineExtremes(dom, row.m_gauge);
        EXPECT_NEAR(got.first, row.m_low, row.m_slack) << row.m_gauge;
        EXPECT_NEAR(got.second, row.m_high, row.m_slack) << row.m_gauge;
    }
    EXPECT_EQ(countOf(dom, "<rect class=\"bar\" data-lane=\"0x20\""), 1U);
    EXPECT_EQ(countOf(dom, "data-lane=\"0x01\""), 0U);
    EXPECT_EQ(countOf(dom, "data-lane=\"alert\""), 0U);
    EXPECT_GT(countOf(dom, "<rect class=\"stale\""), 0U);
    EXPECT_EQ(countOf(dom, "<rect class=\"gap\""), 0U);
}

// The bus-health badge: a log whose controller went error-passive and then
// bus-off (error frames written by hand from <linux/can/error.h>: 0x20000204
// controller state with counters, data[1] 0x20 tx passive, data[6] tx errors;
// 0x20000040 bus-off), and one whose bus stayed quiet.
TEST(Browser, TheBusBadgeShowsTheControllerStateAndCounters)
{
    const struct {
        const char* m_name;
        std::string m_errors;
        const char* m_badge;
        const char* m_class;
    } cases[] = {
        {"passive then bus-off",
         "(1700000000.500000) vcan0 20000204#0020000000008800\n"
         "(1700000000.900000) vcan0 20000040#0000000000000000\n",
         "bus-off, tx errors 136, rx errors 0, 2 error frames", "anomaly"},
        {"no error frames", "", "no error frames", ""},
    };
    for (const auto& c : cases) {
        web::tempFolder folder;
        const std::string log = folder.file("run.log");
        std::ofstream(log) << "(1700000000.000000) vcan0 308#00000C1C00000000\n"
                           << c.m_errors << "(1700000001.500000) vcan0 608#5A00000000000000\n";
        // The page of the ended run, served until the test has it: a browser
        // that starts slowly (under emulation, on a loaded host) still gets it.
        web::monitorProcess monitor(
            {"--replay", log, "--fast", "--http", "127.0.0.1:0", "--linger"}, folder.file(""));
        const int port = monitor.waitForPort();
        ASSERT_GT(port, 0) << monitor.err();
        ASSERT_TRUE(monitor.waitForErr("the run has ended")) << monitor.err();
        const std::string dom = dumpDom("http://127.0.0.1:" + std::to_string(port) + "/", folder);
        monitor.signal(SIGTERM);
        EXPECT_EQ(monitor.wait(), 0) << monitor.err();
        EXPECT_EQ(textOf(dom, "bus"), c.m_badge) << c.m_name;
        const std::regex badge(
            "id=\"bus\"[^>]*class=\"([a-z]*)\"|class=\"([a-z]*)\"[^>]*id=\"bus\"");
        std::smatch match;
        const std::string shown_class =
            std::regex_search(dom, match, badge) ? match[1].str() + match[2].str() : "";
        EXPECT_EQ(shown_class, c.m_class) << c.m_name;
    }
}

// The screens a page is measured on, in CSS pixels: phones, a tablet and
// desktops.
const struct screenSize {
    const char* m_name;
    int m_width;
    int m_height;
    double m_scale;  // device pixels per CSS pixel
    bool m_mobile;
} kScreens[] = {
    {"phone 390x844", 390, 844, 3, true},      {"phone 500x1000", 500, 1000, 3, true},
    {"tablet 820x1180", 820, 1180, 2, true},   {"desktop 1080x700", 1080, 700, 1, false},
    {"desktop 1280x800", 1280, 800, 1, false},
};

// What a page shows of the face's labels, measured by the browser: each
// element marked as a label of a flag, lamp or the alert that is drawn (a
// box, visible), with its text, whether it is marked lit, its colours and
// its box in CSS pixels; and the width of the viewport.
const char kLabelsShown[] = R"js(
(() => {
  const labels = [];
  for (const e of document.querySelectorAll(".label")) {
    const box = e.getBoundingClientRect();
    const style = getComputedStyle(e);
    if (box.width === 0 || box.height === 0 || style.visibility !== "visible") continue;
    labels.push({text: e.textContent, lit: e.classList.contains("lit"),
                 colours: e instanceof SVGElement ? style.fill : style.color + " on " + style.backgroundColor,
                 left: box.left, top: box.top, right: box.right, bottom: box.bottom});
  }
  return {width: document.documentElement.clientWidth, labels};
})()
)js";

// A promise of whether the page came to show this count of frames (its
// figures, which follow the face's update in the same event) within 20 s.
std::string pageShowsTotal(uint64_t total)
{
    return "new Promise((done) => { const t0 = Date.now(); const look = () => {"
           " const e = document.getElementById('total');"
           " if (e && e.textContent === '" +
           std::to_string(total) +
           "') done(true); else if (Date.now() - t0 > 20000) done(false);"
           " else setTimeout(look, 50); }; look(); })";
}

// One state of the gauges as /gauges.json says it.
nlohmann::json gaugesOf(int port)
{
    const std::string response =
        web::exchange(port, "GET /gauges.json HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    return nlohmann::json::parse(web::bodyOf(response), nullptr, false);
}

// The face's labels on a phone, a tablet and a desktop, while the lamps,
// the display's flags and the alert change: every label shown once, at
// least 11 CSS px high, inside the page's width, none over another; each
// lit exactly when /gauges.json says its flag is on, in colours that tell
// lit from unlit. The lamps are named by a lamp map, one of them with two
// names.
TEST(Browser, TheFacesLabelsAreReadableOnAPhoneAndSayWhatTheMonitorSays)
{
    web::tempFolder folder;
    // Its first line is a frame the cluster does not use: nothing is known
    // yet.
    web::pipedMonitor piped(
        folder.file(""),
        {"--lamp-map", "signal_l=0x01,signal_r=0x01,handbrake=0x04,shift=0x20,oilwarn=0x40"});
    web::monitorProcess& monitor = piped.process();
    const auto feed = [&](const std::string& lines) { return piped.feed(lines); };
    const int port = piped.port();
    ASSERT_GT(port, 0) << monitor.err();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

    // The names under the lamps 0x01 to 0x40, from the map above.
    const char* const lamp_names[7] = {
        "signal_l/signal_r", "0x02", "handbrake", "0x08", "0x10", "shift", "oilwarn"};
    const auto& screens = kScreens;
    devtoolsPipe browser(chromiumArgs(folder), folder.file("chromium.err"));
    ASSERT_TRUE(browser.ok()) << browser.failure();
    std::vector<std::string> pages;
    for (const auto& screen : screens) {
        pages.push_back(browser.openPage(url, screen.m_width, screen.m_height, screen.m_scale,
                                         screen.m_mobile));
        ASSERT_FALSE(pages.back().empty()) << screen.m_name << ": " << browser.failure();
    }
    // Per screen and kind of label: the lit states each colour was seen with.
    std::map<std::string, std::set<bool>> colours[std::size(screens)];

    // Nothing known; lamp 0x20 and display flags 0x05; lamps 0x01 and 0x40,
    // flags 0x05 and the alert 0x02 (0x550, d0 bit 0x10).
    const std::string steps[] = {
        "",
        logLines(folder, "one.log", web::clusterFrames({{88, 3200, 90, 0x20}}), 1700000001000000LL),
        logLines(folder, "two.log", web::clusterFrames({{40, 1500, 70, 0x41}}),
                 1700000002000000LL) +
            "(1700000002.100000) vcan0 550#1000000000000000\n",
    };
    for (size_t step = 0; step < std::size(steps); ++step) {
        ASSERT_TRUE(feed(steps[step]));
        // The monitor has read it all: its count is that of the frames fed.
        uint64_t fed = 1;
        for (size_t i = 1; i <= step; ++i) {
            fed += countOf(steps[i], "\n");
        }
        nlohmann::json gauges;
        for (int i = 0; i < 200; ++i) {
            gauges = gaugesOf(port);
            if (gauges.is_object() && gauges["total"] == fed) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(gauges.is_object() && gauges["total"] == fed)
            << "step " << step << ": " << fed << " frames fed, the monitor says "
            << (gauges.is_object() ? gauges["total"].dump() : "nothing");
        const auto on = [&](const char* field, unsigned int flag) {
            return !gauges[field].is_null() && (gauges[field].get<unsigned int>() & flag) != 0;
        };
        // What each label says and whether it is lit: written from the
        // state as the monitor's JSON gives it.
        struct wanted {
            std::string m_kind;
            bool m_lit;
        };
        std::map<std::string, wanted> want;
        for (unsigned int i = 0; i < 6; ++i) {
            char flag[8];
            snprintf(flag, sizeof flag, "%02X", 1U << i);
            want[flag] = {"flag", on("display_flags", 1U << i)};
        }
        for (unsigned int i = 0; i < 7; ++i) {
            want[lamp_names[i]] = {"lamp", on("lamps", 1U << i)};
        }
        std::string alert = "alert";
        if (!gauges["alert"].is_null() && gauges["alert"] != 0) {
            char flags[16];
            snprintf(flags, sizeof flags, " 0x%02X", gauges["alert"].get<unsigned int>());
            alert += flags;
        }
        want[alert] = {"alert", !gauges["alert"].is_null()};
        const size_t lit_wanted = static_cast<size_t>(
            std::count_if(want.begin(), want.end(), [](const auto& w) { return w.second.m_lit; }));
        EXPECT_EQ(lit_wanted, std::vector<size_t>({0, 3, 5})[step]) << "step " << step;

        for (size_t s = 0; s < std::size(screens); ++s) {
            const std::string where =
                std::string(screens[s].m_name) + ", step " + std::to_string(step);
            ASSERT_EQ(browser.evaluate(pages[s], pageShowsTotal(fed)), true)
                << where << ": " << browser.failure();
            const nlohmann::json shown = browser.evaluate(pages[s], kLabelsShown);
            ASSERT_TRUE(shown.is_object()) << where << ": " << browser.failure();
            const nlohmann::json& labels = shown["labels"];
            EXPECT_EQ(labels.size(), want.size()) << where << ": " << labels.dump();
            std::map<std::string, int> seen;
            for (const nlohmann::json& label : labels) {
                const std::string text = label["text"];
                ++seen[text];
                const auto wanted_label = want.find(text);
                if (wanted_label == want.end()) {
                    ADD_FAILURE() << where << ": a label no flag or lamp has: " << text;
                    continue;
                }
                const double height = label["bottom"].get<double>() - label["top"].get<double>();
                EXPECT_GE(height, 11.0) << where << ": " << text;
                EXPECT_GE(label["left"].get<double>(), 0.0) << where << ": " << text;
                EXPECT_LE(label["right"].get<double>(), shown["width"].get<double>())
                    << where << ": " << text;
                EXPECT_EQ(label["lit"], wanted_label->second.m_lit) << where << ": " << text;
                colours[s][wanted_label->second.m_kind + " " + label["colours"].get<std::string>()]
                    .insert(label["lit"].get<bool>());
            }
            for (const auto& w : want) {
                EXPECT_EQ(seen[w.first], 1) << where << ": " << w.first;
            }
            for (size_t a = 0; a < labels.size(); ++a) {
                for (size_t b = a + 1; b < labels.size(); ++b) {
                    const nlohmann::json& p = labels[a];
                    const nlohmann::json& q = labels[b];
                    const bool apart = p["right"] <= q["left"] || q["right"] <= p["left"] ||
                                       p["bottom"] <= q["top"] || q["bottom"] <= p["top"];
                    EXPECT_TRUE(apart) << where << ": " << p.dump() << " over " << q.dump();
                }
            }
        }
    }
    for (size_t s = 0; s < std::size(screens); ++s) {
        for (const auto& colour : colours[s]) {
            EXPECT_EQ(colour.second.size(), 1U)
                << screens[s].m_name << ": lit and unlit labels look alike: " << colour.first;
        }
    }
    piped.end();
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
}

// A run with all the charts show: two seconds at 30 mph with lamp 0x20 and
// a frame of the wrong length (an anomaly), three seconds of nothing (a
// gap), two seconds at 60 mph without lamps, then two in which only 0x308
// goes on (the others stale). Its name is as long as a recorded drive's
// often is, and has no place to break.
std::string chartedRun(const web::tempFolder& folder)
{
    std::vector<web::clusterState> before(20, {30, 2000, 80, 0x20});
    std::vector<web::clusterState> after(20, {60, 4000, 95, 0});
    const std::string path = folder.file("teststand_cluster_drive_recorded_20261225_233015.log");
    web::writeLog(path, web::clusterFrames(before), 1700000000000000LL, 100000 / 6);
    std::ofstream(path, std::ios::app) << "(1700000001.050000) vcan0 308#00\n";
    std::vector<can_frame> frames = web::clusterFrames(after);
    std::vector<can_frame> lone;
    for (int i = 0; i < 20; ++i) {
        lone.push_back(*std::find_if(frames.begin(), frames.end(),
                                     [](const can_frame& f) { return f.can_id == 0x308; }));
    }
    const std::pair<std::vector<can_frame>, long long> parts[] = {{frames, 100000 / 6},
                                                                  {lone, 100000}};
    long long t0_us = 1700000005000000LL;
    for (const auto& part : parts) {
        web::writeLog(folder.file("part.log"), part.first, t0_us, part.second);
        std::ofstream(path, std::ios::app) << std::ifstream(folder.file("part.log")).rdbuf();
        t0_us += 2000000;
    }
    return path;
}

// What a page's charts show, measured by the browser in CSS pixels: the
// box of the charts, each of their texts (with the gauge of a value tick)
// and each window button; how many of each kind of mark they draw (traces
// and value ticks per gauge, bars per lane, gaps, stale stretches,
// anomalies); the viewport's width.
const char kChartsShown[] = R"js(
(() => {
  const box = (e) => {
    const b = e.getBoundingClientRect();
    return {text: e.textContent, left: b.left, top: b.top, right: b.right, bottom: b.bottom};
  };
  const svg = document.getElementById("charts");
  const texts = [...svg.querySelectorAll("text")].map((e) =>
    Object.assign(box(e), {gauge: e.parentNode.dataset.gauge ?? ""}));
  const marks = {};
  for (const e of svg.querySelectorAll("[class]")) {
    const kind = [e.getAttribute("class"), e.dataset.gauge, e.dataset.lane].filter((w) => w).join(" ");
    marks[kind] = (marks[kind] ?? 0) + 1;
  }
  return {width: document.documentElement.clientWidth, chart: box(svg), texts, marks,
          buttons: [...document.querySelectorAll("#windows button")].map(box)};
})()
)js";

// How wide the page is against its screen, and where the status badge
// ends.
const char kPageFits[] = R"js(
(() => ({inner: innerWidth, scroll: document.documentElement.scrollWidth,
         status_right: document.getElementById("status").getBoundingClientRect().right}))()
)js";

bool overlap(const nlohmann::json& p, const nlohmann::json& q)
{
    return p["right"] > q["left"] && q["right"] > p["left"] && p["bottom"] > q["top"] &&
           q["bottom"] > p["top"];
}

// The charts' text on phones, a tablet and desktops, in each time window:
// every text at least 11 CSS px high and inside the charts, the charts
// inside the page's width, no text over another; the window buttons as
// readable; and the same picture at every size: the traces, the lamp's bar,
// the gap, the stale stretch and the anomaly, the lane names, the gauges'
// titles with their units and a time axis of at least three ticks. So too
// on a page opened wide and then narrowed, step by step, to each size. And
// the whole page fits each screen, a long log name in its header included.
TEST(Browser, TheChartsTextIsReadableAtEverySizeAndTheyShowTheSameAtEach)
{
    web::tempFolder folder;
    const std::string log = chartedRun(folder);
    web::monitorProcess monitor({"--replay", log, "--fast", "--http", "127.0.0.1:0", "--linger"},
                                folder.file(""));
    const int port = monitor.waitForPort();
    ASSERT_GT(port, 0) << monitor.err();
    ASSERT_TRUE(monitor.waitForErr("the run has ended")) << monitor.err();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";

    devtoolsPipe browser(chromiumArgs(folder), folder.file("chromium.err"));
    ASSERT_TRUE(browser.ok()) << browser.failure();
    const std::regex time_tick("now|\xE2\x88\x92[0-9]+ s");
    const std::set<std::string> lane_names = {"0x01", "0x02", "0x04", "0x08",
                                              "0x10", "0x20", "0x40", "alert"};
    const std::set<std::string> titles = {"speed (mph)", "engine speed (rpm)",
                                          "coolant (\xC2\xB0"
                                          "C)"};
    // Per window: the marks drawn at the first screen, which every other
    // screen must draw too.
    std::map<std::string, nlohmann::json> first_marks;
    const auto check = [&](const std::string& page, const std::string& where,
                           const std::string& window) {
        const nlohmann::json shown = browser.evaluate(page, kChartsShown);
        ASSERT_TRUE(shown.is_object()) << where << ": " << browser.failure();
        const nlohmann::json& chart = shown["chart"];
        EXPECT_GE(chart["left"].get<double>(), 0.0) << where;
        EXPECT_LE(chart["right"].get<double>(), shown["width"].get<double>()) << where;
        const nlohmann::json& texts = shown["texts"];
        std::set<std::string> lanes_seen, titles_seen;
        std::map<std::string, int> value_ticks;
        int time_ticks = 0;
        for (const nlohmann::json& text : texts) {
            const std::string said = text["text"];
            const double height = text["bottom"].get<double>() - text["top"].get<double>();
            EXPECT_GE(height, 11.0) << where << ": " << said;
            EXPECT_GE(text["left"].get<double>(), chart["left"].get<double>())
                << where << ": " << said;
            EXPECT_LE(text["right"].get<double>(), chart["right"].get<double>())
                << where << ": " << said;
            EXPECT_GE(text["top"].get<double>(), chart["top"].get<double>())
                << where << ": " << said;
            EXPECT_LE(text["bottom"].get<double>(), chart["bottom"].get<double>())
                << where << ": " << said;
            time_ticks += std::regex_match(said, time_tick);
            if (lane_names.count(said) != 0) {
                lanes_seen.insert(said);
            }
            if (titles.count(said) != 0) {
                titles_seen.insert(said);
            }
            ++value_ticks[text["gauge"].get<std::string>()];
        }
        for (size_t a = 0; a < texts.size(); ++a) {
            for (size_t b = a + 1; b < texts.size(); ++b) {
                EXPECT_FALSE(overlap(texts[a], texts[b]))
                    << where << ": " << texts[a].dump() << " over " << texts[b].dump();
            }
        }
        EXPECT_GE(time_ticks, 3) << where;
        EXPECT_EQ(lanes_seen, lane_names) << where;
        EXPECT_EQ(titles_seen, titles) << where;
        for (const char* gauge : {"mph", "rpm", "coolant"}) {
            EXPECT_GE(value_ticks[gauge], 2) << where << ": " << gauge;
        }
        for (const nlohmann::json& button : shown["buttons"]) {
            const std::string said = button["text"];
            EXPECT_GE(button["bottom"].get<double>() - button["top"].get<double>(), 11.0)
                << where << ": " << said;
            EXPECT_GE(button["left"].get<double>(), 0.0) << where << ": " << said;
            EXPECT_LE(button["right"].get<double>(), shown["width"].get<double>())
                << where << ": " << said;
        }
        // All of the run is in every window: a line per gauge on each
        // side of the gap, lamp 0x20's bar, the gap, the stale stretch
        // and the anomaly.
        const nlohmann::json& marks = shown["marks"];
        for (const char* gauge : {"trace mph", "trace rpm", "trace coolant"}) {
            EXPECT_EQ(marks.value(gauge, 0), 2) << where << ": " << marks.dump();
        }
        for (const char* mark : {"bar 0x20", "gap", "stale", "anomaly"}) {
            EXPECT_GE(marks.value(mark, 0), 1) << where << ": " << mark << " in " << marks.dump();
        }
        if (first_marks.count(window) == 0) {
            first_marks[window] = marks;
        }
        EXPECT_EQ(marks, first_marks[window]) << where << " against " << kScreens[0].m_name;
    };
    // The page's history has come once it says the run has ended (the page
    // may not have loaded yet when asked).
    const char* const history_came =
        "new Promise((done) => { const t0 = Date.now(); const look = () => {"
        " const e = document.getElementById('history-status');"
        " if (e && e.textContent.includes('ended')) done(true);"
        " else if (Date.now() - t0 > 20000) done(false); else setTimeout(look, 50); }; look(); })";
    for (const auto& screen : kScreens) {
        const std::string page =
            browser.openPage(url, screen.m_width, screen.m_height, screen.m_scale, screen.m_mobile);
        ASSERT_FALSE(page.empty()) << screen.m_name << ": " << browser.failure();
        ASSERT_EQ(browser.evaluate(page, history_came), true)
            << screen.m_name << ": " << browser.failure();
        // The whole page fits its width, the run's long log name and its
        // status badge included: nothing needs scrolling sideways, and a
        // phone did not zoom out to show something wider than itself.
        const nlohmann::json fit = browser.evaluate(page, kPageFits);
        ASSERT_TRUE(fit.is_object()) << screen.m_name << ": " << browser.failure();
        EXPECT_EQ(fit["inner"].get<double>(), screen.m_width)
            << screen.m_name << ": the page was laid out wider than the screen";
        EXPECT_LE(fit["scroll"].get<double>(), fit["inner"].get<double>())
            << screen.m_name << ": the page is wider than the screen";
        EXPECT_LE(fit["status_right"].get<double>(), fit["inner"].get<double>())
            << screen.m_name << ": the status badge is off the screen";
        for (const char* window : {"10", "60", "300"}) {
            const std::string where = std::string(screen.m_name) + ", " + window + " s";
            ASSERT_EQ(browser.evaluate(page, std::string("document.querySelector('#windows "
                                                         "button[data-seconds=\"") +
                                                 window + "\"]').click(), true"),
                      true)
                << where << ": " << browser.failure();
            check(page, where, window);
        }
    }
    // A page opened on a wide screen, then given each size in turn (a window
    // resized, a tablet turned) and left to draw, in its default window of
    // 60 s.
    const screenSize& wide = kScreens[std::size(kScreens) - 1];
    const std::string page =
        browser.openPage(url, wide.m_width, wide.m_height, wide.m_scale, wide.m_mobile);
    ASSERT_FALSE(page.empty()) << wide.m_name << ": " << browser.failure();
    ASSERT_EQ(browser.evaluate(page, history_came), true)
        << wide.m_name << ": " << browser.failure();
    for (const auto& screen : kScreens) {
        const std::string where = std::string(wide.m_name) + " resized to " + screen.m_name;
        ASSERT_TRUE(browser.setScreen(page, screen.m_width, screen.m_height, screen.m_scale,
                                      screen.m_mobile))
            << where << ": " << browser.failure();
        // Once the page has its new width (within 20 s), two frames later.
        ASSERT_EQ(browser.evaluate(page,
                                   "new Promise((done) => { const t0 = Date.now();"
                                   " const look = () => {"
                                   " if (window.innerWidth === " +
                                       std::to_string(screen.m_width) +
                                       ") requestAnimationFrame(() => "
                                       "requestAnimationFrame(() => done(true)));"
                                       " else if (Date.now() - t0 > 20000) done(false);"
                                       " else setTimeout(look, 50); }; look(); })"),
                  true)
            << where << ": " << browser.failure();
        check(page, where, "60");
    }
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(), 0) << monitor.err();
}

}  // namespace

int main(int argc, char** argv)
{
    g_chromium = findChromium();
    if (g_chromium.empty()) {
        printf(
            "skipped: no chromium (Debian package chromium; tools/setup-packages browser "
            "installs it, or set CHROMIUM)\n");
        return 77;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
