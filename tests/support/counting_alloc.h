// A count of the heap allocations of the whole process, taken while a
// function runs, for tests that an operation allocates nothing.
//
// Linking this replaces global operator new and, except under
// AddressSanitizer (which owns malloc), the C allocator itself, forwarded to
// glibc's __libc_* entry points, so that allocations made inside libc and
// libstdc++ count too.
#ifndef COUNTING_ALLOC_H
#define COUNTING_ALLOC_H

#include <gtest/gtest.h>

namespace support {

struct Counted {
    long allocations;
    long releases;
};

void startCounting();
Counted stopCounting();

// What fn allocates and releases.
template <class Fn>
Counted counted(Fn&& fn)
{
    startCounting();
    fn();
    return stopCounting();
}

// Whether malloc, calloc, realloc and free are counted too (not under
// AddressSanitizer: then only operator new and delete are).
bool countsMalloc();

// Whether the program runs under valgrind, whose allocator answers operator
// new itself, so that nothing reaches the counter.
bool underValgrind();

}  // namespace support

// The counts are taken in the plain and the ASan runs, not under valgrind.
#define SKIP_UNDER_VALGRIND()                                                                      \
    do {                                                                                           \
        if (::support::underValgrind()) {                                                          \
            GTEST_SKIP() << "valgrind replaces the allocator; counted in the plain run";           \
        }                                                                                          \
    } while (false)

#endif
