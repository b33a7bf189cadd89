// SPDX-License-Identifier: MIT
// Byte ring: forward and backward writes, frames cut out (in place or copied) or recorded at write
// time, shared regions, packets by sync word. WRAP_SAME: unread bytes from readPos up to writePos
// (equal: empty); WRAP_DIFF: from readPos to the end, then from 0 up to writePos (equal: full);
// CheckedRing asserts it and the recorded frames in the lock-held helpers. Lock order: the ring's,
// then its frame list's mutex. Printed, so fixed: RingBuffer_malloc, _free, _write_nolock,
// _writeBackward_nolock, _addReadPos, _findFrameEnd, _makeFrame_Diff, _findSyncWord, _getPacketLen.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "veridazav/list.h"
#include "veridazav/packet.h"
#include "veridazav/print_buffer.h"
#include "veridazav/ring_buffer.h"

#include "internal/check.hpp"
#include "internal/lock.hpp"
#include "internal/log.hpp"
#include "internal/wire.hpp"

namespace
{

using vy::wire::kSyncLen;

constexpr uint32_t kSyncWindow = 1024;
constexpr int32_t kWindowOnStack = 256;

// Result of a marker search: position reached, bytes stepped over, and what the callback said.
struct MatchOut {
    uint32_t pos;
    uint32_t scanned;
    uint32_t frameLen;
    uint32_t headLen;
};

inline void copyBytes(uint8_t *pDst, const uint8_t *pSrc, uint32_t n)
{
    if (n)
        memcpy(pDst, pSrc, n);
}

inline unsigned long addrOf(const void *p)
{
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
}

// Position pos + delta folded into 0 .. bufSize - 1 (bufSize > 0).
inline uint32_t wrapPos(int64_t pos, uint32_t bufSize)
{
    int64_t m = pos % static_cast<int64_t>(bufSize);
    return static_cast<uint32_t>(m < 0 ? m + bufSize : m);
}

// The wrap state's invariants: both positions inside the storage (0 without storage), the unread
// bytes as the wrap state says (WRAP_SAME: readPos <= writePos; WRAP_DIFF: writePos <= readPos),
// and every recorded frame inside the storage, no longer than it.
[[maybe_unused]] bool holdsInvariants(const RingBuffer *pstRingBuf)
{
    const uint32_t bufSize = pstRingBuf->bufSize;
    const uint32_t r = pstRingBuf->readPos;
    const uint32_t w = pstRingBuf->writePos;
    if (bufSize == 0 ? (r != 0 || w != 0) : (r >= bufSize || w >= bufSize))
        return false;
    if (pstRingBuf->eRwWrap == WRAP_SAME ? r > w : pstRingBuf->eRwWrap != WRAP_DIFF || w > r)
        return false;
    const ListMgr *pstList = &pstRingBuf->stFrameList;
    if (!pstList->bCreated)
        return true;
    const ListNode *pstHead = reinterpret_cast<const ListNode *>(&pstList->stHead);
    int32_t nNodes = 0;
    for (const ListNode *p = pstHead->pNext; p != pstHead; p = p->pNext, ++nNodes) {
        const FrameNode *pstNode = static_cast<const FrameNode *>(p->pNode);
        if (!p->pNext || !pstNode || pstNode->frameOff >= bufSize || pstNode->nDataLen > bufSize)
            return false;
    }
    return nNodes == pstList->nodeCount;
}

// Checks the invariants where it is made and where it goes out of scope: the entry and exit of a
// helper that runs under the ring's lock (in the instrumented builds; nothing elsewhere).
class CheckedRing
{
  public:
    explicit CheckedRing(const RingBuffer *pstRingBuf) : p_(pstRingBuf)
    {
        VY_CHECK(holdsInvariants(p_));
    }
    ~CheckedRing() { VY_CHECK(holdsInvariants(p_)); }
    CheckedRing(const CheckedRing &) = delete;
    CheckedRing &operator=(const CheckedRing &) = delete;

