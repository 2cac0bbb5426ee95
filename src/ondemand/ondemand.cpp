#include "ondemand.h"

#include <dlfcn.h>

void* openOnDemand(const char* soname, const char* hint, std::string& failure)
{
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        failure = std::string("dlopen: ") + dlerror() + " (" + hint + ")";
    }
    return library;
}

void* symbolOnDemand(void* library, const char* soname, const char* name, std::string& failure)
{
    void* found = dlsym(library, name);
    if (found == nullptr) {
        failure = std::string("dlsym ") + name + ": not in " + soname;
    }
    return found;
}
