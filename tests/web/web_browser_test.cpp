// The page in a real browser: Debian's chromium, headless, loads it while a
// recorded log replays, and what the page shows at the end is read from the
// DOM it dumps. Skipped (77), with the reason, where there is no chromium.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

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

// The DOM of url once the page is done (its event stream ended) and a
// little virtual time passed.
std::string dumpDom(const std::string& url, const web::tempFolder& folder)
{
    const std::string dom = folder.file("dom.html");
    std::string command = "timeout 90 " + g_chromium +
                          " --headless --disable-gpu --no-first-run --no-default-browser-check"
                          " --user-data-dir=" +
                          folder.file("profile") + " --virtual-time-budget=2000 --dump-dom ";
    if (geteuid() == 0) {
        command += "--no-sandbox ";  // the sandbox refuses to run as root
    }
    command += "'" + url + "' > " + dom + " 2> " + folder.file("chromium.err");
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
