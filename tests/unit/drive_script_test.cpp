// The drive script's lines and the value model behind them: what each line
// changes, what is clamped, and what refuses the whole line.
#include "drivevalues.h"
#include "scriptline.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The values after applying a line to the defaults, as "mph/figure/rpm/
// coolant/lamps/display/alert" for readable failures.
std::string after(const scriptLine& line, driveValues values = driveValues())
{
    // The line lands on this function's own copy of the values, so a caller can pass the same
    // start values again and again. Without a second argument each call starts from fresh
    // defaults.
    applyChange(values, line.m_change);
    return std::to_string(values.m_mph) + "/" + std::to_string(values.m_display_mph) + "/" +
           std::to_string(values.m_rpm) + "/" + std::to_string(values.m_coolant) + "/" +
           std::to_string(values.m_lamps) + "/" + std::to_string(values.m_display) + "/" +
           std::to_string(values.m_alert);
}

// Each expected string spells out all seven fields, so a line that also moves a field it does not
// name fails here. The 5 near the end is the default display value, which stands until a line
// names display. The displayed speed follows mph or kmh unless display_mph is named too, and the
// order of the two does not matter: both orders of mph=88 and display_mph=7 give 88/7.
TEST(DriveScript, ValueLines)
{
    const struct {
        const char* line;
        const char* values;  // after the line, from the defaults
        // Counts values, not lines: rpm=7001 coolant=137 gives 2. A kmh value is judged after
        // conversion and rounding, so 411 (255.38, rounded to 255) counts 0, while 412 (256.005,
        // rounded to 256) is cut to 255 and counts 1.
        unsigned clamped;
    } cases[] = {
        {"mph=88", "88/88/0/0/0/5/0", 0},
        {"mph=88 rpm=3200 lamps=0x21", "88/88/3200/0/33/5/0", 0},
        {"\tmph=0x58\r", "88/88/0/0/0/5/0", 0},
        {"display_mph=7 mph=88", "88/7/0/0/0/5/0", 0},
        {"mph=88 display_mph=7", "88/7/0/0/0/5/0", 0},
        {"display_mph=7", "0/7/0/0/0/5/0", 0},
        {"kmh=100", "62/62/0/0/0/5/0", 0},    // 62.14, not the library's 60
        {"kmh=411", "255/255/0/0/0/5/0", 0},  // 255.38
        {"kmh=412", "255/255/0/0/0/5/0", 1},
        {"mph=300", "255/255/0/0/0/5/0", 1},  // never 300 - 256 = 44
        {"mph=256", "255/255/0/0/0/5/0", 1},
        {"mph=255 rpm=7000 coolant=136", "255/255/7000/136/0/5/0", 0},
        {"rpm=7001 coolant=137", "0/0/7000/136/0/5/0", 2},
        {"rpm=99999999999999999999999999", "0/0/7000/0/0/5/0", 1},
        {"rpm=0xFFFFFFFFFFFFFFFFFFFF", "0/0/7000/0/0/5/0", 1},
        {"rpm=4294967296", "0/0/7000/0/0/5/0", 1},  // 2^32 must not wrap to 0
        {"lamps=0x7F display=0x3F alert=7", "0/0/0/0/127/63/7", 0},
        {"display=0", "0/0/0/0/0/0/0", 0},
        {"mph=10 mph=20", "20/20/0/0/0/5/0", 0},
        {"mph=88 # fast", "88/88/0/0/0/5/0", 0},
    };
    for (const auto& c : cases) {
        const scriptLine line = parseScriptLine(c.line);
        // An assertion rather than an expectation: the values and the count below mean nothing for
        // a line that was refused, so the test ends at the first such row.
        ASSERT_EQ(line.m_kind, scriptLine::kValues) << c.line << ": " << line.m_reason;
        EXPECT_EQ(after(line), c.values) << c.line;
        EXPECT_EQ(line.m_clamped, c.clamped) << c.line;
    }
}

// Lines that set no value. Blank lines and comments are skipped, and a wait carries its seconds.
// Both ends of the range of wait, 0 and 1000000, are accepted, and a comment may follow the
// number.
TEST(DriveScript, OtherLines)
{
    const struct {
        const char* line;
        scriptLine::kind kind;
        double wait;
    } cases[] = {
        {"", scriptLine::kSkip, 0},
        {"   \t ", scriptLine::kSkip, 0},
        {"# mph=300", scriptLine::kSkip, 0},
        {"  #", scriptLine::kSkip, 0},
        {"wait 1.5", scriptLine::kWait, 1.5},
        {"wait 0", scriptLine::kWait, 0},
        {"  wait\t.25  # a quarter", scriptLine::kWait, 0.25},
        {"wait 1000000", scriptLine::kWait, 1e6},
    };
    for (const auto& c : cases) {
        const scriptLine line = parseScriptLine(c.line);
        EXPECT_EQ(line.m_kind, c.kind) << c.line << ": " << line.m_reason;
        // Doubles are compared exactly. That holds for these rows because 0, 0.25, 1.5 and 1000000
        // all have an exact binary form. The skipped lines must leave the wait at 0.
        EXPECT_EQ(line.m_wait, c.wait) << c.line;
    }
}

