#include "platform/hxthreadname.h"

#include <cstring>

#include <pthread.h>

void HxPlatform::setCurrentThreadName(const char *name)
{
    // pthread_setname_np refuses a name longer than the kernel keeps instead of cutting it.
    char kept[16] = {};
    std::strncpy(kept, name, sizeof(kept) - 1);
    pthread_setname_np(pthread_self(), kept);
}
