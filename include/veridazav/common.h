/* SPDX-License-Identifier: MIT */
/**
 * @file common.h
 * @brief Result convention, booleans and the export macro shared by every family.
 *
 * Unless an operation says otherwise it returns a signed 32-bit result: 0 on success, -1 on
 * failure. Counts and lengths are returned directly, with -1 (0xFFFFFFFF read as unsigned) for
 * failure; pointers are null on failure. There is no stored last-error value: the error line the
 * operation logs (see logging.h) is the only report of a cause.
 */
#ifndef VERIDAZAV_COMMON_H
#define VERIDAZAV_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
/** Opens the C-linkage block of a header when compiled as C++. */
#define VY_EXTERN_C_BEGIN extern "C" {
/** Closes the block opened by VY_EXTERN_C_BEGIN. */
#define VY_EXTERN_C_END }
#else
/** Opens the C-linkage block of a header when compiled as C++ (empty in C). */
#define VY_EXTERN_C_BEGIN
/** Closes the block opened by VY_EXTERN_C_BEGIN (empty in C). */
#define VY_EXTERN_C_END
#endif

/** Marks a declaration as part of the library's exported interface. */
#define VY_API __attribute__((visibility("default")))

/** Boolean true of the library's 32-bit predicates. */
#define VY_TRUE 1
/** Boolean false of the library's 32-bit predicates. */
#define VY_FALSE 0

#endif /* VERIDAZAV_COMMON_H */
