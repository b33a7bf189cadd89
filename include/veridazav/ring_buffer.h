/* Ring buffer, frames and packet extraction. */
#ifndef VERIDAZAV_RING_BUFFER_H
#define VERIDAZAV_RING_BUFFER_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_RING_BUFFER_H */
