/* SPDX-License-Identifier: MIT */
/**
 * @file buffer_mgr.h
 * @brief Growable byte buffer: bytes accumulated in one heap block.
 *
 * The caller allocates the BufMgr; VerIdAzav_BufMgr_create() allocates its block and
 * VerIdAzav_BufMgr_destroy() frees it. No lock: one owner at a time. The packet codec collects
 * received bytes in one (VerIdAzav_Packet_fill()).
 */
#ifndef VERIDAZAV_BUFFER_MGR_H
#define VERIDAZAV_BUFFER_MGR_H

#include "common.h"

VY_EXTERN_C_BEGIN

/** Bytes accumulated in one heap block; one owner at a time, no lock. */
typedef struct BufMgr {
    uint32_t bFixedLen; /**< non-zero: the block never grows */
    uint32_t mallocLen; /**< size of the block */
    uint32_t dataLen;   /**< bytes stored from the start of the block */
    uint8_t *pBuf;      /**< the block, owned by the BufMgr */
} BufMgr;

/**
 * @brief Allocates the block and makes the buffer empty.
 * @param pstBufMgr Structure to fill.
 * @param size Block size in bytes; 0 means 512.
 * @param bFixedLen Non-zero: the block never grows (appends beyond it fail).
 * @return 0; -1 for a null buffer or when the block cannot be allocated (error lines).
 */
VY_API int32_t VerIdAzav_BufMgr_create(BufMgr *pstBufMgr, uint32_t size, uint32_t bFixedLen);
/**
 * @brief Appends len bytes, growing the block when needed (not for a fixed-length buffer).
 *
 * The block's address may change: fetch it again with VerIdAzav_BufMgr_getBuf().
 * @param pData Bytes to append; may point into the buffer's own block.
 * @param len Number of bytes; 0 appends nothing and succeeds.
 * @return 0; -1 for a null buffer or data, a fixed block too small (error line with the sizes) or a
 *         failed reallocation (the buffer keeps its content).
 */
VY_API int32_t VerIdAzav_BufMgr_addData(BufMgr *pstBufMgr, const void *pData, uint32_t len);
/**
 * @brief Empties the buffer (dataLen 0); the block is kept.
 * @return 0, or -1 for a null buffer.
 */
VY_API int32_t VerIdAzav_BufMgr_reset(BufMgr *pstBufMgr);
/**
 * @brief Returns the number of bytes stored, or 0xFFFFFFFF for a null buffer (error line).
 */
VY_API uint32_t VerIdAzav_BufMgr_getDataLen(const BufMgr *pstBufMgr);
/**
 * @brief Returns the block (owned by the buffer), or null for a null buffer (error line).
 */
VY_API uint8_t *VerIdAzav_BufMgr_getBuf(const BufMgr *pstBufMgr);
/**
 * @brief Frees the block and zeroes the structure; a null buffer is ignored.
 * @return Always 0.
 */
VY_API int32_t VerIdAzav_BufMgr_destroy(BufMgr *pstBufMgr);

VY_EXTERN_C_END

#endif /* VERIDAZAV_BUFFER_MGR_H */