  private:
    const RingBuffer *p_;
};

int32_t RingBuffer_malloc(uint64_t *pPhyAddr, uint8_t **ppVirtAddr, uint32_t size)
{
    uint8_t *p = static_cast<uint8_t *>(malloc(size ? size : 1));
    if (!p) {
        VY_LOG_ERR("malloc() Failed, size: %d!\n", size);
        return -1;
    }
    *pPhyAddr = 0;
    *ppVirtAddr = p;
    VY_LOG_DBG("malloc addr: 0x%lx.\n", addrOf(p));
    return 0;
}

void RingBuffer_free(uint64_t pPhyAddr, uint8_t *pVirtAddr)
{
    (void)pPhyAddr;
    VY_LOG_DBG("free addr: 0x%lx.\n", addrOf(pVirtAddr));
    free(pVirtAddr);
}

int32_t freeFrameNode(void *pNode)
{
    free(pNode);
    return 0;
}

uint32_t readAvailable_noLock(const RingBuffer *pstRingBuf)
{
    if (pstRingBuf->eRwWrap == WRAP_DIFF)
        return pstRingBuf->bufSize + pstRingBuf->writePos - pstRingBuf->readPos;
    return pstRingBuf->writePos - pstRingBuf->readPos;
}

uint32_t writeAvailable_noLock(const RingBuffer *pstRingBuf)
{
    return pstRingBuf->bufSize - readAvailable_noLock(pstRingBuf);
}

// Unread bytes that lie in one piece from readPos.
uint32_t contiguous_noLock(const RingBuffer *pstRingBuf)
{
    uint32_t end = pstRingBuf->eRwWrap == WRAP_DIFF ? pstRingBuf->bufSize : pstRingBuf->writePos;
    return end - pstRingBuf->readPos;
}

// A write that did not fit, as a line of the writer pFunc.
void logNoSpace(const char *pFunc, const RingBuffer *pstRingBuf, uint32_t n, uint32_t margin,
                const char *pTag)
{
    VY_LOG_ERR_AT(pFunc,
                  "aName: %s, No Enough Space, writeSize:%d > margin:%d, writeAvailable: %d %s.\n",
                  pstRingBuf->aName, n, margin, writeAvailable_noLock(pstRingBuf), pTag);
}

uint32_t RingBuffer_write_nolock(RingBuffer *pstRingBuf, const uint8_t *pData, uint32_t n)
{
    CheckedRing check(pstRingBuf);
    uint8_t *pBase = pstRingBuf->pVirtAddr;
    if (pstRingBuf->eRwWrap != WRAP_DIFF) {
        uint32_t tail = pstRingBuf->bufSize - pstRingBuf->writePos;
        if (n <= tail) {
            copyBytes(pBase + pstRingBuf->writePos, pData, n);
            pstRingBuf->writePos += n;
            if (pstRingBuf->writePos == pstRingBuf->bufSize) {
                pstRingBuf->writePos = 0;
                pstRingBuf->eRwWrap = WRAP_DIFF;
            }
            return n;
        }
        copyBytes(pBase + pstRingBuf->writePos, pData, tail);
        pstRingBuf->writePos = 0;
        pstRingBuf->eRwWrap = WRAP_DIFF;
        uint32_t rest = n - tail;
        if (rest <= pstRingBuf->readPos) {
            copyBytes(pBase, pData + tail, rest);
            pstRingBuf->writePos = rest;
            return n;
        }
        uint32_t margin = pstRingBuf->readPos;
        copyBytes(pBase, pData + tail, margin);
        pstRingBuf->writePos = margin;
        logNoSpace(__func__, pstRingBuf, n, margin, "<<001>>");
        return tail + margin;
    }
    uint32_t room = pstRingBuf->readPos - pstRingBuf->writePos;
    if (n <= room) {
        copyBytes(pBase + pstRingBuf->writePos, pData, n);
        pstRingBuf->writePos += n;
        return n;
    }
    copyBytes(pBase + pstRingBuf->writePos, pData, room);
    pstRingBuf->writePos = pstRingBuf->readPos;
    logNoSpace(__func__, pstRingBuf, n, room, "<<003>>");
    return room;
}

// Places n bytes right before readPos; what does not fit is the front of the input.
uint32_t RingBuffer_writeBackward_nolock(RingBuffer *pstRingBuf, const uint8_t *pData, uint32_t n)
{
    CheckedRing check(pstRingBuf);
    uint8_t *pBase = pstRingBuf->pVirtAddr;
    if (pstRingBuf->eRwWrap != WRAP_DIFF) {
        if (n <= pstRingBuf->readPos) {
            copyBytes(pBase + pstRingBuf->readPos - n, pData, n);
            pstRingBuf->readPos -= n;
            return n;
        }
        uint32_t oldReadPos = pstRingBuf->readPos;
        copyBytes(pBase, pData + n - oldReadPos, oldReadPos);
        pstRingBuf->readPos = 0;
        pstRingBuf->eRwWrap = WRAP_DIFF;
        uint32_t rest = n - oldReadPos;
        uint32_t room = pstRingBuf->bufSize - pstRingBuf->writePos;
        if (rest <= room) {
            copyBytes(pBase + pstRingBuf->bufSize - rest, pData, rest);
            pstRingBuf->readPos = pstRingBuf->bufSize - rest;
            return n;
        }
        copyBytes(pBase + pstRingBuf->writePos, pData + rest - room, room);
        pstRingBuf->readPos = pstRingBuf->writePos;
        logNoSpace(__func__, pstRingBuf, n, room, "<<001>>");
        return oldReadPos + room;
    }
    uint32_t room = pstRingBuf->readPos - pstRingBuf->writePos;
    if (n <= room) {
        copyBytes(pBase + pstRingBuf->readPos - n, pData, n);
        pstRingBuf->readPos -= n;
        return n;
    }
    copyBytes(pBase + pstRingBuf->writePos, pData + n - room, room);
    pstRingBuf->readPos = pstRingBuf->writePos;
    logNoSpace(__func__, pstRingBuf, n, room, "<<003>>");
    return room;
}

// The shared region: up to maxLen of the unread bytes that lie in one piece from readPos, as
// physical (and virtual, when asked) addresses; yields its length, 0 when nothing is unread.
uint32_t sharedRegion_noLock(const RingBuffer *pstRingBuf, uint32_t maxLen, uint64_t *pPhyAddr,
                             uint8_t **ppVirtAddr)
{
    uint32_t contiguous = contiguous_noLock(pstRingBuf);
    *pPhyAddr = pstRingBuf->pPhyAddr + pstRingBuf->readPos;
    if (ppVirtAddr)
        *ppVirtAddr = pstRingBuf->pVirtAddr + pstRingBuf->readPos;
    return maxLen < contiguous ? maxLen : contiguous;
}

// A plain write under the lock: the bytes written, -1 when nothing fitted.
int32_t writeLocked(RingBuffer *pstRingBuf, const uint8_t *pData, uint32_t n,
                    uint32_t (*writeFn)(RingBuffer *, const uint8_t *, uint32_t))
{
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    uint32_t written = writeFn(pstRingBuf, pData, n);
    return written ? static_cast<int32_t>(written) : -1;
}

// Peek: copies up to w unread bytes without consuming them.
uint32_t peek_noLock(RingBuffer *pstRingBuf, uint8_t *pDst, uint32_t w)
{
    const uint8_t *pBase = pstRingBuf->pVirtAddr;
    uint32_t contiguous = contiguous_noLock(pstRingBuf);
    if (w <= contiguous) {
        copyBytes(pDst, pBase + pstRingBuf->readPos, w);
        return w;
    }
    copyBytes(pDst, pBase + pstRingBuf->readPos, contiguous);
    uint32_t total = contiguous;
    if (pstRingBuf->eRwWrap == WRAP_DIFF && pstRingBuf->writePos > 0) {
        uint32_t more = w - contiguous;
        if (more > pstRingBuf->writePos)
            more = pstRingBuf->writePos;
        copyBytes(pDst + contiguous, pBase, more);
        total += more;
    }
    return total;
}

// Consume: more than is readable empties the ring and logs.
int32_t RingBuffer_addReadPos(RingBuffer *pstRingBuf, uint32_t nBytes)
{
    CheckedRing check(pstRingBuf);
    uint32_t contiguous = contiguous_noLock(pstRingBuf);
    if (nBytes <= contiguous) {
        pstRingBuf->readPos += nBytes;
        if (nBytes > 0 && pstRingBuf->readPos == pstRingBuf->bufSize) {
            VY_LOG_INFO("aName: %s, eRwRrap:%d, nBytes: %d, writeAvailable: %d, readAvailable: %d, "
                        "writePos: %d, readPos: %d.\n",
                        pstRingBuf->aName, pstRingBuf->eRwWrap, nBytes,
                        writeAvailable_noLock(pstRingBuf), readAvailable_noLock(pstRingBuf),
                        pstRingBuf->writePos, pstRingBuf->readPos);
            pstRingBuf->readPos = 0;
            pstRingBuf->eRwWrap = WRAP_SAME;
        }
        return 0;
    }
    if (pstRingBuf->eRwWrap != WRAP_DIFF) {
        VY_LOG_ERR("aName: %s, Some Wrong, nBytes:%d > availBytes:%d <WRAP_SAME>.\n",
                   pstRingBuf->aName, nBytes, contiguous);
        VY_LOG_ERR("aName: %s, eRwRrap:%d, writeAvailable: %d, readAvailable: %d, writePos: %d, "
                   "readPos: %d <<<001>>>.\n",
                   pstRingBuf->aName, pstRingBuf->eRwWrap, writeAvailable_noLock(pstRingBuf),
                   readAvailable_noLock(pstRingBuf), pstRingBuf->writePos, pstRingBuf->readPos);
        pstRingBuf->readPos = pstRingBuf->writePos;
        return 0;
    }
    uint32_t rest = nBytes - contiguous;
    if (pstRingBuf->writePos < rest) {
        VY_LOG_ERR(
            "aName: %s, Some Wrong, writePos:%d < nBytes:%d - availBytes:%d=%d <WRAP_DIFF>.\n",
            pstRingBuf->aName, pstRingBuf->writePos, nBytes, contiguous, rest);
        VY_LOG_ERR("aName: %s, eRwRrap:%d, writeAvailable: %d, readAvailable: %d, writePos: %d, "
                   "readPos: %d <<<002>>>.\n",
                   pstRingBuf->aName, pstRingBuf->eRwWrap, writeAvailable_noLock(pstRingBuf),
                   readAvailable_noLock(pstRingBuf), pstRingBuf->writePos, pstRingBuf->readPos);
        rest = pstRingBuf->writePos;
    }
    pstRingBuf->readPos = rest;
    pstRingBuf->eRwWrap = WRAP_SAME;
    return 0;
}

// Drops the newest n bytes.
void subWritePos_noLock(RingBuffer *pstRingBuf, uint32_t n)
{
    CheckedRing check(pstRingBuf);
    uint32_t back = pstRingBuf->eRwWrap == WRAP_DIFF ? pstRingBuf->writePos
                                                     : pstRingBuf->writePos - pstRingBuf->readPos;
    if (n <= back) {
        pstRingBuf->writePos -= n;
        return;
    }
    if (pstRingBuf->eRwWrap != WRAP_DIFF) {
        pstRingBuf->writePos = pstRingBuf->readPos;
        return;
    }
    pstRingBuf->eRwWrap = WRAP_SAME;
    uint32_t rest = n - back;
    if (rest <= pstRingBuf->bufSize - pstRingBuf->readPos)
        pstRingBuf->writePos = pstRingBuf->bufSize - rest;
    else
        pstRingBuf->writePos = pstRingBuf->readPos;
}

// The nLen bytes at pos as one contiguous block: in place, or copied into pTmp when they run
// across the end of the storage.
const uint8_t *windowAt(const RingBuffer *pstRingBuf, uint32_t pos, uint32_t nLen, uint8_t *pTmp)
{
    if (static_cast<uint64_t>(pos) + nLen <= pstRingBuf->bufSize)
        return pstRingBuf->pVirtAddr + pos;
    uint32_t first = pstRingBuf->bufSize - pos;
    memcpy(pTmp, pstRingBuf->pVirtAddr + pos, first);
    memcpy(pTmp + first, pstRingBuf->pVirtAddr, nLen - first);
    return pTmp;
}

// Scratch block for wrapped windows: on the stack when small, else one heap block per search.
class WindowBuf
{
  public:
    explicit WindowBuf(int32_t nLen) : p_(nLen <= kWindowOnStack ? a_ : nullptr), nLen_(nLen) {}
    ~WindowBuf()
    {
        if (p_ != a_)
            free(p_);
    }
    WindowBuf(const WindowBuf &) = delete;
    WindowBuf &operator=(const WindowBuf &) = delete;
    uint8_t *get()
    {
        if (!p_)
            p_ = static_cast<uint8_t *>(malloc(static_cast<size_t>(nLen_)));
        return p_;
    }

