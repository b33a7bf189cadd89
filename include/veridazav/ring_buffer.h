/* SPDX-License-Identifier: MIT */
/**
 * @file ring_buffer.h
 * @brief Ring buffer: a fixed byte ring with a pluggable storage allocator, frames cut out of the
 * stream by caller markers, shared regions read in place, and packet extraction.
 *
 * VerIdAzav_RingBuffer_create() allocates the ring and its storage (heap, or the caller's
 * allocator, for example memory shared with hardware); VerIdAzav_RingBuffer_destroy() frees
 * both. Every operation holds the ring's own mutex except where a function says otherwise. Lack
 * of room is not an error: writes store what fits and return the count stored.
 *
 * @code
 * RingBuffer *pstRing;
 * RingBufferAttr stAttr = {4096, NULL, NULL, "rx"};
 * RawPacket stPacket;
 * VerIdAzav_RingBuffer_create(&pstRing, &stAttr);
 * VerIdAzav_RingBuffer_write(pstRing, pBytes, nBytes);       // received bytes
 * VerIdAzav_Packet_init(&stPacket);
 * while (VerIdAzav_RingBuffer_readOnePacketAndFree(pstRing, &stPacket) == 0) {
 *     handle(&stPacket);                                      // a whole packet
 *     VerIdAzav_Packet_free((Packet *)&stPacket);
 * }
 * VerIdAzav_RingBuffer_destroy(&pstRing);
 * @endcode
 */
#ifndef VERIDAZAV_RING_BUFFER_H
#define VERIDAZAV_RING_BUFFER_H

#include <pthread.h>

#include "common.h"
#include "list.h"
#include "packet.h"

VY_EXTERN_C_BEGIN

/** Wrap state of a ring (field eRwWrap). */
enum {
    WRAP_SAME = 0, /**< unread data runs from readPos up to writePos; equal positions: empty */
    WRAP_DIFF = 1  /**< unread data runs from readPos to the end, then from 0 up to writePos */
};

/** Storage provider: stores the physical and virtual address of size bytes; negative = failure. */
typedef int32_t (*RingBufferMallocFuncPtr)(uint64_t *pPhyAddr, uint8_t **ppVirtAddr, uint32_t size);
/** Storage release: receives the two addresses that the provider reported. */
typedef void (*RingBufferFreeFuncPtr)(uint64_t pPhyAddr, uint8_t *pVirtAddr);

/** A ring; allocated by create and identified by its address (the handle). */
typedef struct RingBuffer {
    char aName[16];                        /**< name for log lines */
    uint32_t bufSize;                      /**< capacity of the storage in bytes */
    uint32_t readPos;                      /**< offset of the oldest unread byte */
    uint32_t writePos;                     /**< offset where the next written byte goes */
    int32_t nInterval;                     /**< step and direction of the current frame search */
    uint32_t eRwWrap;                      /**< WRAP_SAME or WRAP_DIFF */
    uint64_t pPhyAddr;                     /**< physical address of the storage (0 for heap) */
    uint8_t *pVirtAddr;                    /**< the storage */
    RingBufferFreeFuncPtr freeFuncPtr;     /**< releases the storage */
    pthread_mutex_t mutex;                 /**< guards every other field and the storage */
    RingBufferMallocFuncPtr mallocFuncPtr; /**< provides the storage */
    ListMgr stFrameList; /**< recorded frames; created only by VerIdAzav_RingBufferAndList_create */
} RingBuffer;

/** The caller's record passed to create. */
typedef struct RingBufferAttr {
    uint32_t bufSize;                      /**< capacity in bytes */
    RingBufferMallocFuncPtr mallocFuncPtr; /**< null: heap storage */
    RingBufferFreeFuncPtr freeFuncPtr;     /**< null: heap release */
    char aName[16];                        /**< empty: named after the ring's address */
} RingBufferAttr;

/** What a marker callback sees: nLen bytes of the stream, contiguous. */
typedef struct FrameMatch {
    uint8_t *pData;    /**< the window (a temporary copy when it runs across the end) */
    int32_t nLen;      /**< window length */
    uint32_t headLen;  /**< output: matched marker length, 0 = the whole window */
    uint32_t frameLen; /**< output: frame bytes after the marker, 0 = unknown */
} FrameMatch;

/** Marker callback: returns 0 when the window is a marker. Runs under the ring's mutex. */
typedef int32_t (*FrameMatchFuncPtr)(void *pArg, FrameMatch *pstFrameMatch);

/** One marker search. */
typedef struct FindMatch {
    FrameMatchFuncPtr pMatchFuncPtr; /**< the marker test */
    int32_t nLen;                    /**< window length; 0 or less: search not used */
    uint32_t bInclude;               /**< the marker belongs to the frame */
    void *pArg;                      /**< passed to the callback unchanged */
} FindMatch;

