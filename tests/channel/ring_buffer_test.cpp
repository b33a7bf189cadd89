// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ring_buffer_test
{

// Exercises a C ring buffer library from the outside, covering plain bytes, marker-delimited
// frames, physically addressed regions, sync-word packets, two-thread streams and deliberately
// broken state. Tests own a buffer through Ring, drive it with short strings, and then compare
// return codes, the two positions, the wrap flag, the raw storage and the exact log text. Expected
// log lines are built through kLog and matched against normalized captured output, so a change in
// wording or in a logged number fails a test. Frame reads follow a fixed order: the read hands out
// a frame that still occupies the ring, and the release gives its bytes back.
const ModuleLines kLog("vycomm_ring_buffer.cpp");

std::vector<uint8_t> bytes(const std::string &s)
{
    return {s.begin(), s.end()};
}
std::string str(const uint8_t *p, size_t n)
{
    // The length is passed explicitly because the tests handle binary data: a zero byte inside the
    // range is kept and does not end the string.
    return std::string((const char *)p, n);
}

// A ring owned by the test, destroyed at the end of the scope.
struct Ring {
    // Stays null when create fails without writing the handle, and the destructor tests for that
    // before it calls destroy.
    RingBuffer *p = nullptr;
    explicit Ring(uint32_t size, const char *name = "rb", bool withList = false)
    {
        RingBufferAttr attr = {};
        attr.bufSize = size;
        snprintf(attr.aName, sizeof(attr.aName), "%s", name);
        // The list variant is needed by tests that record frames while writing. On a ring from the
        // plain create, the list query reports -1 instead of true or false.
        int32_t res = withList ? VerIdAzav_RingBufferAndList_create(&p, &attr)
                               : VerIdAzav_RingBuffer_create(&p, &attr);
        // A constructor has to use the non-fatal check, because the fatal one expands to a return
        // of a void expression, which a constructor may not contain. After a failure the test
        // therefore continues with whatever p holds.
        EXPECT_EQ(res, 0);
    }
    // Takes the attributes by value. Create fills missing allocator pointers into the record it is
    // given, so those defaults land in this local copy and not in the caller's variable.
    explicit Ring(RingBufferAttr attr) { EXPECT_EQ(VerIdAzav_RingBuffer_create(&p, &attr), 0); }
    ~Ring()
    {
        if (p)
            VerIdAzav_RingBuffer_destroy(&p);
    }
    // A copy would share p, and both destructors would then destroy the same buffer.
    Ring(const Ring &) = delete;
    Ring &operator=(const Ring &) = delete;
    RingBuffer *operator->() const { return p; }

    int32_t write(const std::string &s)
    {
        return VerIdAzav_RingBuffer_write(p, (const uint8_t *)s.data(), (uint32_t)s.size());
    }
    int32_t writeBack(const std::string &s)
    {
        return VerIdAzav_RingBuffer_writeBackward(p, (const uint8_t *)s.data(), (uint32_t)s.size());
    }
    // Consumes up to n bytes and returns what arrived. A result of zero or below becomes an empty
    // string, so a caller that must tell an empty ring from an error has to look at the return
    // code of the library call itself.
    std::string read(uint32_t n)
    {
        // The spare byte keeps the vector non-empty for n 0, so data() still points at real
        // memory.
        std::vector<uint8_t> buf(n + 1);
        int32_t got = VerIdAzav_RingBuffer_readAndFree(p, buf.data(), n);
        return got > 0 ? str(buf.data(), (size_t)got) : std::string();
    }
    // Same bytes as read, but through tryRead, which leaves readPos alone. Tests can therefore
    // peek repeatedly and still read the same data afterwards.
    std::string peek(uint32_t n)
    {
        std::vector<uint8_t> buf(n + 1);
        Packet pkt = {};
        pkt.packLen = n;
        pkt.pPackData = buf.data();
        int32_t got = VerIdAzav_RingBuffer_tryRead(p, &pkt);
        return got > 0 ? str(buf.data(), (size_t)got) : std::string();
    }
    uint32_t readable() const { return VerIdAzav_RingBuffer_readAvailable(p); }
    uint32_t writable() const { return VerIdAzav_RingBuffer_writeAvailable(p); }
    // Returns the whole storage by physical offset, ignoring the read and write positions. It
    // shows where bytes landed and what remains of data that was already consumed.
    std::string storage() const { return str(p->pVirtAddr, p->bufSize); }
};

// ---------------------------------------------------------------- byte ring

TEST(RingBuffer, EightByteRingFillsCompletely)
{
    Ring r(8);
    EXPECT_EQ(r.write("abcdefgh"), 8);
    // After 8 bytes in 8, writePos has come round to 0 and equals readPos, exactly as in an empty
    // ring. The wrap flag is what tells the two apart: WRAP_DIFF with equal positions means full,
    // WRAP_SAME means empty.
    EXPECT_EQ(r->eRwWrap, (uint32_t)WRAP_DIFF);
    EXPECT_EQ(r->writePos, 0u);
    EXPECT_EQ(r.readable(), 8u);
    EXPECT_EQ(r.writable(), 0u);
    int32_t res = 0;
    auto c = capture([&] { res = r.write("x"); });
    // A write that can place nothing reports -1, not 0. A partly accepted write returns the number
    // of bytes stored instead.
    EXPECT_EQ(res, -1);
    EXPECT_EQ(normalize(c.err), kLog.err("RingBuffer_write_nolock",
                                         "aName: rb, No Enough Space, writeSize:1 > margin:0, "
                                         "writeAvailable: 0 <<003>>.\n"));
    EXPECT_EQ(r.read(8), "abcdefgh");
}

TEST(RingBuffer, ForwardWritesAcrossTheEnd)
{
    {
        // write 6, read 4, write 5: 2 bytes at the end, 3 at the start.
        Ring r(8);
        ASSERT_EQ(r.write("ABCDEF"), 6);
        ASSERT_EQ(r.read(4), "ABCD");
        auto c = capture([&] { EXPECT_EQ(r.write("12345"), 5); });
        EXPECT_EQ(c.err, "");
        // writePos was 6, so '1' and '2' take offsets 6 and 7 and "345" takes 0 to 2, leaving
        // writePos at 3. With readPos 4 the readable count is (8 - 4) + 3 = 7.
        EXPECT_EQ(r->writePos, 3u);
        EXPECT_EQ(r->eRwWrap, (uint32_t)WRAP_DIFF);
        EXPECT_EQ(r.readable(), 7u);
        EXPECT_EQ(r.peek(7), "EF12345");
        // Asking for more than is readable is not an error; the result is cut to the 7 bytes
        // present.
        EXPECT_EQ(r.peek(100), "EF12345");
        EXPECT_EQ(r.storage().substr(0, 3), "345");
    }
    {
        // write 6, read 2, write 5: only 4 fit; the last input byte is lost.
        Ring r(8);
        ASSERT_EQ(r.write("ABCDEF"), 6);
        ASSERT_EQ(r.read(2), "AB");
        int32_t res = 0;
        auto c = capture([&] { res = r.write("12345"); });
        // Six bytes written and two read leave 8 - 4 = 4 free. The write stores "1234" and returns
        // 4, so a caller must advance by the return value and not by the size it asked for.
        EXPECT_EQ(res, 4);
        // The writeAvailable figure in the text is taken after the partial write: 4 bytes were
        // free before it and 0 are free now.
        EXPECT_EQ(normalize(c.err),
                  kLog.err("RingBuffer_write_nolock", "aName: rb, No Enough Space, writeSize:5 > "
                                                      "margin:2, writeAvailable: 0 <<001>>.\n"));
        EXPECT_EQ(r.writable(), 0u);
        EXPECT_EQ(r.read(8), "CDEF1234");
    }
}

TEST(RingBuffer, BackwardWrites)
{
    {
        // readPos 1, WRAP_SAME: the last byte goes to offset 0, the first two to the end.
        Ring r(8);
        ASSERT_EQ(r.write("ab"), 2);
        ASSERT_EQ(r.read(1), "a");
        EXPECT_EQ(r.writeBack("xyz"), 3);
        // Writing backward moves readPos and leaves writePos where it was: 1 - 3 = -2, which is
        // offset 6 modulo 8. The flag turns to WRAP_DIFF because the readable bytes now run over
        // the end of the storage.
        EXPECT_EQ(r->readPos, 6u);
        EXPECT_EQ(r->eRwWrap, (uint32_t)WRAP_DIFF);
        EXPECT_EQ(r.storage()[0], 'z');
        EXPECT_EQ(r.storage().substr(6), "xy");
        EXPECT_EQ(r.read(8), "xyzb");
    }
    {
        // Fits in front of readPos without wrapping.
        Ring r(8);
        ASSERT_EQ(r.write("abcde"), 5);
        ASSERT_EQ(r.read(4), "abcd");
        EXPECT_EQ(r.writeBack("XY"), 2);
        // Four bytes are free in front of readPos 4, so the two new ones go to offsets 2 and 3 and
        // no wrap is needed.
        EXPECT_EQ(r->readPos, 2u);
        EXPECT_EQ(r.read(8), "XYe");
    }
    {
        // WRAP_SAME, too long: the bytes next to the old data are kept, the first ones lost.
        Ring r(8);
        ASSERT_EQ(r.write("abcdef"), 6);
        ASSERT_EQ(r.read(2), "ab"); // readPos 2, writePos 6
        int32_t res = 0;
        auto c = capture([&] { res = r.writeBack("123456"); });
        // Four bytes are free: two in front of readPos 2 and two behind writePos 6. "56" goes to
        // offsets 0 and 1 and "34" to 6 and 7, which fills the ring while "12" is lost.
        EXPECT_EQ(res, 4);
        EXPECT_EQ(normalize(c.err),
                  kLog.err("RingBuffer_writeBackward_nolock",
                           "aName: rb, No Enough Space, writeSize:6 > margin:2, writeAvailable: 0 "
                           "<<001>>.\n"));
        EXPECT_EQ(r.read(8), "3456cdef");
    }
    {
        // WRAP_DIFF, too long.
        Ring r(8);
        ASSERT_EQ(r.write("abcdef"), 6);
        ASSERT_EQ(r.read(4), "abcd");
        ASSERT_EQ(r.write("ghij"), 4); // readPos 4, writePos 2, WRAP_DIFF
        int32_t res = 0;
        auto c = capture([&] { res = r.writeBack("123"); });
        // Only offsets 2 and 3, between writePos and readPos, are free. They take "23", the end of
        // the input, so the new bytes still join directly onto 'e'.
        EXPECT_EQ(res, 2);
        EXPECT_EQ(normalize(c.err),
                  kLog.err("RingBuffer_writeBackward_nolock",
                           "aName: rb, No Enough Space, writeSize:3 > margin:2, writeAvailable: 0 "
                           "<<003>>.\n"));
        EXPECT_EQ(r.read(8), "23efghij");
        // A full ring takes nothing.
        ASSERT_EQ(r.write("12345678"), 8);
        EXPECT_EQ(r.writeBack("q"), -1);
    }
}

// Consuming more than is readable is logged but still returns 0, and it leaves the ring empty. The
// first log line gives the failed comparison, the second the state before the positions are
// corrected.
TEST(RingBuffer, OverConsumptionEmptiesTheRing)
{
    {
        Ring r(8);
        ASSERT_EQ(r.write("abc"), 3);
        auto c = capture([&] { EXPECT_EQ(VerIdAzav_RingBuffer_addReadPos(r.p, 5), 0); });
        EXPECT_EQ(
            normalize(c.err),
            kLog.err("RingBuffer_addReadPos",
                     "aName: rb, Some Wrong, nBytes:5 > availBytes:3 <WRAP_SAME>.\n") +
                kLog.err("RingBuffer_addReadPos",
                         "aName: rb, eRwRrap:0, writeAvailable: 5, readAvailable: 3, writePos: 3, "
                         "readPos: 0 <<<001>>>.\n"));
        EXPECT_EQ(r.readable(), 0u);
        EXPECT_EQ(r.writable(), 8u);
    }
    {
        Ring r(8);
        ASSERT_EQ(r.write("abcdef"), 6);
        ASSERT_EQ(r.read(4), "abcd");
        ASSERT_EQ(r.write("ghij"), 4); // readPos 4, writePos 2, WRAP_DIFF
        auto c = capture([&] { EXPECT_EQ(VerIdAzav_RingBuffer_addReadPos(r.p, 10), 0); });
        // The text splits the request at the end of the storage: 8 - 4 = 4 bytes lie behind
        // readPos, so 10 - 4 = 6 would have to come from the start, where only 2 are. readPos
        // therefore stops at writePos 2.
        EXPECT_EQ(
            normalize(c.err),
            kLog.err("RingBuffer_addReadPos", "aName: rb, Some Wrong, writePos:2 < nBytes:10 - "
                                              "availBytes:4=6 <WRAP_DIFF>.\n") +
                kLog.err("RingBuffer_addReadPos",
                         "aName: rb, eRwRrap:1, writeAvailable: 2, readAvailable: 6, writePos: 2, "
                         "readPos: 4 <<<002>>>.\n"));
        EXPECT_EQ(r->readPos, 2u);
        EXPECT_EQ(r->writePos, 2u);
        EXPECT_EQ(r->eRwWrap, (uint32_t)WRAP_SAME);
        EXPECT_EQ(r.readable(), 0u);
    }
    {
        // Consuming across the end within the readable bytes is exact.
        Ring r(8);
        ASSERT_EQ(r.write("abcdef"), 6);
        ASSERT_EQ(r.read(4), "abcd");
        ASSERT_EQ(r.write("ghij"), 4);
        // Four of the five bytes run from readPos 4 to the end and one comes from offset 0, so 'j'
        // at offset 1 is the last unread byte.
        auto c = capture([&] { EXPECT_EQ(VerIdAzav_RingBuffer_addReadPos(r.p, 5), 0); });
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(r.read(8), "j");
    }
}

TEST(RingBuffer, ReadUpToTheEndOfStorageResetsReadPos)
{
    Ring r(8);
    ASSERT_EQ(r.write("abcdefgh"), 8);
    std::string got;
    auto c = capture([&] { got = r.read(8); });
    EXPECT_EQ(got, "abcdefgh");
    // The log line is issued before the position is folded back, which is why it shows readPos 8
    // and wrap state 1. Offset 8 lies outside the storage, so the stored value checked next must
    // be 0 again.
    EXPECT_EQ(normalize(c.out), kLog.info("RingBuffer_addReadPos",
                                          "aName: rb, eRwRrap:1, nBytes: 8, writeAvailable: 8, "
                                          "readAvailable: 0, writePos: 0, readPos: 8.\n"));
    EXPECT_EQ(r->readPos, 0u);
    EXPECT_EQ(r->eRwWrap, (uint32_t)WRAP_SAME);
}

// Storage with guard bytes on both sides, handed out by a caller-supplied allocator.
struct GuardedStorage {
    // Number of guard bytes on each side of the storage. alloc, release and guardsIntact must all
    // use the same value, because release finds the start of the block by subtracting it.
    static constexpr uint32_t kGuard = 16;
    static constexpr uint64_t kPhys = 0x180000000ull; // past 32 bits
    // Static because the allocator callbacks are plain function pointers without a context
    // argument. The values survive from one test to the next, so a test that counts calls has to
    // set the counter to 0 first.
    static int calls;
    static uint64_t freedPhys;
    static uint8_t *freedVirt;
    // Returns the address kGuard bytes into the block, not the address malloc gave. A block handed
    // out here must therefore come back through release and cannot go to free directly.
    static int32_t alloc(uint64_t *pPhyAddr, uint8_t **ppVirtAddr, uint32_t size)
    {
        ++calls;
        uint8_t *p = (uint8_t *)malloc(size + 2 * kGuard);
        if (!p)
            return -1;
        // The usable part is filled with 0xEE as well, not just the guards. A zero found in fresh
        // storage then proves that the ring cleared it.
        memset(p, 0xEE, size + 2 * kGuard);
        *pPhyAddr = kPhys;
        *ppVirtAddr = p + kGuard;
        return 0;
    }
    static void release(uint64_t phyAddr, uint8_t *pVirtAddr)
    {
        // Both arguments are recorded before the null test, so even a call with a null address
        // leaves a trace that a test can check.
        freedPhys = phyAddr;
        freedVirt = pVirtAddr;
        if (pVirtAddr)
            free(pVirtAddr - kGuard);
    }
    // Fails without touching the output arguments, so a caller that used them anyway would work
    // with its own initial values.
    static int32_t failing(uint64_t *, uint8_t **, uint32_t) { return -1; }
    // Valid only for a ring whose current storage came from alloc, since it reads 16 bytes before
    // pVirtAddr and 16 bytes after bufSize.
    static bool guardsIntact(const RingBuffer *r)
    {
        const uint8_t *base = r->pVirtAddr - kGuard;
        for (uint32_t i = 0; i < kGuard; ++i)
            if (base[i] != 0xEE || r->pVirtAddr[r->bufSize + i] != 0xEE)
                return false;
        return true;
    }
};
int GuardedStorage::calls = 0;
uint64_t GuardedStorage::freedPhys = 0;
uint8_t *GuardedStorage::freedVirt = nullptr;

// Attributes for a ring on guarded storage. A test that uses them can check both the bytes around
// the storage and the known physical address.
RingBufferAttr guardedAttr(uint32_t size)
{
    RingBufferAttr attr = {};
    attr.bufSize = size;
    attr.mallocFuncPtr = GuardedStorage::alloc;
    attr.freeFuncPtr = GuardedStorage::release;
    snprintf(attr.aName, sizeof(attr.aName), "guarded");
    return attr;
}

TEST(RingBuffer, ModifyPatchesAcrossTheEndAndNeverOutside)
{
    Ring r(guardedAttr(8));
    ASSERT_EQ(r.write("abcdefgh"), 8);
    ASSERT_EQ(r.read(3), "abc");
    const uint8_t patch[] = {'1', '2', '3', '4'};
    EXPECT_EQ(VerIdAzav_RingBuffer_modify(r.p, 6, patch, 4), 0);
    // The position is an offset into the storage, not relative to readPos 3. Four bytes from
    // offset 6 cover 6, 7, 0 and 1, so "12" ends the storage and "34" begins it. Neither position
    // nor the wrap flag moves.
    EXPECT_EQ(r.storage(), "34cdef12");
    EXPECT_EQ(r->readPos, 3u);
    EXPECT_EQ(r->writePos, 0u);
    EXPECT_EQ(r->eRwWrap, (uint32_t)WRAP_DIFF);

    // Nine bytes, as long as the longest case, so that a call that wrongly copied would still read
    // valid source memory and the damage would show up in the storage or the guards.
    std::vector<uint8_t> big(9, 'Z');
    // One case per limit: a negative position, the first position past the end, one far past it,
    // and lengths of size + 1 from the start and from the last offset. Each must be refused as a
    // whole, with no partial copy.
    struct Case {
        int32_t pos;
        uint32_t n;
    } cases[] = {{-1, 2}, {8, 1}, {100, 4}, {0, 9}, {7, 9}};
    for (const Case &k : cases) {
        int32_t res = 0;
        auto c = capture([&] { res = VerIdAzav_RingBuffer_modify(r.p, k.pos, big.data(), k.n); });
        EXPECT_EQ(res, -1) << k.pos << "," << k.n;
        EXPECT_NE(c.err, "");
    }
    EXPECT_EQ(r.storage(), "34cdef12");
    EXPECT_TRUE(GuardedStorage::guardsIntact(r.p));
    // The whole storage once, from any position.
    std::string full = "ABCDEFGH";
    // A length equal to the size is the largest one accepted. "ABC" fills offsets 5 to 7 and
    // "DEFGH" continues at 0 to 4, so every storage byte is replaced exactly once.
    EXPECT_EQ(VerIdAzav_RingBuffer_modify(r.p, 5, (const uint8_t *)full.data(), 8), 0);
    EXPECT_EQ(r.storage(), "DEFGHABC");
    EXPECT_TRUE(GuardedStorage::guardsIntact(r.p));
}

TEST(RingBuffer, ResetEmptiesWithoutClearing)
{
    Ring r(8);
    ASSERT_EQ(r.write("abcdef"), 6);
    ASSERT_EQ(r.read(2), "ab");
    VerIdAzav_RingBuffer_reset(r.p);
    EXPECT_EQ(r.readable(), 0u);
    EXPECT_EQ(r.writable(), 8u);
    EXPECT_EQ(r->readPos, 0u);
    EXPECT_EQ(r->writePos, 0u);
    // Reset moves the positions only. The old bytes remain in the storage, so it must not be
    // relied on to erase data.
    EXPECT_EQ(r.storage().substr(0, 6), "abcdef");
}

TEST(RingBuffer, CreateNamesAndDefaults)
{
    LogLevelGuard g(0xFFFFFFFFu, 1);
    RingBufferAttr attr = {};
    attr.bufSize = 16;
    RingBuffer *p = nullptr;
    // A fatal check inside the lambda leaves only the lambda, not the test. That is why p is
    // tested again outside before it is dereferenced.
    auto c = capture([&] { ASSERT_EQ(VerIdAzav_RingBuffer_create(&p, &attr), 0); });
    ASSERT_NE(p, nullptr);
    char expected[16];
    // With an empty name in the attributes the ring names itself after its handle. The cast keeps
    // the low 32 bits, so on a 64-bit target the name is not the complete address; "0x" and at
    // most 8 digits fit the 16-byte buffer.
    snprintf(expected, sizeof(expected), "0x%X", (uint32_t)(uintptr_t)p);
    EXPECT_STREQ(p->aName, expected);
    // The caller's record receives the defaults.
    EXPECT_NE(attr.mallocFuncPtr, nullptr);
    EXPECT_NE(attr.freeFuncPtr, nullptr);
    EXPECT_EQ(p->mallocFuncPtr, attr.mallocFuncPtr);
    // The default allocator supplies no physical address. A region at offset 0 of such a ring
    // therefore has address 0, which the release of shared regions refuses.
    EXPECT_EQ(p->pPhyAddr, 0u);
    EXPECT_EQ(p->bufSize, 16u);
    EXPECT_EQ(p->nInterval, 0);
    EXPECT_EQ(p->stFrameList.bCreated, 0u);
    char line[200];
    snprintf(line, sizeof(line), "malloc addr: 0x%lx.\n", (unsigned long)(uintptr_t)p->pVirtAddr);
    std::string want = kLog.dbg("RingBuffer_malloc", line);
    snprintf(line, sizeof(line),
             "Name: %s, *pVyHandle:0x%lx, pPhyAddr:0x0, pVirtAddr:0x%lx, BufferSize: 16.\n",
             expected, (unsigned long)(uintptr_t)p, (unsigned long)(uintptr_t)p->pVirtAddr);
    want += kLog.dbg("VerIdAzav_RingBuffer_create", line);
    EXPECT_EQ(normalize(c.out), want);
    EXPECT_EQ(c.err, "");
    VerIdAzav_RingBuffer_destroy(&p);
    EXPECT_EQ(p, nullptr);

    // A long name keeps 15 characters.
    memcpy(attr.aName, "0123456789abcdefXYZ", sizeof(attr.aName));
    // attr still carries the allocator pointers that the first create wrote into it, so this ring
    // is built with explicit functions and not with defaults.
    ASSERT_EQ(VerIdAzav_RingBuffer_create(&p, &attr), 0);
    EXPECT_STREQ(p->aName, "0123456789abcde");
    VerIdAzav_RingBuffer_destroy(&p);
}

TEST(RingBuffer, CallerAllocatorAndStorageReplacement)
{
    // The counter is shared by all tests that use this allocator, and the checks below expect
    // exact totals of 1 and 2.
    GuardedStorage::calls = 0;
    RingBufferAttr attr = guardedAttr(8);
    RingBuffer *p = nullptr;
    {
        // The physical address prints in full on 32-bit targets too.
        LogLevelGuard g(0xFFFFFFFFu, 1);
        auto c = capture([&] { ASSERT_EQ(VerIdAzav_RingBuffer_create(&p, &attr), 0); });
        EXPECT_NE(c.out.find(", pPhyAddr:0x180000000, "), std::string::npos) << c.out;
    }
    EXPECT_EQ(GuardedStorage::calls, 1);
    EXPECT_EQ(p->pPhyAddr, GuardedStorage::kPhys);
    // alloc filled this byte with 0xEE, so the zero must have been written by create.
    EXPECT_EQ(p->pVirtAddr[0], 0u); // zero-filled
    // Remembered so that the pointer given to the free callback can be compared after the ring has
    // dropped its own copy.
    uint8_t *first = p->pVirtAddr;
    ASSERT_EQ(VerIdAzav_RingBuffer_write(p, (const uint8_t *)"abcdef", 6), 6);

    // Release, then new storage of another size: empty, zero-filled, the same mutex.
    EXPECT_EQ(VerIdAzav_RingBuffer_mallocOrFree(&p, 0, 0), 0);
    EXPECT_EQ(GuardedStorage::freedVirt, first);
    EXPECT_EQ(GuardedStorage::freedPhys, GuardedStorage::kPhys);
    EXPECT_EQ(p->bufSize, 0u);
    EXPECT_EQ(p->pVirtAddr, nullptr);
    EXPECT_EQ(VerIdAzav_RingBuffer_readAvailable(p), 0u);
    // Flag 1 allocates. The positions start afresh with the new storage, as the 32 free bytes
    // show.
    EXPECT_EQ(VerIdAzav_RingBuffer_mallocOrFree(&p, 32, 1), 0);
    EXPECT_EQ(GuardedStorage::calls, 2);
    EXPECT_EQ(p->bufSize, 32u);
    EXPECT_EQ(VerIdAzav_RingBuffer_readAvailable(p), 0u);
    EXPECT_EQ(VerIdAzav_RingBuffer_writeAvailable(p), 32u);
    EXPECT_EQ(VerIdAzav_RingBuffer_getSize(p), 32u);
    EXPECT_EQ(VerIdAzav_RingBuffer_write(p, (const uint8_t *)"0123456789", 10), 10);
    EXPECT_EQ(VerIdAzav_RingBuffer_getWritePos(p), 10);

    // Failures leave the ring as it was.
    int32_t res = 0;
    auto c = capture([&] { res = VerIdAzav_RingBuffer_mallocOrFree(&p, -1, 1); });
    EXPECT_EQ(res, -1);
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_RingBuffer_mallocOrFree", "if (bufferSize < 0)!\n"));
    // Only the allocation callback is swapped. The free callback stays in place, so the storage
    // obtained earlier is still given back properly when the ring is destroyed.
    p->mallocFuncPtr = GuardedStorage::failing;
    c = capture([&] { res = VerIdAzav_RingBuffer_mallocOrFree(&p, 64, 1); });
    EXPECT_EQ(res, -1);
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_RingBuffer_mallocOrFree", "hi_mci_Mmz_alloc() Failed.\n"));
    // The failed attempt asked for 64 bytes, yet the old 32-byte storage and its 10 unread bytes
    // survive. Replacement must not give up the old storage before the new one is there.
    EXPECT_EQ(p->bufSize, 32u);
    EXPECT_EQ(VerIdAzav_RingBuffer_readAvailable(p), 10u);

    VerIdAzav_RingBuffer_destroy(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(GuardedStorage::freedPhys, GuardedStorage::kPhys);

    // A failing allocator: create fails and leaves the handle untouched.
    RingBuffer *untouched = (RingBuffer *)0x1234;
    attr.mallocFuncPtr = GuardedStorage::failing;
    c = capture([&] { res = VerIdAzav_RingBuffer_create(&untouched, &attr); });
    EXPECT_EQ(res, -1);
    EXPECT_EQ(untouched, (RingBuffer *)0x1234);
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_RingBuffer_create", "hi_mci_Mmz_alloc() Failed.\n"));
}

TEST(RingBuffer, BadArguments)
{
    Ring r(8);
    const uint8_t b[1] = {1};
    // A named null handle, so the calls that take a pointer to the handle get a valid address
    // holding null. That differs from passing nullptr for the address itself, which the last table
    // entry does.
    RingBuffer *null = nullptr;
    struct Case {
        const char *func;
        std::function<int64_t()> call;
        // Wide enough for both kinds of return value in the table: signed calls report -1 on bad
        // input, while the unsigned counts report 0, which by itself looks like an empty ring.
        int64_t result;
        std::string text;
    } cases[] = {
        {"VerIdAzav_RingBuffer_write", [&] { return VerIdAzav_RingBuffer_write(null, b, 1); }, -1,
         "if (!pstRingBuf)!\n"},
        {"VerIdAzav_RingBuffer_write", [&] { return VerIdAzav_RingBuffer_write(r.p, nullptr, 1); },
         -1, "if (!pData || writeSize: 1 <= 0)!\n"},
        {"VerIdAzav_RingBuffer_write", [&] { return VerIdAzav_RingBuffer_write(r.p, b, 0); }, -1,
         "if (!pData || writeSize: 0 <= 0)!\n"},
        {"VerIdAzav_RingBuffer_writeBackward",
         [&] { return VerIdAzav_RingBuffer_writeBackward(r.p, b, 0); }, -1,
         "if (!pData || writeSize: 0 <= 0)!\n"},
        {"VerIdAzav_RingBuffer_modify",
         [&] { return VerIdAzav_RingBuffer_modify(r.p, 0, nullptr, 3); }, -1,
         "if (!pData || writeSize: 3 <= 0)!\n"},
        {"VerIdAzav_RingBuffer_readAvailable",
         [&] { return VerIdAzav_RingBuffer_readAvailable(null); }, 0, "if (!pstRingBuf)!\n"},
        {"VerIdAzav_RingBuffer_writeAvailable",
         [&] { return VerIdAzav_RingBuffer_writeAvailable(null); }, 0, "if (!pstRingBuf)!\n"},
        {"VerIdAzav_RingBuffer_getWritePos", [&] { return VerIdAzav_RingBuffer_getWritePos(null); },
         -1, "if (!pstRingBuf)!\n"},
        {"VerIdAzav_RingBuffer_getSize", [&] { return VerIdAzav_RingBuffer_getSize(null); }, 0,
         "if (!pstRingBuf)!\n"},
        {"VerIdAzav_RingBuffer_mallocOrFree",
         [&] { return VerIdAzav_RingBuffer_mallocOrFree(&null, 8, 1); }, -1, "if (!pstRingBuf)!\n"},
        {"VerIdAzav_RingBuffer_readOnePacketAndFree",
         [&] { return VerIdAzav_RingBuffer_readOnePacketAndFree(null, nullptr); }, -1,
         "if (!pstRingBuf)!\n"},
        {"VerIdAzav_RingBuffer_create",
         [&] {
             // The record is all zero, so it requests a ring of 0 bytes. Create refuses it with
             // the same text as a null ring.
             RingBufferAttr attr = {};
             return VerIdAzav_RingBuffer_create(&null, &attr);
         },
         -1, "if (!pstRingBuf)!\n"},
        {"VerIdAzav_RingBufferAndList_create",
         [&] {
             RingBufferAttr attr = {};
             attr.bufSize = 8;
             return VerIdAzav_RingBufferAndList_create(nullptr, &attr);
         },
         -1, "if (!pVyHandle || !pstRingBufAttr)!\n"},
    };
    for (const Case &k : cases) {
        int64_t res = 0;
        auto c = capture([&] { res = k.call(); });
        EXPECT_EQ(res, k.result) << k.func << ": " << k.text;
        EXPECT_EQ(normalize(c.err), kLog.err(k.func, k.text));
    }
    // Destroy and reset return nothing, so the log text is all there is to compare. The handle's
    // address is valid here and only the handle is null.
    auto c = capture([&] {
        VerIdAzav_RingBuffer_destroy(&null);
        VerIdAzav_RingBuffer_reset(nullptr);
    });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_RingBuffer_destroy", "if (!pstRingBuf)!\n") +
                                    kLog.err("VerIdAzav_RingBuffer_reset", "if (!pstRingBuf)!\n"));
    EXPECT_EQ(r.readable(), 0u);
}

// Random operations against a plain model of the unread bytes, on ring sizes that make every
// wrap case come up many times.
TEST(RingBuffer, MatchesModelUnderRandomOperations)
{
    // Many operations overfill or overconsume on purpose, and those paths log.
    LogLevelGuard quiet(0, 0);
    // A fixed seed makes every run perform the same operations, so the size and operation number
    // in a failure trace are enough to reproduce it.
    std::mt19937 rng(12345);
    // Size 1 makes every stored byte fill the ring and keeps both positions at 0, so only the wrap
    // flag distinguishes full from empty. Sizes 7 and 13 catch arithmetic that works just for
    // powers of two.
    for (uint32_t size : {1u, 7u, 8u, 13u}) {
        Ring r(size);
        std::deque<uint8_t> model;
        // Running counter used as data. Neighbouring bytes differ, so a chunk copied from a wrong
        // offset or in the wrong order is noticed; it rolls over after 255.
        uint8_t next = 0;
        for (int op = 0; op < 20000; ++op) {
            // Ranges from 1 to size + 3, so requests larger than the ring occur, while 0 is left
            // out because a write of that size is refused as a bad argument.
            uint32_t n = 1 + rng() % (size + 3);
            int kind = (int)(rng() % 5);
            SCOPED_TRACE(testing::Message()
                         << "size " << size << " op " << op << " kind " << kind << " n " << n);
            std::vector<uint8_t> data(n);
            for (auto &b : data)
                b = next++;
            uint32_t room = size - (uint32_t)model.size();
            uint32_t fit = n < room ? n : room;
            std::vector<uint8_t> out(n);
            switch (kind) {
            case 0: // forward: the front of the input is kept
                // When nothing fits the expected result is -1, not 0, as in the backward case
                // below. Reads differ: on an empty ring they return 0.
                ASSERT_EQ(VerIdAzav_RingBuffer_write(r.p, data.data(), n), fit ? (int32_t)fit : -1);
                model.insert(model.end(), data.begin(), data.begin() + fit);
                break;
            case 1: // backward: the end of the input is kept
                ASSERT_EQ(VerIdAzav_RingBuffer_writeBackward(r.p, data.data(), n),
                          fit ? (int32_t)fit : -1);
                // The last fit bytes go in front of the model in their original order. With input
                // 1 2 3 4 and room for two, 3 4 is stored and read next.
                model.insert(model.begin(), data.end() - fit, data.end());
                break;
            case 2: { // read and consume
                uint32_t m = n < model.size() ? n : (uint32_t)model.size();
                ASSERT_EQ(VerIdAzav_RingBuffer_readAndFree(r.p, out.data(), n), (int32_t)m);
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + m, model.begin()));
                model.erase(model.begin(), model.begin() + m);
                break;
            }
            case 3: { // peek
                uint32_t m = n < model.size() ? n : (uint32_t)model.size();
                Packet pkt = {n, out.data()};
                ASSERT_EQ(VerIdAzav_RingBuffer_tryRead(r.p, &pkt), (int32_t)m);
                ASSERT_TRUE(std::equal(out.begin(), out.begin() + m, model.begin()));
                break;
            }
            default: { // consume without copying; more than readable empties
                uint32_t m = n < model.size() ? n : (uint32_t)model.size();
                // Returns 0 whether or not n was too large, so the effect has to be checked
                // through the counts that follow.
                ASSERT_EQ(VerIdAzav_RingBuffer_addReadPos(r.p, n), 0);
                model.erase(model.begin(), model.begin() + m);
                break;
            }
            }
            ASSERT_EQ(r.readable(), model.size());
            ASSERT_EQ(r.writable(), size - model.size());
            // A position equal to the size must not be left behind by any operation; it has to be
            // folded back to 0.
            ASSERT_LT(r->readPos, size);
            ASSERT_LT(r->writePos, size);
        }
    }
}

