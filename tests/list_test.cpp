#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <veridazav.h>

#include "support/capture.hpp"

namespace list_test
{

using vy::test::capture;
using vy::test::errLine;
using vy::test::infoLine;
using vy::test::LogLevelGuard;
using vy::test::normalize;

const char kModule[] = "vycomm_list.cpp";

// Caller data: the addresses of these cells.
int g_cells[16];
void *P(int i)
{
    return &g_cells[i];
}

ListNode *anchor(ListMgr &m)
{
    return reinterpret_cast<ListNode *>(&m.stHead);
}

// The chain as the caller sees it through the public ListNode layout, checked both ways.
std::vector<void *> contents(ListMgr &m)
{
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
    snprintf(buf, sizeof buf, "0x%lx", (unsigned long)p);
    return buf;
}

// Records every callback call in order.
std::vector<std::string> g_calls;
void *g_matchWanted;

int32_t recFreeNode(void *p)
{
    g_calls.push_back("freeNode " + std::to_string(static_cast<int *>(p) - g_cells));
    return 0;
}

int32_t recFreeExtra(void *p)
{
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
    return 0;
}

int32_t identity(void *arg, void *p)
{
    return arg == p;
}

class ListMgrTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_calls.clear();
        ListMgrAttr attr{};
        attr.freeNode = recFreeNode;
        attr.freeExtraData = recFreeExtra;
        ASSERT_EQ(VerIdAzav_ListMgr_create(&m, "Test", &attr), 0);
    }
    void TearDown() override
    {
        if (m.bCreated)
            VerIdAzav_ListMgr_destroy(&m);
    }
    void fill(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(i)), 0);
        g_calls.clear();
    }
    ListMgr m;
};

TEST(ListMgrCreate, NameAndInitialState)
{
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
        EXPECT_EQ(m.stHead.pNext, anchor(m));
        EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(&m), VY_TRUE);
        EXPECT_EQ(VerIdAzav_ListMgr_destroy(&m), 0);
    }
}

TEST(ListMgrCreate, NodeCountMax)
{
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
            std::string line =
                errLine(kModule, "VerIdAzav_ListMgr_addNodeTail",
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
    for (ListMgrMatchFuncPtr fn : {neverMatch, (ListMgrMatchFuncPtr) nullptr}) {
        auto c = capture(
            [&] { EXPECT_EQ(VerIdAzav_ListMgr_addNodeAfterMatched(&m, fn, nullptr, P(9)), -1); });
        EXPECT_EQ(normalize(c.err), errLine(kModule, "VerIdAzav_ListMgr_addNodeAfterMatched",
                                            "ListMgr_getMatchedListNode_noLock() Failed!\n"));
    }
    EXPECT_EQ(contents(m), (std::vector<void *>{P(0), P(1), P(2)}));
}

TEST_F(ListMgrTest, DeleteHandsDataToFreeNodeRemoveDoesNot)
{
    fill(4);
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(1)), 0); // 0 1 2 3 1
    EXPECT_EQ(VerIdAzav_ListMgr_removeNode(&m, P(1)), 0);
    EXPECT_EQ(contents(m), (std::vector<void *>{P(0), P(2), P(3), P(1)}));
    void *p = nullptr;
    EXPECT_EQ(VerIdAzav_ListMgr_getFirstNodeAndRemoved(&m, &p), 0);
    EXPECT_EQ(p, P(0));
    EXPECT_EQ(VerIdAzav_ListMgr_getLastNodeAndRemoved(&m, &p), 0);
    EXPECT_EQ(p, P(1));
    g_matchWanted = P(3);
    EXPECT_EQ(VerIdAzav_ListMgr_getMatchedNodeAndRemoved(&m, recMatch, &g_matchWanted, &p), 0);
    EXPECT_EQ(p, P(3));
    EXPECT_EQ(VerIdAzav_ListMgr_removeMatchedNode(&m, neverMatch, nullptr), 0);
    EXPECT_EQ(contents(m), (std::vector<void *>{P(2)}));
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
    EXPECT_EQ(VerIdAzav_ListMgr_deleteMatchedNode(&m, recMatch, &g_matchWanted), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"match 0", "match 1", "freeNode 1"}));
    EXPECT_EQ(contents(m), (std::vector<void *>{P(0), P(2), P(1)}));

    // No match: success, nothing changes; the getter fails and leaves its output alone.
    g_calls.clear();
    EXPECT_EQ(VerIdAzav_ListMgr_deleteMatchedNode(&m, neverMatch, nullptr), 0);
    EXPECT_EQ(VerIdAzav_ListMgr_deleteMatchedNode(&m, nullptr, nullptr), 0);
    void *p = P(15);
    EXPECT_EQ(VerIdAzav_ListMgr_getMatchedNode(&m, neverMatch, nullptr, &p), -1);
    EXPECT_EQ(VerIdAzav_ListMgr_getMatchedNodeAndRemoved(&m, neverMatch, nullptr, &p), -1);
    EXPECT_EQ(p, P(15));
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(m.nodeCount, 3);
    g_matchWanted = P(2);
    EXPECT_EQ(VerIdAzav_ListMgr_getMatchedNode(&m, recMatch, &g_matchWanted, &p), 0);
    EXPECT_EQ(p, P(2));
    EXPECT_EQ(m.nodeCount, 3);
}

