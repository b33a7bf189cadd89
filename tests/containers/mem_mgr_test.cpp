// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mem_mgr_test
{

// Expected log lines are built per module, since list output carries a different module name from
// pool output.
const ModuleLines kLog("vycomm_mem_mgr.cpp");
const ModuleLines kListLog("vycomm_list.cpp");
// Nonzero, so a result that forgot to add the base would differ from a correct address. Base plus
// an offset near 2^32 needs more than 32 bits, hence the 64-bit type.
const uint64_t kBase = 0x40000000ull;

// (start, size) of the used blocks, read from the used list.
std::vector<std::pair<uint64_t, uint32_t>> usedBlocks(MemMgr *p)
{
    // Walks the list until a call returns nonzero, so an empty list gives an empty vector. The
    // order is kept as found, which lets the comparisons also check that blocks lie in ascending
    // start order.
    std::vector<std::pair<uint64_t, uint32_t>> v;
    ListNode *n = nullptr;
    for (int rc = VerIdAzav_ListMgr_getFirstListNode(&p->stListMgrUsed, &n); rc == 0;
         rc = VerIdAzav_ListMgr_getNextListNode(&p->stListMgrUsed, n, &n)) {
        auto *b = static_cast<MemNode *>(n->pNode);
        v.emplace_back(b->start, b->size);
    }
    return v;
}

class MemMgrTest : public ::testing::Test
{
  protected:
    // The null check covers tests that destroy the pool themselves and clear the pointer.
    void TearDown() override
    {
        if (pool)
            VerIdAzav_MemMgr_destroy(pool);
    }
    // Returns nothing because ASSERT_EQ can only be used in a void function; the result is handed
    // over through the pool member. A second call overwrites that pointer, so the earlier pool
    // must be destroyed first.
    void make(uint32_t size, const char *name = "Pool")
    {
        ASSERT_EQ(VerIdAzav_MemMgr_create(&pool, name, kBase, size), 0);
    }
    // Offset of a new block, or -1.
    int64_t take(uint32_t size)
    {
        uint64_t addr = 0;
        if (VerIdAzav_MemMgr_malloc(pool, size, &addr) != 0)
            return -1;
        // Offsets can come close to 2^32, so the signed 64-bit result holds them all and still
        // leaves -1 free to mean a refusal.
        return static_cast<int64_t>(addr - kBase);
    }
    // Passes the size on unrounded, so tests can free with the requested size, the rounded one or
    // a wrong one.
    int give(uint64_t offset, uint32_t size)
    {
        return VerIdAzav_MemMgr_free(pool, kBase + offset, size);
    }
    MemMgr *pool = nullptr;
};

// A request for 10 bytes occupies (10 + 3) & ~3 = 12, so three of them start at 0, 12 and 24.
TEST_F(MemMgrTest, CreateAndSequentialOffsets)
{
    make(100);
    EXPECT_EQ(pool->bCreated, 1u);
    EXPECT_EQ(pool->memAddr, kBase);
    EXPECT_EQ(pool->memSize, 100u);
    EXPECT_STREQ(pool->aName, "Pool");
    EXPECT_STREQ(pool->stListMgrUsed.aName, "VyMemMgr");
    EXPECT_EQ(take(10), 0);
    EXPECT_EQ(take(10), 12);
    EXPECT_EQ(take(10), 24);
    EXPECT_EQ(usedBlocks(pool),
              (std::vector<std::pair<uint64_t, uint32_t>>{{0, 12}, {12, 12}, {24, 12}}));
    ListMgrDataInfo info{};
    // The list adds up the block sizes: 3 * 12 = 36, both as the return value and in the info
    // structure.
    EXPECT_EQ(VerIdAzav_ListMgr_getDataInfo(&pool->stListMgrUsed, &info), 36);
    EXPECT_EQ(info.totalDataLen2, 36u);

    // A non-null value that is no valid address shows that create overwrites the pointer without
    // following it.
    MemMgr *other = reinterpret_cast<MemMgr *>(1);
    ASSERT_EQ(VerIdAzav_MemMgr_create(&other, "ABCDEFGHIJKLMNOPQRST", 0, 8), 0);
    // The 20-character name is cut to its first 15 characters, and a null name below becomes
    // "None".
    EXPECT_STREQ(other->aName, "ABCDEFGHIJKLMNO");
    VerIdAzav_MemMgr_destroy(other);
    ASSERT_EQ(VerIdAzav_MemMgr_create(&other, nullptr, 0, 8), 0);
    EXPECT_STREQ(other->aName, "None");
    VerIdAzav_MemMgr_destroy(other);
}

// The pool header comes first, then the list header, then one line per block. Block starts are
// printed as offsets, so the second block shows 0xc, while memAddr shows the full base address.
TEST_F(MemMgrTest, PrintUsed)
{
    make(100);
    take(10);
    take(4);
    LogLevelGuard g(0xFFFFFFFFu, 0);
    auto c = capture([&] { VerIdAzav_MemMgr_printUsed("T", pool); });
    EXPECT_EQ(normalize(c.out),
              contentLine("34", "@T->VerIdAzav_MemMgr_printUsed:\n") +
                  contentLine("34", "\tmemAddr: 0x40000000\n") +
                  contentLine("34", "\tmemSize: 100\n") + contentLine("34", "\taName: Pool\n") +
                  kListLog.info("ListMgr_print_noLock", "@T -->PrintVyListMgr():\n ") +
                  kListLog.info("ListMgr_print_noLock", "\tnodeCount:2\n ") +
                  contentLine("34", "pstUsedNode->start: 0x0, pstUsedNode->size: 12.\n") +
                  contentLine("34", "pstUsedNode->start: 0xc, pstUsedNode->size: 4.\n"));
    EXPECT_EQ(c.err, "");
}

TEST_F(MemMgrTest, ExactFitThenBestFit)
{
    make(100);
    // Blocks 20@0 20@20 8@40 12@48 40@60, then gaps 20@0, 8@40, 40@60.
    for (uint32_t s : {20u, 20u, 8u, 12u, 40u})
        ASSERT_GE(take(s), 0);
    ASSERT_EQ(give(0, 20), 0);
    ASSERT_EQ(give(40, 8), 0);
    ASSERT_EQ(give(60, 40), 0);

    // Set after the blocks are prepared and outside their capture, so the expected text holds only
    // the lines of the calls under test.
    LogLevelGuard g(0xFFFFFFFFu, 1);
    int64_t off = -1;
    // 6 rounds to 8 and matches the gap at 40 exactly, although the 20-byte gap at 0 comes
    // earlier. Two used blocks, at 20 and 48, leave three gaps: before, between and after them.
    auto c = capture([&] { off = take(6); });
    EXPECT_EQ(off, 40);
    EXPECT_EQ(normalize(c.out),
              kLog.dbg("MemMgr_getMatchedNodeOfMinFree", "stDataInfo.nodeCount: 2.\n") +
                  kLog.dbg("MemMgr_getFirstMatchedFreeNode",
                           "count: 3, pstFreeNode[1].size = mallocSize: 8.\n"));
    // Restores the 8-byte gap for the next step; the capture keeps the debug lines of this free
    // out of the test output.
    capture([&] { ASSERT_EQ(give(40, 8), 0); });

    // 10 rounds to 12, which no gap matches exactly. The smallest gap that holds it is 20@0, so
    // the block goes there and leaves 8 bytes at 12.
    c = capture([&] { off = take(10); });
    EXPECT_EQ(off, 0);
    // The exchange sort put 8@40 first, so the 20-byte gap is entry 1.
    EXPECT_EQ(normalize(c.out),
              kLog.dbg("MemMgr_getMatchedNodeOfMinFree", "stDataInfo.nodeCount: 2.\n") +
                  kLog.dbg("MemMgr_getFirstMatchedFreeNode",
                           "count: 3, pstFreeNode[1].size: 20, mallocSize: 12.\n"));
    EXPECT_EQ(usedBlocks(pool),
              (std::vector<std::pair<uint64_t, uint32_t>>{{0, 12}, {20, 20}, {48, 12}}));
    EXPECT_EQ(c.err, "");
}

TEST_F(MemMgrTest, ExchangeSortTieBreak)
{
    make(72);
    // Gaps 16@0, 16@32 and 8@64.
    for (uint32_t s : {16u, 16u, 16u, 16u, 8u})
        ASSERT_GE(take(s), 0);
    ASSERT_EQ(give(0, 16), 0);
    ASSERT_EQ(give(32, 16), 0);
    ASSERT_EQ(give(64, 8), 0);
    // The sort decides between equal gaps. From 16@0, 16@32, 8@64 it swaps the first and last
    // entries, giving 8@64, 16@32, 16@0. The first entry that holds 12 bytes is then 16@32, so the
    // later of the two equal gaps wins. A stable sort would give 0 here.
    EXPECT_EQ(take(12), 32);
    // The remaining gaps 16@0, 4@44 and 8@64 are taken by exact fits.
    EXPECT_EQ(take(16), 0);
    EXPECT_EQ(take(1), 44);
    EXPECT_EQ(usedBlocks(pool), (std::vector<std::pair<uint64_t, uint32_t>>{
                                    {0, 16}, {16, 16}, {32, 12}, {44, 4}, {48, 16}}));
}

TEST_F(MemMgrTest, RefusedRequests)
{
    make(10);
    const char *f = "VerIdAzav_MemMgr_malloc";
    auto c = capture([&] {
        // 10 passes the check on the requested size but rounds to 12, more than the pool holds, so
        // the inner function refuses it. 11 and 0 are already refused by the outer check, which
        // explains the two different messages.
        EXPECT_EQ(take(10), -1);
        EXPECT_EQ(take(11), -1);
        EXPECT_EQ(take(0), -1);
        EXPECT_EQ(VerIdAzav_MemMgr_malloc(pool, 0, nullptr), -1); // pointers before sizes
    });
    EXPECT_EQ(normalize(c.err), kLog.err("MemMgr_malloc_noLock",
                                         "Too big mallocSize: 12 > pstMemMgr->memSize: 10\n") +
                                    kLog.err(f, "Invalid size: 11 / 10!\n") +
                                    kLog.err(f, "Invalid size: 0 / 10!\n") +
                                    kLog.err(f, "if (!pAddr)\n"));
    EXPECT_TRUE(usedBlocks(pool).empty());

    // Exactly full, and a gap too small: the failure chain, and the pool unchanged.
    EXPECT_EQ(take(8), 0);
    const std::string chain =
        kLog.err("MemMgr_getMatchedNodeOfMinFree", "MemMgr_getFirstMatchedFreeNode() Failed!\n") +
        kLog.err("MemMgr_malloc_noLock", "MemMgr_getMatchedNodeOfMinFree() Failed!\n");
    c = capture([&] { EXPECT_EQ(take(4), -1); }); // one gap of 2 bytes
    EXPECT_EQ(normalize(c.err), chain);
    // The second pool is exactly full, so it has no gap at all and logs an extra line about a
    // count of 0 ahead of the usual chain. The first had a gap of 2 bytes that was merely too
    // small.
    VerIdAzav_MemMgr_destroy(pool);
    make(12);
    EXPECT_EQ(take(12), 0);
    c = capture([&] { EXPECT_EQ(take(1), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("MemMgr_getFirstMatchedFreeNode", "Invalid count: 0.\n") + chain);
    EXPECT_EQ(usedBlocks(pool), (std::vector<std::pair<uint64_t, uint32_t>>{{0, 12}}));
}

// The three gaps add up to 24 bytes, but used blocks separate them and none holds 12. Total free
// space does not matter, only the largest single gap, and the refusal leaves the list unchanged.
TEST_F(MemMgrTest, NoGapFitsAmongSeveral)
{
    make(40);
    for (uint32_t s : {8u, 8u, 8u, 8u, 8u})
        ASSERT_GE(take(s), 0);
    give(0, 8);
    give(16, 8);
    give(32, 8);
    auto c = capture([&] { EXPECT_EQ(take(12), -1); });
    EXPECT_EQ(
        normalize(c.err),
        kLog.err("MemMgr_getMatchedNodeOfMinFree", "MemMgr_getFirstMatchedFreeNode() Failed!\n") +
            kLog.err("MemMgr_malloc_noLock", "MemMgr_getMatchedNodeOfMinFree() Failed!\n"));
    EXPECT_EQ(usedBlocks(pool), (std::vector<std::pair<uint64_t, uint32_t>>{{8, 8}, {24, 8}}));
}

TEST_F(MemMgrTest, FreeRules)
{
    make(100);
    EXPECT_EQ(take(10), 0);
    EXPECT_EQ(take(20), 12);
    EXPECT_EQ(take(8), 32);
    LogLevelGuard g(0xFFFFFFFFu, 1);
    // Inside a block but not the allocation: reported, and the whole block goes.
    auto c = capture([&] { EXPECT_EQ(give(16, 16), 0); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("MemMgr_free_noLock",
                       "Memory-access Error, addrOffset:0x10, mallocSize:16,pstNodeCur->start:0xc, "
                       "pstNodeCur->size:20!\n"));
    EXPECT_EQ(
        normalize(c.out),
        kLog.dbg("MemMgr_free_noLock", "addrOffset: 16, mallocSize: 16.\n") +
            kLog.dbg("MemMgr_freeUsedNode", "pstUsedNode->start: 0xc, pstUsedNode->size: 20.\n"));
    // Freed again, and an address in no block: debug line only, -1.
    c = capture([&] {
        EXPECT_EQ(give(12, 20), -1);
        EXPECT_EQ(give(36, 8), -1); // runs past the block at 32
    });
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(normalize(c.out),
              kLog.dbg("MemMgr_free_noLock", "addrOffset: 12, mallocSize: 20.\n") +
                  kLog.dbg("MemMgr_free_noLock",
                           "VerIdAzav_MemMgr_free() Failed, addrOffset: 0xc, mallocSize: 20!\n") +
                  kLog.dbg("MemMgr_free_noLock", "addrOffset: 36, mallocSize: 8.\n") +
                  kLog.dbg("MemMgr_free_noLock",
                           "VerIdAzav_MemMgr_free() Failed, addrOffset: 0x24, mallocSize: 8!\n"));
    // Exact frees (the size as requested), then the empty list.
    c = capture([&] {
        // Free rounds sizes the way malloc does: 10 becomes 12 and 5 becomes 8, so both match
        // their blocks exactly and no error is logged.
        EXPECT_EQ(give(0, 10), 0);
        EXPECT_EQ(give(32, 5), 0);
    });
    EXPECT_EQ(c.err, "");
    c = capture([&] {
        // With no blocks left, a valid size gets as far as the list lookup and fails there. Sizes
        // 0 and 101 are refused before that by the range check.
        EXPECT_EQ(give(0, 10), -1);
        EXPECT_EQ(give(0, 0), -1);
        EXPECT_EQ(give(0, 101), -1);
    });
    EXPECT_EQ(normalize(c.err),
              kLog.err("MemMgr_free_noLock", "VerIdAzav_ListMgr_getFirstNode() Failed!\n") +
                  kLog.err("VerIdAzav_MemMgr_free", "Invalid size: 0 / 100!\n") +
                  kLog.err("VerIdAzav_MemMgr_free", "Invalid size: 101 / 100!\n"));
    // The next allocation takes offset 0 through the empty-list path.
    int64_t off = -1;
    c = capture([&] { off = take(40); });
    EXPECT_EQ(off, 0);
    EXPECT_EQ(normalize(c.out),
              kLog.dbg("MemMgr_malloc_noLock",
                       "if (VerIdAzav_ListMgr_isEmpty(&pstMemMgr->stListMgrUsed))\n"));
}

TEST_F(MemMgrTest, SizesNearTheLimitDoNotWrap)
{
    make(0xFFFFFFFFu);
    LogLevelGuard g(0, 0);
    // 0xFFFFFFFD rounds to 2^32: more than the pool, on the empty and the non-empty path.
    EXPECT_EQ(take(0xFFFFFFFDu), -1);
    EXPECT_TRUE(usedBlocks(pool).empty());
    EXPECT_EQ(take(4), 0);
    EXPECT_EQ(take(0xFFFFFFFDu), -1);
    // Starts at 4 and ends at 0xFFFFFFFC, which leaves 3 bytes of the 0xFFFFFFFF in the pool.
    EXPECT_EQ(take(0xFFFFFFF8u), 4);
    EXPECT_EQ(usedBlocks(pool),
              (std::vector<std::pair<uint64_t, uint32_t>>{{0, 4}, {4, 0xFFFFFFF8u}}));
    // 3 bytes are left at the end: a 4-byte block does not fit.
    EXPECT_EQ(take(1), -1);
    // A free whose rounded size passes 2^32 matches no block and frees nothing.
    EXPECT_EQ(give(4, 0xFFFFFFFDu), -1);
    EXPECT_EQ(usedBlocks(pool).size(), 2u);
    EXPECT_EQ(give(4, 0xFFFFFFF8u), 0);
    EXPECT_EQ(give(0, 4), 0);
    EXPECT_EQ(take(0xFFFFFFFCu), 0);
}

TEST(MemMgrNotCreated, EveryOperationFails)
{
    const std::string text = "if (!pstMemMgr || !pstMemMgr->bCreated)!\n";
    // A marker value: the check at the end shows that a refused malloc leaves the output address
    // alone.
    uint64_t addr = 7;
    auto c = capture([&] {
        EXPECT_EQ(VerIdAzav_MemMgr_malloc(nullptr, 4, &addr), -1);
        EXPECT_EQ(VerIdAzav_MemMgr_free(nullptr, 0, 4), -1);
        VerIdAzav_MemMgr_printUsed("T", nullptr);
        EXPECT_EQ(VerIdAzav_MemMgr_destroy(nullptr), -1);
    });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_MemMgr_malloc", text) +
                                    kLog.err("VerIdAzav_MemMgr_free", text) +
                                    kLog.err("VerIdAzav_MemMgr_printUsed", text) +
                                    kLog.err("VerIdAzav_MemMgr_destroy", text));
    EXPECT_EQ(addr, 7u);
}

TEST_F(MemMgrTest, DestroyForgetsOutstandingBlocks)
{
    make(64);
    take(4);
    take(8);
    LogLevelGuard g(0xFFFFFFFFu, 1);
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_MemMgr_destroy(pool), 0); });
    // Cleared so that TearDown does not destroy the same pool twice.
    pool = nullptr;
    EXPECT_EQ(
        normalize(c.out),
        kLog.dbg("MemMgr_freeUsedNode", "pstUsedNode->start: 0x0, pstUsedNode->size: 4.\n") +
            kLog.dbg("MemMgr_freeUsedNode", "pstUsedNode->start: 0x4, pstUsedNode->size: 8.\n"));
}

