// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace list_test
{

// Exercises the ListMgr doubly linked list: insertion, lookup, removal, iteration, whole-list
// operations such as move, merge and cut, and use from several threads. Nodes carry pointers into
// g_cells, and the callbacks record their calls in g_calls, so a test can check both the chain and
// the exact order of callbacks. The contents helper walks the chain in both directions and
// compares it with nodeCount. ListMgrTest provides one manager with recording callbacks;
// ListBulkTest adds up to four more. Tests that damage a chain or a count repair it before
// anything else walks it.
const ModuleLines kLog("vycomm_list.cpp");

// Caller data: the addresses of these cells.
int g_cells[16];
void *P(int i)
{
    // The index must lie in 0 to 15. P(15) is not used as list data; it fills output variables, to
    // show whether a call wrote to them.
    return &g_cells[i];
}

ListNode *anchor(ListMgr &m)
{
    // The chain is circular and passes through the manager's head, so the head's address marks the
    // end in both directions. An empty list is a head that points to itself.
    return reinterpret_cast<ListNode *>(&m.stHead);
}

// The chain as the caller sees it through the public ListNode layout, checked both ways.
std::vector<void *> contents(ListMgr &m)
{
    // The backward walk inserts at the front, so both vectors come out in forward order and differ
    // if a pPrev link does not mirror its pNext. Neither loop tests for null, so a broken chain
    // must be mended before this is called.
    std::vector<void *> fwd, back;
    for (ListNode *n = m.stHead.pNext; n != anchor(m); n = n->pNext)
        fwd.push_back(n->pNode);
    for (ListNode *n = m.stHead.pPrev; n != anchor(m); n = n->pPrev)
        back.insert(back.begin(), n->pNode);
    EXPECT_EQ(fwd, back);
    EXPECT_EQ(static_cast<size_t>(m.nodeCount), fwd.size());
    return fwd;
}

std::string hex(const void *p)
{
    char buf[32];
    // Produces the pointer format of the library's log lines, so that expected lines can be put
    // together from real node addresses.
    snprintf(buf, sizeof buf, "0x%lx", (unsigned long)p);
    return buf;
}

// Records every callback call in order.
std::vector<std::string> g_calls;
// The cell that recMatch accepts. Tests pass the address of this variable as the callback
// argument, and recMatch checks that it arrives unchanged.
void *g_matchWanted;

int32_t recFreeNode(void *p)
{
    // The distance from g_cells turns the pointer back into its cell index. Nothing is freed, as
    // the cells are static.
    g_calls.push_back("freeNode " + std::to_string(static_cast<int *>(p) - g_cells));
    return 0;
}

int32_t recFreeExtra(void *p)
{
    // Null gets its own text because destroy calls this callback even when no extra data was set.
    g_calls.push_back(p ? "freeExtra " + hex(p) : "freeExtra null");
    return 0;
}

int32_t recMatch(void *arg, void *p)
{
    EXPECT_EQ(arg, &g_matchWanted);
    g_calls.push_back("match " + std::to_string(static_cast<int *>(p) - g_cells));
    return p == g_matchWanted;
}

int32_t neverMatch(void *, void *)
{
    // Leaves no record, so g_calls shows only what the other callbacks did.
    return 0;
}

int32_t identity(void *arg, void *p)
{
    // The argument is itself the wanted data pointer. It touches no shared state, so the threaded
    // test can use it.
    return arg == p;
}

class ListMgrTest : public ::testing::Test
{
  protected:
    // The cut tests also call this directly, to build a new manager for each case after the
    // previous one was destroyed or cut up.
    void SetUp() override
    {
        g_calls.clear();
        // The zeroed attributes mean no node limit and no print or length callbacks.
        ListMgrAttr attr{};
        attr.freeNode = recFreeNode;
        attr.freeExtraData = recFreeExtra;
        ASSERT_EQ(VerIdAzav_ListMgr_create(&m, "Test", &attr), 0);
    }
    void TearDown() override
    {
        // Some tests destroy m or hand its content away, and destroying it again would log an
        // error and fail.
        if (m.bCreated)
            VerIdAzav_ListMgr_destroy(&m);
    }
    void fill(int n)
    {
        // Stores cells 0 to n-1 in order. The record is cleared afterwards, so g_calls starts with
        // the test's own operations.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(i)), 0);
        g_calls.clear();
    }
    ListMgr m;
};

TEST(ListMgrCreate, NameAndInitialState)
{
    // The name field keeps 15 characters and a terminator, so the 20 letters are cut after O. A
    // null name becomes None.
    struct Case {
        const char *name;
        const char *stored;
    } cases[] = {{"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO"}, {nullptr, "None"}, {"q", "q"}};
    for (const Case &c : cases) {
        ListMgr m;
        memset(&m, 0xA5, sizeof m); // earlier content is not looked at
        ListMgrAttr attr{};
        attr.nodeCountMax = 7;
        attr.freeNode = recFreeNode;
        ASSERT_EQ(VerIdAzav_ListMgr_create(&m, c.name, &attr), 0);
        EXPECT_STREQ(m.aName, c.stored);
        EXPECT_EQ(m.bCreated, 1u);
        EXPECT_EQ(m.bPrintLog, 0u);
        EXPECT_EQ(m.nodeCount, 0);
        EXPECT_EQ(m.nodeCountMax, 7);
        EXPECT_EQ(m.pExtraData, nullptr);
        EXPECT_EQ(m.freeNode, recFreeNode);
        EXPECT_EQ(m.printNode, nullptr);
        // The fresh list's head links to itself, which is what the empty check and every walk
        // depend on.
        EXPECT_EQ(m.stHead.pNext, anchor(m));
        EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(&m), VY_TRUE);
        EXPECT_EQ(VerIdAzav_ListMgr_destroy(&m), 0);
    }
}

TEST(ListMgrCreate, NodeCountMax)
{
    // Only a positive maximum limits the list. With 2, two of the six insertions succeed; with 0
    // or -5 all six do.
    struct Case {
        int32_t max;
        int inserted;
    } cases[] = {{2, 2}, {0, 6}, {-5, 6}};
    for (const Case &c : cases) {
        ListMgr m;
        ListMgrAttr attr{};
        attr.nodeCountMax = c.max;
        ASSERT_EQ(VerIdAzav_ListMgr_create(&m, "Max", &attr), 0);
        int ok = 0;
        std::string err;
        for (int i = 0; i < 6; ++i) {
            auto cap = capture([&] { ok += VerIdAzav_ListMgr_addNodeTail(&m, P(i)) == 0; });
            err += normalize(cap.err);
        }
        EXPECT_EQ(ok, c.inserted) << c.max;
        EXPECT_EQ(m.nodeCount, c.inserted);
        if (c.max == 2) {
            // Insertions 3 to 6 are refused with the same line, since the count stays at 2.
            std::string line =
                kLog.err("VerIdAzav_ListMgr_addNodeTail",
                         "if (pstListMgr->nodeCount: 2 >= pstListMgr->nodeCountMax: 2)\n");
            EXPECT_EQ(err, line + line + line + line);
            // Every insertion form honours the limit.
            auto more = capture([&] {
                EXPECT_EQ(VerIdAzav_ListMgr_addNodeHead(&m, P(9)), -1);
                EXPECT_EQ(VerIdAzav_ListMgr_addNodeAfter(&m, anchor(m), P(9)), -1);
                EXPECT_EQ(VerIdAzav_ListMgr_addNodeAfterMatched(&m, identity, P(0), P(9)), -1);
            });
            EXPECT_NE(more.err.find("VerIdAzav_ListMgr_addNodeAfterMatched"), std::string::npos);
            EXPECT_EQ(contents(m), (std::vector<void *>{P(0), P(1)}));
        } else {
            EXPECT_EQ(err, "");
        }
        VerIdAzav_ListMgr_destroy(&m);
    }
}