  private:
    uint8_t a_[kWindowOnStack];
    uint8_t *p_;
    int32_t nLen_;
};

int32_t findMatch(RingBuffer *pstRingBuf, const FindMatch *pstFindMatch, MatchOut *pstOut,
                  uint32_t offset, int32_t step, bool bContinue)
{
    int32_t nLen = pstFindMatch->nLen;
    uint32_t bufSize = pstRingBuf->bufSize;
    if (nLen < 1 || step == 0 || bufSize == 0)
        return -1;
    int64_t avail = static_cast<int64_t>(readAvailable_noLock(pstRingBuf)) - offset;
    int64_t p;
    if (step > 0)
        p = wrapPos(static_cast<int64_t>(pstRingBuf->readPos) + offset, bufSize);
    else
        p = wrapPos(static_cast<int64_t>(pstRingBuf->writePos) - nLen, bufSize);
    // Every window presented lies inside the unread bytes, in both directions.
    const int64_t limit = nLen;
    uint32_t scanned = 0;
    WindowBuf tmp(nLen);
    FrameMatch stMatch = {nullptr, nLen, 0, 0};
    while (avail >= limit && pstFindMatch->pMatchFuncPtr) {
        uint8_t *pTmp = nullptr;
        if (static_cast<uint64_t>(p) + nLen > bufSize && !(pTmp = tmp.get()))
            break;
        stMatch.pData = const_cast<uint8_t *>(
            windowAt(pstRingBuf, static_cast<uint32_t>(p), static_cast<uint32_t>(nLen), pTmp));
        stMatch.nLen = nLen;
        if (pstFindMatch->pMatchFuncPtr(pstFindMatch->pArg, &stMatch) == 0) {
            *pstOut = {static_cast<uint32_t>(p), scanned, stMatch.frameLen,
                       stMatch.headLen ? stMatch.headLen : static_cast<uint32_t>(nLen)};
            return 0;
        }
        if (!bContinue) {
            *pstOut = {static_cast<uint32_t>(p), scanned, 0, 0};
            return -1;
        }
        if (step > 0) {
            avail -= step;
            scanned += static_cast<uint32_t>(step);
        } else {
            avail += step;
        }
        p = wrapPos(p + step, bufSize);
    }
    *pstOut = {static_cast<uint32_t>(p), scanned, 0, 0};
    return -1;
}

// True when the start window at pos is accepted by the start callback (no search configured:
// accepted).
bool matchesAt(RingBuffer *pstRingBuf, const FindMatch *pstFindMatch, uint32_t pos)
{
    int32_t nLen = pstFindMatch->nLen;
    if (nLen <= 0 || !pstFindMatch->pMatchFuncPtr)
        return true;
    if (static_cast<uint32_t>(nLen) > pstRingBuf->bufSize || pos >= pstRingBuf->bufSize)
        return false;
    WindowBuf tmp(nLen);
    uint8_t *pTmp = nullptr;
    if (static_cast<uint64_t>(pos) + nLen > pstRingBuf->bufSize && !(pTmp = tmp.get()))
        return false;
    FrameMatch stMatch = {
        const_cast<uint8_t *>(windowAt(pstRingBuf, pos, static_cast<uint32_t>(nLen), pTmp)), nLen,
        0, 0};
    return pstFindMatch->pMatchFuncPtr(pstFindMatch->pArg, &stMatch) == 0;
}

// End of a frame whose start was found (offsets relative to readPos). 0 with the end position,
// -1 when the frame is incomplete, -2 when the start declared no length, -3 when the declared
// length reaches beyond what the ring can ever hold.
int32_t RingBuffer_findFrameEnd(RingBuffer *pstRingBuf, const FindFrame *pstFindFrame,
                                const MatchOut *pstStart, int32_t step, uint32_t *pEndPos)
{
    if (static_cast<int32_t>(pstStart->frameLen) <= 0)
        return -2;
    uint32_t bufSize = pstRingBuf->bufSize;
    int64_t readable = readAvailable_noLock(pstRingBuf);
    int64_t e = static_cast<int64_t>(pstStart->scanned) + pstStart->headLen + pstStart->frameLen;
    const FindMatch *pstEnd = &pstFindFrame->stFindEnd;
    if (e + pstEnd->nLen > readable) {
        // Waiting for such a frame would wedge the stream, as the ring fills up in front of it.
        if (e > bufSize)
            return -3;
        if (e > readable)
            return -1;
        *pEndPos = wrapPos(pstRingBuf->readPos + e, bufSize);
        return 0;
    }
    MatchOut stEnd = {};
    int32_t res = findMatch(pstRingBuf, pstEnd, &stEnd, static_cast<uint32_t>(e), step, false);
    if (res != 0)
        res = findMatch(pstRingBuf, pstEnd, &stEnd, pstStart->scanned + pstStart->headLen, step,
                        true);
    if (res != 0) {
        *pEndPos = wrapPos(pstRingBuf->readPos + e, bufSize);
        return 0;
    }
    uint32_t endPos = stEnd.pos;
    if (pstEnd->bInclude) {
        // The callback saw only the window, which lies in the unread bytes: a longer match would
        // end the frame behind the data.
        uint32_t nMatched = stEnd.headLen < static_cast<uint32_t>(pstEnd->nLen)
                                ? stEnd.headLen
                                : static_cast<uint32_t>(pstEnd->nLen);
        endPos = wrapPos(static_cast<int64_t>(endPos) + nMatched, bufSize);
    }
    *pEndPos = endPos;
    uint32_t nUsedBytesEnd = wrapPos(static_cast<int64_t>(endPos) - pstRingBuf->readPos, bufSize);
    VY_LOG_DBG("aName:%s endPos: %d(0x%X), nUsedBytesEnd: %d, pstRingBuf->readPos: %d(0x%X) "
               "bufSize:%d writePos:%d.\n",
               pstRingBuf->aName, endPos, endPos, nUsedBytesEnd, pstRingBuf->readPos,
               pstRingBuf->readPos, bufSize, pstRingBuf->writePos);
    return 0;
}

// A frame that runs across the end of the storage, from s to the wrapped end e, copied into one
// block (the caller's when it preset one that is large enough).
int32_t RingBuffer_makeFrame_Diff(RingBuffer *pstRingBuf, Frame *pstFrame, uint32_t s, uint32_t e)
{
    uint32_t bufSize = pstRingBuf->bufSize;
    uint32_t size = e - s + bufSize;
    pstFrame->pRingBuf = nullptr;
    if (pstFrame->nBufSize && pstFrame->pBuf) {
        if (pstFrame->nBufSize < size) {
            VY_LOG_ERR("Too small pstFrame->nBufSize: %d, availBytes: %d!\n", pstFrame->nBufSize,
                       size);
            return -1;
        }
    } else {
        uint8_t *pBuf = static_cast<uint8_t *>(malloc(size));
        if (!pBuf) {
            VY_LOG_ERR("malloc() pstFrame->pBuf Failed, availBytes: %d!\n", size);
            return -1;
        }
        pstFrame->pBuf = pBuf;
        pstFrame->nBufSize = size;
    }
    memcpy(pstFrame->pBuf, pstRingBuf->pVirtAddr + s, bufSize - s);
    copyBytes(pstFrame->pBuf + (bufSize - s), pstRingBuf->pVirtAddr, e);
    pstFrame->nDataLen = size;
    return 0;
}

// A frame that lies in one piece, handed out in place.
void makeFrameSame(RingBuffer *pstRingBuf, Frame *pstFrame, uint32_t s, uint32_t nDataLen)
{
    pstFrame->nBufSize = 0;
    pstFrame->pBuf = nullptr;
    pstFrame->pRingBuf = pstRingBuf->pVirtAddr + s;
    pstFrame->nDataLen = nDataLen;
}

// Writes after the newest (direction > 0) or before the oldest byte and records the frames found
// in what was written; the checks are the caller's.
int32_t writeAndRecord(RingBuffer *pstRingBuf, const uint8_t *pData, uint32_t writeSize,
                       FindFrame *pstFindFrame, int32_t direction)
{
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    pstRingBuf->nInterval = pstFindFrame->nInterval;
    if (direction > 0)
        RingBuffer_write_nolock(pstRingBuf, pData, writeSize);
    else
        RingBuffer_writeBackward_nolock(pstRingBuf, pData, writeSize);
    return VerIdAzav_RingBuffer_addList(pstRingBuf, pstFindFrame, direction);
}

// A recorded frame lies in the unread bytes unless plain reads have consumed it since; moving a
// position to such a frame would corrupt the ring, so its node is only dropped.
bool isUnread(const RingBuffer *pstRingBuf, const FrameNode *pstNode)
{
    uint32_t bufSize = pstRingBuf->bufSize;
    if (pstNode->frameOff >= bufSize)
        return false;
    uint64_t rel =
        (static_cast<uint64_t>(pstNode->frameOff) + bufSize - pstRingBuf->readPos) % bufSize;
    return rel + pstNode->nDataLen <= readAvailable_noLock(pstRingBuf);
}

// First offset below count at which the pattern starts in p (count + 7 bytes readable), or -1.
int64_t scanSyncWord(const uint8_t *p, uint32_t count, const uint8_t *pSyncWord)
{
    const uint8_t *q = p;
    const uint8_t *pEnd = p + count;
    while (q < pEnd) {
        q = static_cast<const uint8_t *>(memchr(q, pSyncWord[0], static_cast<size_t>(pEnd - q)));
        if (!q)
            return -1;
        if (VerIdAzav_Packet_matchSyncWord(q, pSyncWord) == VY_TRUE)
            return q - p;
        ++q;
    }
    return -1;
}

// Moves the read position to the next sync word; bytes in front of it are consumed, and of a
// window without one all but the last 7 bytes (which may begin a sync word). The window of up to
// 1024 unread bytes is searched where it lies in the storage; only the few bytes around the end
// of the storage are copied.
int32_t RingBuffer_findSyncWord(RingBuffer *pstRingBuf, const uint8_t *pSyncWord)
{
    CheckedRing check(pstRingBuf);
    for (;;) {
        uint32_t readable = readAvailable_noLock(pstRingBuf);
        uint32_t n = readable < kSyncWindow ? readable : kSyncWindow;
        if (n < kSyncLen)
            return -1;
        const uint8_t *pBase = pstRingBuf->pVirtAddr;
        const uint8_t *pFirst = pBase + pstRingBuf->readPos;
        uint32_t contiguous = contiguous_noLock(pstRingBuf);
        uint32_t c1 = n < contiguous ? n : contiguous; // window bytes before the end of storage
        uint32_t nCand = n - (kSyncLen - 1);           // candidate offsets 0 .. n - 8
        // Candidates wholly in the first piece, then those across the end, then the rest.
        uint32_t inFirst = c1 >= kSyncLen ? c1 - (kSyncLen - 1) : 0;
        if (inFirst > nCand)
            inFirst = nCand;
        int64_t i = scanSyncWord(pFirst, inFirst, pSyncWord);
        uint32_t across = c1 < nCand ? c1 : nCand;
        if (i < 0 && across > inFirst) {
            uint8_t aJoin[2 * kSyncLen];
            uint32_t nHead = c1 - inFirst;
            uint32_t nTail = n - c1 < kSyncLen - 1 ? n - c1 : kSyncLen - 1;
            memcpy(aJoin, pFirst + inFirst, nHead);
            memcpy(aJoin + nHead, pBase, nTail);
            int64_t j = scanSyncWord(aJoin, across - inFirst, pSyncWord);
            if (j >= 0)
                i = inFirst + j;
        }
        if (i < 0 && nCand > c1) {
            int64_t j = scanSyncWord(pBase, nCand - c1, pSyncWord);
            if (j >= 0)
                i = c1 + j;
        }
        if (i >= 0) {
            if (i > 0) {
                VY_LOG_ERR("aName: %s, i: %d <<<01>>>.\n", pstRingBuf->aName,
                           static_cast<uint32_t>(i));
                RingBuffer_addReadPos(pstRingBuf, static_cast<uint32_t>(i));
            }
            return 0;
        }
        VY_LOG_ERR("aName: %s, i: %d <<<02>>>.\n", pstRingBuf->aName, nCand);
        RingBuffer_addReadPos(pstRingBuf, nCand);
    }
}

// Reads the length of the packet at the read position: 0 with the length (or -1 when the length
// and its complement disagree), -1 when the header is not there.
int32_t RingBuffer_getPacketLen(RingBuffer *pstRingBuf, const uint8_t *pSyncWord, int32_t *pPackLen)
{
    uint8_t aHead[vy::wire::kLenHeadLen];
    uint32_t n = peek_noLock(pstRingBuf, aHead, sizeof(aHead));
    if (n < sizeof(aHead)) {
        VY_LOG_ERR("Not enough data: %d.\n", n);
        return -1;
    }
    if (VerIdAzav_Packet_matchSyncWord(aHead, pSyncWord) != VY_TRUE) {
        VerIdAzav_PrintBuffer_asHex("RingBuffer_getPacketLen(), Invalid SyncChar", aHead,
                                    static_cast<int32_t>(sizeof(aHead)));
        return -1;
    }
    *pPackLen = VerIdAzav_Packet_getLen(aHead + vy::wire::kOffLen);
    return 0;
}

// Consumes n bytes from the side a search started at: the oldest (step > 0) or the newest.
void dropBytes_noLock(RingBuffer *pstRingBuf, uint32_t n, int32_t step)
{
    if (step > 0)
        RingBuffer_addReadPos(pstRingBuf, n);
    else
        subWritePos_noLock(pstRingBuf, n);
}

// The recorded frame at the searched side: the oldest (step > 0) or the newest; null when none.
FrameNode *sideFrame(ListMgr *pstList, int32_t step)
{
    void *pNode = nullptr;
    int32_t res = step > 0 ? VerIdAzav_ListMgr_getFirstNode(pstList, &pNode)
                           : VerIdAzav_ListMgr_getLastNode(pstList, &pNode);
    return res == 0 ? static_cast<FrameNode *>(pNode) : nullptr;
}

// Moves the position of the searched side to a recorded frame: the read position to its start
// when bytes in front are dropped (step > 0), the write position to its end (step < 0).
void moveToFrame_noLock(RingBuffer *pstRingBuf, const FrameNode *pstNode, int32_t step,
                        bool bDropLeading)
{
    if (step > 0) {
        if (!bDropLeading)
            return;
        if (pstRingBuf->readPos > pstNode->frameOff)
            pstRingBuf->eRwWrap = WRAP_SAME;
        pstRingBuf->readPos = pstNode->frameOff;
        return;
    }
    uint32_t writePos = static_cast<uint32_t>(
        (static_cast<uint64_t>(pstNode->frameOff) + pstNode->nDataLen) % pstRingBuf->bufSize);
    if (pstRingBuf->writePos < writePos)
        pstRingBuf->eRwWrap = WRAP_SAME;
    pstRingBuf->writePos = writePos;
}

// Hands out a recorded frame: in place, or copied when it runs across the end of the storage. -1
// for a frame that cannot be copied or has no bytes (an error line of pFunc).
int32_t handOutRecorded(const char *pFunc, RingBuffer *pstRingBuf, Frame *pstFrame,
                        FrameNode *pstNode)
{
    const uint32_t bufSize = pstRingBuf->bufSize;
    pstFrame->pstNode = pstNode;
    uint64_t endPos = static_cast<uint64_t>(pstNode->frameOff) + pstNode->nDataLen;
    if (endPos > bufSize) {
        if (RingBuffer_makeFrame_Diff(pstRingBuf, pstFrame, pstNode->frameOff,
                                      static_cast<uint32_t>(endPos - bufSize)) == 0)
            return 0;
    } else if (endPos > pstNode->frameOff) {
        makeFrameSame(pstRingBuf, pstFrame, pstNode->frameOff, pstNode->nDataLen);
        return 0;
    } else {
        VY_LOG_ERR_AT(pFunc, "Invalid if (endPos: %d <= startPos: %d) <WRAP_SAME>!\n",
                      static_cast<uint32_t>(endPos), pstNode->frameOff);
    }
    pstFrame->pstNode = nullptr;
    return -1;
}

// The frame search of a ring with a frame list: the recorded frame at the searched side. Nodes
// whose frame was consumed meanwhile are dropped; so are those whose start no longer matches,
// with their bytes, and those that cannot be handed out.
int32_t takeRecordedFrame(const char *pFunc, RingBuffer *pstRingBuf, Frame *pstFrame,
                          const FindFrame *pstFindFrame)
{
    CheckedRing check(pstRingBuf);
    const int32_t step = pstFindFrame->nInterval;
    ListMgr *pstList = &pstRingBuf->stFrameList;
    while (FrameNode *pstNode = sideFrame(pstList, step)) {
        if (isUnread(pstRingBuf, pstNode)) {
            moveToFrame_noLock(pstRingBuf, pstNode, step, pstFindFrame->bDropLeading);
            if (!matchesAt(pstRingBuf, &pstFindFrame->stFindStart, pstNode->frameOff))
                dropBytes_noLock(pstRingBuf, pstNode->nDataLen, step);
            else if (handOutRecorded(pFunc, pstRingBuf, pstFrame, pstNode) == 0)
                return 0;
        }
        VerIdAzav_ListMgr_deleteNode(pstList, pstNode);
    }
    return -1;
}

// The end of a frame whose start the stream search found (as findFrameEnd). Searching newest
// first steps over nothing from the read position: the frame's end lies behind the start that was
// found, wherever that is.
int32_t streamFrameEnd(RingBuffer *pstRingBuf, const FindFrame *pstFindFrame,
                       const MatchOut &stStart, uint32_t *pEndPos)
{
    const int32_t step = pstFindFrame->nInterval;
    MatchOut stAt = stStart;
    if (step < 0 && pstFindFrame->stFindStart.nLen > 0)
        stAt.scanned =
            wrapPos(static_cast<int64_t>(stStart.pos) - pstRingBuf->readPos, pstRingBuf->bufSize);
    return RingBuffer_findFrameEnd(pstRingBuf, pstFindFrame, &stAt, step, pEndPos);
}

// Where the frame found by the stream search starts. Oldest first, the bytes in front of it go
// (with the marker when it is not part of the frame, the bytes before it when bDropLeading); false
// when nothing would remain after the marker yet, which is then kept for the next read.
bool streamFrameStart(RingBuffer *pstRingBuf, const FindFrame *pstFindFrame,
                      const MatchOut &stMatch, uint32_t readable, uint32_t *pStartPos)
{
    const FindMatch *pstStart = &pstFindFrame->stFindStart;
    if (pstFindFrame->nInterval < 0) {
        *pStartPos = stMatch.pos;
        return true;
    }
    uint32_t headLen = stMatch.headLen;
    if (!headLen && pstStart->nLen > 0)
        headLen = static_cast<uint32_t>(pstStart->nLen);
    uint64_t consume = 0;
    if (!pstStart->bInclude)
        consume = static_cast<uint64_t>(stMatch.scanned) + headLen;
    else if (pstFindFrame->bDropLeading)
        consume = stMatch.scanned;
    if (consume && consume >= readable)
        return false;
    RingBuffer_addReadPos(pstRingBuf, static_cast<uint32_t>(consume));
    *pStartPos = pstRingBuf->readPos;
    return true;
}

// The frame search of a plain ring: the start marker (if any) from the searched side, then the
// end marker (if any) or the declared length. A start whose declared length cannot be met is
// stepped over, up to four tries; so is an empty frame, oldest first. Lines name pFunc.
int32_t searchFrame(const char *pFunc, RingBuffer *pstRingBuf, Frame *pstFrame,
                    const FindFrame *pstFindFrame)
{
    CheckedRing check(pstRingBuf);
    const FindMatch *pstStart = &pstFindFrame->stFindStart;
    const FindMatch *pstEnd = &pstFindFrame->stFindEnd;
    const int32_t step = pstFindFrame->nInterval;
    for (int attempt = 1;; ++attempt) {
        int64_t nMinLen = static_cast<int64_t>(pstStart->nLen) + pstEnd->nLen;
        if (nMinLen <= 0) {
            VY_LOG_ERR_AT(pFunc, "Invalid nMinLen: %d!\n", static_cast<int32_t>(nMinLen));
            return -1;
        }
        const uint32_t readable = readAvailable_noLock(pstRingBuf);
        if (readable < nMinLen)
            return -1;
        MatchOut stMatch = {pstRingBuf->readPos, 0, 0, 0};
        if (pstStart->nLen > 0 && findMatch(pstRingBuf, pstStart, &stMatch, 0, step, true) != 0) {
            if (pstFindFrame->bDropLeading)
                RingBuffer_addReadPos(pstRingBuf, stMatch.scanned);
            return -1;
        }
        uint32_t endPos = pstRingBuf->writePos;
        if (pstEnd->nLen > 0) {
            int32_t res = streamFrameEnd(pstRingBuf, pstFindFrame, stMatch, &endPos);
            if (res == -2 || res == -3) {
                if (attempt >= 4)
                    return -1;
                RingBuffer_addReadPos(pstRingBuf, stMatch.scanned + stMatch.headLen);
                continue;
            }
            if (res != 0)
                return -1;
        }
        uint32_t startPos;
        if (!streamFrameStart(pstRingBuf, pstFindFrame, stMatch, readable, &startPos))
            return -1;
        // An end at the start is the whole storage only when the ring is full; otherwise the
        // frame is empty, and handing out bufSize bytes would consume data on release.
        if (endPos == startPos && readAvailable_noLock(pstRingBuf) != pstRingBuf->bufSize) {
            VY_LOG_ERR_AT(pFunc, "Invalid if (endPos: %d <= startPos: %d) <WRAP_SAME>!\n", endPos,
                          startPos);
            if (step < 0 || attempt >= 4)
                return -1;
            continue;
        }
        if (static_cast<int32_t>(endPos) <= static_cast<int32_t>(startPos))
            return RingBuffer_makeFrame_Diff(pstRingBuf, pstFrame, startPos, endPos);
        makeFrameSame(pstRingBuf, pstFrame, startPos, endPos - startPos);
        return 0;
    }
}

// A recording pass over written data (offsets relative to the read position, which the pass does
// not move): after the newest recorded frame up to the write position (direction > 0), or from
// the read position up to the oldest recorded frame, new nodes going in front of it in stream
// order.
struct RecordScan {
    int32_t direction;
    uint32_t readPos;
    uint32_t readable;
    uint32_t off;             // where the next search starts
    uint32_t limitPos;        // storage position where the written data ends
    uint32_t limitOff;        // the same relative to readPos
    ListNode *pstInsertAfter; // null: nodes go to the tail
    bool bBeforeOldest;       // a start found at limitOff is the oldest frame's own
};

RecordScan planRecording(RingBuffer *pstRingBuf, int32_t direction)
{
    ListMgr *pstList = &pstRingBuf->stFrameList;
    const uint32_t bufSize = pstRingBuf->bufSize;
    RecordScan stScan = {direction,
                         pstRingBuf->readPos,
                         readAvailable_noLock(pstRingBuf),
                         0,
                         pstRingBuf->writePos,
                         0,
                         nullptr,
                         false};
    void *pNode = nullptr;
    if (direction > 0) {
        if (VerIdAzav_ListMgr_getLastNode(pstList, &pNode) == 0 && pNode) {
            const FrameNode *pstLast = static_cast<const FrameNode *>(pNode);
            stScan.off = static_cast<uint32_t>((static_cast<uint64_t>(pstLast->frameOff) +
                                                pstLast->nDataLen + bufSize - stScan.readPos) %
                                               bufSize);
        }
    } else {
        if (VerIdAzav_ListMgr_getFirstNode(pstList, &pNode) == 0 && pNode) {
            stScan.limitPos = static_cast<const FrameNode *>(pNode)->frameOff;
            stScan.bBeforeOldest = true;
        }
        stScan.pstInsertAfter = reinterpret_cast<ListNode *>(&pstList->stHead);
    }
    stScan.limitOff = static_cast<uint32_t>(
        (static_cast<uint64_t>(stScan.limitPos) + bufSize - stScan.readPos) % bufSize);
    return stScan;
}

// The next frame of a recording pass: 0 with its start and end position, 1 when the pass is
// done, -1 when a search fails. A declared length no ring can hold marks a false start: the
// search goes on behind it.
int32_t findNextFrame(RingBuffer *pstRingBuf, const FindFrame *pstFindFrame, RecordScan *pstScan,
                      MatchOut *pstMatch, uint32_t *pEndPos)
{
    const FindMatch *pstStart = &pstFindFrame->stFindStart;
    const int32_t step = pstFindFrame->nInterval;
    for (;;) {
        if (pstScan->off >= pstScan->readable)
            return 1;
        *pstMatch = {
            wrapPos(static_cast<int64_t>(pstScan->readPos) + pstScan->off, pstRingBuf->bufSize), 0,
            0, 0};
        if (pstStart->nLen > 0 &&
            findMatch(pstRingBuf, pstStart, pstMatch, pstScan->off, step, true) != 0)
            return -1;
        pstMatch->scanned += pstScan->off;
        // Data put in front ends at the oldest recorded frame: a start found there is that
        // frame's own, not a new one.
        if (pstScan->bBeforeOldest && pstMatch->scanned >= pstScan->limitOff)
            return 1;
        if (pstFindFrame->stFindEnd.nLen <= 0) {
            *pEndPos = pstScan->direction > 0 ? pstRingBuf->writePos : pstScan->limitPos;
            return 0;
        }
        int32_t res = RingBuffer_findFrameEnd(pstRingBuf, pstFindFrame, pstMatch, step, pEndPos);
        if (res != -3)
            return res == 0 ? 0 : -1;
        pstScan->off = pstMatch->scanned + pstMatch->headLen;
    }
}

// Records the frame from the match to endPos in the frame list (in front of the oldest frame, or
// at the tail); the node, or null when it cannot be made or linked.
const FrameNode *recordFrame(RingBuffer *pstRingBuf, RecordScan *pstScan, const MatchOut &stMatch,
                             uint32_t endPos)
{
    const uint32_t bufSize = pstRingBuf->bufSize;
    FrameNode *pstNode = static_cast<FrameNode *>(malloc(sizeof(FrameNode)));
    if (!pstNode)
        return nullptr;
    pstNode->frameOff = static_cast<uint32_t>(
        (static_cast<uint64_t>(stMatch.scanned) + pstScan->readPos) % bufSize);
    pstNode->frameLen = stMatch.frameLen;
    pstNode->headLen = stMatch.headLen;
    pstNode->nDataLen = static_cast<uint32_t>(
        (static_cast<uint64_t>(bufSize) + endPos - pstNode->frameOff) % bufSize);
    // A frame from the read position to the end of a full ring covers the whole storage.
    if (pstNode->nDataLen == 0 && stMatch.scanned == 0 && pstScan->readable == bufSize)
        pstNode->nDataLen = bufSize;
    ListMgr *pstList = &pstRingBuf->stFrameList;
    int32_t res;
    if (pstScan->pstInsertAfter) {
        res = VerIdAzav_ListMgr_addNodeAfter(pstList, pstScan->pstInsertAfter, pstNode);
        if (res == 0)
            pstScan->pstInsertAfter = static_cast<ListNode *>(pstScan->pstInsertAfter->pNext);
    } else {
        res = VerIdAzav_ListMgr_addNodeTail(pstList, pstNode);
    }
    if (res != 0) {
        free(pstNode);
        return nullptr;
    }
    return pstNode;
}

// The line of a ring whose storage was (re)made, as a line of pFunc.
void logCreated(const char *pFunc, const RingBuffer *pstRingBuf)
{
    VY_LOG_DBG_AT(pFunc,
                  "Name: %s, *pVyHandle:0x%lx, pPhyAddr:0x%llx, pVirtAddr:0x%lx, BufferSize: %d.\n",
                  pstRingBuf->aName, addrOf(pstRingBuf),
                  static_cast<unsigned long long>(pstRingBuf->pPhyAddr),
                  addrOf(pstRingBuf->pVirtAddr), pstRingBuf->bufSize);
}

// The write operations' argument checks; a refusal is an error line of the writer pFunc.
bool isValidWrite(const char *pFunc, const RingBuffer *pstRingBuf, const uint8_t *pData,
                  uint32_t writeSize)
{
    if (!pstRingBuf) {
        VY_LOG_ERR_AT(pFunc, "if (!pstRingBuf)!\n");
        return false;
    }
    if (!pData || writeSize == 0) {
        VY_LOG_ERR_AT(pFunc, "if (!pData || writeSize: %d <= 0)!\n", writeSize);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

// A null allocator or release function in the attributes is replaced by the default, in the
// caller's record too.
VY_API int32_t VerIdAzav_RingBuffer_create(RingBuffer **pVyHandle, RingBufferAttr *pstRingBufAttr)
{
    VY_GUARD(!pVyHandle || !pstRingBufAttr, "if (!pVyHandle || !pstRingBufAttr)!\n", -1);
    VY_GUARD(pstRingBufAttr->bufSize == 0, "if (!pstRingBuf)!\n", -1);
    RingBuffer *pstRingBuf = static_cast<RingBuffer *>(calloc(1, sizeof(RingBuffer)));
    VY_GUARD(!pstRingBuf, "malloc pstRingBuf Failed!\n", -1);
    pstRingBuf->bufSize = pstRingBufAttr->bufSize;
    if (!pstRingBufAttr->mallocFuncPtr)
        pstRingBufAttr->mallocFuncPtr = RingBuffer_malloc;
    if (!pstRingBufAttr->freeFuncPtr)
        pstRingBufAttr->freeFuncPtr = RingBuffer_free;
    uint64_t phyAddr = 0;
    uint8_t *pVirtAddr = nullptr;
    if (pstRingBufAttr->mallocFuncPtr(&phyAddr, &pVirtAddr, pstRingBuf->bufSize) < 0 ||
        !pVirtAddr) {
        free(pstRingBuf);
        VY_LOG_ERR("hi_mci_Mmz_alloc() Failed.\n");
        return -1;
    }
    if (pstRingBufAttr->aName[0]) {
        memcpy(pstRingBuf->aName, pstRingBufAttr->aName, sizeof(pstRingBuf->aName) - 1);
        pstRingBuf->aName[sizeof(pstRingBuf->aName) - 1] = '\0';
    } else {
        snprintf(pstRingBuf->aName, sizeof(pstRingBuf->aName), "0x%X",
                 static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pstRingBuf)));
    }
    pstRingBuf->pPhyAddr = phyAddr;
    pstRingBuf->pVirtAddr = pVirtAddr;
    pstRingBuf->mallocFuncPtr = pstRingBufAttr->mallocFuncPtr;
    pstRingBuf->freeFuncPtr = pstRingBufAttr->freeFuncPtr;
    memset(pVirtAddr, 0, pstRingBuf->bufSize);
    pthread_mutex_init(&pstRingBuf->mutex, nullptr);
    *pVyHandle = pstRingBuf;
    logCreated(__func__, pstRingBuf);
    return 0;
}

// Releases the storage and the frame list; *pVyHandle is then null.
VY_API void VerIdAzav_RingBuffer_destroy(RingBuffer **pVyHandle)
{
    VY_GUARD(!pVyHandle || !*pVyHandle, "if (!pstRingBuf)!\n", );
    RingBuffer *pstRingBuf = *pVyHandle;
    pthread_mutex_lock(&pstRingBuf->mutex);
    if (pstRingBuf->stFrameList.bCreated)
        VerIdAzav_ListMgr_destroy(&pstRingBuf->stFrameList);
    if (pstRingBuf->freeFuncPtr)
        pstRingBuf->freeFuncPtr(pstRingBuf->pPhyAddr, pstRingBuf->pVirtAddr);
    pthread_mutex_unlock(&pstRingBuf->mutex);
    pthread_mutex_destroy(&pstRingBuf->mutex);
    free(pstRingBuf);
    *pVyHandle = nullptr;
}

VY_API void VerIdAzav_RingBuffer_reset(RingBuffer *pstRingBuf)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", );
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    CheckedRing check(pstRingBuf);
    pstRingBuf->readPos = 0;
    pstRingBuf->writePos = 0;
    pstRingBuf->eRwWrap = WRAP_SAME;
    if (pstRingBuf->stFrameList.bCreated)
        VerIdAzav_ListMgr_freeAll(&pstRingBuf->stFrameList);
}