// A line is taken whole or not at all: in "mph=88 speed=3" the first pair is good, yet the second
// refuses both. Too large a flag value is refused where a gauge value would be clamped, because
// cutting lamps=0x80 to 0x7F would switch on seven flags the line never named.
TEST(DriveScript, RefusedLinesChangeNothing)
{
    const struct {
        const char* line;
        // Compared in full, so a new key, another limit or other wording in the parser's messages
        // has to be carried into these rows.
        const char* reason;
    } cases[] = {
        {"speed=88",
         "unknown key 'speed' (keys: mph kmh rpm coolant display_mph lamps display alert)"},
        {"mph=88 speed=3",
         "unknown key 'speed' (keys: mph kmh rpm coolant display_mph lamps "
         "display alert)"},
        {"mph", "'mph' is no key=value pair"},
        {"mph=88 rpm", "'rpm' is no key=value pair"},
        {"mph = 88", "'mph' is no key=value pair"},
        {"mph=88 junk", "'junk' is no key=value pair"},
        {"mph=", "mph wants a number (88, 88.4 or 0x58), not ''"},
        {"mph=fast", "mph wants a number (88, 88.4 or 0x58), not 'fast'"},
        {"mph=-5", "mph wants a number (88, 88.4 or 0x58), not '-5'"},
        {"mph=-0.5", "mph wants a number (88, 88.4 or 0x58), not '-0.5'"},
        {"kmh=1,5", "kmh wants a number (88, 88.4 or 0x58), not '1,5'"},
        {"rpm=8.5", "rpm wants a whole number (decimal or 0x hex), not '8.5'"},
        {"coolant=90.5", "coolant wants a whole number (decimal or 0x hex), not '90.5'"},
        {"lamps=0.5", "lamps wants a whole number (decimal or 0x hex), not '0.5'"},
        {"mph=0x", "mph wants a number (88, 88.4 or 0x58), not '0x'"},
        {"mph=88#x", "mph wants a number (88, 88.4 or 0x58), not '88#x'"},
        {"=5", "unknown key '' (keys: mph kmh rpm coolant display_mph lamps display alert)"},
        {"lamps=0x80", "lamps=0x80 has flags the cluster does not know (at most 0x7F)"},
        {"display=0x40", "display=0x40 has flags the cluster does not know (at most 0x3F)"},
        {"alert=8", "alert=8 has flags the cluster does not know (at most 0x07)"},
        {"wait", "wait wants a number of seconds"},
        {"wait -1", "wait wants seconds from 0 to 1000000, not '-1'"},
        {"wait soon", "wait wants seconds from 0 to 1000000, not 'soon'"},
        {"wait 1e7", "wait wants seconds from 0 to 1000000, not '1e7'"},
        {"wait nan", "wait wants seconds from 0 to 1000000, not 'nan'"},
        {"wait 1 2", "junk after wait 1: '2'"},
        {"wait 1 mph=3", "junk after wait 1: 'mph=3'"},
        {"mph=1 wait 1", "'wait' is no key=value pair"},
    };
    for (const auto& c : cases) {
        const scriptLine line = parseScriptLine(c.line);
        EXPECT_EQ(line.m_kind, scriptLine::kBad) << c.line;
        EXPECT_EQ(line.m_reason, c.reason) << c.line;
        // The kind alone would not show this: a pair accepted before the bad one, as in "mph=88
        // rpm", must leave no mark in the change either.
        EXPECT_EQ(line.m_change.m_given, 0U) << c.line << ": a refused line names nothing";
    }
}

