/* Clocks and dates. */
#ifndef VERIDAZAV_CLOCK_H
#define VERIDAZAV_CLOCK_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_CLOCK_H */
