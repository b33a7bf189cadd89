/* SPDX-License-Identifier: MIT */
/**
 * @file list.h
 * @brief List manager: a named, mutex-protected, circular doubly linked list of caller pointers.
 *
 * The caller allocates a ListMgr (on its stack, statically or in its own structures);
 * VerIdAzav_ListMgr_create() initialises it in place and VerIdAzav_ListMgr_destroy() releases
 * what it holds and zeroes it. The manager owns its ListNode cells; the data behind each node's
 * pNode stays the caller's. The verbs say what happens to the data when a node leaves:
 * - delete: the data is handed to the freeNode callback (when set), which takes it over;
 * - remove: the data is untouched and stays with the caller;
 * - get...AndRemoved: the data pointer is returned and the node removed (freeNode not called).
 *
 * Every operation holds the manager's mutex for its whole work; callbacks (match, freeNode,
 * print, length) run under it and must not call back into the same manager. An operation on a
 * manager that is not created logs "if (!pstListMgr->bCreated)" and fails with -1.
 *
 * @code
 * ListMgr stList;
 * ListMgrAttr stAttr = {0};
 * stAttr.freeNode = myFree;                  // takes over deleted data
 * VerIdAzav_ListMgr_create(&stList, "jobs", &stAttr);
 * VerIdAzav_ListMgr_addNodeTail(&stList, pJob);
 * void *p;
 * while (VerIdAzav_ListMgr_getFirstNodeAndRemoved(&stList, &p) == 0)
 *     run(p);                                // the caller owns p again
 * VerIdAzav_ListMgr_destroy(&stList);        // deletes what is left through freeNode
 * @endcode
 */
#ifndef VERIDAZAV_LIST_H
#define VERIDAZAV_LIST_H

#include <pthread.h>

#include "common.h"

VY_EXTERN_C_BEGIN

/** One element of the chain; owned by the manager, pNode belongs to the caller. */
typedef struct ListNode {
    struct ListNode *pNext; /**< next node, or the manager's stHead after the last */
    struct ListNode *pPrev; /**< previous node, or the manager's stHead before the first */
    void *pNode;            /**< the caller's data pointer */
} ListNode;

/**
 * Anchor of the chain: the two leading fields of a ListNode. A pointer to it, cast to
 * (ListNode *), may be passed to VerIdAzav_ListMgr_addNodeAfter() to insert at the front.
 */
typedef struct ListHead {
    struct ListNode *pNext; /**< first node (the anchor itself when empty) */
    struct ListNode *pPrev; /**< last node (the anchor itself when empty) */
} ListHead;

/** Data callback whose result is ignored: freeExtraData, freeNode, printNode, printExtraData. */
typedef int32_t (*ListMgrDataFuncPtr)(void *pData);
/** Length of a node's data, summed by VerIdAzav_ListMgr_getDataInfo(). */
typedef uint32_t (*ListMgrDataLenFuncPtr)(void *pNode);
/** Match callback: the match argument first, a node's data second; non-zero for a match. */
typedef int32_t (*ListMgrMatchFuncPtr)(void *pMatchArg, void *pNode);
/** Compare callback: a node's data from list A and one from list B; 0 for equal. */
typedef int32_t (*ListMgrCompareFuncPtr)(void *pNodeA, void *pNodeB);
/** Segment-end callback: non-zero when the node must begin a later segment than segIndex. */
typedef int32_t (*ListMgrSegEndFuncPtr)(void *pMatchArg, void *pNode, int32_t segIndex);

