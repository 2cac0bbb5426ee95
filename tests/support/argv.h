// The argument vector a program's main takes, made from the test's words.
#ifndef SUPPORT_ARGV_H
#define SUPPORT_ARGV_H

#include <string>
#include <vector>

namespace support {

// Pointers to the words, then the null pointer that ends argv; args must
// outlive the result and not change meanwhile.
inline std::vector<char*> argvOf(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace support

#endif
