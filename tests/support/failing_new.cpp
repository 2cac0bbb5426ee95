/*
 * Replaces array new and delete so that a flag set by a test makes the next array allocation
 * throw; otherwise both pass to the scalar forms.
 */
#include "failing_new.h"

#include <cstddef>
#include <new>

namespace {

bool g_fail_next_array_new = false;

}  // namespace

namespace fake {

void failNextArrayNew(bool fail)
{
    g_fail_next_array_new = fail;
}

bool arrayNewFailurePending()
{
    return g_fail_next_array_new;
}

}  // namespace fake

void* operator new[](std::size_t size)
{
    if (g_fail_next_array_new) {
        // Cleared before the throw, so the following new[] succeeds.
        g_fail_next_array_new = false;
        throw std::bad_alloc();
    }
    return ::operator new(size);
}

void operator delete[](void* pointer) noexcept
{
    ::operator delete(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    ::operator delete(pointer);
}
