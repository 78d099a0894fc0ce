#include "platform/hxthreadname.h"

#include <cstring>

#include <pthread.h>

namespace {

void nameThread(pthread_t thread, const char *name)
{
    // pthread_setname_np refuses a name longer than the kernel keeps instead of cutting it.
    char kept[16] = {};
    std::strncpy(kept, name, sizeof(kept) - 1);
    pthread_setname_np(thread, kept);
}

} // namespace

void HxPlatform::setCurrentThreadName(const char *name)
{
    nameThread(pthread_self(), name);
}

void HxPlatform::setThreadName(std::thread &thread, const char *name)
{
    nameThread(thread.native_handle(), name);
}
