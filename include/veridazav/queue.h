/* 16-bit queue. */
#ifndef VERIDAZAV_QUEUE_H
#define VERIDAZAV_QUEUE_H

#include <pthread.h>

#include "common.h"

VY_EXTERN_C_BEGIN

#define VY_QUEUE_U16_SLOTS 33 /* holds at most 32 values: one slot always stays free */
#define VY_QUEUE_U16_EMPTY 0xFFFFu

typedef struct QueueU16 {
    uint16_t aData[VY_QUEUE_U16_SLOTS];
    uint16_t front; /* index of the oldest value */
    uint16_t rear;  /* index of the newest value */
    pthread_mutex_t mutex;
} QueueU16;

VY_API int32_t VerIdAzav_QueueU16_init(QueueU16 *pstQueue);
/* Read without the lock: the answer may be stale. */
VY_API int32_t VerIdAzav_QueueU16_isEmpty(QueueU16 *pstQueue);
VY_API int32_t VerIdAzav_QueueU16_isFull(QueueU16 *pstQueue);
/* 0 in every case; a full queue drops the value and logs it. */
VY_API int32_t VerIdAzav_QueueU16_insert(QueueU16 *pstQueue, uint16_t value);
/* 0 in every case; drops the oldest value. */
VY_API int32_t VerIdAzav_QueueU16_delete(QueueU16 *pstQueue);
/* The oldest value, or 65535 when the queue is empty. */
VY_API uint16_t VerIdAzav_QueueU16_first(QueueU16 *pstQueue);

VY_EXTERN_C_END

#endif /* VERIDAZAV_QUEUE_H */