// The bytes written: what does not fit is dropped and logged; -1 when nothing was written.
VY_API int32_t VerIdAzav_RingBuffer_write(RingBuffer *pstRingBuf, const uint8_t *pData,
                                          uint32_t writeSize)
{
    if (!isValidWrite(__func__, pstRingBuf, pData, writeSize))
        return -1;
    return writeLocked(pstRingBuf, pData, writeSize, RingBuffer_write_nolock);
}

// Puts the bytes in front of the oldest unread byte; what does not fit is the front of the input.
VY_API int32_t VerIdAzav_RingBuffer_writeBackward(RingBuffer *pstRingBuf, const uint8_t *pData,
                                                  uint32_t writeSize)
{
    if (!isValidWrite(__func__, pstRingBuf, pData, writeSize))
        return -1;
    return writeLocked(pstRingBuf, pData, writeSize, RingBuffer_writeBackward_nolock);
}

// Patches the storage at an absolute position (wrapping at its end), whatever is unread there.
VY_API int32_t VerIdAzav_RingBuffer_modify(RingBuffer *pstRingBuf, int32_t pos,
                                           const uint8_t *pData, uint32_t writeSize)
{
    if (!isValidWrite(__func__, pstRingBuf, pData, writeSize))
        return -1;
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    // A patch starts inside the storage and covers it at most once, so it never leaves it.
    if (pos < 0 || static_cast<uint32_t>(pos) >= pstRingBuf->bufSize ||
        writeSize > pstRingBuf->bufSize) {
        VY_LOG_ERR("Invalid pos: %d, writeSize: %d, bufSize: %d!\n", pos, writeSize,
                   pstRingBuf->bufSize);
        return -1;
    }
    uint32_t first = pstRingBuf->bufSize - static_cast<uint32_t>(pos);
    if (writeSize > first) {
        memcpy(pstRingBuf->pVirtAddr + pos, pData, first);
        memcpy(pstRingBuf->pVirtAddr, pData + first, writeSize - first);
    } else {
        memcpy(pstRingBuf->pVirtAddr + pos, pData, writeSize);
    }
    return 0;
}