TEST_F(ListMgrTest, GettersOnEmptyList)
{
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
    ListNode *n = anchor(m);
    EXPECT_EQ(VerIdAzav_ListMgr_getFirstListNode(&m, &n), -1);
    EXPECT_EQ(n, nullptr);
    n = anchor(m);
    EXPECT_EQ(VerIdAzav_ListMgr_getLastListNode(&m, &n), -1);
    EXPECT_EQ(n, nullptr);
    EXPECT_EQ(VerIdAzav_ListMgr_removeListNode(&m, anchor(m)), -1);
    EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(&m), VY_TRUE);
}

TEST_F(ListMgrTest, NextNodeByDataPointer)
{
    fill(3);
    std::vector<void *> walked;
    void *p = nullptr;
    for (int rc = VerIdAzav_ListMgr_getFirstNode(&m, &p); rc == 0;
         rc = VerIdAzav_ListMgr_getNextNode(&m, p, &p))
        walked.push_back(p);
    EXPECT_EQ(walked, (std::vector<void *>{P(0), P(1), P(2)}));
    EXPECT_EQ(p, nullptr); // the last step (from the last node) stored null

    p = P(15);
    EXPECT_EQ(VerIdAzav_ListMgr_getNextNode(&m, P(9), &p), -1);
    EXPECT_EQ(p, nullptr);
    p = P(15);
    EXPECT_EQ(VerIdAzav_ListMgr_getNextNodeAndRemoved(&m, P(2), &p), -1);
    EXPECT_EQ(p, nullptr);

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
    auto add = [&](const char *fn, int i, ListNode *n, int count) {
        return infoLine(kModule, fn,
                        "aName:Test, pNode:" + hex(P(i)) + ", pstListNode:" + hex(n) +
                            ", nodeCount:" + std::to_string(count) + "\n");
    };
    EXPECT_EQ(normalize(c.out), add("VerIdAzav_ListMgr_addNodeTail", 0, n0, 1) +
                                    add("VerIdAzav_ListMgr_addNodeHead", 1, n1, 2) +
                                    add("VerIdAzav_ListMgr_addNodeAfter", 2, n2, 3) +
                                    add("VerIdAzav_ListMgr_addNodeAfterMatched", 3, n3, 4));

    auto freed = [&](const char *fn, ListNode *n, int count) {
        return infoLine(kModule, fn,
                        "aName:Test, free(pstListNode:" + hex(n) +
                            "), nodeCount:" + std::to_string(count) + "\n");
    };
    c = capture([&] {
        VerIdAzav_ListMgr_deleteNode(&m, P(1));
        VerIdAzav_ListMgr_removeNode(&m, P(3));
        // No line for the getters and the by-node operations.
        void *p;
        VerIdAzav_ListMgr_getFirstNodeAndRemoved(&m, &p);
        VerIdAzav_ListMgr_addNodeTail(&m, P(4));
    });
    ListNode *n4 = m.stHead.pPrev;
    EXPECT_EQ(normalize(c.out), freed("ListMgr_deleteOrRemoveMatchedNode_noLock", n1, 3) +
                                    freed("ListMgr_deleteOrRemoveMatchedNode_noLock", n3, 2) +
                                    add("VerIdAzav_ListMgr_addNodeTail", 4, n4, 2));
    c = capture([&] { VerIdAzav_ListMgr_freeAll(&m); });
    EXPECT_EQ(normalize(c.out), freed("ListMgr_deleteOrRemoveFirstNode_noLock", n0, 1) +
                                    freed("ListMgr_deleteOrRemoveFirstNode_noLock", n4, 0));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"match 2", "match 1", "match 0", "freeNode 1",
                                                 "freeNode 0", "freeNode 4"}));
    EXPECT_EQ(normalize(c.err), "");
}

TEST_F(ListMgrTest, DestroyReleasesExtraDataThenNodesInOrder)
{
    fill(3);
    EXPECT_EQ(VerIdAzav_ListMgr_destroy(&m), 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"freeExtra null", "freeNode 0", "freeNode 1",
                                                 "freeNode 2"}));
    std::vector<unsigned char> zero(sizeof m, 0);
    EXPECT_EQ(memcmp(&m, zero.data(), sizeof m), 0);
}

