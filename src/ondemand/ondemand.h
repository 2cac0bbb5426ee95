// A library loaded when it is first needed (dlopen), not at start-up, and the
// calls taken from it (dlsym), with their types from the library's headers.
// Every failure is one text naming the call that failed and its error, for
// the caller's line.
#ifndef ONDEMAND_H
#define ONDEMAND_H

#include <string>

// The library soname opened (RTLD_NOW, RTLD_LOCAL), or nullptr with failure
// "dlopen: <error> (<hint>)"; hint says which Debian package brings it and
// what it is for.
void* openOnDemand(const char* soname, const char* hint, std::string& failure);

// The address of name in library (opened as soname), or nullptr with failure
// "dlsym <name>: not in <soname>".
void* symbolOnDemand(void* library, const char* soname, const char* name, std::string& failure);

// call = name in library, typed; false with failure as symbolOnDemand's.
template <typename T>
bool takeCall(void* library, const char* soname, const char* name, T& call, std::string& failure)
{
    call = reinterpret_cast<T>(symbolOnDemand(library, soname, name, failure));
    return call != nullptr;
}

#endif
