// SPDX-License-Identifier: MIT
// The doubly linked list manager: a circular chain through the anchor stHead (empty when it points
// at itself), a node count kept equal to the chain's length, and the caller's callbacks. One mutex
// per manager; the two-manager operations lock both by address. Callbacks run under the lock.
// The ListMgr_* helpers (ListMgr_getMatchedListNode_noLock, ListMgr_print_noLock, ...) are
// printed by log lines: their names are fixed. A _noLock name means the caller holds the lock.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "internal/lock.hpp"
#include "internal/log.hpp"
#include "internal/text.hpp"
#include "veridazav/list.h"
#include "veridazav/thread.h"

using vy::ScopedLock;
using vy::ScopedLock2;

namespace
{

// The anchor is only ever accessed through its ListNode view inside this module.
inline ListNode *headOf(ListMgr *pstListMgr)
{
    // Walks over the chain compare against this address and stop there before reading pNode,
    // because the anchor is a link in the circle but not a cell that holds caller data.
    return reinterpret_cast<ListNode *>(&pstListMgr->stHead);
}

// A null pointer and a record whose bCreated is 0 are treated alike. The flag has to be tested
// before the mutex is touched, since the mutex exists only between create and destroy (or the move
// or cut that retires the manager).
inline bool isCreated(const ListMgr *pstListMgr)
{
    return pstListMgr && pstListMgr->bCreated;
}

// With the anchor as pstPrev the node becomes the first, with the anchor's pPrev it becomes the
// last. On an empty chain both are the anchor itself, and the same four assignments still close
// the circle. The count is left to the caller.
inline void linkAfter(ListNode *pstPrev, ListNode *pstListNode)
{
    pstListNode->pPrev = pstPrev;
    pstListNode->pNext = pstPrev->pNext;
    // pstPrev->pNext must still name the old successor here, so this line has to run before the
    // next one overwrites it. Inserting n after a in anchor, a: n points back to a and on to the
    // anchor, the anchor's pPrev becomes n, then a's pNext becomes n.
    pstPrev->pNext->pPrev = pstListNode;
    pstPrev->pNext = pstListNode;
}

// Closes the gap between the two neighbours. The node keeps its own stale links, so it must be
// freed or linked again before anyone follows them; nodeCount is not touched.
inline void unlink(ListNode *pstListNode)
{
    pstListNode->pPrev->pNext = pstListNode->pNext;
    pstListNode->pNext->pPrev = pstListNode->pPrev;
}

// Rewrites the anchor only. Cells that were linked to it are neither freed nor changed, so they
// must already have been handed on or released.
inline void makeEmpty(ListMgr *pstListMgr)
{
    ListNode *pstHead = headOf(pstListMgr);
    pstHead->pNext = pstHead;
    pstHead->pPrev = pstHead;
}

// Judges by the links, not by nodeCount, so loops that run until the chain is empty end on the
// structure they actually take apart.
inline bool chainEmpty(ListMgr *pstListMgr)
{
    return headOf(pstListMgr)->pNext == headOf(pstListMgr);
}

// Compares the stored data pointer itself, which lets the by-pointer operations share the
// matched-node search. If the same pointer was added twice, the one nearer the front is found; a
// null argument finds the first node that stores null.
int32_t identityMatch(void *pMatchArg, void *pNode)
{
    return pMatchArg == pNode;
}

// NullLink sets a broken circle apart from a plain miss, because callers log the first and treat
// the second as an ordinary outcome.
enum class Walk { Found, NotFound, NullLink };

// First node from the front whose data matches; a null match function matches nothing.
Walk findMatched(ListMgr *pstListMgr, ListMgrMatchFuncPtr matchFuncPtr, void *pMatchArg,
                 ListNode **ppstFound)
{
    // ppstFound is written only on Found, so callers preset their variable to null. With a null
    // match function the loop still visits the chain and can still report NullLink.
    ListNode *pstHead = headOf(pstListMgr);
    for (ListNode *pstListNode = pstHead->pNext; pstListNode != pstHead;
         pstListNode = pstListNode->pNext) {
        if (!pstListNode)
            return Walk::NullLink;
        if (matchFuncPtr && matchFuncPtr(pMatchArg, pstListNode->pNode)) {
            *ppstFound = pstListNode;
            return Walk::Found;
        }
    }
    return Walk::NotFound;
}

// A miss and a broken chain both come back as null; only the broken chain is logged here. The cell
// returned is good only while the lock stays held, as another thread could free it afterwards.
ListNode *ListMgr_getMatchedListNode_noLock(ListMgr *pstListMgr, ListMgrMatchFuncPtr matchFuncPtr,
                                            void *pMatchArg)
{
    ListNode *pstFound = nullptr;
    const Walk walk = findMatched(pstListMgr, matchFuncPtr, pMatchArg, &pstFound);
    VY_GUARD(walk == Walk::NullLink, "if (!pstListNode)\n ", nullptr);
    return pstFound;
}

// Insertion shared by the four add operations; the caller logs, so that its name is printed.
enum class Where { Head, Tail, After, AfterMatched };

// Only Ok means the list took pNode. After the other three the data still belongs to the caller.
enum class Added { Ok, NoMem, Full, NoMatch };

// A snapshot taken under the lock, so that the outcome can be logged after the lock is released
// without reading counters that other threads may have changed since.
struct AddResult {
    Added status;
    ListNode *pstListNode;
    // After Ok this is the count including the new node; after Full or NoMatch it is the unchanged
    // count; after NoMem it is 0, because the manager was never looked at.
    int32_t nodeCount;
    int32_t nodeCountMax;
    // Filled in only for Ok, the one outcome whose line depends on it.
    uint32_t bPrintLog;
};

// Allocates the cell before locking, then checks the limit, picks the predecessor and links, all
// under one lock, so that two adders cannot both take the last free place. pstPrev is used as
// passed only for Where::After; matchFuncPtr and pMatchArg matter only for Where::AfterMatched.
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
        // A limit of 0 or less means no limit. With nodeCountMax 3, an add at nodeCount 2 is
        // accepted and makes it 3, and the next add is refused as Full.
        if (pstListMgr->nodeCountMax > 0 && pstListMgr->nodeCount >= pstListMgr->nodeCountMax)
            r.status = Added::Full;
        else {
            switch (where) {
            case Where::Head:
                pstPrev = headOf(pstListMgr);
                break;
            case Where::Tail:
                // The circle makes the anchor's pPrev the last node, so appending needs no walk.
                // On an empty list it is the anchor, and the new node becomes first and last at
                // once.
                pstPrev = headOf(pstListMgr)->pPrev;
                break;
            case Where::After:
                break;
            case Where::AfterMatched:
                // The search and the insertion share one lock, so the matched node cannot be
                // deleted between being found and being linked to.
                pstPrev = ListMgr_getMatchedListNode_noLock(pstListMgr, matchFuncPtr, pMatchArg);
                if (!pstPrev)
                    r.status = Added::NoMatch;
                break;
            }
            if (r.status == Added::Ok) {
                linkAfter(pstPrev, pstListNode);
                // Chain and count change together under the lock, which keeps nodeCount equal to
                // the chain's length for whoever locks next.
                r.nodeCount = ++pstListMgr->nodeCount;
                r.bPrintLog = pstListMgr->bPrintLog;
                r.pstListNode = pstListNode;
            }
        }
    }
    // The cell was never linked on these paths, so it can be freed without the lock. pNode is not
    // passed to freeNode: a refused add leaves the data with the caller.
    if (r.status != Added::Ok)
        free(pstListNode);
    return r;
}

