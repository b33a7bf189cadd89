// SPDX-License-Identifier: MIT
#include "support/common.hpp"

#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "internal/crc32.hpp"

namespace packet_test
{

const ModuleLines kLog("vycomm_packet.cpp");

using Bytes = std::vector<uint8_t>;

// Independent bit-at-a-time CRC-32 (IEEE 802.3).
uint32_t bitwiseCrc(const uint8_t *p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

Bytes bytesOf(const Packet &p)
{
    return Bytes(p.pPackData, p.pPackData + p.packLen);
}

Bytes randomBytes(std::mt19937 &rng, size_t n)
{
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

uint32_t le32(const uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The packet's own CRC recomputed after an edit of bytes 17 on (for forged packets).
void reseal(Bytes &b)
{
    const uint32_t c = bitwiseCrc(b.data() + 17, b.size() - 17);
    for (int i = 0; i < 4; ++i)
        b[13 + i] = static_cast<uint8_t>(c >> (8 * i));
}

struct Parsed {
    int32_t res;
    uint32_t seq;
    std::string key;   // key bytes as allocated (keyLen of them)
    std::string value; // value bytes (valueLen of them)
    bool hasValue;
    uint16_t keyLen, valueLen;
};

Parsed parseBytes(Bytes b)
{
    Packet in{static_cast<uint32_t>(b.size()), b.data()};
    KeyValue kv;
    memset(&kv, 0x5A, sizeof(kv));
    Parsed r{};
    r.seq = 0xDEAD;
    r.res = VerIdAzav_Packet_parse(&in, &kv, &r.seq);
    r.keyLen = kv.keyLen;
    r.valueLen = kv.valueLen;
    if (kv.pKey)
        r.key.assign(kv.pKey, kv.keyLen);
    r.hasValue = kv.pValue != nullptr;
    if (kv.pValue)
        r.value.assign(kv.pValue, kv.valueLen);
    VerIdAzav_Packet_freeKeyValue(&kv);
    return r;
}

// ---------------------------------------------------------------- CRC-32

TEST(PacketCrc, CheckValueAndTable)
{
    const uint8_t check[] = "123456789";
    EXPECT_EQ(vy::crc32UpdatePortable(0, check, 9), 0xCBF43926u);
    const vy::Crc32Paths fast = vy::crc32HardwarePaths();
    for (size_t i = 0; i < fast.n; ++i)
        EXPECT_EQ(fast.at[i].fn(0, check, 9), 0xCBF43926u) << fast.at[i].name;
    EXPECT_EQ(vy::crc32AcceleratedPath(), fast.n ? fast.at[0].fn : nullptr);
    EXPECT_EQ(vy::crc32UpdatePortable(0, check, 0), 0u);

    EXPECT_EQ(g_aCrc32Table[0], 0u);
    EXPECT_EQ(g_aCrc32Table[1], 0x77073096u);
    EXPECT_EQ(g_aCrc32Table[128], 0xEDB88320u);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        ASSERT_EQ(g_aCrc32Table[i], c) << i;
    }
}

// Every path this processor runs, each forced: the portable table in both readings of the words,
// and every hardware path (on x86-64 with AVX-512 the wide fold as well as the 128-bit fold).
TEST(PacketCrc, EveryPathMatchesTheBitwiseCrc)
{
    std::mt19937 rng(12345);
    const Bytes data = randomBytes(rng, 70000);
    std::vector<std::pair<const char *, vy::Crc32UpdateFn>> paths = {
        {"portable", vy::crc32UpdatePortable},
        {"portable, other loads", vy::crc32UpdatePortableOtherLoads}};
    const vy::Crc32Paths fast = vy::crc32HardwarePaths();
    for (size_t i = 0; i < fast.n; ++i)
        paths.push_back({fast.at[i].name, fast.at[i].fn});
    printf("CRC paths:");
    for (const auto &path : paths)
        printf(" [%s]", path.first);
    printf("\n");

    std::vector<size_t> lengths;
    // Every length up to 300 (the portable path braids from two 32-byte blocks on, the 128-bit
    // fold starts at 128 bytes), every length from 480 to 800 (the wide fold starts at 256 bytes
    // and runs 256-byte rounds, then 64-byte blocks, then 16-byte ones), then lengths around
    // block and folding boundaries.
    for (size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (size_t n = 480; n <= 800; ++n)
        lengths.push_back(n);
    for (size_t n : {1023u, 1024u, 1025u, 4095u, 4096u, 4111u, 4160u, 65535u, 65536u, 65600u})
        lengths.push_back(n);
    const size_t offsets[] = {0, 1, 3, 7, 13};
    std::vector<uint32_t> expected; // by length, then offset
    for (size_t n : lengths)
        for (size_t off : offsets)
            expected.push_back(bitwiseCrc(data.data() + off, n));
    for (const auto &[name, fn] : paths) {
        const uint32_t *want = expected.data();
        for (size_t n : lengths) {
            for (size_t off : offsets) {
                ASSERT_EQ(fn(0, data.data() + off, n), *want++)
                    << name << " len " << n << " offset " << off;
            }
        }
        // Continuing a CRC equals one pass over the joined bytes.
        for (size_t cut : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 95u, 96u, 97u, 100u, 255u, 256u,
                           257u, 999u, 4743u, 4744u, 4745u}) {
            const uint32_t first = fn(0, data.data(), cut);
            ASSERT_EQ(fn(first, data.data() + cut, 5000 - cut), bitwiseCrc(data.data(), 5000))
                << name << " cut " << cut;
        }
        // Three calls, the middle one starting at an odd address.
        for (size_t a : {7u, 100u, 333u}) {
            uint32_t c = fn(0, data.data(), a);
            c = fn(c, data.data() + a, 2001);
            ASSERT_EQ(fn(c, data.data() + a + 2001, 150), bitwiseCrc(data.data(), a + 2151))
                << name << " first " << a;
        }
    }
}

// ---------------------------------------------------------------- building

TEST(PacketMake, WorkedExamplesByteForByte)
{
    Packet p;
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("abc", nullptr, 5, &p), 0);
    EXPECT_EQ(bytesOf(p),
              (Bytes{0xFE, 0xFD, 0xFC, 0xFB, 0xFB, 0xFC, 0xFD, 0xFE, 0x18, 0x00, 0xE7, 0xFF,
                     0x05, 0x52, 0x5B, 0xEA, 0x60, 0x04, 0x61, 0x62, 0x63, 0x00, 0x00, 0x00}));
    VerIdAzav_Packet_free(&p);

    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("1", "xy", 7, &p), 0);
    EXPECT_EQ(bytesOf(p),
              (Bytes{0xFE, 0xFD, 0xFC, 0xFB, 0xFB, 0xFC, 0xFD, 0xFE, 0x19, 0x00, 0xE6, 0xFF, 0x07,
                     0x75, 0xF7, 0xAC, 0xCA, 0x02, 0x31, 0x00, 0x03, 0x00, 0x78, 0x79, 0x00}));
    EXPECT_EQ(p.packLen, 25u);
    VerIdAzav_Packet_free(&p);
    EXPECT_EQ(p.pPackData, nullptr);
    EXPECT_EQ(p.packLen, 0u);

    // An empty value text is no value.
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("abc", "", 5, &p), 0);
    EXPECT_EQ(p.packLen, 24u);
    VerIdAzav_Packet_free(&p);
}

