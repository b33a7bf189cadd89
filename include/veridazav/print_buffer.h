/* Buffer dumps. */
#ifndef VERIDAZAV_PRINT_BUFFER_H
#define VERIDAZAV_PRINT_BUFFER_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_PRINT_BUFFER_H */