// ---------------------------------------------------------------- frames

// Frame format of these tests: start marker AA 55 and a length byte (the bytes that follow up to
// the end marker), then the payload, then the end marker 55 AA.
int32_t startMatch(void *pArg, FrameMatch *m)
{
    // pArg may point to an int that counts the calls, or be null. The FindFrame built by findFrame
    // passes null.
    if (pArg)
        ++*(int *)pArg;
    // Three bytes are needed because the length is read from the third. Returning 0 means a match;
    // any other offset gives 1.
    if (m->nLen < 3 || m->pData[0] != 0xAA || m->pData[1] != 0x55)
        return 1;
    m->headLen = 3;
    // The declared length covers the payload alone. The end marker is therefore expected at
    // headLen + frameLen from the start, for example at 3 + 2 = 5 for a two-byte payload.
    m->frameLen = m->pData[2];
    return 0;
}

// The same start marker without a declared length.
int32_t startMatchNoLen(void *, FrameMatch *m)
{
    // Reads two bytes without looking at nLen, which is sufficient for the three-byte window set
    // by findFrame. It leaves headLen and frameLen as they were given.
    return m->pData[0] == 0xAA && m->pData[1] == 0x55 ? 0 : 1;
}

int32_t endMatch(void *, FrameMatch *m)
{
    return m->pData[0] == 0x55 && m->pData[1] == 0xAA ? 0 : 1;
}