TEST_F(ListMgrTest, InsertionPositions)
{
    // The order grows as 2, then 1 2, then 1 2 4. Inserting after the anchor means in front,
    // giving 0 1 2 4; the matched insertion puts 3 behind 2, and the last node's handle puts 5 at
    // the end.
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(2)), 0);
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeHead(&m, P(1)), 0);
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(4)), 0);
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeAfter(&m, anchor(m), P(0)), 0);
    g_matchWanted = P(2);
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeAfterMatched(&m, recMatch, &g_matchWanted, P(3)), 0);
    ListNode *last = nullptr;
    ASSERT_EQ(VerIdAzav_ListMgr_getLastListNode(&m, &last), 0);
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeAfter(&m, last, P(5)), 0);
    // The same pointer may be stored any number of times.
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(5)), 0);
    EXPECT_EQ(contents(m), (std::vector<void *>{P(0), P(1), P(2), P(3), P(4), P(5), P(5)}));
    // The match ran on the nodes in order from the first, stopping at the match.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"match 0", "match 1", "match 2"}));
    EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(&m), VY_FALSE);
}

TEST_F(ListMgrTest, AddAfterMatchedWithoutMatch)
{
    fill(3);
    // A null match function counts as one that finds nothing, so both runs give the same error.
    // The cast gives both list elements one type.
    for (ListMgrMatchFuncPtr fn : {neverMatch, (ListMgrMatchFuncPtr) nullptr}) {
        auto c = capture(
            [&] { EXPECT_EQ(VerIdAzav_ListMgr_addNodeAfterMatched(&m, fn, nullptr, P(9)), -1); });
        EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_ListMgr_addNodeAfterMatched",
                                             "ListMgr_getMatchedListNode_noLock() Failed!\n"));
    }
    EXPECT_EQ(contents(m), (std::vector<void *>{P(0), P(1), P(2)}));
}

TEST_F(ListMgrTest, DeleteHandsDataToFreeNodeRemoveDoesNot)
{
    fill(4);
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(1)), 0); // 0 1 2 3 1
    // Removing by data pointer takes the first occurrence only: 0 1 2 3 1 becomes 0 2 3 1.
    EXPECT_EQ(VerIdAzav_ListMgr_removeNode(&m, P(1)), 0);
    EXPECT_EQ(contents(m), (std::vector<void *>{P(0), P(2), P(3), P(1)}));
    void *p = nullptr;
    // The getters that remove hand the data back to the caller, so freeNode is not called for it.
    EXPECT_EQ(VerIdAzav_ListMgr_getFirstNodeAndRemoved(&m, &p), 0);
    EXPECT_EQ(p, P(0));
    EXPECT_EQ(VerIdAzav_ListMgr_getLastNodeAndRemoved(&m, &p), 0);
    EXPECT_EQ(p, P(1));
    g_matchWanted = P(3);
    EXPECT_EQ(VerIdAzav_ListMgr_getMatchedNodeAndRemoved(&m, recMatch, &g_matchWanted, &p), 0);
    EXPECT_EQ(p, P(3));
    // Finding no match is success for a removal, as there was nothing to take out.
    EXPECT_EQ(VerIdAzav_ListMgr_removeMatchedNode(&m, neverMatch, nullptr), 0);
    EXPECT_EQ(contents(m), (std::vector<void *>{P(2)}));
    // Two match calls and no freeNode: none of the removals above released any data.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"match 2", "match 3"}));

    g_calls.clear();
    EXPECT_EQ(VerIdAzav_ListMgr_deleteNode(&m, P(2)), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"freeNode 2"}));
    EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(&m), VY_TRUE);
}

TEST_F(ListMgrTest, MatchedDeletionTakesOnlyTheFirstMatch)
{
    fill(3);
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(1)), 0);
    g_calls.clear();
    g_matchWanted = P(1);
    // The list is 0 1 2 1. The search stops at the first 1 and releases it; the later 1 stays.
    EXPECT_EQ(VerIdAzav_ListMgr_deleteMatchedNode(&m, recMatch, &g_matchWanted), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"match 0", "match 1", "freeNode 1"}));
    EXPECT_EQ(contents(m), (std::vector<void *>{P(0), P(2), P(1)}));

    // No match: success, nothing changes; the getter fails and leaves its output alone.
    g_calls.clear();
    EXPECT_EQ(VerIdAzav_ListMgr_deleteMatchedNode(&m, neverMatch, nullptr), 0);
    // A null match function is accepted here and deletes nothing, whereas the matched insertion
    // reports it as an error.
    EXPECT_EQ(VerIdAzav_ListMgr_deleteMatchedNode(&m, nullptr, nullptr), 0);
    void *p = P(15);
    EXPECT_EQ(VerIdAzav_ListMgr_getMatchedNode(&m, neverMatch, nullptr, &p), -1);
    EXPECT_EQ(VerIdAzav_ListMgr_getMatchedNodeAndRemoved(&m, neverMatch, nullptr, &p), -1);
    EXPECT_EQ(p, P(15));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(m.nodeCount, 3);
    g_matchWanted = P(2);
    // The plain getter only reads, so the count is still 3 afterwards.
    EXPECT_EQ(VerIdAzav_ListMgr_getMatchedNode(&m, recMatch, &g_matchWanted, &p), 0);
    EXPECT_EQ(p, P(2));
    EXPECT_EQ(m.nodeCount, 3);
}

TEST_F(ListMgrTest, GettersOnEmptyList)
{
    // On an empty list these getters fail and also store null, replacing the filler. The matched
    // getters differ: they leave the output as it was.
    void *p = P(15);
    EXPECT_EQ(VerIdAzav_ListMgr_getFirstNode(&m, &p), -1);
    EXPECT_EQ(p, nullptr);
    p = P(15);
    EXPECT_EQ(VerIdAzav_ListMgr_getLastNode(&m, &p), -1);
    EXPECT_EQ(p, nullptr);
    p = P(15);
    EXPECT_EQ(VerIdAzav_ListMgr_getFirstNodeAndRemoved(&m, &p), -1);
    EXPECT_EQ(p, nullptr);
    p = P(15);
    EXPECT_EQ(VerIdAzav_ListMgr_getNextNode(&m, P(0), &p), -1);
    EXPECT_EQ(p, nullptr);
    // The anchor serves as a non-null filler here, to show that the node getters clear their
    // output too.
    ListNode *n = anchor(m);
    EXPECT_EQ(VerIdAzav_ListMgr_getFirstListNode(&m, &n), -1);
    EXPECT_EQ(n, nullptr);
    n = anchor(m);
    EXPECT_EQ(VerIdAzav_ListMgr_getLastListNode(&m, &n), -1);
    EXPECT_EQ(n, nullptr);
    // The head is not a removable node, so this fails even though its links look like those of a
    // node.
    EXPECT_EQ(VerIdAzav_ListMgr_removeListNode(&m, anchor(m)), -1);
    EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(&m), VY_TRUE);
}