/** A list manager; the caller allocates it, create fills it in place. */
typedef struct ListMgr {
    uint32_t bCreated;                     /**< 1 while valid; tested first by every operation */
    char aName[16];                        /**< name for log lines; "None" when created without */
    uint32_t bPrintLog;                    /**< non-zero: insertions and deletions log info lines */
    int32_t nodeCount;                     /**< nodes in the chain */
    int32_t nodeCountMax;                  /**< limit on nodeCount when > 0 */
    ListHead stHead;                       /**< anchor of the circular chain */
    pthread_mutex_t mutex;                 /**< guards every field and the chain */
    void *pExtraData;                      /**< owner's data attached to the whole list */
    ListMgrDataFuncPtr freeExtraData;      /**< called by destroy with pExtraData; may be null */
    ListMgrDataFuncPtr freeNode;           /**< takes over a deleted node's data; may be null */
    ListMgrDataFuncPtr printNode;          /**< called per node by the print; may be null */
    ListMgrDataFuncPtr printExtraData;     /**< called once by the print; may be null */
    ListMgrDataLenFuncPtr getNodeDataLen;  /**< summed by getDataInfo; may be null */
    ListMgrDataLenFuncPtr getNodeDataLen2; /**< second sum of getDataInfo; may be null */
} ListMgr;

/** Attributes copied into a manager by create; not kept. */
typedef struct ListMgrAttr {
    int32_t nodeCountMax;                  /**< 0 or negative: no limit */
    ListMgrDataFuncPtr freeExtraData;      /**< see ListMgr */
    ListMgrDataFuncPtr freeNode;           /**< see ListMgr */
    ListMgrDataFuncPtr printNode;          /**< see ListMgr */
    ListMgrDataFuncPtr printExtraData;     /**< see ListMgr */
    ListMgrDataLenFuncPtr getNodeDataLen;  /**< see ListMgr */
    ListMgrDataLenFuncPtr getNodeDataLen2; /**< see ListMgr */
} ListMgrAttr;

/** Totals of VerIdAzav_ListMgr_getDataInfo(). */
typedef struct ListMgrDataInfo {
    uint32_t nodeCount;     /**< nodes found by walking the chain */
    uint32_t totalDataLen;  /**< sum of getNodeDataLen (modulo 2^32) */
    uint32_t totalDataLen2; /**< sum of getNodeDataLen2 (modulo 2^32) */
} ListMgrDataInfo;

/* Lifecycle. */
/**
 * @brief Initialises a manager in place: empty chain, the attributes copied, mutex initialised.
 *
 * The previous content is not looked at: creating a live manager leaks its nodes and mutex.
 * @param pstListMgr Structure to fill.
 * @param pName Name for log lines, at most 15 characters kept; null gives "None".
 * @param pstListMgrAttr Limit and callbacks; may be null (no limit, no callbacks).
 * @return 0, or -1 for a null manager.
 */
VY_API int32_t VerIdAzav_ListMgr_create(ListMgr *pstListMgr, const char *pName,
                                        const ListMgrAttr *pstListMgrAttr);
/**
 * @brief Calls freeExtraData, deletes every node through freeNode, destroys the mutex and zeroes
 * the structure.
 * @param pstListMgr Manager; must not be in use by other threads.
 * @return 0, or -1 when not created.
 */
VY_API int32_t VerIdAzav_ListMgr_destroy(ListMgr *pstListMgr);
/**
 * @brief Tests whether the chain is empty.
 * @return VY_TRUE, VY_FALSE, or -1 when not created.
 */
VY_API int32_t VerIdAzav_ListMgr_isEmpty(ListMgr *pstListMgr);

/* Insertion. */
/**
 * @brief Inserts a node holding pNode at the front.
 *
 * The same pointer may be inserted any number of times; each insertion makes its own node.
 * @param pstListMgr Manager.
 * @param pNode Caller's data pointer (never dereferenced).
 * @return 0; -1 when not created, full (error line with the count and limit) or out of memory.
 */
VY_API int32_t VerIdAzav_ListMgr_addNodeHead(ListMgr *pstListMgr, void *pNode);
/**
 * @brief Inserts a node holding pNode at the end; as VerIdAzav_ListMgr_addNodeHead().
 *
 * On a manager that is not created the error line also names the caller's process and thread.
 */