// Result is the payload plus 5 bytes: two for the start marker, one for the length, two for the
// end marker. frame("xy") is thus 7 bytes. The length is a single byte, so payloads must stay
// within 255.
std::string frame(const std::string &payload)
{
    std::string f = "\xAA\x55";
    f += (char)(payload.size());
    f += payload;
    f += "\x55\xAA";
    return f;
}

// Builds a search description. Interval 1 looks from the oldest byte forward, -1 from the newest
// back, and 0 is rejected. Without an end search stFindEnd stays all zero, and a frame then runs
// up to writePos.
FindFrame findFrame(int32_t interval, uint32_t startInclude, uint32_t dropLeading,
                    bool withEnd = true, FrameMatchFuncPtr start = startMatch)
{
    FindFrame ff = {};
    ff.bDropLeading = dropLeading;
    ff.nInterval = interval;
    // The window shown to the start callback is 3 bytes long, since startMatch has to see the
    // length byte too. startInclude decides whether those bytes belong to the frame handed out.
    ff.stFindStart = {start, 3, startInclude, nullptr};
    if (withEnd)
        ff.stFindEnd = {endMatch, 2, 1, nullptr};
    return ff;
}

// Moves both positions of an empty ring to pos.
void placeAt(Ring &r, uint32_t pos)
{
    LogLevelGuard quiet(0, 0);
    std::string fill(pos, '.');
    // Position 0 needs no action, and a write of zero bytes would be refused. For other values pos
    // must not exceed the ring size; a pos equal to the size brings both positions back to 0.
    if (pos) {
        ASSERT_EQ(r.write(fill), (int32_t)pos);
        ASSERT_EQ(r.read(pos), fill);
    }
}

