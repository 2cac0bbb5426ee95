// tovradrive --config FILE: the file's lines read as the options they name,
// the command line winning over them, and every bad line refused with
// FILE:LINE and status 2 before the program runs.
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

// What one run of the parser leaves behind. A status of -1 means the options were accepted and the
// program may go on, while 2 means they were refused. The tests look into options only after
// checking for -1.
struct parsed {
    int status;
    std::string err;
    driveOptions options;
};

// Takes the words by value because the program name is put in front of them. The caller lists the
// options alone, and the count passed on comes from args, so it includes that name.
parsed parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "tovradrive");
    std::vector<char*> argv = support::argvOf(args);
    parsed result;
    // Both captures must be in place before the parser runs. Standard output is read and dropped,
    // so only what goes to standard error can be compared by the tests.
    support::OutputCapture err(2);
    support::OutputCapture out(1);
    result.status = parseDriveOptions(static_cast<int>(args.size()), argv.data(), result.options);
    out.text();
    result.err = err.text();
    return result;
}

// Runs the parser on a file holding text, with more command-line words after
// --config FILE. "FILE" in the expected lines stands for the file's path.
parsed parseWithFile(const std::string& text, std::vector<std::string> more = {})
{
    const std::string path = support::tempFileWith(text);
    // These words go in front of the caller's, so everything in more stands after --config on the
    // command line. The interface is named here, which leaves the tests free to give only what
    // they are about.
    more.insert(more.begin(), {"-d=vcan0", "--config", path});
    parsed result = parse(more);
    // The file can go as soon as parse returns, and before any check, so a failed expectation in
    // the calling test leaves nothing in the temporary folder.
    unlink(path.c_str());
    // The path differs from run to run, so it is replaced to let the expected lines be constants.
    // Each round removes one occurrence and the search starts over; the loop ends because "FILE"
    // does not contain the path.
    for (size_t at; (at = result.err.find(path)) != std::string::npos;) {
        result.err.replace(at, path.size(), "FILE");
    }
    return result;
}

// One file mixes the forms a line may take: blank, commented, padded with spaces or tabs, ended by
// CR LF, and a key with no value. The hexadecimal 0xC80 is 12 x 256 + 128 = 3200, the rpm expected
// below.
TEST(DriveConfig, SettingsTaken)
{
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
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.options.m_interface, "vcan0");
    EXPECT_EQ(p.options.m_period_ms, 50U);
    EXPECT_EQ(p.options.m_start.m_mph, 88U);
    EXPECT_EQ(p.options.m_start.m_rpm, 3200U);
    EXPECT_TRUE(p.options.m_outgauge);
    // The address and the lamp map are turned back into text, so one comparison covers all their
    // parts and a failure prints something readable.
    EXPECT_EQ(formatAddress(p.options.m_listen), "0.0.0.0:30000");
    EXPECT_EQ(formatLampMap(p.options.m_lamp_map), "shift=0x20,fullbeam=0x01");
    EXPECT_FALSE(p.options.m_park);
}

// The option is a negative one, so the sense turns round: true clears m_park and false leaves it
// set. The empty file shows that parking is the default.
TEST(DriveConfig, SwitchesTrueAndFalse)
{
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
        // Each case has its own file and fresh options, so a value set by one cannot carry over
        // into the next.
        const parsed p = parseWithFile(c.file);
        ASSERT_EQ(p.status, -1) << c.file << p.err;
        EXPECT_EQ(p.options.m_park, c.park) << c.file;
    }
}

TEST(DriveConfig, CommandLineWins)
{
    const std::string file = "period = 50\nmph = 88\nkmh = 100\nscript = rig.txt\n";
    // Without words on the command line, the file's: kmh, the later line, sets
    // the speed (100 km/h is 62 mph).
    parsed p = parseWithFile(file);
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.m_period_ms, 50U);
    EXPECT_EQ(p.options.m_start.m_mph, 62U);
    EXPECT_EQ(p.options.m_script, "rig.txt");

    // The words come in both forms, "--period 20" and "--script=-". The file's kmh line would give
    // 62 mph if it were applied last, so the 10 expected below also proves the order between two
    // different options that set one value.
    p = parseWithFile(file, {"--period", "20", "--mph", "10", "--script=-"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.m_period_ms, 20U);
    EXPECT_EQ(p.options.m_start.m_mph, 10U) << "the command line's --mph comes after the file";
    EXPECT_EQ(p.options.m_script, "-");

    // The command line's value is taken even where the file's would be refused.
    p = parseWithFile("period = 5\n", {"--period", "200"});
    // A period of 5 is under the minimum of 10 and gives status 2 when the file stands alone, as
    // BadLinesRefused shows. Here the status must be -1.
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.m_period_ms, 200U);

    // --config anywhere among the options.
    const std::string path = support::tempFileWith("period = 30\n");
    // Here --mph stands before --config and the interface is a bare word after it, so neither
    // position may matter.
    p = parse({"--mph", "5", "--config=" + path, "vcan2"});
    unlink(path.c_str());
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.m_period_ms, 30U);
    EXPECT_EQ(p.options.m_start.m_mph, 5U);
    EXPECT_EQ(p.options.m_interface, "vcan2");
}

TEST(DriveConfig, BadLinesRefused)
{
    const struct {
        // A std::string and not a char pointer, because one case holds a NUL byte, at which a
        // pointer's text would end. That case passes its length of 10: seven characters, the NUL,
        // the second 8 and the newline.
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
        // The whole of standard error is compared, so a bad file must give exactly one line; a
        // second complaint would fail the case.
        EXPECT_EQ(p.err, std::string(c.line) + "\n") << c.file;
    }
}

TEST(DriveConfig, FileCannotBeRead)
{
    // A writable array, because mkdtemp puts the name it chose in place of the X's. The new folder
    // is empty, so none.conf in it is sure to be missing.
    char folder[] = "/tmp/tovra-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string missing = std::string(folder) + "/none.conf";
    // A folder can be opened but not read, hence the different wording. /dev/zero has no end, so
    // only the limit of 1048576 bytes (1024 x 1024) stops the reading. In the case with two
    // --config the file is missing as well, and the repetition is what must be reported.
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
    rmdir(folder);
}

}  // namespace
