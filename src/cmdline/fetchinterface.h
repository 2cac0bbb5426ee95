// Interface selection shared by the programs that open one CAN interface.
//
// Every argument "-d<sep><name>" or "-f<sep><name>" names the interface: the
// name starts at the fourth character, the third is a separator of any value
// (-d=can1, -d:can1 and -dxcan1 all give can1). "-d" or "-f" alone takes the
// next argument, unless there is none or it starts with '-'. The last one
// wins; without any the interface is "can0".
#ifndef FETCHINTERFACE_H
#define FETCHINTERFACE_H

#include <cstring>

// Returns a new string, owned by the caller (release with delete[]).
inline const char* fetchinterface(int argc, const char* const* argv)
{
    const auto copy = [](const char* text) {
        const size_t length = std::strlen(text);
        char* result = new char[length + 1];
        std::memcpy(result, text, length + 1);
        return result;
    };
    const char* current = copy("can0");
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || (arg[1] != 'd' && arg[1] != 'f')) {
            continue;
        }
        const char* name = nullptr;
        if (arg[2] != '\0') {
            name = arg + 3;  // the third character is a separator
        } else if (i + 1 < argc && argv[i + 1][0] != '-') {
            name = argv[++i];
        }
        if (name != nullptr) {
            delete[] current;
            current = copy(name);
        }
    }
    return current;
}

// True if the command line asks for the usage text ("-h" or "--help").
inline bool wantshelp(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            return true;
        }
    }
    return false;
}

// True if the command line asks for the version ("--version").
inline bool wantsversion(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            return true;
        }
    }
    return false;
}

#endif
