/* A program built against the installed library. */
#include <stdio.h>

#include <veridazav.h>

int main(void)
{
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR | VY_LEVEL_INFO);
    printf("level 0x%x\n", (unsigned)VerIdAzav_Debug_getLevel());
    return VerIdAzav_Debug_getLevel() == (VY_LEVEL_ERROR | VY_LEVEL_INFO) ? 0 : 1;
}
