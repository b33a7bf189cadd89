// Log control: the process-wide level word and debug switch that every log macro reads (plain
// words: a change is seen by later log calls of any thread). The bottom of the house: it calls
// nothing and prints nothing. Start-up, which sets both at load, is in the processes module.
#include <stdint.h>

#include "veridazav/logging.h"

extern "C" {

VY_API uint32_t g_VyCommDebugLevel = 0xFFFFFFFFu;
VY_API int32_t g_bVyCommDebugOn = 0;

VY_API void VerIdAzav_Debug_setLevel(uint32_t level)
{
    g_VyCommDebugLevel = level;
}

VY_API uint32_t VerIdAzav_Debug_getLevel(void)
{
    return g_VyCommDebugLevel;
}

VY_API void VerIdAzav_System_setDebugOn(int32_t bDebugOn)
{
    g_bVyCommDebugOn = bDebugOn;
}

VY_API int32_t VerIdAzav_System_isDebugOn(void)
{
    return g_bVyCommDebugOn;
}

} // extern "C"
