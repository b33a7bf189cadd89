/* Demo host: shows the log classes and the level switches. */
#include <stdio.h>

#include <veridazav.h>

static void *worker(void *pArg)
{
    (void)pArg;
    return NULL;
}

int main(void)
{
    printf("VerIdAzav demo: level 0x%08x, debug %s\n", (unsigned)VerIdAzav_Debug_getLevel(),
           VerIdAzav_System_isDebugOn() ? "on" : "off");

    printf("-- every class enabled:\n");
    fflush(stdout);
    VerIdAzav_Thread_createDetached(worker, NULL, "demo"); /* info line */
    VerIdAzav_Thread_createDetached(NULL, NULL, "demo");   /* error line, on stderr */
    fflush(stderr);

    printf("-- errors only (level 0x8):\n");
    fflush(stdout);
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR);
    VerIdAzav_Thread_createDetached(worker, NULL, "demo");
    VerIdAzav_Thread_createDetached(NULL, NULL, "demo");
    fflush(stderr);
    return 0;
}
