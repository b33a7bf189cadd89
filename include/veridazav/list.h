/* List manager. */
#ifndef VERIDAZAV_LIST_H
#define VERIDAZAV_LIST_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_LIST_H */
