// tovradrive's command line: the values it starts from, and every refusal
// with its one line and status 2; and --config FILE: the file's lines read as
// the options they name, the command line winning over them, and every bad
// line refused with FILE:LINE and status 2 before the program runs.
#include "argv.h"
#include "driveoptions.h"
#include "outgaugesource.h"
#include "output_capture.h"
#include "temp_file.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What one run of the parser leaves behind. In these tests status is -1 when the options were
// accepted and the program would go on, 0 after --help and 2 after a refusal. The err text is what
// came out on standard error meanwhile.
struct parsed {
    int status;
    std::string err;
    driveOptions options;
};

// Takes the words by value, so putting the program name in front does not change the caller's
// table row.
parsed parse(std::vector<std::string> args)
{
    // The parser gets its words as main() would, with the program's name as argv[0]. Without it
    // the first real option would sit in that place.
    args.insert(args.begin(), "tovradrive");
    std::vector<char*> argv = support::argvOf(args);
    parsed result;
    // Descriptor 2 is standard error and 1 is standard output. Both captures have to stand before
    // the parser runs, or its messages would land in the test's own output.
    support::OutputCapture err(2);
    support::OutputCapture out(1);
    // The count comes from args, so it covers the program name and the words given and nothing
    // else argv may hold.
    result.status = parseDriveOptions(static_cast<int>(args.size()), argv.data(), result.options);
    // The text on standard output is dropped; the tests compare standard error only.
    out.text();
    result.err = err.text();
    return result;
}

TEST(DriveOptions, StartingValues)
{
    // The words mix the accepted spellings on purpose: -d=NAME, an option with its value in the
    // next word, an option with = and its value, decimal and 0x hex. 0xC80 is 12 x 256 + 8 x 16 =
    // 3200.
    const parsed p = parse({"-d=vcan0", "--mph", "88", "--rpm=0xC80", "--coolant", "90", "--lamps",
                            "0x21", "--display", "0x07", "--alert", "2"});
    // Any other status means the options were not accepted, so the checks after it would say
    // nothing; ASSERT ends the test here and prints the parser's own line.
    ASSERT_EQ(p.status, -1) << p.err;
    const driveValues& v = p.options.m_start;
    EXPECT_EQ(p.options.m_interface, "vcan0");
    EXPECT_EQ(v.m_mph, 88U);
    // No --display-mph was given, so the figure shown follows --mph.
    EXPECT_EQ(v.m_display_mph, 88U);
    EXPECT_EQ(v.m_rpm, 3200U);
    EXPECT_EQ(v.m_coolant, 90U);
    EXPECT_EQ(v.m_lamps, 0x21U);
    EXPECT_EQ(v.m_display, 0x07U);
    EXPECT_EQ(v.m_alert, 2U);
    // Neither the period nor the park set is named above, so these two are defaults: 100 ms, and
    // parking on.
    EXPECT_EQ(p.options.m_period_ms, 100U);
    EXPECT_TRUE(p.options.m_park);

    // The figure is given before the speed here. A speed that comes later must not overwrite it,
    // so the order of the two options makes no difference. 100 km/h x 0.621371 is 62.14, which
    // becomes 62 mph.
    const parsed d = parse({"--display-mph", "5", "--kmh", "100"});
    ASSERT_EQ(d.status, -1) << d.err;
    EXPECT_EQ(d.options.m_interface, "can0");
    EXPECT_EQ(d.options.m_start.m_mph, 62U);
    EXPECT_EQ(d.options.m_start.m_display_mph, 5U);
    EXPECT_EQ(d.options.m_start.m_display, 0x05U) << "the demo's display flags by default";

    // A bare word names the interface just as -d= does. The map given names shift alone, and the
    // entry after it is expected to be 0.
    const parsed o =
        parse({"vcan1", "--outgauge", "0.0.0.0:30000", "--timeout", "0.5", "--lamp-map", "shift=1",
               "--period", "10", "--count", "3", "--seconds", "2.5", "--no-park"});
    ASSERT_EQ(o.status, -1) << o.err;
    EXPECT_TRUE(o.options.m_outgauge);
    // 0.5 here and 2.5 below have exact binary forms, so comparing with EXPECT_EQ is sound; a
    // value such as 0.1 would depend on how it was converted.
    EXPECT_EQ(o.options.m_timeout, 0.5);
    EXPECT_EQ(o.options.m_lamp_map.m_flags[0], 1U);
    EXPECT_EQ(o.options.m_lamp_map.m_flags[1], 0U);
    EXPECT_EQ(o.options.m_period_ms, 10U);
    EXPECT_EQ(o.options.m_count, 3U);
    EXPECT_EQ(o.options.m_seconds, 2.5);
    EXPECT_FALSE(o.options.m_park);
}