// The result of an add operation from addNode()'s outcome, logged as lines of pFunc.
int32_t addResult(const char *pFunc, const ListMgr *pstListMgr, const AddResult &r,
                  const void *pNode)
{
    // The success line is printed only when the manager's bPrintLog is set, while a full list or a
    // missing match is logged regardless of it.
    switch (r.status) {
    case Added::Ok:
        if (r.bPrintLog)
            VY_LOG_INFO_AT(pFunc, "aName:%s, pNode:0x%lx, pstListNode:0x%lx, nodeCount:%d\n",
                           pstListMgr->aName, reinterpret_cast<unsigned long>(pNode),
                           reinterpret_cast<unsigned long>(r.pstListNode), r.nodeCount);
        return 0;
    case Added::Full:
        VY_LOG_ERR_AT(pFunc, "if (pstListMgr->nodeCount: %d >= pstListMgr->nodeCountMax: %d)\n",
                      r.nodeCount, r.nodeCountMax);
        return -1;
    case Added::NoMatch:
        VY_LOG_ERR_AT(pFunc, "ListMgr_getMatchedListNode_noLock() Failed!\n");
        return -1;
    // An allocation failure returns -1 without a line of its own.
    case Added::NoMem:
        return -1;
    }
    // Not reached by the four statuses; it gives the function a result should a value be added to
    // the enum and not handled above.
    return -1;
}

// Unlinks a node and takes it off the count, handing its data to freeNode first when deleting.
// Lock held; the caller frees the cell.
void detachNode_noLock(ListMgr *pstListMgr, ListNode *pstListNode, bool bDelete)
{
    // The callback runs while the node is still linked and counted, and with the mutex held. It
    // must not call a locking function of the same manager, since the mutex is created with
    // default attributes and is not to be locked twice by one thread.
    if (bDelete && pstListMgr->freeNode)
        pstListMgr->freeNode(pstListNode->pNode);
    unlink(pstListNode);
    pstListMgr->nodeCount--;
}

// Releases the cell silently, for the paths that print no line. With bDelete false the data
// pointer survives and belongs to whoever asked for the removal.
void dropNode_noLock(ListMgr *pstListMgr, ListNode *pstListNode, bool bDelete)
{
    detachNode_noLock(pstListMgr, pstListNode, bDelete);
    free(pstListNode);
}

// Gives the caller a node's data, taking the node off the list when bRemoved. Lock held.
void handOut_noLock(ListMgr *pstListMgr, ListNode *pstListNode, void **ppNode, bool bRemoved)
{
    *ppNode = pstListNode->pNode;
    // The data pointer has been copied out above, before the cell that held it is freed. Passing
    // false keeps freeNode away from data that now belongs to the caller.
    if (bRemoved)
        dropNode_noLock(pstListMgr, pstListNode, false);
}

// The first or last cell (null and false on an empty chain). Lock held.
bool endCell_noLock(ListMgr *pstListMgr, bool bLast, ListNode **ppstListNode)
{
    // Without this test an empty chain would yield the anchor, since its pNext and pPrev both
    // point at itself, and callers would take it for a node.
    if (chainEmpty(pstListMgr)) {
        *ppstListNode = nullptr;
        return false;
    }
    *ppstListNode = bLast ? headOf(pstListMgr)->pPrev : headOf(pstListMgr)->pNext;
    return true;
}

// The first or last node's data (null and -1 on an empty list); the checks are the caller's.
int32_t getEndNode(ListMgr *pstListMgr, bool bLast, void **ppNode, bool bRemoved)
{
    // Picking the end node and taking it off happen under one lock, so two threads that remove
    // from the same end receive different nodes.
    ScopedLock lock(pstListMgr->mutex);
    ListNode *pstListNode;
    if (!endCell_noLock(pstListMgr, bLast, &pstListNode)) {
        *ppNode = nullptr;
        return -1;
    }
    handOut_noLock(pstListMgr, pstListNode, ppNode, bRemoved);
    return 0;
}

