/* Result convention, booleans and the export macro shared by every family. */
#ifndef VERIDAZAV_COMMON_H
#define VERIDAZAV_COMMON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VY_EXTERN_C_BEGIN extern "C" {
#define VY_EXTERN_C_END   }
#else
#define VY_EXTERN_C_BEGIN
#define VY_EXTERN_C_END
#endif

#define VY_API __attribute__((visibility("default")))

#define VY_TRUE  1
#define VY_FALSE 0

#endif /* VERIDAZAV_COMMON_H */
