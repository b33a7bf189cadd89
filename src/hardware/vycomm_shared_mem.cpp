// SPDX-License-Identifier: MIT
// System V segments, and the circular byte areas of caller-owned SharedMemRing descriptors. No
// state, no locks. Invariant the ring operations keep: 0 <= offset < size; they refuse
// descriptors, positions and lengths that would reach outside the area, and null data pointers
// when there are bytes to move. Log lines name the exported functions (the descriptor and length
// checks are given the caller's name).
#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "internal/log.hpp"
#include "veridazav/print_buffer.h"
#include "veridazav/shared_mem.h"

namespace
{

// Owner only: other users' processes neither read nor change the stream unless the creator
// widens the permissions (shmctl IPC_SET).
constexpr int kSegmentMode = 0600;

// Whether the descriptor is one the ring operations may use; else an error line of pFunc says why.
bool isUsableRing(const char *pFunc, const SharedMemRing *pstRing)
{
    if (!pstRing) {
        VY_LOG_ERR_AT(pFunc, "if (!pstRing)\n");
        return false;
    }
    if (!pstRing->pAddr) {
        VY_LOG_ERR_AT(pFunc, "if (!pstRing->pAddr)\n");
        return false;
    }
    if (pstRing->size <= 0 || pstRing->offset < 0 || pstRing->offset >= pstRing->size) {
        VY_LOG_ERR_AT(pFunc, "Invalid ring, size:%d, offset:%d.\n", pstRing->size, pstRing->offset);
        return false;
    }
    return true;
}

// Whether len lies in 0 .. the area's size; else an error line of pFunc.
bool isLenInArea(const char *pFunc, int32_t len, const SharedMemRing *pstRing)
{
    if (len < 0 || len > pstRing->size) {
        VY_LOG_ERR_AT(pFunc, "Invalid len:%d, size:%d.\n", len, pstRing->size);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// IPC_PRIVATE makes a new segment on each call, with no key to look it up by, so another process
// needs the returned id to attach. Failure returns a negative value; 0 can be a valid id.
VY_API int32_t VerIdAzav_SharedMem_create(uint32_t size)
{
    int shmid = shmget(IPC_PRIVATE, size, kSegmentMode);
    if (shmid < 0)
        VY_LOG_ERR("shmget Failed, Error:%s\n", vy::errText(errno));
    return shmid;
}

// Null on failure, not shmat's all-ones value.
VY_API void *VerIdAzav_SharedMem_attach(int32_t shmid)
{
    // The null address lets the kernel choose the place, and flags of 0 attach for reading and
    // writing.
    void *pAddr = shmat(shmid, nullptr, 0);
    if (pAddr == reinterpret_cast<void *>(-1)) {
        VY_LOG_ERR("shmat Failed:%s.\n", vy::errText(errno));
        return nullptr;
    }
    return pAddr;
}

// Takes the address that attach returned. Detaching only ends this mapping; the segment itself
// stays until it is destroyed.
VY_API int32_t VerIdAzav_SharedMem_detach(const void *pAddr)
{
    if (shmdt(pAddr) != 0) {
        VY_LOG_ERR("shmdt Failed:%s.\n", vy::errText(errno));
        return -1;
    }
    return 0;
}

VY_API int32_t VerIdAzav_SharedMem_destroy(int32_t shmid)
{
    // IPC_RMID marks the segment for removal. Its memory goes away once the last process has
    // detached, so mappings that still exist keep working.
    if (shmctl(shmid, IPC_RMID, nullptr) != 0) {
        VY_LOG_ERR("shmctl(IPC_RMID) Failed:%s\n.", vy::errText(errno));
        return -1;
    }
    return 0;
}

VY_API void VerIdAzav_SharedMem_print(const char *pTitle, const SharedMemRing *pstRing,
                                      int32_t offset, uint32_t len)
{
    if (!isUsableRing(__func__, pstRing))
        return;
    const int32_t size = pstRing->size;
    if (offset >= size) {
        VY_LOG_ERR("Invalid offset:%d, size:%d.\n", offset, size);
        return;
    }
    if (len > static_cast<uint32_t>(size)) {
        VY_LOG_ERR("Invalid len:%u, size:%d.\n", len, size);
        return;
    }
    const char *pName = pTitle ? pTitle : "NULL";
    const int32_t start = offset < 0 ? pstRing->offset : offset;
    VY_LOG_INFO("at %s, offset: 0x%X(%d)\n", pName, static_cast<unsigned>(start), start);
    const uint32_t tail = static_cast<uint32_t>(size - start);
    if (len <= tail) {
        VerIdAzav_PrintBuffer_asHex(pName, pstRing->pAddr + start, static_cast<int32_t>(len));
        return;
    }
    VerIdAzav_PrintBuffer_asHex(pName, pstRing->pAddr + start, static_cast<int32_t>(tail));
    VerIdAzav_PrintBuffer_asHex(pName, pstRing->pAddr, static_cast<int32_t>(len - tail));
}

VY_API int32_t VerIdAzav_SharedMem_isValidHead(const SharedMemRing *pstRing, const void *pHead,
                                               int32_t len)
{
    if (!isUsableRing(__func__, pstRing))
        return VY_FALSE;
    if (len <= 0)
        return VY_TRUE;
    VY_GUARD(!pHead, "if (!pHead)\n", VY_FALSE);
    if (!isLenInArea(__func__, len, pstRing))
        return VY_FALSE;
    const uint8_t *pPattern = static_cast<const uint8_t *>(pHead);
    const int32_t tail = pstRing->size - pstRing->offset;
    const int32_t first = len < tail ? len : tail;
    if (memcmp(pstRing->pAddr + pstRing->offset, pPattern, static_cast<size_t>(first)) != 0)
        return VY_FALSE;
    if (memcmp(pstRing->pAddr, pPattern + first, static_cast<size_t>(len - first)) != 0)
        return VY_FALSE;
    return VY_TRUE;
}

VY_API int32_t VerIdAzav_SharedMem_readData(SharedMemRing *pstRing, void *pOut, int32_t len)
{
    if (!isUsableRing(__func__, pstRing))
        return -1;
    if (!isLenInArea(__func__, len, pstRing))
        return -1;
    if (len == 0)
        return 0;
    VY_GUARD(!pOut, "if (!pOut)\n", -1);
    uint8_t *pDst = static_cast<uint8_t *>(pOut);
    const int32_t tail = pstRing->size - pstRing->offset;
    if (tail < len) {
        memcpy(pDst, pstRing->pAddr + pstRing->offset, static_cast<size_t>(tail));
        memcpy(pDst + tail, pstRing->pAddr, static_cast<size_t>(len - tail));
        pstRing->offset = len - tail;
    } else {
        memcpy(pDst, pstRing->pAddr + pstRing->offset, static_cast<size_t>(len));
        pstRing->offset = len == tail ? 0 : pstRing->offset + len;
    }
    return len;
}

VY_API int32_t VerIdAzav_SharedMem_readData_Shared(const SharedMemRing *pstRing,
                                                   SharedMemView *pstView)
{
    if (!isUsableRing(__func__, pstRing))
        return -1;
    VY_GUARD(!pstView, "if (!pstView)\n", -1);
    pstView->pData = pstRing->pAddr + pstRing->offset;
    pstView->dataLen = static_cast<uint32_t>(pstRing->size - pstRing->offset);
    return static_cast<int32_t>(pstView->dataLen);
}

VY_API int32_t VerIdAzav_SharedMem_modify(const SharedMemRing *pstRing, uint32_t offset,
                                          const void *pData, int32_t len)
{
    if (!isUsableRing(__func__, pstRing))
        return -1;
    const int32_t size = pstRing->size;
    if (offset >= static_cast<uint32_t>(size)) {
        VY_LOG_ERR("Invalid offset:%u, size:%d.\n", offset, size);
        return -1;
    }
    if (len <= 0)
        return 0;
    VY_GUARD(!pData, "if (!pData)\n", -1);
    if (!isLenInArea(__func__, len, pstRing))
        return -1;
    const uint8_t *pSrc = static_cast<const uint8_t *>(pData);
    const int32_t tail = size - static_cast<int32_t>(offset);
    const int32_t first = len < tail ? len : tail;
    memcpy(pstRing->pAddr + offset, pSrc, static_cast<size_t>(first));
    memcpy(pstRing->pAddr, pSrc + first, static_cast<size_t>(len - first));
    return 0;
}

// One subtraction suffices: with dataLen <= size the position stays inside the area.
VY_API int32_t VerIdAzav_SharedMem_releaseShared(SharedMemRing *pstRing,
                                                 const SharedMemView *pstView)
{
    if (!isUsableRing(__func__, pstRing))
        return -1;
    VY_GUARD(!pstView, "if (!pstView)\n", -1);
    const uint32_t dataLen = pstView->dataLen;
    if (dataLen > static_cast<uint32_t>(pstRing->size)) {
        VY_LOG_ERR("Invalid dataLen:%u, size:%d.\n", dataLen, pstRing->size);
        return -1;
    }
    int64_t offset = static_cast<int64_t>(pstRing->offset) + dataLen;
    if (offset >= pstRing->size)
        offset -= pstRing->size;
    pstRing->offset = static_cast<int32_t>(offset);
    return 0;
}

} // extern "C"
