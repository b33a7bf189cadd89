/* File and device I/O. */
#ifndef VERIDAZAV_FILE_H
#define VERIDAZAV_FILE_H

#include "common.h"

VY_EXTERN_C_BEGIN

/* Sets (setNonBlock) or clears (setBlock) O_NONBLOCK on a descriptor; 0 or -1. */
VY_API int32_t VerIdAzav_File_setNonBlock(int32_t fd);
VY_API int32_t VerIdAzav_File_setBlock(int32_t fd);

VY_EXTERN_C_END

#endif /* VERIDAZAV_FILE_H */