// Peeks: up to packLen unread bytes into pPackData, nothing consumed.
VY_API int32_t VerIdAzav_RingBuffer_tryRead(RingBuffer *pstRingBuf, Packet *pstPacket)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    VY_GUARD(!pstPacket || (!pstPacket->pPackData && pstPacket->packLen),
             "if (!pstPacket || !pstPacket->pPackData)!\n", -1);
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    return static_cast<int32_t>(peek_noLock(pstRingBuf, pstPacket->pPackData, pstPacket->packLen));
}

VY_API int32_t VerIdAzav_RingBuffer_readAndFree(RingBuffer *pstRingBuf, uint8_t *pData,
                                                uint32_t readSize)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    VY_GUARD(!pData && readSize, "if (!pData)!\n", -1);
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    uint32_t n = peek_noLock(pstRingBuf, pData, readSize);
    RingBuffer_addReadPos(pstRingBuf, n);
    return static_cast<int32_t>(n);
}

VY_API uint32_t VerIdAzav_RingBuffer_readAvailable(RingBuffer *pstRingBuf)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", 0);
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    return readAvailable_noLock(pstRingBuf);
}

VY_API uint32_t VerIdAzav_RingBuffer_writeAvailable(RingBuffer *pstRingBuf)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", 0);
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    return writeAvailable_noLock(pstRingBuf);
}

