/*
 * Wraps dlopen and dlsym, turning each failure into a text.
 */
#include "ondemand.h"

#include <dlfcn.h>

bool onDemandLibrary::open(const char* soname, const char* hint, std::string& failure)
{
    // Only the pointer is kept: the string must outlive later symbol() calls.
    m_soname = soname;
    m_handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        failure = std::string("dlopen: ") + dlerror() + " (" + hint + ")";
        return false;
    }
    return true;
}

void* onDemandLibrary::symbol(const char* name, std::string& failure) const
{
    // With glibc a null handle would search the program's own global symbols.
    void* found = m_handle != nullptr ? dlsym(m_handle, name) : nullptr;
    if (found == nullptr) {
        failure = std::string("dlsym ") + name + ": not in " + m_soname;
    }
    return found;
}