// Unlinks one node and frees it (its data too when bDelete); the info line names pFunc.
void dropNodeLogged_noLock(const char *pFunc, ListMgr *pstListMgr, ListNode *pstListNode,
                           bool bDelete)
{
    // Detaching comes first so that the printed nodeCount is already the reduced one, and the cell
    // is freed last because the line still prints its address.
    detachNode_noLock(pstListMgr, pstListNode, bDelete);
    if (pstListMgr->bPrintLog)
        VY_LOG_INFO_AT(pFunc, "aName:%s, free(pstListNode:0x%lx), nodeCount:%d\n",
                       pstListMgr->aName, reinterpret_cast<unsigned long>(pstListNode),
                       pstListMgr->nodeCount);
    free(pstListNode);
}

// Deletes in every case, freeNode included. It expects a non-empty chain: on an empty one pNext is
// the anchor, which must never be detached or freed, so freeAll_noLock tests before each call.
int32_t ListMgr_deleteOrRemoveFirstNode_noLock(ListMgr *pstListMgr)
{
    ListNode *pstListNode = headOf(pstListMgr)->pNext;
    // A null link ahead would be followed by the unlink: stop before touching the node.
    VY_GUARD(!pstListNode || !pstListNode->pNext, "if (!pstListNode)\n ", -1);
    dropNodeLogged_noLock(__func__, pstListMgr, pstListNode, true);
    return 0;
}

void freeAll_noLock(ListMgr *pstListMgr)
{
    // A failed step removes nothing, so the loop has to stop on it or it would meet the same
    // broken link forever. The nodes from that point on stay unreleased and counted.
    while (!chainEmpty(pstListMgr))
        if (ListMgr_deleteOrRemoveFirstNode_noLock(pstListMgr) < 0)
            break;
}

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
        // No match counts as success for deleting and removing, so a 0 does not tell the caller
        // that a node was taken off. The get functions differ: they answer -1 for a miss.
        return 0;
    case Walk::Found:
        break;
    }
    // A single node goes per call, the first match from the front. To clear several matching nodes
    // the caller has to repeat the call, and since a miss is also 0, it cannot use the result as
    // its stop sign.
    dropNodeLogged_noLock(__func__, pstListMgr, pstListNode, bDelete);
    return 0;
}

int32_t ListMgr_deleteOrRemoveMatchedNode(ListMgr *pstListMgr, ListMgrMatchFuncPtr matchFuncPtr,
                                          void *pMatchArg, bool bDelete)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    ScopedLock lock(pstListMgr->mutex);
    return ListMgr_deleteOrRemoveMatchedNode_noLock(pstListMgr, matchFuncPtr, pMatchArg, bDelete);
}

// Works directly on a cell the caller already holds, without a search. Membership is not checked:
// the cell must be linked in this very list, otherwise another chain is changed while this list's
// count drops.
int32_t ListMgr_deleteOrRemoveListNode(ListMgr *pstListMgr, ListNode *pstListNode, bool bDelete)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    VY_GUARD(!pstListNode, "if (!pstListNode)\n ", -1);
    ScopedLock lock(pstListMgr->mutex);
    // The anchor is not a node: unlinking it would break the chain.
    if (chainEmpty(pstListMgr) || pstListNode == headOf(pstListMgr))
        return -1;
    // Unlike the matched variants, this path prints no info line even with bPrintLog set.
    dropNode_noLock(pstListMgr, pstListNode, bDelete);
    return 0;
}

int32_t ListMgr_getFirstNodeOrRemoved(ListMgr *pstListMgr, void **ppNode, bool bRemoved)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    VY_GUARD(!ppNode, "if (!ppNode)\n", -1);
    return getEndNode(pstListMgr, false, ppNode, bRemoved);
}

int32_t ListMgr_getLastNodeOrRemoved(ListMgr *pstListMgr, void **ppNode, bool bRemoved)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    VY_GUARD(!ppNode, "if (!ppNode)\n", -1);
    return getEndNode(pstListMgr, true, ppNode, bRemoved);
}

// Steps by data pointer, searching from the front each time, so a full walk costs quadratic time.
// It needs distinct pointers: with data p, q, p, r the successor of p is always the first q and
// the successor of q is p, so r is never reached.
int32_t ListMgr_getNextNodeOrRemoved(ListMgr *pstListMgr, void *pNode, void **ppNextNode,
                                     bool bRemoved)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    VY_GUARD(!ppNextNode, "if (!ppNextNode)\n", -1);
    ScopedLock lock(pstListMgr->mutex);
    *ppNextNode = nullptr;
    // The output was set to null just before, so a missing pNode, a broken link and the end of the
    // list all leave the caller with null and -1.
    ListNode *pstListNode = ListMgr_getMatchedListNode_noLock(pstListMgr, identityMatch, pNode);
    if (!pstListNode)
        return -1;
    ListNode *pstNext = pstListNode->pNext;
    if (!pstNext || pstNext == headOf(pstListMgr))
        return -1;
    // With bRemoved it is the successor that leaves the list; the node holding pNode stays and can
    // serve as the starting point again.
    handOut_noLock(pstListMgr, pstNext, ppNextNode, bRemoved);
    return 0;
}

// On a miss or a broken chain *ppNode is left as it was, unlike the first, last and next variants,
// which set it to null. Callers must go by the return value.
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
    handOut_noLock(pstListMgr, pstListNode, ppNode, bRemoved);
    return 0;
}