TEST_F(ListMgrTest, NextNodeByDataPointer)
{
    fill(3);
    std::vector<void *> walked;
    void *p = nullptr;
    // p is both the key and the output: each step finds the node holding p and replaces p by its
    // successor's data. After the last node the call fails, which ends the loop.
    for (int rc = VerIdAzav_ListMgr_getFirstNode(&m, &p); rc == 0;
         rc = VerIdAzav_ListMgr_getNextNode(&m, p, &p))
        walked.push_back(p);
    EXPECT_EQ(walked, (std::vector<void *>{P(0), P(1), P(2)}));
    EXPECT_EQ(p, nullptr); // the last step (from the last node) stored null

    p = P(15);
    // A pointer that is not in the list fails in the same way as the last node, with a null
    // output.
    EXPECT_EQ(VerIdAzav_ListMgr_getNextNode(&m, P(9), &p), -1);
    EXPECT_EQ(p, nullptr);
    p = P(15);
    EXPECT_EQ(VerIdAzav_ListMgr_getNextNodeAndRemoved(&m, P(2), &p), -1);
    EXPECT_EQ(p, nullptr);

    // The node taken out is the successor of the given one: asking with P(0) removes P(1), and
    // P(0) stays.
    EXPECT_EQ(VerIdAzav_ListMgr_getNextNodeAndRemoved(&m, P(0), &p), 0);
    EXPECT_EQ(p, P(1));
    EXPECT_EQ(contents(m), (std::vector<void *>{P(0), P(2)}));
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(ListMgrTest, IterationAndRemovalByListNode)
{
    fill(4);
    std::vector<ListNode *> nodes;
    ListNode *n = nullptr;
    // The same walk by node handle. It needs no search for the current position, and its end is
    // again a failing call with null stored.
    for (int rc = VerIdAzav_ListMgr_getFirstListNode(&m, &n); rc == 0;
         rc = VerIdAzav_ListMgr_getNextListNode(&m, n, &n))
        nodes.push_back(n);
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(nodes[2]->pNode, P(2));
    EXPECT_EQ(VerIdAzav_ListMgr_getLastListNode(&m, &n), 0);
    EXPECT_EQ(n, nodes[3]);
    // The anchor's successor is the first node.
    EXPECT_EQ(VerIdAzav_ListMgr_getNextListNode(&m, anchor(m), &n), 0);
    EXPECT_EQ(n, nodes[0]);

    // Removing by handle leaves the data alone, while the delete below passes it to freeNode. Each
    // handle is used once and not again after its node is gone.
    EXPECT_EQ(VerIdAzav_ListMgr_removeListNode(&m, nodes[1]), 0);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(VerIdAzav_ListMgr_deleteListNode(&m, nodes[3]), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"freeNode 3"}));
    EXPECT_EQ(contents(m), (std::vector<void *>{P(0), P(2)}));
    // The anchor is not a node and is never unlinked.
    EXPECT_EQ(VerIdAzav_ListMgr_deleteListNode(&m, anchor(m)), -1);
    EXPECT_EQ(contents(m), (std::vector<void *>{P(0), P(2)}));
}

TEST_F(ListMgrTest, PrintLogLines)
{
    // These lines are printed only for managers with this flag set. The guard's mask has every bit
    // set, so the log level does not hide them.
    m.bPrintLog = 1;
    LogLevelGuard g(0xFFFFFFFFu, 0);
    std::string expected;
    auto c = capture([&] {
        VerIdAzav_ListMgr_addNodeTail(&m, P(0));
        VerIdAzav_ListMgr_addNodeHead(&m, P(1));
        VerIdAzav_ListMgr_addNodeAfter(&m, anchor(m), P(2));
        g_matchWanted = P(0);
        VerIdAzav_ListMgr_addNodeAfterMatched(&m, recMatch, &g_matchWanted, P(3));
    });
    // Order now 2 1 0 3; node addresses are read back from the chain.
    ListNode *n2 = m.stHead.pNext, *n1 = n2->pNext, *n0 = n1->pNext, *n3 = n0->pNext;
    // The count in an insertion line is the one after the insertion, so the four lines show 1 to
    // 4.
    auto add = [&](const char *fn, int i, ListNode *n, int count) {
        return kLog.info(fn, "aName:Test, pNode:" + hex(P(i)) + ", pstListNode:" + hex(n) +
                                 ", nodeCount:" + std::to_string(count) + "\n");
    };
    EXPECT_EQ(normalize(c.out), add("VerIdAzav_ListMgr_addNodeTail", 0, n0, 1) +
                                    add("VerIdAzav_ListMgr_addNodeHead", 1, n1, 2) +
                                    add("VerIdAzav_ListMgr_addNodeAfter", 2, n2, 3) +
                                    add("VerIdAzav_ListMgr_addNodeAfterMatched", 3, n3, 4));

    // Removal lines also show the count after the change and name the internal helper, not the
    // public function that was called.
    auto freed = [&](const char *fn, ListNode *n, int count) {
        return kLog.info(fn, "aName:Test, free(pstListNode:" + hex(n) +
                                 "), nodeCount:" + std::to_string(count) + "\n");
    };
    c = capture([&] {
        VerIdAzav_ListMgr_deleteNode(&m, P(1));
        VerIdAzav_ListMgr_removeNode(&m, P(3));
        // No line for the getters and the by-node operations.
        void *p;
        // This takes out P(2) without a line. The count falls from 2 to 1 unseen, and the next
        // insertion reports 2.
        VerIdAzav_ListMgr_getFirstNodeAndRemoved(&m, &p);
        VerIdAzav_ListMgr_addNodeTail(&m, P(4));
    });
    ListNode *n4 = m.stHead.pPrev;
    EXPECT_EQ(normalize(c.out), freed("ListMgr_deleteOrRemoveMatchedNode_noLock", n1, 3) +
                                    freed("ListMgr_deleteOrRemoveMatchedNode_noLock", n3, 2) +
                                    add("VerIdAzav_ListMgr_addNodeTail", 4, n4, 2));
    // Nodes are released from the front: first the one with P(0), leaving 1, then the one with
    // P(4), leaving 0.
    c = capture([&] { VerIdAzav_ListMgr_freeAll(&m); });
    EXPECT_EQ(normalize(c.out), freed("ListMgr_deleteOrRemoveFirstNode_noLock", n0, 1) +
                                    freed("ListMgr_deleteOrRemoveFirstNode_noLock", n4, 0));
    // The match calls come from the matched insertion alone. P(3) and P(2) were removed, not
    // deleted, so no freeNode is recorded for them.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"match 2", "match 1", "match 0", "freeNode 1",
                                                 "freeNode 0", "freeNode 4"}));
    EXPECT_EQ(normalize(c.err), "");
}

TEST_F(ListMgrTest, DestroyReleasesExtraDataThenNodesInOrder)
{
    fill(3);
    // Extra data goes first, even when null, and then the nodes from front to back. Afterwards
    // every byte of the manager is zero, including bCreated.
    EXPECT_EQ(VerIdAzav_ListMgr_destroy(&m), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"freeExtra null", "freeNode 0", "freeNode 1",
                                                 "freeNode 2"}));
    std::vector<unsigned char> zero(sizeof m, 0);
    EXPECT_EQ(memcmp(&m, zero.data(), sizeof m), 0);
}

TEST_F(ListMgrTest, FreeAllKeepsTheManager)
{
    fill(2);
    // Unlike destroy, this leaves the extra data and the manager itself alone, so the list can be
    // filled again at once.
    VerIdAzav_ListMgr_freeAll(&m);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"freeNode 0", "freeNode 1"}));
    EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(&m), VY_TRUE);
    EXPECT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(5)), 0);
    EXPECT_EQ(contents(m), (std::vector<void *>{P(5)}));
}

