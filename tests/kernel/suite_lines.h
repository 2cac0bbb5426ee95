// The result lines that tools/canvm/run-suite reads from every kernel suite:
// "PASS Suite.Test", "FAIL Suite.Test: first failure", "SKIP Suite.Test:
// reason" as each test ends, and "N passed, N failed, N skipped" when the
// program ends. GoogleTest's own output stays as it is.
#ifndef SUITE_LINES_H
#define SUITE_LINES_H

namespace kt {

// Adds the printer of those lines to GoogleTest's listeners (after
// InitGoogleTest, before RUN_ALL_TESTS).
void addSuiteLines();

}  // namespace kt

#endif
