/* SPDX-License-Identifier: MIT */
/**
 * @file dir.h
 * @brief Directories: version-sorted listings by entry kind, an existence test, name filtering
 * into a string set, and the one-level directory creation that the file writers call first.
 *
 * The family keeps no state and takes no lock; every call runs on the caller's thread and
 * blocks only in the file system calls it makes.
 */
#ifndef VERIDAZAV_DIR_H
#define VERIDAZAV_DIR_H

#include <sys/types.h> /* off_t and ino_t, which set the layout of struct dirent */

#include "common.h"
#include "string_util.h"

/*
 * The listings hand out the library's own struct dirent, built with 64-bit file offsets
 * (_FILE_OFFSET_BITS=64, with _TIME_BITS=64). A consumer built with 32-bit ones (the default on
 * 32-bit targets) would read every name at another offset, so it is refused here.
 */
/** @cond VY_LAYOUT_CHECK */
#ifdef __cplusplus
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8,
              "veridazav: build with -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 "
              "(pkg-config --cflags veridazav, or link the CMake target VerIdAzav::veridazav)");
#else
_Static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8,
               "veridazav: build with -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 "
               "(pkg-config --cflags veridazav, or link the CMake target VerIdAzav::veridazav)");
#endif
/** @endcond */

VY_EXTERN_C_BEGIN

struct dirent;

/** Entry kinds a listing keeps (the eEntryType arguments). */
enum eEntryType {
    DIR_ENTRY_ALL = 0,  /**< every entry, "." and ".." included (also any other value) */
    DIR_ENTRY_FILE = 1, /**< every entry that is not a directory */
    DIR_ENTRY_DIR = 2   /**< directories, "." and ".." included */
};

/** A scandir comparison function. */
typedef int (*DirEntryCompare)(const struct dirent **, const struct dirent **);

/**
 * @brief Lists the entries of one kind of a directory, sorted.
 * @param pDir directory to scan (not null).
 * @param eEntryType DIR_ENTRY_FILE, DIR_ENTRY_DIR or (any other value) DIR_ENTRY_ALL. An entry
 *        whose type the listing does not give is examined with stat; when that fails it is
 *        logged ("stat failed, ...") and counts as not a directory.
 * @param pppstDirEntList receives the new entry list (not null); the caller owns it and frees it
 *        with VerIdAzav_Dir_freeDirEntryList. Set to null for an empty listing.
 * @param pCompare sort order; null sorts in natural version order ('c2' before 'c10').
 * @return the number of entries listed (0 when none matches), or -1 when the directory cannot be
 *         scanned (logs "scandir Failed, Dir: ..., Err: ..."). The working directory is not
 *         changed. Thread-safe.
 */
VY_API int32_t VerIdAzav_Dir_getDirOrFileName(const char *pDir, int32_t eEntryType,
                                              struct dirent ***pppstDirEntList,
                                              DirEntryCompare pCompare);

/**
 * @brief Frees an entry list of VerIdAzav_Dir_getDirOrFileName: each entry, then the array.
 * @param ppstDirEntList the list (not null).
 * @param nDirEntries its entry count (above 0).
 * @return 0, or -1 without a list or with a count of 0 or less (logged as an error).
 */
VY_API int32_t VerIdAzav_Dir_freeDirEntryList(struct dirent **ppstDirEntList, int32_t nDirEntries);

/**
 * @brief Tests whether the listing of one kind holds an entry named exactly pName.
 * @param pDir directory; @param eEntryType entry kind as for getDirOrFileName;
 * @param pName name to find, case-sensitive (not null).
 * @return VY_TRUE or VY_FALSE (also when the directory cannot be scanned or is empty).
 */
VY_API int32_t VerIdAzav_Dir_isDirOrFileExist(const char *pDir, int32_t eEntryType,
                                              const char *pName);

/**
 * @brief Fills a string set with the listed names of one kind that contain a text.
 * @param pstStringMgr set to fill (not null); its count is set to 0 first, its previous strings
 *        are not freed. On success it holds heap copies in version order, released with
 *        VerIdAzav_String_destroyStringMgr.
 * @param pDir directory; @param eEntryType entry kind as for getDirOrFileName;
 * @param pSubStr text the names must contain (case-sensitive; "" or null matches every name).
 * @return 0, or -1 when the directory cannot be scanned, holds no entry or no matching name, or
 *         memory runs out (logged).
 */
VY_API int32_t VerIdAzav_Dir_filterFiles(StringMgr *pstStringMgr, const char *pDir,
                                         int32_t eEntryType, const char *pSubStr);

/**
 * @brief Creates one directory level with mkdir.
 * @param pPath directory path, or a file path when bFilePath is non-zero (then the part before
 *        the last '/' is created; a name without directory part creates nothing). At most 511
 *        bytes of it are used.
 * @param mode mode for mkdir (0 means 0777; the umask applies).
 * @param bFilePath non-zero: pPath names a file.
 * @return 0 when the directory exists afterwards (created or already there), -1 without a path
 *         or when mkdir fails otherwise (logs "mkdir Failed: ..."; the level above must exist).
 */
VY_API int32_t VerIdAzav_Dir_create(const char *pPath, uint32_t mode, int32_t bFilePath);

VY_EXTERN_C_END

#endif /* VERIDAZAV_DIR_H */
