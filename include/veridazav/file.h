/* File and device I/O. */
#ifndef VERIDAZAV_FILE_H
#define VERIDAZAV_FILE_H

#include "common.h"

VY_EXTERN_C_BEGIN

VY_EXTERN_C_END

#endif /* VERIDAZAV_FILE_H */