VY_API int32_t VerIdAzav_ListMgr_addNodeTail(ListMgr *pstListMgr, void *pNode);
/**
 * @brief Inserts a node holding pNode right after pstListNode.
 * @param pstListMgr Manager.
 * @param pstListNode A node of this manager, or (ListNode *)&pstListMgr->stHead for the front.
 * @param pNode Caller's data pointer.
 * @return 0, or -1 as VerIdAzav_ListMgr_addNodeHead().
 */
VY_API int32_t VerIdAzav_ListMgr_addNodeAfter(ListMgr *pstListMgr, ListNode *pstListNode,
                                              void *pNode);
/**
 * @brief Inserts a node holding pNode right after the first node that matches.
 * @param matchFuncPtr Match callback, called under the lock in list order.
 * @param pMatchArg Its first argument.
 * @return 0; -1 as VerIdAzav_ListMgr_addNodeHead() or when nothing matches (error line, nothing
 *         inserted).
 */
VY_API int32_t VerIdAzav_ListMgr_addNodeAfterMatched(ListMgr *pstListMgr,
                                                     ListMgrMatchFuncPtr matchFuncPtr,
                                                     void *pMatchArg, void *pNode);

/* Removal ("remove": unlink only) and deletion ("delete": hand the data to freeNode). */
/**
 * @brief Removes the first matching node; the data stays the caller's.
 * @return 0, also when nothing matched; -1 when not created.
 */
VY_API int32_t VerIdAzav_ListMgr_removeMatchedNode(ListMgr *pstListMgr,
                                                   ListMgrMatchFuncPtr matchFuncPtr,
                                                   void *pMatchArg);
/**
 * @brief Deletes the first matching node, handing its data to freeNode.
 * @return 0, also when nothing matched; -1 when not created.
 */
VY_API int32_t VerIdAzav_ListMgr_deleteMatchedNode(ListMgr *pstListMgr,
                                                   ListMgrMatchFuncPtr matchFuncPtr,
                                                   void *pMatchArg);
/**
 * @brief Removes the first node holding pNode (identity match).
 * @return 0, also when no node holds it; -1 when not created.
 */
VY_API int32_t VerIdAzav_ListMgr_removeNode(ListMgr *pstListMgr, void *pNode);
/**
 * @brief Deletes the first node holding pNode (identity match), handing it to freeNode.
 * @return 0, also when no node holds it; -1 when not created.
 */
VY_API int32_t VerIdAzav_ListMgr_deleteNode(ListMgr *pstListMgr, void *pNode);
/**
 * @brief Removes the given node, which must belong to this manager (not checked).
 * @return 0; -1 when not created or the list is empty.
 */
VY_API int32_t VerIdAzav_ListMgr_removeListNode(ListMgr *pstListMgr, ListNode *pstListNode);
/**
 * @brief Deletes the given node through freeNode; it must belong to this manager (not checked).
 * @return 0; -1 when not created or the list is empty.
 */
VY_API int32_t VerIdAzav_ListMgr_deleteListNode(ListMgr *pstListMgr, ListNode *pstListNode);
/**
 * @brief Deletes every node, first to last, through freeNode. Not created: error line only.
 */
VY_API void VerIdAzav_ListMgr_freeAll(ListMgr *pstListMgr);

/* Getters by data pointer. */
/**
 * @brief Stores the first node's data pointer.
 * @param ppNode Output; null is stored when the list is empty.
 * @return 0; -1 when empty or not created (output untouched then).
 */
VY_API int32_t VerIdAzav_ListMgr_getFirstNode(ListMgr *pstListMgr, void **ppNode);
/**
 * @brief As VerIdAzav_ListMgr_getFirstNode(), and removes the node (freeNode not called).
 */
VY_API int32_t VerIdAzav_ListMgr_getFirstNodeAndRemoved(ListMgr *pstListMgr, void **ppNode);
/**
 * @brief Stores the last node's data pointer; as VerIdAzav_ListMgr_getFirstNode().
 */