TEST(RingBufferFrame, InPlaceAndWrappedFramesWithoutList)
{
    const std::string payload = "0123456789ABCD"; // 14 bytes + 2 end bytes = 16-byte frame
    // The second start, 51, puts the three marker bytes at 51 to 53 and the frame at 54. Its 16
    // bytes run over offset 63 up to offset 5, which forces the copying path.
    for (uint32_t at : {0u, 64u - 13u}) {
        SCOPED_TRACE(at);
        Ring r(64);
        placeAt(r, at);
        ASSERT_EQ(r.write(frame(payload) + "tail"), 23);
        FindFrame ff = findFrame(1, 0, 0);
        Frame f = {};
        ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
        ASSERT_EQ(f.nDataLen, 16u);
        EXPECT_EQ(f.pstNode, nullptr);
        if (at == 0) {
            // In place: the marker was consumed, the frame is the storage after it.
            EXPECT_EQ(f.pBuf, nullptr);
            EXPECT_EQ(f.nBufSize, 0u);
            // The pointer leads straight into the ring's storage, so its contents are valid only
            // until the release lets later writes reuse the bytes.
            EXPECT_EQ(f.pRingBuf, r->pVirtAddr + 3);
            EXPECT_EQ(str(f.pRingBuf, f.nDataLen), payload + "\x55\xAA");
        } else {
            // bufSize - 10 .. bufSize + 5: one contiguous copy.
            EXPECT_EQ(r->readPos, 64u - 10u);
            EXPECT_EQ(f.pRingBuf, nullptr);
            ASSERT_NE(f.pBuf, nullptr);
            EXPECT_EQ(f.nBufSize, 16u);
            EXPECT_EQ(str(f.pBuf, f.nDataLen), payload + "\x55\xAA");
        }
        // Of 23 bytes the read consumed just the marker, because it was not to be included: 23 - 3
        // = 20, which is the 16-byte frame and "tail".
        EXPECT_EQ(r.readable(), 20u); // the frame stays until released
        ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
        EXPECT_EQ(f.pBuf, nullptr);
        EXPECT_EQ(r.read(64), "tail");
    }
}

TEST(RingBufferFrame, StartInclusionAndLeadingBytes)
{
    const std::string stream = "junk" + frame("xy");
    {
        // Marker included, leading bytes kept: the frame starts at readPos.
        Ring r(64);
        ASSERT_EQ(r.write(stream), 11);
        FindFrame ff = findFrame(1, 1, 0);
        Frame f = {};
        ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
        // All 11 bytes come back as one frame: the four bytes of "junk" are kept in front because
        // bDropLeading is 0.
        EXPECT_EQ(str(f.pRingBuf, f.nDataLen), stream);
        ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
        EXPECT_EQ(r.readable(), 0u);
    }
    {
        // Marker included, leading bytes dropped.
        Ring r(64);
        ASSERT_EQ(r.write(stream), 11);
        FindFrame ff = findFrame(1, 1, 1);
        Frame f = {};
        ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
        EXPECT_EQ(str(f.pRingBuf, f.nDataLen), frame("xy"));
        // The four leading bytes were consumed by the read itself, before any release, and the 7
        // frame bytes are still held.
        EXPECT_EQ(r.readable(), 7u);
    }
    {
        // No start at all: with bDropLeading the searched bytes go, without it they stay.
        for (uint32_t drop : {0u, 1u}) {
            Ring r(64);
            ASSERT_EQ(r.write("no marker here"), 14);
            FindFrame ff = findFrame(1, 0, drop);
            Frame f = {};
            EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), -1);
            // The last window (3 bytes) is the last one searched.
            EXPECT_EQ(r.readable(), drop ? 2u : 14u);
        }
    }
}

