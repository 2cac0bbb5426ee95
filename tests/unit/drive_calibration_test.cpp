// The needles' values as they reach the wire: fine speed steps, calibration
// tables and their file, the start-up sweep, and whether a period fits the
// bus. The expected bytes are worked out by hand from the wire format: the
// speed pair is 25 x mph in base 250, four copies in 0x200 data[2..5] and
// 0x208 data[4..7]; engine speed one pair in 0x308 data[1..2]; coolant
// 0x608 data[0] = degrees + 40.
#include "busload.h"
#include "calibration.h"
#include "calibrationwalk.h"
#include "drivecluster.h"
#include "fake_syscalls.h"
#include "scriptline.h"
#include "sweep.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The frame with the identifier among the written ones, as candump's DATA.
std::string dataOf(canid_t id)
{
    for (const fake::Call& call : fake::calls("write")) {
        const can_frame frame = fake::frameOf(call);
        if (frame.can_id != id) continue;
        char text[24];
        int at = 0;
        for (int i = 0; i < frame.can_dlc; ++i) {
            at += snprintf(text + at, sizeof text - static_cast<size_t>(at), "%02X", frame.data[i]);
        }
        return text;
    }
    return "none";
}

// The frames a set shows for the values, through the table.
void sendValues(const driveValues& values, const calibrationTable& table = calibrationTable())
{
    fake::reset();
    driveCluster cluster("vcan0");
    ASSERT_EQ(cluster.connect("vcan0"), 0);
    cluster.setCalibration(table);
    cluster.show(values);
    cluster.sendSet();
}

calibrationTable tableOf(const std::string& text)
{
    calibrationTable table;
    std::string error;
    EXPECT_TRUE(parseCalibration(text, "t", table, error)) << error;
    return table;
}

TEST(FineSpeed, ScriptSpeedsReachTheWireToTheTwentyFifthOfAMph)
{
    const struct {
        const char* line;
        const char* frame200;  // lamps byte 0, then the pairs
        const char* frame208;
        unsigned figure;  // 0x210 data[7]
    } cases[] = {
        // 88.4 x 25 = 2210 = 8 x 250 + 210 (0xD2)
        {"mph=88.4", "000008D208D20000", "0000000008D208D2", 88},
        // 0.04 x 25 = 1
        {"mph=0.04", "0000000100010000", "0000000000010001", 0},
        // 255 x 25 = 6375 = 25 x 250 + 125 (0x19, 0x7D)
        {"mph=255", "0000197D197D0000", "00000000197D197D", 255},
        // 88.6: needle 2215 = 8 x 250 + 215 (0xD7); the figure the nearest, 89
        {"mph=88.6", "000008D708D70000", "0000000008D708D7", 89},
        // 88.02 is 2200.5 steps: to the nearest, 2201 (0xC9)
        {"mph=88.02", "000008C908C90000", "0000000008C908C9", 88},
        // 100.5 km/h x 0.621371 = 62.4478 mph = 1561.2 steps -> 1561 = 6 x 250 + 61
        {"kmh=100.5", "0000063D063D0000", "00000000063D063D", 62},
        // 100 km/h = 62.1371 mph = 1553.4 steps -> 1553 = 6 x 250 + 53 (0x35)
        {"kmh=100", "0000063506350000", "0000000006350635", 62},
    };
    for (const auto& c : cases) {
        const scriptLine line = parseScriptLine(c.line);
        ASSERT_EQ(line.m_kind, scriptLine::kValues) << c.line << ": " << line.m_reason;
        driveValues values;
        applyChange(values, line.m_change);
        sendValues(values);
        EXPECT_EQ(dataOf(0x200), c.frame200) << c.line;
        EXPECT_EQ(dataOf(0x208), c.frame208) << c.line;
        char figure[3];
        snprintf(figure, sizeof figure, "%02X", c.figure);
        EXPECT_EQ(dataOf(0x210).substr(14), figure) << c.line;
    }
}