TEST(PacketMake, RandomPacketsCarryTheCrcOfBytes17On)
{
    std::mt19937 rng(777);
    for (int round = 0; round < 300; ++round) {
        const size_t keyLen = 1 + rng() % 255;
        const size_t valueLen = (round % 5 == 0) ? 0 : rng() % 3000;
        const Bytes key = randomBytes(rng, keyLen);
        const Bytes value = randomBytes(rng, valueLen);
        const uint32_t seq = rng();
        const int addLen = round % 2;
        KeyValue kv{static_cast<uint16_t>(keyLen),
                    reinterpret_cast<char *>(const_cast<uint8_t *>(key.data())),
                    static_cast<uint16_t>(valueLen),
                    valueLen ? reinterpret_cast<char *>(const_cast<uint8_t *>(value.data()))
                             : nullptr};
        Packet p;
        ASSERT_EQ(VerIdAzav_Packet_makeAddLen(&kv, addLen, seq, &p), 0);
        const size_t expectLen = keyLen + valueLen + 20 + (addLen ? 4 : 0);
        ASSERT_EQ(p.packLen, expectLen);
        const uint8_t *b = p.pPackData;
        EXPECT_EQ(b[8] | b[9] << 8, static_cast<int>(expectLen));
        EXPECT_EQ(b[10] | b[11] << 8, static_cast<int>(~expectLen & 0xFFFF));
        EXPECT_EQ(b[12], static_cast<uint8_t>(seq));
        EXPECT_EQ(le32(b + 13), bitwiseCrc(b + 17, expectLen - 17));
        EXPECT_EQ(b[17], keyLen);
        EXPECT_EQ(memcmp(b + 18, key.data(), keyLen), 0);

        const Parsed r = parseBytes(bytesOf(p));
        EXPECT_EQ(r.res, valueLen ? static_cast<int32_t>(expectLen) : 0);
        EXPECT_EQ(r.seq, static_cast<uint8_t>(seq));
        EXPECT_EQ(r.key, std::string(key.begin(), key.end()));
        if (valueLen) {
            std::string wire = addLen ? std::string(4, '?') : std::string();
            if (addLen) {
                char hex[5];
                snprintf(hex, sizeof(hex), "%04X", static_cast<unsigned>(valueLen));
                wire = hex;
            }
            wire.append(value.begin(), value.end());
            if (value.back() != 0)
                wire.push_back('\0');
            EXPECT_EQ(r.value, wire);
        } else {
            EXPECT_FALSE(r.hasValue);
        }
        VerIdAzav_Packet_free(&p);
    }
}

