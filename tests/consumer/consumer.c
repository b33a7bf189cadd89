/* A program built against the installed library: the log level, and the names of a directory of
 * two files as the listing hands them out (struct dirent in the library's layout). */
#define _POSIX_C_SOURCE 200809L
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <veridazav.h>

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
    VerIdAzav_Debug_setLevel(VY_LEVEL_ERROR | VY_LEVEL_INFO);
    printf("level 0x%x\n", (unsigned)VerIdAzav_Debug_getLevel());
    if (VerIdAzav_Debug_getLevel() != (VY_LEVEL_ERROR | VY_LEVEL_INFO))
        return 1;
    return listsTwoFiles() ? 0 : 1;
}
