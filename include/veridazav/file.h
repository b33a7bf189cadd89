/* SPDX-License-Identifier: MIT */
/**
 * @file file.h
 * @brief File I/O: whole-buffer writes and reads on descriptors that survive interrupted and
 * would-block calls, reads bounded by a time-out, an expect-style read that stops once chosen
 * byte patterns have arrived, one-call writes and reads by path, and whole-file operations
 * (size, comparison, copy, dump, name split).
 *
 * Every operation runs on the caller's thread and keeps no state between calls; descriptors
 * passed in stay open. Waits use poll on the monotonic clock, so any descriptor number works.
 * Writers that replace a regular file's whole content do it durably: the new content is written
 * to a temporary file in the same directory, synced and renamed over the old one, so a crash or
 * power cut leaves either the whole old or the whole new file (the old file is untouched on any
 * failure; a symbolic link is followed). Other targets (device nodes, attributes, FIFOs) are
 * written in place. Two threads must not read the same descriptor at once.
 *
 * An error line that cannot name the file it is about (a failed write) is followed by an error
 * line that does: "in <path>: <errno text>", the path's control bytes but the tab escaped as
 * "\xHH".
 *
 * @code
 * char state[16];
 * VerIdAzav_File_writeSimply("/var/run/app/state", "ready", 5);                  // 5, durably
 * int32_t n = VerIdAzav_File_readSimply("/var/run/app/state", state, sizeof state); // 5
 * n = VerIdAzav_File_readTimeout(fd, state, sizeof state, 1, 0); // what arrives within 1 s
 * @endcode
 */
#ifndef VERIDAZAV_FILE_H
#define VERIDAZAV_FILE_H

#include "common.h"

VY_EXTERN_C_BEGIN

/** How the items of a SeekGroup must appear (SeekGroup.eSeekMode). */
enum eSeekMode {
    SEEK_MODE_SEQUENCE = 0, /**< in item order, each after the end of the previous one */
    SEEK_MODE_ANY = 1,      /**< one item suffices */
    SEEK_MODE_ALL = 2       /**< every item, anywhere, in any order (also any other value) */
};

/** One pattern of an expect-style read. */
typedef struct SeekItem {
    void *pUser;          /**< free for the caller; never read or written by the library */
    const char *pPattern; /**< pattern bytes; an item without pattern is skipped */
    int32_t patternLen;   /**< pattern length; an item with length 0 or less is skipped */
    int32_t bWildcard;    /**< non-zero: '*' and '?' wildcards (pattern read as a C string) */
    int32_t bMatched;     /**< set by the library when the item was found; never cleared */
} SeekItem;

/** A group of patterns of an expect-style read. */
typedef struct SeekGroup {
    void *pUser;           /**< free for the caller; never read or written by the library */
    SeekItem *pstSeekItem; /**< itemCount items */
    int32_t itemCount;     /**< number of items */
    uint32_t eSeekMode;    /**< an eSeekMode value */
    int32_t bMatched;      /**< set by the library when the group is complete; never cleared */
} SeekGroup;

/** Argument of the expect-style read; the caller owns it and everything it points to. */
typedef struct ReadSeekInfo {
    int32_t fd;              /**< descriptor to read from */
    char *pBuf;              /**< receives the data */
    int32_t bufLen;          /**< most bytes to read in this call */
    uint32_t readLen;        /**< written on return: bytes read in this call */
    SeekGroup *pstSeekGroup; /**< groupCount groups */
    int32_t groupCount;      /**< 0 or less: a plain bounded read without pattern search */
    int32_t bAllGroups;      /**< 0: stop when any group completes; else when all have */
    uint32_t timeoutSec;     /**< total time the call may wait for data: seconds ... */
    uint32_t timeoutUsec;    /**< ... and microseconds */
} ReadSeekInfo;