TEST(PacketMake, LengthPrefixOption)
{
    KeyValue kv{2, const_cast<char *>("k"), 3, const_cast<char *>("xy")};
    Packet p;
    ASSERT_EQ(VerIdAzav_Packet_makeAddLen(&kv, 1, 0, &p), 0);
    ASSERT_EQ(p.packLen, 2u + 7u + 20u);
    const uint8_t *v = p.pPackData + 18 + 2;
    EXPECT_EQ(v[0] | v[1] << 8, 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(v + 2), 7), std::string("0003xy\0", 7));
    const Parsed r = parseBytes(bytesOf(p));
    EXPECT_EQ(r.res, 29);
    EXPECT_EQ(r.valueLen, 7);
    EXPECT_EQ(r.value, std::string("0003xy\0", 7));
    VerIdAzav_Packet_free(&p);

    // With no value the four reserved bytes are zero and the length field is 0.
    kv.valueLen = 0;
    kv.pValue = nullptr;
    ASSERT_EQ(VerIdAzav_Packet_makeAddLen(&kv, 1, 0, &p), 0);
    ASSERT_EQ(p.packLen, 2u + 24u);
    EXPECT_EQ(bytesOf(p).back(), 0);
    EXPECT_EQ(Bytes(p.pPackData + 20, p.pPackData + 26), (Bytes{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(parseBytes(bytesOf(p)).res, 0);
    VerIdAzav_Packet_free(&p);
}

TEST(PacketMake, OneByteKeyWithoutValue)
{
    KeyValue kv{1, const_cast<char *>("K"), 0, nullptr};
    Packet p;
    ASSERT_EQ(VerIdAzav_Packet_make(&kv, 3, &p), 0);
    EXPECT_EQ(p.packLen, 21u);
    const Parsed r = parseBytes(bytesOf(p));
    EXPECT_EQ(r.res, 0);
    EXPECT_EQ(r.key, "K");
    EXPECT_EQ(r.keyLen, 1);
    EXPECT_FALSE(r.hasValue);
    EXPECT_EQ(r.valueLen, 0);
    VerIdAzav_Packet_free(&p);
}

TEST(PacketMake, SizeLimitsAndRefusals)
{
    std::string value(65535 - 20 - 2, 'v');
    KeyValue kv{2, const_cast<char *>("k"), static_cast<uint16_t>(value.size()), value.data()};
    Packet p;
    ASSERT_EQ(VerIdAzav_Packet_make(&kv, 0, &p), 0);
    EXPECT_EQ(p.packLen, 65535u);
    EXPECT_EQ(parseBytes(bytesOf(p)).res, 65535);
    VerIdAzav_Packet_free(&p);

    struct Case {
        KeyValue kv;
        int addLen;
        const char *func;
        std::string message;
    };
    std::string key256(256, 'k');
    const Case cases[] = {
        {{2, const_cast<char *>("k"), static_cast<uint16_t>(value.size() + 1), value.data()},
         0,
         "VerIdAzav_Packet_makeAddLen",
         "Too long packLen:65536 > 65535.\n"},
        {{2, const_cast<char *>("k"), static_cast<uint16_t>(value.size()), value.data()},
         1,
         "VerIdAzav_Packet_makeAddLen",
         "Too long packLen:65539 > 65535.\n"},
        {{0, const_cast<char *>("k"), 0, nullptr},
         0,
         "VerIdAzav_Packet_makeAddLen",
         "Invalid pstKeyValue->keyLen:0.\n"},
        {{256, key256.data(), 0, nullptr},
         0,
         "VerIdAzav_Packet_makeAddLen",
         "Too long keyLen:256 > 255.\n"},
    };
    for (const Case &c : cases) {
        p.packLen = 99;
        p.pPackData = reinterpret_cast<uint8_t *>(&p);
        auto out =
            capture([&] { EXPECT_EQ(VerIdAzav_Packet_makeAddLen(&c.kv, c.addLen, 0, &p), -1); });
        EXPECT_EQ(normalize(out.err), kLog.err(c.func, c.message));
        EXPECT_EQ(p.pPackData, nullptr);
        EXPECT_EQ(p.packLen, 0u);
    }

    // 255 key bytes are the most the one-byte field can describe.
    KeyValue kv255{255, key256.data(), 0, nullptr};
    ASSERT_EQ(VerIdAzav_Packet_make(&kv255, 0, &p), 0);
    EXPECT_EQ(p.pPackData[17], 255);
    EXPECT_EQ(parseBytes(bytesOf(p)).key, std::string(255, 'k'));
    VerIdAzav_Packet_free(&p);

    // From texts: the terminator counts, so 254 characters is the longest key.
    std::string text254(254, 't');
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue(text254.c_str(), "v", 0, &p), 0);
    VerIdAzav_Packet_free(&p);
    std::string text255(255, 't');
    std::string long65536(65536 + 3, 'x');
    auto out = capture([&] {
        EXPECT_EQ(VerIdAzav_Packet_makeWithKeyValue(text255.c_str(), "v", 0, &p), -1);
        EXPECT_EQ(VerIdAzav_Packet_makeWithKeyValue("", "v", 0, &p), -1);
        EXPECT_EQ(VerIdAzav_Packet_makeWithKeyValue(nullptr, "v", 0, &p), -1);
        // A value whose length does not fit 16 bits is refused, not cut short.
        EXPECT_EQ(VerIdAzav_Packet_makeWithKeyValue("k", long65536.c_str(), 0, &p), -1);
        EXPECT_EQ(VerIdAzav_Packet_makeAddLen(nullptr, 0, 0, &p), -1);
    });
    const std::string fn = "VerIdAzav_Packet_makeWithKeyValue";
    EXPECT_EQ(normalize(out.err),
              kLog.err(fn, "Too long keyLen:256 > 255.\n") +
                  kLog.err(fn, "if (strlen(pKey) <= 0).\n") +
                  kLog.err(fn, "if (strlen(pKey) <= 0).\n") +
                  kLog.err(fn, "Too long packLen:65562 > 65535.\n") +
                  kLog.err("VerIdAzav_Packet_makeAddLen", "if (!pstKeyValue || !pstOutPacket).\n"));
}

TEST(PacketMake, KeyS32)
{
    Packet value{3, reinterpret_cast<uint8_t *>(const_cast<char *>("a\0b"))};
    Packet p;
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyS32(-1, &value, 9, &p), 0);
    Parsed r = parseBytes(bytesOf(p));
    EXPECT_EQ(r.key, std::string("ffffffff\0", 9));
    EXPECT_EQ(r.value, std::string("a\0b\0", 4));
    EXPECT_EQ(r.seq, 9u);
    VerIdAzav_Packet_free(&p);

    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyS32(0x2a, nullptr, 0, &p), 0);
    r = parseBytes(bytesOf(p));
    EXPECT_EQ(r.key, std::string("2a\0", 3));
    EXPECT_EQ(r.res, 0);
    VerIdAzav_Packet_free(&p);

    // The output may be the value's own descriptor.
    uint8_t *pOld = static_cast<uint8_t *>(malloc(3));
    memcpy(pOld, "ab", 3);
    Packet same{3, pOld};
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyS32(5, &same, 1, &same), 0);
    free(pOld);
    r = parseBytes(bytesOf(same));
    EXPECT_EQ(r.key, std::string("5\0", 2));
    EXPECT_EQ(r.value, std::string("ab\0", 3));
    VerIdAzav_Packet_free(&same);

    std::vector<uint8_t> big(65536);
    Packet bigValue{static_cast<uint32_t>(big.size()), big.data()};
    auto out =
        capture([&] { EXPECT_EQ(VerIdAzav_Packet_makeWithKeyS32(1, &bigValue, 0, &p), -1); });
    EXPECT_EQ(normalize(out.err),
              kLog.err("VerIdAzav_Packet_makeWithKeyS32", "Too long packLen:65558 > 65535.\n"));
}

