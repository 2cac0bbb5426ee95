#include "webmodule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

// Defined where the web part is linked into the program; null otherwise.
extern "C" webOutput* tovramonWebOutput(const std::string& source, const monitorOutput& output)
    __attribute__((weak));

namespace {

// The module's path: TOVRAMON_WEB_MODULE_DIR from the program's directory,
// which the build tree and the installed package lay out alike.
bool modulePath(std::string& path)
{
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length < 0) {
        fprintf(stderr, "tovramon: readlink /proc/self/exe: %s\n", strerror(errno));
        return false;
    }
    const std::filesystem::path program(std::string(exe, static_cast<size_t>(length)));
    path = (program.parent_path() / TOVRAMON_WEB_MODULE_DIR / "tovramon-web.so")
               .lexically_normal()
               .string();
    return true;
}

}  // namespace

webOutputFactory loadWebModule()
{
    if (tovramonWebOutput != nullptr) {
        return tovramonWebOutput;
    }
    std::string path;
    if (!modulePath(path)) {
        return nullptr;
    }
    // Never closed: its code runs until the program ends.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        fprintf(stderr, "tovramon: dlopen %s\n", dlerror());
        return nullptr;
    }
    void* factory = dlsym(module, "tovramonWebOutput");
    if (factory == nullptr) {
        fprintf(stderr, "tovramon: dlsym tovramonWebOutput: %s\n", dlerror());
        return nullptr;
    }
    return reinterpret_cast<webOutputFactory>(factory);
}
