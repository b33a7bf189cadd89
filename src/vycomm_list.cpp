/*
 * Keeps caller data pointers in a circular doubly linked list whose anchor sits inside the list
 * struct and whose cells are malloc'd here. Public calls test the created flag, lock the list's
 * own mutex and hand over to file-local helpers; those with a noLock suffix expect the lock to be
 * held. The four ways of adding share one insertion routine, which reports an outcome that is
 * logged after the lock is released. Taking a cell out either leaves its data to the caller or
 * passes it to the freeNode callback, which runs under the lock. Create must come first, and
 * destroy wipes the struct so that later calls fail the flag test.
 */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "internal/lock.hpp"
#include "internal/log.hpp"
#include "veridazav/list.h"
#include "veridazav/thread.h"

using vy::ScopedLock;
using vy::ScopedLock2;

namespace
{

// The anchor is only ever accessed through its ListNode view inside this module.
inline ListNode *headOf(ListMgr *pstListMgr)
{
    return reinterpret_cast<ListNode *>(&pstListMgr->stHead);
}

// Read before locking, because the mutex is usable just between create and destroy. A null list
// counts as not created.
inline bool isCreated(const ListMgr *pstListMgr)
{
    return pstListMgr && pstListMgr->bCreated;
}

// The old successor is read through pstPrev->pNext twice before that link is overwritten; setting
// it earlier would lose the rest of the ring. In an empty ring pstPrev is the anchor and its own
// successor, so both anchor links end up at the new cell.
inline void linkAfter(ListNode *pstPrev, ListNode *pstListNode)
{
    pstListNode->pPrev = pstPrev;
    pstListNode->pNext = pstPrev->pNext;
    pstPrev->pNext->pPrev = pstListNode;
    pstPrev->pNext = pstListNode;
}

// Both neighbours must be non-null, which the ring guarantees. Taking out the last remaining cell
// leaves the anchor pointing at itself, the empty state. The cell's own links stay as they were,
// since callers free it next.
inline void unlink(ListNode *pstListNode)
{
    pstListNode->pPrev->pNext = pstListNode->pNext;
    pstListNode->pNext->pPrev = pstListNode->pPrev;
}

// An empty ring is an anchor linked to itself, so insertion and unlinking need no null cases.
// Create needs this after its memset, which leaves null links.
inline void makeEmpty(ListMgr *pstListMgr)
{
    ListNode *pstHead = headOf(pstListMgr);
    pstHead->pNext = pstHead;
    pstHead->pPrev = pstHead;
}

// A null next link does not count as empty, so code that goes on to use the first cell may still
// have to test for null.
inline bool chainEmpty(ListMgr *pstListMgr)
{
    return headOf(pstListMgr)->pNext == headOf(pstListMgr);
}

// Matches on the data pointer itself rather than what it points to, so calls that take a data
// pointer can reuse the callback search.
int32_t identityMatch(void *pMatchArg, void *pNode)
{
    return pMatchArg == pNode;
}

// Copies at most 15 bytes and adds the terminator, so aName needs room for 16. A 20-character name
// keeps its first 15 characters, with the zero at index 15.
void copyName(char *aName, const char *pName)
{
    const char *pSrc = pName ? pName : "None";
    size_t n = strnlen(pSrc, 15);
    memcpy(aName, pSrc, n);
    aName[n] = '\0';
}

// Separates a broken chain from an ordinary miss, because removal by match reports a miss as
// success and a null link as failure.
enum class Walk { Found, NotFound, NullLink };

// First node from the front whose data matches; a null match function matches nothing.
Walk findMatched(ListMgr *pstListMgr, ListMgrMatchFuncPtr matchFuncPtr, void *pMatchArg,
                 ListNode **ppstFound)
{
    ListNode *pstHead = headOf(pstListMgr);
    for (ListNode *pstListNode = pstHead->pNext; pstListNode != pstHead;
         pstListNode = pstListNode->pNext) {
        // Tested before the cell's data and next link are read; a ring that is intact ends at the
        // anchor instead.
        if (!pstListNode)
            return Walk::NullLink;
        if (matchFuncPtr && matchFuncPtr(pMatchArg, pstListNode->pNode)) {
            *ppstFound = pstListNode;
            return Walk::Found;
        }
    }
    return Walk::NotFound;
}

// Null stands for both a miss and a null link, the latter being logged. The returned cell can be
// freed by another thread once the lock is released, so use it while still holding the lock.
ListNode *ListMgr_getMatchedListNode_noLock(ListMgr *pstListMgr, ListMgrMatchFuncPtr matchFuncPtr,
                                            void *pMatchArg)
{
    ListNode *pstFound = nullptr;
    if (findMatched(pstListMgr, matchFuncPtr, pMatchArg, &pstFound) == Walk::NullLink) {
        VY_LOG_ERR("if (!pstListNode)\n ");
        return nullptr;
    }
    return pstFound;
}

// Insertion shared by the four add operations; the caller logs, so that its name is printed.
enum class Where { Head, Tail, After, AfterMatched };
// Full and NoMatch get their own error logs in VY_LIST_ADD_RESULT, while NoMem returns -1 there
// without one.
enum class Added { Ok, NoMem, Full, NoMatch };

// Values captured under the lock, so the caller can log them afterwards without reading a count
// that other threads may be changing. After success nodeCount includes the new cell; for Full it
// is the count that met the limit.
struct AddResult {
    Added status;
    ListNode *pstListNode;
    int32_t nodeCount;
    int32_t nodeCountMax;
    uint32_t bPrintLog;
};

// Reduces each kind of insertion to finding a predecessor and linking after it. The cell is
// allocated before locking to keep malloc outside the locked section. pstPrev matters for After,
// and the match arguments for AfterMatched. On failure pNode is not freed, so it stays with the
// caller.
AddResult addNode(ListMgr *pstListMgr, Where where, ListNode *pstPrev,
                  ListMgrMatchFuncPtr matchFuncPtr, void *pMatchArg, void *pNode)
{
    AddResult r{Added::Ok, nullptr, 0, 0, 0};
    ListNode *pstListNode = static_cast<ListNode *>(malloc(sizeof(ListNode)));
    if (!pstListNode) {
        r.status = Added::NoMem;
        return r;
    }
    pstListNode->pNode = pNode;
    {
        ScopedLock lock(pstListMgr->mutex);
        r.nodeCount = pstListMgr->nodeCount;
        r.nodeCountMax = pstListMgr->nodeCountMax;
        // A limit of zero or less means no limit. With a limit of 3, the third add sees a count of
        // 2 and passes, while the fourth sees 3 and gets Full. Testing and linking under one lock
        // stops two threads from both taking the last slot.
        if (pstListMgr->nodeCountMax > 0 && pstListMgr->nodeCount >= pstListMgr->nodeCountMax)
            r.status = Added::Full;
        else {
            switch (where) {
            case Where::Head:
                pstPrev = headOf(pstListMgr);
                break;
            case Where::Tail:
                // Appending is inserting after the last cell. In an empty ring this is the anchor
                // itself, so head and tail insertion give the same result.
                pstPrev = headOf(pstListMgr)->pPrev;
                break;
            // The caller's pstPrev must be linked in this very list, because its neighbours are
            // rewritten and this list's count goes up.
            case Where::After:
                break;
            case Where::AfterMatched:
                pstPrev = ListMgr_getMatchedListNode_noLock(pstListMgr, matchFuncPtr, pMatchArg);
                if (!pstPrev)
                    r.status = Added::NoMatch;
                break;
            }
            if (r.status == Added::Ok) {
                linkAfter(pstPrev, pstListNode);
                r.nodeCount = ++pstListMgr->nodeCount;
                r.bPrintLog = pstListMgr->bPrintLog;
                r.pstListNode = pstListNode;
            }
        }
    }
    // The cell was not linked on these paths, so no other thread can have reached it and it can be
    // freed without the lock.
    if (r.status != Added::Ok)
        free(pstListNode);
    return r;
}

} // namespace

