/**
 * @file file.h
 * @brief File and device I/O.
 */
#ifndef VERIDAZAV_FILE_H
#define VERIDAZAV_FILE_H

#include "common.h"

VY_EXTERN_C_BEGIN

/**
 * @brief Sets O_NONBLOCK on a descriptor.
 * @return 0, or -1 when fcntl fails (error line with the errno text).
 */
VY_API int32_t VerIdAzav_File_setNonBlock(int32_t fd);
/**
 * @brief Clears O_NONBLOCK on a descriptor; as VerIdAzav_File_setNonBlock().
 */
VY_API int32_t VerIdAzav_File_setBlock(int32_t fd);

VY_EXTERN_C_END

#endif /* VERIDAZAV_FILE_H */
