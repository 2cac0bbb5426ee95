// Fuzzes the shared option parser with arbitrary argument vectors.
//
// The input is split at NUL bytes into the arguments (the first piece is the
// program name), each in a heap block of exactly its size, so that
// AddressSanitizer stops any read past an argument or past argv[argc - 1].
// Whatever the input, the parser must:
//   - end with -1 (run), 0 (usage or version printed) or 2 (refused);
//   - when it runs, name an interface that is an argument itself, or the
//     rest of a "-d"/"-f" argument after its separator, never empty; without
//     any, "can0";
//   - take each option's value from the argument after it only when that
//     does not start with '-' (or is "-"), otherwise from after its '=';
//   - give the same answer when called again (getopt's state is reset).
#include "cmdline.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::vector<cmdline::optionDef> kOptionDefs = {
    {"log", false}, {"svg", true}, {"count", true}, {"seconds", true}};

struct outcome {
    int status;
    cmdline::commandLine line;
};

// One parse on fresh copies of the arguments, its printing sent to /dev/null.
outcome parseCopy(const std::vector<std::string>& args)
{
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        blocks.emplace_back(new char[arg.size() + 1]);
        std::memcpy(blocks.back().get(), arg.c_str(), arg.size() + 1);
        argv.push_back(blocks.back().get());
    }
    argv.push_back(nullptr);
    static const int quiet = open("/dev/null", O_WRONLY);
    fflush(stdout);
    fflush(stderr);
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    dup2(quiet, 1);
    dup2(quiet, 2);
    outcome result;
    result.status = cmdline::parse("fuzz", "usage\n", static_cast<int>(args.size()), argv.data(),
                                   kOptionDefs, result.line);
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    return result;
}

bool isInterfaceSource(const std::vector<std::string>& args, const std::string& name)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == name &&
            (name[0] != '-' || std::find(args.begin(), args.end(), "--") != args.end())) {
            return true;  // a word; one starting with '-' only after "--"
        }
        if (arg.size() >= 3 && arg[0] == '-' && (arg[1] == 'd' || arg[1] == 'f') &&
            arg.substr(3) == name) {
            return true;
        }
    }
    return false;
}

bool isValueSource(const std::vector<std::string>& args, const std::string& value)
{
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == value && (value.empty() || value[0] != '-' || value == "-")) {
            return true;
        }
        const size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos &&
            arg.substr(equals + 1) == value) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == '\0') {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    const outcome first = parseCopy(args);
    FUZZ_CHECK(first.status == -1 || first.status == 0 || first.status == 2, "status %d",
               first.status);
    const outcome again = parseCopy(args);
    FUZZ_CHECK(again.status == first.status && again.line.m_interface == first.line.m_interface &&
                   again.line.m_options.size() == first.line.m_options.size(),
               "a second parse differs: %d then %d", first.status, again.status);
    if (first.status != -1) {
        return 0;
    }
    const std::string& name = first.line.m_interface;
    if (!first.line.m_interface_given) {
        FUZZ_CHECK(name == "can0", "default interface '%s'", name.c_str());
    } else {
        FUZZ_CHECK(!name.empty(), "an empty interface name");
        FUZZ_CHECK(isInterfaceSource(args, name), "interface '%s' from no argument", name.c_str());
    }
    for (const cmdline::givenOption& option : first.line.m_options) {
        FUZZ_CHECK(option.m_index >= 0 && static_cast<size_t>(option.m_index) < kOptionDefs.size(),
                   "option index %d", option.m_index);
        if (kOptionDefs[static_cast<size_t>(option.m_index)].m_takes_value) {
            FUZZ_CHECK(isValueSource(args, option.m_value), "value '%s' from no argument",
                       option.m_value.c_str());
        } else {
            FUZZ_CHECK(option.m_value.empty(), "a switch with the value '%s'",
                       option.m_value.c_str());
        }
    }
    return 0;
}