// Consumes nBytes; more than is unread empties the ring and logs.
VY_API int32_t VerIdAzav_RingBuffer_addReadPos(RingBuffer *pstRingBuf, uint32_t nBytes)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    return RingBuffer_addReadPos(pstRingBuf, nBytes);
}

// The two getters read one 32-bit field without the lock.
VY_API int32_t VerIdAzav_RingBuffer_getWritePos(RingBuffer *pstRingBuf)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    return static_cast<int32_t>(__atomic_load_n(&pstRingBuf->writePos, __ATOMIC_RELAXED));
}

VY_API uint32_t VerIdAzav_RingBuffer_getSize(RingBuffer *pstRingBuf)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", 0);
    return __atomic_load_n(&pstRingBuf->bufSize, __ATOMIC_RELAXED);
}

// Replaces or releases the storage: positions and recorded frames start over.
VY_API int32_t VerIdAzav_RingBuffer_mallocOrFree(RingBuffer **pVyHandle, int32_t bufferSize,
                                                 int32_t bMalloc)
{
    VY_GUARD(!pVyHandle || !*pVyHandle, "if (!pstRingBuf)!\n", -1);
    VY_GUARD(bufferSize < 0, "if (bufferSize < 0)!\n", -1);
    RingBuffer *pstRingBuf = *pVyHandle;
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    CheckedRing check(pstRingBuf);
    if (bMalloc) {
        if (!pstRingBuf->mallocFuncPtr)
            pstRingBuf->mallocFuncPtr = RingBuffer_malloc;
        uint64_t phyAddr = 0;
        uint8_t *pVirtAddr = nullptr;
        if (bufferSize > 0) {
            // A failed allocation leaves the ring as it was.
            const int32_t rc =
                pstRingBuf->mallocFuncPtr(&phyAddr, &pVirtAddr, static_cast<uint32_t>(bufferSize));
            VY_GUARD(rc < 0 || !pVirtAddr, "hi_mci_Mmz_alloc() Failed.\n", -1);
            memset(pVirtAddr, 0, static_cast<size_t>(bufferSize));
        }
        pstRingBuf->bufSize = static_cast<uint32_t>(bufferSize);
        pstRingBuf->pPhyAddr = phyAddr;
        pstRingBuf->pVirtAddr = pVirtAddr;
    } else {
        if (!pstRingBuf->freeFuncPtr)
            pstRingBuf->freeFuncPtr = RingBuffer_free;
        pstRingBuf->freeFuncPtr(pstRingBuf->pPhyAddr, pstRingBuf->pVirtAddr);
        pstRingBuf->bufSize = 0;
        pstRingBuf->pPhyAddr = 0;
        pstRingBuf->pVirtAddr = nullptr;
    }
    // Positions and recorded frames referred to the old storage.
    pstRingBuf->readPos = 0;
    pstRingBuf->writePos = 0;
    pstRingBuf->nInterval = 0;
    pstRingBuf->eRwWrap = WRAP_SAME;
    if (pstRingBuf->stFrameList.bCreated)
        VerIdAzav_ListMgr_freeAll(&pstRingBuf->stFrameList);
    logCreated(__func__, pstRingBuf);
    return 0;
}