// What a refusal repeats of the line reaches a terminal: bytes outside
// printable ASCII as \xHH (a NUL must not cut the line, an escape sequence
// must not reach the terminal), a backslash doubled and a quote escaped so
// that neither can pose as one, and a word cut after 40 bytes.
TEST(DriveScript, RefusedTextIsQuotedSafely)
{
    const std::string keys = " (keys: mph kmh rpm coolant display_mph lamps display alert)";
    const std::string number = "mph wants a number (88, 88.4 or 0x58), not ";
    // Exactly as many bytes as a quoted word keeps. Alone it is repeated unchanged; with "yz"
    // behind it the word has 42 bytes, so the last two give way to three dots.
    const std::string forty(40, 'x');
    const struct {
        // A std::string, since the first row holds a NUL: its explicit length of 6 keeps the "h=1"
        // behind it. The last row shows that the cut counts bytes of the input, not characters of
        // the escaped text: 39 x and one escape byte make 40, although that byte is printed as
        // four characters.
        std::string line;
        std::string reason;
    } cases[] = {
        {std::string("mp\0h=1", 6), "unknown key 'mp\\x00h'" + keys},
        {"mph=1\x1b]0;owned\x07", number + "'1\\x1B]0;owned\\x07'"},
        {"\x1b[2J", "'\\x1B[2J' is no key=value pair"},
        {"mph=\xc3\xa9", number + "'\\xC3\\xA9'"},
        {"mph=\x7f", number + "'\\x7F'"},
        {"mph=\\x41", number + "'\\\\x41'"},
        {"mph=it's", number + "'it\\'s'"},
        {"wait \x9b"
         "31m",
         "wait wants seconds from 0 to 1000000, not '\\x9B31m'"},
        {"wait 1 \x1b[0m", "junk after wait 1: '\\x1B[0m'"},
        {"wait 1\x01 x", "junk after wait 1\\x01: 'x'"},
        {"mph=" + forty, number + "'" + forty + "'"},
        {"mph=" + forty + "yz", number + "'" + forty + "...'"},
        {std::string(50, 'k') + "=1", "unknown key '" + std::string(40, 'k') + "...'" + keys},
        {"mph=" + std::string(39, 'x') +
             "\x1b"
             "yz",
         number + "'" + std::string(39, 'x') + "\\x1B...'"},
    };
    for (const auto& c : cases) {
        const scriptLine line = parseScriptLine(c.line);
        // Failures print the expected reason and not the line, whose raw control bytes would
        // otherwise reach the terminal through the test's own output.
        EXPECT_EQ(line.m_kind, scriptLine::kBad) << c.reason;
        EXPECT_EQ(line.m_reason, c.reason);
    }
}

TEST(DriveScript, OverlongLineIsRefused)
{
    // "mph=1" is five characters, so the padding brings the line to exactly kMaxScriptLine, the
    // longest one accepted.
    const std::string longest = "mph=1" + std::string(kMaxScriptLine - 5, ' ');
    EXPECT_EQ(parseScriptLine(longest).m_kind, scriptLine::kValues);
    // One blank more is enough to refuse the line: the length is taken before trailing blanks are
    // dropped.
    const scriptLine line = parseScriptLine(longest + " ");
    EXPECT_EQ(line.m_kind, scriptLine::kBad);
    EXPECT_EQ(line.m_reason, "line longer than 4096 characters");
}

TEST(DriveScript, LinesChangeOnlyWhatTheyName)
{
    // Start values that mostly differ from the defaults, so a field reset by accident shows up.
    // Each line below gets its own copy of them, which is why the rpm of 900 from the first is
    // back at 0 in the second.
    driveValues values;
    values.m_mph = 50;
    values.m_display_mph = 50;
    values.m_coolant = 90;
    values.m_lamps = 0x20;
    values.m_alert = 2;
    EXPECT_EQ(after(parseScriptLine("rpm=900"), values), "50/50/900/90/32/5/2");
    EXPECT_EQ(after(parseScriptLine("display_mph=3"), values), "50/3/0/90/32/5/2");
    // A named zero is a change like any other: lamps go from 32 (0x20) to 0, whereas the lines
    // above, which do not name lamps, keep the 32.
    EXPECT_EQ(after(parseScriptLine("lamps=0"), values), "50/50/0/90/0/5/2");
}

// Rest brings speed, displayed speed, rpm and lamps to zero but keeps coolant, display and alert.
// Park clears the alert as well.
TEST(DriveValues, RestAndPark)
{
    driveValues values;
    values.m_mph = 88;
    values.m_display_mph = 88;
    values.m_rpm = 3200;
    values.m_coolant = 90;
    values.m_lamps = 0x21;
    values.m_display = 0x07;
    values.m_alert = 0x02;
    const driveValues rest = restValues(values);
    EXPECT_EQ(rest.m_mph, 0U);
    EXPECT_EQ(rest.m_display_mph, 0U);
    EXPECT_EQ(rest.m_rpm, 0U);
    EXPECT_EQ(rest.m_lamps, 0U);
    EXPECT_EQ(rest.m_coolant, 90U);
    EXPECT_EQ(rest.m_display, 0x07U);
    EXPECT_EQ(rest.m_alert, 0x02U);
    // Made from the driving values, not from the result of restValues, so parkValues has to zero
    // the gauges and lamps itself.
    const driveValues park = parkValues(values);
    EXPECT_EQ(park.m_alert, 0U);
    EXPECT_EQ(park.m_coolant, 90U);
    EXPECT_EQ(park.m_mph + park.m_display_mph + park.m_rpm + park.m_lamps, 0U);
}

TEST(DriveValues, KmhToMphRoundsWithTheTrueFactor)
{
    // The rows sit close to rounding borders: 160 km/h is 99.42 mph and gives 99, 161 is 100.04
    // and gives 100. The last row shows that the conversion does not clamp: 412 comes back as 256,
    // and the limit of 255 is applied when a line is parsed.
    const struct {
        unsigned long long kmh, mph;
    } cases[] = {{0, 0},     {1, 1},     {2, 1},     {100, 62}, {160, 99},
                 {161, 100}, {255, 158}, {411, 255}, {412, 256}};
    for (const auto& c : cases) {
        EXPECT_EQ(kmhToMph(c.kmh), c.mph) << c.kmh << " km/h";
    }
}

}  // namespace
