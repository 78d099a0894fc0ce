#include "bench/allocationcounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VO_BENCH_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VO_BENCH_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace {
std::atomic<long> s_allocations{0};
std::atomic<long> s_heapBlocks{0};
// Constant-initialised, so counting in it allocates nothing itself.
thread_local long t_heapBlocks = 0;

void countHeapBlock()
{
    s_heapBlocks.fetch_add(1, std::memory_order_relaxed); // a count, ordering nothing
    ++t_heapBlocks;
}
} // namespace

long BenchAllocations::count()
{
    return s_allocations.load(std::memory_order_relaxed); // a count, ordering nothing
}

long BenchAllocations::heapCount()
{
    return s_heapBlocks.load(std::memory_order_relaxed); // as above
}

long BenchAllocations::heapCountOnThisThread()
{
    return t_heapBlocks;
}

#ifdef VO_BENCH_SANITIZER_ALLOCATOR
constexpr bool MallocCounted = false;
#else
constexpr bool MallocCounted = true;

// Outside a sanitizer the C allocator's entry points are replaced by ones that count and
// pass on to the C library under its internal names.
extern "C" void *__libc_malloc(std::size_t size);
extern "C" void *__libc_calloc(std::size_t count, std::size_t size);
extern "C" void *__libc_realloc(void *p, std::size_t size);

extern "C" void *malloc(std::size_t size) noexcept
{
    countHeapBlock();
    return __libc_malloc(size);
}

extern "C" void *calloc(std::size_t count, std::size_t size) noexcept
{
    countHeapBlock();
    return __libc_calloc(count, size);
}

extern "C" void *realloc(void *p, std::size_t size) noexcept
{
    countHeapBlock();
    return __libc_realloc(p, size);
}
#endif

void *operator new(std::size_t size)
{
    // Relaxed: a counter read after the measured code.
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    // Otherwise the malloc below counts it.
    if (!MallocCounted)
        countHeapBlock();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    return operator new(size);
}

// The nothrow forms too: memory from one family must go back to the same allocator, or the
// sanitizers report a mismatch.
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    s_allocations.fetch_add(1, std::memory_order_relaxed); // as above
    if (!MallocCounted)
        countHeapBlock();
    return std::malloc(size ? size : 1);
}

void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