TEST(RingBufferFrame, IncompleteFrameWaitsForItsBytes)
{
    Ring r(64);
    const std::string f1 = frame("hello");
    // The marker and three of five payload bytes. Although bDropLeading is set, nothing may be
    // consumed here, or the rest of the frame would arrive without its start.
    ASSERT_EQ(r.write(f1.substr(0, 6)), 6);
    FindFrame ff = findFrame(1, 0, 1);
    Frame f = {};
    EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), -1);
    EXPECT_EQ(r.readable(), 6u);
    ASSERT_EQ(r.write(f1.substr(6)), (int32_t)f1.size() - 6);
    ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
    EXPECT_EQ(str(f.pRingBuf, f.nDataLen), "hello\x55\xAA");

    // Without an end search a frame runs to writePos: a marker with nothing after it yet is no
    // frame (not the whole storage), and it stays for the next read.
    Ring s(64);
    // With the end search off, the declared length 9 is not enforced: "body" is later accepted as
    // a complete frame after just 4 bytes.
    FindFrame open = findFrame(1, 0, 1, false);
    ASSERT_EQ(s.write(std::string("ab\xAA\x55\x09")), 5);
    EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(s.p, &f, &open), -1);
    EXPECT_EQ(s.readable(), 5u);
    ASSERT_EQ(s.write("body"), 4);
    ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(s.p, &f, &open), 0);
    EXPECT_EQ(str(f.pRingBuf, f.nDataLen), "body");
    ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(s.p, &f), 0);
    EXPECT_EQ(s.readable(), 0u);
}

TEST(RingBufferFrame, EmptyFrameIsSkippedNotHandedOutAsTheWholeStorage)
{
    // The declared end does not match; the end search finds a marker right after the head.
    Ring r(64);
    // The first length byte says 5, so an end marker is expected at 3 + 5 = 8, where the next
    // frame starts instead. The search then finds 55 AA at offset 3, directly behind the head.
    const std::string stream = std::string("\xAA\x55\x05\x55\xAA", 5) + "abc" + frame("ok");
    ASSERT_EQ(r.write(stream), (int32_t)stream.size());
    FindFrame ff = findFrame(1, 0, 0);
    // The end marker is left out of the frame, so start and end both become 3 and the frame would
    // have length 0. Equal positions could also be taken for a full ring, so this case needs its
    // own check.
    ff.stFindEnd.bInclude = 0;
    Frame f = {};
    int32_t res = 0;
    auto c = capture([&] { res = VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff); });
    ASSERT_EQ(res, 0);
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf",
                                         "Invalid if (endPos: 3 <= startPos: 3) <WRAP_SAME>!\n"));
    EXPECT_EQ(str(f.pRingBuf, f.nDataLen), "ok");
    ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
    // An end marker that was not included is not consumed by the release either; it remains in
    // front of whatever is written next.
    EXPECT_EQ(r.peek(64), "\x55\xAA");
}

TEST(RingBufferFrame, MarkerWithoutLengthFailsAfterThreeSkips)
{
    Ring r(64);
    ASSERT_EQ(r.write(std::string("\xAA\x55\x01\xAA\x55\x02\xAA\x55\x03\xAA\x55\x04\xAA\x55\x05")),
              15);
    FindFrame ff = findFrame(1, 0, 0, true, startMatchNoLen);
    Frame f = {};
    // The number of retries within one call is bounded. After three unusable markers the call
    // gives up, and the other two are left for a later call.
    EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), -1);
    EXPECT_EQ(r.readable(), 15u - 9u); // three markers of 3 bytes skipped
}

TEST(RingBufferFrame, LengthBeyondTheRingDoesNotWedgeTheStream)
{
    // A start marker declaring more than the ring can hold is skipped, with and without a list.
    const std::string bogus = std::string("\xAA\x55\xFF", 3);
    FindFrame ff = findFrame(1, 0, 1);
    Frame f = {};
    {
        Ring r(32);
        ASSERT_EQ(r.write(bogus + std::string(29, 'x')), 32);
        EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), -1);
        EXPECT_LT(r.readable(), 32u);
        // This needs 7 free bytes in a ring that was full, so it also proves that the failed read
        // above consumed enough of the useless data.
        ASSERT_EQ(r.write(frame("ok")), 7);
        ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
        EXPECT_EQ(str(f.pRingBuf, f.nDataLen), "ok\x55\xAA");
    }
    {
        Ring r(32, "frames", true);
        const std::string all = bogus + "zz" + frame("ok");
        ASSERT_EQ(VerIdAzav_RingBufferAndList_write(r.p, (const uint8_t *)all.data(),
                                                    (uint32_t)all.size(), &ff),
                  0);
        ASSERT_EQ(r->stFrameList.nodeCount, 1);
        ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
        // The marker is part of the result although the search asks for it to be left out: a frame
        // taken from the list includes its start marker.
        EXPECT_EQ(str(f.pRingBuf, f.nDataLen), frame("ok"));
    }
}

// An end callback that claims a longer marker than the window it was shown.
int32_t endMatchOverlong(void *, FrameMatch *m)
{
    if (m->pData[0] != 0x55 || m->pData[1] != 0xAA)
        return 1;
    // The end window is 2 bytes long, so a marker length of 40 must be cut to 2. Taken literally,
    // the frame would reach over the bytes that follow it.
    m->headLen = 40;
    return 0;
}

TEST(RingBufferFrame, EndMarkerLongerThanItsWindowEndsAtTheWindow)
{
    const std::string all = frame("ab") + "xyz";
    FindFrame ff = findFrame(1, 1, 0);
    ff.stFindEnd.pMatchFuncPtr = endMatchOverlong;
    Frame f = {};
    {
        Ring r(64);
        ASSERT_EQ(r.write(all), (int32_t)all.size());
        ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
        EXPECT_EQ(str(f.pRingBuf, f.nDataLen), frame("ab"));
        ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
        EXPECT_EQ(r.peek(64), "xyz");
    }
    {
        Ring r(64, "frames", true);
        const std::string one = frame("ab");
        ASSERT_EQ(VerIdAzav_RingBufferAndList_write(r.p, (const uint8_t *)one.data(),
                                                    (uint32_t)one.size(), &ff),
                  0);
        // Written through the plain call, so these bytes are in the ring but not in the list. The
        // recorded frame must not grow over them, and its release must leave them readable.
        ASSERT_EQ(r.write("xyz"), 3);
        ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
        EXPECT_EQ(str(f.pRingBuf, f.nDataLen), frame("ab"));
        ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
        EXPECT_EQ(r.peek(64), "xyz");
    }
}

TEST(RingBufferFrame, NewestFirstWithoutList)
{
    Ring r(64);
    // Consumed bytes that end in a start marker lie right in front of readPos.
    ASSERT_EQ(r.write(std::string("old\xAA\x55\x01")), 6);
    ASSERT_EQ(r.read(6).size(), 6u);
    ASSERT_EQ(r.write("xyz"), 3);
    FindFrame ff = findFrame(-1, 1, 0, false);
    Frame f = {};
    // The marker at offsets 3 to 5 has already been consumed, but its bytes are still in the
    // storage. The backward search has to stop at readPos 6, or it would return data that was read
    // before.
    EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), -1);
    EXPECT_EQ(r.readable(), 3u);

    // The newest marker is found; the frame runs from it to writePos and release drops it.
    const std::string older = frame("a1"), newer = frame("b2");
    ASSERT_EQ(r.write(older + newer), 14);
    ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
    EXPECT_EQ(str(f.pRingBuf, f.nDataLen), newer);
    ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
    // Releasing the newest frame takes its bytes off the write end, so everything older remains in
    // its original order.
    EXPECT_EQ(r.peek(64), "xyz" + older);
}

TEST(RingBufferFrame, NewestFirstWithEndMarkerWithoutList)
{
    // The declared end is placed behind the newest start, not behind the read position: an
    // incomplete newest frame waits for its bytes instead of ending at an older end marker.
    Ring r(64);
    placeAt(r, 5);
    const std::string older = frame("a1"), newer = frame("b2");
    ASSERT_EQ(r.write(older + "zz" + newer.substr(0, 4)), 13);
    FindFrame ff = findFrame(-1, 1, 0);
    Frame f = {};
    // The newest start has 4 of its 7 bytes. The older frame's end marker lies before that start
    // and must not be taken as its end.
    EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), -1);
    EXPECT_EQ(r.readable(), 13u);
    ASSERT_EQ(r.write(newer.substr(4)), 3);
    ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
    EXPECT_EQ(f.pBuf, nullptr);
    EXPECT_EQ(str(f.pRingBuf, f.nDataLen), newer);
    ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
    EXPECT_EQ(r.peek(64), older + "zz");
}

TEST(RingBufferFrame, InvalidFindFrame)
{
    Ring r(64);
    ASSERT_EQ(r.write(frame("ab")), 7);
    Frame f = {};
    // Interval 0 gives no search direction, so the call is refused before any byte is looked at or
    // consumed.
    FindFrame ff = findFrame(0, 0, 0);
    auto c = capture(
        [&] { EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf",
                                         "Invalid pstFindFrame->nInterval: 0!\n"));
    ff = findFrame(1, 0, 0, false);
    // The end search is already off, so clearing the start length leaves nothing to search for.
    // One of the two alone may be missing.
    ff.stFindStart.nLen = 0;
    c = capture(
        [&] { EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), -1); });
    EXPECT_EQ(
        normalize(c.err),
        kLog.err("VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf",
                 "Invalid pstFindFrame->stFindStart.nLen <= 0 && pstFindFrame->stFindEnd.nLen <= "
                 "0!\n"));
    // Both reads above failed and left f empty. Releasing such a frame is an error, so a caller
    // should release only after a successful read.
    c = capture([&] { EXPECT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_RingBuffer_releaseFrame",
                       "Invalid stFrame nDataLen: 0, stFrame.pBuf: 0x0, pRingBuf: "
                       "0x0!\n"));
    // A preset block too small for a wrapped frame.
    Ring w(16);
    // The 11-byte frame begins at offset 12 of 16: 4 bytes at the end and 7 at the start. It has
    // to be copied, which brings the caller's block into use.
    placeAt(w, 12);
    ASSERT_EQ(w.write(frame("abcdef")), 11);
    ff = findFrame(1, 1, 0);
    uint8_t *small = (uint8_t *)malloc(4);
    f = {4, small, nullptr, 0, nullptr};
    c = capture(
        [&] { EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(w.p, &f, &ff), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("RingBuffer_makeFrame_Diff",
                                         "Too small pstFrame->nBufSize: 4, availBytes: 11!\n"));
    // Large enough: the caller's block receives the copy and release frees it.
    f = {16, (uint8_t *)realloc(small, 16), nullptr, 0, nullptr};
    uint8_t *block = f.pBuf;
    ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(w.p, &f, &ff), 0);
    EXPECT_EQ(f.pBuf, block);
    EXPECT_EQ(str(f.pBuf, f.nDataLen), frame("abcdef"));
    EXPECT_EQ(VerIdAzav_RingBuffer_releaseFrame(w.p, &f), 0);
    EXPECT_EQ(w.readable(), 0u);
}