// Logs the outcome of addNode() in the calling operation and yields its result.
#define VY_LIST_ADD_RESULT(pstListMgr, r, pNode)                                                   \
    do {                                                                                           \
        switch ((r).status) {                                                                      \
        case Added::Ok:                                                                            \
            if ((r).bPrintLog)                                                                     \
                VY_LOG_INFO("aName:%s, pNode:0x%lx, pstListNode:0x%lx, nodeCount:%d\n",            \
                            (pstListMgr)->aName, (unsigned long)(pNode),                           \
                            (unsigned long)(r).pstListNode, (r).nodeCount);                        \
            return 0;                                                                              \
        case Added::Full:                                                                          \
            VY_LOG_ERR("if (pstListMgr->nodeCount: %d >= pstListMgr->nodeCountMax: %d)\n",         \
                       (r).nodeCount, (r).nodeCountMax);                                           \
            return -1;                                                                             \
        case Added::NoMatch:                                                                       \
            VY_LOG_ERR("ListMgr_getMatchedListNode_noLock() Failed!\n");                           \
            return -1;                                                                             \
        case Added::NoMem:                                                                         \
            return -1;                                                                             \
        }                                                                                          \
        return -1;                                                                                 \
    } while (0)

// Returns from the enclosing function. failResult may be left empty in a void function, which
// turns the statement into a plain return.
#define VY_LIST_CHECK_CREATED(pstListMgr, failResult)                                              \
    do {                                                                                           \
        if (!isCreated(pstListMgr)) {                                                              \
            VY_LOG_ERR("if (!pstListMgr->bCreated)\n");                                            \
            return failResult;                                                                     \
        }                                                                                          \
    } while (0)

