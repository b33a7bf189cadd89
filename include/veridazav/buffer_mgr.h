/* Growable byte buffer. */
#ifndef VERIDAZAV_BUFFER_MGR_H
#define VERIDAZAV_BUFFER_MGR_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_BUFFER_MGR_H */