TEST(RingBufferFrame, ListRecordsFramesOnWrite)
{
    Ring plain(64);
    // The query has three results: true, false and -1. Testing it as a plain condition would treat
    // a ring without a list as an empty one.
    EXPECT_EQ(VerIdAzav_RingBufferList_isEmpty(plain.p), -1);
    EXPECT_EQ(VerIdAzav_RingBufferList_isEmpty(nullptr), -1);

    Ring r(64, "frames", true);
    ASSERT_EQ(r->stFrameList.bCreated, 1u);
    EXPECT_STREQ(r->stFrameList.aName, "frames");
    EXPECT_EQ(VerIdAzav_RingBufferList_isEmpty(r.p), VY_TRUE);
    FindFrame ff = findFrame(1, 0, 1);
    const std::string a = frame("first"), b = frame("second"), c = frame("third");
    // The second frame arrives in two pieces: recorded once it is complete.
    std::string all = a + b;
    // The first 17 of 21 bytes hold all of "first" and 7 of the 11 bytes of "second". The call
    // returns -1 because a frame is incomplete, yet the bytes are stored; the caller must send the
    // remaining 4 and not repeat the whole piece.
    ASSERT_EQ(VerIdAzav_RingBufferAndList_write(r.p, (const uint8_t *)all.data(),
                                                (uint32_t)all.size() - 4, &ff),
              -1);
    EXPECT_EQ(r->stFrameList.nodeCount, 1);
    ASSERT_EQ(VerIdAzav_RingBufferAndList_write(r.p, (const uint8_t *)all.data() + all.size() - 4,
                                                4, &ff),
              0);
    EXPECT_EQ(r->stFrameList.nodeCount, 2);
    ASSERT_EQ(
        VerIdAzav_RingBufferAndList_write(r.p, (const uint8_t *)c.data(), (uint32_t)c.size(), &ff),
        0);
    ASSERT_EQ(r->stFrameList.nodeCount, 3);
    EXPECT_EQ(VerIdAzav_RingBufferList_isEmpty(r.p), VY_FALSE);

    // Oldest first; recorded frames include their start marker.
    Frame f = {};
    ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
    ASSERT_NE(f.pstNode, nullptr);
    // The node describes the frame by its offset in the storage and by the lengths the start
    // callback reported: 3 head bytes and 5 payload bytes. The data handed out is longer, 10
    // bytes, because it includes the end marker.
    EXPECT_EQ(f.pstNode->frameOff, 0u);
    EXPECT_EQ(f.pstNode->frameLen, 5u);
    EXPECT_EQ(f.pstNode->headLen, 3u);
    EXPECT_EQ(str(f.pRingBuf, f.nDataLen), a);
    ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
    // The release removes the node from the list and clears the pointer in the frame, so f can be
    // used for another read.
    EXPECT_EQ(f.pstNode, nullptr);
    EXPECT_EQ(r->stFrameList.nodeCount, 2);

    // Newest first: releasing moves writePos back by the frame's length.
    FindFrame back = findFrame(-1, 0, 0);
    ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &back), 0);
    EXPECT_EQ(str(f.pRingBuf, f.nDataLen), c);
    uint32_t writePos = r->writePos;
    ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
    // Writing "third" was the last operation, so its 10 bytes lie just before writePos and can be
    // taken back by moving that position.
    EXPECT_EQ(r->writePos, writePos - (uint32_t)c.size());
    EXPECT_EQ(r.peek(64), b);

    // A reset must empty the list together with the bytes, or the nodes would refer to frames that
    // no longer exist.
    VerIdAzav_RingBuffer_reset(r.p);
    EXPECT_EQ(VerIdAzav_RingBufferList_isEmpty(r.p), VY_TRUE);
}

TEST(RingBufferFrame, ListFrameAcrossTheEndIsCopied)
{
    Ring r(32, "frames", true);
    // From offset 26 the ring has 6 bytes to its end, so half of the 12-byte frame continues at
    // offset 0.
    placeAt(r, 26);
    FindFrame ff = findFrame(1, 0, 1);
    const std::string a = frame("wrapped"); // 12 bytes at 26 .. 37
    ASSERT_EQ(
        VerIdAzav_RingBufferAndList_write(r.p, (const uint8_t *)a.data(), (uint32_t)a.size(), &ff),
        0);
    Frame f = {};
    ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
    EXPECT_EQ(f.pRingBuf, nullptr);
    ASSERT_NE(f.pBuf, nullptr);
    EXPECT_EQ(str(f.pBuf, f.nDataLen), a);
    ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
    EXPECT_EQ(f.pBuf, nullptr);
    EXPECT_EQ(r.readable(), 0u);
    EXPECT_EQ(VerIdAzav_RingBufferList_isEmpty(r.p), VY_TRUE);
}

TEST(RingBufferFrame, ListDropsFramesTheStartCallbackRejects)
{
    Ring r(64, "frames", true);
    FindFrame ff = findFrame(1, 0, 1);
    std::string all = frame("one") + frame("two");
    ASSERT_EQ(VerIdAzav_RingBufferAndList_write(r.p, (const uint8_t *)all.data(),
                                                (uint32_t)all.size(), &ff),
              0);
    ASSERT_EQ(r->stFrameList.nodeCount, 2);
    // Destroy the first frame's marker in the storage: that frame is consumed and dropped.
    const uint8_t zero = 0;
    // Overwrites the 0xAA at offset 0 behind the list's back. The start callback is run again when
    // a recorded frame is read, so the change is noticed and one call passes on to the next frame.
    ASSERT_EQ(VerIdAzav_RingBuffer_modify(r.p, 0, &zero, 1), 0);
    Frame f = {};
    ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
    EXPECT_EQ(str(f.pRingBuf, f.nDataLen), frame("two"));
    // The rejected frame's node is already gone, while the node of the delivered frame stays until
    // its release.
    EXPECT_EQ(r->stFrameList.nodeCount, 1);
    ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
    EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), -1);
}

TEST(RingBufferFrame, BackwardListWriteRecordsInFront)
{
    Ring r(64, "frames", true);
    placeAt(r, 20);
    FindFrame ff = findFrame(1, 0, 1);
    const std::string b = frame("later"), a = frame("front");
    ASSERT_EQ(
        VerIdAzav_RingBufferAndList_write(r.p, (const uint8_t *)b.data(), (uint32_t)b.size(), &ff),
        0);
    // The older frame starts at 20, so this 10-byte one goes to offsets 10 to 19. Its node must be
    // placed before the existing one, or the list would hand out frames in the wrong order.
    ASSERT_EQ(VerIdAzav_RingBufferAndList_writeBackward(r.p, (const uint8_t *)a.data(),
                                                        (uint32_t)a.size(), &ff),
              0);
    ASSERT_EQ(r->stFrameList.nodeCount, 2);
    // The frame put in front is read first, then the older one; each release frees its bytes.
    for (const std::string &want : {a, b}) {
        Frame f = {};
        ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
        EXPECT_EQ(str(f.pRingBuf, f.nDataLen), want);
        ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
    }
    EXPECT_EQ(r.readable(), 0u);
    EXPECT_EQ(VerIdAzav_RingBufferList_isEmpty(r.p), VY_TRUE);
}

TEST(RingBufferFrame, ListFrameFillingTheRing)
{
    // One recorded frame that fills the ring exactly, in place and across the end.
    for (uint32_t at : {0u, 5u}) {
        SCOPED_TRACE(at);
        Ring r(16, "frames", true);
        placeAt(r, at);
        FindFrame ff = findFrame(1, 0, 1, false);
        // The length byte 0x0D is 13, and 3 + 13 = 16 is the full ring size. Start and end of the
        // frame then fall on the same offset, so the length cannot be taken from the difference of
        // the positions alone.
        const std::string all = std::string("\xAA\x55\x0D", 3) + "0123456789abc";
        ASSERT_EQ(VerIdAzav_RingBufferAndList_write(r.p, (const uint8_t *)all.data(),
                                                    (uint32_t)all.size(), &ff),
                  0);
        ASSERT_EQ(r.writable(), 0u);
        Frame f = {};
        ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
        ASSERT_EQ(f.nDataLen, 16u);
        EXPECT_EQ(str(at ? f.pBuf : f.pRingBuf, f.nDataLen), all);
        ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
        EXPECT_EQ(r.readable(), 0u);
        EXPECT_EQ(VerIdAzav_RingBufferList_isEmpty(r.p), VY_TRUE);
    }
}

TEST(RingBufferFrame, ListNodesConsumedByPlainReadsAreDropped)
{
    for (int32_t interval : {1, -1}) {
        SCOPED_TRACE(interval);
        Ring r(32, "frames", true);
        FindFrame ff = findFrame(1, 0, 1);
        const std::string all = frame("a") + frame("b");
        ASSERT_EQ(VerIdAzav_RingBufferAndList_write(r.p, (const uint8_t *)all.data(),
                                                    (uint32_t)all.size(), &ff),
                  0);
        ASSERT_EQ(r->stFrameList.nodeCount, 2);
        // Both frames are read past the list, and newer bytes wrap over the first one.
        ASSERT_EQ(r.read(12), all);
        const std::string later(25, 'x');
        // From offset 12, 20 bytes reach the end and 5 more overwrite the start of the first
        // frame. Its node now points at new data that is no frame.
        ASSERT_EQ(r.write(later), 25);
        Frame f = {};
        // The write above needs the forward description; just the read is repeated with each
        // direction, as outdated nodes may be met from either end of the list.
        ff.nInterval = interval;
        EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), -1);
        EXPECT_EQ(VerIdAzav_RingBufferList_isEmpty(r.p), VY_TRUE);
        // Dropping outdated nodes must not consume anything: their bytes left the ring long ago,
        // and the 25 readable bytes belong to the later write.
        EXPECT_EQ(r.readable(), 25u);
        EXPECT_EQ(r.read(64), later);
    }
}

TEST(RingBufferFrame, BackwardListWriteWithoutMarkerRecordsNothing)
{
    Ring r(64, "frames", true);
    placeAt(r, 20);
    FindFrame ff = findFrame(1, 0, 1);
    const std::string b = frame("later");
    ASSERT_EQ(
        VerIdAzav_RingBufferAndList_write(r.p, (const uint8_t *)b.data(), (uint32_t)b.size(), &ff),
        0);
    // Returns 0 although no frame was found in the four bytes. The search must stay within the new
    // bytes, since the next marker behind them is already in the list.
    ASSERT_EQ(VerIdAzav_RingBufferAndList_writeBackward(r.p, (const uint8_t *)"junk", 4, &ff), 0);
    // The older frame's marker is not recorded a second time.
    EXPECT_EQ(r->stFrameList.nodeCount, 1);
    Frame f = {};
    ASSERT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), 0);
    EXPECT_EQ(str(f.pRingBuf, f.nDataLen), b);
    ASSERT_EQ(VerIdAzav_RingBuffer_releaseFrame(r.p, &f), 0);
    EXPECT_EQ(VerIdAzav_RingBuffer_tryReadOneFrame_SharedBuf(r.p, &f, &ff), -1);
    // The four unrecorded bytes in front of the frame are gone as well, so they do not remain as
    // unreachable data.
    EXPECT_EQ(r.readable(), 0u);
}

