/*
 * Counts the heap allocations and releases made between startCounting() and stopCounting() by
 * replacing the allocation functions of the whole process. Each replacement notes the call if
 * counting is on, then hands the work to the underlying allocator. The preprocessor picks one of
 * two sets: the C functions forwarded to glibc, or operator new and delete under AddressSanitizer.
 * The flag and both counters are shared by all threads, so what another thread allocates meanwhile
 * is counted too.
 */
#include "counting_alloc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define COUNTING_ALLOC_KNOWS_VALGRIND 1
#else
#define COUNTING_ALLOC_KNOWS_VALGRIND 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define COUNTING_ALLOC_COUNTS_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COUNTING_ALLOC_COUNTS_MALLOC 0
#endif
#endif
#ifndef COUNTING_ALLOC_COUNTS_MALLOC
// Reached when neither the macro GCC defines nor the feature test Clang answers has reported
// AddressSanitizer.
#define COUNTING_ALLOC_COUNTS_MALLOC 1
#endif

namespace {

// Initialized at compile time, so an allocation made before any constructor has run finds them
// ready.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<long> g_releases{0};

void noteAllocation()
{
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void noteRelease(const void* pointer)
{
    // Freeing a null pointer releases nothing, so it is not counted.
    if (pointer != nullptr && g_counting.load(std::memory_order_relaxed)) {
        g_releases.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

#if COUNTING_ALLOC_COUNTS_MALLOC
// The C allocator, replaced for the whole process (glibc supports replacing
// it). operator new of libstdc++ calls malloc, so it is counted here, once.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);

void* malloc(size_t size)
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    // Noted as one allocation and no release, even if the block moves: malloc, realloc and free
    // give 2 allocations and 1 release.
    noteAllocation();
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    noteAllocation();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        // The error is the return value, and *out keeps its old value.
        return ENOMEM;
    }
    *out = pointer;
    return 0;
}

void* valloc(size_t size)
{
    noteAllocation();
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

void free(void* pointer)
{
    noteRelease(pointer);
    __libc_free(pointer);
}
}  // extern "C"

#else
// Under AddressSanitizer malloc is the sanitizer's: count operator new and
// delete, which is what the C++ code under test allocates with.
void* operator new(size_t size)
{
    noteAllocation();
    // malloc(0) may return null, so one byte is requested instead and null can only mean failure.
    if (void* pointer = std::malloc(size == 0 ? 1 : size)) {
        return pointer;
    }
    throw std::bad_alloc();
}

void* operator new[](size_t size)
{
    // The scalar form does the counting; noting it here as well would count it twice.
    return ::operator new(size);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](size_t size, const std::nothrow_t& tag) noexcept
{
    return ::operator new(size, tag);
}

void operator delete(void* pointer) noexcept
{
    noteRelease(pointer);
    std::free(pointer);
}

void operator delete[](void* pointer) noexcept
{
    ::operator delete(pointer);
}

void operator delete(void* pointer, size_t) noexcept
{
    ::operator delete(pointer);
}

void operator delete[](void* pointer, size_t) noexcept
{
    ::operator delete(pointer);
}
#endif

namespace support {

void startCounting()
{
    // Both counters are zeroed before the flag goes up, so nothing counted in this window is
    // wiped.
    g_allocations = 0;
    g_releases = 0;
    g_counting = true;
}

Counted stopCounting()
{
    g_counting = false;
    return Counted{g_allocations.load(), g_releases.load()};
}

bool countsMalloc()
{
    return COUNTING_ALLOC_COUNTS_MALLOC != 0;
}

bool underValgrind()
{
#if COUNTING_ALLOC_KNOWS_VALGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

}  // namespace support
