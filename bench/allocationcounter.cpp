#include "bench/allocationcounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> s_allocations{0};
} // namespace

long BenchAllocations::count()
{
    return s_allocations.load(std::memory_order_relaxed); // a count, ordering nothing
}

void *operator new(std::size_t size)
{
    // Relaxed: a counter read after the measured code.
    s_allocations.fetch_add(1, std::memory_order_relaxed);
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
