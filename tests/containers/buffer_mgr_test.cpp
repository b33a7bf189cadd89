// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <string.h>

namespace buffer_mgr_test
{

// Exercises the BufMgr byte buffer through its C functions: creating it, appending in growing or
// fixed-length mode, resetting and destroying. The tests read the struct fields next to the
// getters, so exact capacities and block addresses are part of what they hold fixed. Calls
// expected to log run inside capture, and their normalized error text is compared with a line kLog
// builds from the function name. Every test owns its managers on the stack and destroys them
// itself.
const ModuleLines kLog("vycomm_buffer_mgr.cpp");

TEST(BufMgr, GrowsToExactlyTheNeededSize)
{
    BufMgr st;
    // A requested size of 0 gives a block of 512 bytes, and the last argument 0 lets it grow.
    ASSERT_EQ(VerIdAzav_BufMgr_create(&st, 0, 0), 0);
    EXPECT_EQ(st.mallocLen, 512u);
    EXPECT_EQ(st.dataLen, 0u);

    uint8_t data[600];
    for (size_t i = 0; i < sizeof(data); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    // 600 bytes do not fit in 512, so the block grows to exactly 600, with no spare room. The next
    // single byte therefore forces another growth, to 601.
    ASSERT_EQ(VerIdAzav_BufMgr_addData(&st, data, sizeof(data)), 0);
    EXPECT_EQ(st.mallocLen, 600u);
    const uint8_t one = 0xA5;
    ASSERT_EQ(VerIdAzav_BufMgr_addData(&st, &one, 1), 0);
    EXPECT_EQ(st.mallocLen, 601u);
    EXPECT_EQ(VerIdAzav_BufMgr_getDataLen(&st), 601u);
    const uint8_t *p = VerIdAzav_BufMgr_getBuf(&st);
    EXPECT_EQ(memcmp(p, data, sizeof(data)), 0);
    EXPECT_EQ(p[600], 0xA5);

    // Appending nothing changes nothing, even without data.
    EXPECT_EQ(VerIdAzav_BufMgr_addData(&st, nullptr, 0), 0);
    EXPECT_EQ(st.dataLen, 601u);
    EXPECT_EQ(VerIdAzav_BufMgr_destroy(&st), 0);
    EXPECT_EQ(st.pBuf, nullptr);
    EXPECT_EQ(st.mallocLen, 0u);
}

TEST(BufMgr, FixedBufferRefusesOverflowAndKeepsItsData)
{
    BufMgr st;
    // The last argument 1 fixes the capacity. 10 + 6 bytes fill the 16 exactly, which is still
    // accepted.
    ASSERT_EQ(VerIdAzav_BufMgr_create(&st, 16, 1), 0);
    const char ten[] = "0123456789";
    const char six[] = "abcdef";
    EXPECT_EQ(VerIdAzav_BufMgr_addData(&st, ten, 10), 0);
    EXPECT_EQ(VerIdAzav_BufMgr_addData(&st, six, 6), 0);
    uint8_t *before = st.pBuf;
    // One byte more would make 17. The append is refused as a whole, and the message gives the
    // added length and the would-be total.
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_BufMgr_addData(&st, "x", 1), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_BufMgr_addData", "Too Many Data: 1 / 17 > mallocLen: 16\n"));
    EXPECT_EQ(st.dataLen, 16u);
    EXPECT_EQ(st.mallocLen, 16u);
    EXPECT_EQ(st.pBuf, before);
    EXPECT_EQ(memcmp(st.pBuf, "0123456789abcdef", 16), 0);

    // Reset keeps the block; new data starts at its beginning.
    EXPECT_EQ(VerIdAzav_BufMgr_reset(&st), 0);
    EXPECT_EQ(VerIdAzav_BufMgr_addData(&st, "WXYZ", 4), 0);
    EXPECT_EQ(st.pBuf, before);
    EXPECT_EQ(st.dataLen, 4u);
    EXPECT_EQ(memcmp(st.pBuf, "WXYZ", 4), 0);
    VerIdAzav_BufMgr_destroy(&st);
}

TEST(BufMgr, TotalsPastThirtyTwoBitsFailWithoutWrapping)
{
    // A buffer that claims to hold almost 4 GiB: the sum must not wrap to a small length that
    // would pass the room test and write past the block.
    BufMgr st;
    ASSERT_EQ(VerIdAzav_BufMgr_create(&st, 16, 0), 0);
    uint8_t *block = st.pBuf;
    // 0xFFFFFFF0 + 32 is 0x1_0000_0010, which cut to 32 bits would be 16 and seem to fit.
    st.dataLen = 0xFFFFFFF0u;
    st.mallocLen = 0xFFFFFFF0u;
    uint8_t data[32] = {};
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_BufMgr_addData(&st, data, sizeof(data)), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_BufMgr_addData",
                                         "realloc Failed:16\n")); // 0x1_0000_0010 printed as %d
    EXPECT_EQ(st.pBuf, block);
    EXPECT_EQ(st.dataLen, 0xFFFFFFF0u);

