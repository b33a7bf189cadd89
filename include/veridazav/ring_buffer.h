/* Ring buffer, frames and packet extraction. */
#ifndef VERIDAZAV_RING_BUFFER_H
#define VERIDAZAV_RING_BUFFER_H

#include <pthread.h>

#include "common.h"
#include "list.h"
#include "packet.h"

VY_EXTERN_C_BEGIN

/* Wrap state of a ring (field eRwWrap). */
enum {
    WRAP_SAME = 0, /* unread data runs from readPos up to writePos; equal positions: empty */
    WRAP_DIFF = 1  /* unread data runs from readPos to the end, then from 0 up to writePos */
};

/* Storage provider: stores the physical and the virtual address of size bytes; negative = failure.
 */
typedef int32_t (*RingBufferMallocFuncPtr)(uint64_t *pPhyAddr, uint8_t **ppVirtAddr, uint32_t size);
/* Storage release: receives the two addresses that the provider reported. */
typedef void (*RingBufferFreeFuncPtr)(uint64_t pPhyAddr, uint8_t *pVirtAddr);

typedef struct RingBuffer {
    char aName[16];
    uint32_t bufSize;
    uint32_t readPos;
    uint32_t writePos;
    int32_t nInterval;
    uint32_t eRwWrap;
    uint64_t pPhyAddr;
    uint8_t *pVirtAddr;
    RingBufferFreeFuncPtr freeFuncPtr;
    pthread_mutex_t mutex;
    RingBufferMallocFuncPtr mallocFuncPtr;
    ListMgr stFrameList;
} RingBuffer;

typedef struct RingBufferAttr {
    uint32_t bufSize;
    RingBufferMallocFuncPtr mallocFuncPtr; /* null: heap storage */
    RingBufferFreeFuncPtr freeFuncPtr;     /* null: heap release */
    char aName[16];                        /* empty: named after the ring's address */
} RingBufferAttr;

/* What a marker callback sees: nLen bytes of the stream, contiguous. */
typedef struct FrameMatch {
    uint8_t *pData;
    int32_t nLen;
    uint32_t headLen;  /* output: matched marker length, 0 = the whole window */
    uint32_t frameLen; /* output: frame bytes after the marker, 0 = unknown */
} FrameMatch;

/* Returns 0 when the window is a marker. */
typedef int32_t (*FrameMatchFuncPtr)(void *pArg, FrameMatch *pstFrameMatch);

typedef struct FindMatch {
    FrameMatchFuncPtr pMatchFuncPtr;
    int32_t nLen;      /* window length; 0 or less: search not used */
    uint32_t bInclude; /* the marker belongs to the frame */
    void *pArg;
} FindMatch;

typedef struct FindFrame {
    uint32_t bDropLeading; /* consume bytes in front of a start and bytes searched in vain */
    int32_t nInterval;     /* search step; > 0 oldest data first, < 0 newest first */
    FindMatch stFindStart;
    FindMatch stFindEnd;
} FindFrame;

/* One recorded frame of a ring's frame list (heap block owned by the list). */
typedef struct FrameNode {
    uint32_t frameOff;
    uint32_t frameLen;
    uint32_t headLen;
    uint32_t nDataLen;
} FrameNode;

/* A frame handed out: either a contiguous copy in pBuf or the bytes in place at pRingBuf. */
typedef struct Frame {
    uint32_t nBufSize;
    uint8_t *pBuf;
    uint8_t *pRingBuf;
    uint32_t nDataLen;
    FrameNode *pstNode;
} Frame;

typedef struct SharedFrame {
    uint64_t pRingBuf; /* physical address of the region */
    uint32_t nDataLen;
} SharedFrame;

typedef struct SharedAddr {
    uint64_t pPhyAddr;
    uint8_t *pVirtAddr;
} SharedAddr;