// ---------------------------------------------------------------- shared regions

TEST(RingBufferShared, RegionsCarryThePhysicalAddress)
{
    Ring r(guardedAttr(16));
    SharedFrame sf = {};
    EXPECT_EQ(VerIdAzav_RingBuffer_tryRead_SharedBuf(r.p, &sf), -1);
    placeAt(r, 10);
    ASSERT_EQ(r.write("abcdefghij"), 10); // 6 at the end, 4 at the start
    ASSERT_EQ(VerIdAzav_RingBuffer_tryRead_SharedBuf(r.p, &sf), 0);
    // The region is given as a physical address: the storage's base plus readPos, here the base
    // plus 10.
    EXPECT_EQ(sf.pRingBuf, GuardedStorage::kPhys + 10);
    // A region has to be contiguous, so it ends with the storage at 6 bytes although 10 are
    // readable. The other 4 need a second call.
    EXPECT_EQ(sf.nDataLen, 6u);
    EXPECT_EQ(r.readable(), 10u); // not consumed
    ASSERT_EQ(VerIdAzav_RingBuffer_releaseShared(r.p, &sf), 0);
    EXPECT_EQ(r->readPos, 0u);
    EXPECT_EQ(r.peek(16), "ghij");

    SharedAddr sa = {};
    // This variant consumes at once and needs no release. The region is then free for writers, so
    // its contents must be used before the next write.
    EXPECT_EQ(VerIdAzav_RingBuffer_readAndFree_SharedBuf(r.p, 3, &sa), 3);
    EXPECT_EQ(sa.pPhyAddr, GuardedStorage::kPhys);
    EXPECT_EQ(sa.pVirtAddr, r->pVirtAddr);
    EXPECT_EQ(str(sa.pVirtAddr, 3), "ghi");
    EXPECT_EQ(VerIdAzav_RingBuffer_readAndFree_SharedBuf(r.p, 100, &sa), 1);
    EXPECT_EQ(*sa.pVirtAddr, 'j');
    // An empty ring gives 0 here, while the tryRead variant above answers -1.
    EXPECT_EQ(VerIdAzav_RingBuffer_readAndFree_SharedBuf(r.p, 100, &sa), 0);
}

TEST(RingBufferShared, RegionAtAddressZeroIsRefused)
{
    Ring r(16); // default allocator: physical address 0
    ASSERT_EQ(r.write("abc"), 3);
    SharedFrame sf = {};
    ASSERT_EQ(VerIdAzav_RingBuffer_tryRead_SharedBuf(r.p, &sf), 0);
    EXPECT_EQ(sf.pRingBuf, 0u);
    EXPECT_EQ(sf.nDataLen, 3u);
    int32_t res = 0;
    auto c = capture([&] { res = VerIdAzav_RingBuffer_releaseShared(r.p, &sf); });
    // The read succeeds and reports 3 bytes, but its address is 0, which the release takes as
    // invalid. The bytes stay readable and have to be consumed by another call.
    EXPECT_EQ(res, -1);
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_RingBuffer_releaseShared",
                                         "Invalid stFrame nDataLen: 3, pRingBuf: 0x0!\n"));
    EXPECT_EQ(r.readable(), 3u);
}

// ---------------------------------------------------------------- packets

const std::string kSync("\xFE\xFD\xFC\xFB\xFB\xFC\xFD\xFE", 8);

// A packet of the wire layout with the given key; the CRC is not looked at by the ring.
std::string packet(const std::string &key, uint8_t seq = 1)
{
    // The 20 fixed bytes are 8 sync, 2 length, 2 complement, 1 sequence, 4 filler, 1 key size and
    // 2 trailing ones. The length counts the whole packet, sync word included.
    uint16_t len = (uint16_t)(20 + key.size());
    std::string p = kSync;
    p += (char)(len & 0xFF);
    p += (char)(len >> 8);
    // The complement lets a reader tell a real length from chance bytes. For length 24, 18 00 is
    // followed by E7 FF. The mask is needed because ~ works on a widened int.
    p += (char)(~len & 0xFF);
    p += (char)((~len >> 8) & 0xFF);
    p += (char)seq;
    p += std::string(4, '\x11');
    p += (char)key.size();
    p += key;
    p += std::string(2, '\0');
    return p;
}

// The sync word followed by a length field that no packet can have in this ring.
std::string falseSync(uint16_t len)
{
    std::string p = kSync;
    p += (char)(len & 0xFF);
    p += (char)(len >> 8);
    // The complement is correct on purpose, so the length passes that test and must be rejected by
    // the range check alone.
    p += (char)(~len & 0xFF);
    p += (char)((~len >> 8) & 0xFF);
    return p;
}

struct Extracted {
    int32_t res;
    std::string data;
    Captured c;
};

// Runs one extraction and collects its result and log output. The bytes are copied into a string
// before the packet is freed, so callers own no packet memory; on failure data stays empty.
Extracted extract(Ring &r)
{
    Extracted e;
    RawPacket pkt;
    // The packet record must be initialised before the call, which happens here and in the
    // threaded test alike.
    VerIdAzav_Packet_init(&pkt);
    e.c = capture([&] { e.res = VerIdAzav_RingBuffer_readOnePacketAndFree(r.p, &pkt); });
    if (e.res == 0) {
        EXPECT_EQ(pkt.packLen, (uint32_t)pkt.packLen);
        e.data = str(pkt.pPackData, pkt.packLen);
        VerIdAzav_Packet_free((Packet *)&pkt);
    }
    return e;
}

TEST(RingBufferPacket, GarbageBeforeAPacket)
{
    Ring r(256, "pk");
    const std::string p = packet("cmd");
    ASSERT_EQ(r.write("12345" + p + "x"), (int32_t)p.size() + 6);
    Extracted e = extract(r);
    EXPECT_EQ(e.res, 0);
    EXPECT_EQ(e.data, p);
    EXPECT_EQ(normalize(e.c.err),
              kLog.err("RingBuffer_findSyncWord", "aName: pk, i: 5 <<<01>>>.\n"));
    EXPECT_EQ(r.readable(), 1u);
    VerIdAzav_RingBuffer_reset(r.p);
    e = extract(r);
    EXPECT_EQ(e.res, -1);
    // An empty ring is a normal state for a polling reader, so it returns -1 without logging.
    EXPECT_EQ(e.c.err, "");
    EXPECT_EQ(e.c.out, "");
}

TEST(RingBufferPacket, LongGarbageIsConsumedWindowByWindow)
{
    Ring r(4096, "pk");
    // The values stay below 200, so no byte of the sync word, whose smallest is 0xFB, occurs in
    // the data.
    std::string garbage(3000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = (char)(i % 200);
    ASSERT_EQ(r.write(garbage), 3000);
    Extracted e = extract(r);
    EXPECT_EQ(e.res, -1);
    // The search looks at 1024 bytes at a time and consumes 1024 - 7 = 1017, keeping 7 because a
    // sync word of 8 may have begun there. From 3000 that leaves 1983, then 966, and the last pass
    // takes 966 - 7 = 959.
    EXPECT_EQ(normalize(e.c.err),
              kLog.err("RingBuffer_findSyncWord", "aName: pk, i: 1017 <<<02>>>.\n") +
                  kLog.err("RingBuffer_findSyncWord", "aName: pk, i: 1017 <<<02>>>.\n") +
                  kLog.err("RingBuffer_findSyncWord", "aName: pk, i: 959 <<<02>>>.\n"));
    EXPECT_EQ(r.readable(), 7u);
}

TEST(RingBufferPacket, SyncWordSplitAcrossSearchWindows)
{
    Ring r(4096, "pk");
    const std::string p = packet("split");
    // The sync word occupies bytes 1020 to 1027, on both sides of the first 1024-byte window.
    // Since that pass consumes 1017 bytes, the second one finds the word at its index 3.
    ASSERT_EQ(r.write(std::string(1020, 'g') + p), 1020 + (int32_t)p.size());
    Extracted e = extract(r);
    EXPECT_EQ(e.res, 0);
    EXPECT_EQ(e.data, p);
}

TEST(RingBufferPacket, SyncWordAtEveryPositionAroundTheEndOfStorage)
{
    // The sync word lies before, across and after the end of the storage.
    const std::string p = packet("k");
    // With two bytes in front, the sync word starts at at + 2. It fits before the end up to at 54,
    // is split from 55 to 61, and starts at offset 0 or 1 for 62 and 63.
    for (uint32_t at = 40; at < 64; ++at) {
        SCOPED_TRACE(at);
        Ring r(64, "pk");
        placeAt(r, at);
        // The two extra bytes equal the beginning of the sync word. After the mismatch the search
        // must still accept the real word that starts right behind them.
        ASSERT_EQ(r.write("\xFE\xFD" + p), (int32_t)p.size() + 2);
        Extracted e = extract(r);
        EXPECT_EQ(e.res, 0);
        EXPECT_EQ(e.data, p);
        EXPECT_EQ(normalize(e.c.err),
                  kLog.err("RingBuffer_findSyncWord", "aName: pk, i: 2 <<<01>>>.\n"));
        EXPECT_EQ(r.readable(), 0u);
    }
}

TEST(RingBufferPacket, HeaderBeforeBody)
{
    Ring r(256, "pk");
    const std::string p = packet("0123456789abcdefghij"); // 40 bytes
    // Fifteen bytes include the 12 that hold sync word and length, so the call knows it needs 40.
    // It must leave them in place, or the remainder would have no header.
    ASSERT_EQ(r.write(p.substr(0, 15)), 15);
    Extracted e = extract(r);
    EXPECT_EQ(e.res, -1);
    EXPECT_EQ(normalize(e.c.out),
              kLog.info("VerIdAzav_RingBuffer_readOnePacketAndFree",
                        "aName: pk, Not enough data, packlen:40 > avail:15.\n"));
    EXPECT_EQ(r.readable(), 15u);
    ASSERT_EQ(r.write(p.substr(15)), 25);
    e = extract(r);
    EXPECT_EQ(e.res, 0);
    EXPECT_EQ(e.data, p);
    EXPECT_EQ(r.readable(), 0u);
}

TEST(RingBufferPacket, ShortHeaderAndBadLengthField)
{
    Ring r(256, "pk");
    // Nine bytes hold the sync word but just one of the four length bytes, so the length cannot be
    // checked yet.
    ASSERT_EQ(r.write(kSync + "\x18"), 9);
    Extracted e = extract(r);
    EXPECT_EQ(e.res, -1);
    EXPECT_EQ(normalize(e.c.err), kLog.err("RingBuffer_getPacketLen", "Not enough data: 9.\n"));
    VerIdAzav_RingBuffer_reset(r.p);

    // Length and complement disagree: the false sync word goes, the next packet comes through.
    const std::string p = packet("ok");
    // The length field says 0x0018 with a complement of 0, where 0xFFE7 would be right.
    ASSERT_EQ(r.write(kSync + std::string("\x18\x00\x00\x00", 4) + p), 12 + (int32_t)p.size());
    e = extract(r);
    EXPECT_EQ(e.res, 0);
    EXPECT_EQ(e.data, p);
    // Searched for within the output and not compared as a whole, because the skipped length bytes
    // cause further log lines.
    EXPECT_NE(normalize(e.c.err).find(kLog.err("VerIdAzav_RingBuffer_readOnePacketAndFree",
                                               "aName: pk, VerIdAzav_Packet_getLen() Failed!\n")),
              std::string::npos);
}

TEST(RingBufferPacket, ImpossibleLengthsDoNotWedgeTheStream)
{
    struct Case {
        uint16_t len;
    } cases[] = {{0}, {19}, {257}, {0xFFFF}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.len);
        Ring r(256, "pk");
        const std::string p = packet("real");
        const std::string stream = falseSync(k.len) + p;
        ASSERT_EQ(r.write(stream), (int32_t)stream.size());
        Extracted e = extract(r);
        EXPECT_EQ(e.res, 0);
        EXPECT_EQ(e.data, p);
        char line[128];
        snprintf(line, sizeof(line), "aName: pk, Invalid packLen:%d, must be 20 to 256!\n", k.len);
        // Only the 8 bytes of the false sync word are skipped. Its 4 length bytes then count as
        // garbage before the real packet, hence index 4.
        EXPECT_EQ(normalize(e.c.err),
                  kLog.err("VerIdAzav_RingBuffer_readOnePacketAndFree", line) +
                      kLog.err("RingBuffer_findSyncWord", "aName: pk, i: 4 <<<01>>>.\n"));
        EXPECT_EQ(r.readable(), 0u);
    }
}

