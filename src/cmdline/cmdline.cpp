/*
 * Turns argv into an interface name and a list of option indexes with their values, and holds the
 * readers that check such values. parse first scans for malformed single-dash arguments, then lets
 * getopt_long walk argv, then takes the words after "--"; each way of naming the interface ends in
 * one lambda, which catches a second name. A status of -1 means go on, and 0 or more means stop
 * with that exit status, so the 2 from refuse can be handed straight up. The number readers write
 * their result only on success.
 */
#include "cmdline.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace cmdline {
namespace {

constexpr int kPositional = 1;  // getopt_long's code for a word, in "-" mode
constexpr int kVersion = 1000;
// Long options get codes above the letters and kVersion, so code - kFirstDef gives back the index
// into defs: the third option is 1003, and 1003 - 1001 = 2.
constexpr int kFirstDef = 1001;

// Tests both dashes before reading at arg + 2, so a shorter argument is not read past its end. The
// whole name must match: "--count=5" does not, as its value is already attached.
bool takesValue(const char* arg, const std::vector<optionDef>& defs)
{
    for (const optionDef& def : defs) {
        if (def.m_takes_value && arg[0] == '-' && arg[1] == '-' &&
            std::strcmp(arg + 2, def.m_name) == 0) {
            return true;
        }
    }
    return false;
}

// Single-dash arguments other than -h, -d... and -f... ("-count 1") would be
// read by getopt as a run of one-letter options; name them whole instead.
// The argument after "--name" that takes a value is left to the parser,
// which refuses it as a value with its own words.
int refuseSingleDash(const char* program, int argc, char** argv, const std::vector<optionDef>& defs)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            return -1;
        }
        // A lone "-" and whatever starts with two dashes pass on to getopt_long, as do -d and -f
        // with any text behind them. In the first round argv[i - 1] is the program's name.
        if (arg[0] != '-' || arg[1] == '-' || arg[1] == '\0' || arg[1] == 'd' || arg[1] == 'f' ||
            std::strcmp(arg, "-h") == 0 || takesValue(argv[i - 1], defs)) {
            continue;
        }
        std::string what = std::string("unknown option ") + arg;
        // For "-count=3" this is "count"; if an option has that name, the message adds the
        // two-dash spelling.
        const std::string name = std::string(arg + 1).substr(0, std::strcspn(arg + 1, "="));
        for (const optionDef& def : defs) {
            if (name == def.m_name) {
                what += std::string(" (long options take two dashes: --") + def.m_name + ")";
            }
        }
        return refuse(program, what);
    }
    return -1;
}

}  // namespace

const char* version()
{
    return TOVRA_VERSION;
}

