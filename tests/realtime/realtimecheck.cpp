#include "tests/realtime/realtimecheck.h"

#include "core/hxmutex.h"
#include "platform/hxrealtime.h"

#include <QObject>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VO_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VO_SANITIZER_ALLOCATOR 1
#endif
#endif
// The thread sanitizer keeps its own books on every pthread lock and takes a second entry
// point for one as a double lock; there the engine's own HxMutex count stands alone.
#if !defined(__SANITIZE_THREAD__)
#define VO_LOCK_INTERPOSER 1
#endif

// Qt's hook for signal spies (exported by QtCore, declared in a private header).
struct QSignalSpyCallbackSet
{
    typedef void (*BeginCallback)(QObject *caller, int index, void **argv);
    typedef void (*EndCallback)(QObject *caller, int index);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void Q_CORE_EXPORT qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callback_set);

namespace {

// Counts only: they order nothing and are read after the counted threads have stopped. The
// counters never allocate, so they may run inside the allocator.
std::atomic<long> s_allocations{0};
std::atomic<long> s_frees{0};
std::atomic<long> s_pthreadLocks{0};
std::atomic<long> s_signals{0};

#ifdef VO_SANITIZER_ALLOCATOR
extern "C" void __sanitizer_print_stack_trace();
#endif

void countIfInPeriod(std::atomic<long> &counter)
{
    if (!HxRealtime::isPeriodThread())
        return;
#ifdef VO_SANITIZER_ALLOCATOR
    // The first fault shows where it happened; the sanitizer's printer has its own allocator.
    static std::atomic<bool> s_shown{false};
    if (!s_shown.exchange(true)) {
        HxRealtime::setPeriodThread(false);
        std::fputs("real-time check: first fault under the audio period mark:\n", stderr);
        __sanitizer_print_stack_trace();
        HxRealtime::setPeriodThread(true);
    }
#endif
    counter.fetch_add(1, std::memory_order_relaxed); // a count
}

void signalBegins(QObject *, int, void **)
{
    countIfInPeriod(s_signals);
}

QSignalSpyCallbackSet s_signalHooks{signalBegins, nullptr, nullptr, nullptr};

void report()
{
    const RealtimeCheck::Counts counts = RealtimeCheck::counts();
    if (counts.total() == 0)
        return;
    std::fprintf(stderr,
                 "FAIL! real-time check: under the audio period mark %ld allocations, %ld frees, "
                 "%ld blocking locks (%ld of the engine's), %ld signal emissions\n",
                 counts.allocations, counts.frees, counts.blockingLocks, counts.engineLocks,
                 counts.signalEmissions);
    std::fflush(stderr);
    _exit(1);
}

#ifdef VO_SANITIZER_ALLOCATOR
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *,
                                                                  std::size_t),
                                                         void (*)(const volatile void *));

void mallocHook(const volatile void *, std::size_t)
{
    countIfInPeriod(s_allocations);
}

void freeHook(const volatile void *)
{
    countIfInPeriod(s_frees);
}
#endif

struct Installer
{
    Installer()
    {
#ifdef VO_SANITIZER_ALLOCATOR
        // The sanitizer's allocator serves malloc, new and the rest alike, and calls these.
        __sanitizer_install_malloc_and_free_hooks(mallocHook, freeHook);
#endif
        qt_register_signal_spy_callbacks(&s_signalHooks);
        std::atexit(report);
    }
};
const Installer s_installer;

} // namespace

RealtimeCheck::Counts RealtimeCheck::counts()
{
    Counts counts;
    counts.allocations = s_allocations.load(std::memory_order_relaxed); // a count
    counts.frees = s_frees.load(std::memory_order_relaxed);             // a count
    counts.engineLocks = HxMutex::blockingLocksInPeriods();
#ifdef VO_LOCK_INTERPOSER
    counts.blockingLocks = s_pthreadLocks.load(std::memory_order_relaxed); // a count
#else
    counts.blockingLocks = counts.engineLocks;
#endif
    counts.signalEmissions = s_signals.load(std::memory_order_relaxed); // a count
    return counts;
}

#ifdef VO_LOCK_INTERPOSER
namespace {
using LockFunction = int (*)(pthread_mutex_t *);
LockFunction nextLock()
{
    static const auto next = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return next;
}

} // namespace

// Every std::mutex and pthread lock taken under the mark is a blocking lock; the engine's
// HxMutex, built on one, comes through here too.
extern "C" int pthread_mutex_lock(pthread_mutex_t *mutex)
{
    countIfInPeriod(s_pthreadLocks);
    return nextLock()(mutex);
}
#endif

#ifndef VO_SANITIZER_ALLOCATOR
// Without a sanitizer the C allocator itself is replaced; new and delete come through here as
// well, since the C++ library builds them on malloc and free.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);

void *malloc(std::size_t size)
{
    countIfInPeriod(s_allocations);
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size)
{
    countIfInPeriod(s_allocations);
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size)
{
    countIfInPeriod(s_allocations);
    return __libc_realloc(pointer, size);
}

void free(void *pointer)
{
    if (pointer)
        countIfInPeriod(s_frees);
    __libc_free(pointer);
}

int posix_memalign(void **result, std::size_t alignment, std::size_t size)
{
    countIfInPeriod(s_allocations);
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *pointer = __libc_memalign(alignment, size);
    if (!pointer)
        return ENOMEM;
    *result = pointer;
    return 0;
}

void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    countIfInPeriod(s_allocations);
    return __libc_memalign(alignment, size);
}

void *memalign(std::size_t alignment, std::size_t size)
{
    countIfInPeriod(s_allocations);
    return __libc_memalign(alignment, size);
}
}
#endif
