/* List manager: a named, mutex-protected, circular doubly linked list of caller pointers. */
#ifndef VERIDAZAV_LIST_H
#define VERIDAZAV_LIST_H

#include <pthread.h>

#include "common.h"

VY_EXTERN_C_BEGIN

/* One element of the chain; owned by the manager, pNode belongs to the caller. */
typedef struct ListNode {
    struct ListNode *pNext; /* next node, or the manager's stHead after the last */
    struct ListNode *pPrev; /* previous node, or the manager's stHead before the first */
    void *pNode;            /* the caller's data pointer */
} ListNode;

/* Anchor of the chain: the two leading fields of a ListNode. A pointer to it, cast to
 * (ListNode *), may be passed to VerIdAzav_ListMgr_addNodeAfter to insert at the front. */
typedef struct ListHead {
    struct ListNode *pNext; /* first node (the anchor itself when empty) */
    struct ListNode *pPrev; /* last node (the anchor itself when empty) */
} ListHead;

/* Callbacks whose result is ignored: freeExtraData, freeNode, printNode, printExtraData. */
typedef int32_t (*ListMgrDataFuncPtr)(void *pData);
/* Length of a node's data, summed by VerIdAzav_ListMgr_getDataInfo. */
typedef uint32_t (*ListMgrDataLenFuncPtr)(void *pNode);
/* Match callback: the match argument first, a node's data second; non-zero for a match. */
typedef int32_t (*ListMgrMatchFuncPtr)(void *pMatchArg, void *pNode);
/* Compare callback: a node's data from list A and one from list B; 0 for equal. */
typedef int32_t (*ListMgrCompareFuncPtr)(void *pNodeA, void *pNodeB);
/* Segment-end callback: non-zero when the node must begin a later segment than segIndex. */
typedef int32_t (*ListMgrSegEndFuncPtr)(void *pMatchArg, void *pNode, int32_t segIndex);

typedef struct ListMgr {
    uint32_t bCreated;    /* 1 while valid */
    char aName[16];       /* name for log lines; "None" when created without one */
    uint32_t bPrintLog;   /* non-zero: insertions and deletions write info lines */
    int32_t nodeCount;    /* nodes in the chain */
    int32_t nodeCountMax; /* limit on nodeCount when > 0 */
    ListHead stHead;      /* anchor of the circular chain */
    pthread_mutex_t mutex;
    void *pExtraData; /* owner's data attached to the whole list */
    ListMgrDataFuncPtr freeExtraData;
    ListMgrDataFuncPtr freeNode;
    ListMgrDataFuncPtr printNode;
    ListMgrDataFuncPtr printExtraData;
    ListMgrDataLenFuncPtr getNodeDataLen;
    ListMgrDataLenFuncPtr getNodeDataLen2;
} ListMgr;

typedef struct ListMgrAttr {
    int32_t nodeCountMax; /* 0 or negative: no limit */
    ListMgrDataFuncPtr freeExtraData;
    ListMgrDataFuncPtr freeNode;
    ListMgrDataFuncPtr printNode;
    ListMgrDataFuncPtr printExtraData;
    ListMgrDataLenFuncPtr getNodeDataLen;
    ListMgrDataLenFuncPtr getNodeDataLen2;
} ListMgrAttr;

/* Totals of VerIdAzav_ListMgr_getDataInfo. */
typedef struct ListMgrDataInfo {
    uint32_t nodeCount;     /* nodes found by walking the chain */
    uint32_t totalDataLen;  /* sum of getNodeDataLen (modulo 2^32) */
    uint32_t totalDataLen2; /* sum of getNodeDataLen2 (modulo 2^32) */
} ListMgrDataInfo;

/* Lifecycle. pstListMgrAttr may be null: no limit and no callbacks. */
VY_API int32_t VerIdAzav_ListMgr_create(ListMgr *pstListMgr, const char *pName,
                                        const ListMgrAttr *pstListMgrAttr);
VY_API int32_t VerIdAzav_ListMgr_destroy(ListMgr *pstListMgr);
VY_API int32_t VerIdAzav_ListMgr_isEmpty(ListMgr *pstListMgr);

/* Insertion. */
VY_API int32_t VerIdAzav_ListMgr_addNodeHead(ListMgr *pstListMgr, void *pNode);
VY_API int32_t VerIdAzav_ListMgr_addNodeTail(ListMgr *pstListMgr, void *pNode);
VY_API int32_t VerIdAzav_ListMgr_addNodeAfter(ListMgr *pstListMgr, ListNode *pstListNode,
                                              void *pNode);
VY_API int32_t VerIdAzav_ListMgr_addNodeAfterMatched(ListMgr *pstListMgr,
                                                     ListMgrMatchFuncPtr matchFuncPtr,
                                                     void *pMatchArg, void *pNode);