namespace
{

// Unlinks a node and takes it off the count, handing its data to freeNode first when deleting.
// Lock held; the caller frees the cell.
void detachNode_noLock(ListMgr *pstListMgr, ListNode *pstListNode, bool bDelete)
{
    // The callback runs while the cell is still linked and counted, with the mutex held. It must
    // not call this module's locking functions on the same list, because the mutex has default
    // attributes and is not meant to be relocked by its owner.
    if (bDelete && pstListMgr->freeNode)
        pstListMgr->freeNode(pstListNode->pNode);
    unlink(pstListNode);
    pstListMgr->nodeCount--;
}

// For callers that print nothing. Those that log the cell's address call detachNode_noLock
// themselves and free after logging.
void dropNode_noLock(ListMgr *pstListMgr, ListNode *pstListNode, bool bDelete)
{
    detachNode_noLock(pstListMgr, pstListNode, bDelete);
    free(pstListNode);
}

// Passes true for deletion, so the data goes to freeNode when one is set. The caller must know the
// ring is not empty, otherwise the first cell would be the anchor, which lies inside the list
// struct and must not reach free().
int32_t ListMgr_deleteOrRemoveFirstNode_noLock(ListMgr *pstListMgr)
{
    ListNode *pstListNode = headOf(pstListMgr)->pNext;
    if (!pstListNode) {
        VY_LOG_ERR("if (!pstListNode)\n ");
        return -1;
    }
    detachNode_noLock(pstListMgr, pstListNode, true);
    // Placed between detaching and freeing, so the count is already the reduced one and the cell
    // still exists when its address is printed.
    if (pstListMgr->bPrintLog)
        VY_LOG_INFO("aName:%s, free(pstListNode:0x%lx), nodeCount:%d\n", pstListMgr->aName,
                    (unsigned long)pstListNode, pstListMgr->nodeCount);
    free(pstListNode);
    return 0;
}

// Each successful round shortens the ring by one cell. A null link makes the helper return -1, and
// the break is needed then because chainEmpty would stay false and the loop would not end.
void freeAll_noLock(ListMgr *pstListMgr)
{
    while (!chainEmpty(pstListMgr))
        if (ListMgr_deleteOrRemoveFirstNode_noLock(pstListMgr) < 0)
            break;
}

// Handles the first match and leaves later ones in place. A miss returns 0 just like a removal, so
// the result does not tell the caller whether a cell was taken out.
int32_t ListMgr_deleteOrRemoveMatchedNode_noLock(ListMgr *pstListMgr,
                                                 ListMgrMatchFuncPtr matchFuncPtr, void *pMatchArg,
                                                 bool bDelete)
{
    ListNode *pstListNode = nullptr;
    switch (findMatched(pstListMgr, matchFuncPtr, pMatchArg, &pstListNode)) {
    case Walk::NullLink:
        VY_LOG_ERR("if (!pstListNode)\n ");
        return -1;
    case Walk::NotFound:
        return 0;
    case Walk::Found:
        break;
    }
    detachNode_noLock(pstListMgr, pstListNode, bDelete);
    if (pstListMgr->bPrintLog)
        VY_LOG_INFO("aName:%s, free(pstListNode:0x%lx), nodeCount:%d\n", pstListMgr->aName,
                    (unsigned long)pstListNode, pstListMgr->nodeCount);
    free(pstListNode);
    return 0;
}

// One lock covers both search and unlinking, so the matched cell cannot be freed by another thread
// in between.
int32_t ListMgr_deleteOrRemoveMatchedNode(ListMgr *pstListMgr, ListMgrMatchFuncPtr matchFuncPtr,
                                          void *pMatchArg, bool bDelete)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    ScopedLock lock(pstListMgr->mutex);
    return ListMgr_deleteOrRemoveMatchedNode_noLock(pstListMgr, matchFuncPtr, pMatchArg, bDelete);
}

