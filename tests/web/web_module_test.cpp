// The web part as a module loaded only for --http, run as the program: a
// copy of the build's tovramon in a folder of its own, with the module, a
// broken one or none where the program looks for it (laid out as in the
// build tree), and the libraries the program needs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "web_support.h"

namespace fs = std::filesystem;

namespace {

// The module's place relative to the program's, as the build laid them out.
fs::path moduleRelative()
{
    const fs::path program = fs::path(TOVRAMON_PATH).parent_path();
    return fs::path(TOVRAMON_WEB_MODULE_PATH).lexically_relative(program);
}

// Copies tovramon into folder/bin; returns the copy's path.
std::string copyProgram(const web::tempFolder& folder)
{
    const fs::path bin = folder.file("bin");
    fs::create_directories(bin);
    fs::copy_file(TOVRAMON_PATH, bin / "tovramon");
    return (bin / "tovramon").string();
}

fs::path moduleOfCopy(const web::tempFolder& folder)
{
    return (fs::path(folder.file("bin")) / moduleRelative()).lexically_normal();
}

std::vector<std::string> replayArgs(const web::tempFolder& folder, bool http)
{
    const std::string log = folder.file("run.log");
    web::writeLog(log, web::clusterFrames({{30, 1500, 80, 0}}), 1000000, 10000);
    std::vector<std::string> args{"--replay", log, "--fast"};
    if (http) {
        args.insert(args.end(), {"--http", "127.0.0.1:0"});
    }
    return args;
}

struct brokenModule {
    const char* name;
    const char* module;    // copied to the module's place; "" for none
    const char* expected;  // the one line's beginning
    const char* reason;    // what the loader says, in the line
};

}  // namespace

TEST(WebModule, MissingOrBrokenModuleEndsTheRunWithOneLine)
{
    const std::string text = std::string(200, 'x');
    const std::vector<brokenModule> cases = {
        {"missing", "", "tovramon: dlopen ", "cannot open shared object file"},
        {"not a shared object", "text", "tovramon: dlopen ", "invalid ELF header"},
        {"no factory", NO_SYMBOL_MODULE_PATH,
         "tovramon: dlsym tovramonWebOutput: ", "undefined symbol: tovramonWebOutput"},
    };
    for (const brokenModule& c : cases) {
        SCOPED_TRACE(c.name);
        web::tempFolder folder;
        const std::string program = copyProgram(folder);
        const fs::path module = moduleOfCopy(folder);
        const std::string source = c.module;
        if (source == "text") {
            fs::create_directories(module.parent_path());
            std::ofstream(module) << text;
        } else if (!source.empty()) {
            fs::create_directories(module.parent_path());
            fs::copy_file(source, module);
        }
        web::monitorProcess run(replayArgs(folder, true), folder.file(""), -1, 0, program);
        EXPECT_EQ(run.wait(), 1);
        const std::string err = run.err();
        EXPECT_EQ(err.rfind(c.expected, 0), 0u) << err;
        EXPECT_NE(err.find(module.string()), std::string::npos) << err;
        EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
        EXPECT_EQ(run.out(), "");
    }
}

// Without --http nothing is loaded: the run needs no module; with it, the
// module beside the copy serves the page.
TEST(WebModule, OnlyHttpNeedsTheModule)
{
    web::tempFolder folder;
    const std::string program = copyProgram(folder);
    {
        web::monitorProcess run(replayArgs(folder, false), folder.file(""), -1, 0, program);
        EXPECT_EQ(run.wait(), 0) << run.err();
        EXPECT_NE(run.out(), "");
    }
    const fs::path module = moduleOfCopy(folder);
    fs::create_directories(module.parent_path());
    fs::copy_file(TOVRAMON_WEB_MODULE_PATH, module);
    web::monitorProcess run(replayArgs(folder, true), folder.file(""), -1, 0, program);
    EXPECT_GT(run.waitForPort(), 0) << run.err();
    EXPECT_EQ(run.wait(), 0) << run.err();
}

// The program itself is linked against none of the web stack's libraries,
// nor against terminfo's, loaded only for a dashboard: the shared libraries
// it needs, as readelf reads them from its dynamic section (any
// architecture, so a cross build's program too), name none of them.
TEST(WebModule, ProgramNeedsNoWebLibrary)
{
    FILE* readelf = popen("readelf -d " TOVRAMON_PATH " 2>&1", "r");
    ASSERT_NE(readelf, nullptr);
    std::string needed;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, readelf) != nullptr) {
        if (strstr(buffer, "(NEEDED)") != nullptr) {
            needed += buffer;
        }
    }
    ASSERT_EQ(pclose(readelf), 0);
    ASSERT_NE(needed.find("libc.so"), std::string::npos) << needed;
    for (const char* library :
         {"libcpp-httplib", "libssl", "libcrypto", "libbrotli", "libz.", "libtinfo"}) {
        EXPECT_EQ(needed.find(library), std::string::npos) << library << " in\n" << needed;
    }
}
