/* SPDX-License-Identifier: MIT */
/**
 * @file dev.h
 * @brief Device I/O: the file descriptor operations under the device name, and path operations
 * that open existing device nodes without creating or truncating them.
 *
 * Every operation runs on the caller's thread and keeps no state; descriptors passed in stay
 * open, descriptors opened by path are closed before return. Nodes are always written in place.
 */
#ifndef VERIDAZAV_DEV_H
#define VERIDAZAV_DEV_H

#include "common.h"
#include "file.h"

VY_EXTERN_C_BEGIN

/** @brief Exactly VerIdAzav_File_write. */
VY_API int32_t VerIdAzav_Dev_write(int32_t fd, const void *pBuf, int32_t len);
/** @brief Exactly VerIdAzav_File_read. */
VY_API int32_t VerIdAzav_Dev_read(int32_t fd, void *pBuf, int32_t len);
/** @brief Exactly VerIdAzav_File_readTimeout. */
VY_API int32_t VerIdAzav_Dev_readTimeout(int32_t fd, void *pBuf, int32_t len, uint32_t sec,
                                         uint32_t usec);
/** @brief Exactly VerIdAzav_File_readAndSeekTimeout. */
VY_API int32_t VerIdAzav_Dev_readAndSeekTimeout(ReadSeekInfo *pstInfo);

/**
 * @brief Writes a buffer to an existing node (no create, no truncate), syncs and closes it.
 * @param pPath node path; @param pBuf bytes; @param len byte count (above 0).
 * @return bytes written, or -1 without path or buffer or with len 0 or less (silently), or when
 *         the node cannot be opened or written (logged with the errno text and number; a failed
 *         write is followed by the line "in <path>: <errno text>", the path's control bytes but
 *         the tab escaped as "\xHH").
 */
VY_API int32_t VerIdAzav_Dev_writeSimply(const char *pPath, const void *pBuf, int32_t len);

/**
 * @brief Reads up to len bytes from a node (blocking until len bytes or end of file).
 * @return bytes read (above 0), or -1 without path or buffer or with len 0 or less (silently),
 *         when the node cannot be opened or gives nothing (logged under Dev_readSimply).
 */
VY_API int32_t VerIdAzav_Dev_readSimply(const char *pPath, void *pBuf, int32_t len);

/**
 * @brief As VerIdAzav_Dev_readSimply, reading with VerIdAzav_File_readTimeout: waits at most
 * {sec, usec} in total, the open included (it never waits for a FIFO's writer or a terminal's
 * carrier; the reads then block until data or the limit).
 */
VY_API int32_t VerIdAzav_Dev_readTimeoutSimply(const char *pPath, void *pBuf, int32_t len,
                                               uint32_t sec, uint32_t usec);

VY_EXTERN_C_END

#endif /* VERIDAZAV_DEV_H */