/* Byte ring. */
VY_API int32_t VerIdAzav_RingBuffer_create(RingBuffer **pVyHandle, RingBufferAttr *pstRingBufAttr);
VY_API void VerIdAzav_RingBuffer_destroy(RingBuffer **pVyHandle);
VY_API void VerIdAzav_RingBuffer_reset(RingBuffer *pstRingBuf);
VY_API int32_t VerIdAzav_RingBuffer_write(RingBuffer *pstRingBuf, const uint8_t *pData,
                                          uint32_t writeSize);
VY_API int32_t VerIdAzav_RingBuffer_writeBackward(RingBuffer *pstRingBuf, const uint8_t *pData,
                                                  uint32_t writeSize);
VY_API int32_t VerIdAzav_RingBuffer_modify(RingBuffer *pstRingBuf, int32_t pos,
                                           const uint8_t *pData, uint32_t writeSize);
VY_API int32_t VerIdAzav_RingBuffer_tryRead(RingBuffer *pstRingBuf, Packet *pstPacket);
VY_API int32_t VerIdAzav_RingBuffer_readAndFree(RingBuffer *pstRingBuf, uint8_t *pData,
                                                uint32_t readSize);
VY_API uint32_t VerIdAzav_RingBuffer_readAvailable(RingBuffer *pstRingBuf);
VY_API uint32_t VerIdAzav_RingBuffer_writeAvailable(RingBuffer *pstRingBuf);
VY_API int32_t VerIdAzav_RingBuffer_addReadPos(RingBuffer *pstRingBuf, uint32_t nBytes);
VY_API int32_t VerIdAzav_RingBuffer_getWritePos(RingBuffer *pstRingBuf);
VY_API uint32_t VerIdAzav_RingBuffer_getSize(RingBuffer *pstRingBuf);
VY_API int32_t VerIdAzav_RingBuffer_mallocOrFree(RingBuffer **pVyHandle, int32_t bufferSize,
                                                 int32_t bMalloc);

/* Frames, frame lists, shared regions and packets. */
VY_API int32_t VerIdAzav_RingBufferAndList_create(RingBuffer **pVyHandle,
                                                  RingBufferAttr *pstRingBufAttr);
VY_API int32_t VerIdAzav_RingBufferAndList_write(RingBuffer *pstRingBuf, const uint8_t *pData,
                                                 uint32_t writeSize, FindFrame *pstFindFrame);
VY_API int32_t VerIdAzav_RingBufferAndList_writeBackward(RingBuffer *pstRingBuf,
                                                         const uint8_t *pData, uint32_t writeSize,
                                                         FindFrame *pstFindFrame);
VY_API int32_t VerIdAzav_RingBuffer_addList(RingBuffer *pstRingBuf, FindFrame *pstFindFrame,
                                            int32_t direction);
VY_API int32_t VerIdAzav_RingBufferList_isEmpty(RingBuffer *pstRingBuf);
VY_API int32_t VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(RingBuffer *pstRingBuf,
                                                              Frame *pstFrame,
                                                              FindFrame *pstFindFrame);
VY_API int32_t VerIdAzav_RingBuffer_releaseFrame(RingBuffer *pstRingBuf, Frame *pstFrame);
VY_API int32_t VerIdAzav_RingBuffer_tryRead_SharedBuf(RingBuffer *pstRingBuf,
                                                      SharedFrame *pstSharedFrame);
VY_API int32_t VerIdAzav_RingBuffer_releaseShared(RingBuffer *pstRingBuf,
                                                  SharedFrame *pstSharedFrame);
VY_API int32_t VerIdAzav_RingBuffer_readAndFree_SharedBuf(RingBuffer *pstRingBuf, uint32_t readSize,
                                                          SharedAddr *pstSharedAddr);
VY_API int32_t VerIdAzav_RingBuffer_readOnePacketAndFree(RingBuffer *pstRingBuf,
                                                         RawPacket *pstRawPacket);

VY_EXTERN_C_END

#endif /* VERIDAZAV_RING_BUFFER_H */
