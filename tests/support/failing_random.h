// getrandom() bound at link time with --wrap: the real one, until a test
// tells it to fail as a kernel without it (or a seccomp filter) would.
#ifndef FAILING_RANDOM_H
#define FAILING_RANDOM_H

#include <cerrno>

namespace fake {

// From now on getrandom() fails with err (0: it works again).
void failGetrandom(int err = ENOSYS);
// Calls of getrandom() made since the last failGetrandom().
int getrandomCalls();

}  // namespace fake

#endif
