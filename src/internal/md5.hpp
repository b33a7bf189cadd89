// SPDX-License-Identifier: MIT
// The message digest of RFC 1321 with a selectable set of initial chaining values. Everything
// here is inline so that the tests and benchmarks run the very code the library runs. Words are
// read and the length is written little-endian on every host.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>

#include "internal/byte_order.hpp"

namespace vy
{

// The chaining values RFC 1321 starts from.
inline constexpr uint32_t kMd5Init[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Running state of one digest. state holds the chain over the whole 64-byte blocks hashed so far;
// block holds the bytes left over, of which the first count & 63 are valid. After 70 bytes count
// is 70, one block is in the chain and 6 bytes wait in block. md5Init must run before the first
// md5Update.
struct Md5 {
    uint32_t state[4];
    uint64_t count; // bytes taken so far
    uint8_t block[64];
};

namespace md5_detail
{

// One step: the message word and the constant are added first, off the chain through a.
#define VY_MD5_STEP(f, a, b, c, d, k, t, s)                                                        \
    do {                                                                                           \
        a += (k) + (t);                                                                            \
        a += f(b, c, d);                                                                           \
        a = std::rotl(a, s) + (b);                                                                 \
    } while (0)
// Each function takes the newest value x last, so that the other terms are ready early; the two
// halves of G never share a bit, so they may be added one by one.
#define VY_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// Where a bit of z is 1 the result takes the bit of x, else that of y. With x = 1100, y = 1010 and
// z = 0110 the halves are 0100 and 1000, and their sum 1100 equals their OR.
#define VY_MD5_G(x, y, z) (((z) & (x)) + (~(z) & (y)))
#define VY_MD5_H(x, y, z) ((x) ^ ((y) ^ (z)))
#define VY_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Folds n blocks of 64 bytes at p into the chain. The chain stays in locals from block to block
// and is written back once at the end; n = 0 leaves it unchanged.
inline void blocks(uint32_t state[4], const uint8_t *p, size_t n)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; n; --n, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = vy::load32le(p + 4 * i);
        // Kept for the additions after the 64 steps, since the steps overwrite a to d.
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

        // First round: the words are taken in order. The roles of a, b, c and d shift by one place
        // per step, so they line up again after four steps and no value has to be moved between
        // the variables.
        VY_MD5_STEP(VY_MD5_F, a, b, c, d, x[0], 0xd76aa478u, 7);
        VY_MD5_STEP(VY_MD5_F, d, a, b, c, x[1], 0xe8c7b756u, 12);
        VY_MD5_STEP(VY_MD5_F, c, d, a, b, x[2], 0x242070dbu, 17);
        VY_MD5_STEP(VY_MD5_F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
        VY_MD5_STEP(VY_MD5_F, a, b, c, d, x[4], 0xf57c0fafu, 7);
        VY_MD5_STEP(VY_MD5_F, d, a, b, c, x[5], 0x4787c62au, 12);
        VY_MD5_STEP(VY_MD5_F, c, d, a, b, x[6], 0xa8304613u, 17);
        VY_MD5_STEP(VY_MD5_F, b, c, d, a, x[7], 0xfd469501u, 22);
        VY_MD5_STEP(VY_MD5_F, a, b, c, d, x[8], 0x698098d8u, 7);
        VY_MD5_STEP(VY_MD5_F, d, a, b, c, x[9], 0x8b44f7afu, 12);
        VY_MD5_STEP(VY_MD5_F, c, d, a, b, x[10], 0xffff5bb1u, 17);
        VY_MD5_STEP(VY_MD5_F, b, c, d, a, x[11], 0x895cd7beu, 22);
        VY_MD5_STEP(VY_MD5_F, a, b, c, d, x[12], 0x6b901122u, 7);
        VY_MD5_STEP(VY_MD5_F, d, a, b, c, x[13], 0xfd987193u, 12);
        VY_MD5_STEP(VY_MD5_F, c, d, a, b, x[14], 0xa679438eu, 17);
        VY_MD5_STEP(VY_MD5_F, b, c, d, a, x[15], 0x49b40821u, 22);

        // Second round: step i (from 0) takes word (5i + 1) mod 16, hence 1, 6, 11, 0.
        VY_MD5_STEP(VY_MD5_G, a, b, c, d, x[1], 0xf61e2562u, 5);
        VY_MD5_STEP(VY_MD5_G, d, a, b, c, x[6], 0xc040b340u, 9);
        VY_MD5_STEP(VY_MD5_G, c, d, a, b, x[11], 0x265e5a51u, 14);
        VY_MD5_STEP(VY_MD5_G, b, c, d, a, x[0], 0xe9b6c7aau, 20);
        VY_MD5_STEP(VY_MD5_G, a, b, c, d, x[5], 0xd62f105du, 5);
        VY_MD5_STEP(VY_MD5_G, d, a, b, c, x[10], 0x02441453u, 9);
        VY_MD5_STEP(VY_MD5_G, c, d, a, b, x[15], 0xd8a1e681u, 14);
        VY_MD5_STEP(VY_MD5_G, b, c, d, a, x[4], 0xe7d3fbc8u, 20);
        VY_MD5_STEP(VY_MD5_G, a, b, c, d, x[9], 0x21e1cde6u, 5);
        VY_MD5_STEP(VY_MD5_G, d, a, b, c, x[14], 0xc33707d6u, 9);
        VY_MD5_STEP(VY_MD5_G, c, d, a, b, x[3], 0xf4d50d87u, 14);
        VY_MD5_STEP(VY_MD5_G, b, c, d, a, x[8], 0x455a14edu, 20);
        VY_MD5_STEP(VY_MD5_G, a, b, c, d, x[13], 0xa9e3e905u, 5);
        VY_MD5_STEP(VY_MD5_G, d, a, b, c, x[2], 0xfcefa3f8u, 9);
        VY_MD5_STEP(VY_MD5_G, c, d, a, b, x[7], 0x676f02d9u, 14);
        VY_MD5_STEP(VY_MD5_G, b, c, d, a, x[12], 0x8d2a4c8au, 20);

        // Third round: step i takes word (3i + 5) mod 16, hence 5, 8, 11, 14, 1.
        VY_MD5_STEP(VY_MD5_H, a, b, c, d, x[5], 0xfffa3942u, 4);
        VY_MD5_STEP(VY_MD5_H, d, a, b, c, x[8], 0x8771f681u, 11);
        VY_MD5_STEP(VY_MD5_H, c, d, a, b, x[11], 0x6d9d6122u, 16);
        VY_MD5_STEP(VY_MD5_H, b, c, d, a, x[14], 0xfde5380cu, 23);
        VY_MD5_STEP(VY_MD5_H, a, b, c, d, x[1], 0xa4beea44u, 4);
        VY_MD5_STEP(VY_MD5_H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
        VY_MD5_STEP(VY_MD5_H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
        VY_MD5_STEP(VY_MD5_H, b, c, d, a, x[10], 0xbebfbc70u, 23);
        VY_MD5_STEP(VY_MD5_H, a, b, c, d, x[13], 0x289b7ec6u, 4);
        VY_MD5_STEP(VY_MD5_H, d, a, b, c, x[0], 0xeaa127fau, 11);
        VY_MD5_STEP(VY_MD5_H, c, d, a, b, x[3], 0xd4ef3085u, 16);
        VY_MD5_STEP(VY_MD5_H, b, c, d, a, x[6], 0x04881d05u, 23);
        VY_MD5_STEP(VY_MD5_H, a, b, c, d, x[9], 0xd9d4d039u, 4);
        VY_MD5_STEP(VY_MD5_H, d, a, b, c, x[12], 0xe6db99e5u, 11);
        VY_MD5_STEP(VY_MD5_H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
        VY_MD5_STEP(VY_MD5_H, b, c, d, a, x[2], 0xc4ac5665u, 23);

        // Fourth round: step i takes word 7i mod 16, hence 0, 7, 14, 5.
        VY_MD5_STEP(VY_MD5_I, a, b, c, d, x[0], 0xf4292244u, 6);
        VY_MD5_STEP(VY_MD5_I, d, a, b, c, x[7], 0x432aff97u, 10);
        VY_MD5_STEP(VY_MD5_I, c, d, a, b, x[14], 0xab9423a7u, 15);
        VY_MD5_STEP(VY_MD5_I, b, c, d, a, x[5], 0xfc93a039u, 21);
        VY_MD5_STEP(VY_MD5_I, a, b, c, d, x[12], 0x655b59c3u, 6);
        VY_MD5_STEP(VY_MD5_I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
        VY_MD5_STEP(VY_MD5_I, c, d, a, b, x[10], 0xffeff47du, 15);
        VY_MD5_STEP(VY_MD5_I, b, c, d, a, x[1], 0x85845dd1u, 21);
        VY_MD5_STEP(VY_MD5_I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
        VY_MD5_STEP(VY_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
        VY_MD5_STEP(VY_MD5_I, c, d, a, b, x[6], 0xa3014314u, 15);
        VY_MD5_STEP(VY_MD5_I, b, c, d, a, x[13], 0x4e0811a1u, 21);
        VY_MD5_STEP(VY_MD5_I, a, b, c, d, x[4], 0xf7537e82u, 6);
        VY_MD5_STEP(VY_MD5_I, d, a, b, c, x[11], 0xbd3af235u, 10);
        VY_MD5_STEP(VY_MD5_I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
        VY_MD5_STEP(VY_MD5_I, b, c, d, a, x[9], 0xeb86d391u, 21);

        // The steps alone could be run backwards; adding the chain from before the block prevents
        // that. The sums are the input chain of the next block.
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef VY_MD5_STEP
#undef VY_MD5_F
#undef VY_MD5_G
#undef VY_MD5_H
#undef VY_MD5_I

} // namespace md5_detail

// iv is a plain pointer despite its [4], so it must point to four words, and the copy takes its
// size from ctx.state. The default set gives the standard MD5 digest.
inline void md5Init(Md5 &ctx, const uint32_t iv[4] = kMd5Init)
{
    memcpy(ctx.state, iv, sizeof ctx.state);
    ctx.count = 0;
}

// Input may arrive in pieces of any size; the digest depends on the joined bytes alone. With 60
// bytes waiting and 100 more, 4 complete the block, 64 are hashed straight from the caller's
// memory and 32 stay in block; count is then 160, and 160 & 63 is 32 again.
inline void md5Update(Md5 &ctx, const void *data, size_t len)
{
    // Lets a null data pointer through when there is nothing to add, as memcpy must not be given
    // one.
    if (len == 0)
        return;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t used = static_cast<size_t>(ctx.count & 63);
    ctx.count += len;
    if (used) {
        const size_t take = len < 64 - used ? len : 64 - used;
        memcpy(ctx.block + used, p, take);
        p += take;
        len -= take;
        // Still short of a full block: the bytes wait for the next md5Update or for md5Final.
        if (used + take < 64)
            return;
        md5_detail::blocks(ctx.state, ctx.block, 1);
    }
    if (len >= 64) {
        md5_detail::blocks(ctx.state, p, len / 64);
        p += len & ~static_cast<size_t>(63);
        len &= 63;
    }
    if (len)
        memcpy(ctx.block, p, len);
}

// Pads (0x80, zeros up to 56 mod 64, the bit count little-endian) and writes the 16 bytes.
inline void md5Final(Md5 &ctx, uint8_t digest[16])
{
    // used is below 64 here, because md5Update hashes a block as soon as it is full, so the 0x80
    // byte has room. Padding overwrites block and changes the chain: run md5Init before using ctx
    // again.
    size_t used = static_cast<size_t>(ctx.count & 63);
    // Wraps modulo 2^64, as the standard asks for the low 64 bits of the bit count.
    const uint64_t bits = ctx.count << 3;
    ctx.block[used++] = 0x80;
    // The length needs the last 8 bytes. With 55 bytes waiting used is now 56 and one block is
    // enough; with 56 it is 57, so this block is closed with zeros and the length goes into a
    // second one.
    if (used > 56) {
        memset(ctx.block + used, 0, 64 - used);
        md5_detail::blocks(ctx.state, ctx.block, 1);
        used = 0;
    }
    memset(ctx.block + used, 0, 56 - used);
    vy::store32le(ctx.block + 56, static_cast<uint32_t>(bits));
    vy::store32le(ctx.block + 60, static_cast<uint32_t>(bits >> 32));
    md5_detail::blocks(ctx.state, ctx.block, 1);
    for (int i = 0; i < 4; ++i)
        vy::store32le(digest + 4 * i, ctx.state[i]);
}

// One-shot form of the three calls; digest receives 16 bytes.
inline void md5(const void *data, size_t len, uint8_t digest[16], const uint32_t iv[4] = kMd5Init)
{
    Md5 ctx;
    md5Init(ctx, iv);
    md5Update(ctx, data, len);
    md5Final(ctx, digest);
}

} // namespace vy