TEST(FineSpeed, TheLargestStepTheTableCanSend)
{
    // A table that sends 255.96 mph for 255: 6399 = 25 x 250 + 149 (0x95).
    driveValues values;
    values.m_mph = 255;
    sendValues(values, tableOf("speed 0 0\nspeed 255 255.96\n"));
    EXPECT_EQ(dataOf(0x200), "0000199519950000");
    EXPECT_EQ(dataOf(0x208), "0000000019951995");
}

TEST(Calibration, ValuesBetweenAndBeyondThePoints)
{
    // A tachometer right at low revs and 1000 rpm high at 6000 (it needs
    // 5000 sent to show 6000), a speedometer 10 % fast, coolant non-monotonic.
    const std::string file =
        "# bench cluster\n"
        "rpm 0 0\n"
        "rpm 2000 2000   # right here\n"
        "rpm 6000 5000\n"
        "speed 0 0\n"
        "\n"
        "speed 100 90\n"
        "coolant 40 40\n"
        "coolant 90 100\n"
        "coolant 120 95\n";
    const calibrationTable table = tableOf(file);
    // Worked by hand; coolant's first segment rises 60 in 50 (1.2 a degree),
    // its last falls 5 in 30.
    const struct {
        calibratedGauge gauge;
        unsigned value;
        unsigned sent;
    } worked[] = {
        {calibratedGauge::kRpm, 0, 0},
        {calibratedGauge::kRpm, 1000, 1000},
        {calibratedGauge::kRpm, 2000, 2000},
        {calibratedGauge::kRpm, 4000, 3500},
        {calibratedGauge::kRpm, 6000, 5000},
        {calibratedGauge::kRpm, 7000, 5750},
        {calibratedGauge::kSpeed, 25 * 50, 1125},
        {calibratedGauge::kSpeed, 25 * 255, 5738},
        {calibratedGauge::kSpeed, 1, 1},
        {calibratedGauge::kCoolant, 0, 0},    // 40 - 40 x 1.2 = -8: none below 0
        {calibratedGauge::kCoolant, 30, 28},  // 40 - 10 x 1.2
        {calibratedGauge::kCoolant, 65, 70},  // 40 + 25 x 1.2
        {calibratedGauge::kCoolant, 90, 100},
        {calibratedGauge::kCoolant, 111, 97},  // 100 - 21 / 6 = 96.5 -> 97
        {calibratedGauge::kCoolant, 136, 92},  // 100 - 46 / 6 = 92.33
    };

    for (const auto& c : worked) {
        EXPECT_EQ(table.apply(c.gauge, c.value), c.sent) << gaugeName(c.gauge) << " " << c.value;
    }
}

TEST(Calibration, SentValuesStayWithinWhatTheSettersSend)
{
    // Beyond the last point the line goes on past 7000 rpm and 255.96 mph.
    const calibrationTable table = tableOf("rpm 0 0\nrpm 6000 7000\nspeed 0 0\nspeed 200 255\n");
    EXPECT_EQ(table.apply(calibratedGauge::kRpm, 7000), 7000U);
    EXPECT_EQ(table.apply(calibratedGauge::kSpeed, 25 * 255), 6399U);
    // A table falling below zero sends zero.
    const calibrationTable falling = tableOf("coolant 50 10\ncoolant 60 0\n");
    EXPECT_EQ(falling.apply(calibratedGauge::kCoolant, 100), 0U);
}

TEST(Calibration, WithoutATableNothingChanges)
{
    const calibrationTable none = tableOf("# only a comment\nrpm 0 10\nrpm 7000 6990\n");
    EXPECT_EQ(none.apply(calibratedGauge::kSpeed, 2210), 2210U);
    EXPECT_EQ(none.apply(calibratedGauge::kCoolant, 90), 90U);
    driveValues values;
    values.m_mph = 88;
    values.m_mph_steps = 10;
    values.m_display_mph = 88;
    values.m_rpm = 3200;
    values.m_coolant = 90;
    sendValues(values);
    const std::string plain200 = dataOf(0x200);
    const std::string plain308 = dataOf(0x308);
    const std::string plain608 = dataOf(0x608);
    EXPECT_EQ(plain308, "000CC80000000000");  // 3200 = 12 x 250 + 200
    EXPECT_EQ(plain608, "8200000000000000");  // 90 + 40
    // The table's rpm line moves the tachometer only: 3200 -> 3200 x 6980 /
    // 7000 + 10 = 3200.86 -> 3201 = 12 x 250 + 201.
    sendValues(values, none);
    EXPECT_EQ(dataOf(0x308), "000CC90000000000");
    EXPECT_EQ(dataOf(0x200), plain200);
    EXPECT_EQ(dataOf(0x608), plain608);
    EXPECT_EQ(dataOf(0x210).substr(14), "58");  // the figure is never calibrated
}