// Several threads allocating from and freeing to one pool: no two live blocks overlap and the
// used list holds exactly the live blocks.
TEST(MemMgrConcurrent, AllocateAndFreeKeepBlocksExact)
{
    MemMgr *pool = nullptr;
    ASSERT_EQ(VerIdAzav_MemMgr_create(&pool, "Conc", kBase, 1u << 20), 0);
    constexpr int kThreads = 4, kRounds = 400;
    // Sized before the threads start, and a thread touches only its own entry, so the records need
    // no lock.
    std::vector<std::vector<std::pair<uint64_t, uint32_t>>> live(kThreads);
    Workers workers; // after the pool and the blocks the workers record
    for (int t = 0; t < kThreads; ++t)
        workers.start([&, t] {
            auto &mine = live[t];
            for (int i = 0; i < kRounds; ++i) {
                // Gives sizes from 4 to 64. Even with nothing freed, 4 * 400 blocks of 64 bytes
                // come to 102400, far below the pool's 1048576.
                uint32_t size = static_cast<uint32_t>(4 + ((i * 7 + t * 13) % 61));
                uint64_t addr = 0;
                if (VerIdAzav_MemMgr_malloc(pool, size, &addr) == 0)
                    mine.emplace_back(addr - kBase, (size + 3) & ~3u);
                // Every third round frees a block from the middle of the thread's record, opening
                // gaps between live blocks for other allocations to reuse. The entry is copied
                // before it is erased.
                if (i % 3 == 2 && !mine.empty()) {
                    auto blk = mine[mine.size() / 2];
                    mine.erase(mine.begin() + static_cast<long>(mine.size() / 2));
                    EXPECT_EQ(VerIdAzav_MemMgr_free(pool, kBase + blk.first, blk.second), 0);
                }
            }
        });
    // All threads must have finished before their records and the used list are read.
    workers.join();
    std::vector<std::pair<uint64_t, uint32_t>> all;
    for (auto &v : live)
        all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    // Once sorted by start, comparing neighbours is enough to rule out any overlap; touching
    // blocks are allowed.
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_LE(all[i - 1].first + all[i - 1].second, all[i].first);
    // Equality also requires the used list to be in ascending order, as the combined record was
    // sorted. The stored node count is then checked separately from the walk.
    EXPECT_EQ(usedBlocks(pool), all);
    EXPECT_EQ(static_cast<size_t>(pool->stListMgrUsed.nodeCount), all.size());
    VerIdAzav_MemMgr_destroy(pool);
}

} // namespace mem_mgr_test
