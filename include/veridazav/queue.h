/* 16-bit queue. */
#ifndef VERIDAZAV_QUEUE_H
#define VERIDAZAV_QUEUE_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_QUEUE_H */
