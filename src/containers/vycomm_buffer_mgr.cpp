// SPDX-License-Identifier: MIT
// A growable (or fixed-size) byte buffer in a caller-owned record: dataLen bytes in use of
// mallocLen allocated. No lock: one owner at a time. Log lines are printed by the exported
// functions.
#include <stdlib.h>
#include <string.h>

#include "internal/log.hpp"
#include "veridazav/buffer_mgr.h"

namespace
{

constexpr uint32_t kDefaultSize = 512;

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_BufMgr_create(BufMgr *pstBufMgr, uint32_t size, uint32_t bFixedLen)
{
    VY_GUARD(!pstBufMgr, "if (!pstBufMgr)\n", -1);
    memset(pstBufMgr, 0, sizeof(*pstBufMgr));
    if (size == 0)
        size = kDefaultSize;
    uint8_t *pBuf = static_cast<uint8_t *>(malloc(size));
    VY_GUARD(!pBuf, "if (!pstBufMgr->pBuf)\n", -1);
    pstBufMgr->pBuf = pBuf;
    pstBufMgr->bFixedLen = bFixedLen;
    pstBufMgr->mallocLen = size;
    return 0;
}

VY_API int32_t VerIdAzav_BufMgr_addData(BufMgr *pstBufMgr, const void *pData, uint32_t len)
{
    if (!pstBufMgr) {
        VY_LOG_ERR("if (!pstBufMgr)\n");
        return -1;
    }
    if (len == 0)
        return 0;
    if (!pData) {
        VY_LOG_ERR("if (!pData)\n");
        return -1;
    }
    // Computed in 64 bits so that a total past 0xFFFFFFFF is seen, not wrapped.
    const uint64_t newLen = static_cast<uint64_t>(pstBufMgr->dataLen) + len;
    // Bytes of the block itself (part of what it holds) are found again by their offset once
    // the block has grown and perhaps moved.
    const uint8_t *pSrc = static_cast<const uint8_t *>(pData);
    const uintptr_t srcAddr = reinterpret_cast<uintptr_t>(pSrc);
    const uintptr_t blockAddr = reinterpret_cast<uintptr_t>(pstBufMgr->pBuf);
    const bool bOwnBytes =
        pstBufMgr->pBuf && srcAddr >= blockAddr && srcAddr < blockAddr + pstBufMgr->mallocLen;
    const size_t srcOffset = bOwnBytes ? srcAddr - blockAddr : 0;
    if (newLen > pstBufMgr->mallocLen) {
        if (pstBufMgr->bFixedLen) {
            VY_LOG_ERR("Too Many Data: %d / %d > mallocLen: %d\n", static_cast<int>(len),
                       static_cast<int>(newLen), static_cast<int>(pstBufMgr->mallocLen));
            return -1;
        }
        void *pNew =
            newLen <= UINT32_MAX ? realloc(pstBufMgr->pBuf, static_cast<size_t>(newLen)) : nullptr;
        if (!pNew) {
            VY_LOG_ERR("realloc Failed:%d\n", static_cast<int>(newLen));
            return -1;
        }
        pstBufMgr->pBuf = static_cast<uint8_t *>(pNew);
        pstBufMgr->mallocLen = static_cast<uint32_t>(newLen);
        if (bOwnBytes)
            pSrc = pstBufMgr->pBuf + srcOffset;
    }
    if (bOwnBytes)
        memmove(pstBufMgr->pBuf + pstBufMgr->dataLen, pSrc, len);
    else
        memcpy(pstBufMgr->pBuf + pstBufMgr->dataLen, pSrc, len);
    pstBufMgr->dataLen = static_cast<uint32_t>(newLen);
    return 0;
}

VY_API int32_t VerIdAzav_BufMgr_reset(BufMgr *pstBufMgr)
{
    VY_GUARD(!pstBufMgr, "if (!pstBufMgr)\n", -1);
    pstBufMgr->dataLen = 0;
    return 0;
}

VY_API uint32_t VerIdAzav_BufMgr_getDataLen(const BufMgr *pstBufMgr)
{
    VY_GUARD(!pstBufMgr, "if (!pstBufMgr)\n", 0xFFFFFFFFu);
    return pstBufMgr->dataLen;
}

VY_API uint8_t *VerIdAzav_BufMgr_getBuf(const BufMgr *pstBufMgr)
{
    VY_GUARD(!pstBufMgr, "if (!pstBufMgr)\n", nullptr);
    return pstBufMgr->pBuf;
}

VY_API int32_t VerIdAzav_BufMgr_destroy(BufMgr *pstBufMgr)
{
    if (!pstBufMgr)
        return 0;
    free(pstBufMgr->pBuf);
    memset(pstBufMgr, 0, sizeof(*pstBufMgr));
    return 0;
}

} // extern "C"
