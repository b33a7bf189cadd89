/* String utilities and string sets. */
#ifndef VERIDAZAV_STRING_UTIL_H
#define VERIDAZAV_STRING_UTIL_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_STRING_UTIL_H */