// The cell is used directly without a search, so it must still be linked in this list. A pointer
// kept from an earlier call lapses as soon as some thread removes that cell.
int32_t ListMgr_deleteOrRemoveListNode(ListMgr *pstListMgr, ListNode *pstListNode, bool bDelete)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    if (!pstListNode) {
        VY_LOG_ERR("if (!pstListNode)\n ");
        return -1;
    }
    ScopedLock lock(pstListMgr->mutex);
    // The anchor is not a node: unlinking it would break the chain.
    if (chainEmpty(pstListMgr) || pstListNode == headOf(pstListMgr))
        return -1;
    dropNode_noLock(pstListMgr, pstListNode, bDelete);
    return 0;
}

// An empty list sets the output to null and returns -1; a list that is not created leaves the
// output untouched.
int32_t ListMgr_getFirstNodeOrRemoved(ListMgr *pstListMgr, void **ppNode, bool bRemoved)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    if (!ppNode) {
        VY_LOG_ERR("if (!ppNode)\n");
        return -1;
    }
    ScopedLock lock(pstListMgr->mutex);
    if (chainEmpty(pstListMgr)) {
        *ppNode = nullptr;
        return -1;
    }
    ListNode *pstListNode = headOf(pstListMgr)->pNext;
    *ppNode = pstListNode->pNode;
    // The data pointer has been copied out already, since this frees the cell. Passing false skips
    // freeNode, so the data survives for the caller.
    if (bRemoved)
        dropNode_noLock(pstListMgr, pstListNode, false);
    return 0;
}

// Mirror of the first-node getter: the anchor's previous link is the last cell.
int32_t ListMgr_getLastNodeOrRemoved(ListMgr *pstListMgr, void **ppNode, bool bRemoved)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    if (!ppNode) {
        VY_LOG_ERR("if (!ppNode)\n");
        return -1;
    }
    ScopedLock lock(pstListMgr->mutex);
    if (chainEmpty(pstListMgr)) {
        *ppNode = nullptr;
        return -1;
    }
    ListNode *pstListNode = headOf(pstListMgr)->pPrev;
    *ppNode = pstListNode->pNode;
    if (bRemoved)
        dropNode_noLock(pstListMgr, pstListNode, false);
    return 0;
}

