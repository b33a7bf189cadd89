// Byte ring with forward and backward writes, frames cut out of it (in place or copied), frame
// lists recorded at write time, shared regions and packet extraction by sync word. WRAP_SAME: the
// unread bytes run from readPos up to writePos (equal: empty); WRAP_DIFF: from readPos to the end,
// then from 0 up to writePos (equal: full). Lock order: the ring's mutex, then its frame list's.
// Printed, so fixed: RingBuffer_malloc, _free, _write_nolock, _writeBackward_nolock, _addReadPos,
// _findFrameEnd, _makeFrame_Diff, _findSyncWord, _getPacketLen.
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

int32_t RingBuffer_freeFrameNode(void *pNode)
{
    free(pNode);
    return 0;
}

uint32_t RingBuffer_readAvailable_nolock(const RingBuffer *pstRingBuf)
{
    if (pstRingBuf->eRwWrap == WRAP_DIFF)
        return pstRingBuf->bufSize + pstRingBuf->writePos - pstRingBuf->readPos;
    return pstRingBuf->writePos - pstRingBuf->readPos;
}

uint32_t RingBuffer_writeAvailable_nolock(const RingBuffer *pstRingBuf)
{
    return pstRingBuf->bufSize - RingBuffer_readAvailable_nolock(pstRingBuf);
}

// Unread bytes that lie in one piece from readPos.
uint32_t RingBuffer_contiguous_nolock(const RingBuffer *pstRingBuf)
{
    uint32_t end = pstRingBuf->eRwWrap == WRAP_DIFF ? pstRingBuf->bufSize : pstRingBuf->writePos;
    return end - pstRingBuf->readPos;
}

// A write that did not fit, in the writer's own frame (its name is printed).
#define RING_BUFFER_LOG_NO_SPACE(pstRingBuf, n, margin, tag)                                       \
    VY_LOG_ERR("aName: %s, No Enough Space, writeSize:%d > margin:%d, writeAvailable: %d " tag     \
               ".\n",                                                                              \
               (pstRingBuf)->aName, n, margin, RingBuffer_writeAvailable_nolock(pstRingBuf))

uint32_t RingBuffer_write_nolock(RingBuffer *pstRingBuf, const uint8_t *pData, uint32_t n)
{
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
        RING_BUFFER_LOG_NO_SPACE(pstRingBuf, n, margin, "<<001>>");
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
    RING_BUFFER_LOG_NO_SPACE(pstRingBuf, n, room, "<<003>>");
    return room;
}

// Places n bytes right before readPos; what does not fit is the front of the input.
uint32_t RingBuffer_writeBackward_nolock(RingBuffer *pstRingBuf, const uint8_t *pData, uint32_t n)
{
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
        RING_BUFFER_LOG_NO_SPACE(pstRingBuf, n, room, "<<001>>");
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
    RING_BUFFER_LOG_NO_SPACE(pstRingBuf, n, room, "<<003>>");
    return room;
}

// The shared region: up to maxLen of the unread bytes that lie in one piece from readPos, as
// physical (and virtual, when asked) addresses; yields its length, 0 when nothing is unread.
uint32_t RingBuffer_sharedRegion_nolock(const RingBuffer *pstRingBuf, uint32_t maxLen,
                                        uint64_t *pPhyAddr, uint8_t **ppVirtAddr)
{
    uint32_t contiguous = RingBuffer_contiguous_nolock(pstRingBuf);
    *pPhyAddr = pstRingBuf->pPhyAddr + pstRingBuf->readPos;
    if (ppVirtAddr)
        *ppVirtAddr = pstRingBuf->pVirtAddr + pstRingBuf->readPos;
    return maxLen < contiguous ? maxLen : contiguous;
}

// A plain write under the lock: the bytes written, -1 when nothing fitted.
int32_t RingBuffer_writeLocked(RingBuffer *pstRingBuf, const uint8_t *pData, uint32_t n,
                               uint32_t (*writeFn)(RingBuffer *, const uint8_t *, uint32_t))
{
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    uint32_t written = writeFn(pstRingBuf, pData, n);
    return written ? static_cast<int32_t>(written) : -1;
}