int32_t ListMgr_getMatchedNodeOrRemoved(ListMgr *pstListMgr, ListMgrMatchFuncPtr matchFuncPtr,
                                        void *pMatchArg, void **ppNode, bool bRemoved)
{
    // The mutex cannot be used for a manager that is not created, so this is settled before
    // locking. The line names the process and thread because the failing call may come from any of
    // several threads.
    if (!isCreated(pstListMgr)) {
        char aProcName[64] = "";
        char aThrdName[32] = "";
        VerIdAzav_Thread_getProcName(aProcName, sizeof(aProcName));
        VerIdAzav_Thread_getThreadName(aThrdName, sizeof(aThrdName));
        VY_LOG_ERR("if (!pstListMgr->bCreated), aProcName: %s, aThrdName: %s, bRemoved: %d\n",
                   aProcName, aThrdName, bRemoved ? 1 : 0);
        return -1;
    }
    VY_GUARD(!ppNode, "if (!ppNode)\n", -1);
    ScopedLock lock(pstListMgr->mutex);
    return ListMgr_getMatchedNodeOrRemoved_noLock(pstListMgr, matchFuncPtr, pMatchArg, ppNode,
                                                  bRemoved);
}

// The one splice of the module: moves the non-empty run from pstSrcHead's first node up to (not
// including) pstEnd to the back of the chain at pstDstHead; pstSrcHead is then followed by pstEnd.
void spliceRun_noLock(ListNode *pstSrcHead, ListNode *pstEnd, ListNode *pstDstHead)
{
    // Both ends of the run are read before any link is rewritten, because the next two assignments
    // overwrite the only paths to them. Moving a and b out of a, b, c with pstEnd at c, onto a
    // chain holding x, leaves c in the source and x, a, b in the destination.
    ListNode *pstFirst = pstSrcHead->pNext;
    ListNode *pstLast = pstEnd->pPrev;
    // When pstEnd is the source anchor itself, these two lines make it point at itself, which is
    // exactly the empty state; moving a whole chain needs no special case.
    pstSrcHead->pNext = pstEnd;
    pstEnd->pPrev = pstSrcHead;
    // The destination's old last node is still needed here and on the next line, so its anchor's
    // pPrev may be replaced only at the end. Cost is constant whatever the length of the run, and
    // no count is adjusted: that is the caller's part.
    pstFirst->pPrev = pstDstHead->pPrev;
    pstDstHead->pPrev->pNext = pstFirst;
    pstLast->pNext = pstDstHead;
    pstDstHead->pPrev = pstLast;
}

// Hands the chain of pstSrc (the whole of it) to pstDst's anchor and leaves pstSrc's empty.
void takeChain_noLock(ListMgr *pstDst, ListMgr *pstSrc)
{
    // The destination anchor must be a closed circle before anything is spliced onto it. Nodes it
    // may have held are dropped from sight, not released, and nodeCount is left to the caller.
    makeEmpty(pstDst);
    if (!chainEmpty(pstSrc))
        spliceRun_noLock(headOf(pstSrc), headOf(pstSrc), headOf(pstDst));
}

// The limit and the callbacks, from an attribute set or from another manager (the same names).
template <typename From> void copySettings(ListMgr *pstDst, const From *pstFrom)
{
    // A setting added to both structures has to be copied here as well, or managers made by
    // create, move and cut would lose it.
    pstDst->nodeCountMax = pstFrom->nodeCountMax;
    pstDst->freeExtraData = pstFrom->freeExtraData;
    pstDst->freeNode = pstFrom->freeNode;
    pstDst->printNode = pstFrom->printNode;
    pstDst->printExtraData = pstFrom->printExtraData;
    pstDst->getNodeDataLen = pstFrom->getNodeDataLen;
    pstDst->getNodeDataLen2 = pstFrom->getNodeDataLen2;
}

// Everything of the header but the chain, the count and the mutex.
void copyHeader(ListMgr *pstDst, const ListMgr *pstSrc)
{
    // The extra data is copied as a pointer, so after this both records refer to the same object.
    memcpy(pstDst->aName, pstSrc->aName, sizeof(pstDst->aName));
    pstDst->bPrintLog = pstSrc->bPrintLog;
    pstDst->pExtraData = pstSrc->pExtraData;
    copySettings(pstDst, pstSrc);
}

// Leaves a manager whose chain has been handed on not created; its mutex is destroyed by the
// caller after unlocking.
void resetSource_noLock(ListMgr *pstListMgrSrc)
{
    // Clearing the flag under the lock makes later calls stop at their created check. Callers that
    // need the source's nodeCount must read it before this call.
    pstListMgrSrc->bCreated = 0;
    pstListMgrSrc->nodeCount = 0;
    makeEmpty(pstListMgrSrc);
}

// Every line of the print carries this function's name, the not-created guard included.
void ListMgr_print_noLock(const char *pTitle, ListMgr *pstListMgr)
{
    // This check also covers a null manager, which lets VerIdAzav_ListMgr_print call here without
    // a lock in that case.
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", );
    if (pTitle)
        VY_LOG_INFO("@%s -->PrintVyListMgr():\n ", pTitle);
    if (pstListMgr->printExtraData)
        pstListMgr->printExtraData(pstListMgr->pExtraData);
    VY_LOG_INFO("\tnodeCount:%d\n ", pstListMgr->nodeCount);
    ListNode *pstHead = headOf(pstListMgr);
    for (ListNode *pstListNode = pstHead->pNext; pstListNode != pstHead;
         pstListNode = pstListNode->pNext) {
        // A broken link ends the print; nodes before it have already been shown.
        VY_GUARD(!pstListNode, "if (!pstListNode)\n ", );
        if (pstListMgr->printNode)
            pstListMgr->printNode(pstListNode->pNode);
    }
}

