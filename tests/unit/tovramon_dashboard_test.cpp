// The monitor's dashboard: its layout for terminals of many sizes, and the
// bytes that draw it with a terminal's own terminfo description.
#include "bustally.h"
#include "dashboardlayout.h"
#include "dashboardscreen.h"
#include "fake_syscalls.h"
#include "terminal.h"
#include "tovra.h"
#include "tovradec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <linux/can/error.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int64_t kT = INT64_C(1700000000000000);

// An error frame as the kernel sends it (<linux/can/error.h>): the classes in
// the identifier, the controller's detail in data[1], the counters in data[6]
// and data[7].
can_frame errorFrame(canid_t id, unsigned int controller, unsigned int tx, unsigned int rx)
{
    can_frame frame{};
    frame.can_id = id;
    frame.can_dlc = CAN_ERR_DLC;
    frame.data[1] = static_cast<__u8>(controller);
    frame.data[6] = static_cast<__u8>(tx);
    frame.data[7] = static_cast<__u8>(rx);
    return frame;
}

// A decoder that saw one whole set from the real encoders, at kT: 57 mph,
// 5700 rpm, 97 degrees, lamp 0x20, display flags 0x05, alert 0x02.
void feedOneSet(tovradec& decoder)
{
    fake::reset();
    {
        tovra cluster;
        ASSERT_EQ(cluster.connect("vcan0"), 0);
        cluster.setMph(57);
        cluster.setDisplayMph(57);
        cluster.setRpm(5700);
        cluster.setCWTemp(97);
        cluster.setLamps(0x20);
        cluster.setDisplay(0x05);
        cluster.setAlert(0x02);
        cluster.sendData();
    }
    for (const fake::Call& call : fake::calls("write")) {
        decoder.feed(fake::frameOf(call), kT);
    }
    fake::reset();
}

std::string firstWord(const std::string& text)
{
    std::istringstream in(text);
    std::string word;
    in >> word;
    return word;
}

// The first word of every line, blank lines left out and the frame table's
// rows under its heading "Frame".
std::string rowsShown(const std::vector<dashboardLine>& screen)
{
    std::string shown;
    for (const dashboardLine& line : screen) {
        const std::string word = firstWord(plainText(line));
        if (word.empty() || word.rfind("0x", 0) == 0 || word == "other") {
            continue;
        }
        shown += (shown.empty() ? "" : " ") + word;
    }
    return shown;
}

// The column where the line's bar starts and the bar's width; -1 without one.
std::pair<int, int> barOf(const dashboardLine& line)
{
    int column = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i].m_ink == ink::kBar) {
            const int rest = i + 1 < line.size() ? displayWidth(line[i + 1].m_text) : 0;
            return {column, displayWidth(line[i].m_text) + rest};
        }
        column += displayWidth(line[i].m_text);
    }
    return {-1, 0};
}

const dashboardLine* lineStarting(const std::vector<dashboardLine>& screen, const char* word)
{
    for (const dashboardLine& line : screen) {
        if (firstWord(plainText(line)) == word) {
            return &line;
        }
    }
    return nullptr;
}

struct sizeCase {
    int m_columns;
    int m_rows;
    const char* m_shown;  // rowsShown(), in the order of the screen
    int m_lines;          // how many lines, blanks included
};

// Speed, engine speed, coolant, lamps and alert come first; then the title,
// anomalies, display and flags; the frame table only whole and at 42
// columns, else its one-line summary; blank lines only with rows to spare.
const sizeCase kSizes[] = {
    {80, 24, "tovramon Speed Engine Coolant Display Lamps Flags Alert Frame Anomalies Ctrl-C", 24},
    {132, 50, "tovramon Speed Engine Coolant Display Lamps Flags Alert Frame Anomalies Ctrl-C", 24},
    {80, 20, "tovramon Speed Engine Coolant Display Lamps Flags Alert Frame Anomalies Ctrl-C", 20},
    {80, 15, "tovramon Speed Engine Coolant Display Lamps Flags Alert Frames Anomalies Ctrl-C", 15},
    {40, 15, "tovramon Speed Engine Coolant Display Lamps Flags Alert Frames Anomalies Ctrl-C", 15},
    {40, 24, "tovramon Speed Engine Coolant Display Lamps Flags Alert Frames Anomalies Ctrl-C", 16},
    {60, 10, "tovramon Speed Engine Coolant Display Lamps Flags Alert Frames Anomalies", 10},
    {30, 8, "tovramon Speed Engine Coolant Display Lamps Alert Anomalies", 8},
    {40, 5, "Speed Engine Coolant Lamps Alert", 5},
    {40, 3, "Speed Engine Coolant", 3},
    {24, 1, "Speed", 1},
};