VY_API int32_t VerIdAzav_ListMgr_getLastNode(ListMgr *pstListMgr, void **ppNode);
/**
 * @brief As VerIdAzav_ListMgr_getLastNode(), and removes the node (freeNode not called).
 */
VY_API int32_t VerIdAzav_ListMgr_getLastNodeAndRemoved(ListMgr *pstListMgr, void **ppNode);
/**
 * @brief Stores the data pointer of the node after the first node holding pNode.
 *
 * A walk by data pointer searches from the front at every step (quadratic in the length).
 * @param pNode Data pointer to look up.
 * @param ppNextNode Output; null when pNode is in no node, its node is the last, or the list is
 *        empty.
 * @return 0, or -1 in those cases and when not created.
 */
VY_API int32_t VerIdAzav_ListMgr_getNextNode(ListMgr *pstListMgr, void *pNode, void **ppNextNode);
/**
 * @brief As VerIdAzav_ListMgr_getNextNode(), and removes the successor node (not pNode's).
 */
VY_API int32_t VerIdAzav_ListMgr_getNextNodeAndRemoved(ListMgr *pstListMgr, void *pNode,
                                                       void **ppNextNode);
/**
 * @brief Stores the first matching node's data pointer.
 * @param ppNode Output; left untouched when nothing matches.
 * @return 0; -1 when nothing matches or when not created (the error line then names the caller's
 *         process and thread).
 */
VY_API int32_t VerIdAzav_ListMgr_getMatchedNode(ListMgr *pstListMgr,
                                                ListMgrMatchFuncPtr matchFuncPtr, void *pMatchArg,
                                                void **ppNode);
/**
 * @brief As VerIdAzav_ListMgr_getMatchedNode(), and removes the node (freeNode not called).
 */
VY_API int32_t VerIdAzav_ListMgr_getMatchedNodeAndRemoved(ListMgr *pstListMgr,
                                                          ListMgrMatchFuncPtr matchFuncPtr,
                                                          void *pMatchArg, void **ppNode);

/* Iteration by node; no lock is held between calls. */
/**
 * @brief Stores the first ListNode, for a walk by node.
 *
 * No lock is held between the steps of a walk: the caller makes sure nothing removes the node it
 * holds.
 * @param ppstListNode Output; null when empty.
 * @return 0, or -1 when empty or not created.
 */
VY_API int32_t VerIdAzav_ListMgr_getFirstListNode(ListMgr *pstListMgr, ListNode **ppstListNode);
/**
 * @brief Stores the last ListNode; as VerIdAzav_ListMgr_getFirstListNode().
 */
VY_API int32_t VerIdAzav_ListMgr_getLastListNode(ListMgr *pstListMgr, ListNode **ppstListNode);
/**
 * @brief Stores the node after pstListNode.
 * @param pstListNode Node of this manager.
 * @param ppstListNodeNext Output; null at the end of the list.
 * @return 0, or -1 at the end, when empty or not created.
 */
VY_API int32_t VerIdAzav_ListMgr_getNextListNode(ListMgr *pstListMgr, ListNode *pstListNode,
                                                 ListNode **ppstListNodeNext);

/* Whole-list operations. */
/**
 * @brief Rotating access: stores the first node's data and moves that node to the end.
 *
 * Successive calls return the nodes in turn; the list keeps its nodes.
 * @param ppNode Output; null when empty.
 * @return 0, or -1 when empty or not created.
 */
VY_API int32_t VerIdAzav_ListMgr_getNodeLoop(ListMgr *pstListMgr, void **ppNode);
/**
 * @brief Compares two lists pair by pair with a callback.
 *
 * Both mutexes are held, taken in address order (a list passed twice is locked once).
 * @param compareFuncPtr Called with a node's data of A and the node's data of B at the same place.
 * @return 0 when the counts are equal and every pair compares equal; the first non-zero callback
 *         result; -1 when the counts differ or a manager is not created.
 */