bool overlaps(const ListMgr *pstArray, int32_t n, const ListMgr *pstOne)
{
    // Treats both as half-open byte ranges, compared as integers because ordering pointers into
    // unrelated objects is not defined. With a record size of 200 and two records at 1000, the
    // array covers 1000 to 1400: a source at 800 or 1400 merely touches it and passes, one at 900
    // or 1300 overlaps.
    uintptr_t begin = reinterpret_cast<uintptr_t>(pstArray);
    uintptr_t end = begin + static_cast<uintptr_t>(n) * sizeof(ListMgr);
    uintptr_t one = reinterpret_cast<uintptr_t>(pstOne);
    return one < end && one + sizeof(ListMgr) > begin;
}

// Cuts the source into nSeg managers: by count (segEnd unused) or where segEnd says.
int32_t ListMgr_cutMatchedNode(ListMgr *pstListMgrDst, uint32_t nSeg, ListMgr *pstListMgrSrc,
                               bool bByMatch, ListMgrSegEndFuncPtr segEndFuncPtr, void *pMatchArg)
{
    // A count above INT32_MAX turns negative here and is refused below together with 0.
    const int32_t nSegs = static_cast<int32_t>(nSeg);
    // A destination array that holds the source would overwrite it while it is being cut.
    if (!pstListMgrSrc || !pstListMgrSrc->bCreated || nSegs <= 0 || !pstListMgrDst ||
        overlaps(pstListMgrDst, nSegs, pstListMgrSrc)) {
        VY_LOG_ERR("if (!pstListMgrSrc || !pstListMgr->bCreated || nSeg: %d <= 0)\n", nSegs);
        return -1;
    }
    {
        // Only the source is locked. The destinations are overwritten and initialised from
        // scratch, so no other thread may be using them and previous content is not released.
        ScopedLock lock(pstListMgrSrc->mutex);
        const int32_t nTotalNodes = pstListMgrSrc->nodeCount;
        const int32_t nNodePerSeg = nTotalNodes / nSegs;
        VY_LOG_DBG("nNodePerSeg: %d, nTotalNodes: %d.\n", nNodePerSeg, nTotalNodes);

        // All the managers are set up before the first node moves, because a splice needs the
        // closed anchor of its destination. Each takes over the source's name, limit and
        // callbacks, and those that receive no nodes are still created and empty.
        for (int32_t i = 0; i < nSegs; ++i) {
            ListMgr *pstSeg = &pstListMgrDst[i];
            memset(pstSeg, 0, sizeof(*pstSeg));
            copyHeader(pstSeg, pstListMgrSrc);
            makeEmpty(pstSeg);
            pthread_mutex_init(&pstSeg->mutex, nullptr);
            pstSeg->bCreated = 1;
        }

        ListNode *pstSrcHead = headOf(pstListMgrSrc);
        int32_t nTotalCutNodes = 0;
        // Fills all segments but the last. With nSegs 1 the loop does not run and the whole chain
        // goes to that single segment.
        for (int32_t i = 0; i < nSegs - 1; ++i) {
            // The run is [first, pstEnd).
            ListNode *pstFirst = pstSrcHead->pNext;
            ListNode *pstEnd = pstFirst;
            int32_t nRun = 0;
            if (bByMatch) {
                // Without a node that ends the segment, the run reaches the end of the source.
                while (pstEnd != pstSrcHead &&
                       !(segEndFuncPtr && segEndFuncPtr(pMatchArg, pstEnd->pNode, i))) {
                    pstEnd = pstEnd->pNext;
                    nRun++;
                }
            } else {
                // Ten nodes in three segments give 3, 3 and, for the last, 4. Two nodes in five
                // segments would give 0 each by division, so at least one is asked for: 1, 1, 0, 0
                // and an empty last one.
                const int32_t nWanted = nNodePerSeg > 0 ? nNodePerSeg : 1;
                while (nRun < nWanted && pstEnd != pstSrcHead) {
                    pstEnd = pstEnd->pNext;
                    nRun++;
                }
            }
            // An empty run must not reach the splice: pstEnd->pPrev would then be the source's
            // anchor, which would end up linked into the destination.
            if (nRun > 0)
                spliceRun_noLock(pstSrcHead, pstEnd, headOf(&pstListMgrDst[i]));
            pstListMgrDst[i].nodeCount = nRun;
            // Lowering the source's count with each run leaves it holding exactly the number that
            // the last segment should receive.
            pstListMgrSrc->nodeCount -= nRun;
            nTotalCutNodes += nRun;
            VY_LOG_DBG("i: %d, nNodePerSeg: %d, nTotalCutNodes: %d.\n", i, nRun, nTotalCutNodes);
        }

        // The last segment takes whatever remains, with the count of its chain.
        int32_t nodeCount = 0;
        // The remaining nodes are counted while they still hang on the source's anchor, as the
        // hand-over below empties it. The walk also ends at a null link instead of following it.
        for (ListNode *pstListNode = pstSrcHead->pNext; pstListNode && pstListNode != pstSrcHead;
             pstListNode = pstListNode->pNext)
            nodeCount++;
        const int32_t i = nSegs - 1;
        ListMgr *pstLastSeg = &pstListMgrDst[i];
        takeChain_noLock(pstLastSeg, pstListMgrSrc);
        pstLastSeg->nodeCount = pstListMgrSrc->nodeCount;
        // The count carried along is compared with the walked one; on a difference the walked
        // number wins, so the new manager starts with a count that fits its chain.
        if (nodeCount != pstLastSeg->nodeCount) {
            VY_LOG_ERR("i: %d, nTotalCutNodes: %d, nTotalNodes: %d, pstListMgrDst[i].nodeCount: %d "
                       "!= nodeCount: %d.\n",
                       i, nTotalCutNodes + nodeCount, nTotalNodes, pstLastSeg->nodeCount,
                       nodeCount);
            pstLastSeg->nodeCount = nodeCount;
        }
        resetSource_noLock(pstListMgrSrc);
    }
    // Done after the block has ended, because a mutex must not be destroyed while it is locked.
    pthread_mutex_destroy(&pstListMgrSrc->mutex);
    return 0;
}

} // namespace