TEST(PacketMake, DescriptorHelpers)
{
    RawPacket raw;
    memset(&raw, 0x11, sizeof(raw));
    ASSERT_EQ(VerIdAzav_Packet_init(&raw), 0);
    EXPECT_EQ(raw.packLen, 0u);
    EXPECT_EQ(raw.pPackData, nullptr);
    const uint8_t sync[8] = {0xFE, 0xFD, 0xFC, 0xFB, 0xFB, 0xFC, 0xFD, 0xFE};
    EXPECT_EQ(memcmp(raw.syncWord, sync, 8), 0);
    EXPECT_EQ(VerIdAzav_Packet_matchSyncWord(raw.syncWord, sync), VY_TRUE);
    const uint8_t other[8] = {0xFE, 0xFD, 0xFC, 0xFB, 0xFB, 0xFC, 0xFD, 0xFF};
    EXPECT_EQ(VerIdAzav_Packet_matchSyncWord(other, sync), VY_FALSE);

    ASSERT_EQ(VerIdAzav_Packet_malloc(reinterpret_cast<Packet *>(&raw), 40), 0);
    EXPECT_EQ(raw.packLen, 40u);
    EXPECT_EQ(Bytes(raw.pPackData, raw.pPackData + 40), Bytes(40, 0));
    EXPECT_EQ(VerIdAzav_Packet_freeRawPacket(reinterpret_cast<Packet *>(&raw)), 0);
    EXPECT_EQ(raw.pPackData, nullptr);

    ResultPacket res{5, {0, nullptr}};
    ASSERT_EQ(VerIdAzav_Packet_mallocRawPacket(&res.stResData, 8), 0);
    EXPECT_EQ(VerIdAzav_Packet_freeResultPacket(&res), 0);
    EXPECT_EQ(res.result, 0);
    EXPECT_EQ(res.stResData.pPackData, nullptr);
    EXPECT_EQ(res.stResData.packLen, 0u);

    auto out = capture([] {
        EXPECT_EQ(VerIdAzav_Packet_init(nullptr), -1);
        EXPECT_EQ(VerIdAzav_Packet_free(nullptr), -1);
        EXPECT_EQ(VerIdAzav_Packet_freeResultPacket(nullptr), -1);
    });
    EXPECT_NE(out.err, "");
}

// ---------------------------------------------------------------- checking and parsing

TEST(PacketParse, SequenceChangeKeepsCrcAnyOtherEditBreaksIt)
{
    Packet p;
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("cmd", "0002ab", 1, &p), 0);
    ASSERT_EQ(VerIdAzav_Packet_modifySeq(&p, 200), 0);
    Parsed r = parseBytes(bytesOf(p));
    EXPECT_EQ(r.res, static_cast<int32_t>(p.packLen));
    EXPECT_EQ(r.seq, 200u);

    const Bytes good = bytesOf(p);
    for (size_t off = 17; off < good.size(); ++off) {
        Bytes b = good;
        b[off] ^= 0x40;
        Parsed bad;
        auto out = capture([&] { bad = parseBytes(b); });
        ASSERT_EQ(bad.res, -1) << off;
        EXPECT_EQ(bad.seq, 200u) << "sequence is delivered before the CRC test";
        EXPECT_EQ(bad.keyLen, 0);
        EXPECT_FALSE(bad.hasValue);
        char line[64];
        snprintf(line, sizeof(line), "Error crc32, new:0x%x, org:0x%x!\n",
                 bitwiseCrc(b.data() + 17, b.size() - 17), le32(b.data() + 13));
        EXPECT_EQ(normalize(out.err), kLog.err("VerIdAzav_Packet_parse", line)) << off;
        EXPECT_NE(out.out.find("at VerIdAzav_Packet_parse(), Error crc32: size: " +
                               std::to_string(b.size()) + "\n"),
                  std::string::npos);
    }

    auto out = capture([&] {
        Packet shortPacket{12, p.pPackData};
        EXPECT_EQ(VerIdAzav_Packet_modifySeq(&shortPacket, 1), -1);
        EXPECT_EQ(VerIdAzav_Packet_modifySeq(nullptr, 1), -1);
    });
    EXPECT_EQ(
        normalize(out.err),
        kLog.err("VerIdAzav_Packet_modifySeq", "Invalid pstPacket->packLen: 12, must > 13.\n") +
            kLog.err("VerIdAzav_Packet_modifySeq", "if (!pstPacket || !pstPacket->pPackData).\n"));
    VerIdAzav_Packet_free(&p);
}

TEST(PacketParse, LengthFieldOrRule)
{
    struct Case {
        uint8_t b[4];
        int32_t len;
    };
    const Case cases[] = {
        {{0x18, 0x00, 0xE7, 0xFF}, 24},    // exact complement
        {{0x05, 0x00, 0xFF, 0xFF}, 5},     // complement bytes FF FF pass with any length
        {{0x05, 0x00, 0xFA, 0xFF}, 5},     // 05 | FA = FF
        {{0xFF, 0xFF, 0x00, 0x00}, 65535}, //
        {{0x05, 0x00, 0xFA, 0xFE}, -1},    // high bytes OR to FE
        {{0x05, 0x00, 0xF0, 0xFF}, -1},    // low bytes OR to F5
        {{0x00, 0x00, 0x00, 0x00}, -1},
    };
    for (const Case &c : cases) {
        auto out = capture([&] { EXPECT_EQ(VerIdAzav_Packet_getLen(c.b), c.len); });
        if (c.len < 0) {
            char line[64];
            snprintf(line, sizeof(line), "Invalid Packet Len:[0x%x,0x%x,0x%x,0x%x].\n", c.b[0],
                     c.b[1], c.b[2], c.b[3]);
            EXPECT_EQ(normalize(out.err), kLog.err("VerIdAzav_Packet_getLen", line));
        } else {
            EXPECT_EQ(out.err, "");
        }
    }

    // A declared length of 5 passes the length check but is no packet.
    Packet p;
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("abc", nullptr, 5, &p), 0);
    Bytes b = bytesOf(p);
    b[8] = 0x05;
    b[9] = 0x00;
    b[10] = 0xFF;
    b[11] = 0xFF;
    Parsed r;
    auto out = capture([&] { r = parseBytes(b); });
    EXPECT_EQ(r.res, -1);
    EXPECT_EQ(normalize(out.err),
              kLog.err("VerIdAzav_Packet_parse", "Invalid packLen:5, must >= 20.\n"));
    VerIdAzav_Packet_free(&p);
}