/** Forms of VerIdAzav_File_print (the ePrintType argument). */
enum ePrintType {
    PRINT_TYPE_TEXT = 0, /**< the file as text */
    PRINT_TYPE_CHAR = 1, /**< through VerIdAzav_PrintBuffer_asChar */
    PRINT_TYPE_HEX = 2   /**< through VerIdAzav_PrintBuffer_asHex */
};

/**
 * @brief Writes all len bytes to fd, writing the rest again after partial writes.
 * Interrupted and would-block writes are retried (a non-blocking descriptor is waited on until
 * it accepts data); any other failure ends the call.
 * @param fd descriptor; @param pBuf bytes (may be null only when len is 0 or less);
 * @param len byte count.
 * @return len, 0 when len is 0 or less (nothing written), -1 on failure whatever was written
 *         before. Logs nothing. Blocks until written.
 */
VY_API int32_t VerIdAzav_File_write(int32_t fd, const void *pBuf, int32_t len);

/**
 * @brief Reads until len bytes have arrived or the descriptor reaches end of file.
 * Interrupted and would-block reads are retried (a non-blocking descriptor is waited on until
 * data or end of file comes).
 * @param fd descriptor; @param pBuf receives the bytes (not null); @param len most bytes.
 * @return bytes read (0 at an immediate end of file or for len 0 or less); after another failure
 *         the bytes read so far, or -1 when there were none. Logs nothing. Blocks.
 */
VY_API int32_t VerIdAzav_File_read(int32_t fd, void *pBuf, int32_t len);

/**
 * @brief Reads up to len bytes while data keeps arriving within one total time-out.
 * The time-out {sec, usec} covers the whole call. The read ends when len bytes have arrived, the
 * time is up (debug line "timeout"), read returns 0 or less, or the wait fails (error
 * "select Failed:..."; interrupted waits are retried with the time left).
 * @param fd descriptor; @param pBuf receives the bytes (not null); @param len most bytes;
 * @param sec, usec total time-out.
 * @return bytes read, 0 when nothing came; never -1.
 */
VY_API int32_t VerIdAzav_File_readTimeout(int32_t fd, void *pBuf, int32_t len, uint32_t sec,
                                          uint32_t usec);

/**
 * @brief Expect-style read: reads until the patterns of the groups have arrived.
 * After each read (at most 1024 bytes) the groups are matched over all data received so far; a
 * pattern counts only when at least one more byte follows it. SEEK_MODE_ANY completes on any
 * item, SEEK_MODE_SEQUENCE when its items were found in order, SEEK_MODE_ALL (and any group)
 * once every item's bMatched is set. With bAllGroups 0 the read stops at the first complete
 * group; otherwise every group's completion is tested the same way and the read stops once all
 * groups are complete. It also stops when bufLen bytes have arrived, on time-out (debug
 * "timeout"), at end of file or when the wait fails (error "select Failed:...").
 * @param pstInfo the read's description (not null); readLen and the bMatched flags are written.
 * @return bytes read (also stored in readLen); never -1 (0 for a null argument).
 */
VY_API int32_t VerIdAzav_File_readAndSeekTimeout(ReadSeekInfo *pstInfo);

/**
 * @brief Sets (setNonBlock) or clears (setBlock) O_NONBLOCK on a descriptor.
 * @return 0, or -1 when the flags cannot be read or written (logged under File_setNonBlock).
 */
VY_API int32_t VerIdAzav_File_setNonBlock(int32_t fd);
/** @copydoc VerIdAzav_File_setNonBlock */
VY_API int32_t VerIdAzav_File_setBlock(int32_t fd);

/**
 * @brief Creates a file (and its parent directory, one level) without changing an existing one.
 * @param pPath file path. New files get mode 0755 (the umask applies).
 * @return 0, or -1 when it cannot be opened (logs "open() Failed: ..., Error: ...").
 */
VY_API int32_t VerIdAzav_File_create(const char *pPath);

/** @brief The C library's remove(); its result (0 or -1). Logs nothing. */
VY_API int32_t VerIdAzav_File_remove(const char *pPath);

