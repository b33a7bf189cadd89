// SPDX-License-Identifier: MIT
// A 16-bit queue in 33 caller-owned slots (32 usable): empty when rear + 1 == front, full when
// rear + 2 == front, both modulo 33. insert, delete and first take the mutex; isEmpty and isFull
// read the indices without it. Log lines are printed by the exported functions.
#include <pthread.h>

#include "internal/lock.hpp"
#include "internal/log.hpp"
#include "veridazav/queue.h"

namespace
{

constexpr unsigned kSlots = VY_QUEUE_U16_SLOTS;

inline uint16_t nextIndex(unsigned i, unsigned step)
{
    return static_cast<uint16_t>((i + step) % kSlots);
}

// The indices are also read without the lock (isEmpty, isFull): relaxed atomic accesses keep
// such reads well defined; their answer may still be stale.
inline uint16_t loadIndex(const uint16_t *p)
{
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}

inline void storeIndex(uint16_t *p, uint16_t v)
{
    __atomic_store_n(p, v, __ATOMIC_RELAXED);
}

inline bool isEmpty_noLock(const QueueU16 *pstQueue)
{
    return nextIndex(loadIndex(&pstQueue->rear), 1) == loadIndex(&pstQueue->front);
}

inline bool isFull_noLock(const QueueU16 *pstQueue)
{
    return nextIndex(loadIndex(&pstQueue->rear), 2) == loadIndex(&pstQueue->front);
}

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_QueueU16_init(QueueU16 *pstQueue)
{
    VY_GUARD(!pstQueue, "if (!pstQueue)\n", -1);
    storeIndex(&pstQueue->front, 1);
    storeIndex(&pstQueue->rear, 0);
    pthread_mutex_init(&pstQueue->mutex, nullptr);
    return 0;
}

// isEmpty and isFull read without the lock: the answer may be stale by the time it is used.
VY_API int32_t VerIdAzav_QueueU16_isEmpty(QueueU16 *pstQueue)
{
    if (!pstQueue)
        return VY_TRUE;
    return isEmpty_noLock(pstQueue) ? VY_TRUE : VY_FALSE;
}

VY_API int32_t VerIdAzav_QueueU16_isFull(QueueU16 *pstQueue)
{
    if (!pstQueue)
        return VY_FALSE;
    return isFull_noLock(pstQueue) ? VY_TRUE : VY_FALSE;
}

// 0 also when the queue is full (logged); the value is then dropped.
VY_API int32_t VerIdAzav_QueueU16_insert(QueueU16 *pstQueue, uint16_t value)
{
    VY_GUARD(!pstQueue, "if (!pstQueue)\n", 0);
    vy::ScopedLock lock(pstQueue->mutex);
    VY_GUARD(isFull_noLock(pstQueue), "VerIdAzav_QueueU16_isFull!\n", 0);
    const uint16_t rear = nextIndex(pstQueue->rear, 1);
    pstQueue->aData[rear] = value;
    storeIndex(&pstQueue->rear, rear);
    return 0;
}

// 0 also when the queue is empty (logged).
VY_API int32_t VerIdAzav_QueueU16_delete(QueueU16 *pstQueue)
{
    VY_GUARD(!pstQueue, "if (!pstQueue)\n", 0);
    vy::ScopedLock lock(pstQueue->mutex);
    VY_GUARD(isEmpty_noLock(pstQueue), "VerIdAzav_QueueU16_isEmpty!\n", 0);
    storeIndex(&pstQueue->front, nextIndex(pstQueue->front, 1));
    return 0;
}

VY_API uint16_t VerIdAzav_QueueU16_first(QueueU16 *pstQueue)
{
    VY_GUARD(!pstQueue, "if (!pstQueue)\n", VY_QUEUE_U16_EMPTY);
    vy::ScopedLock lock(pstQueue->mutex);
    if (isEmpty_noLock(pstQueue))
        return VY_QUEUE_U16_EMPTY;
    return pstQueue->aData[pstQueue->front];
}

} // extern "C"