extern "C" {

// Any previous content of *pstListMgr is overwritten, not released.
VY_API int32_t VerIdAzav_ListMgr_create(ListMgr *pstListMgr, const char *pName,
                                        const ListMgrAttr *pstListMgrAttr)
{
    // The record needs no preparation before this call, but functions that check bCreated do read
    // it, so a record not yet created should be zeroed before it is passed to them.
    VY_GUARD(!pstListMgr, "if (!pstListMgr)\n", -1);
    memset(pstListMgr, 0, sizeof(*pstListMgr));
    vy::copyTruncated(pstListMgr->aName, sizeof(pstListMgr->aName), pName ? pName : "None");
    makeEmpty(pstListMgr);
    // Without attributes the zeroed record stands: no limit, no callbacks, and deleting a node
    // then frees its cell but not its data.
    if (pstListMgrAttr)
        copySettings(pstListMgr, pstListMgrAttr);
    pstListMgr->bPrintLog = 0;
    pthread_mutex_init(&pstListMgr->mutex, nullptr);
    // Set last, once chain and mutex are usable, since the other functions take this flag as leave
    // to lock.
    pstListMgr->bCreated = 1;
    return 0;
}

// Hands the extra data and every node to the free callbacks; the record is zeroed.
VY_API int32_t VerIdAzav_ListMgr_destroy(ListMgr *pstListMgr)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    {
        ScopedLock lock(pstListMgr->mutex);
        // Called whenever the callback is set, even if no extra data was ever attached, so the
        // callback has to accept null.
        if (pstListMgr->freeExtraData)
            pstListMgr->freeExtraData(pstListMgr->pExtraData);
        freeAll_noLock(pstListMgr);
    }
    pthread_mutex_destroy(&pstListMgr->mutex);
    // Clears bCreated along with the rest, so a second destroy stops at the check and returns -1.
    memset(pstListMgr, 0, sizeof(*pstListMgr));
    return 0;
}

// A manager that is not created yields -1, which a caller testing merely for nonzero would read as
// empty.
VY_API int32_t VerIdAzav_ListMgr_isEmpty(ListMgr *pstListMgr)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    ScopedLock lock(pstListMgr->mutex);
    return chainEmpty(pstListMgr) ? VY_TRUE : VY_FALSE;
}

VY_API int32_t VerIdAzav_ListMgr_addNodeHead(ListMgr *pstListMgr, void *pNode)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    AddResult r = addNode(pstListMgr, Where::Head, nullptr, nullptr, nullptr, pNode);
    return addResult(__func__, pstListMgr, r, pNode);
}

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
    return addResult(__func__, pstListMgr, r, pNode);
}

// pstListNode must be a node of this list (or its anchor).
VY_API int32_t VerIdAzav_ListMgr_addNodeAfter(ListMgr *pstListMgr, ListNode *pstListNode,
                                              void *pNode)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    VY_GUARD(!pstListNode, "if (!pstListNode)\n ", -1);
    // Given the anchor, this inserts at the front. The cell is used without a check, so it must
    // still be linked here when the lock is taken; a cell freed meanwhile by another thread would
    // be written to.
    AddResult r = addNode(pstListMgr, Where::After, pstListNode, nullptr, nullptr, pNode);
    return addResult(__func__, pstListMgr, r, pNode);
}

VY_API int32_t VerIdAzav_ListMgr_addNodeAfterMatched(ListMgr *pstListMgr,
                                                     ListMgrMatchFuncPtr matchFuncPtr,
                                                     void *pMatchArg, void *pNode)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    AddResult r = addNode(pstListMgr, Where::AfterMatched, nullptr, matchFuncPtr, pMatchArg, pNode);
    return addResult(__func__, pstListMgr, r, pNode);
}

// remove* unlink only; delete* hand the node's data to freeNode as well.
VY_API int32_t VerIdAzav_ListMgr_removeMatchedNode(ListMgr *pstListMgr,
                                                   ListMgrMatchFuncPtr matchFuncPtr,
                                                   void *pMatchArg)
{
    return ListMgr_deleteOrRemoveMatchedNode(pstListMgr, matchFuncPtr, pMatchArg, false);
}

VY_API int32_t VerIdAzav_ListMgr_deleteMatchedNode(ListMgr *pstListMgr,
                                                   ListMgrMatchFuncPtr matchFuncPtr,
                                                   void *pMatchArg)
{
    return ListMgr_deleteOrRemoveMatchedNode(pstListMgr, matchFuncPtr, pMatchArg, true);
}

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

// The manager stays created, with its settings and extra data, and can be filled again at once.
VY_API void VerIdAzav_ListMgr_freeAll(ListMgr *pstListMgr)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", );
    ScopedLock lock(pstListMgr->mutex);
    freeAll_noLock(pstListMgr);
}

// The data stays owned by the list. The pointer is handed out after unlocking, so it holds only
// until someone deletes that node.
VY_API int32_t VerIdAzav_ListMgr_getFirstNode(ListMgr *pstListMgr, void **ppNode)
{
    return ListMgr_getFirstNodeOrRemoved(pstListMgr, ppNode, false);
}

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

// The data after the node whose data is pNode (found by identity).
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

VY_API int32_t VerIdAzav_ListMgr_getFirstListNode(ListMgr *pstListMgr, ListNode **ppstListNode)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    VY_GUARD(!ppstListNode, "if (!ppstListNode)\n", -1);
    ScopedLock lock(pstListMgr->mutex);
    return endCell_noLock(pstListMgr, false, ppstListNode) ? 0 : -1;
}