TEST(Dashboard, LayoutFitsEveryTerminalSizeMostImportantFirst)
{
    tovradec decoder;
    feedOneSet(decoder);
    const dashboardView view{decoder, "vcan0", kT + 300000, 12000000, kT};
    for (const sizeCase& size : kSizes) {
        for (const bool utf8 : {true, false}) {
            SCOPED_TRACE(std::to_string(size.m_columns) + "x" + std::to_string(size.m_rows) +
                         (utf8 ? " UTF-8" : " ASCII"));
            const std::vector<dashboardLine> screen =
                dashboardLayout(view, size.m_columns, size.m_rows, dashboardStyle{utf8});
            std::string text;
            for (const dashboardLine& line : screen) {
                text += plainText(line) + "\n";
                EXPECT_LE(displayWidth(plainText(line)), size.m_columns) << plainText(line);
            }
            EXPECT_EQ(rowsShown(screen), size.m_shown) << text;
            EXPECT_EQ(screen.size(), static_cast<size_t>(size.m_lines)) << text;
            EXPECT_NE(text.find("57 mph"), std::string::npos) << text;
            if (size.m_rows >= 2) {
                EXPECT_NE(text.find("5700 rpm"), std::string::npos) << text;
            }
            if (size.m_rows >= 5) {
                EXPECT_NE(text.find("97 "), std::string::npos) << text;
                EXPECT_NE(plainText(*lineStarting(screen, "Lamps")).find("0x20"),
                          std::string::npos);
                EXPECT_NE(plainText(*lineStarting(screen, "Alert")).find("ON"), std::string::npos);
            }
            if (size.m_columns >= 30) {
                EXPECT_NE(text.find("92 km/h"), std::string::npos) << text;
            }
            // Every gauge's bar starts in one column and is as wide as the others.
            std::pair<int, int> first{-2, 0};
            for (const char* gauge : {"Speed", "Engine", "Coolant", "Display"}) {
                const dashboardLine* line = lineStarting(screen, gauge);
                if (line == nullptr) {
                    continue;
                }
                const std::pair<int, int> bar = barOf(*line);
                if (first.first == -2) {
                    first = bar;
                }
                EXPECT_EQ(bar, first) << gauge << ": " << plainText(*line);
                EXPECT_TRUE(size.m_columns < 30 || bar.first > 0) << plainText(*line);
            }
        }
    }
}

TEST(Dashboard, SilenceComesBeforeTheRestOnAShortTerminal)
{
    tovradec decoder;
    const dashboardView nothing{decoder, "vcan0", kT, 0, kT};
    const std::vector<dashboardLine> empty = dashboardLayout(nothing, 40, 6, dashboardStyle{true});
    EXPECT_EQ(rowsShown(empty), "Speed Engine Coolant Lamps Alert Nothing");
    // Cut to the part that fits rather than cut in the middle of the hint.
    EXPECT_EQ(plainText(empty.back()), "Nothing received on vcan0 yet.");

    feedOneSet(decoder);
    const dashboardView quiet{decoder, "vcan0", kT + 2500000, 0, kT};
    const std::vector<dashboardLine> late = dashboardLayout(quiet, 40, 15, dashboardStyle{true});
    EXPECT_EQ(plainText(late.back()), "Nothing received for 2.5 s.");
    // The frame table's summary names the stale frames and the missing one.
    const dashboardLine* frames = lineStarting(late, "Frames");
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(plainText(*frames).substr(0, 26), "Frames  7  stale 0x200 0x2");
}

