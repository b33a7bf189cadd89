// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace print_buffer_test
{

// Each piece carries its own colour start and reset, with any newline inside the pair, so the
// expected text also shows where the library's pieces begin and end.
std::string blue(const std::string &text)
{
    return "\033[34m" + text + "\033[0m";
}

std::string index(int i)
{
    char buf[16];
    snprintf(buf, sizeof buf, "#%08d:", i);
    return buf;
}

// Expected dump from the element texts: full lines in one piece, the rest piece by piece.
std::string expectedDump(const std::string &title, const std::vector<std::string> &elems)
{
    const int count = (int)elems.size();
    std::string out = blue("at " + title + ": size: " + std::to_string(count) + "\n");
    int g = 0;
    for (; g < count / 16; ++g) {
        // In a full line spaces stand between elements; in the rest each element is a blue piece
        // with its own trailing space.
        std::string line = index(16 * g);
        for (int i = 0; i < 16; ++i)
            line += (i ? " " : "") + elems[16 * g + i];
        out += blue(line + "\n");
    }
    if (count % 16) {
        out += blue(index(16 * g));
        for (int i = 16 * g; i < count; ++i)
            out += blue(elems[i] + " ");
    }
    // This closing newline comes in every case: it ends a partial line, and after full lines or no
    // elements it leaves an empty one.
    return out + blue("\n");
}

TEST(PrintBuffer, HexLengths0_16_17)
{
    std::vector<uint8_t> data(17);
    std::vector<std::string> texts;
    for (int i = 0; i < 17; ++i) {
        // Values 0 to 240: element 1 gives 0xf, without zero padding, and element 16 gives 0xf0.
        data[i] = (uint8_t)(i * 15);
        char buf[8];
        snprintf(buf, sizeof buf, "0x%x", data[i]);
        texts.emplace_back(buf);
    }
    // Whole expected bytes for the three shapes, the first written out by hand.
    auto c = capture([&] { VerIdAzav_PrintBuffer_asHex("pkt", data.data(), 0); });
    EXPECT_EQ(c.out, "\033[34mat pkt: size: 0\n\033[0m\033[34m\n\033[0m");
    for (int n : {16, 17}) {
        SCOPED_TRACE(n);
        c = capture([&] { VerIdAzav_PrintBuffer_asHex("pkt", data.data(), n); });
        EXPECT_EQ(c.out, expectedDump("pkt", {texts.begin(), texts.begin() + n}));
        EXPECT_EQ(c.err, "");
    }
    c = capture([&] { VerIdAzav_PrintBuffer_asHex("pkt", data.data(), 17); });
    EXPECT_NE(c.out.find("\033[34m#00000016:\033[0m\033[34m0xf0 \033[0m\033[34m\n\033[0m"),
              std::string::npos);
    // A negative count is shown as given in the title and prints no elements.
    c = capture([&] { VerIdAzav_PrintBuffer_asHex("neg", data.data(), -3); });
    EXPECT_EQ(c.out, blue("at neg: size: -3\n") + blue("\n"));
}

TEST(PrintBuffer, ElementFormsAndWidths)
{
    // Eighteen words make one full line and two more. The decimal form is signed: 0xFFFFFFFF
    // prints as -1.
    const uint32_t words[18] = {0xFFFFFFFFu, 7, 0x80000000u};
    std::vector<std::string> dec32 = {"-1", "7", "-2147483648"};
    dec32.resize(18, "0");
    auto c = capture([&] { VerIdAzav_PrintBuffer_asDecU32("w", words, 18); });
    EXPECT_EQ(c.out, expectedDump("w", dec32));

    std::vector<std::string> hex32 = {"0xffffffff", "0x7", "0x80000000"};
    hex32.resize(18, "0x0");
    c = capture([&] { VerIdAzav_PrintBuffer_asHexU32("w", words, 18); });
    EXPECT_EQ(c.out, expectedDump("w", hex32));

    // 64-bit words: the second line starts 128 bytes in, at element 16.
    uint64_t quads[17];
    std::vector<std::string> hex64;
    for (int i = 0; i < 17; ++i) {
        quads[i] = 0x1122334455667700ull + (uint64_t)i;
        char buf[24];
        snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)quads[i]);
        hex64.emplace_back(buf);
    }
    c = capture([&] { VerIdAzav_PrintBuffer_asHexU64("q", quads, 17); });
    EXPECT_EQ(c.out, expectedDump("q", hex64));

    const uint8_t bytes[3] = {0xFF, 0, 'A'};
    c = capture([&] { VerIdAzav_PrintBuffer_asDec("b", bytes, 3); });
    EXPECT_EQ(c.out, expectedDump("b", {"255", "0", "65"}));
    c = capture([&] { VerIdAzav_PrintBuffer_asChar("c", bytes, 3); });
    // A char dump copies the raw bytes; the zero byte needs the counted constructor, since the
    // literal "\0" would make an empty string.
    EXPECT_EQ(c.out, expectedDump("c", {"\xFF", std::string(1, '\0'), "A"}));

    // Unaligned start: elements are read byte-wise.
    // Elements are the host's own words (native byte order).
    const uint32_t pair[2] = {0x12345678u, 0xDEADBEEFu};
    uint8_t raw[9] = {};
    memcpy(raw + 1, pair, sizeof(pair));
    c = capture([&] { VerIdAzav_PrintBuffer_asHexU32("u", raw + 1, 2); });
    EXPECT_EQ(c.out, expectedDump("u", {"0x12345678", "0xdeadbeef"}));
}

TEST(PrintBuffer, GatedByContentBitOnly)
{
    const uint8_t data[20] = {1, 2, 3};
    {
        // With every bit but 0x20000 set, not even the title appears; below, that bit alone is
        // enough for the full dump.
        LogLevelGuard g(0xFFFFFFFFu & ~0x20000u, 1);
        auto c = capture([&] { VerIdAzav_PrintBuffer_asHex("x", data, 20); });
        EXPECT_EQ(c.out + c.err, "");
    }
    {
        LogLevelGuard g(0x20000u, 0);
        auto c = capture([&] { VerIdAzav_PrintBuffer_asDec("x", data, 1); });
        EXPECT_EQ(c.out, expectedDump("x", {"1"}));
    }
    // A null title prints as NULL; null data keeps the size 5 in the title but prints no elements.
    auto c = capture([] { VerIdAzav_PrintBuffer_asHex(nullptr, nullptr, 5); });
    EXPECT_EQ(c.out, blue("at NULL: size: 5\n") + blue("\n"));
}

} // namespace print_buffer_test
