// SPDX-License-Identifier: MIT
#include "support/common.hpp"
#include "support/mount_ns.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>

namespace random_test
{

const ModuleLines kLog("vycomm_random.cpp");

// Rotation of byte i as described: by (shift + 1 + i) mod 8, left or right.
std::string rotated(const std::string &text, uint32_t shift, bool left)
{
    std::string out = text;
    for (size_t i = 0; i < out.size(); ++i) {
        // The amount grows by one per byte and repeats after eight. With shift 0xFFFFFFFF the sum
        // wraps to 0 for the first byte, just as with shift 7. Going left with shift 0, '1' (0x31)
        // becomes 0x62 = 'b'.
        const unsigned k = (shift + 1 + static_cast<unsigned>(i)) % 8;
        const unsigned c = static_cast<unsigned char>(out[i]);
        out[i] = static_cast<char>(k == 0 ? c
                                   : left ? (c << k | c >> (8 - k)) & 0xFF
                                          : (c >> k | c << (8 - k)) & 0xFF);
    }
    return out;
}

// Leading hexadecimal digits as a number.
uint32_t leadingHex(const std::string &text)
{
    uint64_t v = 0;
    for (char c : text) {
        const char *digits = "0123456789abcdef0123456789ABCDEF";
        // A zero byte must not reach strchr, which would find the terminator. 'a' is at 10 and 'A'
        // at 26, both 10 modulo 16.
        const char *p = c ? strchr(digits, c) : nullptr;
        if (!p)
            break;
        // Held at 2^32, so that no run of digits, however long, overflows the 64 bits; the return
        // turns that into 0xFFFFFFFF.
        v = std::min<uint64_t>(v * 16 + (p - digits) % 16, 0xFFFFFFFFull + 1);
    }
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

std::string hex8(uint32_t v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

TEST(Random, ProcNumAndProcStringRoundTrip)
{
    const uint32_t numbers[] = {0, 1, 0x12345678u, 0x89ABCDEFu, 0xFFFFFFFFu, 0x0F0F0F0Fu, 2026};
    for (uint32_t num : numbers)
        for (uint32_t shift : {0u, 3u, 7u, 8u, 15u, 0xFFFFFFFFu})
            for (int32_t left : {0, 1}) {
                SCOPED_TRACE(hex8(num) + " shift " + std::to_string(shift) +
                             (left ? " left" : " right"));
                char scrambled[16];
                memset(scrambled, '#', sizeof scrambled);
                const uint32_t r = VerIdAzav_Random_procNum(num, shift, scrambled, left);
                const std::string expected = rotated(hex8(num), shift, left != 0);
                EXPECT_EQ(std::string(scrambled, 10), expected + '\0' + '#');
                // The result is read from the scrambled text, not from num, and stays the same
                // without an output buffer.
                EXPECT_EQ(r, leadingHex(expected));
                EXPECT_EQ(VerIdAzav_Random_procNum(num, shift, nullptr, left), r);

                char back[17];
                memset(back, '#', sizeof back);
                // The opposite direction with the same shift undoes the rotation, so all eight
                // digits are read back.
                EXPECT_EQ(VerIdAzav_Random_procString(scrambled, 8, shift, back, !left), num);
                EXPECT_EQ(std::string(back, 10), hex8(num) + '\0' + '#');
            }
}

TEST(Random, RotationAmounts)
{
    // Shift 7: the first character rotates by 0 and stays.
    char out[16];
    VerIdAzav_Random_procNum(0xA1B2C3D4u, 7, out, 1);
    EXPECT_EQ(out[0], 'A');
    EXPECT_NE(out[1], '1');
    // procString reads back only leading hexadecimal digits: "0x10" gives 0, a sign gives 0.
    EXPECT_EQ(VerIdAzav_Random_procString(rotated("0x10", 5, false).c_str(), 4, 5, out, 1), 0u);
    EXPECT_STREQ(out, "0x10");
    EXPECT_EQ(VerIdAzav_Random_procString(rotated("-1", 5, false).c_str(), 2, 5, out, 1), 0u);
    EXPECT_EQ(VerIdAzav_Random_procString(rotated("7fz", 5, false).c_str(), 3, 5, out, 1), 0x7Fu);
    // More than 8 digits saturate; at most 15 bytes are taken; the text ends at a zero byte.
    const std::string digits = rotated("123456789ABCDEF0", 0, true);
    // Sixteen bytes go in and fifteen come out; with the terminator they fill the buffer exactly.
    EXPECT_EQ(VerIdAzav_Random_procString(digits.data(), 16, 0, out, 0), 0xFFFFFFFFu);
    EXPECT_STREQ(out, "123456789ABCDEF");
    const std::string withZero = std::string("12") + '\0' + "34";
    // Going left with shift 0, "12" becomes 'b' and 0xC8, so the expected number is 0xB.
    EXPECT_EQ(VerIdAzav_Random_procString(withZero.data(), 5, 0, out, 1),
              leadingHex(rotated("12", 0, true)));
    EXPECT_EQ(strlen(out), 2u);
    EXPECT_EQ(VerIdAzav_Random_procString(nullptr, 4, 0, out, 1), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(VerIdAzav_Random_procString("12", -1, 0, out, 1), 0u);
}

TEST(Random, GetVariesAndLeavesTheCGeneratorAlone)
{
    std::set<uint32_t> seen;
    auto c = capture([&] {
        for (int i = 0; i < 16; ++i)
            seen.insert(VerIdAzav_Random_get());
    });
    EXPECT_EQ(c.out + c.err, "");
    EXPECT_GT(seen.size(), 8u);
    srand(77);
    const int first = rand();
    srand(77);
    // The call must neither draw from nor reseed rand, or the next value would not be the first of
    // seed 77's sequence.
    VerIdAzav_Random_get();
    EXPECT_EQ(rand(), first);
}

// In a child with a private mount namespace and a tmpfs on /dev: without the device the value
// comes from the generator alone, silently; a device that gives no bytes is reported.
TEST(Random, GetWithoutOrWithAnUnreadableDevice)
{
    auto r = vy::test::runInMountNamespace({"/dev"}, [] {
        std::set<uint32_t> seen;
        for (int i = 0; i < 8; ++i) {
            seen.insert(VerIdAzav_Random_get());
            usleep(5); // a new seed each time
        }
        fprintf(stdout, "[%zu]", seen.size());
        fflush(stdout);
        // An empty regular file stands in for the device: it opens, but a read gives no bytes.
        const int fd = open("/dev/urandom", O_CREAT | O_WRONLY, 0644);
        if (fd < 0)
            return 12;
        close(fd);
        VerIdAzav_Random_get();
        return 0;
    });
    if (!r.available)
        GTEST_SKIP() << "no private mount namespace: " << r.reason;
    ASSERT_EQ(r.child.status, 0) << r.child.err;
    EXPECT_EQ(r.child.out.substr(0, 1), "[");
    EXPECT_NE(r.child.out, "[1]");
    // The whole error text is this one line, so the eight calls without the device printed nothing
    // there.
    EXPECT_EQ(
        vy::test::normalize(r.child.err),
        vy::test::errLine("vycomm_random.cpp", "VerIdAzav_Random_get", "read /dev/urandom failed"));
}

} // namespace random_test
