/*
 * Turns the command line and the setting file into driveOptions, and builds the usage text. The
 * options are first collected as texts with an index, the setting file's merged in, then converted
 * one by one in a switch, and last checked for combinations that do not go together. Gauge, lamp
 * and display values are gathered in a valueChange and reach the starting values only after those
 * checks. Throughout, -1 means carry on, and a result of 0 or more is an exit status that is
 * returned at once.
 */
#include "driveoptions.h"

#include "cmdline.h"
#include "configfile.h"
#include "drivevalues.h"
#include "gaugelimits.h"
#include "outgaugesource.h"

#include <cstdio>
#include <vector>

namespace {

const char kProgram[] = "tovradrive";
// The bounds of --seconds, --timeout and --speed are written out again in the messages of
// parseDriveOptions and partly in the usage text, so a change here needs one there. The largest
// --seconds is 1e18 ns, which still fits an int64_t (about 9.2e18).
constexpr double kMaxSeconds = 1e9;
constexpr double kMinTimeout = 0.01;
constexpr double kMaxTimeout = 1e6;
constexpr double kMinSpeed = 1e-3;
constexpr double kMaxSpeed = 1e3;

// One line of text with the limits of the value table and the gauges put in.
std::string formatted(const char* format, unsigned long long a, unsigned long long b = 0)
{
    // The parameters are unsigned long long whatever the caller passes, so a format must use %llu
    // or %llX; one with a single conversion leaves b unused, which printf allows. snprintf cuts a
    // line longer than 127 characters, and its newline would go with it.
    char line[128];
    snprintf(line, sizeof line, format, a, b);
    return line;
}

// The value limits, the default display flags, the two km/h factors and the default lamp map are
// taken from the code that holds them, so the help follows when they change. Other figures, such
// as the period's 10 to 10000 and the timeout's default of 2, are plain text and have to be kept
// in step by hand.
std::string buildUsage()
{
    std::string text =
        "usage: tovradrive [-d=IFACE | -f=IFACE | -d IFACE | IFACE] [VALUES] [--period MS]\n"
        "                  [--count N] [--seconds S] [--no-park]\n"
        "                  [--script FILE | --outgauge [ADDR:]PORT [--lamp-map MAP]\n"
        "                  [--timeout S]] [-h | --help] [--version]\n"
        "                  [--telemetry [ADDR:]PORT [--record FILE] |\n"
        "                   --telemetry-file FILE [--speed X]] [--game GAME]\n"
        "                  [--shift-at PERCENT] [--rpm-scale dial|true]\n"
        "                  [--calibration FILE] [--sweep] [--config FILE]\n"
        "       tovradrive [IFACE] --calibrate speed|rpm|coolant --calibration FILE|-\n"
        "Sends the instrument cluster's frame set on the CAN interface IFACE (default\n"
        "can0) every period: the values below, a script's, or a racing game's.\n"
        "\n"
        "VALUES (whole numbers, decimal or 0x hex, a speed also with a fraction: 88.4;\n"
        "the starting state with a source):\n";
    text += formatted("  --mph N          speed, 0 to %llu; the display figure follows it\n",
                      ruleOf(kKeyMph).m_max);
    // The factor is printed on its own because formatted() takes whole numbers only; the line
    // begun below ends in "= " and is completed by the factor and " mph".
    char factor[16];
    snprintf(factor, sizeof factor, "%.6f", gauges::kMphPerKmh);
    text += formatted("  --kmh N          speed in km/h, 0 to %llu, as mph with 1 km/h = ",
                      ruleOf(kKeyKmh).m_max);
    text += factor;
    text += " mph\n";
    snprintf(factor, sizeof factor, "%.1f", static_cast<double>(gauges::kSetKmhFactor));
    text += "                   rounded to nearest (the library's setKmh uses ";
    text += factor;
    text += ")\n";
    text += formatted("  --rpm N          engine speed, 0 to %llu\n", ruleOf(kKeyRpm).m_max);
    text += formatted("  --coolant C      coolant temperature, 0 to %llu degrees C\n",
                      ruleOf(kKeyCoolant).m_max);
    text += formatted("  --display-mph N  the display's speed figure, 0 to %llu\n",
                      ruleOf(kKeyDisplayMph).m_max);
    text += formatted("  --lamps FLAGS    lamp flags of setLamps, within 0x%02llX\n",
                      ruleOf(kKeyLamps).m_max);
    text += formatted(
        "  --display FLAGS  display flags of setDisplay, within 0x%02llX (default "
        "0x%02llX)\n",
        ruleOf(kKeyDisplay).m_max, driveValues().m_display);
    text += formatted(
        "  --alert FLAGS    alert flags of setAlert, within 0x%02llX (0: no alert "
        "frame)\n",
        ruleOf(kKeyAlert).m_max);
    text +=
        "\n"
        "  --period MS      a set every MS ms, 10 to 10000 (default 100), on fixed\n"
        "                   deadlines; a late set goes at once, the missed ones before\n"
        "                   it are skipped\n"
        "  --count N        send N frame sets (each of 6 or 7 frames, not N frames),\n"
        "                   then the park set, and end\n"
        "  --seconds S      end after S seconds (with --count: whichever comes first);\n"
        "                   without either, run until SIGINT, SIGTERM or SIGHUP\n"
        "  --no-park        end without the park set (0 mph, 0 rpm, lamps and alert\n"
        "                   off, coolant as it was) that otherwise goes last\n"
        "  --script FILE    one command per line, applied as read ('-': standard input):\n"
        "                     mph=88 rpm=3200 lamps=0x21   (keys: mph kmh rpm coolant\n"
        "                                                  display_mph lamps display alert)\n"
        "                     wait 1.5                     (seconds; sets go on)\n"
        "                     # comment\n"
        "                   a bad line is refused whole with FILE:LINE: reason; a value\n"
        "                   beyond the gauge is clamped; at the end the values stay\n"
        "  --outgauge [ADDR:]PORT\n"
        "                   follow OutGauge UDP packets sent to ADDR (default 127.0.0.1)\n"
        "                   and PORT: speed, rpm, coolant, lamps\n"
        "  --lamp-map MAP   which lamp flags each OutGauge lamp lights, NAME=FLAG,...\n"
        "                   (lamps: shift fullbeam handbrake pitspeed tc signal_l\n"
        "                   signal_r signal_any oilwarn battery abs); unnamed lamps\n"
        "                   light nothing. Default:\n"
        "                   ";
    text += formatLampMap(defaultLampMap());
    text +=
        "\n"
        "  --timeout S      no packet for S seconds (default 2): the gauges rest until\n"
        "                   packets come again\n"
        "  --telemetry [ADDR:]PORT\n"
        "                   follow the UDP telemetry of OutGauge, Forza Data Out, F1\n"
        "                   (2023-2025, port 20777 in the game) or DiRT (extradata=3),\n"
        "                   told apart packet by packet; --lamp-map and --timeout too\n"
        "  --game GAME      read every packet as GAME's: outgauge forza f1 dirt\n"
        "  --shift-at PERCENT\n"
        "                   for games without a shift light (Forza, DiRT): lit from\n"
        "                   PERCENT of the car's maximum engine speed, 1 to 100\n"
        "                   (default 90)\n"
        "  --rpm-scale dial|true\n";
    text += formatted("                   a car whose maximum exceeds %llu rpm: its range scaled\n",
                      ruleOf(kKeyRpm).m_max);
    text +=
        "                   onto the dial (default), or true rpm, the needle stopping\n"
        "  --record FILE    write every datagram received to FILE (pcap)\n"
        "  --telemetry-file FILE\n"
        "                   play a recording (--record's, or tcpdump's) instead\n"
        "  --speed X        play it X times as fast, 0.001 to 1000 (default 1)\n"
        "  --calibration FILE\n"
        "                   send each needle's value through FILE's table, lines of\n"
        "                   GAUGE SHOW SEND (gauges: speed rpm coolant), straight\n"
        "                   lines between the points; '#' starts a comment\n"
        "  --sweep          first the speed and rpm needles to full scale and back,\n"
        "                   1.5 s, as at ignition\n"
        "  --calibrate GAUGE\n"
        "                   on a terminal, drive GAUGE to one mark after another; nudge\n"
        "                   the needle onto each with the arrow keys and Page Up/Down,\n"
        "                   Enter takes it (s skips, b goes back, q ends); the table is\n"
        "                   written to --calibration's FILE ('-': standard output),\n"
        "                   its other gauges' lines kept\n"
        "  --config FILE    the options above from FILE, one 'key = value' a line (key:\n"
        "                   the long option's name; a switch alone or '= true|false';\n"
        "                   '#' starts a comment line); the command line wins over it\n"
        "An interface that does not exist yet, disappears or is down is waited for\n"
        "(one line each way); the sets due meanwhile are counted as not sent.\n"
        "At the end a summary goes to standard error. Exits 0; 1 if the script or the\n"
        "UDP port cannot be opened, the calibration table is wrong, or the source fails\n"
        "(after the park set); 2 for a bad command line or a period the bus cannot carry;\n"
        "3 if the frames did not reach a bus (no ACK, bus-off, listen-only or the\n"
        "interface away at the end, or every frame lost); 255 if the interface cannot\n"
        "be opened otherwise.\n"
        "examples: tovradrive -d=vcan0 --mph 88 --rpm 3200 --lamps 0x01\n"
        "          echo 'mph=88' | tovradrive -d=vcan0 --script -\n"
        "          tovradrive -d=can0 --outgauge 4444\n"
        "          tovradrive -d=can0 --telemetry 0.0.0.0:20777 --record race.pcap\n";
    return text;
}

// For the checks on combinations, which concern no single option. Errors in one option's value go
// through cmdline with a who of their own instead, so that they can name the setting file's line.
int refuse(const std::string& what)
{
    return cmdline::refuse(kProgram, what);
}

// A value option: a whole number within the key's rule. who: the program,
// or the program and the setting file's line.
int readValue(const char* who, valueKey key, const std::string& text, valueChange& change)
{
    const valueRule& rule = ruleOf(key);
    unsigned long long value = 0;
    double decimal = 0;
    setResult result = setResult::kNotWhole;
    // The whole-number reader goes first and the decimal one gets what it refuses: 88 goes to
    // setValue, 88.4 to setDecimalValue. Both are given bounds far wider than a gauge's, so that
    // the key's rule decides the range and the message can name its limit. A text that neither
    // reads keeps kNotWhole.
    if (cmdline::readUnsigned(text, 0, ~0ULL, value)) {
        result = setValue(change, key, value);
    } else if (cmdline::readNumber(text, 0, 1e300, decimal)) {
        result = setDecimalValue(change, key, decimal);
    }
    // Not the kind of number the key wants, such as a word: the message says what kind is wanted.
    // A number of the right kind that the rule does not take is told its limits further down.
    if (result == setResult::kNotWhole) {
        return cmdline::badValue(who, rule.m_option, numberWanted(key), text);
    }
    if (result != setResult::kTaken) {
        // The longest text is "a value from 0 to " with a number of 20 digits, 38 characters, so
        // it fits.
        char what[64];
        if (rule.m_flags) {
            snprintf(what, sizeof what, "flags within 0x%02llX", rule.m_max);
        } else {
            snprintf(what, sizeof what, "a value from 0 to %llu", rule.m_max);
        }
        return cmdline::badValue(who, rule.m_option, what, text);
    }
    return -1;
}

}  // namespace