/** The description of a frame: a start marker and an optional end marker. */
typedef struct FindFrame {
    uint32_t bDropLeading; /**< consume bytes in front of a start and bytes searched in vain */
    int32_t nInterval;     /**< search step; > 0 oldest data first, < 0 newest first; 0 invalid */
    FindMatch stFindStart; /**< the start-marker search */
    FindMatch stFindEnd;   /**< the end-marker search */
} FindFrame;

/** One recorded frame of a ring's frame list (heap block owned by the list). */
typedef struct FrameNode {
    uint32_t frameOff; /**< storage offset of the frame's first byte */
    uint32_t frameLen; /**< the frameLen the start callback reported */
    uint32_t headLen;  /**< the matched start-marker length */
    uint32_t nDataLen; /**< frame length in bytes */
} FrameNode;

/** A frame handed out: either a contiguous copy in pBuf or the bytes in place at pRingBuf. */
typedef struct Frame {
    uint32_t nBufSize;  /**< size of pBuf */
    uint8_t *pBuf;      /**< contiguous copy of the frame, or null */
    uint8_t *pRingBuf;  /**< the frame in place in the ring's storage, or null */
    uint32_t nDataLen;  /**< frame length */
    FrameNode *pstNode; /**< the list node the frame came from, or null */
} Frame;

/** A readable region handed out in place. */
typedef struct SharedFrame {
    uint64_t pRingBuf; /**< address of the region */
    uint32_t nDataLen; /**< its length */
} SharedFrame;

/** The two addresses of a region. */
typedef struct SharedAddr {
    uint64_t pPhyAddr;  /**< physical address */
    uint8_t *pVirtAddr; /**< virtual address */
} SharedAddr;

/**
 * @brief Allocates a new empty ring and its storage.
 * @param pVyHandle Receives the handle.
 * @param pstRingBufAttr Size, optional allocator and release, name; null allocator and release
 *        fields are set to the heap defaults in the record.
 * @return 0, or -1 for null arguments, a size of 0 or a failed allocation (error lines).
 */
VY_API int32_t VerIdAzav_RingBuffer_create(RingBuffer **pVyHandle, RingBufferAttr *pstRingBufAttr);
/**
 * @brief Releases the storage, the frame list and the ring, and sets the handle to null.
 * @param pVyHandle Pointer to the handle; a null handle is ignored.
 */
VY_API void VerIdAzav_RingBuffer_destroy(RingBuffer **pVyHandle);
/**
 * @brief Empties the ring (positions 0, frame list emptied); the storage is not cleared.
 */
VY_API void VerIdAzav_RingBuffer_reset(RingBuffer *pstRingBuf);
/**
 * @brief Appends bytes after the unread data.
 * @return The number stored (fewer than writeSize when the ring is nearly full); -1 when none
 *         could be stored or for bad arguments.
 */
VY_API int32_t VerIdAzav_RingBuffer_write(RingBuffer *pstRingBuf, const uint8_t *pData,
                                          uint32_t writeSize);
/**
 * @brief Places bytes in front of the unread data, so that they are read first; as
 * VerIdAzav_RingBuffer_write().
 */
VY_API int32_t VerIdAzav_RingBuffer_writeBackward(RingBuffer *pstRingBuf, const uint8_t *pData,
                                                  uint32_t writeSize);
/**
 * @brief Overwrites storage bytes at an absolute position, continuing at 0 past the end.
 *
 * Positions and wrap state are untouched.
 * @return 0, or -1 for bad arguments.
 */
VY_API int32_t VerIdAzav_RingBuffer_modify(RingBuffer *pstRingBuf, int32_t pos,
                                           const uint8_t *pData, uint32_t writeSize);
/**
 * @brief Copies unread bytes without consuming them.
 * @param pstPacket packLen: bytes wanted; pPackData: the destination.
 * @return The number copied.
 */
VY_API int32_t VerIdAzav_RingBuffer_tryRead(RingBuffer *pstRingBuf, Packet *pstPacket);
/**
 * @brief Copies up to readSize unread bytes and consumes them.
 * @return The number copied.
 */
VY_API int32_t VerIdAzav_RingBuffer_readAndFree(RingBuffer *pstRingBuf, uint8_t *pData,
                                                uint32_t readSize);
/**
 * @brief Returns the readable bytes; 0 for a null handle (error line).
 */
VY_API uint32_t VerIdAzav_RingBuffer_readAvailable(RingBuffer *pstRingBuf);
/**
 * @brief Returns the writable bytes; 0 for a null handle (error line).
 */
VY_API uint32_t VerIdAzav_RingBuffer_writeAvailable(RingBuffer *pstRingBuf);
/**
 * @brief Consumes nBytes without copying them.
 * @return 0.
 */
VY_API int32_t VerIdAzav_RingBuffer_addReadPos(RingBuffer *pstRingBuf, uint32_t nBytes);
/**
 * @brief Returns writePos, read without the lock; -1 for a null handle.
 */
