/* Network configuration. */
#ifndef VERIDAZAV_NET_H
#define VERIDAZAV_NET_H

#include "common.h"

VY_EXTERN_C_BEGIN

/* The same operations as VerIdAzav_File_setNonBlock / VerIdAzav_File_setBlock. */
VY_API int32_t VerIdAzav_Net_setNonBlock(int32_t fd);
VY_API int32_t VerIdAzav_Net_setBlock(int32_t fd);

VY_EXTERN_C_END

#endif /* VERIDAZAV_NET_H */
