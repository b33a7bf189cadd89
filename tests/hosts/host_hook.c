/* SPDX-License-Identifier: MIT */
/* Host program that defines the level hook: only error lines may appear. */
#include <stdio.h>

#include <veridazav.h>

uint32_t External_VyComm_getDebugLevel(void)
{
    return 0x8;
}

static void *idle(void *pArg)
{
    return pArg;
}

int main(void)
{
    printf("level=0x%08x\n", (unsigned)VerIdAzav_Debug_getLevel());
    fflush(stdout);
    VerIdAzav_Thread_createDetached(idle, NULL, "host"); /* info: suppressed */
    VerIdAzav_Thread_createDetached(NULL, NULL, NULL);   /* error: shown */
    return 0;
}