// A ring whose writes through RingBufferAndList_write record the frames they contain.
VY_API int32_t VerIdAzav_RingBufferAndList_create(RingBuffer **pVyHandle,
                                                  RingBufferAttr *pstRingBufAttr)
{
    VY_GUARD(!pVyHandle || !pstRingBufAttr, "if (!pVyHandle || !pstRingBufAttr)!\n", -1);
    RingBuffer *pstRingBuf = nullptr;
    if (VerIdAzav_RingBuffer_create(&pstRingBuf, pstRingBufAttr) != 0)
        return -1;
    char aName[sizeof(pstRingBufAttr->aName)];
    memcpy(aName, pstRingBufAttr->aName, sizeof(aName) - 1);
    aName[sizeof(aName) - 1] = '\0';
    ListMgrAttr stAttr = {};
    stAttr.nodeCountMax = 0;
    stAttr.freeNode = freeFrameNode;
    int32_t res = VerIdAzav_ListMgr_create(&pstRingBuf->stFrameList, aName, &stAttr);
    if (res != 0) {
        VerIdAzav_RingBuffer_destroy(&pstRingBuf);
        return -1;
    }
    *pVyHandle = pstRingBuf;
    return res;
}

// Expects the ring's lock held (the writes that record frames call it under the lock).
VY_API int32_t VerIdAzav_RingBuffer_addList(RingBuffer *pstRingBuf, FindFrame *pstFindFrame,
                                            int32_t direction)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    VY_GUARD(!pstFindFrame, "if (!pstFindFrame)!\n", -1);
    VY_GUARD(!pstRingBuf->stFrameList.bCreated, "if (!pstRingBuf->stFrameList.bCreated)!\n", -1);
    CheckedRing check(pstRingBuf);
    const uint32_t readable = readAvailable_noLock(pstRingBuf);
    if (static_cast<int64_t>(pstFindFrame->stFindStart.nLen) + pstFindFrame->stFindEnd.nLen >
            readable ||
        pstRingBuf->bufSize == 0)
        return -1;
    RecordScan stScan = planRecording(pstRingBuf, direction);
    for (;;) {
        MatchOut stMatch = {};
        uint32_t endPos = 0;
        int32_t res = findNextFrame(pstRingBuf, pstFindFrame, &stScan, &stMatch, &endPos);
        if (res != 0)
            return res > 0 ? 0 : -1;
        const FrameNode *pstNode = recordFrame(pstRingBuf, &stScan, stMatch, endPos);
        if (!pstNode)
            return -1;
        stScan.off = stMatch.scanned + pstNode->nDataLen;
        if (stScan.limitOff <= stScan.off)
            return 0;
        if (pstNode->nDataLen == 0) {
            VY_LOG_ERR(
                "iOff %d endPos %d frameoff %d dataoff %d dataend %d frameLen %d headLen %d\n",
                stScan.off, endPos, pstNode->frameOff, stScan.readPos, pstRingBuf->writePos,
                pstNode->frameLen, pstNode->headLen);
            return 0;
        }
    }
}

VY_API int32_t VerIdAzav_RingBufferAndList_write(RingBuffer *pstRingBuf, const uint8_t *pData,
                                                 uint32_t writeSize, FindFrame *pstFindFrame)
{
    if (!isValidWrite(__func__, pstRingBuf, pData, writeSize))
        return -1;
    VY_GUARD(!pstFindFrame, "if (!pstFindFrame)!\n", -1);
    return writeAndRecord(pstRingBuf, pData, writeSize, pstFindFrame, 1);
}

VY_API int32_t VerIdAzav_RingBufferAndList_writeBackward(RingBuffer *pstRingBuf,
                                                         const uint8_t *pData, uint32_t writeSize,
                                                         FindFrame *pstFindFrame)
{
    if (!isValidWrite(__func__, pstRingBuf, pData, writeSize))
        return -1;
    VY_GUARD(!pstFindFrame, "if (!pstFindFrame)!\n", -1);
    return writeAndRecord(pstRingBuf, pData, writeSize, pstFindFrame, -1);
}

