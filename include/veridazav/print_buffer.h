/* SPDX-License-Identifier: MIT */
/**
 * @file print_buffer.h
 * @brief Buffer dumps: 16 elements per line on standard output, gated by level bit 0x20000.
 *
 * Each dump prints a heading line ("at <title>: size: <count>"), the elements in lines of 16
 * prefixed by the index of their first element, and a closing line; count is the number of
 * elements, not bytes. Nothing is printed when the content bit is clear. Thread-safe (no state).
 */
#ifndef VERIDAZAV_PRINT_BUFFER_H
#define VERIDAZAV_PRINT_BUFFER_H

#include "common.h"

VY_EXTERN_C_BEGIN

/**
 * @brief Dumps bytes as "0x%x".
 * @param pTitle Title in the heading; may be null ("NULL").
 * @param pData Elements to dump (any alignment); null prints the heading and closing line only.
 * @param count Number of elements; 0 or less prints no element.
 */
VY_API void VerIdAzav_PrintBuffer_asHex(const char *pTitle, const void *pData, int32_t count);
/**
 * @brief Dumps unsigned 32-bit values as "0x%x"; as VerIdAzav_PrintBuffer_asHex().
 */
VY_API void VerIdAzav_PrintBuffer_asHexU32(const char *pTitle, const void *pData, int32_t count);
/**
 * @brief Dumps unsigned 64-bit values as "0x%llx"; as VerIdAzav_PrintBuffer_asHex().
 */
VY_API void VerIdAzav_PrintBuffer_asHexU64(const char *pTitle, const void *pData, int32_t count);
/**
 * @brief Dumps bytes as unsigned decimals; as VerIdAzav_PrintBuffer_asHex().
 */
VY_API void VerIdAzav_PrintBuffer_asDec(const char *pTitle, const void *pData, int32_t count);
/**
 * @brief Dumps 32-bit values as signed decimals; as VerIdAzav_PrintBuffer_asHex().
 */
VY_API void VerIdAzav_PrintBuffer_asDecU32(const char *pTitle, const void *pData, int32_t count);
/**
 * @brief Dumps bytes as raw characters; as VerIdAzav_PrintBuffer_asHex().
 */
VY_API void VerIdAzav_PrintBuffer_asChar(const char *pTitle, const void *pData, int32_t count);

VY_EXTERN_C_END

#endif /* VERIDAZAV_PRINT_BUFFER_H */
