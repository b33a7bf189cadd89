/* Key/value set. */
#ifndef VERIDAZAV_KEYVALUE_H
#define VERIDAZAV_KEYVALUE_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_KEYVALUE_H */
