// Fuzzes the demo's interface selection with arbitrary argument vectors.
//
// The input is split at NUL bytes into the arguments (the first piece is the
// program name). Each argument lives in its own heap block of exactly its
// length plus the NUL, and the vector holds exactly argc pointers, so that
// AddressSanitizer stops any read past an argument or past argv[argc - 1].
// The result must equal what a reference model of the selection rules gives:
//   - an argument whose first character is '-' and second 'd' or 'f' names
//     the interface; with more characters the name starts at the fourth (the
//     third is a separator of any value, "-d=" names the empty interface);
//   - "-d" or "-f" alone takes the next argument as the name, unless there is
//     none or it starts with '-'; the taken argument is not looked at again;
//   - the last naming wins; without any the interface is "can0".
// The help switch ("-h" or "--help" anywhere after the program name) is
// checked against its rule too.
#include "fetchinterface.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The selection rules, written from the documentation without pointer tricks.
std::string modelInterface(const std::vector<std::string>& args)
{
    std::string chosen = "can0";
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool names = arg.size() >= 2 && arg[0] == '-' && (arg[1] == 'd' || arg[1] == 'f');
        if (!names) {
            continue;
        }
        if (arg.size() >= 3) {
            chosen = arg.substr(3);
        } else if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-')) {
            chosen = args[i + 1];
            ++i;
        }
    }
    return chosen;
}

bool modelHelp(const std::vector<std::string>& args)
{
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            return true;
        }
    }
    return false;
}

std::string shown(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args) {
        text += "[";
        for (char c : arg) {
            if (c >= 0x20 && c < 0x7f) {
                text += c;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
                text += hex;
            }
        }
        text += "] ";
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Bytes are chars here: the rules look at '-', 'd' and 'f' only, and a
    // name is copied byte for byte whatever its bytes are.
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back() += static_cast<char>(data[i]);
        }
    }
    // An empty input stands for argc 0 (execve with an empty vector).
    const int argc = size == 0 ? 0 : static_cast<int>(args.size());
    if (argc == 0) {
        args.clear();
    }

    // Exactly sized blocks: an argument, and the vector without a terminator.
    char** argv = new char*[argc == 0 ? 1 : argc];
    for (int i = 0; i < argc; ++i) {
        argv[i] = new char[args[i].size() + 1];
        std::memcpy(argv[i], args[i].c_str(), args[i].size() + 1);
    }

    const char* chosen = fetchinterface(argc, argv);
    FUZZ_CHECK(chosen != nullptr, "argv: %s", shown(args).c_str());
    const std::string expected = modelInterface(args);
    // strlen on the result also proves that it is NUL-terminated inside its block.
    const std::string got(chosen, std::strlen(chosen));
    FUZZ_CHECK(got == expected, "argv: %s\n  got [%s], expected [%s]", shown(args).c_str(),
               got.c_str(), expected.c_str());
    // The result is a fresh block of its own: it is no argument of argv.
    for (int i = 0; i < argc; ++i) {
        FUZZ_CHECK(chosen != argv[i], "the result is argv[%d] itself", i);
    }
    delete[] chosen;

    FUZZ_CHECK(wantshelp(argc, argv) == modelHelp(args), "argv: %s\n  help %d", shown(args).c_str(),
               static_cast<int>(modelHelp(args)));

    for (int i = 0; i < argc; ++i) {
        delete[] argv[i];
    }
    delete[] argv;
    return 0;
}
