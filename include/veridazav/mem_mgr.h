/* Memory pool manager: books blocks of a caller-owned address range. */
#ifndef VERIDAZAV_MEM_MGR_H
#define VERIDAZAV_MEM_MGR_H

#include <pthread.h>

#include "common.h"
#include "list.h"

VY_EXTERN_C_BEGIN

/* A pool over [memAddr, memAddr + memSize); allocated by create, freed by destroy. */
typedef struct MemMgr {
    uint32_t bCreated;     /* 1 while valid */
    uint64_t memAddr;      /* start address of the managed range */
    uint32_t memSize;      /* size of the range in bytes */
    ListMgr stListMgrUsed; /* used blocks (MemNode), ascending by start; named "VyMemMgr" */
    char aName[16];        /* pool name; "None" when none given */
    pthread_mutex_t mutex; /* serialises allocation, freeing and destruction */
} MemMgr;

/* One used block. */
typedef struct MemNode {
    uint64_t start; /* offset from memAddr */
    uint32_t size;  /* bytes, a multiple of 4 */
} MemNode;

/* One gap between used blocks, as worked out by an allocation. */
typedef struct MemFreeNode {
    uint64_t start;
    uint32_t size;
    ListNode *pstListNodePrev; /* used block before the gap (the list anchor at offset 0) */
} MemFreeNode;

VY_API int32_t VerIdAzav_MemMgr_create(MemMgr **ppstMemMgr, const char *pName, uint64_t memAddr,
                                       uint32_t memSize);
VY_API int32_t VerIdAzav_MemMgr_malloc(MemMgr *pstMemMgr, uint32_t size, uint64_t *pAddr);
VY_API int32_t VerIdAzav_MemMgr_free(MemMgr *pstMemMgr, uint64_t addr, uint32_t size);
VY_API void VerIdAzav_MemMgr_printUsed(const char *pTitle, MemMgr *pstMemMgr);
VY_API int32_t VerIdAzav_MemMgr_destroy(MemMgr *pstMemMgr);

VY_EXTERN_C_END

#endif /* VERIDAZAV_MEM_MGR_H */