// Searches from the front for the data pointer, then steps once. With the data A, B, A, C, asking
// for the successor of A gives B both times, so a walk by data pointer needs distinct entries to
// reach C.
int32_t ListMgr_getNextNodeOrRemoved(ListMgr *pstListMgr, void *pNode, void **ppNextNode,
                                     bool bRemoved)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    if (!ppNextNode) {
        VY_LOG_ERR("if (!ppNextNode)\n");
        return -1;
    }
    ScopedLock lock(pstListMgr->mutex);
    *ppNextNode = nullptr;
    ListNode *pstListNode = ListMgr_getMatchedListNode_noLock(pstListMgr, identityMatch, pNode);
    if (!pstListNode)
        return -1;
    ListNode *pstNext = pstListNode->pNext;
    // Arriving at the anchor means pNode was last; the output is still null from above.
    if (!pstNext || pstNext == headOf(pstListMgr))
        return -1;
    *ppNextNode = pstNext->pNode;
    // Takes out the successor, not the cell of pNode, so a caller can repeat the call with the
    // same pNode to drain what follows it.
    if (bRemoved)
        dropNode_noLock(pstListMgr, pstNext, false);
    return 0;
}

// On a miss the output is left as it was, unlike in the first, last and next getters, so callers
// must test the result before using it.
int32_t ListMgr_getMatchedNodeOrRemoved_noLock(ListMgr *pstListMgr,
                                               ListMgrMatchFuncPtr matchFuncPtr, void *pMatchArg,
                                               void **ppNode, bool bRemoved)
{
    ListNode *pstListNode = nullptr;
    switch (findMatched(pstListMgr, matchFuncPtr, pMatchArg, &pstListNode)) {
    case Walk::NullLink:
        VY_LOG_ERR("if (!pstListNode)\n ");
        return -1;
    case Walk::NotFound:
        return -1;
    case Walk::Found:
        break;
    }
    *ppNode = pstListNode->pNode;
    if (bRemoved)
        dropNode_noLock(pstListMgr, pstListNode, false);
    return 0;
}

int32_t ListMgr_getMatchedNodeOrRemoved(ListMgr *pstListMgr, ListMgrMatchFuncPtr matchFuncPtr,
                                        void *pMatchArg, void **ppNode, bool bRemoved)
{
    if (!isCreated(pstListMgr)) {
        // Both buffers start as empty strings, so they can be printed even if the lookups write
        // nothing.
        char aProcName[64] = "";
        char aThrdName[32] = "";
        VerIdAzav_Thread_getProcName(aProcName, sizeof(aProcName));
        VerIdAzav_Thread_getThreadName(aThrdName, sizeof(aThrdName));
        VY_LOG_ERR("if (!pstListMgr->bCreated), aProcName: %s, aThrdName: %s, bRemoved: %d\n",
                   aProcName, aThrdName, bRemoved ? 1 : 0);
        return -1;
    }
    if (!ppNode) {
        VY_LOG_ERR("if (!ppNode)\n");
        return -1;
    }
    ScopedLock lock(pstListMgr->mutex);
    return ListMgr_getMatchedNodeOrRemoved_noLock(pstListMgr, matchFuncPtr, pMatchArg, ppNode,
                                                  bRemoved);
}

} // namespace

