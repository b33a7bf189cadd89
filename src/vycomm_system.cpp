/*
 * Sets the debug level and switch and prints the library version once per process, when the
 * library is loaded; s_bStarted, guarded by s_startMutex, turns later constructor calls into
 * no-ops.
 */
#include <pthread.h>
#include <stdlib.h>

#include "internal/log.hpp"
#include "internal/version.hpp"

extern "C" uint32_t External_VyComm_getDebugLevel(void) __attribute__((weak));

namespace
{

pthread_mutex_t s_startMutex = PTHREAD_MUTEX_INITIALIZER;
int32_t s_bStarted = 0;

void VyComm_System_constructor_comm()
{
    // A weak function that nobody defines has a null address, so the level is only taken over when
    // the program provides one.
    if (External_VyComm_getDebugLevel)
        VerIdAzav_Debug_setLevel(External_VyComm_getDebugLevel());

    const char *pEnv = getenv("VYCOMM_DEBUG_ON");
    if (pEnv) {
        g_bVyCommDebugOn = (int32_t)strtol(pEnv, nullptr, 10);
        VY_LOG_INFO("g_bVyCommDebugOn: %d.\n", g_bVyCommDebugOn);
    }

    vy::printLibraryVersion();
}

} // namespace

extern "C" {

VY_API void VerIdAzav_System_setDebugOn(int32_t bDebugOn)
{
    g_bVyCommDebugOn = bDebugOn;
}

VY_API int32_t VerIdAzav_System_isDebugOn(void)
{
    return g_bVyCommDebugOn;
}

__attribute__((constructor)) VY_API void VyComm_System_constructor(void)
{
    pthread_mutex_lock(&s_startMutex);
    if (!s_bStarted) {
        VyComm_System_constructor_comm();
        s_bStarted = 1;
    }
    pthread_mutex_unlock(&s_startMutex);
}

VY_API void VerIdAzav_System_constructor(void)
{
    VyComm_System_constructor();
}

} // extern "C"
