// SPDX-License-Identifier: MIT
// Thread and process identities, names and detached thread start. No state. Log lines are printed
// by the exported functions.
#include <pthread.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "internal/log.hpp"
#include "internal/text.hpp"
#include "veridazav/thread.h"

extern "C" {

// A null record is ignored without a log line.
VY_API void VerIdAzav_Thread_getIds(ThreadIds *pstThreadIds)
{
    if (!pstThreadIds)
        return;
    pstThreadIds->pid = getpid();
    pstThreadIds->tid = gettid();
    // The library handle is an opaque value widened to 64 bits; it is not the number in tid.
    pstThreadIds->thrdId = static_cast<uint64_t>(pthread_self());
}

VY_API int32_t VerIdAzav_Thread_getPid(void)
{
    return getpid();
}

VY_API int32_t VerIdAzav_Thread_getTid(void)
{
    return gettid();
}

// The executable's base name; null pProcName only tests that it can be read.
VY_API int32_t VerIdAzav_Thread_getProcName(char *pProcName, uint32_t size)
{
    char aPath[1024];
    // readlink() does not terminate its result, so one byte is held back for the terminator
    // written below. A path longer than 1023 bytes arrives cut, without an error.
    ssize_t n = readlink("/proc/self/exe", aPath, sizeof(aPath) - 1);
    if (n < 0)
        return -1;
    aPath[n] = '\0';
    if (!pProcName)
        return 0;
    // "/usr/bin/app" gives "app"; a text without a slash is copied whole.
    const char *pSlash = strrchr(aPath, '/');
    vy::copyTruncated(pProcName, size, pSlash ? pSlash + 1 : aPath);
    return 0;
}

// Clears the whole destination first.
VY_API int32_t VerIdAzav_Thread_getThreadName(char *pThreadName, uint32_t size)
{
    // Clearing comes before the query, so a failure leaves an empty name and not the caller's old
    // bytes.
    if (pThreadName && size)
        memset(pThreadName, 0, size);
    char aName[17] = {0};
    if (prctl(PR_GET_NAME, aName, 0, 0, 0) != 0)
        return -1;
    if (pThreadName)
        vy::copyTruncated(pThreadName, size, aName);
    return 0;
}

VY_API int32_t VerIdAzav_Thread_createDetached(VyThreadStartFuncPtr pThreadFuncPtr, void *pArg,
                                               const char *pOwner)
{
    const char *pOwnerText = pOwner ? pOwner : "NULL";
    pthread_attr_t attr;
    pthread_t thrdId;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        // Detached from the start: the thread's resources are released when it ends, and nobody
        // may join it.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // A null start routine takes the same error path as a failed pthread_create().
        rc = pThreadFuncPtr ? pthread_create(&thrdId, &attr, pThreadFuncPtr, pArg) : -1;
        // The attributes are needed only during creation; destroying them does not affect the
        // running thread.
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        VY_LOG_ERR("pthread_create() Failed, Owner: %s!\n", pOwnerText);
        return -1;
    }
    VY_LOG_INFO("pthread_create() ok, thrdId: 0x%lx, Owner: %s!\n",
                static_cast<unsigned long>(thrdId), pOwnerText);
    return 0;
}

} // extern "C"
