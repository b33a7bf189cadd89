// SPDX-License-Identifier: MIT
// The channel's own threads (client workers, connection threads): started as
// VerIdAzav_Thread_createDetached starts a thread, with its log lines (module vycomm_thread.cpp),
// but with a bounded stack. The size is read once at load: VYCOMM_THREAD_STACK_KB, or 256 KiB
// (times 4 in the sanitizer builds, whose frames and red zones are larger). No other state.
#define VY_LOG_MODULE "vycomm_thread.cpp"

#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include "channel/vycomm_net_tcp.hpp"
#include "internal/log.hpp"

namespace
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kSanitizerScale = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kSanitizerScale = 4;
#else
constexpr size_t kSanitizerScale = 1;
#endif
#else
constexpr size_t kSanitizerScale = 1;
#endif

size_t g_stackSize = vy::nettcp::kDefaultStackKiB * 1024 * kSanitizerScale;

// The stack size of the channel's threads: VYCOMM_THREAD_STACK_KB (decimal KiB, at least
// PTHREAD_STACK_MIN, rounded up to whole pages) or the default.
__attribute__((constructor)) void readStackSize()
{
    const char *pText = getenv("VYCOMM_THREAD_STACK_KB");
    if (!pText || !*pText)
        return;
    char *pEnd = nullptr;
    const unsigned long long kib = strtoull(pText, &pEnd, 10);
    if (*pEnd || kib == 0 || kib > SIZE_MAX / 1024 / kSanitizerScale)
        return;
    size_t size = static_cast<size_t>(kib) * 1024 * kSanitizerScale;
    if (size < static_cast<size_t>(PTHREAD_STACK_MIN))
        size = PTHREAD_STACK_MIN;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    g_stackSize = (size + page - 1) / page * page;
}

} // namespace

size_t vy::nettcp::threadStackSize()
{
    return g_stackSize;
}

int32_t vy::nettcp::startThread(void *(*pFn)(void *), void *pArg, const char *pOwner)
{
    const char *pFunc = "VerIdAzav_Thread_createDetached";
    pthread_attr_t attr;
    pthread_t thrdId;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_attr_setstacksize(&attr, g_stackSize);
        if (rc == 0)
            rc = pthread_create(&thrdId, &attr, pFn, pArg);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        VY_LOG_ERR_AT(pFunc, "pthread_create() Failed, Owner: %s!\n", pOwner);
        return -1;
    }
    VY_LOG_INFO_AT(pFunc, "pthread_create() ok, thrdId: 0x%lx, Owner: %s!\n",
                   static_cast<unsigned long>(thrdId), pOwner);
    return 0;
}