TEST(PacketParse, TwoPacketsBackToBackAndTruncation)
{
    Packet a, b;
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("first", "one", 1, &a), 0);
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("second", "two", 2, &b), 0);
    Bytes both = bytesOf(a);
    const Bytes second = bytesOf(b);
    both.insert(both.end(), second.begin(), second.end());
    Parsed r = parseBytes(both);
    EXPECT_EQ(r.res, static_cast<int32_t>(a.packLen));
    EXPECT_EQ(r.key, std::string("first\0", 6));
    EXPECT_EQ(r.value, std::string("one\0", 4));
    EXPECT_EQ(r.seq, 1u);

    // One byte short of the declared length.
    Bytes cut = bytesOf(a);
    cut.pop_back();
    auto out = capture([&] { r = parseBytes(cut); });
    EXPECT_EQ(r.res, -1);
    char line[80];
    snprintf(line, sizeof(line), "if (pstInPacket->packLen:%u < packLen:%u)!\n", a.packLen - 1,
             a.packLen);
    EXPECT_EQ(normalize(out.err), kLog.err("VerIdAzav_Packet_parse", line));
    VerIdAzav_Packet_free(&a);
    VerIdAzav_Packet_free(&b);
}

TEST(PacketParse, ValueWithoutTerminatorGainsOne)
{
    KeyValue kv{2, const_cast<char *>("k"), 2, const_cast<char *>("xy")};
    Packet p;
    ASSERT_EQ(VerIdAzav_Packet_make(&kv, 0, &p), 0);
    Bytes in = bytesOf(p);
    in.resize(in.size() + 16, 0xAA); // bytes after the packet are not taken as a terminator
    const Parsed r = parseBytes(in);
    EXPECT_EQ(r.res, 24);
    EXPECT_EQ(r.valueLen, 3);
    EXPECT_EQ(r.value, std::string("xy\0", 3));
    VerIdAzav_Packet_free(&p);
}

TEST(PacketParse, RefusesBadSyncAndForgedLengths)
{
    Packet p;
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("key", "value", 4, &p), 0);
    const Bytes good = bytesOf(p); // K = 4, V = 6, 30 bytes
    VerIdAzav_Packet_free(&p);

    Bytes badSync = good;
    badSync[0] = 0x00;
    Parsed r;
    auto out = capture([&] { r = parseBytes(badSync); });
    EXPECT_EQ(r.res, -1);
    EXPECT_NE(out.out.find("at VerIdAzav_Packet_parse() SyncWord: size: 30\n"), std::string::npos);
    EXPECT_EQ(normalize(out.err).rfind(
                  kLog.err("VerIdAzav_Packet_parse",
                           "Invalid syncWord:0xfefdfcfbfbfcfd00[0xfefdfcfbfbfcfdfe].\n"),
                  0),
              0u);

    // Valid CRC but key or value lengths that reach past the packet: nothing is read outside it.
    struct Case {
        size_t off;
        uint8_t byte;
        bool forgeField; // also write 7 into the value length field the forged key points at
        std::string message;
    };
    const Case cases[] = {
        {17, 0, false, "Invalid keyLen:0.\n"},
        {17, 11, false, "Invalid keyLen:11.\n"}, // 11 + 20 > 30
        {17, 10, true, "Invalid valueLen:7.\n"}, // field then read at 28, inside the value
        {22, 7, false, "Invalid valueLen:7.\n"},
    };
    for (const Case &c : cases) {
        Bytes b = good;
        b[c.off] = c.byte;
        if (c.forgeField) {
            b[28] = 0x07;
            b[29] = 0x00;
        }
        reseal(b);
        out = capture([&] { r = parseBytes(b); });
        EXPECT_EQ(r.res, -1) << c.message;
        EXPECT_EQ(r.keyLen, 0);
        EXPECT_EQ(r.valueLen, 0);
        EXPECT_TRUE(r.key.empty());
        EXPECT_EQ(normalize(out.err), kLog.err("VerIdAzav_Packet_parse", c.message));
    }

    // Shorter than the fixed part: measured against the declared length once that can be read,
    // against the smallest packet before; and null arguments.
    out = capture([&] {
        EXPECT_EQ(parseBytes(Bytes(good.begin(), good.begin() + 19)).res, -1);
        EXPECT_EQ(parseBytes(Bytes(good.begin(), good.begin() + 12)).res, -1);
        EXPECT_EQ(parseBytes(Bytes(good.begin(), good.begin() + 11)).res, -1);
        EXPECT_EQ(parseBytes(Bytes(good.begin(), good.begin() + 5)).res, -1);
        EXPECT_EQ(VerIdAzav_Packet_parse(nullptr, nullptr, nullptr), -1);
    });
    EXPECT_EQ(
        normalize(out.err),
        kLog.err("VerIdAzav_Packet_parse", "if (pstInPacket->packLen:19 < packLen:30)!\n") +
            kLog.err("VerIdAzav_Packet_parse", "if (pstInPacket->packLen:12 < packLen:30)!\n") +
            kLog.err("VerIdAzav_Packet_parse", "if (pstInPacket->packLen:11 < packLen:20)!\n") +
            kLog.err("VerIdAzav_Packet_parse", "if (pstInPacket->packLen:5 < packLen:20)!\n") +
            kLog.err("VerIdAzav_Packet_parse",
                     "if (!pstInPacket || !pstInPacket->pPackData || !pstKeyValue || !pSeq).\n"));

    // A short buffer whose length field is broken reports the length field.
    Bytes shortBad(good.begin(), good.begin() + 15);
    shortBad[11] = 0x00;
    out = capture([&] { EXPECT_EQ(parseBytes(shortBad).res, -1); });
    EXPECT_EQ(normalize(out.err),
              kLog.err("VerIdAzav_Packet_getLen", "Invalid Packet Len:[0x1e,0x0,0xe1,0x0].\n") +
                  kLog.err("VerIdAzav_Packet_parse", "Invalid packLen:-1[0x1e,0x0,0xe1,0x0].\n"));
}

