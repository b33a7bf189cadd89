/* Growable byte buffer. */
#ifndef VERIDAZAV_BUFFER_MGR_H
#define VERIDAZAV_BUFFER_MGR_H

#include "common.h"

VY_EXTERN_C_BEGIN

/* Bytes accumulated in one heap block; one owner at a time, no lock. */
typedef struct BufMgr {
    uint32_t bFixedLen; /* non-zero: the block never grows */
    uint32_t mallocLen; /* size of the block */
    uint32_t dataLen;   /* bytes stored from the start of the block */
    uint8_t *pBuf;      /* the block, owned by the BufMgr */
} BufMgr;

/* size 0 means 512 bytes. */
VY_API int32_t VerIdAzav_BufMgr_create(BufMgr *pstBufMgr, uint32_t size, uint32_t bFixedLen);
/* Appends len bytes; the block address may change (fetch it again with getBuf). */
VY_API int32_t VerIdAzav_BufMgr_addData(BufMgr *pstBufMgr, const void *pData, uint32_t len);
VY_API int32_t VerIdAzav_BufMgr_reset(BufMgr *pstBufMgr);
/* 0xFFFFFFFF for a null pointer. */
VY_API uint32_t VerIdAzav_BufMgr_getDataLen(const BufMgr *pstBufMgr);
VY_API uint8_t *VerIdAzav_BufMgr_getBuf(const BufMgr *pstBufMgr);
/* Always 0; frees the block and zeroes the structure. */
VY_API int32_t VerIdAzav_BufMgr_destroy(BufMgr *pstBufMgr);

VY_EXTERN_C_END

#endif /* VERIDAZAV_BUFFER_MGR_H */