TEST_F(ListMgrTest, FreeAllKeepsTheManager)
{
    fill(2);
    VerIdAzav_ListMgr_freeAll(&m);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"freeNode 0", "freeNode 1"}));
    EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(&m), VY_TRUE);
    EXPECT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(5)), 0);
    EXPECT_EQ(contents(m), (std::vector<void *>{P(5)}));
}

// Every operation on a manager that is not created, with its exact line.
TEST(ListMgrNotCreated, EveryOperationFails)
{
    char aProc[64] = "", aThrd[32] = "";
    VerIdAzav_Thread_getProcName(aProc, sizeof aProc);
    VerIdAzav_Thread_getThreadName(aThrd, sizeof aThrd);
    const std::string names = std::string(", aProcName: ") + aProc + ", aThrdName: " + aThrd;
    const std::string plain = "if (!pstListMgr->bCreated)\n";

    ListMgr m;
    ASSERT_EQ(VerIdAzav_ListMgr_create(&m, "Gone", nullptr), 0);
    ASSERT_EQ(VerIdAzav_ListMgr_addNodeTail(&m, P(0)), 0);
    ASSERT_EQ(VerIdAzav_ListMgr_destroy(&m), 0);

    void *p = P(15);
    ListNode *n = anchor(m);
    ListNode cell{};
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
             VerIdAzav_ListMgr_freeAll(&m);
             return -1;
         }}};
    for (const Case &c : cases) {
        int rc = 0;
        auto cap = capture([&] { rc = c.op(); });
        EXPECT_EQ(rc, -1) << c.func;
        EXPECT_EQ(normalize(cap.err), errLine(kModule, c.func, c.text)) << c.func;
        EXPECT_EQ(cap.out, "") << c.func;
    }
    // Outputs are not touched.
    EXPECT_EQ(p, P(15));
    EXPECT_EQ(n, anchor(m));
    // A null manager is treated as one that is not created.
    auto cap = capture([&] { EXPECT_EQ(VerIdAzav_ListMgr_isEmpty(nullptr), -1); });
    EXPECT_EQ(normalize(cap.err), errLine(kModule, "VerIdAzav_ListMgr_isEmpty", plain));
}

TEST_F(ListMgrTest, CorruptedChainIsReportedNotFollowed)
{
    fill(3);
    ListNode *second = m.stHead.pNext->pNext;
    ListNode *saved = second->pNext;
    second->pNext = nullptr;
    auto c = capture([&] {
        EXPECT_EQ(VerIdAzav_ListMgr_deleteMatchedNode(&m, neverMatch, nullptr), -1);
        void *p = nullptr;
        EXPECT_EQ(VerIdAzav_ListMgr_getMatchedNode(&m, neverMatch, nullptr, &p), -1);
        EXPECT_EQ(VerIdAzav_ListMgr_addNodeAfterMatched(&m, neverMatch, nullptr, P(9)), -1);
    });
    EXPECT_EQ(
        normalize(c.err),
        errLine(kModule, "ListMgr_deleteOrRemoveMatchedNode_noLock", "if (!pstListNode)\n ") +
            errLine(kModule, "ListMgr_getMatchedNodeOrRemoved_noLock", "if (!pstListNode)\n ") +
            errLine(kModule, "ListMgr_getMatchedListNode_noLock", "if (!pstListNode)\n ") +
            errLine(kModule, "VerIdAzav_ListMgr_addNodeAfterMatched",
                    "ListMgr_getMatchedListNode_noLock() Failed!\n"));
    second->pNext = saved;
    EXPECT_EQ(m.nodeCount, 3);
}

// Several threads inserting and removing on one list: the count stays exact and the limit
// holds under contention.
TEST(ListMgrConcurrent, InsertAndRemoveKeepCountsExact)
{
    ListMgr m;
    ASSERT_EQ(VerIdAzav_ListMgr_create(&m, "Conc", nullptr), 0);
    constexpr int kThreads = 4, kRounds = 2000;
    std::atomic<int> removed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                void *mine = &g_cells[t];
                if (i % 2)
                    VerIdAzav_ListMgr_addNodeHead(&m, mine);
                else
                    VerIdAzav_ListMgr_addNodeTail(&m, mine);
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
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(m.nodeCount, kThreads * kRounds - removed.load());
    EXPECT_EQ(contents(m).size(), static_cast<size_t>(m.nodeCount));
    VerIdAzav_ListMgr_destroy(&m);

    ListMgrAttr attr{};
    attr.nodeCountMax = 100;
    ASSERT_EQ(VerIdAzav_ListMgr_create(&m, "ConcMax", &attr), 0);
    std::atomic<int> ok{0};
    threads.clear();
    LogLevelGuard quiet(0, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 60; ++i)
                ok += VerIdAzav_ListMgr_addNodeTail(&m, P(0)) == 0;
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(ok.load(), 100);
    EXPECT_EQ(m.nodeCount, 100);
    VerIdAzav_ListMgr_destroy(&m);
}

} // namespace list_test