// Built at the first call and kept until the program ends, so the reference, and the pointer that
// parseDriveOptions hands to cmdline::parse, stay valid.
const std::string& driveUsage()
{
    static const std::string usage = buildUsage();
    return usage;
}

int parseDriveOptions(int argc, char** argv, driveOptions& options)
{
    // The value options first, in valueKey order.
    enum {
        // These numbers are positions in defs: the value keys take 0 to kKeyCount - 1 and the rest
        // follow in the order of the list inserted below. A new option has to go into the same
        // place in both lists, or the options after it are handled as their neighbours.
        kPeriod = kKeyCount,
        kCount,
        kSeconds,
        kNoPark,
        kScript,
        kOutGauge,
        kLampMap,
        kTimeout,
        kTelemetry,
        kTelemetryFile,
        kGame,
        kShiftAt,
        kRpmScale,
        kRecord,
        kSpeed,
        kCalibration,
        kSweep,
        kCalibrate,
        kConfig
    };
    std::vector<cmdline::optionDef> defs;
    // kConfig is the last index, so one more is the number of entries; an option added after it in
    // the enum would change that.
    defs.reserve(kConfig + 1);
    for (int i = 0; i < kKeyCount; ++i) {
        // The rules name their options with the leading "--", as the error messages print them,
        // while defs wants the bare name, so the first two characters are skipped. The true says
        // that the option takes a value.
        defs.push_back({ruleOf(static_cast<valueKey>(i)).m_option + 2, true});
    }
    defs.insert(defs.end(), {{"period", true},
                             {"count", true},
                             {"seconds", true},
                             {"no-park", false},
                             {"script", true},
                             {"outgauge", true},
                             {"lamp-map", true},
                             {"timeout", true},
                             {"telemetry", true},
                             {"telemetry-file", true},
                             {"game", true},
                             {"shift-at", true},
                             {"rpm-scale", true},
                             {"record", true},
                             {"speed", true},
                             {"calibration", true},
                             {"sweep", false},
                             {"calibrate", true},
                             {"config", true}});
    cmdline::commandLine line;
    const int status = cmdline::parse(kProgram, driveUsage().c_str(), argc, argv, defs, line);
    if (status >= 0) {
        return status;
    }
    // Merged before anything is converted, so a setting from the file passes through the same
    // switch and the same combination checks as one typed on the command line.
    const int fileStatus = cmdline::applyConfigFile(kProgram, defs, kConfig, line);
    if (fileStatus >= 0) {
        return fileStatus;
    }
    // Starts from the defaults, so nothing the caller's object held before survives. From here on
    // a refusal can leave options half filled; they are fit for use only after a return of -1.
    options = driveOptions();
    options.m_interface = line.m_interface;
    valueChange start;
    // What the stored options cannot show by themselves: --timeout 2 and --speed 1 store just the
    // default, yet they must still be refused when the source they apply to is missing.
    bool lampMapGiven = false;
    bool timeoutGiven = false;
    const char* gameOption = nullptr;  // the first option that needs a game's packets
    bool speedGiven = false;
    for (const cmdline::givenOption& option : line.m_options) {
        const std::string& value = option.m_value;
        // A setting from the file carries its place in m_where, which goes into the message after
        // the program's name. The string needs a name of its own because who points into it until
        // the end of this pass.
        const std::string whoText =
            option.m_where.empty() ? kProgram : std::string(kProgram) + ": " + option.m_where;
        const char* who = whoText.c_str();
        // A case that refuses sets this and may still go on to store a value; that value is not
        // used, because the check after the switch returns the status before the next option is
        // looked at.
        int result = -1;
        std::string reason;
        switch (option.m_index) {
        case kPeriod:
            if (!cmdline::readUnsigned(value, kMinPeriodMs, kMaxPeriodMs, options.m_period_ms)) {
                result = cmdline::badValue(who, "--period", "milliseconds from 10 to 10000", value);
            }
            break;
        case kCount:
            // At least 1, because 0 in m_count stands for no limit. The lower bound of --seconds
            // keeps its 0 free in the same way.
            if (!cmdline::readUnsigned(value, 1, ~0ULL, options.m_count)) {
                result = cmdline::badValue(who, "--count", "a positive whole number", value);
            }
            break;
        case kSeconds:
            if (!cmdline::readNumber(value, 1e-3, kMaxSeconds, options.m_seconds)) {
                result = cmdline::badValue(who, "--seconds",
                                           "a number of seconds from 0.001 to 1000000000", value);
            }
            break;
        case kNoPark: options.m_park = false; break;
        case kScript:
            // An empty m_script means that no script was given, so an empty name let through here
            // would be ignored without a word. The same goes for the file names of
            // --telemetry-file, --record and --calibration.
            if (value.empty()) {
                result = cmdline::badValue(who, "--script", "a file name or -", value);
            }
            options.m_script = value;
            break;
        case kOutGauge:
            // --telemetry stores its address in the same m_listen. Neither can overwrite the
            // other's unnoticed, since giving both is refused below.
            if (!parseListenAddress(value, options.m_listen, reason)) {
                result = cmdline::refuse(who, "--outgauge wants [ADDR:]PORT: " + reason);
            }
            options.m_outgauge = true;
            break;
        case kLampMap:
            if (!parseLampMap(value, options.m_lamp_map, reason)) {
                result = cmdline::refuse(who, "--lamp-map: " + reason);
            }
            lampMapGiven = true;
            break;
        case kTimeout:
            if (!cmdline::readNumber(value, kMinTimeout, kMaxTimeout, options.m_timeout)) {
                result = cmdline::badValue(who, "--timeout",
                                           "a number of seconds from 0.01 to 1000000", value);
            }
            timeoutGiven = true;
            break;
        case kTelemetry:
            if (!parseListenAddress(value, options.m_listen, reason)) {
                result = cmdline::refuse(who, "--telemetry wants [ADDR:]PORT: " + reason);
            }
            options.m_telemetry = true;
            break;
        case kTelemetryFile:
            if (value.empty()) {
                result = cmdline::badValue(who, "--telemetry-file", "a file name", value);
            }
            options.m_telemetry_file = value;
            break;
        case kGame:
            if (!parseGame(value, options.m_game)) {
                result = cmdline::badValue(who, "--game", "outgauge, forza, f1 or dirt", value);
            }
            // Keeps the first of --game, --shift-at and --rpm-scale, for the message when there is
            // no telemetry: if --shift-at 80 comes before --game f1, the message names --shift-at.
            gameOption = gameOption ? gameOption : "--game";
            break;
        case kShiftAt: {
            // Read into a variable of the reader's own type and narrowed afterwards; a percentage
            // that was taken is at most 100, so the cast loses nothing.
            unsigned long long percent = 0;
            if (!cmdline::readUnsigned(value, 1, 100, percent)) {
                result = cmdline::badValue(who, "--shift-at", "a percentage from 1 to 100", value);
            }
            options.m_shift_at = static_cast<unsigned>(percent);
            gameOption = gameOption ? gameOption : "--shift-at";
            break;
        }
        case kRpmScale:
            if (value != "dial" && value != "true") {
                result = cmdline::badValue(who, "--rpm-scale", "dial or true", value);
            }
            options.m_true_rpm = value == "true";
            gameOption = gameOption ? gameOption : "--rpm-scale";
            break;
        case kRecord:
            if (value.empty()) {
                result = cmdline::badValue(who, "--record", "a file name", value);
            }
            options.m_record = value;
            break;
        case kSpeed:
            if (!cmdline::readNumber(value, kMinSpeed, kMaxSpeed, options.m_speed)) {
                result = cmdline::badValue(who, "--speed", "a factor from 0.001 to 1000", value);
            }
            speedGiven = true;
            break;
        case kCalibration:
            if (value.empty()) {
                result = cmdline::badValue(who, "--calibration", "a file name", value);
            }
            options.m_calibration = value;
            break;
        case kSweep: options.m_sweep = true; break;
        case kCalibrate:
            // m_walk_gauge is kSpeed by default and so cannot tell whether a walk was asked for;
            // m_calibrate does.
            if (!gaugeByName(value, options.m_walk_gauge)) {
                result = cmdline::badValue(who, "--calibrate", "speed, rpm or coolant", value);
            }
            options.m_calibrate = true;
            break;
        // The value options come here. They were put into defs in valueKey order from 0, so the
        // index is the key itself.
        default:
            result = readValue(who, static_cast<valueKey>(option.m_index), value, start);
            break;
        }
        if (result >= 0) {
            return result;
        }
    }
    // One entry for each possible source, null where it was not given, so that a single loop can
    // find a second one. The messages follow the order of this list, not of the command line:
    // --telemetry followed by --script gives "--script and --telemetry exclude each other".
    const char* sources[] = {options.m_script.empty() ? nullptr : "--script",
                             options.m_outgauge ? "--outgauge" : nullptr,
                             options.m_telemetry ? "--telemetry" : nullptr,
                             options.m_telemetry_file.empty() ? nullptr : "--telemetry-file"};
    const char* source = nullptr;
    for (const char* given : sources) {
        if (given != nullptr && source != nullptr) {
            return refuse(std::string(source) + " and " + given + " exclude each other");
        }
        // A null entry leaves the source found so far in place. After the loop, source is the only
        // one given, or null when there was none, which the --calibrate check relies on.
        source = given != nullptr ? given : source;
    }
    // Live packets or a recording: both hold game packets, so both allow --game, --shift-at,
    // --rpm-scale, --lamp-map and --timeout.
    const bool telemetry = options.m_telemetry || !options.m_telemetry_file.empty();
    if (!options.m_outgauge && !telemetry && lampMapGiven) {
        return refuse("--lamp-map applies to --outgauge and --telemetry only");
    }
    if (!options.m_outgauge && !telemetry && timeoutGiven) {
        return refuse("--timeout applies to --outgauge and --telemetry only");
    }
    if (!telemetry && gameOption != nullptr) {
        return refuse(std::string(gameOption) +
                      " applies to --telemetry and --telemetry-file only");
    }
    // Asks for m_telemetry, not telemetry: a recording being played cannot be recorded again, so
    // --record with --telemetry-file is refused here.
    if (!options.m_telemetry && !options.m_record.empty()) {
        return refuse("--record applies to --telemetry only");
    }
    if (options.m_telemetry_file.empty() && speedGiven) {
        return refuse("--speed applies to --telemetry-file only");
    }
    if (options.m_calibrate) {
        if (options.m_calibration.empty()) {
            return refuse("--calibrate needs --calibration FILE (or -) to write the table to");
        }
        // The count and the seconds need no flags of their own, since their readers refuse 0: a
        // value other than 0 means that the option was given.
        if (source != nullptr || options.m_sweep || options.m_count != 0 || options.m_seconds > 0) {
            return refuse("--calibrate excludes sources, --sweep, --count and --seconds");
        }
    } else if (options.m_calibration == "-") {
        return refuse("--calibration - applies to --calibrate only");
    }
    // Last, so that a refused command line leaves m_start at its defaults.
    applyChange(options.m_start, start);
    return -1;
}