TEST(PacketParse, FillByteByByte)
{
    Packet p;
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("fill", "some value", 3, &p), 0);
    BufMgr buf;
    ASSERT_EQ(VerIdAzav_BufMgr_create(&buf, 8, 0), 0);
    for (uint32_t i = 0; i < p.packLen; ++i) {
        const int32_t res = VerIdAzav_Packet_fill(p.pPackData + i, 1, &buf);
        ASSERT_EQ(res, i + 1 == p.packLen ? 1 : 0) << i;
    }
    EXPECT_EQ(buf.dataLen, p.packLen);
    EXPECT_EQ(memcmp(buf.pBuf, p.pPackData, p.packLen), 0);

    // A bad length never completes.
    VerIdAzav_BufMgr_reset(&buf);
    Bytes bad = bytesOf(p);
    bad[11] = 0x00;
    auto out = capture([&] {
        EXPECT_EQ(VerIdAzav_Packet_fill(bad.data(), static_cast<int32_t>(bad.size()), &buf), 0);
        EXPECT_EQ(VerIdAzav_Packet_fill(bad.data(), static_cast<int32_t>(bad.size()), &buf), 0);
        EXPECT_EQ(VerIdAzav_Packet_fill(bad.data(), 0, &buf), -1);
    });
    EXPECT_NE(out.err.find("Invalid Packet Len:"), std::string::npos);
    EXPECT_NE(out.err.find("Invalid fillSize:0."), std::string::npos);

    BufMgr fixed;
    ASSERT_EQ(VerIdAzav_BufMgr_create(&fixed, 4, 1), 0);
    out = capture([&] { EXPECT_EQ(VerIdAzav_Packet_fill(p.pPackData, 5, &fixed), -1); });
    EXPECT_NE(normalize(out.err).find(
                  kLog.err("VerIdAzav_Packet_fill", "VerIdAzav_BufMgr_addData() Failed.\n")),
              std::string::npos);
    VerIdAzav_BufMgr_destroy(&fixed);
    VerIdAzav_BufMgr_destroy(&buf);
    VerIdAzav_Packet_free(&p);
}

TEST(PacketParse, PrintKeyValue)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    Packet p;
    ASSERT_EQ(VerIdAzav_Packet_makeWithKeyValue("name", "val", 6, &p), 0);
    auto out = capture([&] { EXPECT_EQ(VerIdAzav_Packet_printKeyValue("T", &p), 0); });
    EXPECT_EQ(out.out,
              contentLine(
                  "34", "@T, VerIdAzav_Packet_printKeyValue(), Key: name, Value: val, seq: 6.\n"));
    p.pPackData[20] ^= 1;
    out = capture([&] { EXPECT_EQ(VerIdAzav_Packet_printKeyValue("T", &p), 0); });
    EXPECT_NE(normalize(out.err).find(
                  kLog.err("VerIdAzav_Packet_printKeyValue", "VerIdAzav_Packet_parse() Failed!\n")),
              std::string::npos);
    VerIdAzav_Packet_free(&p);
}

// ---------------------------------------------------------------- result encoding

std::string textOf(const Packet &p)
{
    return std::string(reinterpret_cast<const char *>(p.pPackData), p.packLen);
}