extern "C" {

// The memset discards whatever the struct held, so a list in use must be destroyed first. Without
// attributes the zeros remain: no node limit and no callbacks, so deleting a node frees its cell
// but not its data.
VY_API int32_t VerIdAzav_ListMgr_create(ListMgr *pstListMgr, const char *pName,
                                        const ListMgrAttr *pstListMgrAttr)
{
    if (!pstListMgr) {
        VY_LOG_ERR("if (!pstListMgr)\n");
        return -1;
    }
    memset(pstListMgr, 0, sizeof(*pstListMgr));
    copyName(pstListMgr->aName, pName);
    makeEmpty(pstListMgr);
    if (pstListMgrAttr) {
        pstListMgr->nodeCountMax = pstListMgrAttr->nodeCountMax;
        pstListMgr->freeExtraData = pstListMgrAttr->freeExtraData;
        pstListMgr->freeNode = pstListMgrAttr->freeNode;
        pstListMgr->printNode = pstListMgrAttr->printNode;
        pstListMgr->printExtraData = pstListMgrAttr->printExtraData;
        pstListMgr->getNodeDataLen = pstListMgrAttr->getNodeDataLen;
        pstListMgr->getNodeDataLen2 = pstListMgrAttr->getNodeDataLen2;
    }
    pstListMgr->bPrintLog = 0;
    pthread_mutex_init(&pstListMgr->mutex, nullptr);
    // Set last, because this flag lets other calls through to lock the mutex, which must be
    // initialised by then.
    pstListMgr->bCreated = 1;
    return 0;
}

// The struct itself stays with the caller. No other thread may be using the list, since its mutex
// is destroyed and its memory zeroed. A second call finds the flag cleared and returns -1.
VY_API int32_t VerIdAzav_ListMgr_destroy(ListMgr *pstListMgr)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    {
        ScopedLock lock(pstListMgr->mutex);
        // Runs before the nodes are freed, so freeNode must not depend on the extra data. Create
        // zeroes pExtraData and nothing in this module sets it, so the callback has to accept
        // null.
        if (pstListMgr->freeExtraData)
            pstListMgr->freeExtraData(pstListMgr->pExtraData);
        freeAll_noLock(pstListMgr);
    }
    // Done after the scope above has released the lock, because a mutex must be unlocked when it
    // is destroyed.
    pthread_mutex_destroy(&pstListMgr->mutex);
    memset(pstListMgr, 0, sizeof(*pstListMgr));
    return 0;
}

// The -1 for a list that is not created is non-zero and would pass as true in a plain condition,
// so compare with VY_TRUE.
VY_API int32_t VerIdAzav_ListMgr_isEmpty(ListMgr *pstListMgr)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    ScopedLock lock(pstListMgr->mutex);
    return chainEmpty(pstListMgr) ? VY_TRUE : VY_FALSE;
}

// Together with getFirstNodeAndRemoved this gives last-in, first-out order.
VY_API int32_t VerIdAzav_ListMgr_addNodeHead(ListMgr *pstListMgr, void *pNode)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    AddResult r = addNode(pstListMgr, Where::Head, nullptr, nullptr, nullptr, pNode);
    // The macro returns on every path, so no return statement follows it.
    VY_LIST_ADD_RESULT(pstListMgr, r, pNode);
}

// Together with getFirstNodeAndRemoved this gives first-in, first-out order.
VY_API int32_t VerIdAzav_ListMgr_addNodeTail(ListMgr *pstListMgr, void *pNode)
{
    if (!isCreated(pstListMgr)) {
        char aProcName[64] = "";
        char aThrdName[32] = "";
        VerIdAzav_Thread_getProcName(aProcName, sizeof(aProcName));
        VerIdAzav_Thread_getThreadName(aThrdName, sizeof(aThrdName));
        VY_LOG_ERR("if (!pstListMgr->bCreated), aProcName: %s, aThrdName: %s\n", aProcName,
                   aThrdName);
        return -1;
    }
    AddResult r = addNode(pstListMgr, Where::Tail, nullptr, nullptr, nullptr, pNode);
    VY_LIST_ADD_RESULT(pstListMgr, r, pNode);
}

// Null is refused here because linkAfter would dereference it.
VY_API int32_t VerIdAzav_ListMgr_addNodeAfter(ListMgr *pstListMgr, ListNode *pstListNode,
                                              void *pNode)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    if (!pstListNode) {
        VY_LOG_ERR("if (!pstListNode)\n ");
        return -1;
    }
    AddResult r = addNode(pstListMgr, Where::After, pstListNode, nullptr, nullptr, pNode);
    VY_LIST_ADD_RESULT(pstListMgr, r, pNode);
}

