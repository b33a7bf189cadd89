/* SPDX-License-Identifier: MIT */
/* A program built against the installed library: the log level, the names of a directory of two
 * files as the listing hands them out (struct dirent in the library's layout), and the version
 * macros of the installed headers, which agree with the version of the package it was found
 * through (VY_PACKAGE_VERSION: the CMake package's or pkg-config's) and with the library it runs
 * with. */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <veridazav.h>

#if VERIDAZAV_VERSION_NUMBER !=                                                                    \
    ((VERIDAZAV_VERSION_MAJOR << 16) | (VERIDAZAV_VERSION_MINOR << 8) | VERIDAZAV_VERSION_PATCH)
#error "VERIDAZAV_VERSION_NUMBER does not match its parts"
#endif

#define VY_STR2(x) #x
#define VY_STR(x)  VY_STR2(x)

static int touch(const char *pDir, const char *pName)
{
    char aPath[512];
    snprintf(aPath, sizeof aPath, "%s/%s", pDir, pName);
    FILE *f = fopen(aPath, "w");
    return f && fclose(f) == 0 ? 0 : -1;
}

static int listsTwoFiles(void)
{
    char aDir[] = "/tmp/vy-consumer-XXXXXX";
    if (!mkdtemp(aDir) || touch(aDir, "alpha.txt") != 0 || touch(aDir, "beta.txt") != 0)
        return 0;
    struct dirent **ppList = NULL;
    int n = VerIdAzav_Dir_getDirOrFileName(aDir, DIR_ENTRY_FILE, &ppList, NULL);
    int ok = n == 2;
    for (int i = 0; i < n; ++i)
        printf("name %s\n", ppList[i]->d_name);
    if (ok)
        ok = strcmp(ppList[0]->d_name, "alpha.txt") == 0 &&
             strcmp(ppList[1]->d_name, "beta.txt") == 0;
    if (n > 0)
        VerIdAzav_Dir_freeDirEntryList(ppList, n);
    char aPath[512];
    snprintf(aPath, sizeof aPath, "%s/alpha.txt", aDir);
    unlink(aPath);
    snprintf(aPath, sizeof aPath, "%s/beta.txt", aDir);
    unlink(aPath);
    rmdir(aDir);
    return ok;
}

int main(void)
{
    const char *pHeaders = VY_STR(VERIDAZAV_VERSION_MAJOR) "." VY_STR(
        VERIDAZAV_VERSION_MINOR) "." VY_STR(VERIDAZAV_VERSION_PATCH);
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR | VY_LEVEL_INFO);
    printf("level 0x%x, headers %s, package %s\n", (unsigned)VerIdAzav_Debug_getLevel(), pHeaders,
           VY_PACKAGE_VERSION);
    if (strcmp(pHeaders, VY_PACKAGE_VERSION) != 0 ||
        strcmp(VERIDAZAV_VERSION_STRING, VY_PACKAGE_VERSION) != 0) {
        printf("version macros differ from the package version\n");
        return 1;
    }
    if ((VerIdAzav_Version_get() >> 24) != VERIDAZAV_VERSION_MAJOR) {
        printf("run-time major version %u differs\n", (unsigned)(VerIdAzav_Version_get() >> 24));
        return 1;
    }
    if (VerIdAzav_Debug_getLevel() != (VY_LEVEL_ERROR | VY_LEVEL_INFO))
        return 1;
    return listsTwoFiles() ? 0 : 1;
}
