/* SPDX-License-Identifier: MIT */
/**
 * @file shared_mem.h
 * System V shared memory segments used as circular byte areas.
 *
 * Four operations wrap a segment's life: the creating process calls VerIdAzav_SharedMem_create()
 * and passes the identifier to the others, every process attaches it, and one process finally
 * destroys it (the segment goes once the last process has detached). The ring operations treat an
 * attached segment as a circular byte area described by a caller-owned SharedMemRing with one
 * read position; positions wrap from size - 1 to 0. The library keeps no write position and no
 * count of valid bytes: writers and readers agree on those through their own protocol.
 *
 * The ring operations take no locks and are plain copies on memory that other processes see at
 * once; one reader per descriptor. They never touch memory outside the area: a descriptor with a
 * null pointer, a size of 0 or less or a read position outside 0..size - 1, a negative length or
 * one above the area's size, a position outside the area and a null data pointer where there are
 * bytes to move are refused with an error line and leave the area, the descriptor and the
 * outputs untouched.
 */
#ifndef VERIDAZAV_SHARED_MEM_H
#define VERIDAZAV_SHARED_MEM_H

#include "common.h"

VY_EXTERN_C_BEGIN

/** Descriptor of an attached segment, filled by the caller after attaching. */
typedef struct SharedMemRing {
    uint8_t *pAddr; /**< attached address of the segment */
    int32_t size;   /**< bytes of the circular area (normally the segment size) */
    int32_t offset; /**< read position, 0 <= offset < size */
} SharedMemRing;

/** Contiguous bytes borrowed in place by VerIdAzav_SharedMem_readData_Shared(). */
typedef struct SharedMemView {
    uint8_t *pData;   /**< pAddr + offset at the time of the call */
    uint32_t dataLen; /**< size - offset: the bytes from the read position to the area's end */
} SharedMemView;

/**
 * Creates a new segment (key IPC_PRIVATE, permission bits 0600: processes of the creating user,
 * and privileged ones, may attach it). To share it with processes of other users, the creator
 * widens the permissions with shmctl(IPC_SET).
 *
 * @param size bytes of the segment.
 * @return the segment identifier, or -1 with the error line "shmget Failed, Error:%s".
 */
VY_API int32_t VerIdAzav_SharedMem_create(uint32_t size);

/**
 * Attaches a segment at an address the kernel chooses.
 *
 * @param shmid the segment identifier.
 * @return the attached address, or a null pointer with the error line "shmat Failed:%s.".
 */
VY_API void *VerIdAzav_SharedMem_attach(int32_t shmid);

/**
 * Detaches a segment from this process.
 *
 * @param pAddr the address VerIdAzav_SharedMem_attach() returned.
 * @return 0, or -1 with the error line "shmdt Failed:%s.".
 */
VY_API int32_t VerIdAzav_SharedMem_detach(const void *pAddr);

/**
 * Marks a segment for removal; it is removed once the last process has detached.
 *
 * @param shmid the segment identifier.
 * @return 0, or -1 with the error line "shmctl(IPC_RMID) Failed:%s" followed by a line break
 *         and a full stop.
 */
VY_API int32_t VerIdAzav_SharedMem_destroy(int32_t shmid);

/**
 * Prints len bytes of the area as hexadecimal dumps: the info line "at %s, offset: 0x%X(%d)" with
 * the title and the start, then one dump under the title, or two when the bytes wrap past the end
 * (from the start to the end of the area, then the rest from its beginning).
 *
 * @param pTitle  title of the info line and the dumps; null prints "NULL".
 * @param pstRing the area; it is not changed.
 * @param offset  start position, or a negative value for the read position.
 * @param len     bytes to print, at most the area's size.
 */
VY_API void VerIdAzav_SharedMem_print(const char *pTitle, const SharedMemRing *pstRing,
                                      int32_t offset, uint32_t len);

/**
 * Tests whether the bytes at the read position (wrapping past the end) equal a pattern. The read
 * position does not change.
 *
 * @param pstRing the area.
 * @param pHead   the pattern of len bytes; may be null only when len is 0 or less.
 * @param len     bytes compared, at most the area's size; 0 or less always matches.
 * @return VY_TRUE on a match, else VY_FALSE (also when the arguments are refused).
 */
VY_API int32_t VerIdAzav_SharedMem_isValidHead(const SharedMemRing *pstRing, const void *pHead,
                                               int32_t len);

/**
 * Copies len bytes out from the read position, wrapping past the end, and advances the read
 * position by len (to 0 when it reaches the end).
 *
 * @param pstRing the area; its read position is updated.
 * @param pOut    receives len bytes; may be null only when len is 0.
 * @param len     bytes copied, 0 to the area's size.
 * @return len, or -1 when the arguments are refused.
 */
VY_API int32_t VerIdAzav_SharedMem_readData(SharedMemRing *pstRing, void *pOut, int32_t len);

/**
 * Borrows the bytes from the read position to the end of the area in place, without advancing.
 * Data that wraps past the end is not part of the view. Give the view to
 * VerIdAzav_SharedMem_releaseShared() once the bytes are consumed.
 *
 * @param pstRing the area.
 * @param pstView receives the address of the read position and the length to the area's end;
 *                must not be null.
 * @return the view's length, or -1 when the arguments are refused (the view is then untouched).
 */
VY_API int32_t VerIdAzav_SharedMem_readData_Shared(const SharedMemRing *pstRing,
                                                   SharedMemView *pstView);

/**
 * Stores len bytes at a position of the area, wrapping past the end. The read position does not
 * change.
 *
 * @param pstRing the area.
 * @param offset  the position of the first byte, 0 to size - 1.
 * @param pData   the len bytes; may be null only when len is 0 or less.
 * @param len     bytes stored, at most the area's size; 0 or less stores nothing.
 * @return 0, or -1 when the arguments are refused.
 */
VY_API int32_t VerIdAzav_SharedMem_modify(const SharedMemRing *pstRing, uint32_t offset,
                                          const void *pData, int32_t len);

/**
 * Advances the read position by the view's length, wrapping once past the end. A caller that
 * consumed only part of a view may lower its dataLen first.
 *
 * @param pstRing the area; its read position is updated.
 * @param pstView the view, with a dataLen of at most the area's size; must not be null.
 * @return 0, or -1 when the arguments are refused.
 */
VY_API int32_t VerIdAzav_SharedMem_releaseShared(SharedMemRing *pstRing,
                                                 const SharedMemView *pstView);

VY_EXTERN_C_END

#endif /* VERIDAZAV_SHARED_MEM_H */
