// A replacement of the array form of operator new that can be told to fail
// once, as if memory ran out, for tests of what an allocation failure leaves.
#ifndef FAILING_NEW_H
#define FAILING_NEW_H

namespace fake {

// The next new[] (or, with false, none) throws std::bad_alloc.
void failNextArrayNew(bool fail = true);
// Whether that failure is still to come.
bool arrayNewFailurePending();

}  // namespace fake

#endif