// Inserts behind the first match from the front. Without a match nothing is added and -1 is
// returned, leaving pNode with the caller.
VY_API int32_t VerIdAzav_ListMgr_addNodeAfterMatched(ListMgr *pstListMgr,
                                                     ListMgrMatchFuncPtr matchFuncPtr,
                                                     void *pMatchArg, void *pNode)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    AddResult r = addNode(pstListMgr, Where::AfterMatched, nullptr, matchFuncPtr, pMatchArg, pNode);
    VY_LIST_ADD_RESULT(pstListMgr, r, pNode);
}

// Frees the cell but not the data, which the caller must still be able to reach by its own
// pointer.
VY_API int32_t VerIdAzav_ListMgr_removeMatchedNode(ListMgr *pstListMgr,
                                                   ListMgrMatchFuncPtr matchFuncPtr,
                                                   void *pMatchArg)
{
    return ListMgr_deleteOrRemoveMatchedNode(pstListMgr, matchFuncPtr, pMatchArg, false);
}

// As removal by match, but the data goes to freeNode if one is set, so pointers to it should be
// dropped afterwards.
VY_API int32_t VerIdAzav_ListMgr_deleteMatchedNode(ListMgr *pstListMgr,
                                                   ListMgrMatchFuncPtr matchFuncPtr,
                                                   void *pMatchArg)
{
    return ListMgr_deleteOrRemoveMatchedNode(pstListMgr, matchFuncPtr, pMatchArg, true);
}

// If the same pointer was added twice, one call takes out the occurrence nearest the front. An
// absent pointer still yields 0.
VY_API int32_t VerIdAzav_ListMgr_removeNode(ListMgr *pstListMgr, void *pNode)
{
    return ListMgr_deleteOrRemoveMatchedNode(pstListMgr, identityMatch, pNode, false);
}

VY_API int32_t VerIdAzav_ListMgr_deleteNode(ListMgr *pstListMgr, void *pNode)
{
    return ListMgr_deleteOrRemoveMatchedNode(pstListMgr, identityMatch, pNode, true);
}

VY_API int32_t VerIdAzav_ListMgr_removeListNode(ListMgr *pstListMgr, ListNode *pstListNode)
{
    return ListMgr_deleteOrRemoveListNode(pstListMgr, pstListNode, false);
}

VY_API int32_t VerIdAzav_ListMgr_deleteListNode(ListMgr *pstListMgr, ListNode *pstListNode)
{
    return ListMgr_deleteOrRemoveListNode(pstListMgr, pstListNode, true);
}

// The list stays created with its callbacks and extra data, and can be filled again.
VY_API void VerIdAzav_ListMgr_freeAll(ListMgr *pstListMgr)
{
    VY_LIST_CHECK_CREATED(pstListMgr, );
    ScopedLock lock(pstListMgr->mutex);
    freeAll_noLock(pstListMgr);
}

// The data stays in the list, so another thread may delete it once this returns; callers that
// share the list need their own agreement on its lifetime.
VY_API int32_t VerIdAzav_ListMgr_getFirstNode(ListMgr *pstListMgr, void **ppNode)
{
    return ListMgr_getFirstNodeOrRemoved(pstListMgr, ppNode, false);
}

// Reading and unlinking happen under one lock, so two threads calling this cannot receive the same
// cell.
VY_API int32_t VerIdAzav_ListMgr_getFirstNodeAndRemoved(ListMgr *pstListMgr, void **ppNode)
{
    return ListMgr_getFirstNodeOrRemoved(pstListMgr, ppNode, true);
}

VY_API int32_t VerIdAzav_ListMgr_getLastNode(ListMgr *pstListMgr, void **ppNode)
{
    return ListMgr_getLastNodeOrRemoved(pstListMgr, ppNode, false);
}