// Peek: copies up to w unread bytes without consuming them.
uint32_t RingBuffer_tryRead(RingBuffer *pstRingBuf, uint8_t *pDst, uint32_t w)
{
    const uint8_t *pBase = pstRingBuf->pVirtAddr;
    uint32_t contiguous = RingBuffer_contiguous_nolock(pstRingBuf);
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
    uint32_t contiguous = RingBuffer_contiguous_nolock(pstRingBuf);
    if (nBytes <= contiguous) {
        pstRingBuf->readPos += nBytes;
        if (nBytes > 0 && pstRingBuf->readPos == pstRingBuf->bufSize) {
            VY_LOG_INFO("aName: %s, eRwRrap:%d, nBytes: %d, writeAvailable: %d, readAvailable: %d, "
                        "writePos: %d, readPos: %d.\n",
                        pstRingBuf->aName, pstRingBuf->eRwWrap, nBytes,
                        RingBuffer_writeAvailable_nolock(pstRingBuf),
                        RingBuffer_readAvailable_nolock(pstRingBuf), pstRingBuf->writePos,
                        pstRingBuf->readPos);
            pstRingBuf->readPos = 0;
            pstRingBuf->eRwWrap = WRAP_SAME;
        }
        return 0;
    }
    if (pstRingBuf->eRwWrap != WRAP_DIFF) {
        VY_LOG_ERR("aName: %s, Some Wrong, nBytes:%d > availBytes:%d <WRAP_SAME>.\n",
                   pstRingBuf->aName, nBytes, contiguous);
        VY_LOG_ERR(
            "aName: %s, eRwRrap:%d, writeAvailable: %d, readAvailable: %d, writePos: %d, "
            "readPos: %d <<<001>>>.\n",
            pstRingBuf->aName, pstRingBuf->eRwWrap, RingBuffer_writeAvailable_nolock(pstRingBuf),
            RingBuffer_readAvailable_nolock(pstRingBuf), pstRingBuf->writePos, pstRingBuf->readPos);
        pstRingBuf->readPos = pstRingBuf->writePos;
        return 0;
    }
    uint32_t rest = nBytes - contiguous;
    if (pstRingBuf->writePos < rest) {
        VY_LOG_ERR(
            "aName: %s, Some Wrong, writePos:%d < nBytes:%d - availBytes:%d=%d <WRAP_DIFF>.\n",
            pstRingBuf->aName, pstRingBuf->writePos, nBytes, contiguous, rest);
        VY_LOG_ERR(
            "aName: %s, eRwRrap:%d, writeAvailable: %d, readAvailable: %d, writePos: %d, "
            "readPos: %d <<<002>>>.\n",
            pstRingBuf->aName, pstRingBuf->eRwWrap, RingBuffer_writeAvailable_nolock(pstRingBuf),
            RingBuffer_readAvailable_nolock(pstRingBuf), pstRingBuf->writePos, pstRingBuf->readPos);
        rest = pstRingBuf->writePos;
    }
    pstRingBuf->readPos = rest;
    pstRingBuf->eRwWrap = WRAP_SAME;
    return 0;
}