VY_API int32_t VerIdAzav_RingBuffer_getWritePos(RingBuffer *pstRingBuf);
/**
 * @brief Returns bufSize, read without the lock; 0 for a null handle (error line).
 */
VY_API uint32_t VerIdAzav_RingBuffer_getSize(RingBuffer *pstRingBuf);
/**
 * @brief Replaces the storage of an existing ring (bMalloc non-zero) or releases it (0).
 * @param pVyHandle Pointer to the handle.
 * @param bufferSize New storage size.
 * @param bMalloc Non-zero: allocate new storage through the ring's allocator.
 * @return 0 or -1.
 */
VY_API int32_t VerIdAzav_RingBuffer_mallocOrFree(RingBuffer **pVyHandle, int32_t bufferSize,
                                                 int32_t bMalloc);

/**
 * @brief Creates a ring as VerIdAzav_RingBuffer_create() does, with a frame list.
 * @return 0 or -1.
 */
VY_API int32_t VerIdAzav_RingBufferAndList_create(RingBuffer **pVyHandle,
                                                  RingBufferAttr *pstRingBufAttr);
/**
 * @brief Writes forward and records the frames the new bytes complete in the frame list.
 * @return 0 or -1.
 */
VY_API int32_t VerIdAzav_RingBufferAndList_write(RingBuffer *pstRingBuf, const uint8_t *pData,
                                                 uint32_t writeSize, FindFrame *pstFindFrame);
/**
 * @brief Writes backward and records the frames of the data put in front.
 * @return 0 or -1.
 */
VY_API int32_t VerIdAzav_RingBufferAndList_writeBackward(RingBuffer *pstRingBuf,
                                                         const uint8_t *pData, uint32_t writeSize,
                                                         FindFrame *pstFindFrame);
/**
 * @brief Searches the unread data for frames and records them in the frame list.
 *
 * Takes no lock: it expects the ring's mutex held (the two list writes call it so), or the
 * ring owned exclusively by a direct caller.
 * @param direction Above 0: after the newest recorded frame; otherwise in front of the oldest.
 * @return 0 or -1.
 */
VY_API int32_t VerIdAzav_RingBuffer_addList(RingBuffer *pstRingBuf, FindFrame *pstFindFrame,
                                            int32_t direction);
/**
 * @brief Tests whether the frame list is empty (under the ring's mutex).
 * @return VY_TRUE or VY_FALSE; -1 for a null handle or a ring without a list.
 */
VY_API int32_t VerIdAzav_RingBufferList_isEmpty(RingBuffer *pstRingBuf);
/**
 * @brief Finds the next frame and describes it, in place or as a copy into pstFrame->pBuf.
 *
 * The frame's bytes stay in the ring until VerIdAzav_RingBuffer_releaseFrame().
 * @return 0 when a frame was found, else -1.
 */
VY_API int32_t VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(RingBuffer *pstRingBuf,
                                                              Frame *pstFrame,
                                                              FindFrame *pstFindFrame);
/**
 * @brief Gives a frame's bytes back to the ring (consumes them).
 * @return 0 or -1.
 */
VY_API int32_t VerIdAzav_RingBuffer_releaseFrame(RingBuffer *pstRingBuf, Frame *pstFrame);
/**
 * @brief Describes the contiguous readable region at the read position without consuming it.
 * @return 0, or -1 when nothing is readable.
 */
VY_API int32_t VerIdAzav_RingBuffer_tryRead_SharedBuf(RingBuffer *pstRingBuf,
                                                      SharedFrame *pstSharedFrame);
/**
 * @brief Consumes the nDataLen bytes of a region handed out by
 * VerIdAzav_RingBuffer_tryRead_SharedBuf().
 * @return 0 or -1.
 */
VY_API int32_t VerIdAzav_RingBuffer_releaseShared(RingBuffer *pstRingBuf,
                                                  SharedFrame *pstSharedFrame);
/**
 * @brief Hands out the addresses of up to readSize contiguous readable bytes and consumes them at
 * once (the caller reads them before the next write can reuse them).
 * @return The number handed out (0 when nothing is readable).
 */
VY_API int32_t VerIdAzav_RingBuffer_readAndFree_SharedBuf(RingBuffer *pstRingBuf, uint32_t readSize,
                                                          SharedAddr *pstSharedAddr);
/**
 * @brief Cuts the next whole packet out of the stream by its sync word.
 *
 * Bytes in front of a sync word are skipped; an incomplete packet stays for the next call.
 * @param pstRawPacket Receives a new heap block holding the packet (the caller frees it with
 *        VerIdAzav_Packet_free()).
 * @return 0 when a packet was delivered, -1 otherwise.
 */
VY_API int32_t VerIdAzav_RingBuffer_readOnePacketAndFree(RingBuffer *pstRingBuf,
                                                         RawPacket *pstRawPacket);

VY_EXTERN_C_END

#endif /* VERIDAZAV_RING_BUFFER_H */