TEST(DriveOptions, Telemetry)
{
    // Two parses are needed because --telemetry and --telemetry-file refuse each other. The first
    // sets each telemetry option away from its default, where the default is checked below.
    parsed p =
        parse({"--telemetry", "0.0.0.0:20777", "--game", "f1", "--shift-at", "75", "--rpm-scale",
               "true", "--record", "race.pcap", "--timeout", "0.5", "--lamp-map", "pitspeed=0x02"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_TRUE(p.options.m_telemetry);
    // Turning the parsed address back into text checks address and port together, without the test
    // having to deal with network byte order.
    EXPECT_EQ(formatAddress(p.options.m_listen), "0.0.0.0:20777");
    EXPECT_EQ(p.options.m_game, telemetryGame::kF1);
    EXPECT_EQ(p.options.m_shift_at, 75U);
    EXPECT_TRUE(p.options.m_true_rpm);
    EXPECT_EQ(p.options.m_record, "race.pcap");
    EXPECT_EQ(p.options.m_timeout, 0.5);
    EXPECT_EQ(formatLampMap(p.options.m_lamp_map), "pitspeed=0x02");
    // Each parse() starts from a new driveOptions, so nothing from the first command line carries
    // over. That is why m_telemetry must be false again, and why the game and the shift point
    // below show their defaults.
    p = parse({"--telemetry-file", "race.pcap", "--speed", "2.5", "--rpm-scale", "dial"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_FALSE(p.options.m_telemetry);
    EXPECT_EQ(p.options.m_telemetry_file, "race.pcap");
    EXPECT_EQ(p.options.m_speed, 2.5);
    EXPECT_FALSE(p.options.m_true_rpm);
    EXPECT_EQ(p.options.m_game, telemetryGame::kAny);
    EXPECT_EQ(p.options.m_shift_at, 90U);
}

TEST(DriveOptions, Refusals)
{
    // Many rows sit just past a limit, so a limit moved by one shows up. For example, 411 km/h is
    // 255.4 mph and still fits the 255 of --mph, while 412 is 256.0 and does not. A value starting
    // with a dash is taken for an option when it is a word of its own, but reaches the number
    // check after an equals sign. Rows about the value of an option that needs a source also name
    // that source, so that the line expected is the one about the value.
    const struct {
        std::vector<std::string> args;
        // Only the middle of the message; the loop adds the program name in front and the pointer
        // to --help behind, which all these refusals share.
        const char* line;
    } cases[] = {
        {{"--mph", "256"}, "--mph wants a value from 0 to 255, not '256'"},
        {{"--mph", "-1"}, "--mph wants a value, not the option -1"},
        {{"--mph=-1"}, "--mph wants a number (88, 88.4 or 0x58), not '-1'"},
        {{"--mph", "255.5"}, "--mph wants a value from 0 to 255, not '255.5'"},
        {{"--kmh", "411.5"}, "--kmh wants a value from 0 to 411, not '411.5'"},
        {{"--rpm", "8.5"}, "--rpm wants a whole number (decimal or 0x hex), not '8.5'"},
        {{"--kmh", "412"}, "--kmh wants a value from 0 to 411, not '412'"},
        {{"--rpm", "7001"}, "--rpm wants a value from 0 to 7000, not '7001'"},
        {{"--coolant", "137"}, "--coolant wants a value from 0 to 136, not '137'"},
        {{"--display-mph", "0x100"}, "--display-mph wants a value from 0 to 255, not '0x100'"},
        {{"--lamps", "0x80"}, "--lamps wants flags within 0x7F, not '0x80'"},
        {{"--display", "64"}, "--display wants flags within 0x3F, not '64'"},
        {{"--alert", "8"}, "--alert wants flags within 0x07, not '8'"},
        {{"--period", "9"}, "--period wants milliseconds from 10 to 10000, not '9'"},
        {{"--period", "10001"}, "--period wants milliseconds from 10 to 10000, not '10001'"},
        {{"--count", "0"}, "--count wants a positive whole number, not '0'"},
        {{"--seconds", "0"},
         "--seconds wants a number of seconds from 0.001 to 1000000000, not '0'"},
        {{"--script", "a", "--outgauge", "4444"}, "--script and --outgauge exclude each other"},
        {{"--outgauge", "70000"},
         "--outgauge wants [ADDR:]PORT: '70000' is no port from 1 to 65535"},
        {{"--outgauge", "host:1"},
         "--outgauge wants [ADDR:]PORT: 'host' is no IPv4 address such as 127.0.0.1"},
        {{"--outgauge", "1", "--lamp-map", "horn=1"},
         "--lamp-map: unknown lamp 'horn' (lamps: shift fullbeam handbrake pitspeed tc "
         "signal_l signal_r signal_any oilwarn battery abs)"},
        {{"--lamp-map", "shift=1"}, "--lamp-map applies to --outgauge and --telemetry only"},
        {{"--timeout", "1"}, "--timeout applies to --outgauge and --telemetry only"},
        {{"--outgauge", "1", "--timeout", "0"},
         "--timeout wants a number of seconds from 0.01 to 1000000, not '0'"},
        {{"--script="}, "--script wants a file name or -, not ''"},
        {{"--speed", "3"}, "--speed applies to --telemetry-file only"},
        {{"--fast"}, "unknown option --fast"},
        {{"--outgauge", "1", "--telemetry", "2"}, "--outgauge and --telemetry exclude each other"},
        {{"--telemetry", "1", "--telemetry-file", "a"},
         "--telemetry and --telemetry-file exclude each other"},
        {{"--script", "a", "--telemetry-file", "b"},
         "--script and --telemetry-file exclude each other"},
        {{"--telemetry", "0"}, "--telemetry wants [ADDR:]PORT: '0' is no port from 1 to 65535"},
        {{"--telemetry-file="}, "--telemetry-file wants a file name, not ''"},
        {{"--game", "forza"}, "--game applies to --telemetry and --telemetry-file only"},
        {{"--outgauge", "1", "--shift-at", "80"},
         "--shift-at applies to --telemetry and --telemetry-file only"},
        {{"--rpm-scale", "true"}, "--rpm-scale applies to --telemetry and --telemetry-file only"},
        {{"--telemetry", "1", "--game", "F1"},
         "--game wants outgauge, forza, f1 or dirt, not 'F1'"},
        {{"--telemetry", "1", "--shift-at", "0"},
         "--shift-at wants a percentage from 1 to 100, not '0'"},
        {{"--telemetry", "1", "--shift-at", "101"},
         "--shift-at wants a percentage from 1 to 100, not '101'"},
        {{"--telemetry", "1", "--rpm-scale", "scaled"},
         "--rpm-scale wants dial or true, not 'scaled'"},
        {{"--record", "a.pcap"}, "--record applies to --telemetry only"},
        {{"--telemetry-file", "a", "--record", "b"}, "--record applies to --telemetry only"},
        {{"--telemetry-file", "a", "--speed", "0"},
         "--speed wants a factor from 0.001 to 1000, not '0'"},
        {{"-mph", "3"}, "unknown option -mph (long options take two dashes: --mph)"},
        {{"--mph"}, "--mph wants a value"},
        {{"vcan0", "vcan1"}, "two interfaces named: vcan0 and vcan1"},
        {{"--no-park=1"}, "--no-park takes no value, not --no-park=1"},
    };
    for (const auto& c : cases) {
        const parsed p = parse(c.args);
        EXPECT_EQ(p.status, 2) << c.line;
        // Compares the whole of standard error, so a second message or a missing newline fails as
        // well.
        EXPECT_EQ(p.err, std::string("tovradrive: ") + c.line + " (see --help)\n");
    }
}

TEST(DriveOptions, HelpNamesTheKmhFactorAndTheDefaultLampMap)
{
    // The help text must carry the factor that --kmh really uses, and also name the different one
    // of setKmh, so that a reader can tell why the two may give different speeds.
    const std::string& usage = driveUsage();
    EXPECT_NE(usage.find("0.621371"), std::string::npos);
    EXPECT_NE(usage.find("setKmh uses 0.6"), std::string::npos);
    // The map is searched for exactly as formatLampMap prints it, so a change to the default map
    // that does not reach the help text fails here.
    EXPECT_NE(usage.find(formatLampMap(defaultLampMap())), std::string::npos);
    // Status 0, not -1: after --help the program is to end, and successfully.
    EXPECT_EQ(parse({"--help"}).status, 0);
}

// Runs the parser on a file holding text, with more command-line words after
// --config FILE. "FILE" in the expected lines stands for the file's path.
parsed parseWithFile(const std::string& text, std::vector<std::string> more = {})
{
    const std::string path = support::tempFileWith(text);
    // These words go in front of the caller's, so in the tests that add some, --config comes
    // before the options that are to win over the file.
    more.insert(more.begin(), {"-d=vcan0", "--config", path});
    parsed result = parse(more);
    // The parser has finished with the file by now. Removing it here, before the caller checks
    // anything, leaves no file behind when an ASSERT there ends the test.
    unlink(path.c_str());
    // The path is replaced by a fixed word so that the expected lines can be plain literals. The
    // position is set by the condition before the body uses it, and the loop ends when no copy of
    // the path is left.
    for (size_t at; (at = result.err.find(path)) != std::string::npos;) {
        result.err.replace(at, path.size(), "FILE");
    }
    return result;
}

TEST(DriveConfig, SettingsTaken)
{
    // One file with the forms a line may take: blank, a comment with or without indent, spaces or
    // tabs around key and value, a carriage return before the newline, and a switch without a
    // value. In the lamp-map line only the first equals sign splits key from value; the later ones
    // belong to the map.
    const parsed p = parseWithFile(
        "# the rig's cluster\n"
        "\n"
        "  period = 50  \n"
        "   # an indented comment\n"
        "mph=88\r\n"
        "rpm\t=\t0xC80\n"
        "outgauge = 0.0.0.0:30000\n"
        "lamp-map = shift=0x20,fullbeam=0x01\n"
        "no-park\n");
    ASSERT_EQ(p.status, -1) << p.err;
    // An accepted file leaves standard error empty, so comments and blank lines cause no warnings.
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.options.m_interface, "vcan0");
    EXPECT_EQ(p.options.m_period_ms, 50U);
    EXPECT_EQ(p.options.m_start.m_mph, 88U);
    EXPECT_EQ(p.options.m_start.m_rpm, 3200U);
    EXPECT_TRUE(p.options.m_outgauge);
    EXPECT_EQ(formatAddress(p.options.m_listen), "0.0.0.0:30000");
    EXPECT_EQ(formatLampMap(p.options.m_lamp_map), "shift=0x20,fullbeam=0x01");
    EXPECT_FALSE(p.options.m_park);
}

TEST(DriveConfig, SwitchesTrueAndFalse)
{
    // The switch is a negative, so true turns parking off and false leaves it on. The empty file
    // is valid and changes nothing.
    const struct {
        const char* file;
        bool park;
    } cases[] = {
        {"no-park\n", false},
        {"no-park = true\n", false},
        {"no-park = false\n", true},
        {"no-park=false", true},  // no newline at the end
        {"", true},
    };
    for (const auto& c : cases) {
        const parsed p = parseWithFile(c.file);
        ASSERT_EQ(p.status, -1) << c.file << p.err;
        EXPECT_EQ(p.options.m_park, c.park) << c.file;
    }
}

TEST(DriveConfig, CommandLineWins)
{
    // Here mph and kmh both set the one speed, so their order in the file matters: 88 first, then
    // 62 from the 100 km/h.
    const std::string file = "period = 50\nmph = 88\nkmh = 100\nscript = rig.txt\n";
    // Without words on the command line, the file's: kmh, the later line, sets
    // the speed (100 km/h is 62 mph).
    parsed p = parseWithFile(file);
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.m_period_ms, 50U);
    EXPECT_EQ(p.options.m_start.m_mph, 62U);
    EXPECT_EQ(p.options.m_script, "rig.txt");

    // The command line's --mph also has to beat the file's kmh, a different key for the same
    // speed. Matching keys by name alone would not be enough if the file were applied last.
    p = parseWithFile(file, {"--period", "20", "--mph", "10", "--script=-"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.m_period_ms, 20U);
    EXPECT_EQ(p.options.m_start.m_mph, 10U) << "the command line's --mph comes after the file";
    EXPECT_EQ(p.options.m_script, "-");

    // The command line's value is taken even where the file's would be refused.
    p = parseWithFile("period = 5\n", {"--period", "200"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.m_period_ms, 200U);

    // --config anywhere among the options.
    const std::string path = support::tempFileWith("period = 30\n");
    p = parse({"--mph", "5", "--config=" + path, "vcan2"});
    unlink(path.c_str());
    ASSERT_EQ(p.status, -1) << p.err;
    // The command line names no period, so the file's value holds although --config stands in the
    // middle of the words.
    EXPECT_EQ(p.options.m_period_ms, 30U);
    EXPECT_EQ(p.options.m_start.m_mph, 5U);
    EXPECT_EQ(p.options.m_interface, "vcan2");
}

TEST(DriveConfig, BadLinesRefused)
{
    const struct {
        // A std::string and not a char pointer, because one row holds a NUL byte in the middle.
        // Its length is given as 10: seven characters, the NUL, the 8 and the newline. A pointer
        // would end the text at the NUL and hide the case.
        std::string file;
        const char* line;
    } cases[] = {
        {"period = 5\n",
         "tovradrive: FILE:1: --period wants milliseconds from 10 to 10000, not '5' (see --help)"},
        {"# rig\n\nperod = 50\n",
         "tovradrive: FILE:3: unknown key 'perod' (keys are the long options of --help)"},
        {"--period = 50\n",
         "tovradrive: FILE:1: unknown key '--period' (keys are option names without the "
         "dashes)"},
        {"mph = 88\nperiod\n", "tovradrive: FILE:2: 'period' wants a value: period = VALUE"},
        {"no-park = yes\n", "tovradrive: FILE:1: 'no-park' is a switch: true or false, not 'yes'"},
        {"= 50\n", "tovradrive: FILE:1: no key before '='"},
        {"config = other.conf\n", "tovradrive: FILE:1: 'config' cannot name a file from a file"},
        {"mph = 88\nlamps = 0x80\n",
         "tovradrive: FILE:2: --lamps wants flags within 0x7F, not '0x80' (see --help)"},
        {"mph = 88 mph\n",
         "tovradrive: FILE:1: --mph wants a number (88, 88.4 or 0x58), not '88 mph' (see --help)"},
        {"outgauge = 70000\n",
         "tovradrive: FILE:1: --outgauge wants [ADDR:]PORT: '70000' is no port from 1 to 65535 "
         "(see --help)"},
        {"script =\n", "tovradrive: FILE:1: --script wants a file name or -, not '' (see --help)"},
        {std::string("mph = 8\0"
                     "8\n",
                     10),
         "tovradrive: FILE:1: a NUL byte: not a text file"},
        // A rule between two options names them, as on the command line.
        {"lamp-map = shift=1\n",
         "tovradrive: --lamp-map applies to --outgauge and --telemetry only (see --help)"},
    };
    for (const auto& c : cases) {
        const parsed p = parseWithFile(c.file);
        EXPECT_EQ(p.status, 2) << c.file;
        // The expected line is complete but for the newline, since the endings differ from row to
        // row.
        EXPECT_EQ(p.err, std::string(c.line) + "\n") << c.file;
    }
}

TEST(DriveConfig, FileCannotBeRead)
{
    // An array and not a pointer to a literal, because mkdtemp writes the name it picks over the X
    // characters.
    char folder[] = "/tmp/tovra-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // The folder is new and nothing is put into it, so this name cannot exist.
    const std::string missing = std::string(folder) + "/none.conf";
    // A folder can be opened for reading but not read, hence the different verb in its message.
    // /dev/zero never ends, so the reader has to stop by itself at its limit of 1048576 bytes
    // (1024 x 1024). Naming --config twice is reported even though the file is missing, so that
    // check comes ahead of opening it.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--config", missing},
         "tovradrive: cannot open " + missing + ": No such file or directory"},
        {{"--config", folder},
         std::string("tovradrive: cannot read ") + folder + ": Is a directory"},
        {{"--config", "/dev/zero"},
         "tovradrive: /dev/zero: over 1048576 bytes: not a settings file"},
        {{"--config", missing, "--config", missing},
         "tovradrive: --config given twice (see --help)"},
        {{"--config"}, "tovradrive: --config wants a value (see --help)"},
    };
    for (const auto& c : cases) {
        const parsed p = parse(c.args);
        EXPECT_EQ(p.status, 2) << c.line;
        EXPECT_EQ(p.err, c.line + "\n");
    }
    // rmdir removes only an empty folder, which this one still is. The checks in the loop are
    // EXPECTs, so a failure there does not skip this line.
    rmdir(folder);
}

}  // namespace
