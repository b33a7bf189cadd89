// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace base64_test
{

const ModuleLines kLog("vycomm_base64.cpp");

// An independent encoder: the bits of the data read six at a time.
std::string bitEncoder(const std::string &data)
{
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    const size_t bits = data.size() * 8;
    for (size_t pos = 0; pos < bits; pos += 6) {
        unsigned v = 0;
        for (size_t k = pos; k < pos + 6; ++k) {
            // Bit k lives in byte k / 8, highest bit first; places past the end read as 0. For "f"
            // (0x66, 01100110) the groups are 011001 = 25 = 'Z' and 100000 = 32 = 'g'.
            const unsigned bit =
                k < bits ? (static_cast<unsigned char>(data[k / 8]) >> (7 - k % 8)) & 1 : 0;
            v = v << 1 | bit;
        }
        out += alphabet[v];
    }
    // One leftover byte gave two characters and two leftover bytes gave three, so this adds two
    // pads or one; "Zg" becomes "Zg==". Empty data stays empty.
    while (out.size() % 4)
        out += '=';
    return out;
}

// Encodes into a buffer of exactly the size needed; checks the terminator.
std::string encode(const std::string &data)
{
    // Every started group of 3 bytes takes 4 characters, plus the terminator: 4 bytes need 2 * 4 +
    // 1 = 9. The '#' filling makes a missing terminator visible.
    std::vector<char> dst((data.size() + 2) / 3 * 4 + 1, '#');
    EXPECT_EQ(VerIdAzav_Base64_encode(data.data(), static_cast<int32_t>(data.size()), dst.data(),
                                      static_cast<int32_t>(dst.size())),
              0);
    EXPECT_EQ(dst.back(), '\0');
    return std::string(dst.data(), dst.size() - 1);
}

// Decodes into a buffer of exactly the size required; returns the counted bytes.
std::string decode(const std::string &text, int32_t *pRc = nullptr)
{
    // The spare byte keeps data() usable for an empty text; the decoder is told the size without
    // it.
    std::vector<char> dst(text.size() / 4 * 3 + 1);
    const int32_t rc =
        VerIdAzav_Base64_decode(text.data(), static_cast<uint32_t>(text.size()), dst.data(),
                                static_cast<int32_t>(text.size() / 4 * 3));
    if (pRc)
        *pRc = rc;
    // A refusal must not reach the cast, where -1 would turn into a huge length.
    return rc < 0 ? std::string() : std::string(dst.data(), static_cast<size_t>(rc));
}

TEST(Base64, Rfc4648Examples)
{
    const char *const cases[][2] = {{"", ""},
                                    {"f", "Zg=="},
                                    {"fo", "Zm8="},
                                    {"foo", "Zm9v"},
                                    {"foob", "Zm9vYg=="},
                                    {"fooba", "Zm9vYmE="},
                                    {"foobar", "Zm9vYmFy"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(encode(c[0]), c[1]);
        int32_t rc = -2;
        EXPECT_EQ(decode(c[1], &rc), c[0]);
        EXPECT_EQ(rc, static_cast<int32_t>(strlen(c[0])));
    }
}

TEST(Base64, RandomDataOfEveryLengthTo300)
{
    // The fixed seed gives the same bytes on each run; the lengths pass through all three
    // remainders modulo 3, hence all padding forms.
    std::mt19937 rng(64);
    for (size_t n = 0; n <= 300; ++n) {
        SCOPED_TRACE(n);
        std::string data(n, '\0');
        for (char &c : data)
            c = static_cast<char>(rng());
        const std::string text = encode(data);
        EXPECT_EQ(text, bitEncoder(data));
        EXPECT_EQ(decode(text), data);
    }
}

TEST(Base64, EncodeRefusals)
{
    char dst[8];
    memset(dst, '#', sizeof dst);
    // Five is the exact need: four characters and the terminator. The sixth byte must still be
    // '#'; the explicit length 6 keeps the zero byte inside the expected string.
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_Base64_encode("abc", 3, dst, 5), 0); });
    EXPECT_EQ(std::string(dst, 6), std::string("YWJj\0#", 6));
    EXPECT_EQ(c.err + c.out, "");

    memset(dst, '#', sizeof dst);
    c = capture([&] { EXPECT_EQ(VerIdAzav_Base64_encode("abc", 3, dst, 4), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_Base64_encode", "nDstLen must be >= encLen + 1: 5"));
    EXPECT_EQ(std::string(dst, 8), std::string(8, '#'));

    // No bytes: the empty text.
    EXPECT_EQ(VerIdAzav_Base64_encode("", 0, dst, 1), 0);
    EXPECT_EQ(dst[0], '\0');
    c = capture([&] { EXPECT_EQ(VerIdAzav_Base64_encode("", 0, dst, 0), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_Base64_encode", "nDstLen must be >= encLen + 1: 1"));

    // Null buffers and a negative count: -1 without a message.
    memset(dst, '#', sizeof dst);
    c = capture([&] {
        EXPECT_EQ(VerIdAzav_Base64_encode(nullptr, 3, dst, 8), -1);
        EXPECT_EQ(VerIdAzav_Base64_encode("abc", 3, nullptr, 8), -1);
        // (n + 2) / 3 * 4 gives 0 for -1 but -4 for -7, so the two counts would act differently if
        // only the computed size were checked.
        EXPECT_EQ(VerIdAzav_Base64_encode("abc", -1, dst, 8), -1);
        EXPECT_EQ(VerIdAzav_Base64_encode("abc", -7, dst, 8), -1);
    });
    EXPECT_EQ(c.err + c.out, "");
    EXPECT_EQ(std::string(dst, 8), std::string(8, '#'));
}

TEST(Base64, DecodeRefusals)
{
    uint8_t dst[8];
    memset(dst, 0xEE, sizeof dst);
    auto c = capture([&] { EXPECT_EQ(VerIdAzav_Base64_decode("YWJjY", 5, dst, 8), -1); });
    EXPECT_EQ(normalize(c.err),
              kLog.err("VerIdAzav_Base64_decode", "Src len must aligned to 4, len: 5."));
    // Room for 3 bytes per group whatever the padding.
    for (const char *text : {"YWJj", "YWI=", "YQ=="}) {
        SCOPED_TRACE(text);
        // Even "YQ==", which yields one byte, needs 4 / 4 * 3 = 3 bytes of room.
        c = capture([&] { EXPECT_EQ(VerIdAzav_Base64_decode(text, 4, dst, 2), -1); });
        EXPECT_EQ(normalize(c.err), kLog.err("VerIdAzav_Base64_decode", "nDstLen: 2 must >= 3."));
    }
    c = capture([&] {
        EXPECT_EQ(VerIdAzav_Base64_decode(nullptr, 4, dst, 8), -1);
        EXPECT_EQ(VerIdAzav_Base64_decode("YWJj", 4, nullptr, 8), -1);
    });
    EXPECT_EQ(c.err + c.out, "");
    for (uint8_t b : dst)
        EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(VerIdAzav_Base64_decode("", 0, dst, 0), 0);
}

TEST(Base64, DecodeStopsAtTheFirstPad)
{
    // The count covers whole bytes, while written also holds the byte begun before the pad. In
    // "YQ==" Y is 24 and Q is 16: 24 << 2 | 16 >> 4 = 0x61 is counted, and the low four bits of Q
    // start a second byte, 0x00, which is stored but not counted.
    struct Case {
        const char *text;
        int32_t count;
        std::vector<uint8_t> written; // bytes changed from 0xEE, the partial one included
    } cases[] = {
        {"YWJj", 3, {'a', 'b', 'c'}},
        {"YWI=", 2, {'a', 'b', 0x00}},
        {"YQ==", 1, {'a', 0x00}},
        {"Y===", 0, {0x60}},          // only the partial first byte
        {"YQ==YWJj", 1, {'a', 0x00}}, // later groups ignored
        {"YWJjYQ=AYWJj", 4, {'a', 'b', 'c', 'a', 0x00}},
        {"=AAA", 3, {0, 0, 0}},          // a pad in the first place counts as 0
        {"!*\x80\xff", 3, {0, 0, 0}},    // so does any byte outside the alphabet
        {"YW\nj", 3, {'a', 0x60, 0x23}}, // '\n' counts as 0
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        const size_t len = strlen(k.text);
        std::vector<uint8_t> dst(len / 4 * 3, 0xEE);
        EXPECT_EQ(VerIdAzav_Base64_decode(k.text, static_cast<uint32_t>(len), dst.data(),
                                          static_cast<int32_t>(dst.size())),
                  k.count);
        std::vector<uint8_t> expected = k.written;
        expected.resize(dst.size(), 0xEE);
        EXPECT_EQ(dst, expected);
    }
}

TEST(Base64, DecodeDebugLines)
{
    LogLevelGuard level(0xFFFFFFFFu, 1);
    uint8_t dst[6];
    const char *const marks[] = {"<1>", "<2>", "<3>"};
    // The first pad stands at place 1, 2 and 3 of the second group, which selects the mark; the
    // index is the number of decoded bytes, 3, 4 and 5.
    const char *const texts[] = {"YWJjY===", "YWJjYQ==", "YWJjYWI="};
    for (int i = 0; i < 3; ++i) {
        auto c = capture([&] { VerIdAzav_Base64_decode(texts[i], 8, dst, 6); });
        EXPECT_EQ(normalize(c.out), kLog.dbg("VerIdAzav_Base64_decode",
                                             std::string("if (*pSrc == '=') ") + marks[i] + "\n") +
                                        kLog.dbg("VerIdAzav_Base64_decode",
                                                 "index: " + std::to_string(3 + i) + ".\n"));
    }
    auto c = capture([&] { VerIdAzav_Base64_decode("YWJjYWJj", 8, dst, 6); });
    EXPECT_EQ(normalize(c.out), kLog.dbg("VerIdAzav_Base64_decode", "index: 6.\n"));
}

// Arbitrary bytes of any length into a heap block of exactly the size allowed: under the address
// sanitizer any write past it fails the test.
TEST(Base64, HostileInputStaysInsideTheDestination)
{
    std::mt19937 rng(99);
    const char pick[] = "AZaz09+/==\n\x80\xff";
    // The refusals of lengths that are no multiple of 4 log; collect them out of the way.
    int wrong = 0;
    capture([&] {
        for (int i = 0; i < 3000; ++i) {
            const size_t len = rng() % 40;
            std::string text(len, '\0');
            // Odd rounds take any byte value; even ones draw from pick, where pads and bytes
            // outside the alphabet are frequent. The - 1 leaves out the literal's terminator.
            for (char &c : text)
                c = i % 2 ? static_cast<char>(rng()) : pick[rng() % (sizeof pick - 1)];
            const size_t size = len / 4 * 3;
            // malloc(0) may return null, which the decoder refuses, while an empty text should
            // give 0.
            uint8_t *dst = static_cast<uint8_t *>(malloc(size ? size : 1));
            const int32_t rc = VerIdAzav_Base64_decode(text.data(), static_cast<uint32_t>(len), dst,
                                                       static_cast<int32_t>(size));
            // Lengths that are no multiple of 4 must give -1; the others must give a count within
            // the buffer, e.g. 0 to 27 for 36 characters.
            if (len % 4 ? rc != -1 : rc < 0 || static_cast<size_t>(rc) > size)
                ++wrong;
            free(dst);
        }
    });
    EXPECT_EQ(wrong, 0);
}

} // namespace base64_test
