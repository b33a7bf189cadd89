/* SPDX-License-Identifier: MIT */
/* Host program for the log routes: after the version record at load, one error line of the
 * library on standard error and its own line. Built as strict C11 against the umbrella header. */
#include <stdio.h>

#include <veridazav.h>

int main(void)
{
    VerIdAzav_ListMgr_isEmpty(NULL);
    printf("done\n");
    return 0;
}
