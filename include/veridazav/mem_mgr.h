/* SPDX-License-Identifier: MIT */
/**
 * @file mem_mgr.h
 * @brief Memory pool manager: books blocks of a caller-owned address range.
 *
 * The pool never touches the range: it only hands out addresses in it (for example physically
 * contiguous memory shared with hardware). VerIdAzav_MemMgr_create() allocates the MemMgr,
 * VerIdAzav_MemMgr_destroy() frees it. Allocation takes an exactly fitting gap, else the best
 * fit; sizes are rounded up to multiples of 4. Thread-safe: the pool's mutex, then its used
 * list's.
 *
 * @code
 * MemMgr *pstPool;
 * uint64_t addr;
 * VerIdAzav_MemMgr_create(&pstPool, "dma", 0x80000000ull, 1 << 20);
 * if (VerIdAzav_MemMgr_malloc(pstPool, 4096, &addr) == 0)
 *     VerIdAzav_MemMgr_free(pstPool, addr, 4096);
 * VerIdAzav_MemMgr_destroy(pstPool);
 * @endcode
 */
#ifndef VERIDAZAV_MEM_MGR_H
#define VERIDAZAV_MEM_MGR_H

#include <pthread.h>

#include "common.h"
#include "list.h"

VY_EXTERN_C_BEGIN

/** A pool over [memAddr, memAddr + memSize); allocated by create, freed by destroy. */
typedef struct MemMgr {
    uint32_t bCreated;     /**< 1 while valid */
    uint64_t memAddr;      /**< start address of the managed range */
    uint32_t memSize;      /**< size of the range in bytes */
    ListMgr stListMgrUsed; /**< used blocks (MemNode), ascending by start; named "VyMemMgr" */
    char aName[16];        /**< pool name; "None" when none given */
    pthread_mutex_t mutex; /**< serialises allocation, freeing and destruction */
} MemMgr;

/** One used block. */
typedef struct MemNode {
    uint64_t start; /**< offset from memAddr */
    uint32_t size;  /**< bytes, a multiple of 4 */
} MemNode;

/** One gap between used blocks, as worked out by an allocation. */
typedef struct MemFreeNode {
    uint64_t start;            /**< offset of the gap from memAddr */
    uint32_t size;             /**< bytes in the gap */
    ListNode *pstListNodePrev; /**< used block before the gap (the list anchor at offset 0) */
} MemFreeNode;

/**
 * @brief Allocates a pool over [memAddr, memAddr + memSize).
 * @param ppstMemMgr Output; set to null first, to the new pool on success.
 * @param pName Pool name, at most 15 characters kept; null gives "None".
 * @param memAddr Start address of the range (not tested or touched).
 * @param memSize Size of the range in bytes.
 * @return 0, or -1 when memory runs out (error line).
 */
VY_API int32_t VerIdAzav_MemMgr_create(MemMgr **ppstMemMgr, const char *pName, uint64_t memAddr,
                                       uint32_t memSize);
/**
 * @brief Books a block of size bytes (rounded up to a multiple of 4).
 * @param pAddr Output: memAddr plus the block's offset.
 * @return 0; -1 for a pool that is null or not created, a size of 0 or above memSize, or when no
 *         gap fits (error lines).
 */
VY_API int32_t VerIdAzav_MemMgr_malloc(MemMgr *pstMemMgr, uint32_t size, uint64_t *pAddr);
/**
 * @brief Releases the used block that contains [addr, addr + size).
 *
 * A block that contains the range without matching it exactly is logged as a memory-access error
 * and freed all the same.
 * @param size Size as requested at allocation.
 * @return 0; -1 for a pool that is null or not created, an invalid size, or an address in no
 *         block.
 */
VY_API int32_t VerIdAzav_MemMgr_free(MemMgr *pstMemMgr, uint64_t addr, uint32_t size);
/**
 * @brief Prints the pool and its used blocks as content lines (level bit 0x20000).
 * @param pTitle Title of the print.
 */
VY_API void VerIdAzav_MemMgr_printUsed(const char *pTitle, MemMgr *pstMemMgr);
/**
 * @brief Frees the bookkeeping and the MemMgr itself; blocks still booked are forgotten.
 *
 * The caller's pointer must not be used again.
 * @return 0, or -1 for a pool that is null or not created.
 */
VY_API int32_t VerIdAzav_MemMgr_destroy(MemMgr *pstMemMgr);

VY_EXTERN_C_END

#endif /* VERIDAZAV_MEM_MGR_H */
