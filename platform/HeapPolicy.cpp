#include "platform/HeapPolicy.h"

#include <cstdlib> // defines __GLIBC__ on glibc
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Before main, before any thread has an arena of its own.
const bool g_installed = [] {
#ifdef __GLIBC__
    // 32 MB is the most glibc takes for this threshold.
    return mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1
        && mallopt(M_ARENA_MAX, 4) == 1;
#else
    return false;
#endif
}();

} // namespace

bool HeapPolicy::installed()
{
    return g_installed;
}