VY_API int32_t VerIdAzav_ListMgr_getLastListNode(ListMgr *pstListMgr, ListNode **ppstListNode)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    VY_GUARD(!ppstListNode, "if (!ppstListNode)\n", -1);
    ScopedLock lock(pstListMgr->mutex);
    return endCell_noLock(pstListMgr, true, ppstListNode) ? 0 : -1;
}

// A walk over ListNode pointers is not protected between calls: hold off writers meanwhile.
VY_API int32_t VerIdAzav_ListMgr_getNextListNode(ListMgr *pstListMgr, ListNode *pstListNode,
                                                 ListNode **ppstListNodeNext)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    VY_GUARD(!ppstListNodeNext, "if (!ppstListNodeNext)\n", -1);
    ScopedLock lock(pstListMgr->mutex);
    ListNode *pstNext = pstListNode ? pstListNode->pNext : nullptr;
    // The end of the list, an empty list and a null pstListNode give the same answer, null and -1,
    // so a walk can simply run until the result is not 0.
    if (chainEmpty(pstListMgr) || !pstNext || pstNext == headOf(pstListMgr)) {
        *ppstListNodeNext = nullptr;
        return -1;
    }
    *ppstListNodeNext = pstNext;
    return 0;
}

// Hands out the first node's data and moves that node to the back.
VY_API int32_t VerIdAzav_ListMgr_getNodeLoop(ListMgr *pstListMgr, void **ppNode)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    VY_GUARD(!ppNode, "if (!ppNode)\n", -1);
    ScopedLock lock(pstListMgr->mutex);
    ListNode *pstHead = headOf(pstListMgr);
    if (chainEmpty(pstListMgr)) {
        *ppNode = nullptr;
        return -1;
    }
    ListNode *pstFirst = pstHead->pNext;
    *ppNode = pstFirst->pNode;
    // A single node is already at the back, so nothing is relinked. Otherwise a, b, c yields a and
    // becomes b, c, a; repeated calls go round the list. The cell is reused and nodeCount stays
    // the same.
    if (pstFirst->pNext != pstHead) {
        unlink(pstFirst);
        linkAfter(pstHead->pPrev, pstFirst);
    }
    return 0;
}

// Compares pairwise from the front under both locks and returns the first nonzero result of
// compareFuncPtr. As -1 also stands for errors and unequal counts, only 0 has a single meaning:
// same length and no pair that differs.
VY_API int32_t VerIdAzav_ListMgr_compare(ListMgr *pstListMgrA, ListMgr *pstListMgrB,
                                         ListMgrCompareFuncPtr compareFuncPtr)
{
    if (!isCreated(pstListMgrA) || !isCreated(pstListMgrB)) {
        VY_LOG_ERR("pstListMgrA->bCreated: %d, pstListMgrB->bCreated: %d\n",
                   pstListMgrA ? static_cast<int>(pstListMgrA->bCreated) : 0,
                   pstListMgrB ? static_cast<int>(pstListMgrB->bCreated) : 0);
        return -1;
    }
    VY_GUARD(!compareFuncPtr, "if (!compareFuncPtr)\n", -1);
    ScopedLock2 lock(pstListMgrA->mutex, pstListMgrB->mutex);
    if (pstListMgrA->nodeCount != pstListMgrB->nodeCount)
        return -1;
    ListNode *pstHeadA = headOf(pstListMgrA);
    ListNode *pstHeadB = headOf(pstListMgrB);
    ListNode *pstListNodeA = pstHeadA->pNext;
    ListNode *pstListNodeB = pstHeadB->pNext;
    for (;;) {
        VY_GUARD(!pstListNodeA && !pstListNodeB, "if (!pstListNodeA || !pstListNodeB)\n", -1);
        bool bEndA = pstListNodeA == pstHeadA;
        bool bEndB = pstListNodeB == pstHeadB;
        // One chain broken or shorter than the other although the counts agree.
        VY_GUARD(!pstListNodeA || !pstListNodeB || bEndA != bEndB,
                 "iif (!pstListNodeA && pstListNodeB || pstListNodeA && !pstListNodeB)\n", -1);
        // Both chains are at their anchor here, because the check above has ruled out that only
        // one is. Stopping now also keeps the anchors from being read as nodes.
        if (bEndA)
            return 0;
        int32_t ret = compareFuncPtr(pstListNodeA->pNode, pstListNodeB->pNode);
        if (ret != 0)
            return ret;
        pstListNodeA = pstListNodeA->pNext;
        pstListNodeB = pstListNodeB->pNext;
    }
}

VY_API void VerIdAzav_ListMgr_addExtraData(ListMgr *pstListMgr, void *pExtraData)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", );
    // A pointer set earlier is replaced without being passed to freeExtraData, so releasing it
    // remains the caller's task.
    pstListMgr->pExtraData = pExtraData;
}

VY_API void VerIdAzav_ListMgr_print(const char *pTitle, ListMgr *pstListMgr)
{
    // Locking is not possible without a created manager, hence the separate unlocked call.
    if (!isCreated(pstListMgr)) {
        ListMgr_print_noLock(pTitle, pstListMgr); // reports the guard only
        return;
    }
    ScopedLock lock(pstListMgr->mutex);
    ListMgr_print_noLock(pTitle, pstListMgr);
}

