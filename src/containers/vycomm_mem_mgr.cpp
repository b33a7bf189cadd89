// SPDX-License-Identifier: MIT
// A first-fit manager of an address range: the used blocks, in address order, in a list of the list
// family; the gaps between them are worked out per allocation. Sizes are rounded up to 4.
// Lock order: the pool's mutex, then its used list's. The MemMgr_* helpers but
// MemMgr_getUsedNodeSize are printed by their log lines: their names are fixed.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "internal/lock.hpp"
#include "internal/log.hpp"
#include "internal/raii.hpp"
#include "internal/text.hpp"
#include "veridazav/mem_mgr.h"

using vy::ScopedLock;
using vy::UniqueMem;

namespace
{

// Sizes are rounded up in 64 bits, so a request near 4 GiB cannot wrap to a small block.
inline uint64_t roundUp4(uint32_t size)
{
    // Adding 3 and clearing the two low bits gives the next multiple of 4: 9 becomes 12, 12 stays
    // 12, and 0xFFFFFFFF becomes 0x100000000, which needs the 64-bit result.
    return (static_cast<uint64_t>(size) + 3u) & ~static_cast<uint64_t>(3u);
}

// The exported calls test this before they touch the mutex. bCreated is the last field set in
// create and is cleared in destroy, so a pool whose mutex is not yet initialised is refused.
inline bool isCreated(const MemMgr *pstMemMgr)
{
    return pstMemMgr && pstMemMgr->bCreated;
}

// List callback that releases the record of a block. The address range it describes is not
// touched: the manager does arithmetic on addresses and does not read or write through them.
int32_t MemMgr_freeUsedNode(void *pData)
{
    MemNode *pstUsedNode = static_cast<MemNode *>(pData);
    VY_LOG_DBG("pstUsedNode->start: 0x%lx, pstUsedNode->size: %d.\n",
               static_cast<unsigned long>(pstUsedNode->start), static_cast<int>(pstUsedNode->size));
    free(pstUsedNode);
    return 0;
}

int32_t MemMgr_printUsedNode(void *pData)
{
    MemNode *pstUsedNode = static_cast<MemNode *>(pData);
    VY_LOG_CONTENT("pstUsedNode->start: 0x%lx, pstUsedNode->size: %d.\n",
                   static_cast<unsigned long>(pstUsedNode->start),
                   static_cast<int>(pstUsedNode->size));
    return 0;
}

// Reports the size of the managed block, not that of the MemNode record. The pool's list gets it
// for both of its length callbacks.
uint32_t MemMgr_getUsedNodeSize(void *pData)
{
    return static_cast<MemNode *>(pData)->size;
}

// Picks the gap for mallocSize from the gaps in address order: the first exact fit, else the
// first that fits after an exchange sort by size.
int32_t MemMgr_getFirstMatchedFreeNode(MemFreeNode *pstFreeNode, int32_t count, uint64_t mallocSize,
                                       MemFreeNode *pstChosen)
{
    // A count of 0 means that the used blocks fill the whole range, so there is no gap to offer.
    if (count <= 0) {
        VY_LOG_ERR("Invalid count: %d.\n", count);
        return -1;
    }
    if (count == 1) {
        if (mallocSize > pstFreeNode[0].size)
            return -1;
        VY_LOG_DBG("count: %d, pstFreeNode[0].size: %d, mallocSize: %d.\n", count,
                   static_cast<int>(pstFreeNode[0].size), static_cast<int>(mallocSize));
        *pstChosen = pstFreeNode[0];
        return 0;
    }
    // An exact fit is looked for before the sort, while the gaps are still in address order, so
    // the lowest such gap wins and no remainder is left behind.
    for (int32_t i = 0; i < count; ++i) {
        if (pstFreeNode[i].size == mallocSize) {
            VY_LOG_DBG("count: %d, pstFreeNode[%d].size = mallocSize: %d.\n", count, i,
                       static_cast<int>(mallocSize));
            *pstChosen = pstFreeNode[i];
            return 0;
        }
    }
    // Ascending by size, so that the scan below stops at the smallest gap that fits: for gaps of
    // 16, 8 and 24 and a request of 12, the order becomes 8, 16, 24 and 16 is taken. Gaps of equal
    // size may change places. Moving entries is harmless because each one carries its own start
    // and list position.
    for (int32_t i = 0; i < count - 1; ++i) {
        for (int32_t j = i + 1; j < count; ++j) {
            if (pstFreeNode[j].size < pstFreeNode[i].size) {
                MemFreeNode stTmp = pstFreeNode[i];
                pstFreeNode[i] = pstFreeNode[j];
                pstFreeNode[j] = stTmp;
            }
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        if (pstFreeNode[i].size >= mallocSize) {
            VY_LOG_DBG("count: %d, pstFreeNode[%d].size: %d, mallocSize: %d.\n", count, i,
                       static_cast<int>(pstFreeNode[i].size), static_cast<int>(mallocSize));
            *pstChosen = pstFreeNode[i];
            return 0;
        }
    }
    return -1;
}

// Works out the gaps between the used blocks and chooses one. Pool lock held.
int32_t MemMgr_getMatchedNodeOfMinFree(MemMgr *pstMemMgr, uint64_t mallocSize,
                                       MemFreeNode *pstChosen)
{
    ListMgr *pstUsed = &pstMemMgr->stListMgrUsed;
    ListMgrDataInfo stDataInfo{};
    VerIdAzav_ListMgr_getDataInfo(pstUsed, &stDataInfo);
    VY_LOG_DBG("stDataInfo.nodeCount: %d.\n", static_cast<int>(stDataInfo.nodeCount));

    const size_t capacity = static_cast<size_t>(stDataInfo.nodeCount) + 1;
    UniqueMem<MemFreeNode> freeNodes(
        static_cast<MemFreeNode *>(calloc(capacity, sizeof(MemFreeNode))));
    MemFreeNode *pstMemNodeFree = freeNodes.get();
    VY_GUARD(!pstMemNodeFree, "calloc() pstMemNodeFree Failed\n", -1);

    size_t count = 0;
    uint64_t prevEnd = 0;
    ListNode *pstPrev = reinterpret_cast<ListNode *>(&pstUsed->stHead);
    ListNode *pstListNode = nullptr;
    for (int32_t rc = VerIdAzav_ListMgr_getFirstListNode(pstUsed, &pstListNode);
         rc == 0 && count < capacity;
         rc = VerIdAzav_ListMgr_getNextListNode(pstUsed, pstListNode, &pstListNode)) {
        const MemNode *pstBlock = static_cast<const MemNode *>(pstListNode->pNode);
        if (pstBlock->start > prevEnd)
            pstMemNodeFree[count++] = {prevEnd, static_cast<uint32_t>(pstBlock->start - prevEnd),
                                       pstPrev};
        prevEnd = pstBlock->start + pstBlock->size;
        pstPrev = pstListNode;
    }
    if (prevEnd < pstMemMgr->memSize && count < capacity)
        pstMemNodeFree[count++] = {prevEnd, static_cast<uint32_t>(pstMemMgr->memSize - prevEnd),
                                   pstPrev};

    const int32_t found = MemMgr_getFirstMatchedFreeNode(
        pstMemNodeFree, static_cast<int32_t>(count), mallocSize, pstChosen);
    VY_GUARD(found != 0, "MemMgr_getFirstMatchedFreeNode() Failed!\n", -1);
    return 0;
}

int32_t MemMgr_malloc_noLock(MemMgr *pstMemMgr, uint64_t mallocSize, uint64_t *pAddr)
{
    ListMgr *pstUsed = &pstMemMgr->stListMgrUsed;
    if (VerIdAzav_ListMgr_isEmpty(pstUsed) == VY_TRUE) {
        VY_LOG_DBG("if (VerIdAzav_ListMgr_isEmpty(&pstMemMgr->stListMgrUsed))\n");
        if (mallocSize > pstMemMgr->memSize) {
            VY_LOG_ERR("Too big mallocSize: %d > pstMemMgr->memSize: %d\n",
                       static_cast<int>(mallocSize), static_cast<int>(pstMemMgr->memSize));
            return -1;
        }
        MemNode *pstMemNodeUsing = static_cast<MemNode *>(malloc(sizeof(MemNode)));
        VY_GUARD(!pstMemNodeUsing, "malloc pstMemNodeUsing Failed <01>!\n", -1);
        pstMemNodeUsing->start = 0;
        pstMemNodeUsing->size = static_cast<uint32_t>(mallocSize);
        if (VerIdAzav_ListMgr_addNodeTail(pstUsed, pstMemNodeUsing) != 0) {
            VY_LOG_ERR("VerIdAzav_ListMgr_addNodeTail() Failed!\n");
            free(pstMemNodeUsing);
            return -1;
        }
        *pAddr = pstMemMgr->memAddr;
        return 0;
    }

    MemFreeNode stFreeNode{};
    const int32_t found = MemMgr_getMatchedNodeOfMinFree(pstMemMgr, mallocSize, &stFreeNode);
    VY_GUARD(found != 0, "MemMgr_getMatchedNodeOfMinFree() Failed!\n", -1);
    MemNode *pstNodeUsing = static_cast<MemNode *>(malloc(sizeof(MemNode)));
    VY_GUARD(!pstNodeUsing, "malloc pstNodeUsing Failed <02>!\n", -1);
    pstNodeUsing->start = stFreeNode.start;
    pstNodeUsing->size = static_cast<uint32_t>(mallocSize);
    if (VerIdAzav_ListMgr_addNodeAfter(pstUsed, stFreeNode.pstListNodePrev, pstNodeUsing) != 0) {
        VY_LOG_ERR("VerIdAzav_ListMgr_addNodeAfter() Failed!\n");
        free(pstNodeUsing);
        return -1;
    }
    *pAddr = pstMemMgr->memAddr + stFreeNode.start;
    return 0;
}

int32_t MemMgr_free_noLock(MemMgr *pstMemMgr, uint64_t addr, uint32_t size)
{
    ListMgr *pstUsed = &pstMemMgr->stListMgrUsed;
    const uint32_t addrOffset = static_cast<uint32_t>(addr - pstMemMgr->memAddr);
    const uint64_t mallocSize = roundUp4(size);
    VY_LOG_DBG("addrOffset: %d, mallocSize: %d.\n", static_cast<int>(addrOffset),
               static_cast<int>(mallocSize));

    ListNode *pstListNode = nullptr;
    const int32_t first = VerIdAzav_ListMgr_getFirstListNode(pstUsed, &pstListNode);
    VY_GUARD(first != 0, "VerIdAzav_ListMgr_getFirstNode() Failed!\n", -1);
    const MemNode *pstNodeCur = nullptr;
    for (int32_t rc = 0; rc == 0;
         rc = VerIdAzav_ListMgr_getNextListNode(pstUsed, pstListNode, &pstListNode)) {
        const MemNode *pstBlock = static_cast<const MemNode *>(pstListNode->pNode);
        if (pstBlock->start <= addrOffset &&
            addrOffset + mallocSize <= pstBlock->start + pstBlock->size) {
            pstNodeCur = pstBlock;
            break;
        }
    }
    if (!pstNodeCur) {
        VY_LOG_DBG("VerIdAzav_MemMgr_free() Failed, addrOffset: 0x%x, mallocSize: %d!\n",
                   addrOffset, static_cast<int>(mallocSize));
        return -1;
    }
    if (pstNodeCur->start != addrOffset ||
        pstNodeCur->start + pstNodeCur->size != addrOffset + mallocSize)
        VY_LOG_ERR("Memory-access Error, addrOffset:0x%x, mallocSize:%d,pstNodeCur->start:0x%lx, "
                   "pstNodeCur->size:%d!\n",
                   addrOffset, static_cast<int>(mallocSize),
                   static_cast<unsigned long>(pstNodeCur->start),
                   static_cast<int>(pstNodeCur->size));
    VerIdAzav_ListMgr_deleteListNode(pstUsed, pstListNode);
    return 0;
}

} // namespace

extern "C" {

// On success the caller owns the pool and ends it with destroy; on failure *ppstMemMgr stays null.
// The range itself is described by memAddr and memSize and is not accessed.
VY_API int32_t VerIdAzav_MemMgr_create(MemMgr **ppstMemMgr, const char *pName, uint64_t memAddr,
                                       uint32_t memSize)
{
    VY_GUARD(!ppstMemMgr, "if (!ppstMemMgr)\n", -1);
    *ppstMemMgr = nullptr;
    MemMgr *pstMemMgr = static_cast<MemMgr *>(calloc(1, sizeof(MemMgr)));
    VY_GUARD(!pstMemMgr, "calloc() pstMemMgr Failed\n", -1);
    vy::copyTruncated(pstMemMgr->aName, sizeof(pstMemMgr->aName), pName ? pName : "None");
    pstMemMgr->memAddr = memAddr;
    pstMemMgr->memSize = memSize;

    ListMgrAttr stAttr{};
    stAttr.freeNode = MemMgr_freeUsedNode;
    stAttr.printNode = MemMgr_printUsedNode;
    stAttr.getNodeDataLen = MemMgr_getUsedNodeSize;
    stAttr.getNodeDataLen2 = MemMgr_getUsedNodeSize;
    VerIdAzav_ListMgr_create(&pstMemMgr->stListMgrUsed, "VyMemMgr", &stAttr);
    pthread_mutex_init(&pstMemMgr->mutex, nullptr);
    *ppstMemMgr = pstMemMgr;
    // Set last, after the list and the mutex exist, because the other calls rely on it before they
    // use either.
    pstMemMgr->bCreated = 1;
    return 0;
}

// An address inside [memAddr, memAddr + memSize); nothing is allocated from the heap for it.
VY_API int32_t VerIdAzav_MemMgr_malloc(MemMgr *pstMemMgr, uint32_t size, uint64_t *pAddr)
{
    VY_GUARD(!isCreated(pstMemMgr), "if (!pstMemMgr || !pstMemMgr->bCreated)!\n", -1);
    VY_GUARD(!pAddr, "if (!pAddr)\n", -1);
    // memSize does not change after create, so it can be compared before the mutex is taken.
    if (size == 0 || size > pstMemMgr->memSize) {
        VY_LOG_ERR("Invalid size: %d / %d!\n", static_cast<int>(size),
                   static_cast<int>(pstMemMgr->memSize));
        return -1;
    }
    const uint64_t mallocSize = roundUp4(size);
    ScopedLock lock(pstMemMgr->mutex);
    return MemMgr_malloc_noLock(pstMemMgr, mallocSize, pAddr);
}

// addr and size name a used block; a part of a block frees the whole block and logs.
VY_API int32_t VerIdAzav_MemMgr_free(MemMgr *pstMemMgr, uint64_t addr, uint32_t size)
{
    VY_GUARD(!isCreated(pstMemMgr), "if (!pstMemMgr || !pstMemMgr->bCreated)!\n", -1);
    if (size == 0 || size > pstMemMgr->memSize) {
        VY_LOG_ERR("Invalid size: %d / %d!\n", static_cast<int>(size),
                   static_cast<int>(pstMemMgr->memSize));
        return -1;
    }
    ScopedLock lock(pstMemMgr->mutex);
    return MemMgr_free_noLock(pstMemMgr, addr, size);
}

VY_API void VerIdAzav_MemMgr_printUsed(const char *pTitle, MemMgr *pstMemMgr)
{
    // The fields printed here are set once in create, so they are read without the pool's mutex.
    VY_GUARD(!isCreated(pstMemMgr), "if (!pstMemMgr || !pstMemMgr->bCreated)!\n", );
    VY_LOG_CONTENT("@%s->VerIdAzav_MemMgr_printUsed:\n", pTitle ? pTitle : "(null)");
    VY_LOG_CONTENT("\tmemAddr: 0x%lx\n", static_cast<unsigned long>(pstMemMgr->memAddr));
    VY_LOG_CONTENT("\tmemSize: %d\n", static_cast<int>(pstMemMgr->memSize));
    VY_LOG_CONTENT("\taName: %s\n", pstMemMgr->aName);
    VerIdAzav_ListMgr_print(pTitle, &pstMemMgr->stListMgrUsed);
}

// The pointer is invalid afterwards. No other thread may still be using the pool or waiting for
// its mutex.
VY_API int32_t VerIdAzav_MemMgr_destroy(MemMgr *pstMemMgr)
{
    VY_GUARD(!isCreated(pstMemMgr), "if (!pstMemMgr || !pstMemMgr->bCreated)!\n", -1);
    {
        // The inner block ends the lock before the mutex is destroyed: destroying a locked mutex
        // is undefined.
        ScopedLock lock(pstMemMgr->mutex);
        VerIdAzav_ListMgr_destroy(&pstMemMgr->stListMgrUsed);
        pstMemMgr->bCreated = 0;
    }
    pthread_mutex_destroy(&pstMemMgr->mutex);
    free(pstMemMgr);
    return 0;
}

} // extern "C"