/** @brief The C library's rename(); its result (0 or -1). Logs nothing. */
VY_API int32_t VerIdAzav_File_rename(const char *pOld, const char *pNew);

/**
 * @brief The size of a regular file in bytes.
 *
 * The open never waits (a FIFO without writer, a terminal without carrier).
 * @return the size, or -1 when the file cannot be opened or examined (logged with the path); a
 *         path that is not a regular file fails as one that cannot be opened ("open() Failed,
 * %s!").
 */
VY_API int64_t VerIdAzav_File_getSize(const char *pPath);

/**
 * @brief Replaces a file's content with a buffer, durably (parent directory created, one level).
 * @param pPath file path; @param pBuf bytes; @param len byte count (above 0).
 * @return bytes written, or -1 without path or buffer or with len 0 or less (silently), when the
 *         file cannot be created (logs "open() Failed: ..."), written (logs
 *         "VerIdAzav_File_write Failed, count:...", then "in <path>: <errno text>") or committed
 *         (logs the failed call). On
 *         failure a regular file keeps its old content. New files get mode 0755.
 */
VY_API int32_t VerIdAzav_File_writeSimply(const char *pPath, const void *pBuf, int32_t len);

/**
 * @brief Reads up to len bytes of a file (not NUL-terminated).
 * @return bytes read, or -1 without path or buffer or with len 0 or less (silently), when the
 *         file cannot be opened or holds nothing (logged).
 */
VY_API int32_t VerIdAzav_File_readSimply(const char *pPath, void *pBuf, int32_t len);

/**
 * @brief VerIdAzav_File_readSimply reduced to a result: 0 when at least one byte was read.
 * Pass a zero-filled buffer with room for a terminator to get a string.
 * @return 0 or -1.
 */
VY_API int32_t VerIdAzav_File_getString(const char *pPath, char *pBuf, int32_t len);

/**
 * @brief Whether two files have the same size and bytes.
 * Sizes below 1 are logged but compared (two empty files are the same).
 * @return VY_TRUE or VY_FALSE (also on allocation and open failures, which are logged).
 */
VY_API int32_t VerIdAzav_File_isSame(const char *pPathA, const char *pPathB);

/**
 * @brief Copies a file of at least one byte, replacing the destination durably.
 * An empty or missing source is never copied. The destination's parent directory is created
 * (one level); a new destination gets mode 0755.
 * @return 0, or -1 (logged) with the destination unchanged; a failed write logs
 *         "VerIdAzav_File_write Failed, writeSize: ..." and then "in <path>: <errno text>".
 */
VY_API int32_t VerIdAzav_File_copy(const char *pPathSrc, const char *pPathDst);

/**
 * @brief Dumps a file in chunks of 4095 bytes: as text (info line "0x%X: %s" with the chunk's
 * offset; control bytes other than the tab and the line break shown as "\xHH", so that the file
 * cannot write to the terminal) or through the PrintBuffer character or hexadecimal dumps titled
 * pName.
 * @param pName title of the dumps; @param pPath file; @param ePrintType an ePrintType value
 *        (any other logs "Invalid ePrintType: %d" for each chunk).
 * @return 0, or -1 for an empty or unreadable file (logged).
 */
VY_API int32_t VerIdAzav_File_print(const char *pName, const char *pPath, int32_t ePrintType);

/**
 * @brief Splits a file name at its last '.' into base and suffix (the dot included).
 * Both buffers are zero-filled first (when their length is above 0) and stay terminated; a name
 * without '.' is all base, a name starting with its only '.' is all suffix.
 * @param pFileName name (not null); @param pBaseName, baseLen base buffer (may be null with
 *        baseLen 0); @param pSuffix, suffixLen suffix buffer (likewise).
 * @return 0, or -1 without a file name.
 */
VY_API int32_t VerIdAzav_File_getBaseAndSuffixName(const char *pFileName, char *pBaseName,
                                                   int32_t baseLen, char *pSuffix,
                                                   int32_t suffixLen);

VY_EXTERN_C_END

#endif /* VERIDAZAV_FILE_H */
