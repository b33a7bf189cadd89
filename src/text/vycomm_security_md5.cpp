// SPDX-License-Identifier: MIT
// Digests built on MD5: the three-text digest, the eight-character digest and the V11 digest.
// The fixed text of the three-text digest and the chaining values of the V11 digest are settings
// of the build (compile definitions of the library target); they are never printed.
#include <string.h>

#include "internal/log.hpp"
#include "internal/md5.hpp"
#include "veridazav/security.h"

#if !defined(VY_MD5_FIXED_TEXT) || !defined(VY_MD5_V11_A) || !defined(VY_MD5_V11_B) ||             \
    !defined(VY_MD5_V11_C) || !defined(VY_MD5_V11_D)
#error "the digest settings VY_MD5_FIXED_TEXT and VY_MD5_V11_A..D come from the build"
#endif

namespace
{

constexpr char kFixedText[] = VY_MD5_FIXED_TEXT;
static_assert(sizeof kFixedText == 6, "the fixed text has 5 characters");

constexpr uint32_t kV11Init[4] = {VY_MD5_V11_A, VY_MD5_V11_B, VY_MD5_V11_C, VY_MD5_V11_D};

constexpr char kLower[] = "0123456789abcdef";
constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kAlphabet62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Two digits per byte, then a terminator.
void toHex(char *pOut, const uint8_t *p, int n, const char *digits)
{
    for (int i = 0; i < n; ++i) {
        pOut[2 * i] = digits[p[i] >> 4];
        pOut[2 * i + 1] = digits[p[i] & 15];
    }
    pOut[2 * n] = '\0';
}

// 32 lower-case digits of the MD5 of the parts, one zero byte appended.
void hexDigest(char (&hex)[33], const void *a, size_t aLen, const void *b = nullptr,
               size_t bLen = 0, const void *c = nullptr, size_t cLen = 0)
{
    static const uint8_t zero = 0;
    vy::Md5 ctx;
    vy::md5Init(ctx);
    vy::md5Update(ctx, a, aLen);
    vy::md5Update(ctx, b, bLen);
    vy::md5Update(ctx, c, cLen);
    vy::md5Update(ctx, &zero, 1);
    uint8_t d[16];
    vy::md5Final(ctx, d);
    toHex(hex, d, 16, kLower);
}

} // namespace

extern "C" {

VY_API int32_t VerIdAzav_SecurityMD5_encrypt(const char *pText1, const char *pText2,
                                             const char *pText3, char *pOut)
{
    VY_GUARD(!pText1, "\r\n Para 1 error \r\n", 0);
    VY_GUARD(!pText2, "\r\n Para 2 error \r\n", 0);
    VY_GUARD(!pText3, "\r\n Para 3 error \r\n", 0);
    VY_GUARD(!pOut, "\r\n Para 4 error \r\n", 0);
    char d1[33], d2[33], d3[33];
    hexDigest(d1, pText1, strlen(pText1), kFixedText, 5);
    hexDigest(d2, pText2, strlen(pText2));
    hexDigest(d3, d1, 32, pText3, strlen(pText3), d2, 32);
    memcpy(pOut, d3, 10);
    memcpy(pOut + 10, d3 + 20, 5);
    return 0;
}

VY_API int32_t VerIdAzav_SecurityMD5_encrypt8B(char *pOut, const char *pText)
{
    if (!pOut || !pText)
        return 0;
    uint8_t d[16];
    vy::md5(pText, strlen(pText), d);
    for (int i = 0; i < 8; ++i)
        pOut[i] = kAlphabet62[(d[2 * i] + d[2 * i + 1]) % 62];
    return 0;
}

VY_API int32_t VerIdAzav_SecurityMD5_encryptV11(char *pOut, const char *pText, int32_t form)
{
    if (!pOut || !pText || form < 0 || form > 3)
        return 0;
    uint8_t d[16];
    vy::md5(pText, strlen(pText), d, kV11Init);
    const char *digits = form % 2 ? kUpper : kLower;
    if (form < 2)
        toHex(pOut, d + 4, 8, digits);
    else
        toHex(pOut, d, 16, digits);
    return 0;
}

} // extern "C"
