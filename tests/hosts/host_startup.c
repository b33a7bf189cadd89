/* SPDX-License-Identifier: MIT */
/* Host program without the level hook: reports the start-up state, then calls the
 * constructor again with an argument "again". Built as strict C11 against the umbrella header. */
#include <stdio.h>
#include <string.h>

#include <veridazav.h>

int main(int argc, char **argv)
{
    printf("level=0x%08x debugon=%d\n", (unsigned)VerIdAzav_Debug_getLevel(),
           (int)VerIdAzav_System_isDebugOn());
    fflush(stdout);
    if (argc > 1 && strcmp(argv[1], "again") == 0) {
        VerIdAzav_System_constructor();
        VyComm_System_constructor();
        printf("after\n");
    }
    return 0;
}