/* Removal ("remove": unlink only) and deletion ("delete": hand the data to freeNode). */
VY_API int32_t VerIdAzav_ListMgr_removeMatchedNode(ListMgr *pstListMgr,
                                                   ListMgrMatchFuncPtr matchFuncPtr,
                                                   void *pMatchArg);
VY_API int32_t VerIdAzav_ListMgr_deleteMatchedNode(ListMgr *pstListMgr,
                                                   ListMgrMatchFuncPtr matchFuncPtr,
                                                   void *pMatchArg);
VY_API int32_t VerIdAzav_ListMgr_removeNode(ListMgr *pstListMgr, void *pNode);
VY_API int32_t VerIdAzav_ListMgr_deleteNode(ListMgr *pstListMgr, void *pNode);
VY_API int32_t VerIdAzav_ListMgr_removeListNode(ListMgr *pstListMgr, ListNode *pstListNode);
VY_API int32_t VerIdAzav_ListMgr_deleteListNode(ListMgr *pstListMgr, ListNode *pstListNode);
VY_API void VerIdAzav_ListMgr_freeAll(ListMgr *pstListMgr);

/* Getters by data pointer. */
VY_API int32_t VerIdAzav_ListMgr_getFirstNode(ListMgr *pstListMgr, void **ppNode);
VY_API int32_t VerIdAzav_ListMgr_getFirstNodeAndRemoved(ListMgr *pstListMgr, void **ppNode);
VY_API int32_t VerIdAzav_ListMgr_getLastNode(ListMgr *pstListMgr, void **ppNode);
VY_API int32_t VerIdAzav_ListMgr_getLastNodeAndRemoved(ListMgr *pstListMgr, void **ppNode);
VY_API int32_t VerIdAzav_ListMgr_getNextNode(ListMgr *pstListMgr, void *pNode, void **ppNextNode);
VY_API int32_t VerIdAzav_ListMgr_getNextNodeAndRemoved(ListMgr *pstListMgr, void *pNode,
                                                       void **ppNextNode);
VY_API int32_t VerIdAzav_ListMgr_getMatchedNode(ListMgr *pstListMgr,
                                                ListMgrMatchFuncPtr matchFuncPtr, void *pMatchArg,
                                                void **ppNode);
VY_API int32_t VerIdAzav_ListMgr_getMatchedNodeAndRemoved(ListMgr *pstListMgr,
                                                          ListMgrMatchFuncPtr matchFuncPtr,
                                                          void *pMatchArg, void **ppNode);

/* Iteration by node; no lock is held between calls. */
VY_API int32_t VerIdAzav_ListMgr_getFirstListNode(ListMgr *pstListMgr, ListNode **ppstListNode);
VY_API int32_t VerIdAzav_ListMgr_getLastListNode(ListMgr *pstListMgr, ListNode **ppstListNode);
VY_API int32_t VerIdAzav_ListMgr_getNextListNode(ListMgr *pstListMgr, ListNode *pstListNode,
                                                 ListNode **ppstListNodeNext);

/* Whole-list operations. */
VY_API int32_t VerIdAzav_ListMgr_getNodeLoop(ListMgr *pstListMgr, void **ppNode);
VY_API int32_t VerIdAzav_ListMgr_compare(ListMgr *pstListMgrA, ListMgr *pstListMgrB,
                                         ListMgrCompareFuncPtr compareFuncPtr);
VY_API void VerIdAzav_ListMgr_addExtraData(ListMgr *pstListMgr, void *pExtraData);
VY_API void VerIdAzav_ListMgr_print(const char *pTitle, ListMgr *pstListMgr);
VY_API int32_t VerIdAzav_ListMgr_getDataInfo(ListMgr *pstListMgr, ListMgrDataInfo *pstDataInfo);

/* Transfers between managers. move and the cuts leave the source not created; the
 * destinations are overwritten and must not be live managers. */
VY_API int32_t VerIdAzav_ListMgr_move(ListMgr *pstListMgrDst, ListMgr *pstListMgrSrc);
VY_API int32_t VerIdAzav_ListMgr_merge(ListMgr *pstListMgrDst, ListMgr *pstListMgrSrc);
VY_API int32_t VerIdAzav_ListMgr_cut(ListMgr *pstListMgrDst, uint32_t nSeg, ListMgr *pstListMgrSrc);
VY_API int32_t VerIdAzav_ListMgr_cutMatchedNode(ListMgr *pstListMgrDst, uint32_t nSeg,
                                                ListMgr *pstListMgrSrc,
                                                ListMgrSegEndFuncPtr segEndFuncPtr,
                                                void *pMatchArg);

VY_EXTERN_C_END

#endif /* VERIDAZAV_LIST_H */