// Every operation on a manager that is not created, with its exact line.
TEST(ListMgrNotCreated, EveryOperationFails)
{
    // Two of the functions add the process and thread name to their message, so the expected text
    // is built from the names at run time.
    char aProc[64] = "", aThrd[32] = "";
    VerIdAzav_Thread_getProcName(aProc, sizeof aProc);
    VerIdAzav_Thread_getThreadName(aThrd, sizeof aThrd);
    const std::string names = std::string(", aProcName: ") + aProc + ", aThrdName: " + aThrd;
    const std::string plain = "if (!pstListMgr->bCreated)\n";

    // Create, add and destroy give a manager that was in use before, not merely one that was
    // zeroed.
    ListMgr m;
    ASSERT_EQ(VerIdAzav_ListMgr_create(&m, "Gone", nullptr), 0);
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(0)), 0);
    ASSERT_EQ(VerIdAzav_ListMgr_destroy(&m), 0);

    void *p = P(15);
    ListNode *n = anchor(m);
    // A node outside any list, for the operations that take a handle. They have to fail on
    // bCreated before they use it.
    ListNode cell{};
    // func is the name expected in the log. Where a shared internal function does the check, the
    // delete and remove forms have the same name.
    struct Case {
        const char *func;
        std::string text;
        std::function<int()> op;
    } cases[] = {
        {"VerIdAzav_ListMgr_destroy", plain, [&] { return VerIdAzav_ListMgr_destroy(&m); }},
        {"VerIdAzav_ListMgr_isEmpty", plain, [&] { return VerIdAzav_ListMgr_isEmpty(&m); }},
        {"VerIdAzav_ListMgr_addNodeHead", plain,
         [&] { return VerIdAzav_ListMgr_addNodeHead(&m, P(1)); }},
        {"VerIdAzav_ListMgr_addNodeTail", "if (!pstListMgr->bCreated)" + names + "\n",
         [&] { return VerIdAzav_ListMgr_addNodeTail(&m, P(1)); }},
        {"VerIdAzav_ListMgr_addNodeAfter", plain,
         [&] { return VerIdAzav_ListMgr_addNodeAfter(&m, &cell, P(1)); }},
        {"VerIdAzav_ListMgr_addNodeAfterMatched", plain,
         [&] { return VerIdAzav_ListMgr_addNodeAfterMatched(&m, neverMatch, nullptr, P(1)); }},
        {"ListMgr_deleteOrRemoveMatchedNode", plain,
         [&] { return VerIdAzav_ListMgr_removeMatchedNode(&m, neverMatch, nullptr); }},
        {"ListMgr_deleteOrRemoveMatchedNode", plain,
         [&] { return VerIdAzav_ListMgr_deleteMatchedNode(&m, neverMatch, nullptr); }},
        {"ListMgr_deleteOrRemoveMatchedNode", plain,
         [&] { return VerIdAzav_ListMgr_removeNode(&m, P(0)); }},
        {"ListMgr_deleteOrRemoveMatchedNode", plain,
         [&] { return VerIdAzav_ListMgr_deleteNode(&m, P(0)); }},
        {"ListMgr_deleteOrRemoveListNode", plain,
         [&] { return VerIdAzav_ListMgr_removeListNode(&m, &cell); }},
        {"ListMgr_deleteOrRemoveListNode", plain,
         [&] { return VerIdAzav_ListMgr_deleteListNode(&m, &cell); }},
        {"ListMgr_getFirstNodeOrRemoved", plain,
         [&] { return VerIdAzav_ListMgr_getFirstNode(&m, &p); }},
        {"ListMgr_getFirstNodeOrRemoved", plain,
         [&] { return VerIdAzav_ListMgr_getFirstNodeAndRemoved(&m, &p); }},
        {"ListMgr_getLastNodeOrRemoved", plain,
         [&] { return VerIdAzav_ListMgr_getLastNode(&m, &p); }},
        {"ListMgr_getLastNodeOrRemoved", plain,
         [&] { return VerIdAzav_ListMgr_getLastNodeAndRemoved(&m, &p); }},
        {"ListMgr_getNextNodeOrRemoved", plain,
         [&] { return VerIdAzav_ListMgr_getNextNode(&m, P(0), &p); }},
        {"ListMgr_getNextNodeOrRemoved", plain,
         [&] { return VerIdAzav_ListMgr_getNextNodeAndRemoved(&m, P(0), &p); }},
        {"ListMgr_getMatchedNodeOrRemoved",
         "if (!pstListMgr->bCreated)" + names + ", bRemoved: 0\n",
         [&] { return VerIdAzav_ListMgr_getMatchedNode(&m, neverMatch, nullptr, &p); }},
        {"ListMgr_getMatchedNodeOrRemoved",
         "if (!pstListMgr->bCreated)" + names + ", bRemoved: 1\n",
         [&] { return VerIdAzav_ListMgr_getMatchedNodeAndRemoved(&m, neverMatch, nullptr, &p); }},
        {"VerIdAzav_ListMgr_getFirstListNode", plain,
         [&] { return VerIdAzav_ListMgr_getFirstListNode(&m, &n); }},
        {"VerIdAzav_ListMgr_getLastListNode", plain,
         [&] { return VerIdAzav_ListMgr_getLastListNode(&m, &n); }},
        {"VerIdAzav_ListMgr_getNextListNode", plain,
         [&] { return VerIdAzav_ListMgr_getNextListNode(&m, &cell, &n); }},
        {"VerIdAzav_ListMgr_freeAll", plain, [&] {
             // Free-all returns nothing, so the entry supplies the -1 that the loop expects of
             // every operation.
             VerIdAzav_ListMgr_freeAll(&m);
             return -1;
         }}};
    for (const Case &c : cases) {
        int rc = 0;
        auto cap = capture([&] { rc = c.op(); });
        EXPECT_EQ(rc, -1) << c.func;
        EXPECT_EQ(normalize(cap.err), kLog.err(c.func, c.text)) << c.func;
        EXPECT_EQ(cap.out, "") << c.func;
    }
    // Outputs are not touched.
    EXPECT_EQ(p, P(15));
    EXPECT_EQ(n, anchor(m));
    // A null manager is treated as one that is not created.
    auto cap = capture([&] { EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(nullptr), -1); });
    EXPECT_EQ(normalize(cap.err), kLog.err("VerIdAzav_ListMgr_isEmpty", plain));
}

TEST_F(ListMgrTest, CorruptedChainIsReportedNotFollowed)
{
    fill(3);
    // This is the node holding P(1). Its real successor is kept so that the chain can be mended.
    ListNode *second = m.stHead.pNext->pNext;
    ListNode *saved = second->pNext;
    second->pNext = nullptr;
    auto c = capture([&] {
        // The walk passes 0 and 1 and then meets null instead of the anchor. That gives -1,
        // whereas an intact list without a match gives 0.
        EXPECT_EQ(VerIdAzav_ListMgr_deleteMatchedNode(&m, neverMatch, nullptr), -1);
        void *p = nullptr;
        EXPECT_EQ(VerIdAzav_ListMgr_getMatchedNode(&m, neverMatch, nullptr, &p), -1);
        EXPECT_EQ(VerIdAzav_ListMgr_addNodeAfterMatched(&m, neverMatch, nullptr, P(9)), -1);
    });
    // The matched insertion logs twice: the search reports the broken link, then the caller
    // reports that the search failed.
    EXPECT_EQ(normalize(c.err),
              kLog.err("ListMgr_deleteOrRemoveMatchedNode_noLock", "if (!pstListNode)\n ") +
                  kLog.err("ListMgr_getMatchedNodeOrRemoved_noLock", "if (!pstListNode)\n ") +
                  kLog.err("ListMgr_getMatchedListNode_noLock", "if (!pstListNode)\n ") +
                  kLog.err("VerIdAzav_ListMgr_addNodeAfterMatched",
                           "ListMgr_getMatchedListNode_noLock() Failed!\n"));
    second->pNext = saved;
    EXPECT_EQ(m.nodeCount, 3);

    // Free-all (and so destroy) stops at the broken link instead of following it.
    second->pNext = nullptr;
    // The node of P(0) still has a good successor and is released, so the count falls to 2. The
    // next node has a null link and stays at the front, unreleased.
    c = capture([&] { VerIdAzav_ListMgr_freeAll(&m); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("ListMgr_deleteOrRemoveFirstNode_noLock", "if (!pstListNode)\n "));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"freeNode 0"}));
    EXPECT_EQ(m.nodeCount, 2);
    EXPECT_EQ(m.stHead.pNext, second);
    // The link must be whole again before contents and the fixture's destroy walk the chain.
    second->pNext = saved;
    EXPECT_EQ(contents(m), (std::vector<void *>{P(1), P(2)}));
}

