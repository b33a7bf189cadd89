/* Buffer dumps: 16 elements per line on standard output, gated by level bit 0x20000. */
#ifndef VERIDAZAV_PRINT_BUFFER_H
#define VERIDAZAV_PRINT_BUFFER_H

#include "common.h"

VY_EXTERN_C_BEGIN

/* count is the number of elements, not bytes. */
VY_API void VerIdAzav_PrintBuffer_asHex(const char *pTitle, const void *pData, int32_t count);
VY_API void VerIdAzav_PrintBuffer_asHexU32(const char *pTitle, const void *pData, int32_t count);
VY_API void VerIdAzav_PrintBuffer_asHexU64(const char *pTitle, const void *pData, int32_t count);
VY_API void VerIdAzav_PrintBuffer_asDec(const char *pTitle, const void *pData, int32_t count);
VY_API void VerIdAzav_PrintBuffer_asDecU32(const char *pTitle, const void *pData, int32_t count);
VY_API void VerIdAzav_PrintBuffer_asChar(const char *pTitle, const void *pData, int32_t count);

VY_EXTERN_C_END

#endif /* VERIDAZAV_PRINT_BUFFER_H */
