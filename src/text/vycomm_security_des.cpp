// SPDX-License-Identifier: MIT
// DES and triple DES in electronic-codebook form with this library's bit numbering: bit i of a
// block is bit i mod 8 (least significant first) of byte i / 8, so a block read little-endian has
// bit i at position i; S-boxes give their bits least significant first, and the halves are not
// exchanged before IP^-1. Per block everything is table-driven (IP and IP^-1 by bytes, rounds by
// combined S-box + P tables, the key schedule by nibble tables for PC-1 and PC-2), all built at
// compile time from the published tables. No state between calls; prints nothing.
#include <string.h>

#include <array>
#include <bit>

#include "internal/byte_order.hpp"
#include "veridazav/security.h"

namespace
{

// ---------------------------------------------------------------- published tables (1-based)

constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// ---------------------------------------------------------------- tables built from them

// Output bit k of a permutation is input bit (table[k] - 1).
template <size_t N> constexpr uint64_t permute(const uint8_t (&table)[N], uint64_t in)
{
    uint64_t out = 0;
    for (size_t k = 0; k < N; ++k)
        out |= ((in >> (table[k] - 1)) & 1u) << k;
    return out;
}

// IP and IP^-1 move the bits of one input byte together: input byte j lands where byte 0 (IP)
// or byte 4 (IP^-1) lands, shifted by a fixed amount. So one 256-entry table per permutation
// and a shift per byte do it; the structure is checked below for every bit.
constexpr int kIpShift[8] = {0, -1, -2, -3, -4, -5, -6, -7};
constexpr int kFpShift[8] = {1, 3, 5, 7, 0, 2, 4, 6};

constexpr uint64_t shifted(uint64_t v, int s)
{
    return s >= 0 ? v << s : v >> -s;
}

using ByteTable = std::array<uint64_t, 256>;

constexpr ByteTable makeByteTable(const uint8_t (&table)[64], int baseByte)
{
    ByteTable t{};
    for (unsigned v = 0; v < 256; ++v)
        t[v] = permute(table, static_cast<uint64_t>(v) << (8 * baseByte));
    return t;
}

constexpr ByteTable kIpTable = makeByteTable(kIp, 0);
constexpr ByteTable kFpTable = makeByteTable(kFp, 4);

constexpr bool structureHolds(const uint8_t (&table)[64], const ByteTable &t, const int (&s)[8])
{
    for (int i = 0; i < 64; ++i)
        if (permute(table, uint64_t{1} << i) != shifted(t[1u << (i % 8)], s[i / 8]))
            return false;
    return true;
}
static_assert(structureHolds(kIp, kIpTable, kIpShift), "IP byte structure");
static_assert(structureHolds(kFp, kFpTable, kFpShift), "IP^-1 byte structure");

inline uint64_t ip(uint64_t x)
{
    uint64_t y = 0;
    for (int j = 0; j < 8; ++j)
        y |= kIpTable[(x >> (8 * j)) & 0xFF] >> j;
    return y;
}

inline uint64_t fp(uint64_t x)
{
    uint64_t y = 0;
    for (int j = 0; j < 8; ++j)
        y |= kFpTable[(x >> (8 * j)) & 0xFF] << kFpShift[j];
    return y;
}

// Round function. S-box g reads E bits 6g..6g+5, which are R bits 4g-1..4g+4 (mod 32): those are
// bits 0..5 of R rotated right by 4g-1. Rotating left by 1 puts the inputs of boxes 0, 2, 4, 6 at
// bits 0, 8, 16, 24; rotating right by 3 does the same for boxes 1, 3, 5, 7. The round key is
// kept in that layout, and each box's 64 entries hold P of its four output bits.
using SpTable = std::array<std::array<uint32_t, 64>, 8>;

constexpr SpTable makeSp()
{
    SpTable sp{};
    for (int g = 0; g < 8; ++g)
        for (unsigned u = 0; u < 64; ++u) {
            const unsigned c0 = u & 1, c1 = (u >> 1) & 1, c2 = (u >> 2) & 1, c3 = (u >> 3) & 1,
                           c4 = (u >> 4) & 1, c5 = (u >> 5) & 1;
            const unsigned row = 2 * c0 + c5, col = 8 * c1 + 4 * c2 + 2 * c3 + c4;
            const uint64_t s = static_cast<uint64_t>(kS[g][16 * row + col]) << (4 * g);
            sp[g][u] = static_cast<uint32_t>(permute(kP, s));
        }
    return sp;
}

constexpr SpTable kSp = makeSp();

// The E table is what the rotations above assume.
constexpr bool expansionHolds()
{
    for (int g = 0; g < 8; ++g)
        for (int t = 0; t < 6; ++t)
            if (kE[6 * g + t] - 1 != (4 * g - 1 + t + 32) % 32)
                return false;
    return true;
}
static_assert(expansionHolds(), "E layout");

struct RoundKey {
    uint32_t a; // boxes 0, 2, 4, 6 at bits 0, 8, 16, 24
    uint32_t b; // boxes 1, 3, 5, 7
};

struct Schedule {
    RoundKey k[16];
};

inline uint32_t f(uint32_t r, RoundKey k)
{
    const uint32_t a = std::rotl(r, 1) ^ k.a;
    const uint32_t b = std::rotr(r, 3) ^ k.b;
    return kSp[0][a & 63] ^ kSp[2][(a >> 8) & 63] ^ kSp[4][(a >> 16) & 63] ^
           kSp[6][(a >> 24) & 63] ^ kSp[1][b & 63] ^ kSp[3][(b >> 8) & 63] ^
           kSp[5][(b >> 16) & 63] ^ kSp[7][(b >> 24) & 63];
}

// Key schedule: PC-1 by nibble tables into C (bits 0..27) and D (bits 28..55); PC-2 reads only C
// for round-key bits 0..23 and only D for bits 24..47, so each half has its own nibble tables,
// which give the round key directly in the layout of f.
using NibbleTable = std::array<std::array<uint64_t, 16>, 16>;

constexpr NibbleTable makePc1()
{
    NibbleTable t{};
    for (int n = 0; n < 16; ++n)
        for (unsigned v = 0; v < 16; ++v)
            t[n][v] = permute(kPc1, static_cast<uint64_t>(v) << (4 * n));
    return t;
}

// Round-key bit k (box k / 6, input t = k % 6) in the layout of RoundKey, a in bits 0..31 and b
// in bits 32..63.
constexpr uint64_t layout(uint64_t key48)
{
    uint64_t out = 0;
    for (int k = 0; k < 48; ++k) {
        const int g = k / 6, t = k % 6;
        const int pos = (g % 2 ? 32 : 0) + 8 * (g / 2) + t;
        out |= ((key48 >> k) & 1u) << pos;
    }
    return out;
}

using HalfTable = std::array<std::array<uint64_t, 16>, 7>;

constexpr HalfTable makePc2(int half)
{
    HalfTable t{};
    for (int n = 0; n < 7; ++n)
        for (unsigned v = 0; v < 16; ++v)
            t[n][v] = layout(permute(kPc2, static_cast<uint64_t>(v) << (28 * half + 4 * n)));
    return t;
}

constexpr bool pc2SplitHolds()
{
    for (int k = 0; k < 48; ++k)
        if ((kPc2[k] <= 28) != (k < 24))
            return false;
    return true;
}
static_assert(pc2SplitHolds(), "PC-2 halves");

constexpr NibbleTable kPc1Table = makePc1();
constexpr HalfTable kPc2C = makePc2(0);
constexpr HalfTable kPc2D = makePc2(1);

constexpr uint32_t kMask28 = 0x0FFFFFFFu;

void makeSchedule(Schedule &ks, uint64_t key)
{
    uint64_t cd = 0;
    for (int n = 0; n < 16; ++n)
        cd |= kPc1Table[n][(key >> (4 * n)) & 15];
    uint32_t c = static_cast<uint32_t>(cd) & kMask28;
    uint32_t d = static_cast<uint32_t>(cd >> 28) & kMask28;
    for (int i = 0; i < 16; ++i) {
        // Toward position 0: a right rotation of the 28-bit halves.
        const unsigned s = kShifts[i];
        c = ((c >> s) | (c << (28 - s))) & kMask28;
        d = ((d >> s) | (d << (28 - s))) & kMask28;
        uint64_t k = 0;
        for (int n = 0; n < 7; ++n)
            k |= kPc2C[n][(c >> (4 * n)) & 15] | kPc2D[n][(d >> (4 * n)) & 15];
        ks.k[i] = {static_cast<uint32_t>(k), static_cast<uint32_t>(k >> 32)};
    }
}

// The rounds between IP and IP^-1; l and r are the halves in place (see the pairing below).
inline void encryptRounds(uint32_t &l, uint32_t &r, const Schedule &ks)
{
    // (L, R) <- (R, L ^ f(R, K)) twice, without moving the halves.
    for (int i = 0; i < 16; i += 2) {
        l ^= f(r, ks.k[i]);
        r ^= f(l, ks.k[i + 1]);
    }
}

inline void decryptRounds(uint32_t &l, uint32_t &r, const Schedule &ks)
{
    // (L, R) <- (R ^ f(L, K), L) twice, keys from the 16th down.
    for (int i = 15; i > 0; i -= 2) {
        r ^= f(l, ks.k[i]);
        l ^= f(r, ks.k[i - 1]);
    }
}

struct Keys {
    Schedule k1;
    Schedule k2;
    bool triple;
};

template <bool Encrypt> void run(uint8_t *out, const uint8_t *in, size_t blocks, const Keys &keys)
{
    for (size_t j = 0; j < blocks; ++j, in += 8, out += 8) {
        const uint64_t x = ip(vy::load64le(in));
        uint32_t l = static_cast<uint32_t>(x), r = static_cast<uint32_t>(x >> 32);
        // Between the stages of triple mode IP^-1 and IP cancel.
        if (Encrypt) {
            encryptRounds(l, r, keys.k1);
            if (keys.triple) {
                decryptRounds(l, r, keys.k2);
                encryptRounds(l, r, keys.k1);
            }
        } else {
            decryptRounds(l, r, keys.k1);
            if (keys.triple) {
                encryptRounds(l, r, keys.k2);
                decryptRounds(l, r, keys.k1);
            }
        }
        vy::store64le(out, fp(l | static_cast<uint64_t>(r) << 32));
    }
}

template <bool Encrypt>
int32_t cipher(void *pOut, const void *pIn, int32_t len, const void *pKey, uint32_t keyLen)
{
    if (!pOut || !pIn || !pKey || len <= 0)
        return -1;
    uint8_t key[16] = {0};
    memcpy(key, pKey, keyLen < 16 ? keyLen : 16);
    Keys keys;
    keys.triple = keyLen >= 9;
    makeSchedule(keys.k1, vy::load64le(key));
    if (keys.triple)
        makeSchedule(keys.k2, vy::load64le(key + 8));
    run<Encrypt>(static_cast<uint8_t *>(pOut), static_cast<const uint8_t *>(pIn),
                 (static_cast<size_t>(len) + 7) / 8, keys);
    // Key material does not outlive the call.
    explicit_bzero(key, sizeof key);
    explicit_bzero(&keys, sizeof keys);
    return 0;
}

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_SecurityDes_encrypt(void *pOut, const void *pIn, int32_t len,
                                             const void *pKey, uint32_t keyLen)
{
    return cipher<true>(pOut, pIn, len, pKey, keyLen);
}

VY_API int32_t VerIdAzav_SecurityDes_decrypt(void *pOut, const void *pIn, int32_t len,
                                             const void *pKey, uint32_t keyLen)
{
    return cipher<false>(pOut, pIn, len, pKey, keyLen);
}

} // extern "C"