TEST(Calibration, FileErrorsNameTheLine)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"rpm 0 0\nrpm 1000 900\nrpm 500 450\n",
         "cal:3: rpm 500 comes after 1000: a gauge's points go in rising order"},
        {"speed 0 0\n# x\nspeed 0 1\n", "cal:3: speed has a point for 0 already"},
        {"speed 0 0\nspeed 256 250\n", "cal:2: speed shows at most 255, not 256"},
        {"speed 0 0\nspeed 255 256\n", "cal:2: speed sends at most 255.96, not 256"},
        {"rpm 0 0\nrpm 7000 7001\n", "cal:2: rpm sends at most 7000, not 7001"},
        {"coolant 0 0\ncoolant 136 137\n", "cal:2: coolant sends at most 136, not 137"},
        {"rpm 0 0\nspeed 10 12\nrpm 100 100\n",
         "cal:2: speed has one point; a table needs two at least"},
        {"tach 0 0\n", "cal:1: unknown gauge 'tach' (gauges: speed rpm coolant)"},
        {"rpm 0\n", "cal:1: rpm wants two numbers, SHOW SEND, from 0 up"},
        {"rpm 0 0 0\n", "cal:1: rpm wants two numbers, SHOW SEND, from 0 up"},
        {"rpm 0 -5\n", "cal:1: rpm wants two numbers, SHOW SEND, from 0 up"},
        {"rpm 0 fast\n", "cal:1: rpm wants two numbers, SHOW SEND, from 0 up"},
    };
    for (const auto& c : cases) {
        calibrationTable table = tableOf("rpm 0 5\nrpm 10 15\n");
        std::string error;
        EXPECT_FALSE(parseCalibration(c.text, "cal", table, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // A refused file leaves the table as it was.
        EXPECT_EQ(table.apply(calibratedGauge::kRpm, 5), 10U) << c.text;
    }
}

TEST(Calibration, FileReadAndWrittenBack)
{
    const std::string text =
        "# made on the bench\n# gauge show send\nspeed 0 0\nspeed 60 57.5\n"
        "rpm 0 0\nrpm 6000 5000\n";
    const std::string path = support::tempFileWith(text);
    calibrationTable table;
    std::string error;
    ASSERT_TRUE(readCalibrationFile(path, table, error)) << error;
    unlink(path.c_str());
    EXPECT_EQ(formatCalibration(table, "made on the bench"), text);
    EXPECT_FALSE(readCalibrationFile(path, table, error));
    EXPECT_EQ(error, "open " + path + ": No such file or directory");
}

TEST(Sweep, NeedlesRiseToFullScaleAndFallBack)
{
    driveValues start;
    start.m_coolant = 90;
    start.m_lamps = 0x01;
    start.m_display_mph = 7;
    const struct {
        int64_t ms;
        unsigned steps;  // 255 mph = 6375 steps at full scale
        unsigned rpm;
    } cases[] = {
        {0, 0, 0},         {150, 1275, 1400},                     // a fifth of the way up
        {375, 3188, 3500},                                        // halfway up: 3187.5 to nearest
        {750, 6375, 7000}, {1125, 3188, 3500}, {1400, 850, 933},  // 1/7.5 of the way: 933.3
        {1500, 0, 0},
    };
    for (const auto& c : cases) {
        const driveValues v = sweepValues(start, c.ms * kNsPerMs);
        EXPECT_EQ(speedSteps(v), c.steps) << c.ms << " ms";
        EXPECT_EQ(v.m_rpm, c.rpm) << c.ms << " ms";
        EXPECT_EQ(v.m_coolant, 90U) << c.ms << " ms";
        EXPECT_EQ(v.m_lamps, 0x01U) << c.ms << " ms";
        EXPECT_EQ(v.m_display_mph, 7U) << c.ms << " ms: the figure does not sweep";
    }
}

TEST(Sweep, SetsOnTheDeadlinesThenTheFirstDeadlineAfter)
{
    fake::reset();
    driveCluster cluster("vcan0");
    ASSERT_EQ(cluster.connect("vcan0"), 0);
    const volatile sig_atomic_t stop = 0;
    const int64_t period = 500 * kNsPerMs;
    const int64_t first = monotonicNs();
    const int64_t next = runSweep(cluster, driveValues(), period, first, stop);
    // Sets at 0, 500, 1000 and 1500 ms; the values' first set at 2000 ms.
    EXPECT_EQ(next, first + 4 * period);
    std::vector<std::string> rpm;
    for (const fake::Call& call : fake::calls("write")) {
        const can_frame frame = fake::frameOf(call);
        if (frame.can_id == 0x308) {
            char pair[8];
            snprintf(pair, sizeof pair, "%02X%02X", frame.data[1], frame.data[2]);
            rpm.emplace_back(pair);
        }
    }
    // 0; 500 ms up and 500 ms before the end: 7000 x 500 / 750 = 4666.7 ->
    // 4667 = 18 x 250 + 167; back at 0.
    const std::vector<std::string> want = {"0000", "12A7", "12A7", "0000"};
    EXPECT_EQ(rpm, want);
}

TEST(BusLoad, ThePeriodAgainstTheBitRate)
{
    const struct {
        uint32_t bitrate;
        int64_t period_ms;
        int verdict;
        const char* line;
    } cases[] = {
        // 7 x 123 = 861 bits in 10 ms at 125 kbit/s (1250 bits): 68.9 %
        {125000, 10, 1,
         "a set of 7 frames every 10 ms takes 69 % of can0 at 125000 bit/s; other traffic "
         "may be delayed"},
        {125000, 20, 0, ""},  // 34 %
        {500000, 10, 0, ""},  // 17 %
        {62500, 10, 2,        // 861 of 625 bits
         "a set of 7 frames every 10 ms needs 138 % of can0 at 62500 bit/s: it cannot fit; a "
         "longer --period"},
        {50000, 20, 1,  // 861 of 1000 bits
         "a set of 7 frames every 20 ms takes 86 % of can0 at 50000 bit/s; other traffic may "
         "be delayed"},
        {10000, 100, 1,
         "a set of 7 frames every 100 ms takes 86 % of can0 at 10000 bit/s; other "
         "traffic may be delayed"},
    };
    for (const auto& c : cases) {
        std::string line;
        EXPECT_EQ(judgePeriod(7, c.bitrate, c.period_ms * kNsPerMs, "can0", line), c.verdict)
            << c.bitrate << " " << c.period_ms;
        EXPECT_EQ(line, c.line) << c.bitrate << " " << c.period_ms;
    }
}

}  // namespace