// Several threads inserting and removing on one list: the count stays exact and the limit
// holds under contention.
TEST(ListMgrConcurrent, InsertAndRemoveKeepCountsExact)
{
    ListMgr m;
    ASSERT_EQ(VerIdAzav_ListMgr_create(&m, "Conc", nullptr), 0);
    // Four threads make 2000 insertions each, 8000 in all, alternating between head and tail.
    constexpr int kThreads = 4, kRounds = 2000;
    std::atomic<int> removed{0};
    std::atomic<int> ok{0};
    Workers workers; // after the data the workers use
    for (int t = 0; t < kThreads; ++t)
        workers.start([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Each thread stores its own cell, so it can later search for a node it inserted
                // itself.
                void *mine = &g_cells[t];
                if (i % 2)
                    VerIdAzav_ListMgr_addNodeHead(&m, mine);
                else
                    VerIdAzav_ListMgr_addNodeTail(&m, mine);
                // Of every three rounds one takes the first node, whoever inserted it, and one
                // takes a node of this thread. The search can come up empty if other threads took
                // those nodes, so only successes are counted.
                if (i % 3 == 0) {
                    void *p = nullptr;
                    if (VerIdAzav_ListMgr_getFirstNodeAndRemoved(&m, &p) == 0)
                        removed++;
                } else if (i % 3 == 1) {
                    void *p = nullptr;
                    if (VerIdAzav_ListMgr_getMatchedNodeAndRemoved(&m, identity, mine, &p) == 0)
                        removed++;
                }
            }
        });
    workers.join();
    // Successful insertions minus successful removals must equal the count; a lost update in
    // either would show here.
    EXPECT_EQ(m.nodeCount, kThreads * kRounds - removed.load());
    EXPECT_EQ(contents(m).size(), static_cast<size_t>(m.nodeCount));
    VerIdAzav_ListMgr_destroy(&m);

    ListMgrAttr attr{};
    attr.nodeCountMax = 100;
    ASSERT_EQ(VerIdAzav_ListMgr_create(&m, "ConcMax", &attr), 0);
    // 140 of the following insertions are refused, and a level of 0 keeps their error lines out of
    // the output.
    LogLevelGuard quiet(0, 0);
    for (int t = 0; t < kThreads; ++t)
        workers.start([&] {
            for (int i = 0; i < 60; ++i)
                ok += VerIdAzav_ListMgr_addNodeTail(&m, P(0)) == 0;
        });
    workers.join();
    // Of 4 * 60 = 240 attempts exactly 100 succeed. That holds only if the limit check and the
    // insertion happen as one step under the lock.
    EXPECT_EQ(ok.load(), 100);
    EXPECT_EQ(m.nodeCount, 100);
    VerIdAzav_ListMgr_destroy(&m);
}

// ---- whole-list operations

class ListBulkTest : public ListMgrTest
{
  protected:
    // A second manager with the given cells, released at the end of the test.
    ListMgr &other(std::initializer_list<int> cells, const char *name = "Other")
    {
        // Hands out the next of four slots, so a test may call this at most four times. The array
        // does not move, so earlier references stay valid.
        ListMgr &o = others_[used_++];
        EXPECT_EQ(VerIdAzav_ListMgr_create(&o, name, nullptr), 0);
        for (int i : cells)
            EXPECT_EQ(VerIdAzav_ListMgr_addNodeTail(&o, P(i)), 0);
        return o;
    }
    void TearDown() override
    {
        // Slots that were not handed out are still zeroed, so bCreated is 0 and they are skipped,
        // as are those a test has moved away.
        for (ListMgr &o : others_)
            if (o.bCreated)
                VerIdAzav_ListMgr_destroy(&o);
        ListMgrTest::TearDown();
    }
    ListMgr others_[4]{};
    int used_ = 0;
};

std::vector<void *> cellsOf(std::initializer_list<int> cells)
{
    std::vector<void *> v;
    // Builds the expected value for a comparison with contents, from cell indexes.
    for (int i : cells)
        v.push_back(P(i));
    return v;
}

TEST_F(ListBulkTest, GetNodeLoopRotates)
{
    fill(3);
    std::vector<void *> got;
    // Each call returns the first node and moves it to the end. 0 1 2 becomes 1 2 0, then 2 0 1,
    // and after three calls the start again; five calls leave 2 0 1.
    for (int k = 0; k < 5; ++k) {
        void *p = nullptr;
        ASSERT_EQ(VerIdAzav_ListMgr_getNodeLoop(&m, &p), 0);
        got.push_back(p);
    }
    EXPECT_EQ(got, cellsOf({0, 1, 2, 0, 1}));
    EXPECT_EQ(contents(m), cellsOf({2, 0, 1}));

    ListMgr &one = other({7});
    for (int k = 0; k < 3; ++k) {
        void *p = nullptr;
        EXPECT_EQ(VerIdAzav_ListMgr_getNodeLoop(&one, &p), 0);
        EXPECT_EQ(p, P(7));
    }
    ListMgr &none = other({});
    void *p = P(15);
    EXPECT_EQ(VerIdAzav_ListMgr_getNodeLoop(&none, &p), -1);
    EXPECT_EQ(p, nullptr);
}

// Pointer difference in cells, recorded.
int32_t cmpCells(void *a, void *b)
{
    // Recording both indexes as a:b shows which pairs were compared and where the comparison
    // stopped.
    g_calls.push_back(std::to_string(static_cast<int *>(a) - g_cells) + ":" +
                      std::to_string(static_cast<int *>(b) - g_cells));
    return static_cast<int32_t>(static_cast<int *>(a) - static_cast<int *>(b));
}

TEST_F(ListBulkTest, Compare)
{
    // The first nonzero callback result ends the comparison and is returned as it is: 2 - 3 gives
    // -1, and 5 - 2 gives 3. Lists of different length give -1 without any callback, and two empty
    // lists are equal.
    struct Case {
        std::initializer_list<int> a, b;
        int32_t result;
        std::vector<std::string> calls;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, 0, {"1:1", "2:2", "3:3"}},
        {{1, 2, 3}, {1, 3, 2}, -1, {"1:1", "2:3"}},
        {{1, 5, 3}, {1, 2, 3}, 3, {"1:1", "5:2"}},
        {{1, 2, 3}, {1, 2}, -1, {}},
        {{}, {}, 0, {}},
    };
    for (const Case &c : cases) {
        ListMgr a, b;
        VerIdAzav_ListMgr_create(&a, "A", nullptr);
        VerIdAzav_ListMgr_create(&b, "B", nullptr);
        for (int i : c.a)
            VerIdAzav_ListMgr_addNodeTail(&a, P(i));
        for (int i : c.b)
            VerIdAzav_ListMgr_addNodeTail(&b, P(i));
        g_calls.clear();
        EXPECT_EQ(VerIdAzav_ListMgr_compare(&a, &b, cmpCells), c.result);
        EXPECT_EQ(g_calls, c.calls);
        // A manager compared with itself is locked once.
        EXPECT_EQ(VerIdAzav_ListMgr_compare(&a, &a, cmpCells), 0);
        VerIdAzav_ListMgr_destroy(&a);
        VerIdAzav_ListMgr_destroy(&b);
    }
    // A zeroed manager counts as not created. The log line shows the flags of both, so the reader
    // can tell which one was at fault.
    ListMgr gone{};
    fill(1);
    auto cap = capture([&] { EXPECT_EQ(VerIdAzav_ListMgr_compare(&m, &gone, cmpCells), -1); });
    EXPECT_EQ(normalize(cap.err), kLog.err("VerIdAzav_ListMgr_compare",
                                           "pstListMgrA->bCreated: 1, pstListMgrB->bCreated: 0\n"));
}