// The bus's state on the anomalies' line (which 80x24 always shows), in the
// error ink where the bus is in trouble.
TEST(Dashboard, TheBusStateAndCountersOnTheAnomaliesLine)
{
    tovradec decoder;
    feedOneSet(decoder);
    busTally passive;
    passive.noteErrorFrame(errorFrame(0x20000204, 0x20, 128, 0));
    passive.noteErrorFrame(errorFrame(0x200000A8, 0, 0, 0));
    busTally off = passive;
    off.noteErrorFrame(errorFrame(0x20000040, 0, 0, 0));
    busTally active;
    active.noteErrorFrame(errorFrame(0x20000004, 0x40, 0, 0));
    const struct {
        const char* m_name;
        const busTally* m_bus;
        const char* m_text;
        bool m_error_ink;
    } cases[] = {
        {"nothing known", nullptr, "Anomalies  none", false},
        {"passive", &passive, "Anomalies  Bus error-passive  tx 128 rx 0  no ACK 1  2 error frames",
         true},
        {"bus-off", &off, "Anomalies  Bus bus-off  tx 128 rx 0  no ACK 1  3 error frames", true},
        {"back to active", &active, "Anomalies  none  Bus error-active  1 error frame", false},
    };
    for (const auto& c : cases) {
        dashboardView view{decoder, "slcan1", kT + 300000, 12000000, kT};
        view.m_bus = c.m_bus;
        const std::vector<dashboardLine> screen =
            dashboardLayout(view, 80, 24, dashboardStyle{true});
        const dashboardLine* line = lineStarting(screen, "Anomalies");
        ASSERT_NE(line, nullptr) << c.m_name;
        EXPECT_EQ(plainText(*line), c.m_text) << c.m_name;
        // The state's own piece: in the error ink where the bus is in trouble.
        bool error_ink = false;
        for (const inkedText& piece : *line) {
            if (piece.m_text.rfind("error-", 0) == 0 || piece.m_text == "bus-off") {
                error_ink = piece.m_ink == ink::kError;
            }
        }
        EXPECT_EQ(error_ink, c.m_error_ink) << c.m_name;
    }
}

// Terminal types from the terminfo database that every Debian system has
// (ncurses-base), with what their descriptions say they can do.
TEST(Dashboard, TerminalTypesFromTheirDescriptions)
{
    struct typeCase {
        const char* m_name;
        bool m_drawable;
        bool m_colours;
        bool m_unknown;  // terminfo has no entry of that name
    };
    const typeCase cases[] = {
        {"xterm", true, true, false},  {"linux", true, true, false},
        {"vt100", true, false, false}, {"dumb", false, false, false},
        {"", false, false, false},     {"no-such-terminal", false, false, true}};
    for (const typeCase& c : cases) {
        SCOPED_TRACE(c.m_name);
        terminalControls controls;
        bool unknown = !c.m_unknown;
        ASSERT_EQ(describeTerminal(c.m_name, controls, &unknown), c.m_drawable);
        EXPECT_EQ(unknown, c.m_unknown);
        if (c.m_drawable) {
            EXPECT_EQ(controls.m_colours, c.m_colours);
            // ECMA-48 cursor position and erase in line, in every one of them.
            EXPECT_EQ(controls.m_move(2, 0), "\x1b[3;1H");
            EXPECT_EQ(controls.m_clear_line, "\x1b[K");
            // No delay left in: vt100's strings ask for some.
            EXPECT_EQ(controls.m_clear.find("$<"), std::string::npos) << controls.m_clear;
        }
    }
    terminalControls none;
    EXPECT_FALSE(describeTerminal(nullptr, none));
}

TEST(Dashboard, TheTerminfoEntryOfATypeComesFromItsPackage)
{
    const struct {
        const char* m_name;
        const char* m_package;
    } cases[] = {{"xterm-kitty", "kitty-terminfo"}, {"foot", "foot-terminfo"},
                 {"foot-direct", "foot-terminfo"},  {"footerm", "ncurses-term"},
                 {"alacritty", "ncurses-term"},     {"", "ncurses-term"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(terminfoPackageFor(c.m_name), c.m_package) << c.m_name;
    }
}

TEST(Dashboard, DrawnInPlaceWithoutScrolling)
{
    terminalControls xterm;
    ASSERT_TRUE(describeTerminal("xterm", xterm));
    const std::vector<dashboardLine> screen = {
        {{ink::kTitle, "tovramon"}, {ink::kPlain, "  vcan0"}},
        {},
        {{ink::kPlain, std::string(40, 'x')}},  // as wide as the terminal
        {{ink::kLit, " 0x20 "}}};
    const std::string drawn = drawnScreen(screen, xterm, terminalSize{40, 15}, 6);
    EXPECT_EQ(drawn,
              "\x1b[1;1H\x1b[1mtovramon\x1b(B\x1b[m  vcan0\x1b[K"
              "\x1b[2;1H\x1b[K"
              "\x1b[3;1H" +
                  std::string(40, 'x') +
                  "\x1b[4;1H\x1b[1m\x1b[30m\x1b[43m 0x20 \x1b(B\x1b[m\x1b[K"
                  // What the screen before had below is cleared.
                  "\x1b[5;1H\x1b[K\x1b[6;1H\x1b[K");
    // Never more lines than the terminal has.
    const std::string shorter = drawnScreen(screen, xterm, terminalSize{40, 2}, 0);
    EXPECT_EQ(shorter.find("\x1b[3;1H"), std::string::npos);
}

}  // namespace