// Yields the total of getNodeDataLen; pstDataInfo is optional.
VY_API int32_t VerIdAzav_ListMgr_getDataInfo(ListMgr *pstListMgr, ListMgrDataInfo *pstDataInfo)
{
    VY_GUARD(!isCreated(pstListMgr), "if (!pstListMgr->bCreated)\n", -1);
    uint32_t nodeCount = 0, totalDataLen = 0, totalDataLen2 = 0;
    {
        ScopedLock lock(pstListMgr->mutex);
        ListNode *pstHead = headOf(pstListMgr);
        for (ListNode *pstListNode = pstHead->pNext; pstListNode != pstHead;
             pstListNode = pstListNode->pNext) {
            if (!pstListNode) {
                VY_LOG_ERR("if (!pstListNode)\n ");
                // The totals gathered up to the broken link are still reported; the comparison
                // with nodeCount below then shows the shortfall in the log.
                break;
            }
            nodeCount++;
            if (pstListMgr->getNodeDataLen)
                totalDataLen += pstListMgr->getNodeDataLen(pstListNode->pNode);
            if (pstListMgr->getNodeDataLen2)
                totalDataLen2 += pstListMgr->getNodeDataLen2(pstListNode->pNode);
        }
        // A difference is only logged. The caller receives the number of nodes actually walked,
        // not the stored count.
        if (static_cast<int32_t>(nodeCount) != pstListMgr->nodeCount)
            VY_LOG_ERR("aName: %s, nodeCount: %d != pstListMgr->nodeCount: %d.\n",
                       pstListMgr->aName, static_cast<int32_t>(nodeCount), pstListMgr->nodeCount);
    }
    if (pstDataInfo) {
        pstDataInfo->nodeCount = nodeCount;
        pstDataInfo->totalDataLen = totalDataLen;
        pstDataInfo->totalDataLen2 = totalDataLen2;
    }
    return static_cast<int32_t>(totalDataLen);
}

// The destination need not be created; the source is left not created.
VY_API int32_t VerIdAzav_ListMgr_move(ListMgr *pstListMgrDst, ListMgr *pstListMgrSrc)
{
    VY_GUARD(!pstListMgrDst || !pstListMgrSrc, "if (!pstListMgrDst || !pstListMgrSrc)\n", -1);
    VY_GUARD(!pstListMgrSrc->bCreated, "if (!pstListMgrSrc->bCreated)\n", -1);
    // Moving a manager onto itself leaves it as it is.
    if (pstListMgrDst == pstListMgrSrc)
        return 0;
    {
        ScopedLock lock(pstListMgrSrc->mutex);
        // The destination takes over the settings and the extra data pointer, not a copy of what
        // it points to. Nodes a destination already holds are not released, so it should be new,
        // destroyed or emptied.
        copyHeader(pstListMgrDst, pstListMgrSrc);
        pstListMgrDst->nodeCount = pstListMgrSrc->nodeCount;
        takeChain_noLock(pstListMgrDst, pstListMgrSrc);
        // The mutex is made anew instead of being copied from the source, since copying a pthread
        // mutex gives no usable one.
        pthread_mutex_init(&pstListMgrDst->mutex, nullptr);
        pstListMgrDst->bCreated = 1;
        resetSource_noLock(pstListMgrSrc);
    }
    pthread_mutex_destroy(&pstListMgrSrc->mutex);
    return 0;
}

// Appends the source's nodes; the source stays created and empty.
VY_API int32_t VerIdAzav_ListMgr_merge(ListMgr *pstListMgrDst, ListMgr *pstListMgrSrc)
{
    if (!pstListMgrDst || !pstListMgrSrc) {
        VY_LOG_ERR("if (!pstListMgrDst: %s || !pstListMgrSrc: %s)\n",
                   pstListMgrDst ? "Not NULL" : "NULL", pstListMgrSrc ? "Not NULL" : "NULL");
        return -1;
    }
    VY_GUARD(!pstListMgrDst->bCreated || !pstListMgrSrc->bCreated,
             "if (!pstListMgr->bCreated || !pstListMgrSrc->bCreated)\n", -1);
    ScopedLock2 lock(pstListMgrDst->mutex, pstListMgrSrc->mutex);
    // A list merged into itself keeps its nodes.
    if (pstListMgrDst == pstListMgrSrc)
        return 0;
    // An empty source must be skipped, because the splice expects at least one node and would
    // otherwise link the source's anchor into the destination.
    if (!chainEmpty(pstListMgrSrc))
        spliceRun_noLock(headOf(pstListMgrSrc), headOf(pstListMgrSrc), headOf(pstListMgrDst));
    // nodeCountMax is not consulted. With a limit of 3, merging two nodes into two gives 4, and
    // adds are then refused until the count falls below 3. The source's count is zeroed only after
    // it has been read here.
    pstListMgrDst->nodeCount += pstListMgrSrc->nodeCount;
    pstListMgrSrc->nodeCount = 0;
    return 0;
}

// Creates nSeg managers in pstListMgrDst; the last takes the rest; the source is left not created.
VY_API int32_t VerIdAzav_ListMgr_cut(ListMgr *pstListMgrDst, uint32_t nSeg, ListMgr *pstListMgrSrc)
{
    return ListMgr_cutMatchedNode(pstListMgrDst, nSeg, pstListMgrSrc, false, nullptr, nullptr);
}

// Here the callback decides where each segment but the last ends. A null callback ends none, so
// the first segment takes all nodes and the others are created empty; with nSeg 1 the callback is
// not called.
VY_API int32_t VerIdAzav_ListMgr_cutMatchedNode(ListMgr *pstListMgrDst, uint32_t nSeg,
                                                ListMgr *pstListMgrSrc,
                                                ListMgrSegEndFuncPtr segEndFuncPtr, void *pMatchArg)
{
    return ListMgr_cutMatchedNode(pstListMgrDst, nSeg, pstListMgrSrc, true, segEndFuncPtr,
                                  pMatchArg);
}

} // extern "C"
