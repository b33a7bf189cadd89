// SPDX-License-Identifier: MIT
// Directories: listings by kind in version order, existence test, name filter, one-level create.
// No state, no locks; the working directory is never changed. Dir_isDir is printed by its log
// line: its name is fixed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "veridazav/dir.h"

namespace
{

// Longest path that Dir_create works on; its buffer has one more byte for the terminator.
constexpr size_t kPathCopyMax = 511;

// Whether an entry of the directory open at dirFd is a directory (stat when the listing gives no
// type; dirFd is opened on first need).
bool Dir_isDir(const char *pDir, int *pDirFd, const dirent *pstDirEnt)
{
    // The type from the listing spares a stat for each entry. Some file systems report DT_UNKNOWN,
    // and those entries take the path below.
    if (pstDirEnt->d_type != DT_UNKNOWN)
        return pstDirEnt->d_type == DT_DIR;
    // The descriptor is handed back through pDirFd, so later entries reuse it and the caller
    // closes it.
    if (*pDirFd < 0)
        *pDirFd = open(pDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    // When the directory could not be opened, the first test ends the condition and errno is still
    // the one from open. An entry that cannot be examined counts as not a directory.
    if (*pDirFd < 0 || fstatat(*pDirFd, pstDirEnt->d_name, &st, 0) != 0) {
        int err = errno;
        VY_LOG_ERR("stat failed, pstDirEnt->d_name: %s. errno: %d (%s)\n", pstDirEnt->d_name, err,
                   vy::errText(err));
        return false;
    }
    return S_ISDIR(st.st_mode);
}

// A file here is whatever is not a directory, so devices, sockets and links are listed as files
// too. An eEntryType other than the two kinds keeps every entry.
bool isWanted(const char *pDir, int *pDirFd, const dirent *pEnt, int32_t eEntryType)
{
    if (eEntryType == DIR_ENTRY_FILE)
        return !Dir_isDir(pDir, pDirFd, pEnt);
    if (eEntryType == DIR_ENTRY_DIR)
        return Dir_isDir(pDir, pDirFd, pEnt);
    return true;
}

} // namespace

extern "C" {

// Returns the number of kept entries and hands the list to the caller, who releases it with
// freeDirEntryList and that same count. Returns 0 with a null list when nothing is kept, and -1 on
// failure.
VY_API int32_t VerIdAzav_Dir_getDirOrFileName(const char *pDir, int32_t eEntryType,
                                              struct dirent ***pppstDirEntList,
                                              DirEntryCompare pCompare)
{
    if (!pDir || !pppstDirEntList)
        return -1;
    *pppstDirEntList = nullptr;
    dirent **ppList = nullptr;
    int n = scandir(pDir, &ppList, nullptr, pCompare ? pCompare : versionsort);
    if (n < 0) {
        int err = errno;
        VY_LOG_ERR("scandir Failed, Dir: %s, Err: %s(%d).\n", pDir, vy::errText(err), err);
        return -1;
    }
    // Filter after sorting: the kept entries stay in order.
    int dirFd = -1;
    int kept = 0;
    // kept cannot overtake i, so moving an entry forward does not overwrite one still to be
    // examined. If entries 1 and 3 of 5 are wanted, they end in slots 0 and 1 and the other three
    // are freed.
    for (int i = 0; i < n; ++i) {
        if (isWanted(pDir, &dirFd, ppList[i], eEntryType))
            ppList[kept++] = ppList[i];
        else
            free(ppList[i]);
    }
    if (dirFd >= 0)
        close(dirFd);
    if (kept == 0) {
        free(ppList);
        return 0;
    }
    *pppstDirEntList = ppList;
    return kept;
}

// nDirEntries has to be the count returned with the list: fewer would leak entries, more would
// read past the kept ones.
VY_API int32_t VerIdAzav_Dir_freeDirEntryList(struct dirent **ppstDirEntList, int32_t nDirEntries)
{
    if (!ppstDirEntList || nDirEntries <= 0) {
        VY_LOG_ERR("if (!ppstDirEntList || nDirEntries: %d <= 0).\n", nDirEntries);
        return -1;
    }
    for (int32_t i = 0; i < nDirEntries; ++i) {
        VY_LOG_DBG("%s\n", ppstDirEntList[i]->d_name);
        free(ppstDirEntList[i]);
    }
    free(ppstDirEntList);
    return 0;
}

// The name is compared whole and case-sensitively with the entries of the wanted kind. A directory
// that cannot be listed gives the same answer as a name that is not there.
VY_API int32_t VerIdAzav_Dir_isDirOrFileExist(const char *pDir, int32_t eEntryType,
                                              const char *pName)
{
    if (!pName)
        return VY_FALSE;
    dirent **ppList = nullptr;
    int32_t n = VerIdAzav_Dir_getDirOrFileName(pDir, eEntryType, &ppList, nullptr);
    if (n <= 0)
        return VY_FALSE;
    int32_t bFound = VY_FALSE;
    for (int32_t i = 0; i < n && !bFound; ++i)
        bFound = strcmp(ppList[i]->d_name, pName) == 0 ? VY_TRUE : VY_FALSE;
    VerIdAzav_Dir_freeDirEntryList(ppList, n);
    return bFound;
}

// Works in two passes, one to count the matches and one to copy their names, so the array is
// allocated at its exact size. On success the strings and the array belong to the caller through
// pstStringMgr. No match is reported as -1, like a failure.
VY_API int32_t VerIdAzav_Dir_filterFiles(StringMgr *pstStringMgr, const char *pDir,
                                         int32_t eEntryType, const char *pSubStr)
{
    if (!pstStringMgr)
        return -1;
    // Cleared first, so that a failure leaves a count of 0; ppString is not changed in that case.
    pstStringMgr->count = 0;
    const char *pSub = pSubStr ? pSubStr : "";
    dirent **ppList = nullptr;
    int32_t n = VerIdAzav_Dir_getDirOrFileName(pDir, eEntryType, &ppList, nullptr);
    if (n <= 0)
        return -1;
    VY_LOG_DBG("dirCount: %d.\n", n);
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (strstr(ppList[i]->d_name, pSub)) {
            VY_LOG_DBG("%s\n", ppList[i]->d_name);
            ++count;
        }
    }
    if (count == 0) {
        VerIdAzav_Dir_freeDirEntryList(ppList, n);
        return -1;
    }
    char **ppString = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
    if (!ppString) {
        VY_LOG_ERR("calloc pstStringMgr->ppString Failed, count:%d!\n", count);
        VerIdAzav_Dir_freeDirEntryList(ppList, n);
        return -1;
    }
    int32_t slot = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!strstr(ppList[i]->d_name, pSub))
            continue;
        if (VerIdAzav_String_copy(&ppString[slot], ppList[i]->d_name, "NULL") != 0) {
            // A set with a missing name would read as complete: release what was made.
            for (int32_t j = 0; j < slot; ++j)
                free(ppString[j]);
            free(ppString);
            VerIdAzav_Dir_freeDirEntryList(ppList, n);
            return -1;
        }
        ++slot;
    }
    pstStringMgr->ppString = ppString;
    pstStringMgr->count = slot;
    VerIdAzav_Dir_freeDirEntryList(ppList, n);
    return 0;
}

// Creates a single level: the parent must exist. With bFilePath the last component is cut off
// first, so "/data/log/a.txt" creates "/data/log".
VY_API int32_t VerIdAzav_Dir_create(const char *pPath, uint32_t mode, int32_t bFilePath)
{
    if (!pPath)
        return -1;
    char aDir[kPathCopyMax + 1];
    vy::copyTruncated(aDir, sizeof aDir, pPath);
    if (bFilePath) {
        char *pSlash = strrchr(aDir, '/');
        // A bare file name or a file directly under the root has no directory to make.
        if (!pSlash || pSlash == aDir)
            return 0;
        *pSlash = '\0';
    }
    // A path that already exists counts as success, so callers may ask for it before each write.
    // The mode is still subject to the process umask.
    if (mkdir(aDir, mode ? static_cast<mode_t>(mode) : 0777) == 0 || errno == EEXIST)
        return 0;
    int err = errno;
    VY_LOG_ERR("mkdir Failed: %s, Error: %s!\n", aDir, vy::errText(err));
    return -1;
}

} // extern "C"
