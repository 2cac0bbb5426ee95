#include "webmodule.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

// Defined where the web part is linked into the program; null otherwise.
extern "C" webOutput* tovramonWebOutput(const std::string& source, const monitorOutput& output,
                                        const lampNames& names) __attribute__((weak));

namespace {

// The module's path: TOVRAMON_WEB_MODULE_DIR from the program's directory,
// which the build tree and the installed package lay out alike. Each of its
// leading "../" takes one folder off the program's, so that the path reads
// as the installed one (/usr/lib/..., not /usr/bin/../lib/...).
bool modulePath(std::string& path)
{
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length < 0) {
        fprintf(stderr, "tovramon: readlink /proc/self/exe: %s\n", strerror(errno));
        return false;
    }
    path.assign(exe, static_cast<size_t>(length));
    path.erase(path.rfind('/'));
    std::string relative = TOVRAMON_WEB_MODULE_DIR;
    while (relative.compare(0, 3, "../") == 0 && path.rfind('/') != std::string::npos) {
        path.erase(path.rfind('/'));
        relative.erase(0, 3);
    }
    path += "/" + relative + "/tovramon-web.so";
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