TEST_F(ListBulkTest, CompareReportsBrokenChains)
{
    ListMgr &a = other({1, 2});
    ListMgr &b = other({1, 2, 3});
    // The false count gets past the length check. After two pairs the first chain has ended while
    // the other still has a node, which is the one-sided error.
    a.nodeCount = 3; // counts agree, chains do not
    auto cap = capture([&] { EXPECT_EQ(VerIdAzav_ListMgr_compare(&a, &b, cmpCells), -1); });
    a.nodeCount = 2;
    ListMgr &c = other({4});
    ListMgr &d = other({4});
    ListNode *cn = c.stHead.pNext, *dn = d.stHead.pNext;
    // Here both chains break after one node, which gives the other message. The links go back to
    // the anchors below so that the managers can be destroyed.
    cn->pNext = nullptr;
    dn->pNext = nullptr;
    auto cap2 = capture([&] { EXPECT_EQ(VerIdAzav_ListMgr_compare(&c, &d, cmpCells), -1); });
    cn->pNext = anchor(c);
    dn->pNext = anchor(d);
    EXPECT_EQ(normalize(cap.err) + normalize(cap2.err),
              kLog.err("VerIdAzav_ListMgr_compare",
                       "iif (!pstListNodeA && pstListNodeB || pstListNodeA && !pstListNodeB)\n") +
                  kLog.err("VerIdAzav_ListMgr_compare", "if (!pstListNodeA || !pstListNodeB)\n"));
}

uint32_t lenOfCell(void *p)
{
    // The integer stored in the cell is taken as the length, so a test sets lengths by writing to
    // g_cells.
    return static_cast<uint32_t>(*static_cast<int *>(p));
}

uint32_t bigLen(void *)
{
    // Large enough for three nodes to overflow 32 bits: the sum is 0x1_8000_0003, of which
    // 0x80000003 remains.
    return 0x80000001u;
}

TEST_F(ListBulkTest, DataInfoTotals)
{
    fill(3);
    // Filled with 9 to show that each field is written. Without length callbacks both totals are
    // 0.
    ListMgrDataInfo info{9, 9, 9};
    EXPECT_EQ(VerIdAzav_ListMgr_getDataInfo(&m, &info), 0);
    EXPECT_EQ(info.nodeCount, 3u);
    EXPECT_EQ(info.totalDataLen, 0u);
    EXPECT_EQ(info.totalDataLen2, 0u);

    g_cells[0] = 5, g_cells[1] = 7, g_cells[2] = 11;
    m.getNodeDataLen = lenOfCell;
    m.getNodeDataLen2 = bigLen;
    // The first total, 5 + 7 + 11 = 23, is also the return value, so the info argument may be
    // null.
    EXPECT_EQ(VerIdAzav_ListMgr_getDataInfo(&m, nullptr), 23);
    EXPECT_EQ(VerIdAzav_ListMgr_getDataInfo(&m, &info), 23);
    EXPECT_EQ(info.totalDataLen2, 0x80000003u); // wraps modulo 2^32
    // The cells are shared by all tests in the file, so they go back to zero.
    g_cells[0] = g_cells[1] = g_cells[2] = 0;

    // The chain is counted node by node. A mismatch is logged, but the counted 3 is still
    // delivered; the return value is 0 because the cells are zero again.
    m.nodeCount = 5;
    auto cap = capture([&] { EXPECT_EQ(VerIdAzav_ListMgr_getDataInfo(&m, &info), 0); });
    m.nodeCount = 3;
    EXPECT_EQ(info.nodeCount, 3u);
    EXPECT_EQ(normalize(cap.err),
              kLog.err("VerIdAzav_ListMgr_getDataInfo",
                       "aName: Test, nodeCount: 3 != pstListMgr->nodeCount: 5.\n"));
}

int32_t printCell(void *p)
{
    // Writes to standard output, where the log lines also go, so the capture shows their order.
    printf("cell %d\n", static_cast<int>(static_cast<int *>(p) - g_cells));
    return 0;
}

int32_t printExtra(void *p)
{
    printf("extra %s\n", p ? "set" : "null");
    return 0;
}

TEST_F(ListBulkTest, PrintThroughCallbacks)
{
    fill(2);
    LogLevelGuard g(0xFFFFFFFFu, 0);
    // Without print callbacks only the title line and the count appear.
    auto c = capture([&] { VerIdAzav_ListMgr_print("T", &m); });
    EXPECT_EQ(normalize(c.out), kLog.info("ListMgr_print_noLock", "@T -->PrintVyListMgr():\n ") +
                                    kLog.info("ListMgr_print_noLock", "\tnodeCount:2\n "));
    m.printNode = printCell;
    m.printExtraData = printExtra;
    VerIdAzav_ListMgr_addExtraData(&m, P(9));
    // A null title drops the first line. The extra data is printed before the count, and the nodes
    // follow in list order.
    c = capture([&] { VerIdAzav_ListMgr_print(nullptr, &m); });
    EXPECT_EQ(normalize(c.out), "extra set\n" +
                                    kLog.info("ListMgr_print_noLock", "\tnodeCount:2\n ") +
                                    "cell 0\ncell 1\n");
    EXPECT_EQ(c.err, "");
}

TEST_F(ListBulkTest, ExtraDataIsReplacedNotReleased)
{
    VerIdAzav_ListMgr_addExtraData(&m, P(1));
    // The earlier pointer is simply overwritten. Whoever set P(1) must still release it, because
    // the list calls freeExtraData only for the value present at destroy.
    VerIdAzav_ListMgr_addExtraData(&m, P(2));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(m.pExtraData, P(2));
    VerIdAzav_ListMgr_destroy(&m);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"freeExtra " + hex(P(2))}));
}

TEST(ListBulkNotCreated, WholeListOperations)
{
    ListMgr m{};
    ListMgrDataInfo info{};
    void *p = P(15);
    // op returns nothing, so that functions with and without a result fit in one table; those with
    // one check it inside.
    struct Case {
        const char *func;
        std::function<void()> op;
    } cases[] = {
        {"VerIdAzav_ListMgr_getNodeLoop",
         [&] { EXPECT_EQ(VerIdAzav_ListMgr_getNodeLoop(&m, &p), -1); }},
        {"VerIdAzav_ListMgr_addExtraData", [&] { VerIdAzav_ListMgr_addExtraData(&m, P(1)); }},
        // The print reports under the name its lines carry.
        {"ListMgr_print_noLock", [&] { VerIdAzav_ListMgr_print("T", &m); }},
        {"VerIdAzav_ListMgr_getDataInfo",
         [&] { EXPECT_EQ(VerIdAzav_ListMgr_getDataInfo(&m, &info), -1); }},
    };
    for (const Case &c : cases) {
        auto cap = capture(c.op);
        EXPECT_EQ(normalize(cap.err), kLog.err(c.func, "if (!pstListMgr->bCreated)\n"));
        EXPECT_EQ(cap.out, "");
    }
    EXPECT_EQ(p, P(15));
    EXPECT_EQ(m.pExtraData, nullptr);
}