    st.bFixedLen = 1;
    c = capture([&] { EXPECT_EQ(VerIdAzav_BufMgr_addData(&st, data, sizeof(data)), -1); });
    EXPECT_NE(c.err.find("Too Many Data: 32 /"), std::string::npos);
    // Length and capacity describe the real 16-byte block again before destroy gets it.
    st.dataLen = 0;
    st.mallocLen = 16;
    VerIdAzav_BufMgr_destroy(&st);
}

TEST(BufMgr, NullArguments)
{
    auto c = capture([] {
        EXPECT_EQ(VerIdAzav_BufMgr_create(nullptr, 0, 0), -1);
        EXPECT_EQ(VerIdAzav_BufMgr_addData(nullptr, "a", 1), -1);
        EXPECT_EQ(VerIdAzav_BufMgr_reset(nullptr), -1);
        // The length getter has no separate error channel, so a null manager yields the largest
        // 32-bit value.
        EXPECT_EQ(VerIdAzav_BufMgr_getDataLen(nullptr), 0xFFFFFFFFu);
        EXPECT_EQ(VerIdAzav_BufMgr_getBuf(nullptr), nullptr);
    });
    std::string expected;
    for (const char *fn :
         {"VerIdAzav_BufMgr_create", "VerIdAzav_BufMgr_addData", "VerIdAzav_BufMgr_reset",
          "VerIdAzav_BufMgr_getDataLen", "VerIdAzav_BufMgr_getBuf"})
        expected += kLog.err(fn, "if (!pstBufMgr)\n");
    EXPECT_EQ(normalize(c.err), expected);

    c = capture([] { EXPECT_EQ(VerIdAzav_BufMgr_destroy(nullptr), 0); });
    EXPECT_EQ(c.err, "");

    BufMgr st;
    ASSERT_EQ(VerIdAzav_BufMgr_create(&st, 8, 0), 0);
    // A null source is an error only with a nonzero length; the refused append leaves the length
    // at 0.
    c = capture([&] { EXPECT_EQ(VerIdAzav_BufMgr_addData(&st, nullptr, 3), -1); });
    EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_BufMgr_addData", "if (!pData)\n"));
    EXPECT_EQ(st.dataLen, 0u);
    EXPECT_EQ(VerIdAzav_BufMgr_destroy(&st), 0);
    // Destroy clears the struct, so a second call finds nothing to free and succeeds.
    EXPECT_EQ(VerIdAzav_BufMgr_destroy(&st), 0);
}

TEST(BufMgr, AppendsPartOfItsOwnContentIntact)
{
    // The source lies inside the block that the append grows (and usually moves).
    for (uint32_t size : {16u, 256u * 1024u}) {
        SCOPED_TRACE(size);
        BufMgr st;
        ASSERT_EQ(VerIdAzav_BufMgr_create(&st, size, 0), 0);
        // The term i >> 8 makes successive 256-byte stretches differ; i * 31 alone repeats every
        // 256 bytes and would hide a copy taken from the wrong stretch.
        std::string expect(size, '\0');
        for (uint32_t i = 0; i < size; ++i)
            expect[i] = static_cast<char>(i * 31 + (i >> 8));
        ASSERT_EQ(VerIdAzav_BufMgr_addData(&st, expect.data(), size), 0);
        // For size 16 this takes 8 bytes from offset 4, giving 24 in all; the append of the whole
        // content then makes 48.
        const uint32_t off = size / 4, len = size / 2;
        ASSERT_EQ(VerIdAzav_BufMgr_addData(&st, VerIdAzav_BufMgr_getBuf(&st) + off, len), 0);
        expect += expect.substr(off, len);
        // The whole content once more: the source is exactly the old block.
        ASSERT_EQ(VerIdAzav_BufMgr_addData(&st, VerIdAzav_BufMgr_getBuf(&st), st.dataLen), 0);
        expect += expect;
        ASSERT_EQ(st.dataLen, expect.size());
        // Compared as a plain condition so that a failure does not print up to 768 KiB of bytes.
        EXPECT_TRUE(std::string(reinterpret_cast<char *>(st.pBuf), st.dataLen) == expect);
        VerIdAzav_BufMgr_destroy(&st);
    }
}

} // namespace buffer_mgr_test
