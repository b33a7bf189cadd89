// SPDX-License-Identifier: MIT
// Log control: the process-wide level word and debug switch that every log macro reads (plain
// words, read and written as relaxed atomics: a change is seen by later log calls of any thread).
// The bottom of the house: it calls nothing and prints nothing. Start-up, which sets both at load,
// is in the processes module.
#include <stdint.h>

#include "veridazav/logging.h"

extern "C" {

VY_API uint32_t g_VyCommDebugLevel = 0xFFFFFFFFu;
VY_API int32_t g_bVyCommDebugOn = 0;

VY_API void VerIdAzav_Debug_setLevel(uint32_t level)
{
    __atomic_store_n(&g_VyCommDebugLevel, level, __ATOMIC_RELAXED);
}

VY_API uint32_t VerIdAzav_Debug_getLevel(void)
{
    return __atomic_load_n(&g_VyCommDebugLevel, __ATOMIC_RELAXED);
}

VY_API void VerIdAzav_System_setDebugOn(int32_t bDebugOn)
{
    __atomic_store_n(&g_bVyCommDebugOn, bDebugOn, __ATOMIC_RELAXED);
}

VY_API int32_t VerIdAzav_System_isDebugOn(void)
{
    return __atomic_load_n(&g_bVyCommDebugOn, __ATOMIC_RELAXED);
}

} // extern "C"
