/* SPDX-License-Identifier: MIT */
/**
 * @file thread.h
 * @brief Thread services: process and thread ids and names, detached threads.
 *
 * Stateless and reentrant. The names serve log lines (for example the list manager's error
 * lines print the caller's process and thread names).
 */
#ifndef VERIDAZAV_THREAD_H
#define VERIDAZAV_THREAD_H

#include "common.h"

VY_EXTERN_C_BEGIN

/** Identity of the calling thread, filled by VerIdAzav_Thread_getIds(). */
typedef struct ThreadIds {
    int32_t pid;     /**< process id of the caller */
    int32_t tid;     /**< kernel thread id of the caller (equals pid on the main thread) */
    uint64_t thrdId; /**< threads-library handle of the caller */
} ThreadIds;

/** Start routine of a thread: takes and returns an untyped pointer. */
typedef void *(*VyThreadStartFuncPtr)(void *pArg);

/**
 * @brief Fills all three fields of a ThreadIds with the caller's identity.
 * @param pstThreadIds Record to fill.
 */
VY_API void VerIdAzav_Thread_getIds(ThreadIds *pstThreadIds);
/** @brief Returns the process id of the caller. */
VY_API int32_t VerIdAzav_Thread_getPid(void);
/** @brief Returns the kernel thread id of the calling thread. */
VY_API int32_t VerIdAzav_Thread_getTid(void);
/**
 * @brief Copies the executable's file name (the last part of /proc/self/exe) into a buffer.
 * @param pProcName Destination; receives at most size - 1 characters and a terminator.
 * @param size Size of the destination; 0 writes nothing.
 * @return 0, or -1 when the link cannot be read (destination untouched).
 */
VY_API int32_t VerIdAzav_Thread_getProcName(char *pProcName, uint32_t size);
/**
 * @brief Copies the calling thread's kernel name (at most 15 characters) into a buffer.
 * @param pThreadName Destination; size bytes are cleared first, then at most size - 1
 *        characters are copied.
 * @param size Size of the destination; 0 writes nothing.
 * @return 0, or -1 when the name cannot be read (destination cleared).
 */
VY_API int32_t VerIdAzav_Thread_getThreadName(char *pThreadName, uint32_t size);
/**
 * @brief Starts a detached thread with default attributes.
 *
 * The thread's handle is not returned and the thread is not named.
 * @param pThreadFuncPtr Start routine.
 * @param pArg Its argument.
 * @param pOwner Owner text printed in the log lines only; may be null ("NULL" is printed).
 * @return 0 (info line with the new thread's handle), or -1 when the thread cannot be created
 *         (error line).
 */
VY_API int32_t VerIdAzav_Thread_createDetached(VyThreadStartFuncPtr pThreadFuncPtr, void *pArg,
                                               const char *pOwner);

VY_EXTERN_C_END

#endif /* VERIDAZAV_THREAD_H */