VY_API int32_t VerIdAzav_ListMgr_getLastNodeAndRemoved(ListMgr *pstListMgr, void **ppNode)
{
    return ListMgr_getLastNodeOrRemoved(pstListMgr, ppNode, true);
}

VY_API int32_t VerIdAzav_ListMgr_getNextNode(ListMgr *pstListMgr, void *pNode, void **ppNextNode)
{
    return ListMgr_getNextNodeOrRemoved(pstListMgr, pNode, ppNextNode, false);
}

VY_API int32_t VerIdAzav_ListMgr_getNextNodeAndRemoved(ListMgr *pstListMgr, void *pNode,
                                                       void **ppNextNode)
{
    return ListMgr_getNextNodeOrRemoved(pstListMgr, pNode, ppNextNode, true);
}

VY_API int32_t VerIdAzav_ListMgr_getMatchedNode(ListMgr *pstListMgr,
                                                ListMgrMatchFuncPtr matchFuncPtr, void *pMatchArg,
                                                void **ppNode)
{
    return ListMgr_getMatchedNodeOrRemoved(pstListMgr, matchFuncPtr, pMatchArg, ppNode, false);
}

VY_API int32_t VerIdAzav_ListMgr_getMatchedNodeAndRemoved(ListMgr *pstListMgr,
                                                          ListMgrMatchFuncPtr matchFuncPtr,
                                                          void *pMatchArg, void **ppNode)
{
    return ListMgr_getMatchedNodeOrRemoved(pstListMgr, matchFuncPtr, pMatchArg, ppNode, true);
}

// Gives the cell rather than its data, as a starting point for getNextListNode or a position for
// addNodeAfter.
VY_API int32_t VerIdAzav_ListMgr_getFirstListNode(ListMgr *pstListMgr, ListNode **ppstListNode)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    if (!ppstListNode) {
        VY_LOG_ERR("if (!ppstListNode)\n");
        return -1;
    }
    ScopedLock lock(pstListMgr->mutex);
    if (chainEmpty(pstListMgr)) {
        *ppstListNode = nullptr;
        return -1;
    }
    *ppstListNode = headOf(pstListMgr)->pNext;
    return 0;
}

VY_API int32_t VerIdAzav_ListMgr_getLastListNode(ListMgr *pstListMgr, ListNode **ppstListNode)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    if (!ppstListNode) {
        VY_LOG_ERR("if (!ppstListNode)\n");
        return -1;
    }
    ScopedLock lock(pstListMgr->mutex);
    if (chainEmpty(pstListMgr)) {
        *ppstListNode = nullptr;
        return -1;
    }
    *ppstListNode = headOf(pstListMgr)->pPrev;
    return 0;
}

// Steps from the cell itself, so it needs no search and copes with repeated data pointers. For
// cells A and B, A gives B, and B leads to the anchor, which returns -1 with a null output. When
// deleting during a walk, fetch the next cell first, because deletion frees the current one.
VY_API int32_t VerIdAzav_ListMgr_getNextListNode(ListMgr *pstListMgr, ListNode *pstListNode,
                                                 ListNode **ppstListNodeNext)
{
    VY_LIST_CHECK_CREATED(pstListMgr, -1);
    if (!ppstListNodeNext) {
        VY_LOG_ERR("if (!ppstListNodeNext)\n");
        return -1;
    }
    ScopedLock lock(pstListMgr->mutex);
    // Read under the lock, since other threads may be relinking neighbours. A null cell is treated
    // like the end of the list.
    ListNode *pstNext = pstListNode ? pstListNode->pNext : nullptr;
    if (chainEmpty(pstListMgr) || !pstNext || pstNext == headOf(pstListMgr)) {
        *ppstListNodeNext = nullptr;
        return -1;
    }
    *ppstListNodeNext = pstNext;
    return 0;
}

} // extern "C"
