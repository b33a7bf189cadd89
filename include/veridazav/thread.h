/* Thread services: ids, names and detached threads. */
#ifndef VERIDAZAV_THREAD_H
#define VERIDAZAV_THREAD_H

#include "common.h"

VY_EXTERN_C_BEGIN

typedef struct ThreadIds {
    int32_t pid;     /* process id of the caller */
    int32_t tid;     /* kernel thread id of the caller */
    uint64_t thrdId; /* threads-library handle of the caller */
} ThreadIds;

typedef void *(*VyThreadStartFuncPtr)(void *pArg);

VY_API void VerIdAzav_Thread_getIds(ThreadIds *pstThreadIds);
VY_API int32_t VerIdAzav_Thread_getPid(void);
VY_API int32_t VerIdAzav_Thread_getTid(void);
VY_API int32_t VerIdAzav_Thread_getProcName(char *pProcName, uint32_t size);
VY_API int32_t VerIdAzav_Thread_getThreadName(char *pThreadName, uint32_t size);
VY_API int32_t VerIdAzav_Thread_createDetached(VyThreadStartFuncPtr pThreadFuncPtr, void *pArg,
                                               const char *pOwner);

VY_EXTERN_C_END

#endif /* VERIDAZAV_THREAD_H */
