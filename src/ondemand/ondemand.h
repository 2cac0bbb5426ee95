// A library loaded when it is first needed (dlopen), not at start-up, and the
// calls taken from it (dlsym), with their types from the library's headers.
// Every failure is one text naming the call that failed and its error, for
// the caller's line.
#ifndef ONDEMAND_H
#define ONDEMAND_H

#include <string>

class onDemandLibrary {
public:
    // Opens soname (RTLD_NOW, RTLD_LOCAL); false with failure
    // "dlopen: <error> (<hint>)", hint saying which Debian package brings it
    // and what it is for. The library stays loaded for the rest of the run.
    bool open(const char* soname, const char* hint, std::string& failure);

    // call = name in the library, typed; false with failure
    // "dlsym <name>: not in <soname>".
    template <typename T>
    bool take(const char* name, T& call, std::string& failure) const
    {
        call = reinterpret_cast<T>(symbol(name, failure));
        return call != nullptr;
    }

private:
    void* symbol(const char* name, std::string& failure) const;

    void* m_handle = nullptr;
    const char* m_soname = "";
};

#endif