// Drops the newest n bytes.
void RingBuffer_subWritePos(RingBuffer *pstRingBuf, uint32_t n)
{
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

int32_t RingBuffer_findMatch(RingBuffer *pstRingBuf, const FindMatch *pstFindMatch,
                             MatchOut *pstOut, uint32_t offset, int32_t step, bool bContinue)
{
    int32_t nLen = pstFindMatch->nLen;
    uint32_t bufSize = pstRingBuf->bufSize;
    if (nLen < 1 || step == 0 || bufSize == 0)
        return -1;
    int64_t avail = static_cast<int64_t>(RingBuffer_readAvailable_nolock(pstRingBuf)) - offset;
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
bool RingBuffer_matchAt(RingBuffer *pstRingBuf, const FindMatch *pstFindMatch, uint32_t pos)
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
    int64_t readable = RingBuffer_readAvailable_nolock(pstRingBuf);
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
    int32_t res =
        RingBuffer_findMatch(pstRingBuf, pstEnd, &stEnd, static_cast<uint32_t>(e), step, false);
    if (res != 0)
        res = RingBuffer_findMatch(pstRingBuf, pstEnd, &stEnd,
                                   pstStart->scanned + pstStart->headLen, step, true);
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
void RingBuffer_makeFrame_Same(RingBuffer *pstRingBuf, Frame *pstFrame, uint32_t s,
                               uint32_t nDataLen)
{
    pstFrame->nBufSize = 0;
    pstFrame->pBuf = nullptr;
    pstFrame->pRingBuf = pstRingBuf->pVirtAddr + s;
    pstFrame->nDataLen = nDataLen;
}

// Writes after the newest (direction > 0) or before the oldest byte and records the frames found
// in what was written; the checks are the caller's.
int32_t RingBufferAndList_writeAndRecord(RingBuffer *pstRingBuf, const uint8_t *pData,
                                         uint32_t writeSize, FindFrame *pstFindFrame,
                                         int32_t direction)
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
bool RingBuffer_isUnread(const RingBuffer *pstRingBuf, const FrameNode *pstNode)
{
    uint32_t bufSize = pstRingBuf->bufSize;
    if (pstNode->frameOff >= bufSize)
        return false;
    uint64_t rel =
        (static_cast<uint64_t>(pstNode->frameOff) + bufSize - pstRingBuf->readPos) % bufSize;
    return rel + pstNode->nDataLen <= RingBuffer_readAvailable_nolock(pstRingBuf);
}

// First offset below count at which the pattern starts in p (count + 7 bytes readable), or -1.
int64_t RingBuffer_scanSyncWord(const uint8_t *p, uint32_t count, const uint8_t *pSyncWord)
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
    for (;;) {
        uint32_t readable = RingBuffer_readAvailable_nolock(pstRingBuf);
        uint32_t n = readable < kSyncWindow ? readable : kSyncWindow;
        if (n < kSyncLen)
            return -1;
        const uint8_t *pBase = pstRingBuf->pVirtAddr;
        const uint8_t *pFirst = pBase + pstRingBuf->readPos;
        uint32_t contiguous = RingBuffer_contiguous_nolock(pstRingBuf);
        uint32_t c1 = n < contiguous ? n : contiguous; // window bytes before the end of storage
        uint32_t nCand = n - (kSyncLen - 1);           // candidate offsets 0 .. n - 8
        // Candidates wholly in the first piece, then those across the end, then the rest.
        uint32_t inFirst = c1 >= kSyncLen ? c1 - (kSyncLen - 1) : 0;
        if (inFirst > nCand)
            inFirst = nCand;
        int64_t i = RingBuffer_scanSyncWord(pFirst, inFirst, pSyncWord);
        uint32_t across = c1 < nCand ? c1 : nCand;
        if (i < 0 && across > inFirst) {
            uint8_t aJoin[2 * kSyncLen];
            uint32_t nHead = c1 - inFirst;
            uint32_t nTail = n - c1 < kSyncLen - 1 ? n - c1 : kSyncLen - 1;
            memcpy(aJoin, pFirst + inFirst, nHead);
            memcpy(aJoin + nHead, pBase, nTail);
            int64_t j = RingBuffer_scanSyncWord(aJoin, across - inFirst, pSyncWord);
            if (j >= 0)
                i = inFirst + j;
        }
        if (i < 0 && nCand > c1) {
            int64_t j = RingBuffer_scanSyncWord(pBase, nCand - c1, pSyncWord);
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
    uint32_t n = RingBuffer_tryRead(pstRingBuf, aHead, sizeof(aHead));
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

} // namespace

// Written by the caller's own frame, so that the line names it.
#define RING_BUFFER_LOG_CREATED(pstRingBuf)                                                        \
    VY_LOG_DBG("Name: %s, *pVyHandle:0x%lx, pPhyAddr:0x%llx, pVirtAddr:0x%lx, BufferSize: %d.\n",  \
               (pstRingBuf)->aName, addrOf(pstRingBuf),                                            \
               static_cast<unsigned long long>((pstRingBuf)->pPhyAddr),                            \
               addrOf((pstRingBuf)->pVirtAddr), (pstRingBuf)->bufSize)

// The write operations' argument checks, written in the caller's own frame so that the lines
// name it (the second message takes an argument).
#define RING_BUFFER_CHECK_WRITE(pstRingBuf, pData, writeSize)                                      \
    do {                                                                                           \
        VY_GUARD(!(pstRingBuf), "if (!pstRingBuf)!\n", -1);                                        \
        if (!(pData) || (writeSize) == 0) {                                                        \
            VY_LOG_ERR("if (!pData || writeSize: %d <= 0)!\n", (writeSize));                       \
            return -1;                                                                             \
        }                                                                                          \
    } while (0)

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
    RING_BUFFER_LOG_CREATED(pstRingBuf);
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
    RING_BUFFER_CHECK_WRITE(pstRingBuf, pData, writeSize);
    return RingBuffer_writeLocked(pstRingBuf, pData, writeSize, RingBuffer_write_nolock);
}

// Puts the bytes in front of the oldest unread byte; what does not fit is the front of the input.
VY_API int32_t VerIdAzav_RingBuffer_writeBackward(RingBuffer *pstRingBuf, const uint8_t *pData,
                                                  uint32_t writeSize)
{
    RING_BUFFER_CHECK_WRITE(pstRingBuf, pData, writeSize);
    return RingBuffer_writeLocked(pstRingBuf, pData, writeSize, RingBuffer_writeBackward_nolock);
}

// Patches the storage at an absolute position (wrapping at its end), whatever is unread there.
VY_API int32_t VerIdAzav_RingBuffer_modify(RingBuffer *pstRingBuf, int32_t pos,
                                           const uint8_t *pData, uint32_t writeSize)
{
    RING_BUFFER_CHECK_WRITE(pstRingBuf, pData, writeSize);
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
    return static_cast<int32_t>(
        RingBuffer_tryRead(pstRingBuf, pstPacket->pPackData, pstPacket->packLen));
}

VY_API int32_t VerIdAzav_RingBuffer_readAndFree(RingBuffer *pstRingBuf, uint8_t *pData,
                                                uint32_t readSize)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", -1);
    VY_GUARD(!pData && readSize, "if (!pData)!\n", -1);
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    uint32_t n = RingBuffer_tryRead(pstRingBuf, pData, readSize);
    RingBuffer_addReadPos(pstRingBuf, n);
    return static_cast<int32_t>(n);
}

VY_API uint32_t VerIdAzav_RingBuffer_readAvailable(RingBuffer *pstRingBuf)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", 0);
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    return RingBuffer_readAvailable_nolock(pstRingBuf);
}

