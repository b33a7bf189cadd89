/* SPDX-License-Identifier: MIT */
/**
 * @file queue.h
 * @brief 16-bit queue: a fixed ring of at most 32 unsigned 16-bit values with its own mutex.
 *
 * The caller allocates the QueueU16 and initialises it with VerIdAzav_QueueU16_init(); there is
 * nothing to release. Insert, delete and first hold the mutex; the two tests read without it.
 */
#ifndef VERIDAZAV_QUEUE_H
#define VERIDAZAV_QUEUE_H

#include <pthread.h>

#include "common.h"

VY_EXTERN_C_BEGIN

/** Slots of the ring; it holds at most 32 values (one slot always stays free). */
#define VY_QUEUE_U16_SLOTS 33
/** Value returned by VerIdAzav_QueueU16_first() for an empty queue. */
#define VY_QUEUE_U16_EMPTY 0xFFFFu

/** A queue of 16-bit values; the caller allocates it. */
typedef struct QueueU16 {
    uint16_t aData[VY_QUEUE_U16_SLOTS]; /**< the ring */
    uint16_t front;                     /**< index of the oldest value */
    uint16_t rear;                      /**< index of the newest value */
    pthread_mutex_t mutex;              /**< guards the ring and indexes */
} QueueU16;

/**
 * @brief Makes the queue empty and initialises its mutex.
 * @return 0, or -1 for a null queue (error line).
 */
VY_API int32_t VerIdAzav_QueueU16_init(QueueU16 *pstQueue);
/**
 * @brief Tests whether the queue is empty; read without the lock, so the answer may be stale.
 * @return VY_TRUE or VY_FALSE; VY_TRUE for a null queue.
 */
VY_API int32_t VerIdAzav_QueueU16_isEmpty(QueueU16 *pstQueue);
/**
 * @brief Tests whether the queue holds 32 values; read without the lock.
 * @return VY_TRUE or VY_FALSE; VY_FALSE for a null queue.
 */
VY_API int32_t VerIdAzav_QueueU16_isFull(QueueU16 *pstQueue);
/**
 * @brief Appends a value; a full queue drops it and logs the drop.
 * @return 0 in every case (a null queue is logged).
 */
VY_API int32_t VerIdAzav_QueueU16_insert(QueueU16 *pstQueue, uint16_t value);
/**
 * @brief Drops the oldest value; an empty or null queue is logged.
 * @return 0 in every case.
 */
VY_API int32_t VerIdAzav_QueueU16_delete(QueueU16 *pstQueue);
/**
 * @brief Returns the oldest value without removing it.
 * @return The value, or VY_QUEUE_U16_EMPTY (65535) when the queue is empty or null.
 */
VY_API uint16_t VerIdAzav_QueueU16_first(QueueU16 *pstQueue);

VY_EXTERN_C_END

#endif /* VERIDAZAV_QUEUE_H */