namespace {

TEST(CalibrationWalk, KeysFromTheBytesATerminalSends)
{
    const struct {
        std::string bytes;
        std::vector<walkKey> keys;
        std::string left;  // an escape sequence not yet whole
    } cases[] = {
        {"\x1b[A\x1b[B\x1b[C\x1b[D",
         {walkKey::kUp, walkKey::kDown, walkKey::kFineUp, walkKey::kFineDown},
         ""},
        {"\x1bOA", {walkKey::kUp}, ""},
        {"\x1b[5~\x1b[6~", {walkKey::kLargeUp, walkKey::kLargeDown}, ""},
        {"\r\nsbq",
         {walkKey::kTake, walkKey::kTake, walkKey::kSkip, walkKey::kBack, walkKey::kQuit},
         ""},
        {"x\x1b[", {}, "\x1b["},
        {"\x1b[5", {}, "\x1b[5"},
        {"\x1b[2~q", {walkKey::kQuit}, ""},  // Insert: unknown, dropped
    };
    int row = 0;
    for (const auto& c : cases) {
        std::string pending = c.bytes;
        EXPECT_EQ(readKeys(pending), c.keys) << "row " << row;
        EXPECT_EQ(pending, c.left) << "row " << row;
        ++row;
    }
    // The rest of a cut sequence completes it.
    std::string pending = "\x1b[";
    readKeys(pending);
    pending += "C";
    EXPECT_EQ(readKeys(pending), std::vector<walkKey>{walkKey::kFineUp});
}

TEST(CalibrationWalk, NudgesTakesSkipsAndGoesBack)
{
    driveValues start;
    start.m_coolant = 90;
    calibrationWalk walk(calibratedGauge::kRpm, start);
    EXPECT_EQ(walk.markCount(), 15U);  // 0, 500, ..., 7000
    EXPECT_EQ(walk.values().m_rpm, 0U);
    walk.press(walkKey::kFineDown);  // not below 0
    EXPECT_EQ(walk.values().m_rpm, 0U);
    walk.press(walkKey::kTake);  // 0 -> 0
    EXPECT_EQ(walk.values().m_rpm, 500U);
    walk.press(walkKey::kUp);      // +50
    walk.press(walkKey::kFineUp);  // +10
    EXPECT_EQ(walk.values().m_rpm, 560U);
    EXPECT_EQ(walk.values().m_coolant, 90U);
    walk.press(walkKey::kTake);  // 500 -> 560
    walk.press(walkKey::kSkip);  // 1000: none
    walk.press(walkKey::kLargeDown);
    EXPECT_EQ(walk.values().m_rpm, 1000U);  // 1500 - 500
    walk.press(walkKey::kTake);             // 1500 -> 1000
    walk.press(walkKey::kBack);             // 1500 again, its point dropped
    EXPECT_EQ(walk.mark(), 1500);
    EXPECT_EQ(walk.values().m_rpm, 1500U);
    walk.press(walkKey::kDown);
    walk.press(walkKey::kTake);  // 1500 -> 1450
    for (int i = 0; i < 7; ++i)
        walk.press(walkKey::kLargeUp);
    EXPECT_EQ(walk.values().m_rpm, 5500U);  // the 2000 mark + 7 x 500
    for (int i = 0; i < 10; ++i)
        walk.press(walkKey::kLargeUp);
    EXPECT_EQ(walk.values().m_rpm, 7000U);
    EXPECT_FALSE(walk.press(walkKey::kQuit));
    EXPECT_TRUE(walk.done());
    const std::vector<calibrationPoint> points = walk.points();
    ASSERT_EQ(points.size(), 3U);
    EXPECT_EQ(points[1].m_show, 500);
    EXPECT_EQ(points[1].m_send, 560);
    EXPECT_EQ(points[2].m_show, 1500);
    EXPECT_EQ(points[2].m_send, 1450);
}

TEST(CalibrationWalk, SpeedInFineStepsWithTheMarkOnTheDisplay)
{
    calibrationWalk walk(calibratedGauge::kSpeed, driveValues());
    walk.press(walkKey::kTake);    // 0
    walk.press(walkKey::kFineUp);  // 10.04
    walk.press(walkKey::kFineUp);  // 10.08
    EXPECT_EQ(speedSteps(walk.values()), 252U);
    EXPECT_EQ(walk.values().m_display_mph, 10U);
    EXPECT_DOUBLE_EQ(walk.sent(), 10.08);
    // The last mark taken ends the walk.
    calibrationWalk coolant(calibratedGauge::kCoolant, driveValues());
    EXPECT_EQ(coolant.values().m_coolant, 40U);
    size_t marks = 0;
    while (coolant.press(walkKey::kTake))
        ++marks;
    EXPECT_EQ(marks + 1, 10U);  // 40, 50, ..., 130
    EXPECT_EQ(coolant.points().back().m_send, 130);
}

}  // namespace
