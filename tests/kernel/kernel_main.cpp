// kernel_test: the tests that need a real SocketCAN stack.
//   kernel_test [GTEST FLAGS] [--tovrademo=PATH]
// The demo's path may also come from the environment variable TOVRADEMO.
// Without CAN (no PF_CAN, or vcan0/vcan1 missing or down) every test is
// reported as skipped with the reason. Besides GoogleTest's output it prints
// the result lines of tools/canvm/run-suite (suite_lines.h).
#include "kernel_support.h"
#include "suite_lines.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    kt::addSuiteLines();
    if (const char* env = std::getenv("TOVRADEMO")) {
        kt::g_tovrademo = env;
    }
    const char kOption[] = "--tovrademo=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kOption, sizeof kOption - 1) == 0) {
            kt::g_tovrademo = argv[i] + sizeof kOption - 1;
        } else {
            std::fprintf(stderr, "kernel_test: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const std::string& why = kt::canUnavailableReason();
    if (!why.empty()) {
        std::printf("kernel_test: no CAN here, every test will be skipped: %s\n", why.c_str());
    }
    return RUN_ALL_TESTS();
}
