/* Process services: scan, signal, run. */
#ifndef VERIDAZAV_SYSTEM_H
#define VERIDAZAV_SYSTEM_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_SYSTEM_H */