TEST(RingBufferPacket, PacketAcrossTheEndOfStorage)
{
    Ring r(64, "pk");
    // The 31-byte packet has 14 bytes before the end and 17 at the start. The second packet then
    // begins at offset 17, which checks that the positions are right after the wrapped read.
    placeAt(r, 50);
    const std::string p = packet("wrap-around"), q = packet("next", 2);
    ASSERT_EQ(r.write(p), (int32_t)p.size());
    Extracted e = extract(r);
    EXPECT_EQ(e.res, 0);
    EXPECT_EQ(e.data, p);
    ASSERT_EQ(r.write(q), (int32_t)q.size());
    e = extract(r);
    EXPECT_EQ(e.data, q);
}

// ---------------------------------------------------------------- threads

// A pseudo-random byte stream through a small ring, one writer and one reader thread, chunk
// sizes random on both sides: every byte arrives once and in order.
TEST(RingBufferConcurrent, StreamArrivesWhole)
{
    LogLevelGuard quiet(0, 0);
    constexpr size_t kTotal = 1 << 20;
    // Smaller than the largest read request of 1024 and not a power of two, so full, empty and
    // wrapped states occur throughout.
    Ring r(1000);
    std::vector<uint8_t> src(kTotal);
    std::mt19937 gen(99);
    for (auto &b : src)
        b = (uint8_t)gen();
    // Limits the test's duration: a lost byte ends in a failed size check and not in an endless
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::atomic<bool> stop{false};
    // Locals are destroyed in reverse order, so on an early return the worker object goes first,
    // while the ring, the source and the flag its thread uses still exist.
    Workers writer([&] { stop = true; }); // after the ring and the stream it writes
    writer.start([&] {
        std::mt19937 rng(1);
        size_t off = 0;
        while (off < kTotal && !stop) {
            size_t n = std::min<size_t>(1 + rng() % 700, kTotal - off);
            // A nearly full ring takes part of the chunk. The offset advances by what was
            // accepted, and the next chunk starts at the first byte that was not.
            int32_t w = VerIdAzav_RingBuffer_write(r.p, src.data() + off, (uint32_t)n);
            if (w > 0)
                off += (size_t)w;
            else
                std::this_thread::yield();
        }
    });
    std::vector<uint8_t> dst;
    dst.reserve(kTotal);
    std::mt19937 rng(2);
    std::vector<uint8_t> buf(1024);
    while (dst.size() < kTotal && std::chrono::steady_clock::now() < deadline) {
        uint32_t want = 1 + rng() % 1024;
        int32_t n;
        // About a quarter of the reads peek and then consume in two separate calls. That is
        // correct with a single reader only; the writer may add bytes in between, but nothing else
        // moves readPos.
        if (rng() % 4 == 0) {
            Packet pkt = {want, buf.data()};
            n = VerIdAzav_RingBuffer_tryRead(r.p, &pkt);
            if (n > 0) {
                EXPECT_EQ(VerIdAzav_RingBuffer_addReadPos(r.p, (uint32_t)n), 0);
            }
        } else {
            n = VerIdAzav_RingBuffer_readAndFree(r.p, buf.data(), want);
        }
        if (n > 0)
            dst.insert(dst.end(), buf.begin(), buf.begin() + n);
        else
            std::this_thread::yield();
    }
    // The thread is stopped before the results are judged, because a failed fatal check leaves the
    // test at once.
    writer.stop();
    ASSERT_EQ(dst.size(), kTotal);
    // Compared as one truth value, so a mismatch does not print a megabyte of data.
    EXPECT_TRUE(dst == src);
}

// Packets written in arbitrary pieces by one thread are cut out whole by another.
TEST(RingBufferConcurrent, PacketsArriveWhole)
{
    LogLevelGuard quiet(0, 0);
    constexpr int kPackets = 3000;
    Ring r(4096);
    std::string stream;
    std::vector<std::string> sent;
    std::mt19937 gen(7);
    for (int i = 0; i < kPackets; ++i) {
        // One to 200 equal letters followed by the packet number, so no two keys are alike and a
        // lost or repeated packet shows up. The longest key is 204 bytes and fits the one-byte
        // size field.
        std::string key(1 + gen() % 200, 'a' + (char)(i % 26));
        key += std::to_string(i);
        sent.push_back(packet(key, (uint8_t)i));
        stream += sent.back();
    }
    std::atomic<bool> stop{false};
    Workers writer([&] { stop = true; }); // after the ring and the stream it writes
    writer.start([&] {
        std::mt19937 rng(3);
        size_t off = 0;
        while (off < stream.size() && !stop) {
            // Pieces of 1 to 1024 bytes ignore packet borders, so the reader regularly meets
            // incomplete headers and bodies.
            size_t n = std::min<size_t>(1 + rng() % 1024, stream.size() - off);
            int32_t w =
                VerIdAzav_RingBuffer_write(r.p, (const uint8_t *)stream.data() + off, (uint32_t)n);
            if (w > 0)
                off += (size_t)w;
            else
                std::this_thread::yield();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int got = 0;
    while (got < kPackets && std::chrono::steady_clock::now() < deadline) {
        RawPacket pkt;
        VerIdAzav_Packet_init(&pkt);
        // Both an empty ring and an incomplete packet end here. Nothing is freed, since no packet
        // was handed out.
        if (VerIdAzav_RingBuffer_readOnePacketAndFree(r.p, &pkt) != 0) {
            std::this_thread::yield();
            continue;
        }
        std::string data = str(pkt.pPackData, pkt.packLen);
        VerIdAzav_Packet_free((Packet *)&pkt);
        if (data != sent[(size_t)got]) {
            ADD_FAILURE() << "packet " << got << " differs";
            // One missing packet would shift all later comparisons, so the loop ends at the first
            // difference. The count below then fails too.
            break;
        }
        ++got;
    }
    // After an early break nobody empties the ring any more, and the writer would keep retrying on
    // a full one. Its loop ends then only through the stop flag.
    writer.stop();
    EXPECT_EQ(got, kPackets);
}

// ---------------------------------------------------------------- invariant checks

// The instrumented builds assert the wrap state and the recorded frames where the lock-held
// helpers start and end: a record broken from outside stops the next operation.
TEST(RingBufferChecksDeathTest, BrokenStateStopsTheNextOperation)
{
#ifndef VY_CHECKS
    GTEST_SKIP() << "VY_CHECK is compiled into the sanitizer and fuzz builds only";
#else
    // In this style the child process runs the test binary anew, instead of continuing from a fork
    // of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each entry breaks exactly one rule on a ring that holds 8 unread bytes in 16. The positions
    // must lie inside the storage, writePos must not be behind readPos in WRAP_SAME, the flag must
    // be a known state, and recorded frames must lie within the storage.
    const std::function<void(Ring &)> kBreaks[] = {
        [](Ring &r) { r->readPos = r->bufSize; },         // outside the storage
        [](Ring &r) { r->writePos = 2, r->readPos = 5; }, // WRAP_SAME behind
        [](Ring &r) { r->eRwWrap = 7; },                  // no wrap state
        [](Ring &r) {                                     // a frame beyond the end
            FrameNode *pstNode = (FrameNode *)calloc(1, sizeof(FrameNode));
            // Valid offsets end at bufSize - 1, so this is the first one outside. The other fields
            // are zero from calloc.
            pstNode->frameOff = r->bufSize;
            VerIdAzav_ListMgr_addNodeTail(&r->stFrameList, pstNode);
        },
    };
    for (size_t i = 0; i < std::size(kBreaks); ++i) {
        SCOPED_TRACE(i);
        // The statement runs in a child process, so the damaged ring is neither used nor destroyed
        // in the parent. The text must also match, so a crash for another reason does not count as
        // a pass.
        EXPECT_DEATH(
            {
                Ring r(16, "rb", true);
                r.write("abcdefgh");
                kBreaks[i](r);
                VerIdAzav_RingBuffer_addReadPos(r.p, 1);
            },
            "invariant failed: holdsInvariants");
    }
    // The same operations on an intact ring pass the checks.
    Ring r(16, "rb", true);
    r.write("abcdefgh");
    // Shows that the deaths above come from the damage and not from the checks rejecting the
    // operation as such.
    EXPECT_EQ(VerIdAzav_RingBuffer_addReadPos(r.p, 1), 0);
#endif
}

} // namespace ring_buffer_test