TEST_F(ListBulkTest, MoveHandsOverTheWholeManager)
{
    fill(3);
    m.bPrintLog = 0;
    VerIdAzav_ListMgr_addExtraData(&m, P(8));
    ListMgr dst;
    // Junk bytes show that move does not look at the old content of the destination. A list still
    // held there would not be released either.
    memset(&dst, 0x5A, sizeof dst);
    EXPECT_EQ(VerIdAzav_ListMgr_move(&dst, &m), 0);
    EXPECT_EQ(dst.bCreated, 1u);
    EXPECT_STREQ(dst.aName, "Test");
    EXPECT_EQ(dst.pExtraData, P(8));
    EXPECT_EQ(dst.freeNode, recFreeNode);
    // Both walks ending at the head of dst shows that the outer nodes were relinked to it and no
    // longer point into m.
    EXPECT_EQ(contents(dst), cellsOf({0, 1, 2}));
    EXPECT_EQ(m.bCreated, 0u);
    EXPECT_EQ(m.nodeCount, 0);
    auto cap = capture([&] { EXPECT_EQ(VerIdAzav_ListMgr_addNodeHead(&m, P(4)), -1); });
    EXPECT_EQ(normalize(cap.err),
              kLog.err("VerIdAzav_ListMgr_addNodeHead", "if (!pstListMgr->bCreated)\n"));

    // The destination works as a manager of its own.
    EXPECT_EQ(VerIdAzav_ListMgr_addNodeTail(&dst, P(3)), 0);
    EXPECT_EQ(VerIdAzav_ListMgr_deleteNode(&dst, P(0)), 0);
    EXPECT_EQ(contents(dst), cellsOf({1, 2, 3}));
    EXPECT_EQ(VerIdAzav_ListMgr_destroy(&dst), 0);
    // The deletion comes first, then destroy with the extra data ahead of the remaining nodes. The
    // callbacks have moved along with the list.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"freeNode 0", "freeExtra " + hex(P(8)),
                                                 "freeNode 1", "freeNode 2", "freeNode 3"}));

    // An empty source gives an empty destination.
    ListMgr &empty = other({});
    // An empty source has a head that points to itself. The destination needs its own address
    // there, and a plain copy of the links would point back to the source.
    EXPECT_EQ(VerIdAzav_ListMgr_move(&dst, &empty), 0);
    EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(&dst), VY_TRUE);
    EXPECT_EQ(VerIdAzav_ListMgr_destroy(&dst), 0);

    cap = capture([&] {
        EXPECT_EQ(VerIdAzav_ListMgr_move(nullptr, &dst), -1);
        // m was emptied by the first move and is no longer created, so it cannot be a source
        // again.
        EXPECT_EQ(VerIdAzav_ListMgr_move(&dst, &m), -1);
    });
    EXPECT_EQ(normalize(cap.err),
              kLog.err("VerIdAzav_ListMgr_move", "if (!pstListMgrDst || !pstListMgrSrc)\n") +
                  kLog.err("VerIdAzav_ListMgr_move", "if (!pstListMgrSrc->bCreated)\n"));
}

TEST_F(ListBulkTest, MergeAppendsAndEmptiesTheSource)
{
    ListMgrAttr attr{};
    // The destination is already full at 2 and still takes three nodes more.
    attr.nodeCountMax = 2;
    ListMgr dst;
    VerIdAzav_ListMgr_create(&dst, "Dst", &attr);
    VerIdAzav_ListMgr_addNodeTail(&dst, P(0));
    VerIdAzav_ListMgr_addNodeTail(&dst, P(1));
    ListMgr &src = other({2, 3, 4});
    EXPECT_EQ(VerIdAzav_ListMgr_merge(&dst, &src), 0);
    EXPECT_EQ(contents(dst), cellsOf({0, 1, 2, 3, 4})); // the limit is not enforced
    EXPECT_EQ(src.nodeCount, 0);
    EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(&src), VY_TRUE);
    // Unlike move, merge leaves the source created, so it can be filled again straight away.
    EXPECT_EQ(VerIdAzav_ListMgr_addNodeTail(&src, P(5)), 0);
    EXPECT_EQ(contents(src), cellsOf({5}));
    // Merging an empty source or a list into itself changes nothing.
    ListMgr &empty = other({});
    EXPECT_EQ(VerIdAzav_ListMgr_merge(&dst, &empty), 0);
    EXPECT_EQ(VerIdAzav_ListMgr_merge(&dst, &dst), 0);
    EXPECT_EQ(contents(dst), cellsOf({0, 1, 2, 3, 4}));
    // Into an empty destination.
    EXPECT_EQ(VerIdAzav_ListMgr_merge(&empty, &src), 0);
    EXPECT_EQ(contents(empty), cellsOf({5}));
    VerIdAzav_ListMgr_destroy(&dst);

    auto cap = capture([&] {
        EXPECT_EQ(VerIdAzav_ListMgr_merge(nullptr, &src), -1);
        EXPECT_EQ(VerIdAzav_ListMgr_merge(&src, nullptr), -1);
        // dst was destroyed above, so this reaches the check of the created flags with two valid
        // pointers.
        EXPECT_EQ(VerIdAzav_ListMgr_merge(&dst, &src), -1);
    });
    EXPECT_EQ(normalize(cap.err),
              kLog.err("VerIdAzav_ListMgr_merge",
                       "if (!pstListMgrDst: NULL || !pstListMgrSrc: Not NULL)\n") +
                  kLog.err("VerIdAzav_ListMgr_merge",
                           "if (!pstListMgrDst: Not NULL || !pstListMgrSrc: NULL)\n") +
                  kLog.err("VerIdAzav_ListMgr_merge",
                           "if (!pstListMgr->bCreated || !pstListMgrSrc->bCreated)\n"));
}

// Checks the segments: sizes, nodes in the original order, headers copied, source gone.
void expectSegments(ListMgr *seg, const std::vector<int> &sizes, int total, ListMgr &src)
{
    // Joining the segments in order must give cells 0 to total-1 again, which shows that no node
    // was lost, doubled or reordered.
    std::vector<void *> all;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::vector<void *> c = contents(seg[i]); // also checks nodeCount against the chain
        EXPECT_EQ(c.size(), static_cast<size_t>(sizes[i])) << "segment " << i;
        all.insert(all.end(), c.begin(), c.end());
        EXPECT_EQ(seg[i].bCreated, 1u);
        EXPECT_STREQ(seg[i].aName, "Test");
        EXPECT_EQ(seg[i].freeNode, recFreeNode);
        // Every segment gets a copy of the same extra pointer. Callers must have set P(8) on the
        // source before cutting.
        EXPECT_EQ(seg[i].pExtraData, P(8));
    }
    std::vector<void *> expected;
    for (int i = 0; i < total; ++i)
        expected.push_back(P(i));
    EXPECT_EQ(all, expected);
    EXPECT_EQ(src.bCreated, 0u);
    EXPECT_EQ(src.nodeCount, 0);
}

void destroySegments(ListMgr *seg, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        // The segments share one extra pointer, and each would pass it to freeExtraData on
        // destroy. Clearing it first avoids a repeated release.
        VerIdAzav_ListMgr_addExtraData(&seg[i], nullptr);
        VerIdAzav_ListMgr_destroy(&seg[i]);
    }
}

TEST_F(ListBulkTest, CutByCount)
{
    // Each segment gets total / count nodes, but at least one while nodes last, and the last takes
    // the rest: 10 into 3 gives 3, 3, 4. With 2 nodes for 5 segments the first two get one each
    // and the others stay empty.
    struct Case {
        int total;
        std::vector<int> sizes;
    } cases[] = {{10, {3, 3, 4}}, {2, {1, 1, 0, 0, 0}}, {7, {7}}, {0, {0, 0, 0}}, {9, {3, 3, 3}}};
    for (const Case &c : cases) {
        // Only the first round finds the fixture's manager still created, since a cut leaves its
        // source not created.
        if (m.bCreated)
            VerIdAzav_ListMgr_destroy(&m);
        SetUp();
        fill(c.total);
        VerIdAzav_ListMgr_addExtraData(&m, P(8));
        ListMgr seg[5];
        memset(seg, 0x5A, sizeof seg);
        ASSERT_EQ(VerIdAzav_ListMgr_cut(seg, static_cast<uint32_t>(c.sizes.size()), &m), 0);
        expectSegments(seg, c.sizes, c.total, m);
        destroySegments(seg, c.sizes.size());
    }
}

