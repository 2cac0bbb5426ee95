// The command line of the programs that open one CAN interface (all but the
// demo, whose own rule is fetchinterface.h), read in one pass by getopt_long.
//
// The interface:
//   -d=IFACE, -f=IFACE   the name from the fourth character on (the third is a
//                        separator of any value, as in the demo: -d:can1 too)
//   -d IFACE, -f IFACE   the next argument, which must not start with '-'
//   IFACE                a word that is no option's value, as in can-utils
// Without any, "can0". Naming a second interface is an error.
//
// Options are long (--name VALUE or --name=VALUE); a value is never taken
// from an argument that starts with '-' (except "-" itself, standard input),
// so "--svg -d=face.svg" is refused instead of read two ways. -h and --help
// print the program's usage, --version its name and version.
//
// Every refusal is one line on standard error naming the argument, with a
// hint to --help, and exit status 2.
#ifndef CMDLINE_H
#define CMDLINE_H

#include <string>
#include <vector>

namespace cmdline {

// One long option of a program.
struct optionDef {
    const char* m_name;  // without the dashes: "count"
    bool m_takes_value;  // --count N; false for a switch such as --log
};

// One option as given, in command-line order.
struct givenOption {
    int m_index;          // into the program's optionDef list
    std::string m_value;  // empty for a switch
    std::string m_where;  // "FILE:LINE" for a setting file's line; empty: the command line
};

struct commandLine {
    std::string m_interface = "can0";
    bool m_interface_given = false;
    std::vector<givenOption> m_options;
};

// Reads argv, in order and unchanged. Returns -1 when the program is
// to run, with out filled in; otherwise the exit status, after printing:
// 0 after the usage (-h, --help) or the version (--version) on standard
// output, 2 after one line on standard error.
int parse(const char* program, const char* usage, int argc, char** argv,
          const std::vector<optionDef>& defs, commandLine& out);

// The project's version, as "--version" prints it after the program name.
const char* version();

// A whole number in decimal or with 0x in hex, digits only (no sign, no
// blanks), from min to max. Returns false for anything else.
bool readUnsigned(const std::string& text, unsigned long long min, unsigned long long max,
                  unsigned long long& value);

// A plain decimal number ("2", "0.25", "1e3"), finite, from min to max: no
// sign, no blanks, no "inf" or "nan". Returns false for anything else.
bool readNumber(const std::string& text, double min, double max, double& value);

// "[ADDR:]PORT", split at its last ':' into the address (127.0.0.1 when
// there is none; the brackets around an IPv6 address, "[::1]:8080", taken
// off) and the port's text. The address may come out empty (":8080").
void splitHostPort(const std::string& text, std::string& host, std::string& port);

// A port: decimal digits only, from min to 65535. False for anything else.
bool readPort(const std::string& text, unsigned min, unsigned& port);

// Every refusal of a command line: prints "PROGRAM: WHAT (see --help)" on
// standard error and returns 2, the status of a bad command line.
int refuse(const char* program, const std::string& what);

// refuse() with "--OPTION wants WHAT, not 'VALUE'".
int badValue(const char* program, const char* option, const char* what, const std::string& value);

}  // namespace cmdline

#endif
