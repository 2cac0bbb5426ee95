/*
 * Counts the calls of getrandom() and either fails them with the error a test has set or forwards
 * them.
 */
#include "failing_random.h"

#include <sys/random.h>
#include <sys/types.h>

extern "C" ssize_t __real_getrandom(void* buffer, size_t length, unsigned int flags);

namespace {

int g_error = 0;
int g_calls = 0;

}  // namespace

namespace fake {

void failGetrandom(int err)
{
    g_error = err;
    // Restoring the real call with 0 restarts the count too.
    g_calls = 0;
}

int getrandomCalls()
{
    return g_calls;
}

}  // namespace fake

extern "C" ssize_t __wrap_getrandom(void* buffer, size_t length, unsigned int flags)
{
    // Failed calls count as well.
    ++g_calls;
    if (g_error != 0) {
        errno = g_error;
        return -1;
    }
    return __real_getrandom(buffer, length, flags);
}
