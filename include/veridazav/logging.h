/* Logging control words and the load-time start-up. */
#ifndef VERIDAZAV_LOGGING_H
#define VERIDAZAV_LOGGING_H

#include "common.h"

VY_EXTERN_C_BEGIN

/* Level bits of g_VyCommDebugLevel. */
#define VY_LEVEL_DEBUG         0x1u
#define VY_LEVEL_INFO          0x2u
#define VY_LEVEL_WARN          0x4u
#define VY_LEVEL_ERROR         0x8u
#define VY_LEVEL_PING          0x10000u
#define VY_LEVEL_CONTENT       0x20000u
#define VY_LEVEL_DATE_COMPILED 0x40000u
#define VY_LEVEL_OWNER         0x10000000u

/* Bit set of enabled log classes; initially 0xFFFFFFFF. */
VY_API extern uint32_t g_VyCommDebugLevel;
/* Master switch for debug lines; non-zero = on. */
VY_API extern int32_t g_bVyCommDebugOn;

VY_API void VerIdAzav_Debug_setLevel(uint32_t level);
VY_API uint32_t VerIdAzav_Debug_getLevel(void);
VY_API void VerIdAzav_System_setDebugOn(int32_t bDebugOn);
VY_API int32_t VerIdAzav_System_isDebugOn(void);
VY_API void VerIdAzav_System_constructor(void);
VY_API void VyComm_System_constructor(void);

/* Optional host hook: the level to install at load. */
uint32_t External_VyComm_getDebugLevel(void) __attribute__((weak));

VY_EXTERN_C_END

#endif /* VERIDAZAV_LOGGING_H */
