// SPDX-License-Identifier: MIT
// Base64 with the standard alphabet and "=" padding. Both directions work on whole groups per
// iteration through tables: encoding looks up the two 12-bit halves of a 24-bit group in a table
// of character pairs, decoding ORs four per-position tables into the 24-bit group, one of whose
// bits marks a pad character.
#include <string.h>

#include <array>
#include <bit>

#include "internal/log.hpp"
#include "veridazav/base64.h"

namespace
{

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr char kPad = kAlphabet[64];

// Two characters for 12 bits, stored so that copying the entry writes them in order.
using PairTable = std::array<uint16_t, 4096>;

constexpr PairTable makePairTable()
{
    PairTable t{};
    for (unsigned i = 0; i < 4096; ++i) {
        const unsigned first = static_cast<unsigned char>(kAlphabet[i >> 6]);
        const unsigned second = static_cast<unsigned char>(kAlphabet[i & 63]);
        t[i] = static_cast<uint16_t>(
            std::endian::native == std::endian::little ? first | second << 8 : first << 8 | second);
    }
    return t;
}

constexpr PairTable kPairs = makePairTable();

// Set in a decoded group when its second, third or fourth character is the pad.
constexpr uint32_t kPadMark = 0x80000000u;

constexpr uint32_t valueOf(unsigned c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0; // any other byte, the pad included
}

using DecodeTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr DecodeTables makeDecodeTables()
{
    DecodeTables t{};
    for (unsigned c = 0; c < 256; ++c)
        for (int pos = 0; pos < 4; ++pos)
            t[pos][c] = (valueOf(c) << (18 - 6 * pos)) |
                        (pos > 0 && c == static_cast<unsigned char>(kPad) ? kPadMark : 0);
    return t;
}

constexpr DecodeTables kDecode = makeDecodeTables();

inline unsigned char byteAt(const char *s, int i)
{
    return static_cast<unsigned char>(s[i]);
}

inline uint32_t group(const char *s)
{
    return kDecode[0][byteAt(s, 0)] | kDecode[1][byteAt(s, 1)] | kDecode[2][byteAt(s, 2)] |
           kDecode[3][byteAt(s, 3)];
}

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_Base64_encode(const void *pSrc, int32_t nSrcLen, char *pDst,
                                       int32_t nDstLen)
{
    if (!pSrc || !pDst || nSrcLen < 0)
        return -1;
    const long long encLen = (static_cast<long long>(nSrcLen) + 2) / 3 * 4;
    if (nDstLen <= encLen) {
        VY_LOG_ERR("nDstLen must be >= encLen + 1: %lld", encLen + 1);
        return -1;
    }
    const unsigned char *s = static_cast<const unsigned char *>(pSrc);
    char *d = pDst;
    int32_t n = nSrcLen;
    // Two groups per iteration from one 8-byte load (of which 6 bytes are used) while 8 remain.
    for (; n >= 8; n -= 6, s += 6, d += 8) {
        uint64_t w;
        memcpy(&w, s, 8);
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap64(w);
        const uint16_t c[4] = {kPairs[w >> 52], kPairs[(w >> 40) & 4095], kPairs[(w >> 28) & 4095],
                               kPairs[(w >> 16) & 4095]};
        memcpy(d, c, 8);
    }
    for (; n >= 3; n -= 3, s += 3, d += 4) {
        const uint32_t v =
            static_cast<uint32_t>(s[0]) << 16 | static_cast<uint32_t>(s[1]) << 8 | s[2];
        memcpy(d, &kPairs[v >> 12], 2);
        memcpy(d + 2, &kPairs[v & 4095], 2);
    }
    if (n == 1) {
        d[0] = kAlphabet[s[0] >> 2];
        d[1] = kAlphabet[(s[0] & 3) << 4];
        d[2] = kPad;
        d[3] = kPad;
        d += 4;
    } else if (n == 2) {
        d[0] = kAlphabet[s[0] >> 2];
        d[1] = kAlphabet[(s[0] & 3) << 4 | s[1] >> 4];
        d[2] = kAlphabet[(s[1] & 15) << 2];
        d[3] = kPad;
        d += 4;
    }
    *d = '\0';
    return 0;
}

VY_API int32_t VerIdAzav_Base64_decode(const char *pSrc, uint32_t nSrcLen, void *pDst,
                                       int32_t nDstLen)
{
    if (!pSrc || !pDst)
        return -1;
    if (nSrcLen % 4) {
        VY_LOG_ERR("Src len must aligned to 4, len: %u.", nSrcLen);
        return -1;
    }
    const long long need = static_cast<long long>(nSrcLen / 4) * 3;
    if (nDstLen < need) {
        VY_LOG_ERR("nDstLen: %d must >= %lld.", nDstLen, need);
        return -1;
    }
    const char *s = pSrc;
    unsigned char *d = static_cast<unsigned char *>(pDst);
    const char *const end = s + nSrcLen;
    int32_t index = 0;
    for (; s != end; s += 4) {
        const uint32_t v = group(s);
        if (v & kPadMark) {
            // The group holding the first pad: its bytes are written up to the partial one.
            const uint32_t a = valueOf(byteAt(s, 0)), b = valueOf(byteAt(s, 1)),
                           c = valueOf(byteAt(s, 2));
            d[index] = static_cast<unsigned char>(a << 2);
            if (s[1] == kPad) {
                VY_LOG_DBG("if (*pSrc == '=') <1>\n");
                break;
            }
            d[index] |= static_cast<unsigned char>(b >> 4);
            d[index + 1] = static_cast<unsigned char>(b << 4);
            if (s[2] == kPad) {
                index += 1;
                VY_LOG_DBG("if (*pSrc == '=') <2>\n");
                break;
            }
            d[index + 1] |= static_cast<unsigned char>(c >> 2);
            d[index + 2] = static_cast<unsigned char>(c << 6);
            index += 2;
            VY_LOG_DBG("if (*pSrc == '=') <3>\n");
            break;
        }
        if (end - s > 4) {
            // Not the last group: one 4-byte store; the next group overwrites its fourth byte.
            uint32_t w = v << 8;
            if constexpr (std::endian::native == std::endian::little)
                w = __builtin_bswap32(w);
            memcpy(d + index, &w, 4);
        } else {
            d[index] = static_cast<unsigned char>(v >> 16);
            d[index + 1] = static_cast<unsigned char>(v >> 8);
            d[index + 2] = static_cast<unsigned char>(v);
        }
        index += 3;
    }
    VY_LOG_DBG("index: %d.\n", index);
    return index;
}

} // extern "C"