VY_API int32_t VerIdAzav_ListMgr_compare(ListMgr *pstListMgrA, ListMgr *pstListMgrB,
                                         ListMgrCompareFuncPtr compareFuncPtr);
/**
 * @brief Attaches one item of owner's data to the whole list, replacing the previous one without
 * releasing it (written without the lock).
 */
VY_API void VerIdAzav_ListMgr_addExtraData(ListMgr *pstListMgr, void *pExtraData);
/**
 * @brief Prints the title and count as info lines, then calls printExtraData and printNode for
 * each node under the lock.
 * @param pTitle Title line; may be null (no title line).
 * @param pstListMgr Manager; not created: error line, nothing printed.
 */
VY_API void VerIdAzav_ListMgr_print(const char *pTitle, ListMgr *pstListMgr);
/**
 * @brief Walks the chain and sums getNodeDataLen and getNodeDataLen2 over the nodes.
 *
 * A counted number of nodes that differs from nodeCount is logged as an error.
 * @param pstDataInfo Totals; may be null.
 * @return The first sum (totalDataLen), or -1 when not created.
 */
VY_API int32_t VerIdAzav_ListMgr_getDataInfo(ListMgr *pstListMgr, ListMgrDataInfo *pstDataInfo);

/* Transfers between managers. move and the cuts leave the source not created; the
 * destinations are overwritten and must not be live managers. */
/**
 * @brief Moves the whole source (header, callbacks, extra data and chain) into the destination;
 * the source is left not created.
 * @param pstListMgrDst Overwritten without being released: must not be a live manager. Gets a
 *        fresh mutex.
 * @param pstListMgrSrc Created source.
 * @return 0; -1 for a null pointer or a source that is not created.
 */
VY_API int32_t VerIdAzav_ListMgr_move(ListMgr *pstListMgrDst, ListMgr *pstListMgrSrc);
/**
 * @brief Appends the source's nodes, in order, to the destination; the source stays created and
 * empty.
 *
 * The destination's nodeCountMax is not enforced. Both mutexes are held (address order).
 * @return 0; -1 for a null pointer or a manager that is not created.
 */
VY_API int32_t VerIdAzav_ListMgr_merge(ListMgr *pstListMgrDst, ListMgr *pstListMgrSrc);
/**
 * @brief Splits the source into nSeg managers of about equal length; the source is left not
 * created.
 *
 * Segments 0 to nSeg - 2 take total / nSeg nodes each (at least one while nodes remain), the last
 * takes the rest: 10 nodes in 3 segments give 3, 3 and 4. Every segment carries the source's
 * callbacks and extra data.
 * @param pstListMgrDst Array of nSeg managers to fill; overwritten, must not be live managers.
 * @param nSeg Number of segments, at least 1.
 * @param pstListMgrSrc Created source.
 * @return 0; -1 for a null or not-created source or nSeg 0 (source untouched).
 */
VY_API int32_t VerIdAzav_ListMgr_cut(ListMgr *pstListMgrDst, uint32_t nSeg, ListMgr *pstListMgrSrc);
/**
 * @brief Splits the source into nSeg managers where the segment-end callback says; as
 * VerIdAzav_ListMgr_cut().
 *
 * Segment i ends just before the first remaining node for which segEndFuncPtr(pMatchArg, data, i)
 * returns non-zero; the last segment takes the rest.
 * @return 0; -1 as VerIdAzav_ListMgr_cut().
 */
VY_API int32_t VerIdAzav_ListMgr_cutMatchedNode(ListMgr *pstListMgrDst, uint32_t nSeg,
                                                ListMgr *pstListMgrSrc,
                                                ListMgrSegEndFuncPtr segEndFuncPtr,
                                                void *pMatchArg);

VY_EXTERN_C_END

#endif /* VERIDAZAV_LIST_H */