int parse(const char* program, const char* usage, int argc, char** argv,
          const std::vector<optionDef>& defs, commandLine& out)
{
    // Drops what an earlier call left in out, so the interface is "can0" again until one is named.
    out = commandLine();
    const int early = refuseSingleDash(program, argc, argv, defs);
    if (early >= 0) {
        return early;
    }
    std::vector<option> longs;
    for (size_t i = 0; i < defs.size(); ++i) {
        longs.push_back({defs[i].m_name, defs[i].m_takes_value ? required_argument : no_argument,
                         nullptr, kFirstDef + static_cast<int>(i)});
    }
    longs.push_back({"help", no_argument, nullptr, 'h'});
    longs.push_back({"version", no_argument, nullptr, kVersion});
    // getopt_long finds the end of the table by this zero entry.
    longs.push_back({nullptr, 0, nullptr, 0});

    bool help = false;
    bool showVersion = false;
    const auto setInterface = [&](const std::string& name) {
        if (name.empty()) {
            return refuse(program, "an empty interface name");
        }
        // Tests the flag and not the text, so the same name given twice is refused too, and so is
        // a second name after an explicit "can0".
        if (out.m_interface_given) {
            return refuse(program, "two interfaces named: " + out.m_interface + " and " + name);
        }
        out.m_interface = name;
        out.m_interface_given = true;
        return -1;
    };

    // "-": words come back in order as code 1, whatever POSIXLY_CORRECT says;
    // ":": a missing value comes back as ':' and getopt prints nothing.
    opterr = 0;
    // In glibc, 0 instead of 1 makes getopt start afresh and read the leading "-" of the option
    // string again, so parse can run more than once in a process.
    optind = 0;
    int code;
    while ((code = getopt_long(argc, argv, "-:d:f:h", longs.data(), nullptr)) != -1) {
        const char* element = argv[optind - 1];  // the argument that ended this option
        // With "--count 5" optarg is the very pointer argv[optind - 1]; with "--count=5" it points
        // into the middle of that argument. Comparing pointers, not text, tells the two forms
        // apart.
        const bool separate = optarg != nullptr && optarg == element;
        int status = -1;
        if (code == kPositional) {
            if (std::strcmp(optarg, "-") == 0) {
                status = refuse(program, "unexpected argument -");
            } else {
                status = setInterface(optarg);
            }
        } else if (code == 'd' || code == 'f') {
            // For "-d=can1" optarg is "=can1" and the name "can1"; "-d=" leaves an empty name,
            // refused below. An attached optarg has at least one character, so the step stays
            // inside the string.
            const char* name = separate ? optarg : optarg + 1;  // skip the separator
            const char letter[] = {'-', static_cast<char>(code), '\0'};
            if (name[0] == '\0' || (separate && name[0] == '-')) {
                status = refuse(program, std::string(letter) + " wants an interface name");
            } else {
                status = setInterface(name);
            }
        } else if (code == 'h') {
            help = true;
        } else if (code == kVersion) {
            showVersion = true;
        } else if (code >= kFirstDef) {
            const optionDef& def = defs[static_cast<size_t>(code - kFirstDef)];
            std::string value = optarg != nullptr ? optarg : "";
            // Only a value in its own argument is refused for its dash: "--name=-5" comes through,
            // "--name -5" does not. An empty value passes, since value[0] is then the terminating
            // NUL.
            if (separate && value[0] == '-' && value != "-") {
                status = refuse(program, std::string("--") + def.m_name +
                                             " wants a value, not the option " + value);
            } else {
                out.m_options.push_back({code - kFirstDef, value, ""});
            }
        } else if (code == ':') {
            if (optopt == 'd' || optopt == 'f') {
                const char letter[] = {'-', static_cast<char>(optopt), '\0'};
                status = refuse(program, std::string(letter) + " wants an interface name");
            } else {
                status = refuse(program, std::string(element) + " wants a value");
            }
        } else {
            // '?': an unknown or ambiguous long option, or a value given to a switch.
            if (optopt >= kFirstDef) {
                const optionDef& def = defs[static_cast<size_t>(optopt - kFirstDef)];
                status = refuse(program,
                                std::string("--") + def.m_name + " takes no value, not " + element);
            } else if (optopt == kVersion || optopt == 'h') {
                status = refuse(program, std::string(element) + " takes no value");
            } else {
                status = refuse(program, std::string("unknown option ") + element);
            }
        }
        if (status >= 0) {
            return status;
        }
    }
    // Words after "--".
    for (int i = optind; i < argc; ++i) {
        // No dash is looked for here, so "-- -x" names an interface "-x".
        const int status = setInterface(argv[i]);
        if (status >= 0) {
            return status;
        }
    }
    // Answered only after all arguments were read: a bad one anywhere wins over --help, and --help
    // wins over --version.
    if (help) {
        fputs(usage, stdout);
        return 0;
    }
    if (showVersion) {
        printf("%s %s\n", program, version());
        return 0;
    }
    return -1;
}

bool readUnsigned(const std::string& text, unsigned long long min, unsigned long long max,
                  unsigned long long& value)
{
    // "0x" alone is too short to count as hex and then fails as decimal at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned base = hex ? 16 : 10;
    const size_t first = hex ? 2 : 0;
    if (text.size() <= first) {
        return false;
    }
    unsigned long long result = 0;
    for (size_t i = first; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return false;
        }
        // Tested before multiplying, as the product would wrap silently. With 64 bits the largest
        // value ends in ...1615: after ...161 a digit 5 still fits, while 6 lowers the limit to
        // ...160 and is refused.
        if (result > (~0ULL - digit) / base) {
            return false;  // does not fit
        }
        result = result * base + digit;
    }
    if (result < min || result > max) {
        return false;
    }
    value = result;
    return true;
}

bool readNumber(const std::string& text, double min, double max, double& value)
{
    // strtod alone would take blanks, signs, "inf", "nan" and hex.
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || text[0] == '.') ||
        text.find_first_of("xXpP") != std::string::npos) {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    const double result = std::strtod(text.c_str(), &end);
    // end stops at the first character not used, which refuses "5ms" and a lone ".". ERANGE covers
    // results too large, such as "1e400", and in glibc those too small, such as "1e-400".
    if (*end != '\0' || errno == ERANGE || !std::isfinite(result) || result < min || result > max) {
        return false;
    }
    value = result;
    return true;
}

void splitHostPort(const std::string& text, std::string& host, std::string& port)
{
    // The last colon, because an IPv6 address has colons of its own.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        host = "127.0.0.1";
        port = text;
        return;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // The size test comes first because ":8080" gives an empty host, on which front() is
    // undefined.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
}

bool readPort(const std::string& text, unsigned min, unsigned& port)
{
    unsigned long long value = 0;
    // The digit test keeps out hex, which readUnsigned would take ("0x50"). Empty text passes it
    // and is refused by readUnsigned.
    if (text.find_first_not_of("0123456789") != std::string::npos ||
        !readUnsigned(text, min, 65535, value)) {
        return false;
    }
    port = static_cast<unsigned>(value);
    return true;
}

int refuse(const char* program, const std::string& what)
{
    fprintf(stderr, "%s: %s (see --help)\n", program, what.c_str());
    return 2;
}

int badValue(const char* program, const char* option, const char* what, const std::string& value)
{
    return refuse(program, std::string(option) + " wants " + what + ", not '" + value + "'");
}

}  // namespace cmdline