TEST(PacketResult, Builders)
{
    ArgsMgr args{};
    args.count = 2;
    args.apArgs[0] = const_cast<char *>("ab");
    args.apArgs[1] = const_cast<char *>("xyz");
    Packet p{};
    ASSERT_EQ(VerIdAzav_Packet_makeResultData(&args, &p), 0);
    EXPECT_EQ(p.packLen, 14u);
    EXPECT_EQ(textOf(p), std::string("0002ab0003xyz\0", 14));
    VerIdAzav_Packet_free(&p);

    ASSERT_EQ(VerIdAzav_Packet_makeResultDataU32(255, &p), 0);
    EXPECT_EQ(textOf(p), std::string("00040xff\0", 9));
    VerIdAzav_Packet_free(&p);

    ASSERT_EQ(VerIdAzav_Packet_makeResultDataU64(0x123456789abcdefull, &p), 0);
    EXPECT_EQ(textOf(p), std::string("00110x123456789abcdef\0", 22));
    VerIdAzav_Packet_free(&p);

    const uint8_t bytes[] = {0x01, 0xAB};
    ASSERT_EQ(VerIdAzav_Packet_makeResultDataChar(bytes, 2, &p), 0);
    EXPECT_EQ(textOf(p), std::string("000401ab\0", 9));
    VerIdAzav_Packet_free(&p);

    ASSERT_EQ(VerIdAzav_Packet_makeResultData1String("hello", &p), 0);
    EXPECT_EQ(textOf(p), std::string("0005hello\0", 10));
    VerIdAzav_Packet_free(&p);

    // Empty inputs leave the output alone (1String) or empty it (argument lists).
    Packet keep{7, nullptr};
    EXPECT_EQ(VerIdAzav_Packet_makeResultData1String("", &keep), 0);
    EXPECT_EQ(VerIdAzav_Packet_makeResultData1String(nullptr, &keep), 0);
    EXPECT_EQ(VerIdAzav_Packet_makeResultDataChar(bytes, 0, &keep), 0);
    EXPECT_EQ(keep.packLen, 7u);
    EXPECT_EQ(VerIdAzav_Packet_makeResultData(nullptr, &keep), 0);
    EXPECT_EQ(keep.packLen, 0u);
    ArgsMgr none{};
    keep.packLen = 7;
    auto out = capture([&] { EXPECT_EQ(VerIdAzav_Packet_makeResultData(&none, &keep), 0); });
    EXPECT_EQ(keep.packLen, 0u);
    EXPECT_EQ(normalize(out.err),
              kLog.err("VerIdAzav_Packet_makeResultData", "if (pstArgsMgr->count: 0 <= 0)\n"));

    // Entries that cannot be encoded are refused rather than read.
    ArgsMgr holes{};
    holes.count = 2;
    holes.apArgs[0] = const_cast<char *>("a");
    ArgsMgr tooMany{};
    tooMany.count = 10;
    out = capture([&] {
        EXPECT_EQ(VerIdAzav_Packet_makeResultData(&holes, &p), -1);
        EXPECT_EQ(VerIdAzav_Packet_makeResultData(&tooMany, &p), -1);
    });
    EXPECT_EQ(normalize(out.err),
              kLog.err("VerIdAzav_Packet_makeResultData", "if (!pstArgsMgr->apArgs[1])\n") +
                  kLog.err("VerIdAzav_Packet_makeResultData", "if (pstArgsMgr->count: 10 > 9)\n"));
}

TEST(PacketResult, ParseArgs)
{
    struct Case {
        const char *text;
        int32_t res;
        std::vector<const char *> args; // null for an absent argument
        std::string err;
    };
    std::string twelve;
    for (int i = 0; i < 12; ++i)
        twelve += "0002" + std::string(1, static_cast<char>('a' + i)) + "!";
    const Case cases[] = {
        {"0002ab0003xyz", 0, {"ab", "xyz"}, ""},
        {"0006vynull", 0, {nullptr}, ""},
        {"0006VYNull0001z", 0, {nullptr, "z"}, ""},
        {twelve.c_str(),
         0,
         {"a!", "b!", "c!", "d!", "e!", "f!", "g!", "h!", "i!"},
         ""}, // no more than 9
        {"0010ab", 0, {}, "len: 16 > totalLen: 2 + 1!\n"},
        {"0002ab0010xyz", 0, {"ab"}, "len: 16 > totalLen: 3 + 1!\n"},
        {"0003ab", 0, {"ab"}, ""},                 // a length one past the end is accepted
        {"0005 ab \t0003 c ", 0, {"ab", "c"}, ""}, // trimmed both sides
        {"0002ab0", 0, {"ab0"}, ""},               // too short for another item
        // A signed length text never steps backwards out of the text.
        {"-FFFabcdefgh", 0, {}, "len: -4095 > totalLen: 8 + 1!\n"},
        {"0002ab-001xyz", 0, {"ab"}, "len: -1 > totalLen: 3 + 1!\n"},
        {"", -1, {}, ""},
        {nullptr, -1, {}, ""},
    };
    for (const Case &c : cases) {
        std::string buf = c.text ? c.text : "";
        ArgsMgr args;
        memset(&args, 0x5A, sizeof(args));
        int32_t res = 0;
        auto out = capture(
            [&] { res = VerIdAzav_Packet_parseArgs(c.text ? buf.data() : nullptr, &args); });
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(res, c.res);
        ASSERT_EQ(args.count, c.args.size());
        for (size_t i = 0; i < c.args.size(); ++i) {
            if (c.args[i])
                EXPECT_STREQ(args.apArgs[i], c.args[i]) << i;
            else
                EXPECT_EQ(args.apArgs[i], nullptr) << i;
        }
        EXPECT_EQ(normalize(out.err),
                  c.err.empty() ? "" : kLog.err("VerIdAzav_Packet_parseArgs", c.err));
    }

    // Round trip through the result encoding.
    ArgsMgr args{};
    args.count = 3;
    args.apArgs[0] = const_cast<char *>("0x10");
    args.apArgs[1] = const_cast<char *>("");
    args.apArgs[2] = const_cast<char *>("/tmp/out.bin");
    Packet p{};
    ASSERT_EQ(VerIdAzav_Packet_makeResultData(&args, &p), 0);
    ArgsMgr back;
    ASSERT_EQ(VerIdAzav_Packet_parseArgs(reinterpret_cast<char *>(p.pPackData), &back), 0);
    ASSERT_EQ(back.count, 3);
    EXPECT_STREQ(back.apArgs[0], "0x10");
    EXPECT_STREQ(back.apArgs[1], "");
    EXPECT_STREQ(back.apArgs[2], "/tmp/out.bin");
    VerIdAzav_Packet_free(&p);
}

TEST(PacketResult, PrintArgsMgr)
{
    LogLevelGuard g(0xFFFFFFFFu, 0);
    ArgsMgr args{};
    args.count = 2;
    args.apArgs[0] = const_cast<char *>("ab");
    auto out = capture([&] { VerIdAzav_Packet_printArgsMgr("T", &args); });
    EXPECT_EQ(out.out, contentLine("34", "@T, VerIdAzav_Packet_printArgsMgr: 2.") +
                           contentLine("34", "\t#0, ab") + contentLine("34", "\t#1, (null)") +
                           contentLine("34", "\n"));
}