TEST_F(ListBulkTest, CutDebugLines)
{
    fill(10);
    ListMgr seg[3];
    LogLevelGuard g(0xFFFFFFFFu, 1);
    // One line gives the plan and one follows each cut. The last segment takes what remains
    // without a cut, so three segments give two such lines.
    auto cap = capture([&] { ASSERT_EQ(VerIdAzav_ListMgr_cut(seg, 3, &m), 0); });
    const char *f = "ListMgr_cutMatchedNode";
    EXPECT_EQ(normalize(cap.out), kLog.dbg(f, "nNodePerSeg: 3, nTotalNodes: 10.\n") +
                                      kLog.dbg(f, "i: 0, nNodePerSeg: 3, nTotalCutNodes: 3.\n") +
                                      kLog.dbg(f, "i: 1, nNodePerSeg: 3, nTotalCutNodes: 6.\n"));
    EXPECT_EQ(cap.err, "");
    destroySegments(seg, 3);
}

TEST_F(ListBulkTest, CutRefusesBadArguments)
{
    fill(3);
    ListMgr seg[2];
    const char *f = "ListMgr_cutMatchedNode";
    auto cap = capture([&] {
        EXPECT_EQ(VerIdAzav_ListMgr_cut(seg, 0, &m), -1);
        // The count is judged as a signed number: 0x80000000 reads as -2147483648 and is refused
        // like 0.
        EXPECT_EQ(VerIdAzav_ListMgr_cutMatchedNode(seg, 0x80000000u, &m, nullptr, nullptr), -1);
        EXPECT_EQ(VerIdAzav_ListMgr_cut(seg, 2, nullptr), -1);
        // Writing the first segment would overwrite the source, so a source that lies within the
        // destinations is refused.
        EXPECT_EQ(VerIdAzav_ListMgr_cut(&m, 1, &m), -1); // the source inside the destinations
    });
    EXPECT_EQ(
        normalize(cap.err),
        kLog.err(f, "if (!pstListMgrSrc || !pstListMgr->bCreated || nSeg: 0 <= 0)\n") +
            kLog.err(f,
                     "if (!pstListMgrSrc || !pstListMgr->bCreated || nSeg: -2147483648 <= 0)\n") +
            kLog.err(f, "if (!pstListMgrSrc || !pstListMgr->bCreated || nSeg: 2 <= 0)\n") +
            kLog.err(f, "if (!pstListMgrSrc || !pstListMgr->bCreated || nSeg: 1 <= 0)\n"));
    // The source is untouched and not left locked.
    EXPECT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(3)), 0);
    EXPECT_EQ(contents(m), cellsOf({0, 1, 2, 3}));
}

// Ends segment i before the first node whose cell index reaches bounds[i]; records each call.
struct SegBounds {
    // Entry i belongs to segment i. With three segments two entries are enough, as the last one
    // takes all that is left.
    std::vector<int> bounds;
};

int32_t segEnd(void *arg, void *p, int32_t i)
{
    int cell = static_cast<int>(static_cast<int *>(p) - g_cells);
    g_calls.push_back(std::to_string(i) + ":" + std::to_string(cell));
    auto *b = static_cast<SegBounds *>(arg);
    // A nonzero result says that the node no longer belongs to segment i. A segment without an
    // entry never ends here, and the size test comes first so that the index stays in range.
    return static_cast<size_t>(i) < b->bounds.size() && cell >= b->bounds[static_cast<size_t>(i)];
}

TEST_F(ListBulkTest, CutMatchedNode)
{
    // The node that ends a segment is offered again to the next one, so cell 3 appears as 0:3 and
    // then 1:3. No call has index 2, because the last segment is not asked.
    struct Case {
        std::vector<int> bounds;
        std::vector<int> sizes;
        std::vector<std::string> calls;
    } cases[] = {
        // Splits before cells 3 and 7.
        {{3, 7}, {3, 4, 3}, {"0:0", "0:1", "0:2", "0:3", "1:3", "1:4", "1:5", "1:6", "1:7"}},
        // Every node ends its segment at once: all go to the last.
        {{0, 0}, {0, 0, 10}, {"0:0", "1:0"}},
        // No node ends segment 0: the run reaches the end of the source.
        {{99, 99},
         {10, 0, 0},
         {"0:0", "0:1", "0:2", "0:3", "0:4", "0:5", "0:6", "0:7", "0:8", "0:9"}},
        // Segment 1 empty in the middle.
        {{5, 5}, {5, 0, 5}, {"0:0", "0:1", "0:2", "0:3", "0:4", "0:5", "1:5"}},
    };
    for (const Case &c : cases) {
        if (m.bCreated)
            VerIdAzav_ListMgr_destroy(&m);
        SetUp();
        fill(10);
        // expectSegments looks for this pointer in every segment, the empty ones included.
        VerIdAzav_ListMgr_addExtraData(&m, P(8));
        SegBounds b{c.bounds};
        ListMgr seg[3];
        auto cap = capture(
            [&] { ASSERT_EQ(VerIdAzav_ListMgr_cutMatchedNode(seg, 3, &m, segEnd, &b), 0); });
        EXPECT_EQ(cap.err, "");
        EXPECT_EQ(g_calls, c.calls);
        expectSegments(seg, c.sizes, 10, m);
        destroySegments(seg, 3);
    }
}

TEST_F(ListBulkTest, CutReportsCountMismatchAndKeepsChainCount)
{
    fill(4);
    // The claimed 6 gives 3 nodes to the first segment and leaves 3 for the second, but the chain
    // has only 1 left. The cut logs this, still succeeds, and stores the true count of 1.
    m.nodeCount = 6; // two more than the chain holds
    ListMgr seg[2];
    auto cap = capture([&] { ASSERT_EQ(VerIdAzav_ListMgr_cut(seg, 2, &m), 0); });
    EXPECT_EQ(normalize(cap.err),
              kLog.err("ListMgr_cutMatchedNode",
                       "i: 1, nTotalCutNodes: 4, nTotalNodes: 6, pstListMgrDst[i].nodeCount: 3 != "
                       "nodeCount: 1.\n"));
    EXPECT_EQ(contents(seg[0]).size(), 3u);
    EXPECT_EQ(contents(seg[1]).size(), 1u);
    destroySegments(seg, 2);
}

int32_t sameAlways(void *, void *)
{
    // Treats all nodes as equal, so the comparison result depends on the two lengths alone.
    return 0;
}

// Two threads merging the same pair of lists in opposite roles must not deadlock; every node
// ends up in one of the two lists.
TEST(ListMgrConcurrent, OppositeMergesFinish)
{
    ListMgr a, b;
    VerIdAzav_ListMgr_create(&a, "A", nullptr);
    VerIdAzav_ListMgr_create(&b, "B", nullptr);
    constexpr int kRounds = 3000;
    // Each round adds a node to src and moves everything in src over to dst. The two threads use
    // the lists in opposite roles, so taking the locks in argument order could leave each holding
    // one and waiting for the other.
    auto worker = [](ListMgr *dst, ListMgr *src, int cell) {
        for (int i = 0; i < kRounds; ++i) {
            VerIdAzav_ListMgr_addNodeTail(src, P(cell));
            EXPECT_EQ(VerIdAzav_ListMgr_merge(dst, src), 0);
            // The other thread may change either list between the two calls. Equal lengths give 0
            // and different ones -1; both are acceptable.
            int32_t rc = VerIdAzav_ListMgr_compare(src, dst, sameAlways);
            EXPECT_TRUE(rc == 0 || rc == -1);
        }
    };
    Workers workers;
    workers.start(worker, &a, &b, 1);
    workers.start(worker, &b, &a, 2);
    workers.join();
    // Each thread added 3000 nodes and none were removed, so the two lists together hold 6000,
    // however they are divided.
    EXPECT_EQ(contents(a).size() + contents(b).size(), 2u * kRounds);
    VerIdAzav_ListMgr_destroy(&a);
    VerIdAzav_ListMgr_destroy(&b);
}

} // namespace list_test
