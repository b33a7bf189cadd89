// The process-wide log level word and debug switch, read by every log macro. Plain words: a change
// is seen by later log calls of any thread.
#include "internal/log.hpp"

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

} // extern "C"