VY_API uint32_t VerIdAzav_RingBuffer_writeAvailable(RingBuffer *pstRingBuf)
{
    VY_GUARD(!pstRingBuf, "if (!pstRingBuf)!\n", 0);
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    return RingBuffer_writeAvailable_nolock(pstRingBuf);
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
    if (bMalloc) {
        if (!pstRingBuf->mallocFuncPtr)
            pstRingBuf->mallocFuncPtr = RingBuffer_malloc;
        uint64_t phyAddr = 0;
        uint8_t *pVirtAddr = nullptr;
        if (bufferSize > 0) {
            // A failed allocation leaves the ring as it was.
            VY_GUARD(pstRingBuf->mallocFuncPtr(&phyAddr, &pVirtAddr,
                                               static_cast<uint32_t>(bufferSize)) < 0 ||
                         !pVirtAddr,
                     "hi_mci_Mmz_alloc() Failed.\n", -1);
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
    RING_BUFFER_LOG_CREATED(pstRingBuf);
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
    stAttr.freeNode = RingBuffer_freeFrameNode;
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
    ListMgr *pstList = &pstRingBuf->stFrameList;
    VY_GUARD(!pstList->bCreated, "if (!pstRingBuf->stFrameList.bCreated)!\n", -1);
    const FindMatch *pstStart = &pstFindFrame->stFindStart;
    const FindMatch *pstEnd = &pstFindFrame->stFindEnd;
    const uint32_t bufSize = pstRingBuf->bufSize;
    const uint32_t readPos = pstRingBuf->readPos;
    const uint32_t readable = RingBuffer_readAvailable_nolock(pstRingBuf);
    const int32_t step = pstFindFrame->nInterval;
    if (static_cast<int64_t>(pstStart->nLen) + pstEnd->nLen > readable || bufSize == 0)
        return -1;

    uint32_t off = 0;
    uint32_t limitPos;
    // Frames found in front of the oldest one go in front of it, in stream order.
    ListNode *pstInsertAfter = nullptr;
    bool bBeforeOldest = false;
    if (direction > 0) {
        void *pNode = nullptr;
        if (VerIdAzav_ListMgr_getLastNode(pstList, &pNode) == 0 && pNode) {
            const FrameNode *pstLast = static_cast<const FrameNode *>(pNode);
            off = static_cast<uint32_t>(
                (static_cast<uint64_t>(pstLast->frameOff) + pstLast->nDataLen + bufSize - readPos) %
                bufSize);
        }
        limitPos = pstRingBuf->writePos;
    } else {
        void *pNode = nullptr;
        if (VerIdAzav_ListMgr_getFirstNode(pstList, &pNode) == 0 && pNode) {
            limitPos = static_cast<const FrameNode *>(pNode)->frameOff;
            bBeforeOldest = true;
        } else
            limitPos = pstRingBuf->writePos;
        pstInsertAfter = reinterpret_cast<ListNode *>(&pstList->stHead);
    }
    const uint32_t limitOff =
        static_cast<uint32_t>((static_cast<uint64_t>(limitPos) + bufSize - readPos) % bufSize);

    for (;;) {
        if (off >= readable)
            return 0;
        MatchOut stMatch = {wrapPos(static_cast<int64_t>(readPos) + off, bufSize), 0, 0, 0};
        if (pstStart->nLen > 0 &&
            RingBuffer_findMatch(pstRingBuf, pstStart, &stMatch, off, step, true) != 0)
            return -1;
        stMatch.scanned += off;
        // Data put in front ends at the oldest recorded frame: a start found there is that
        // frame's own, not a new one.
        if (bBeforeOldest && stMatch.scanned >= limitOff)
            return 0;
        uint32_t endPos;
        if (pstEnd->nLen > 0) {
            int32_t res =
                RingBuffer_findFrameEnd(pstRingBuf, pstFindFrame, &stMatch, step, &endPos);
            if (res == -3) {
                // A false start marker: search on behind it.
                off = stMatch.scanned + stMatch.headLen;
                continue;
            }
            if (res != 0)
                return -1;
        } else {
            endPos = direction > 0 ? pstRingBuf->writePos : limitPos;
        }
        FrameNode *pstNode = static_cast<FrameNode *>(malloc(sizeof(FrameNode)));
        if (!pstNode)
            return -1;
        pstNode->frameOff =
            static_cast<uint32_t>((static_cast<uint64_t>(stMatch.scanned) + readPos) % bufSize);
        pstNode->frameLen = stMatch.frameLen;
        pstNode->headLen = stMatch.headLen;
        pstNode->nDataLen = static_cast<uint32_t>(
            (static_cast<uint64_t>(bufSize) + endPos - pstNode->frameOff) % bufSize);
        // A frame from the read position to the end of a full ring covers the whole storage.
        if (pstNode->nDataLen == 0 && stMatch.scanned == 0 && readable == bufSize)
            pstNode->nDataLen = bufSize;
        int32_t res;
        if (pstInsertAfter) {
            res = VerIdAzav_ListMgr_addNodeAfter(pstList, pstInsertAfter, pstNode);
            if (res == 0)
                pstInsertAfter = static_cast<ListNode *>(pstInsertAfter->pNext);
        } else {
            res = VerIdAzav_ListMgr_addNodeTail(pstList, pstNode);
        }
        if (res != 0) {
            free(pstNode);
            return -1;
        }
        off = stMatch.scanned + pstNode->nDataLen;
        if (limitOff <= off)
            return 0;
        if (pstNode->nDataLen == 0) {
            VY_LOG_ERR(
                "iOff %d endPos %d frameoff %d dataoff %d dataend %d frameLen %d headLen %d\n", off,
                endPos, pstNode->frameOff, readPos, pstRingBuf->writePos, pstNode->frameLen,
                pstNode->headLen);
            return 0;
        }
    }
}

VY_API int32_t VerIdAzav_RingBufferAndList_write(RingBuffer *pstRingBuf, const uint8_t *pData,
                                                 uint32_t writeSize, FindFrame *pstFindFrame)
{
    RING_BUFFER_CHECK_WRITE(pstRingBuf, pData, writeSize);
    VY_GUARD(!pstFindFrame, "if (!pstFindFrame)!\n", -1);
    return RingBufferAndList_writeAndRecord(pstRingBuf, pData, writeSize, pstFindFrame, 1);
}

VY_API int32_t VerIdAzav_RingBufferAndList_writeBackward(RingBuffer *pstRingBuf,
                                                         const uint8_t *pData, uint32_t writeSize,
                                                         FindFrame *pstFindFrame)
{
    RING_BUFFER_CHECK_WRITE(pstRingBuf, pData, writeSize);
    VY_GUARD(!pstFindFrame, "if (!pstFindFrame)!\n", -1);
    return RingBufferAndList_writeAndRecord(pstRingBuf, pData, writeSize, pstFindFrame, -1);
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
    const FindMatch *pstStart = &pstFindFrame->stFindStart;
    const FindMatch *pstEnd = &pstFindFrame->stFindEnd;
    if (pstStart->nLen <= 0 && pstEnd->nLen <= 0) {
        VY_LOG_ERR("Invalid pstFindFrame->stFindStart.nLen <= 0 && pstFindFrame->stFindEnd.nLen "
                   "<= 0!\n");
        return -1;
    }
    vy::ScopedSpinLock lock(pstRingBuf->mutex);
    const int32_t step = pstFindFrame->nInterval;
    pstRingBuf->nInterval = step;
    const uint32_t bufSize = pstRingBuf->bufSize;
    if (bufSize == 0)
        return -1;

    ListMgr *pstList = &pstRingBuf->stFrameList;
    if (pstList->bCreated) {
        int32_t res = -1;
        for (;;) {
            void *pNode = nullptr;
            FrameNode *pstNode;
            if (step > 0) {
                if (VerIdAzav_ListMgr_getFirstNode(pstList, &pNode) != 0 || !pNode)
                    return res;
                pstNode = static_cast<FrameNode *>(pNode);
                if (!RingBuffer_isUnread(pstRingBuf, pstNode)) {
                    VerIdAzav_ListMgr_deleteNode(pstList, pstNode);
                    continue;
                }
                if (pstFindFrame->bDropLeading) {
                    if (pstRingBuf->readPos > pstNode->frameOff)
                        pstRingBuf->eRwWrap = WRAP_SAME;
                    pstRingBuf->readPos = pstNode->frameOff;
                }
                if (!RingBuffer_matchAt(pstRingBuf, pstStart, pstNode->frameOff)) {
                    RingBuffer_addReadPos(pstRingBuf, pstNode->nDataLen);
                    VerIdAzav_ListMgr_deleteNode(pstList, pstNode);
                    continue;
                }
            } else {
                if (VerIdAzav_ListMgr_getLastNode(pstList, &pNode) != 0 || !pNode)
                    return res;
                pstNode = static_cast<FrameNode *>(pNode);
                if (!RingBuffer_isUnread(pstRingBuf, pstNode)) {
                    VerIdAzav_ListMgr_deleteNode(pstList, pstNode);
                    continue;
                }
                uint32_t writePos = static_cast<uint32_t>(
                    (static_cast<uint64_t>(pstNode->frameOff) + pstNode->nDataLen) % bufSize);
                if (pstRingBuf->writePos < writePos)
                    pstRingBuf->eRwWrap = WRAP_SAME;
                pstRingBuf->writePos = writePos;
                if (!RingBuffer_matchAt(pstRingBuf, pstStart, pstNode->frameOff)) {
                    RingBuffer_subWritePos(pstRingBuf, pstNode->nDataLen);
                    VerIdAzav_ListMgr_deleteNode(pstList, pstNode);
                    continue;
                }
            }
            pstFrame->pstNode = pstNode;
            uint64_t endPos = static_cast<uint64_t>(pstNode->frameOff) + pstNode->nDataLen;
            if (endPos > bufSize) {
                if (RingBuffer_makeFrame_Diff(pstRingBuf, pstFrame, pstNode->frameOff,
                                              static_cast<uint32_t>(endPos - bufSize)) == 0)
                    return 0;
                res = -1;
                pstFrame->pstNode = nullptr;
                VerIdAzav_ListMgr_deleteNode(pstList, pstNode);
                continue;
            }
            if (endPos > pstNode->frameOff) {
                RingBuffer_makeFrame_Same(pstRingBuf, pstFrame, pstNode->frameOff,
                                          pstNode->nDataLen);
                return 0;
            }
            VY_LOG_ERR("Invalid if (endPos: %d <= startPos: %d) <WRAP_SAME>!\n",
                       static_cast<uint32_t>(endPos), pstNode->frameOff);
            pstFrame->pstNode = nullptr;
            VerIdAzav_ListMgr_deleteNode(pstList, pstNode);
        }
    }

    pstFrame->pstNode = nullptr;
    for (int attempt = 1;; ++attempt) {
        int64_t nMinLen = static_cast<int64_t>(pstStart->nLen) + pstEnd->nLen;
        if (nMinLen <= 0) {
            VY_LOG_ERR("Invalid nMinLen: %d!\n", static_cast<int32_t>(nMinLen));
            return -1;
        }
        const uint32_t readable = RingBuffer_readAvailable_nolock(pstRingBuf);
        if (readable < nMinLen)
            return -1;
        MatchOut stMatch = {pstRingBuf->readPos, 0, 0, 0};
        if (pstStart->nLen > 0 &&
            RingBuffer_findMatch(pstRingBuf, pstStart, &stMatch, 0, step, true) != 0) {
            if (pstFindFrame->bDropLeading)
                RingBuffer_addReadPos(pstRingBuf, stMatch.scanned);
            return -1;
        }
        uint32_t endPos = pstRingBuf->writePos;
        if (pstEnd->nLen > 0) {
            // Searching newest first steps over nothing from the read position: the frame's end
            // lies behind the start that was found, wherever that is.
            MatchOut stAt = stMatch;
            if (step < 0 && pstStart->nLen > 0)
                stAt.scanned =
                    wrapPos(static_cast<int64_t>(stMatch.pos) - pstRingBuf->readPos, bufSize);
            int32_t res = RingBuffer_findFrameEnd(pstRingBuf, pstFindFrame, &stAt, step, &endPos);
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
        if (step > 0) {
            uint32_t headLen = stMatch.headLen;
            if (!headLen && pstStart->nLen > 0)
                headLen = static_cast<uint32_t>(pstStart->nLen);
            uint64_t consume = 0;
            if (!pstStart->bInclude)
                consume = static_cast<uint64_t>(stMatch.scanned) + headLen;
            else if (pstFindFrame->bDropLeading)
                consume = stMatch.scanned;
            // Nothing after the marker yet: keep it for the next read.
            if (consume && consume >= readable)
                return -1;
            RingBuffer_addReadPos(pstRingBuf, static_cast<uint32_t>(consume));
            startPos = pstRingBuf->readPos;
        } else {
            startPos = stMatch.pos;
        }
        // An end at the start is the whole storage only when the ring is full; otherwise the
        // frame is empty, and handing out bufSize bytes would consume data on release.
        if (endPos == startPos && RingBuffer_readAvailable_nolock(pstRingBuf) != bufSize) {
            VY_LOG_ERR("Invalid if (endPos: %d <= startPos: %d) <WRAP_SAME>!\n", endPos, startPos);
            if (step < 0 || attempt >= 4)
                return -1;
            continue;
        }
        if (static_cast<int32_t>(endPos) <= static_cast<int32_t>(startPos))
            return RingBuffer_makeFrame_Diff(pstRingBuf, pstFrame, startPos, endPos);
        RingBuffer_makeFrame_Same(pstRingBuf, pstFrame, startPos, endPos - startPos);
        return 0;
    }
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
    if (pstRingBuf->nInterval < 1)
        RingBuffer_subWritePos(pstRingBuf, pstFrame->nDataLen);
    else
        RingBuffer_addReadPos(pstRingBuf, pstFrame->nDataLen);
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
    uint32_t n =
        RingBuffer_sharedRegion_nolock(pstRingBuf, UINT32_MAX, &pstSharedFrame->pRingBuf, nullptr);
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
    uint32_t n = RingBuffer_sharedRegion_nolock(pstRingBuf, readSize, &pstSharedAddr->pPhyAddr,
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
        uint32_t readable = RingBuffer_readAvailable_nolock(pstRingBuf);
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
            RingBuffer_tryRead(pstRingBuf, pstPacket->pPackData, static_cast<uint32_t>(packLen));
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