// ---------------------------------------------------------------- payload helpers

Packet bytesPacket(const char *text)
{
    return Packet{static_cast<uint32_t>(strlen(text)),
                  reinterpret_cast<uint8_t *>(const_cast<char *>(text))};
}

TEST(PacketPayload, FindMatchPos)
{
    Packet pat = bytesPacket("aaa");
    EXPECT_EQ(VerIdAzav_Packet_findMatchPos("aaa", 3, &pat), 0);
    pat = bytesPacket("end");
    EXPECT_EQ(VerIdAzav_Packet_findMatchPos("xxxxend", 7, &pat), 4);
    EXPECT_EQ(VerIdAzav_Packet_findMatchPos("xxxxen", 6, &pat), -1);
    pat = bytesPacket("\0b");
    pat.packLen = 2;
    EXPECT_EQ(VerIdAzav_Packet_findMatchPos("a\0a\0b", 5, &pat), 3);

    auto out = capture([&] {
        Packet longer = bytesPacket("abcd");
        EXPECT_EQ(VerIdAzav_Packet_findMatchPos("abc", 3, &longer), -1);
        Packet empty{0, nullptr};
        EXPECT_EQ(VerIdAzav_Packet_findMatchPos("abc", 3, &empty), -1);
    });
    EXPECT_EQ(normalize(out.err),
              kLog.err("VerIdAzav_Packet_findMatchPos",
                       "if (pstMatch->packLen:4 <= 0 || pstMatch->packLen > nDataLen: 3)\n") +
                  kLog.err("VerIdAzav_Packet_findMatchPos",
                           "if (pstMatch->packLen:0 <= 0 || pstMatch->packLen > nDataLen: 3)\n"));
}

TEST(PacketPayload, Modify)
{
    const char old[] = "name=abc;";
    Packet ends[2] = {bytesPacket("|"), bytesPacket(";")};
    PackModify m{0, bytesPacket("xy"), bytesPacket("name="), 1, &ends[1]};
    char dst[32];
    ASSERT_EQ(VerIdAzav_Packet_modify(old, 9, dst, sizeof(dst), &m), 8);
    EXPECT_EQ(std::string(dst, 8), "name=xy;");
    m.bReplaceStart = 1;
    ASSERT_EQ(VerIdAzav_Packet_modify(old, 9, dst, sizeof(dst), &m), 3);
    EXPECT_EQ(std::string(dst, 3), "xy;");

    // The second end pattern is used when only it occurs (the first one's miss is logged).
    m.bReplaceStart = 0;
    m.nMatchEndCount = 2;
    m.pstMatchEnd = ends;
    int32_t res = 0;
    auto out = capture([&] { res = VerIdAzav_Packet_modify("name=abc;rest", 13, dst, 32, &m); });
    ASSERT_EQ(res, 12);
    EXPECT_EQ(std::string(dst, 12), "name=xy;rest");
    EXPECT_NE(out.out.find("VerIdAzav_Packet_findMatchPos() OK <MatchEnd>!"), std::string::npos);

    // Equal data: nothing written.
    m.stNewData = bytesPacket("abc");
    memset(dst, '#', sizeof(dst));
    out = capture([&] { res = VerIdAzav_Packet_modify(old, 9, dst, 32, &m); });
    EXPECT_EQ(res, 0);
    EXPECT_EQ(dst[0], '#');
    EXPECT_NE(out.out.find("Is the same!"), std::string::npos);

    struct Case {
        const char *data;
        int32_t cap;
        PackModify mod;
        std::string message;
    };
    Packet start = bytesPacket("name=");
    const Case cases[] = {
        {old,
         0,
         {0, bytesPacket("xy"), start, 1, &ends[1]},
         "if (!pOldData || !pNewData || nNewDataLenMax < 0 || !pstPackModify)\n"},
        {old, 32, {0, Packet{0, nullptr}, start, 1, &ends[1]}, "if (pstNewData->count: 0 <= 0)\n"},
        {"nam=abc;",
         32,
         {0, bytesPacket("xy"), start, 1, &ends[1]},
         "VerIdAzav_Packet_findMatchPos() Failed <MatchStart>!\n"},
        {"abcname=", 32, {0, bytesPacket("xy"), start, 1, &ends[1]}, "nRmdLen: 0 <= 0\n"},
        {"name=abc",
         32,
         {0, bytesPacket("xy"), start, 1, &ends[1]},
         "Not Find End Matched Data!\n"},
        {old, 32, {0, bytesPacket("xy"), start, 0, nullptr}, "Not Find End Matched Data!\n"},
        {old,
         7,
         {0, bytesPacket("xy"), start, 1, &ends[1]},
         "Too small nNewDataLenMax: 7, must be >= 8!\n"},
    };
    for (const Case &c : cases) {
        out = capture([&] {
            EXPECT_EQ(VerIdAzav_Packet_modify(c.data, static_cast<uint32_t>(strlen(c.data)), dst,
                                              c.cap, &c.mod),
                      -1);
        });
        EXPECT_EQ(normalize(out.err), kLog.err("VerIdAzav_Packet_modify", c.message));
    }
}

TEST(PacketPayload, ParseStringToChar)
{
    uint8_t *p = nullptr;
    ASSERT_EQ(VerIdAzav_Packet_parseStringToChar("01aBff", &p), 3);
    EXPECT_EQ(Bytes(p, p + 3), (Bytes{0x01, 0xAB, 0xFF}));
    free(p);
    // An odd last character is ignored; a pair stops at its first non-digit.
    ASSERT_EQ(VerIdAzav_Packet_parseStringToChar("7g-zA", &p), 2);
    EXPECT_EQ(Bytes(p, p + 2), (Bytes{0x07, 0x00}));
    free(p);
    ASSERT_EQ(VerIdAzav_Packet_parseStringToChar("", &p), 0);
    free(p);
}

} // namespace packet_test
