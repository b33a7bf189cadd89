/* SPDX-License-Identifier: MIT */
/* Child for the process-scan tests: takes the kernel name given in VY_CHILD_COMM, reports
 * "ready" on standard output and stays until its standard input closes. */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <veridazav.h>

int main(void)
{
    const char *pComm = getenv("VY_CHILD_COMM");
    char c;
    if (pComm && prctl(PR_SET_NAME, (unsigned long)pComm, 0UL, 0UL, 0UL) != 0)
        return 2;
    if (write(1, "ready\n", 6) != 6)
        return 3;
    while (read(0, &c, 1) > 0) {
    }
    return VerIdAzav_System_isDigitalName("42") == VY_TRUE ? 0 : 4;
}