// -1 for a ring without a frame list.
VY_API int32_t VerIdAzav_RingBufferList_isEmpty(RingBuffer *pstRingBuf)
{
    if (!pstRingBuf)
        return -1;
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    if (!pstRingBuf->stFrameList.bCreated)
        return -1;
    return VerIdAzav_ListMgr_isEmpty(&pstRingBuf->stFrameList);
}

// The frame in place (pRingBuf) or, when it runs across the end of the storage, copied (pBuf);
// bytes in front of it may be consumed (bDropLeading, a start marker left out), the frame itself
// only by releaseFrame.
VY_API int32_t VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(RingBuffer *pstRingBuf,
                                                              Frame *pstFrame,
                                                              FindFrame *pstFindFrame)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    VY_GUARD(!pstFrame || !pstFindFrame, "if (!pstFrame || !pstFindFrame)!\n", -1);
    if (pstFindFrame->nInterval == 0) {
        VY_LOG_ERR("Invalid pstFindFrame->nInterval: %d!\n", pstFindFrame->nInterval);
        return -1;
    }
    if (pstFindFrame->stFindStart.nLen <= 0 && pstFindFrame->stFindEnd.nLen <= 0) {
        VY_LOG_ERR("Invalid pstFindFrame->stFindStart.nLen <= 0 && pstFindFrame->stFindEnd.nLen "
                   "<= 0!\n");
        return -1;
    }
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    pstRingBuf->nInterval = pstFindFrame->nInterval;
    if (pstRingBuf->bufSize == 0)
        return -1;
    if (pstRingBuf->stFrameList.bCreated)
        return takeRecordedFrame(__func__, pstRingBuf, pstFrame, pstFindFrame);
    pstFrame->pstNode = nullptr;
    return searchFrame(__func__, pstRingBuf, pstFrame, pstFindFrame);
}

// Consumes the frame from the side it was searched from (nInterval < 1: the newest bytes) and frees
// a copy.
VY_API int32_t VerIdAzav_RingBuffer_releaseFrame(RingBuffer *pstRingBuf, Frame *pstFrame)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    if (!pstFrame || pstFrame->nDataLen == 0 || (!pstFrame->pBuf && !pstFrame->pRingBuf)) {
        VY_LOG_ERR("Invalid stFrame nDataLen: %d, stFrame.pBuf: 0x%lX, pRingBuf: 0x%lX!\n",
                   pstFrame ? pstFrame->nDataLen : 0, pstFrame ? addrOf(pstFrame->pBuf) : 0ul,
                   pstFrame ? addrOf(pstFrame->pRingBuf) : 0ul);
        return -1;
    }
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    dropBytes_noLock(pstRingBuf, pstFrame->nDataLen, pstRingBuf->nInterval);
    if (pstRingBuf->stFrameList.bCreated && pstFrame->pstNode) {
        VerIdAzav_ListMgr_deleteNode(&pstRingBuf->stFrameList, pstFrame->pstNode);
        pstFrame->pstNode = nullptr;
    }
    if (!pstFrame->pRingBuf && pstFrame->pBuf) {
        free(pstFrame->pBuf);
        pstFrame->nBufSize = 0;
        pstFrame->pBuf = nullptr;
        pstFrame->nDataLen = 0;
    }
    return 0;
}

// The physical address and length of the unread bytes in one piece; releaseShared consumes them.
VY_API int32_t VerIdAzav_RingBuffer_tryRead_SharedBuf(RingBuffer *pstRingBuf,
                                                      SharedFrame *pstSharedFrame)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    VY_GUARD(!pstSharedFrame, "if (!pstSharedFrame)!\n", -1);
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    uint32_t n = sharedRegion_noLock(pstRingBuf, UINT32_MAX, &pstSharedFrame->pRingBuf, nullptr);
    if (n == 0)
        return -1;
    pstSharedFrame->nDataLen = n;
    return 0;
}

VY_API int32_t VerIdAzav_RingBuffer_releaseShared(RingBuffer *pstRingBuf,
                                                  SharedFrame *pstSharedFrame)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    if (!pstSharedFrame || pstSharedFrame->nDataLen == 0 || pstSharedFrame->pRingBuf == 0) {
        VY_LOG_ERR("Invalid stFrame nDataLen: %d, pRingBuf: 0x%lX!\n",
                   pstSharedFrame ? pstSharedFrame->nDataLen : 0,
                   pstSharedFrame ? static_cast<unsigned long>(pstSharedFrame->pRingBuf) : 0ul);
        return -1;
    }
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    return RingBuffer_addReadPos(pstRingBuf, pstSharedFrame->nDataLen);
}

// Hands out and consumes at once up to readSize bytes of the piece at the read position.
VY_API int32_t VerIdAzav_RingBuffer_readAndFree_SharedBuf(RingBuffer *pstRingBuf, uint32_t readSize,
                                                          SharedAddr *pstSharedAddr)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    VY_GUARD(!pstSharedAddr, "if (!pstSharedAddr)!\n", -1);
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    CheckedRing check(pstRingBuf);
    uint32_t n = sharedRegion_noLock(pstRingBuf, readSize, &pstSharedAddr->pPhyAddr,
                                     &pstSharedAddr->pVirtAddr);
    pstRingBuf->readPos += n;
    if (pstRingBuf->readPos == pstRingBuf->bufSize) {
        pstRingBuf->readPos = 0;
        pstRingBuf->eRwWrap = WRAP_SAME;
    }
    return static_cast<int32_t>(n);
}

// Bytes in front of the sync word are consumed; the packet is a heap block the caller frees.
VY_API int32_t VerIdAzav_RingBuffer_readOnePacketAndFree(RingBuffer *pstRingBuf,
                                                         RawPacket *pstRawPacket)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    VY_GUARD(!pstRawPacket, "if (!pstRawPacket)!\n", -1);
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    // Each false sync word costs 8 bytes, so the search ends.
    for (;;) {
        if (RingBuffer_findSyncWord(pstRingBuf, pstRawPacket->syncWord) != 0)
            return -1;
        int32_t packLen = -1;
        if (RingBuffer_getPacketLen(pstRingBuf, pstRawPacket->syncWord, &packLen) != 0)
            return -1;
        if (packLen < 0) {
            VY_LOG_ERR("aName: %s, VerIdAzav_Packet_getLen() Failed!\n", pstRingBuf->aName);
            RingBuffer_addReadPos(pstRingBuf, kSyncLen);
            continue;
        }
        // A length no packet can have, or one the ring can never hold, marks a false sync word
        // as well: waiting for it would wedge the stream.
        if (static_cast<uint32_t>(packLen) < vy::wire::kMinLen ||
            static_cast<uint32_t>(packLen) > pstRingBuf->bufSize) {
            VY_LOG_ERR("aName: %s, Invalid packLen:%d, must be %d to %d!\n", pstRingBuf->aName,
                       packLen, vy::wire::kMinLen, pstRingBuf->bufSize);
            RingBuffer_addReadPos(pstRingBuf, kSyncLen);
            continue;
        }
        uint32_t readable = readAvailable_noLock(pstRingBuf);
        if (readable < static_cast<uint32_t>(packLen)) {
            VY_LOG_INFO("aName: %s, Not enough data, packlen:%d > avail:%d.\n", pstRingBuf->aName,
                        packLen, readable);
            return -1;
        }
        Packet *pstPacket = reinterpret_cast<Packet *>(pstRawPacket);
        if (VerIdAzav_Packet_malloc(pstPacket, static_cast<uint32_t>(packLen)) != 0 ||
            !pstPacket->pPackData) {
            VY_LOG_ERR("aName: %s, VerIdAzav_Packet_malloc Failed: %d.\n", pstRingBuf->aName,
                       packLen);
            return -1;
        }
        uint32_t res =
            peek_noLock(pstRingBuf, pstPacket->pPackData, static_cast<uint32_t>(packLen));
        if (res != static_cast<uint32_t>(packLen)) {
            VY_LOG_ERR("aName: %s, RingBuffer_tryRead(),res:%d != readLen:%d.\n", pstRingBuf->aName,
                       res, packLen);
            VerIdAzav_Packet_free(pstPacket);
            return -1;
        }
        pstPacket->packLen = static_cast<uint32_t>(packLen);
        RingBuffer_addReadPos(pstRingBuf, static_cast<uint32_t>(packLen));
        return 0;
    }
}

} // extern "C"
