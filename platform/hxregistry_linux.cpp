#include "platform/hxregistry.h"

// Linux has no such tree: the platform's registry is an in-memory one holding the
// program's built-in table.
std::unique_ptr<HxRegistry> createPlatformRegistry()
{
    return std::make_unique<HxMemoryRegistry>();
}
