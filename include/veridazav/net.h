/**
 * @file net.h
 * @brief Network configuration.
 */
#ifndef VERIDAZAV_NET_H
#define VERIDAZAV_NET_H

#include "common.h"

VY_EXTERN_C_BEGIN

/**
 * @brief The same operation as VerIdAzav_File_setNonBlock(), messages included.
 */
VY_API int32_t VerIdAzav_Net_setNonBlock(int32_t fd);
/**
 * @brief The same operation as VerIdAzav_File_setBlock(), messages included.
 */
VY_API int32_t VerIdAzav_Net_setBlock(int32_t fd);

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_H */
